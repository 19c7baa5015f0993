// The census of this process's threads: a thread started after a census is
// found with its name while it runs and is gone once joined; the census does
// not take a later thread for an earlier one.
#include "async/thread_census.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <thread>

namespace dedava {
namespace {

using namespace std::chrono_literals;

TEST(ThreadCensus, AThreadStartedSinceIsNamedWhileItRunsAndGoneOnceJoined) {
  const ThreadCensus before = ThreadCensus::take();
  ASSERT_FALSE(before.threads().empty());
  EXPECT_TRUE(ThreadCensus::take().startedSince(before).empty());

  std::promise<void> named;
  std::promise<void> release;
  std::thread worker([&named, gate = release.get_future()]() mutable {
    ::pthread_setname_np(::pthread_self(), "census-worker");
    named.set_value();
    gate.wait();
  });
  named.get_future().wait();
  const auto running = ThreadCensus::take().startedSince(before);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "census-worker");
  EXPECT_NE(ThreadCensus::describe(running).find("1 thread: "), std::string::npos);
  EXPECT_NE(ThreadCensus::describe(running).find("\"census-worker\""), std::string::npos);

  // Still running after the grace: named; joined: gone.
  EXPECT_EQ(ThreadCensus::stillRunningSince(before, 50ms).size(), 1u);
  release.set_value();
  worker.join();
  EXPECT_TRUE(ThreadCensus::stillRunningSince(before, 5s).empty());

  // A thread started after a census is new to it, and a census always holds its caller.
  const ThreadCensus during = ThreadCensus::take();
  EXPECT_TRUE(during.startedSince(during).empty());
  std::thread([&] { EXPECT_EQ(ThreadCensus::take().startedSince(during).size(), 1u); }).join();
}

}  // namespace
}  // namespace dedava
