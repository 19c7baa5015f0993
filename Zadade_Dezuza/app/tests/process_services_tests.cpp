// The end of the process's services and the picture detectors still running
// then: a detector that a stopped analysis left behind, inside OpenCV's
// parallel loops, is waited for before the loops' worker threads are ended,
// and the wait says so; one that outlasts the wait is named in the log, and
// the workers are left to it with nothing logged as an error. The process
// then ends as the services decided, at once, even when the detector has
// ended since, and what must go at exit goes on that end too.
#include "app/dezuza_process_services.h"

#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "media/ephemeral_store_hygiene.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"
#include "rendering/export_staging.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/captured_log.h"
#include "testsupport/death_test_folder.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// All the lines the log holds, one text.
std::string logged(const dedava::testing::CapturedLog& log) {
  std::string all;
  for (const auto& line : log.lines()) all += line;
  return all;
}

// A camera-sized picture with something to look at in every part.
VideoFrame picture() {
  VideoFrame frame;
  frame.width = 1280;
  frame.height = 720;
  frame.bgra.resize(std::size_t(frame.width) * frame.height * 4);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      std::uint8_t* pixel = frame.bgra.data() + (std::size_t(y) * frame.width + x) * 4;
      pixel[0] = std::uint8_t((x * 7) ^ (y * 3));
      pixel[1] = std::uint8_t(x + y);
      pixel[2] = std::uint8_t((x / 40 + y / 40) % 2 * 200);
      pixel[3] = 255;
    }
  }
  return frame;
}

// Leaves `work` running behind a caller that has stopped, as a quit leaves
// the detector of the frame an analysis was looking at.
void leaveRunning(std::function<int(std::stop_token)> work, std::string name) {
  std::stop_source caller;
  caller.request_stop();
  EXPECT_THROW(ReframeAnalyzer::answered<int>(60, std::move(work), caller.get_token(), std::move(name)),
               CancelledError);
  ASSERT_EQ(ReframeAnalyzer::workersLeftBehind(), 1u);
}

// The end of an earlier test left OpenCV's loops without worker threads (a
// loop then runs on its caller's thread alone): they get them back, so that
// a detector runs inside the scheduler the services end.
void giveOpenCVItsWorkers() { cv::setNumThreads(-1); }

TEST(ProcessServices, TheirEndWaitsForADetectorLeftInOpenCVsLoopsBeforeEndingTheLoopsWorkers) {
  giveOpenCVItsWorkers();
  dedava::testing::CapturedLog log;
  const VideoFrame frame = picture();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    // A wait far longer than the detector's work on a loaded machine.
    DezuzaProcessServices services(60s);
    // Whole bodies: OpenCV's parallel loop over the picture's scales, a few
    // times over, deaf to the stop as a library call is.
    leaveRunning(
        [&frame, ended](std::stop_token) {
          for (int pass = 0; pass < 3; ++pass) ReframeAnalyzer::wholeBodyBoxes(frame);
          ended->store(true);
          return 0;
        },
        "the frame detector at 1.5 s of talk.mp4");
  }
  EXPECT_TRUE(ended->load()) << "the services ended under a running detector";
  EXPECT_EQ(ReframeAnalyzer::workersLeftBehind(), 0u);
  EXPECT_FALSE(ReframeAnalyzer::isWorkerLeftBehindRunning());
  EXPECT_FALSE(DezuzaProcessServices::leftPictureWorkRunning());
  const std::string said = logged(log);
  EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
  EXPECT_NE(said.find("Quit: waited "), std::string::npos) << said;
  EXPECT_NE(said.find(" s for 1 picture detector(s) left running; all have ended.\n"), std::string::npos) << said;
}

