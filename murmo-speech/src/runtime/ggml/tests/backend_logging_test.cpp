// BackendManager on the CPU and the runtime's logging functions.
#include "runtime/ggml/backend.h"
#include "runtime/ggml/llama_log_shim.h"
#include "runtime/ggml/logging.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using speech_test::thrown_message;

// The list is checked from its end: the last backend must be the CPU and whatever stands before it
// must be an accelerator, so the test holds on machines with and without accelerator backends. A
// default config asks for no GPU, which is why primary() is null.
TEST(BackendManagerTest, CpuManagerListsTheCpuBackendLastAndOnlyCpuBufferTypes) {
  BackendManager manager(BackendConfig{});
  EXPECT_EQ(manager.primary(), nullptr);
  const std::vector<ggml_backend_t> backends = manager.backends();
  ASSERT_FALSE(backends.empty());
  EXPECT_EQ(ggml_backend_dev_type(ggml_backend_get_device(backends.back())), GGML_BACKEND_DEVICE_TYPE_CPU);
  // Written as index + 1 < size so that the last entry, already checked as the CPU, is left out.
  // With a single backend the body never runs.
  for (std::size_t index = 0; index + 1 < backends.size(); ++index) {
    EXPECT_EQ(ggml_backend_dev_type(ggml_backend_get_device(backends[index])), GGML_BACKEND_DEVICE_TYPE_ACCEL);
  }
  const auto buffer_types = manager.buffer_types();
  ASSERT_FALSE(buffer_types.empty());
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  // Accelerators may appear among the backends, but they must add no buffer type of their own:
  // each pair names the CPU device, and the plain CPU buffer type closes the list.
  for (const auto& [device, buffer_type] : buffer_types) EXPECT_EQ(device, cpu);
  EXPECT_EQ(buffer_types.back().second, ggml_backend_cpu_buffer_type());
  EXPECT_EQ(manager.config().n_threads, 4);
}

// Relies on no GPU being registered with ggml. Both indices take the same refusal, so the message
// has to carry the configured value: index 1 must end in "(gpu_device_idx=1)".
TEST(BackendManagerTest, MissingGpuIsRefusedWithTheIndexAsked) {
  for (const int index : {0, 1}) {
    BackendConfig config;
    config.use_gpu = true;
    config.gpu_device_idx = index;
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { BackendManager manager(config); }),
              "use_gpu=true but no matching GPU device found (gpu_device_idx=" + std::to_string(index) + ")");
  }
}

// A throwing constructor runs no destructor for the manager, so the refusal itself must leave the
// borrowed handle alone. If it freed the backend, the name lookup and the free below would use
// released memory.
TEST(BackendManagerTest, BorrowedCpuBackendIsRefusedAndStaysWithItsOwner) {
  ggml_backend_t cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { BackendManager manager(BackendConfig{}, cpu); }),
            "borrowed GPU backend is not a GPU device");
  // Still the caller's: usable, then freed here.
  EXPECT_STREQ(ggml_backend_name(cpu), "CPU");
  ggml_backend_free(cpu);
}

TEST(BackendManagerTest, ConstructionLogsSourceLineAndFunction) {
  // The capture has to exist before the manager, because the lines under test are written while
  // the manager is being constructed.
  speech_test::LogCapture log;
  BackendManager manager(BackendConfig{});
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The source line number is matched as digits, so edits to the backend source don't break the
  // test. regex_match covers the whole text, which makes the final newline part of the
  // expectation.
  const std::regex first(R"(src/runtime/ggml/backend:[0-9]+:<init_backends> Found [0-9]+ devices\.\n)");
  EXPECT_TRUE(std::regex_match(lines.front().second, first)) << lines.front().second;
  EXPECT_EQ(lines.front().first, GGML_LOG_LEVEL_INFO);
  EXPECT_TRUE(log.contains("<init_backends> Using CPU backend\n"));
  EXPECT_TRUE(log.contains("<init_backends> Buffer type: CPU\n"));
  EXPECT_FALSE(log.contains("Device 0:"));  // no GPU was asked for
}

