// The end of the process's services and the picture detectors still running
// then: a detector that a stopped analysis left behind, inside OpenCV's
// parallel loops, is waited for before the loops' worker threads are ended;
// one that outlasts the wait is named in the log, and the workers are left to
// it with nothing logged as an error.
#include "app/dezuza_process_services.h"

#include "foundation/cancellation.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"
#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dedava::dezuza {
namespace {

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

TEST(ProcessServices, TheirEndWaitsForADetectorLeftInOpenCVsLoopsBeforeEndingTheLoopsWorkers) {
  dedava::testing::CapturedLog log;
  const VideoFrame frame = picture();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    DezuzaProcessServices services;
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
  EXPECT_FALSE(DezuzaProcessServices::isPictureWorkLeftRunning());
  EXPECT_EQ(logged(log).find("ERROR"), std::string::npos) << logged(log);
}

TEST(ProcessServices, ADetectorThatOutlastsTheWaitIsNamedAndTheProcessIsToldToEndWithoutTearingDown) {
  dedava::testing::CapturedLog log;
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto begun = std::chrono::steady_clock::now();
  {
    DezuzaProcessServices services(300ms);
    leaveRunning(
        [release](std::stop_token) {
          while (!release->load()) std::this_thread::sleep_for(5ms);
          return 0;
        },
        "the text reader at 3.0 s of talk.mp4");
  }
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s) << "the wait is bounded";
  EXPECT_TRUE(DezuzaProcessServices::isPictureWorkLeftRunning());
  const std::string said = logged(log);
  EXPECT_NE(said.find("ReframeAnalyzer: the text reader at 3.0 s of talk.mp4 was asked to stop and did not end within "
                      "the 0.3 s waited for it"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;

  release->store(true);
  EXPECT_EQ(ReframeAnalyzer::joinWorkersLeftBehind(60s), 0u);
  EXPECT_FALSE(DezuzaProcessServices::isPictureWorkLeftRunning());
}

}  // namespace
}  // namespace dedava::dezuza
