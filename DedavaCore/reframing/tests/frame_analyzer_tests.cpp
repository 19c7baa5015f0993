// The frame analyser end to end on generated clips: shots from the cuts,
// progress, a hanging detector, a file without frames or picture, and
// cancellation.
#include "reframing/frame_analyzer.h"

#include "foundation/cancellation.h"
#include "testsupport/reframe_clips.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace ReframeAnalyzer;

// Answers at once with a sample that holds nothing but its time, so that a run tests the analyser
// around the detectors and not the detectors.
Look quickLook() {
  return [](const VideoFrame&, double time, const std::stop_token&) {
    Sample sample;
    sample.time = time;
    return sample;
  };
}

TEST(FrameAnalyser, MakesOneShotPerCutAndReportsRisingProgress) {
  std::mutex guard;
  std::vector<double> progress;
  AnalyzeRequest request;
  request.url = testing::shotsClip();
  // The lock lets reports arrive on threads other than the test's.
  request.progress = [&](double fraction) {
    std::lock_guard lock(guard);
    progress.push_back(fraction);
  };
  ReframeAnalysis analysis = analyze(request, 5, quickLook());
  ASSERT_EQ(analysis.shots.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) {
    // The clip changes picture every 2 s, so the shots start at 0, 2, 4, 6 and 8. The tolerance is
    // just over one frame of 1/25 s.
    EXPECT_NEAR(analysis.shots[k].start, 2.0 * k, 0.041) << k;
    EXPECT_FALSE(analysis.shots[k].samples.empty()) << k;
  }
  EXPECT_NEAR(analysis.shots.back().end, 10, 0.05);
  EXPECT_EQ(analysis.sourceSize, (FrameSize{320, 180}));
  EXPECT_EQ(analysis.failedFrames, 0);
  EXPECT_TRUE(analysis.speakers.empty());

  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 1.0);
  EXPECT_GT(progress.back(), 0.95);
  // The first third of the progress is used up before the first frame is reported. That report
  // must be a small step above 1/3, below 0.35, and the one before it must lie at 1/3. The 1e-9
  // keeps a report of exactly 1/3 from being taken for a frame's.
  auto firstFrameReport = std::find_if(progress.begin(), progress.end(), [](double f) { return f > 1.0 / 3 + 1e-9; });
  ASSERT_NE(firstFrameReport, progress.end());
  EXPECT_LT(*firstFrameReport, 0.35);
  EXPECT_NEAR(*(firstFrameReport - 1), 1.0 / 3, 0.01);
}

TEST(FrameAnalyser, KeepsCutsInsideTheClip) {
  // A cut at 0 would open an empty shot and is dropped. The one at 9.5, half a second before the
  // end, stays, while 9.6 goes: it is 0.1 s after its neighbour and 0.4 s from the end.
  EXPECT_EQ(keptCuts({0, 2, 9.5, 9.6}, 10), (std::vector<double>{2, 9.5}));
  EXPECT_EQ(keptCuts({}, 10), std::vector<double>{});
}

TEST(FrameAnalyser, AHangingDetectorEndsTheRunWithTheStallText) {
  Look hanging = [](const VideoFrame&, double, const std::stop_token& token) -> Sample {
    while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This is thrown only after the stop was asked for, so the run must report the stall and not
    // this late cancellation.
    throw CancelledError();
  };
  AnalyzeRequest request;
  request.url = testing::shotsClip();
  request.duration = 3;
  try {
    analyze(request, 0.3, hanging);
    FAIL() << "a hanging detector did not stop the run";
  } catch (const AnalyzeError& error) {
    EXPECT_EQ(error.kind(), AnalyzeError::Kind::stalled);
    EXPECT_EQ(error.limitSeconds(), 0.3);
  }
  // The run above stalls after 0.3 s, so the wording for stallLimit itself is checked on an error
  // made directly, without the wait.
  EXPECT_EQ(std::string(AnalyzeError::stalled(stallLimit).what()),
            "This computer did not finish looking at a frame of the clip in 3 minutes, so it could not be framed. "
            "Try again; if it happens again, restart this computer.");
}

TEST(FrameAnalyser, NamesAFileWithoutFramesAndOneWithoutPicture) {
  // Motion JPEG stores every picture on its own, so no frame can be rebuilt from another once the
  // data is wiped.
  fs::path whole = testing::testMedia("analyser-mjpeg.mkv", {"-f", "lavfi", "-i",
                                                             "testsrc2=size=320x180:rate=25:duration=2", "-c:v", "mjpeg"});
  fs::path broken = fs::path(ZAREVE_TEST_MEDIA_DIR) / "analyser-no-frames.mkv";
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 1000 bytes guarantee that the range wiped below, from byte 600 to 200 before the
    // end, is not reversed.
    ASSERT_GT(bytes.size(), 1000u);
    std::fill(bytes.begin() + 600, bytes.end() - 200, '\0');  // headers and index stay, the pictures go
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is analysed.
    std::ofstream(broken, std::ios::binary) << bytes;
  }
  AnalyzeRequest request;
  request.url = broken;
  try {
    analyze(request, 5, quickLook());
    FAIL() << "a file without frames was analysed";
  } catch (const AnalyzeError& error) {
    EXPECT_EQ(error.kind(), AnalyzeError::Kind::allFramesFailed);
    EXPECT_TRUE(std::string(error.what()).starts_with("No frame of the clip could be analysed: ")) << error.what();
    // The text after the colon must give a cause, not the fallback word.
    EXPECT_NE(std::string(error.what()), "No frame of the clip could be analysed: unknown");
  }
  request.url = testing::testMedia("analyser-sound.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  try {
    analyze(request, 5, quickLook());
    FAIL() << "a file without picture was analysed";
  } catch (const AnalyzeError& error) {
    EXPECT_EQ(error.kind(), AnalyzeError::Kind::noVideoTrack);
    EXPECT_STREQ(error.what(), "The clip has no picture to frame.");
  }
}

// Processes whose parent is this test program.
int childProcesses() {
  int count = 0;
  std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no such file to read, and a process may end
    // during the scan. Both are passed over.
    if (!std::getline(stat, line)) continue;
    // The program's name stands in parentheses and may itself contain spaces or parentheses, so
    // the last one marks its end. From "12 (a b) S 7" the rest is "S 7", which gives state S and
    // parent 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

TEST(FrameAnalyser, ACancelledRunEndsPromptlyAndLeavesNoChild) {
  // The detector is slow but stops when asked; the run is cancelled while
  // it looks at a frame.
  std::atomic<bool> looking = false;
  Look slow = [&](const VideoFrame&, double time, const std::stop_token& token) {
    looking = true;
    // Left alone, the detector returns after at least 10 s. That is longer than the 5 s allowed
    // below, so a run that waited for it to finish unasked would fail.
    for (int k = 0; k < 2000 && !token.stop_requested(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Sample sample;
    sample.time = time;
    return sample;
  };
  AnalyzeRequest request;
  request.url = testing::shotsClip();
  std::stop_source stop;
  std::exception_ptr failure;
  std::thread run([&] {
    try {
      analyze(request, 60, slow, stop.get_token());
    } catch (...) {
      // An exception that left the thread's function would end the whole program, so it is carried
      // over to the test's thread.
      failure = std::current_exception();
    }
  });
  while (!looking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  // The join also makes it correct to read the failure, which the other thread wrote, without a
  // lock.
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), CancelledError);
  // A child that has ended but was not waited for is still listed under its parent, so this also
  // checks that children are reaped.
  EXPECT_EQ(childProcesses(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the left-behind detector notices the stop
}

}  // namespace
}  // namespace dedava
