// Log routing and the GPU out-of-memory exit. The callbacks are process-wide
// and one of them ends the process, so every case runs in a forked child
// whose standard error is captured.
#include "speechlm/log_routing.h"

#include <ggml.h>
#include <llama.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

namespace speechlm = murmo_speech::speechlm;

// The status is the raw value from waitpid and has to be read with WIFEXITED, WEXITSTATUS and the
// like.
struct ChildRun {
  int status = 0;
  std::string standard_error;
};

// Runs body in a child with standard error on a pipe; the child exits 0 when
// body returns.
ChildRun run_in_child(const std::function<void()>& body) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[1]);
    // Keeps ggml from adding a backtrace to the captured text when a case really aborts.
    setenv("GGML_NO_BACKTRACE", "1", 1);
    body();
    std::fflush(stderr);
    // Ends the child without exit handlers or static destructors, so it never returns into the
    // test runner it was forked from.
    std::_Exit(0);
  }
  // The parent has to close its copy of the write end. While it is open, read never reports the
  // end of the data and the loop below would hang.
  close(pipe_ends[1]);
  ChildRun run;
  char buffer[4096];
  // The pipe is emptied before waitpid. A child with more output than the pipe holds would
  // otherwise block on writing while the parent waits for it to exit.
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) run.standard_error.append(buffer, got);
  close(pipe_ends[0]);
  waitpid(child, &run.status, 0);
  return run;
}

const std::string kAdvice =
    "SALM: the GPU ran out of memory while running the model. The decode slots "
    "(asr.salm.max_sequences x asr.salm.n_ctx_per_sequence) leave too little memory for the compute buffers; "
    "lower either.\n";

// Never returns, and exit code 3 tells the cases that this callback was reached. The flush is
// needed because _Exit need not write out buffered text.
void previous_callback(const char* message) {
  std::fprintf(stderr, "previous: %s\n", message);
  std::fflush(stderr);
  std::_Exit(3);
}

TEST(LogRoutingTest, OutOfMemoryAbortExitsWithTheAdviceAndNoBacktrace) {
  const ChildRun run = run_in_child([] {
    speechlm::install_salm_log_routing();
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_ERROR, "ggml_cuda: CUDA error: out of memory\n", nullptr);
    ggml_abort("ggml-cuda.cu", 88, "CUDA error");
  });
  ASSERT_TRUE(WIFEXITED(run.status)) << run.standard_error;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  // Compares the whole output, so a backtrace or a second copy of a line would fail the test as
  // well.
  EXPECT_EQ(run.standard_error, "ggml_cuda: CUDA error: out of memory\nggml-cuda.cu:88: CUDA error\n" + kAdvice);
}

TEST(LogRoutingTest, CudaAbortWithoutAnOutOfMemoryErrorTakesTheNormalPath) {
  struct Case {
    const char* name;
    ggml_log_level level;  // of the out-of-memory line logged first
    bool with_previous;
  };
  // In this table GGML_LOG_LEVEL_NONE means that no line is logged at all. A warning with the same
  // words must not count as an out-of-memory error.
  const Case cases[] = {
      {"warning-level line, no previous callback", GGML_LOG_LEVEL_WARN, false},
      {"no line, previous callback", GGML_LOG_LEVEL_NONE, true},
      {"warning-level line, previous callback", GGML_LOG_LEVEL_WARN, true},
  };
  for (const Case& c : cases) {
    const ChildRun run = run_in_child([&] {
      if (c.with_previous) ggml_set_abort_callback(previous_callback);
      speechlm::install_salm_log_routing();
      if (c.level != GGML_LOG_LEVEL_NONE) speechlm::salm_ggml_log(c.level, "CUDA error: out of memory\n", nullptr);
      // Exit code 9 matches neither expected ending, so a flag that was set too early cannot pass
      // for the normal path.
      if (speechlm::salm_oom_seen()) std::_Exit(9);
      ggml_abort("ggml-cuda.cu", 12, "CUDA error");
    });
    const std::string logged = c.level == GGML_LOG_LEVEL_WARN ? "CUDA error: out of memory\n" : "";
    if (c.with_previous) {
      ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(run.status), 3) << c.name;
      EXPECT_EQ(run.standard_error, logged + "previous: ggml-cuda.cu:12: CUDA error\n") << c.name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(run.status)) << c.name << ": " << run.standard_error;
      EXPECT_EQ(WTERMSIG(run.status), SIGABRT) << c.name;
      // rfind with position 0 tests for a prefix, which leaves room for further text after the
      // abort message.
      EXPECT_EQ(run.standard_error.rfind(logged + "ggml-cuda.cu:12: CUDA error\n", 0), 0u)
          << c.name << ": " << run.standard_error;
      EXPECT_EQ(run.standard_error.find("SALM:"), std::string::npos) << c.name;
    }
  }
}

TEST(LogRoutingTest, OnlyWarningsErrorsAndContinuationsReachStandardError) {
  const ChildRun run = run_in_child([] {
    speechlm::install_salm_log_routing();
    ggml_log_callback callback = nullptr;
    void* user_data = nullptr;
    ggml_log_get(&callback, &user_data);
    // The child cannot report a failed expectation to the parent's test, so each check has its own
    // exit code.
    if (callback != speechlm::salm_ggml_log) std::_Exit(7);
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_DEBUG, "debug line\n", nullptr);
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_INFO, "info line\n", nullptr);
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_NONE, "level none\n", nullptr);
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_WARN, "warning line\n", nullptr);
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_ERROR, "error ", nullptr);
    // A continuation carries no severity of its own and follows the line before it. Here that is
    // an error, so it must be shown.
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_CONT, "continued\n", nullptr);
    // A null text must neither crash the child nor print anything, or the checks on exit code and
    // output below would fail.
    speechlm::salm_ggml_log(GGML_LOG_LEVEL_ERROR, nullptr, nullptr);
    // llama.cpp's own lines go through the same callback; its info lines
    // while loading a missing model stay quiet.
    llama_model_params params = llama_model_default_params();
    if (llama_model_load_from_file("missing-model.gguf", params) != nullptr) std::_Exit(8);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  // Only the start is compared, because loading the missing model may add error lines of its own.
  EXPECT_EQ(run.standard_error.rfind("warning line\nerror continued\n", 0), 0u) << run.standard_error;
  EXPECT_EQ(run.standard_error.find("debug line"), std::string::npos);
  EXPECT_EQ(run.standard_error.find("info line"), std::string::npos);
  EXPECT_EQ(run.standard_error.find("level none"), std::string::npos);
}

TEST(LogRoutingTest, SecondInstallationKeepsTheAbortHandlerAndThePreviousOne) {
  const ChildRun run = run_in_child([] {
    if (speechlm::salm_previous_abort() != nullptr) std::_Exit(10);
    ggml_set_abort_callback(previous_callback);
    speechlm::install_salm_log_routing();
    if (speechlm::salm_previous_abort() != previous_callback) std::_Exit(11);
    speechlm::install_salm_log_routing();
    // If the second installation stored the callback in place, the engine's handler would become
    // its own predecessor and the earlier callback would be lost.
    if (speechlm::salm_previous_abort() != previous_callback) std::_Exit(12);
    // The callback in place is still the engine's own.
    const ggml_abort_callback_t current = ggml_set_abort_callback(speechlm::salm_ggml_abort);
    if (current != speechlm::salm_ggml_abort) std::_Exit(13);
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.standard_error;
}

}  // namespace
