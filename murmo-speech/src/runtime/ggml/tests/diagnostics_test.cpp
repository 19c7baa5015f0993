// Developer diagnostics switched on by the environment, captured from
// standard error. The switches are read once per process, so this file is
// built into two programs (see CMakeLists.txt): one with timing set but
// empty, memory lines on, schedule capture off and placement "0"; one with
// timing, memory lines and schedule capture all on.
#include "runtime/ggml/logging.h"
#include "runtime/ggml/session.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::GGUFLoader;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;

// y = relu(W x + b), W [4, 3], named "scores".
class ScoresModule : public Module {
 public:
  void define_tensors(Session* session) override {
    // ggml puts the row length first, so 4 is the input width and 3 the number of outputs. With x
    // of shape [4, 5] the product is [3, 5], and the bias of 3 is repeated over the 5 columns.
    session->model()->new_tensor_2d("proj.weight", GGML_TYPE_F32, 4, 3);
    session->model()->new_tensor_1d("proj.bias", GGML_TYPE_F32, 3);
  }
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override {
    const auto x = inputs.at(0);
    ggml_context* context = graph->context_for(x.buft).first;
    ggml_tensor* product = ggml_mul_mat(context, session->model()->get("proj.weight").tensor, x.tensor);
    // The names set here are what the diagnostics print. The addition is left unnamed on purpose
    // of the report check below: ggml names it after its position in the graph, node_1.
    ggml_set_name(product, "product");
    ggml_tensor* y = ggml_relu(context, ggml_add(context, product, session->model()->get("proj.bias").tensor));
    // This name ends up in the "out=" field of the timing and cache-entry lines, so the patterns
    // in the tests depend on it.
    ggml_set_name(y, "scores");
    TensorBag outputs;
    outputs.push(y, x.buft);
    return outputs;
  }
  void set_data(Session* session) override {
    session->load_weight("proj.weight");
    session->load_weight("proj.bias");
  }
};

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() {
    speech_gguf::FileContents contents;
    contents.seed = 3;
    contents.tensors = {speech_test::seeded_tensor("proj.weight", GGML_TYPE_F32, {4, 3}),
                        speech_test::seeded_tensor("proj.bias", GGML_TYPE_F32, {3})};
    path = speech_test::write_gguf(folder, "scores.gguf", contents);
  }

  // Standard error of setting up (when asked) and running the session once.
  std::string run_once(Session& session, bool with_setup) {
    const std::vector<float> x = speech_test::wave(4 * 5);
    // Capturing starts before setup(), since the session-init and model-container lines are
    // expected in the text of the first run. Pass with_setup as true for the first run of a
    // session and false afterwards.
    testing::internal::CaptureStderr();
    if (with_setup) session.setup();
    speech_test::run_first_output(session, {speech_test::uploaded("x", x.data(), {4, 5})});
    return testing::internal::GetCapturedStderr();
  }

  speech_test::ScratchFolder folder;
  std::filesystem::path path;
  // Sessions built in the tests hold a pointer to this manager; as a fixture member it outlives
  // them.
  BackendManager manager{BackendConfig{}};
};

std::string schedule_of(const Session& session, const std::string& title) {
  std::ostringstream report;
  session.dump_schedule(report, title);
  return report.str();
}

