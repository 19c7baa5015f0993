/*
 * Exercises answered, which runs a job on a worker thread and waits for it up to a limit. The
 * caller gets the job's value or its exception, or an error of its own when the limit passes or
 * the caller is cancelled. In the last two cases the worker may still be running and goes on a
 * list of workers left behind. That list is shared by the process, so each test that leaves a
 * worker joins it and checks that none remain before it ends.
 */
#include "reframing/analyzer_time_limit.h"

#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

using namespace ReframeAnalyzer;
using Clock = std::chrono::steady_clock;

TEST(AnalyzerTimeLimit, Texts) {
  struct Case {
    double seconds;
    std::string words;
  };
  // From 60 s on the words count minutes, rounded: 90 s is 1.5 minutes and reads as 2. Below that
  // they count rounded seconds, so 0.4 reads as 0. There is no singular form.
  for (const Case& c : {Case{180, "3 minutes"}, Case{90, "2 minutes"}, Case{60, "1 minutes"}, Case{45, "45 seconds"},
                        Case{0.4, "0 seconds"}}) {
    EXPECT_EQ(timeInWords(c.seconds), c.words);
  }
  EXPECT_STREQ(AnalyzeError::stalled(180).what(),
               "This computer did not finish looking at a frame of the clip in 3 minutes, so it could not be framed. "
               "Try again; if it happens again, restart this computer.");
  EXPECT_EQ(AnalyzeError::stalled(180).kind(), AnalyzeError::Kind::stalled);
  EXPECT_EQ(AnalyzeError::stalled(180).limitSeconds(), 180);
  EXPECT_STREQ(AnalyzeError::allFramesFailed("unknown").what(), "No frame of the clip could be analysed: unknown");
  EXPECT_STREQ(AnalyzeError::noVideoTrack().what(), "The clip has no picture to frame.");
}

TEST(AnalyzerTimeLimit, AnImmediateAnswerLeavesNothingRunning) {
  auto resource = std::make_shared<int>(7);
  // The job's capture holds a second reference to the resource. The count is back at 1 only if the
  // job was destroyed before answered returned.
  int value = answered<int>(60, [resource](std::stop_token) { return *resource * 6; });
  EXPECT_EQ(value, 42);
  // The worker has ended and let go of what it was given.
  EXPECT_EQ(resource.use_count(), 1);

  // An exception thrown on the worker's thread must reach the caller with its type kept.
  EXPECT_THROW(answered<int>(60, [](std::stop_token) -> int { throw std::runtime_error("detector failed"); }),
               std::runtime_error);
}

// A look at the process's threads tells a detector at work by its thread's name.
TEST(AnalyzerTimeLimit, TheWorkerRunsOnAThreadNamedForTheDetectors) {
  const std::string name = answered<std::string>(60, [](std::stop_token) {
    // Linux limits a thread's name to 16 bytes with its terminator, so the expected name can have
    // at most 15 characters to compare equal.
    char named[16] = {};
    ::pthread_getname_np(::pthread_self(), named, sizeof named);
    return std::string(named);
  });
  EXPECT_EQ(name, detectorThreadName);
}

TEST(AnalyzerTimeLimit, NoAnswerStallsAfterTheLimitAndTheWorkerIsAskedToStop) {
  // Shared ownership keeps the flag alive for the worker, which can outlast the call that started
  // it.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto begun = Clock::now();
  try {
    // The job ends only when its token is stopped, so it cannot answer within the 0.3 s.
    answered<int>(0.3, [stopped](std::stop_token token) {
      while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stopped->store(true);
      return 1;  // late: dropped
    });
    FAIL() << "no stall";
  } catch (const AnalyzeError& error) {
    EXPECT_EQ(error.kind(), AnalyzeError::Kind::stalled);
    EXPECT_EQ(error.limitSeconds(), 0.3);
  }
  EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(300));
  // The worker is kept, not detached: the process joins it once it has ended.
  EXPECT_EQ(joinWorkersLeftBehind(std::chrono::seconds(60)), 0u);
  EXPECT_EQ(workersLeftBehind(), 0u);
  // The flag is read after the join, because until then the worker may still be in its 5 ms sleep.
  EXPECT_TRUE(stopped->load());
}

TEST(AnalyzerTimeLimit, ACancelledCallerStopsWaitingAtOnce) {
  std::stop_source caller;
  // Declared after the stop source it refers to, so it is joined before that source is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    caller.request_stop();
  });
  auto begun = Clock::now();
  // The limit of 600 s lies far beyond the 10 s allowed below, so a wait that ended through the
  // limit would fail the test.
  EXPECT_THROW(answered<int>(
                   600,
                   [](std::stop_token token) {
                     while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     return 0;
                   },
                   caller.get_token()),
               CancelledError);
  EXPECT_LT(Clock::now() - begun, std::chrono::seconds(10));
  EXPECT_EQ(joinWorkersLeftBehind(std::chrono::seconds(60)), 0u) << "the cancelled worker ends and is joined";
}

TEST(AnalyzerTimeLimit, AWorkerStillRunningAfterTheWaitIsNamedInAPlainLineAndKeptUntilItEnds) {
  dedava::testing::CapturedLog log;
  // A detector inside a library call does not look at its token.
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::stop_source caller;
  // The stop comes before the call, yet the job is still started: it is counted as left behind
  // below.
  caller.request_stop();
  EXPECT_THROW(answered<int>(
                   60,
                   [release](std::stop_token) {
                     while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     return 0;
                   },
                   caller.get_token(), "the frame detector at 12.5 s of talk.mp4"),
               CancelledError);

  // The result is the number of workers still running when the wait is over. This one ignores its
  // token and has not been released, so the 200 ms pass in full and show up as 0.2 s in the log
  // line.
  EXPECT_EQ(joinWorkersLeftBehind(std::chrono::milliseconds(200)), 1u);
  EXPECT_TRUE(isWorkerLeftBehindRunning());
  EXPECT_EQ(workersLeftBehind(), 1u) << "still listed, to be joined once it ends";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ReframeAnalyzer: the frame detector at 12.5 s of talk.mp4 was "
                                                  "asked to stop and did not end within the 0.2 s waited for it; it "
                                                  "is left to end on its own.\n"});

  // Nothing else ends this worker, so the join that follows depends on it.
  release->store(true);
  EXPECT_EQ(joinWorkersLeftBehind(std::chrono::seconds(60)), 0u);
  EXPECT_FALSE(isWorkerLeftBehindRunning());
  EXPECT_EQ(workersLeftBehind(), 0u);
  EXPECT_EQ(log.lines().size(), 1u) << "a worker that ended is joined without a word";
}

}  // namespace
}  // namespace dedava