TEST(RuntimeLoggingTest, CallbackPassesErrorsAndTheirContinuationsOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<ggml_log_level, const char*>> messages;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"info and continuation", {{GGML_LOG_LEVEL_INFO, "info "}, {GGML_LOG_LEVEL_CONT, "more"}}, ""},
      {"warning", {{GGML_LOG_LEVEL_WARN, "careful"}}, ""},
      {"error and continuation", {{GGML_LOG_LEVEL_ERROR, "broken "}, {GGML_LOG_LEVEL_CONT, "badly\n"}}, "broken badly\n"},
      {"error then info", {{GGML_LOG_LEVEL_ERROR, "E\n"}, {GGML_LOG_LEVEL_INFO, "I\n"}, {GGML_LOG_LEVEL_CONT, "C\n"}}, "E\n"},
      {"null text", {{GGML_LOG_LEVEL_ERROR, nullptr}}, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    for (const auto& [level, text] : c.messages) ggml_runtime::log_callback(level, text, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.name;
  }
}

TEST(RuntimeLoggingTest, LongMessagesAreFormattedInFullAndTheLineIsCut) {
  struct Case {
    std::size_t message_bytes;
    std::size_t line_bytes;
  };
  // The prefix is 12 bytes long, so the expected lines are 1012 and 1512 bytes. The third would be
  // 5012 and is cut to 4095 characters, which with the terminating null fill 4096 bytes.
  const std::string prefix = "src/x:7:<f> ";
  const std::vector<Case> cases = {
      {1000, prefix.size() + 1000},  // in the stack buffer
      {1500, prefix.size() + 1500},  // heap path, fits the 4096-byte line
      {5000, 4095},                  // heap path, line cut at 4096 bytes
  };
  for (const Case& c : cases) {
    const std::string message(c.message_bytes, 'm');
    speech_test::LogCapture log;
    ggml_runtime::log_message(GGML_LOG_LEVEL_INFO, "src/x", 7, "f", "%s", message.c_str());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second.size(), c.line_bytes) << c.message_bytes;
    // rfind with start position 0 can match at the very beginning only, so this is a starts-with
    // check: the prefix must survive even when the line is cut.
    EXPECT_EQ(lines[0].second.rfind(prefix, 0), 0u);
  }
}

// The caller passes neither file nor function. The shim supplies both, so the line names
// llama_mmap although this test made the call; the word "mapping" comes from the format string.
TEST(RuntimeLoggingTest, ShimLogsAsTheMappingCode) {
  speech_test::LogCapture log;
  ggml_runtime::shim_log(GGML_LOG_LEVEL_WARN, "mapping %s\n", "refused");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, GGML_LOG_LEVEL_WARN);
  EXPECT_TRUE(std::regex_match(lines[0].second, std::regex(R"(src/runtime/ggml/llama_log_shim:[0-9]+:<llama_mmap> mapping refused\n)")))
      << lines[0].second;
}

TEST(RuntimeLoggingTest, FormatStringFormatsLikePrintf) {
  EXPECT_EQ(ggml_runtime::format_string("%s has %d nodes (%.1f%%)", "graph", 42, 12.5), "graph has 42 nodes (12.5%)");
  // A result of 3000 characters must come back whole.
  EXPECT_EQ(ggml_runtime::format_string("%s", std::string(3000, 'x').c_str()).size(), 3000u);
}

// A variable set to an empty value counts as set and stays empty; the default "0" goes in only
// where the variable is missing.
TEST(RuntimeLoggingTest, EnvironmentDefaultsNeverOverwriteAValue) {
  struct Case {
    const char* before;  // null: unset
    const char* after;
  };
  const std::vector<Case> cases = {{nullptr, "0"}, {"", ""}, {"7", "7"}};
  for (const char* name : {"GGML_CUDA_GRAPH_EVICT_AFTER_MS", "GGML_SKINNY_Q8_INPLACE"}) {
    for (const Case& c : cases) {
      // The variable survives from one case to the next: after the first it holds "0". The
      // overwrite flag of 1 is therefore needed to put the next starting value in place.
      if (c.before == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, c.before, 1);
      }
      ggml_runtime::apply_ggml_env_defaults();
      ASSERT_NE(std::getenv(name), nullptr) << name;
      EXPECT_STREQ(std::getenv(name), c.after) << name;
    }
    ::unsetenv(name);
  }
}

}  // namespace
