/*
 * Exercises keep-awake requests through a recorder: begin takes a reason and returns a token, and
 * end gives that token back. The recorder logs matched begins and ends in order, lists the reasons
 * still active and counts the ends that match nothing. On top of this, the tests cover a
 * scope-bound hold that ends its request once, and a process-wide instance whose implementation
 * can be installed or removed at run time.
 */
#include "shell/dezuza_keep_awake.h"

#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dedava::dezuza {
namespace {

using Event = DezuzaKeepAwakeRecorder::Event;

TEST(DezuzaKeepAwakeRecorder, RecordsEachBeginAndTheEndOfItsOwnToken) {
  DezuzaKeepAwakeRecorder recorder;
  const auto keepAwake = recorder.keepAwake();
  auto downloads = keepAwake.begin("Downloading the AI models");
  auto exports = keepAwake.begin("Exporting clips");
  EXPECT_EQ(recorder.activeReasons(), (std::vector<std::string>{"Downloading the AI models", "Exporting clips"}));
  keepAwake.end(downloads);
  keepAwake.end(downloads);  // ended twice: counted, not recorded
  // A null token matches no begin either, so with the repeated end above it makes two unmatched
  // ends.
  keepAwake.end(nullptr);
  keepAwake.end(exports);
  // The number ties an end to its begin: the exports request is 2, and its end carries 2 again.
  EXPECT_EQ(recorder.events(), (std::vector<Event>{{Event::Kind::begin, "Downloading the AI models", 1},
                                                   {Event::Kind::begin, "Exporting clips", 2},
                                                   {Event::Kind::end, "Downloading the AI models", 1},
                                                   {Event::Kind::end, "Exporting clips", 2}}));
  EXPECT_EQ(recorder.unmatchedEnds(), 2);
  EXPECT_TRUE(recorder.activeReasons().empty());
}

TEST(DezuzaKeepAwakeRecorder, IsSafeFromManyThreads) {
  DezuzaKeepAwakeRecorder recorder;
  const auto keepAwake = recorder.keepAwake();
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 8; ++thread) {
    threads.emplace_back([&keepAwake] {
      for (int pair = 0; pair < 200; ++pair) keepAwake.end(keepAwake.begin("work"));
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 200 pairs of begin and end give 3200 events; a lost update would show as a
  // smaller count.
  EXPECT_EQ(recorder.events().size(), 8u * 200u * 2u);
  EXPECT_TRUE(recorder.activeReasons().empty());
  EXPECT_EQ(recorder.unmatchedEnds(), 0);
}

TEST(DezuzaKeepAwakeHold, EndsOnceWhenReleasedMovedOrDestroyed) {
  DezuzaKeepAwakeRecorder recorder;
  {
    DezuzaKeepAwake::Hold hold(recorder.keepAwake(), "Exporting clips");
    EXPECT_TRUE(hold.isHolding());
    DezuzaKeepAwake::Hold moved = std::move(hold);
    // The move hands the request over without ending it, so one reason stays active and the
    // emptied hold has nothing left to end.
    EXPECT_FALSE(hold.isHolding());
    EXPECT_EQ(recorder.activeReasons().size(), 1u);
    moved.release();
    moved.release();
    EXPECT_TRUE(recorder.activeReasons().empty());
    DezuzaKeepAwake::Hold second(recorder.keepAwake(), "Transcribing recordings and finding clips");
  }
  EXPECT_TRUE(recorder.activeReasons().empty());
  // Two holds give two begins and two ends; the repeated release and the destruction of emptied
  // holds add no event.
  EXPECT_EQ(recorder.events().size(), 4u);
  EXPECT_EQ(recorder.unmatchedEnds(), 0);
}

TEST(DezuzaKeepAwake, SystemWithoutAnInstalledImplementationHoldsNothingAndSaysSo) {
  DezuzaKeepAwake::installSystem(std::nullopt);
  dedava::testing::CapturedLog log;
  const auto keepAwake = DezuzaKeepAwake::system();
  auto token = keepAwake.begin("Exporting clips");
  EXPECT_EQ(token, nullptr);
  keepAwake.end(token);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("\"Exporting clips\""), std::string::npos) << log.lines()[0];
}

TEST(DezuzaKeepAwake, SystemForwardsToTheImplementationInstalledLater) {
  const auto keepAwake = DezuzaKeepAwake::system();  // taken before the install
  DezuzaKeepAwakeRecorder recorder;
  DezuzaKeepAwake::installSystem(recorder.keepAwake());
  keepAwake.end(keepAwake.begin("Downloading the AI models"));
  EXPECT_EQ(recorder.events().size(), 2u);
  EXPECT_EQ(recorder.unmatchedEnds(), 0);
  // Removed before the recorder goes out of scope, so that later calls in this process are not
  // forwarded to it.
  DezuzaKeepAwake::installSystem(std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
