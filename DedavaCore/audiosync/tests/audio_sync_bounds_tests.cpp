/*
 * Checks the limits of the audio sync helpers: how much memory they may plan for, what a
 * cost-bounded store throws out, and how many items a parallel map runs at once. The budget tests
 * are plain tables of inputs and expected bytes. The store test is one running scenario, so its
 * steps depend on the entries and order left by those before. The map tests count with atomics,
 * because their callbacks run on several threads at the same time.
 */
#include "audiosync/audio_sync_memory_budget.h"
#include "audiosync/bounded_map.h"
#include "audiosync/byte_bounded_lru.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>

namespace dedava {
namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;

TEST(AudioSyncMemoryBudget, SubsystemShareOfMemory) {
  // The share is an eighth of the memory, held between 1 and 8 GiB: 24 GiB gives 3, while 4 GiB
  // would give a half and is raised to 1, and 128 GiB would give 16 and is cut to 8.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, GiB}, {4 * GiB, GiB}, {8 * GiB, GiB}, {16 * GiB, 2 * GiB}, {24 * GiB, 3 * GiB},
      {64 * GiB, 8 * GiB}, {128 * GiB, 8 * GiB}};
  for (const auto& [memory, share] : cases) EXPECT_EQ(AudioSyncMemoryBudget::subsystemBytes(memory), share) << memory;
  EXPECT_GE(AudioSyncMemoryBudget::subsystemBytes(), GiB);
  EXPECT_LE(AudioSyncMemoryBudget::subsystemBytes(), 8 * GiB);
}

TEST(AudioSyncMemoryBudget, PeakBuildBytes) {
  const AudioOnsetCorrelator::Config config;
  // The part that does not grow with the duration, 23,044,096 bytes. An hour adds 360,000 frames
  // of 161 bytes, 57,960,000, which makes 81,004,096. Zero, negative, NaN and infinite durations
  // add nothing, whereas a finite one too large for the type saturates at its maximum.
  const std::int64_t window = 8 * (180 * 16000 + 512);
  const std::pair<double, std::int64_t> cases[] = {
      {3600, 81'004'096},
      {0, window},
      {-3, window},
      {std::nan(""), window},
      {std::numeric_limits<double>::infinity(), window},
      {0.001, 161 + window},  // a part of a frame counts as a frame
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [duration, bytes] : cases)
    EXPECT_EQ(AudioSyncMemoryBudget::peakBuildBytes(duration, config), bytes) << duration;
}

TEST(ByteBoundedLRU, EvictsTheLeastRecentlyUsedBeyondItsBudget) {
  ByteBoundedLRU<std::string, int> store(100);
  // The arguments are value, key and cost. The two costs add up to 120 against a budget of 100, so
  // the older "a" has to go.
  store.insert(1, "a", 60);
  store.insert(2, "b", 60);
  EXPECT_FALSE(store.contains("a"));
  EXPECT_EQ(store.residentBytes(), 60);

  store.insert(3, "c", 30);
  EXPECT_EQ(store.value("b"), 2);  // b becomes the most recent
  EXPECT_EQ(store.keysInOrder(), (std::vector<std::string>{"c", "b"}));
  // A miss must leave the order as it was, which the repeated check of the keys shows.
  EXPECT_EQ(store.value("zz"), std::nullopt);
  EXPECT_EQ(store.keysInOrder(), (std::vector<std::string>{"c", "b"}));

  // 90 resident bytes less the old 30 plus the new 10 make 70; adding without subtracting would
  // give 100.
  store.insert(4, "c", 10);  // re-insert: the difference of its costs
  EXPECT_EQ(store.residentBytes(), 70);
  EXPECT_EQ(store.value("c"), 4);
  store.insert(5, "d", -40);  // a negative cost counts as 0
  EXPECT_EQ(store.residentBytes(), 70);

  store.insert(6, "huge", 500);  // alone over the budget: stays by itself
  EXPECT_EQ(store.keysInOrder(), (std::vector<std::string>{"huge"}));
  EXPECT_EQ(store.residentBytes(), 500);
  EXPECT_EQ(store.value("huge"), 6);
}

TEST(MapBounded, ResultsInItemOrderWithBoundedParallelism) {
  for (int parallelism : {0, 1, 3, 20}) {
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6};
    std::atomic<int> running{0}, most{0};
    // Not guarded by a lock, so the test relies on the progress calls coming one at a time.
    std::vector<std::size_t> completions;
    auto results = mapBounded(
        parallelism, items, [&](std::size_t count) { completions.push_back(count); },
        [&](std::size_t index, const int& item, std::stop_token) {
          int now = ++running;
          // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
          // once another thread has stored a value at least as large.
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          // Later items finish sooner.
          std::this_thread::sleep_for(std::chrono::milliseconds(5 * (7 - item)));
          --running;
          return std::to_string(index) + ":" + std::to_string(item * item);
        });
    EXPECT_EQ(results, (std::vector<std::string>{"0:0", "1:1", "2:4", "3:9", "4:16", "5:25", "6:36"}));
    EXPECT_EQ(completions, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
    // An upper bound, since the scheduler may run fewer at once. A parallelism of 0 counts as 1,
    // and 20 cannot exceed the 7 items.
    EXPECT_LE(most.load(), std::max(1, std::min(parallelism, 7))) << parallelism;
  }
  auto none = mapBounded(4, std::vector<int>{}, {}, [](std::size_t, const int&, std::stop_token) { return 1; });
  EXPECT_TRUE(none.empty());
}

TEST(MapBounded, AnErrorCancelsTheRestAndIsRethrown) {
  std::vector<int> items{0, 1, 2, 3, 4, 5};
  std::atomic<int> started{0}, cancelled{0};
  auto run = [&] {
    return mapBounded(2, items, {}, [&](std::size_t, const int& item, std::stop_token stop) {
      ++started;
      if (item == 1) throw std::runtime_error("item 1 failed");
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++cancelled;
      return item;
    });
  };
  EXPECT_THROW(
      {
        try {
          // The message is checked inside and the exception thrown on, so that the outer macro can
          // check its type as well.
          run();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "item 1 failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(started.load(), 2);  // nothing new starts after the failure
  EXPECT_EQ(cancelled.load(), 1);
}

}  // namespace
}  // namespace dedava
