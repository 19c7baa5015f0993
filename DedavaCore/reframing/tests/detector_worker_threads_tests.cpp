// The worker threads OpenCV keeps for the detectors' parallel loops end when
// the program ends them, before its main returns; a loop afterwards runs on
// its caller's thread. On several cores, only a detector at work carries the
// detectors' name: the loops' workers it uses have names of their own.
#include "reframing/analyzer_time_limit.h"
#include "reframing/detector_worker_threads.h"
#include "reframing/frame_detectors.h"

#include <opencv2/core.hpp>
#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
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

// The ids of the process's threads named `name`.
std::set<long> threadsNamed(const std::string& name) {
  std::set<long> named;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string its;
    if (std::getline(comm, its) && its == name) named.insert(std::stol(task.path().filename().string()));
  }
  return named;
}

// Whether the thread has left the process's list, once 2 s have passed at
// the latest: a thread that was joined may linger a moment in the list.
bool hasLeftTheList(long thread) {
  const fs::path listed = fs::path("/proc/self/task") / std::to_string(thread);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (fs::exists(listed) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return !fs::exists(listed);
}

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// What a detector saw of the threads while it worked.
struct DetectorLook {
  long detector = 0;
  std::set<long> inItsLoop;
  std::set<long> namedAsDetectors;
  std::set<long> namedAsPoolWorkers;
};

// A thread named for the detectors is a detector at work, with four threads
// to each of OpenCV's loops on a machine of any size: a pool started afresh
// from a detector's work gives its workers a name of their own, before the
// detector ends and after, and every worker that took part in a loop has it.
TEST(DetectorThreadNames, OnlyADetectorAtWorkCarriesTheDetectorsNameBesideTheLoopsWorkers) {
  ASSERT_TRUE(ReframeAnalyzer::endWorkerThreads()) << "the pool of an earlier loop could not be ended";
  const oneapi::tbb::global_control fourThreads(oneapi::tbb::global_control::max_allowed_parallelism, 4);
  cv::setNumThreads(4);
  for (int look = 0; look < 3; ++look) {
    SCOPED_TRACE("look " + std::to_string(look + 1));
    const DetectorLook seen = ReframeAnalyzer::answered<DetectorLook>(60, [](std::stop_token) {
      DetectorLook seen;
      seen.detector = threadId();
      std::mutex mutex;
      cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) std::this_thread::sleep_for(2ms);
        std::lock_guard lock(mutex);
        seen.inItsLoop.insert(threadId());
      });
      seen.namedAsDetectors = threadsNamed(ReframeAnalyzer::detectorThreadName);
      seen.namedAsPoolWorkers = threadsNamed(ReframeAnalyzer::poolWorkerThreadName);
      return seen;
    });
    ASSERT_GT(seen.inItsLoop.size(), 1u) << "the loop ran on no worker, so the names prove nothing";
    EXPECT_EQ(seen.namedAsDetectors, std::set<long>{seen.detector}) << "another thread carried the detectors' name";
    EXPECT_TRUE(hasLeftTheList(seen.detector)) << "the detector's thread was joined but is still listed";
    EXPECT_TRUE(threadsNamed(ReframeAnalyzer::detectorThreadName).empty())
        << "a thread carries the detectors' name after the detector ended";
    std::set<long> workers = seen.inItsLoop;
    workers.erase(seen.detector);
    EXPECT_TRUE(
        std::includes(seen.namedAsPoolWorkers.begin(), seen.namedAsPoolWorkers.end(), workers.begin(), workers.end()))
        << workers.size() << " workers took part in the loop, " << seen.namedAsPoolWorkers.size()
        << " threads are named for the pool";
  }
  ReframeAnalyzer::endWorkerThreads();
  cv::setNumThreads(-1);
}

}  // namespace
}  // namespace dedava