// A detector left behind that has ended by the services' end, though not
// joined yet, is no detector still running: the end joins it without a
// wait and says it had none to wait for.
TEST(ProcessServices, TheirEndCountsNoDetectorThatEndedBeforeIt) {
  dedava::testing::CapturedLog log;
  {
    DezuzaProcessServices services(60s);
    // It ends as soon as it is asked to stop, which it is once it has been left behind.
    leaveRunning(
        [](std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          return 0;
        },
        "the frame detector at 2.0 s of talk.mp4");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReframeAnalyzer::isWorkerLeftBehindRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(ReframeAnalyzer::isWorkerLeftBehindRunning()) << "the detector never ended";
    ASSERT_EQ(ReframeAnalyzer::workersLeftBehind(), 1u) << "it was joined before the end, which then proves nothing";
  }
  EXPECT_EQ(ReframeAnalyzer::workersLeftBehind(), 0u) << "the end joins it";
  EXPECT_FALSE(DezuzaProcessServices::leftPictureWorkRunning());
  const std::string said = logged(log);
  EXPECT_NE(said.find("Quit: no picture detector was left running; nothing to wait for.\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("Quit: waited "), std::string::npos) << said;
}

TEST(ProcessServices, ADetectorThatOutlastsTheWaitIsNamedAndTheProcessIsToldToEndWithoutTearingDown) {
  giveOpenCVItsWorkers();
  dedava::testing::CapturedLog log;
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto begun = std::chrono::steady_clock::now();
  {
    DezuzaProcessServices services(300ms);
    ReframeAnalyzer::leaveADetectorInItsLoop("the text reader at 3.0 s of talk.mp4",
                                             [release] { return release->load(); });
    ASSERT_EQ(ReframeAnalyzer::workersLeftBehind(), 1u);
  }
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s) << "the wait is bounded";
  EXPECT_TRUE(ReframeAnalyzer::isWorkerLeftBehindRunning());
  EXPECT_TRUE(DezuzaProcessServices::leftPictureWorkRunning());
  const std::string said = logged(log);
  EXPECT_NE(said.find("ReframeAnalyzer: the text reader at 3.0 s of talk.mp4 was asked to stop and did not end within "
                      "the 0.3 s waited for it"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Quit: the picture detectors' worker threads are left running with the detectors above.\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;

  release->store(true);
  EXPECT_EQ(ReframeAnalyzer::joinWorkersLeftBehind(60s), 0u);
  EXPECT_FALSE(ReframeAnalyzer::isWorkerLeftBehindRunning());
  EXPECT_TRUE(DezuzaProcessServices::leftPictureWorkRunning())
      << "the decision stands once the detector has ended: the workers were never ended";
}

// Whether the process still runs (not a zombie) with the marker in its environment.
bool runsWith(pid_t pid, const std::string& marker) {
  const fs::path folder = fs::path("/proc") / std::to_string(pid);
  std::ifstream environment(folder / "environ", std::ios::binary);
  const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
  if (variables.find(marker) == std::string::npos) return false;
  std::ifstream stat(folder / "stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// The process the test's child leaves running at its end: its id, once the child has written it.
std::optional<pid_t> pidIn(const fs::path& file) {
  std::ifstream in(file);
  long pid = 0;
  if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
  return std::nullopt;
}

// A program that made the services ends through endProcess as their end
// decided: at once when it left a detector running, even if the detector
// ended since (the workers were never ended), and normally otherwise. On
// either end, what the process leaves at exit goes: the helper it started is
// killed, an unfinished export's staging folder and its own scratch folder
// are removed.
TEST(ProcessServices, TheProcessEndsAsTheirEndDecidedAndLeavesNothingBehindOnEitherEnd) {
  // The child starts this program again rather than forking it with OpenCV's threads.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    bool detectorOutlastsTheWait;
    std::string lastWords;  // written by the exit handlers of that end only
  };
  const std::vector<Case> cases{
      {"a detector outlasted the wait and ended since", true, "the quick end"},
      {"no detector was left running", false, "the normal end"},
  };
  // Each case's child is this program started again, with the folder of
  // this run in its environment; it ends in its case's death statement, so
  // the checks come after every case has run.
  const dedava::testing::DeathTestFolder shared("ZAREVE_PROCESS_END_FOLDER", "process-end");
  const fs::path& base = shared.path();
  struct Left {
    fs::path exports, scratch, helperPid;
    std::string marker;
  };
  const auto leftBy = [&](std::size_t index) {
    const fs::path folder = base / std::to_string(index);
    return Left{folder / "Exports", folder / (std::string(EphemeralStoreHygiene::directoryPrefix) + "process-end"),
                folder / "helper.pid", "ZAREVE_PROCESS_END_HELPER=" + folder.string()};
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const bool detectorOutlastsTheWait = cases[index].detectorOutlastsTheWait;
    const Left left = leftBy(index);
    const auto endTheProcess = [&] {
      std::atexit([] { std::fputs("the normal end\n", stderr); });
      std::at_quick_exit([] { std::fputs("the quick end\n", stderr); });
      fs::create_directories(left.helperPid.parent_path());
      // The helper takes none of this child's descriptors (GoogleTest's pipe
      // among them): one left running would keep the test waiting for it.
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ::fcntl(std::stoi(entry.path().filename().string()), F_SETFD, FD_CLOEXEC);
      }
      ChildProcessReaper::attachToProcessRunner();
      ProcessSpec sleeper;
      sleeper.executable = "sleep";
      sleeper.arguments = {"600"};
      const auto equals = left.marker.find('=');
      sleeper.environment[left.marker.substr(0, equals)] = left.marker.substr(equals + 1);
      // Still running at the end: held where a leak check finds it held.
      static ChildProcess* helper = nullptr;
      helper = new ChildProcess(sleeper);
      std::ofstream(left.helperPid) << helper->pid() << "\n";
      ExportStaging::begin(left.exports, nullptr);  // neither published nor discarded
      EphemeralStoreHygiene::claim(left.scratch, static_cast<std::int32_t>(::getpid()));
      auto release = std::make_shared<std::atomic<bool>>(false);
      {
        DezuzaProcessServices services(200ms);
        if (detectorOutlastsTheWait) {
          ReframeAnalyzer::leaveADetectorInItsLoop("the frame detector at 4.0 s of talk.mp4",
                                                   [release] { return release->load(); });
        }
      }
      release->store(true);
      if (ReframeAnalyzer::joinWorkersLeftBehind(60s) != 0) std::abort();
      DezuzaProcessServices::endProcess(3);
    };
    EXPECT_EXIT(endTheProcess(), ::testing::ExitedWithCode(3), cases[index].lastWords);
  }

  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const Left left = leftBy(index);
    const auto helper = pidIn(left.helperPid);
    ASSERT_TRUE(helper) << "the process started no helper";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runsWith(*helper, left.marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(runsWith(*helper, left.marker)) << "the helper outlived the process";
    if (runsWith(*helper, left.marker)) ::kill(*helper, SIGKILL);
    EXPECT_TRUE(fs::is_directory(left.exports) && fs::is_empty(left.exports))
        << "an unfinished export's staging folder is left in " << left.exports;
    EXPECT_FALSE(fs::exists(left.scratch)) << "the scratch folder is left";
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace dedava::dezuza