// With the multiline flag, ^ and $ match at each line break, so a pattern can pin down one
// complete line anywhere in the captured text.
bool has_line(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

// The exact report for a session without a snapshot, under the title "before". It is expected
// ahead of the first run and, with schedule capture off, after the runs as well.
const std::string kNoSnapshot = "== before ==\n  <no snapshot — call Session::run() first>\n\n";

#ifndef SPEECH_SCHEDULE_CAPTURE_PROGRAM

TEST_F(DiagnosticsTest, EmptyTimingSwitchStillWritesTimingLinesAndMemoryLinesGoWithoutSchedule) {
  const char* timing = std::getenv("MURMO_SPEECH_TIMING");
  // Unset and empty must be told apart here: getenv gives null for the first and a pointer to a
  // null character for the second. Only the second shows that presence alone turns timing on.
  ASSERT_TRUE(timing != nullptr && *timing == '\0') << "this program expects MURMO_SPEECH_TIMING set to an empty value (set by CTest)";
  ASSERT_EQ(std::getenv("MURMO_SPEECH_SCHEDULE_CAPTURE"), nullptr);
  // The switches are read once per process, so the test can't set them itself. It checks them
  // first, so that a wrong environment stops it here and not at some later pattern.
  ASSERT_TRUE(ggml_runtime::runtime_switches().memstats);
  ASSERT_FALSE(ggml_runtime::runtime_switches().log_placement);

  GGUFLoader loader(path.string());
  ScoresModule module;
  Session session(&manager, &module, &loader);
  EXPECT_EQ(schedule_of(session, "before"), kNoSnapshot);
  // Placement lines are looked for in this log and not in the standard error text, so the capture
  // must be in place before the first run.
  speech_test::LogCapture log;
  const std::string first = run_once(session, true);
  const std::string second = run_once(session, false);

  const std::string number = "[0-9]+\\.[0-9]{2}";
  // The output name is padded to 20 columns: "scores" has 6 letters, followed by 14 spaces and
  // then the separating space before "nodes=". Times are matched by form, two decimals, because
  // their values change from run to run.
  const std::string timing_line = "^\\[timing\\] session out=scores {14} nodes=[0-9]+ in=" + number + " alloc=" + number + " compute=" + number +
                                  " out=" + number + " total=" + number + " ms$";
  EXPECT_TRUE(has_line(first, timing_line)) << first;
  EXPECT_TRUE(has_line(second, timing_line)) << second;
  EXPECT_TRUE(has_line(first, "^\\[memstats\\] session-init sched_graph_size=65536$")) << first;
  EXPECT_TRUE(has_line(first, "^\\[memstats\\] model-container device=" + number + " MB$")) << first;
  // The "entries now 1" part shows that the first run put exactly one graph into the cache.
  EXPECT_TRUE(has_line(first, "^\\[memstats\\] cache-entry out=scores {14} nodes=[0-9]+ graph_meta=" + number + " MB device_arenas=" + number +
                                  " MB \\(entries now 1\\)$"))
      << first;
  EXPECT_TRUE(has_line(first, "^\\[memstats\\]   [0-9]+ tensors, " + number + " MB total; largest:$")) << first;
  // A tensor line gives all four ggml sizes. The tensors here have at most two dimensions, so the
  // last two are 1; the 3 by 5 output would read [3,5,1,1].
  EXPECT_TRUE(has_line(first, "^\\[memstats\\]     +" + number + " MB  [A-Z_]+ +[a-z]+ +\\[[0-9]+,[0-9]+,1,1\\]$")) << first;
  // The second run reuses the graph: no new cache entry.
  EXPECT_EQ(second.find("cache-entry"), std::string::npos) << second;
  // Both runs are searched, because the compute buffer line belongs to schedule capture and must
  // stay away even with memory lines on.
  EXPECT_EQ((first + second).find("sched-compute-buffer"), std::string::npos);
  // Placement lines are for values starting with '1' only.
  EXPECT_FALSE(log.contains("placement:"));
  // Without schedule capture no run leaves a snapshot.
  EXPECT_EQ(schedule_of(session, "before"), kNoSnapshot);
}

#else

TEST_F(DiagnosticsTest, CapturedScheduleOfACpuRunIsReportedAndItsBufferMeasured) {
  // All three switches are needed: capture for the snapshot, memory lines together with capture
  // for the buffer line, and timing for the timing line.
  ASSERT_TRUE(ggml_runtime::runtime_switches().schedule_capture && ggml_runtime::runtime_switches().memstats &&
              ggml_runtime::runtime_switches().timing)
      << "this program expects MURMO_SPEECH_SCHEDULE_CAPTURE, MURMO_SPEECH_MEMSTATS and MURMO_SPEECH_TIMING (set by CTest)";
  GGUFLoader loader(path.string());
  ScoresModule module;
  Session session(&manager, &module, &loader);
  EXPECT_EQ(schedule_of(session, "before"), kNoSnapshot);
  // The first run builds the graph, so the buffer measurement and the snapshot belong to it. The
  // second run has the same input shape and reuses that graph, which is why the report still
  // counts one cached graph.
  const std::string first = run_once(session, true);
  EXPECT_TRUE(has_line(first, "^\\[memstats\\] sched-compute-buffer backend=CPU size=[0-9]+\\.[0-9]{2} MB$")) << first;
  EXPECT_TRUE(has_line(first, "^\\[timing\\] session out=scores ")) << first;
  // A snapshot is taken once per graph.
  const std::string second = run_once(session, false);
  EXPECT_EQ(second.find("sched-compute-buffer"), std::string::npos) << second;

  // The report is compared whole, spacing included. Nodes come in execution order: the product is
  // node 0, so the unnamed addition at index 1 is node_1, and ggml files relu under the UNARY
  // operation. With 3 nodes in the graph the sample covers them all.
  EXPECT_EQ(schedule_of(session, "scores on the CPU"),
            "== scores on the CPU ==\n"
            "cached graphs: 1\n"
            "backend summary:\n"
            "  CPU: 3 nodes\n"
            "sample (first 3 of 3 nodes):\n"
            "  MUL_MAT  product  -> CPU\n"
            "  ADD      node_1   -> CPU\n"
            "  UNARY    scores   -> CPU\n"
            "CPU-only run (no GPU backend to fall back from) ✓\n\n");
}

#endif

}  // namespace
