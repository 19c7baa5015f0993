// Play All's request hand-over and the order of the clips it walks.
#include "clipdetail/dezuza_play_all.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

// The table crosses whose request is pending with whether the clip can start. A request for this
// clip survives until it can start, while one for another clip is dropped at once, so it cannot
// start playback later.
TEST(PlayAll, ARequestIsTakenOnlyByItsClipWhenItCanStart) {
  const Uuid self = Uuid::random();
  const Uuid other = Uuid::random();
  struct Case {
    const char* name;
    std::optional<Uuid> pending;
    bool canStart;
    bool taken;
    std::optional<Uuid> after;
  };
  const std::vector<Case> cases = {
      {"this clip, can start", self, true, true, std::nullopt},
      {"this clip, can't start yet: kept for a later ask", self, false, false, self},
      {"another clip, can start: cleared", other, true, false, std::nullopt},
      {"another clip, can't start: cleared", other, false, false, std::nullopt},
      {"none, can start", std::nullopt, true, false, std::nullopt},
      {"none, can't start", std::nullopt, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A copy for each case, because takeRequest changes the request it is given and both its
    // answer and what it leaves behind are checked.
    std::optional<Uuid> request = c.pending;
    EXPECT_EQ(DezuzaPlayAll::takeRequest(request, self, c.canStart), c.taken) << c.name;
    EXPECT_EQ(request, c.after) << c.name;
  }
}

TEST(PlayAll, TheNextClipFollowsInTheListAndTheLastHasNone) {
  std::vector<DezuzaMoment> moments;
  for (double start : {1.0, 5.0, 9.0}) {
    ClipCandidate candidate;
    candidate.id = Uuid::random();
    candidate.start = start;
    candidate.end = start + 2;
    // Each clip has a recording ID of its own, so the order can come only from the list and not
    // from a shared recording.
    moments.emplace_back(Uuid::random(), "Talk", 20.0, candidate);
  }
  EXPECT_EQ(DezuzaPlayAll::nextMomentID(moments, moments[0].id()), moments[1].id());
  EXPECT_EQ(DezuzaPlayAll::nextMomentID(moments, moments[1].id()), moments[2].id());
  EXPECT_EQ(DezuzaPlayAll::nextMomentID(moments, moments[2].id()), std::nullopt);
  // An ID that is not in the list has no next clip, and neither has any ID in an empty list.
  EXPECT_EQ(DezuzaPlayAll::nextMomentID(moments, Uuid::random()), std::nullopt);
  EXPECT_EQ(DezuzaPlayAll::nextMomentID({}, moments[0].id()), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
