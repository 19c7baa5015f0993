// The worker threads OpenCV keeps for the detectors' parallel loops end when
// the program ends them, before its main returns; a loop afterwards runs on
// its caller's thread.
#include "reframing/frame_detectors.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The count once it has come down to `expected`, or after 2 s: an ended
// thread may linger a moment in the list.
std::size_t threadCountSettledAt(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  std::size_t count = threadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    count = threadCount();
  }
  return count;
}

// A parallel loop as the detectors run them, long enough per piece that the
// workers join in.
void runALoop() {
  std::atomic<int> pieces = 0;
  cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      std::this_thread::sleep_for(2ms);
      ++pieces;
    }
  });
  ASSERT_EQ(pieces.load(), 64);
}

TEST(DetectorWorkerThreads, EndBeforeTheProgramDoesAndALaterLoopStartsNone) {
  cv::setNumThreads(4);
  const std::size_t before = threadCount();
  // As in the program: loops run on threads of the program's own, which end first.
  std::thread([] { runALoop(); }).join();
  runALoop();
  ASSERT_GT(threadCount(), before) << "the loop started no workers, so the check proves nothing";
  EXPECT_TRUE(ReframeAnalyzer::endWorkerThreads());
  EXPECT_LE(threadCountSettledAt(before), before);
  runALoop();
  EXPECT_LE(threadCount(), before);
}

}  // namespace
}  // namespace dedava
