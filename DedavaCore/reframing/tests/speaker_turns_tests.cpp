// Speaker turns: who clearly speaks in each second of a shot.
#include "reframing/reframe_planner.h"
#include "planner_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Planner = ReframePlanner;
using Track = ReframeAnalysis::SpeakingTrack;
using testing::kLandscape;
using testing::kVertical;
using testing::shotWithFaces;

// The coordinates are sums of powers of two, exact in binary, so the tests can compare boxes with
// == and need no tolerance.
const FrameRect kFaceA(0.25, 0.25, 0.125, 0.25);
const FrameRect kFaceB(0.625, 0.25, 0.125, 0.25);

// A track from 0 with one tick every 0.04 s until `end`, its score given per
// time.
Track trackOf(const FrameRect& box, double end, const std::function<double(double)>& score, double start = 0) {
  Track track{start, {}, {}};
  // Rounded, not truncated: a quotient such as 3.52 / 0.04 may come out just under 88, and a cast
  // alone would then lose the last tick.
  int ticks = static_cast<int>(std::lround((end - start) / Track::step));
  for (int i = 0; i < ticks; ++i) {
    track.boxes.push_back(box);
    // Each score is taken at the middle of its tick, so no tick sits on a whole second: tick 25
    // covers 1.00 to 1.04 and is scored at 1.02, clearly inside the second window.
    track.scores.push_back(score(start + (i + 0.5) * Track::step));
  }
  return track;
}

// Scores per whole second: A's and B's rating in each rating window.
std::vector<Track> tracksRated(const std::vector<double>& a, const std::vector<double>& b) {
  auto perSecond = [](std::vector<double> ratings) {
    // The returned function keeps its own copy of the ratings, since it outlives this call. Times
    // past the last second reuse the last rating; the list must not be empty, or size() - 1 would
    // wrap around.
    return [ratings](double time) { return ratings[std::min<std::size_t>(static_cast<std::size_t>(time), ratings.size() - 1)]; };
  };
  // Both tracks take their length from a; a shorter b repeats its last rating to the end.
  double end = static_cast<double>(a.size());
  return {trackOf(kFaceA, end, perSecond(a)), trackOf(kFaceB, end, perSecond(b))};
}

struct Turn {
  double start;
  double end;
  char speaker;
};

// Runs the planner and reduces each turn to its times and a letter. No turns at all stays nullopt,
// which the tests tell apart from an empty list.
std::optional<std::vector<Turn>> turnsOf(const ReframeAnalysis::Shot& shot, const std::vector<Track>& tracks) {
  auto turns = Planner::speakerTurns(shot, tracks, kLandscape, kVertical);
  if (!turns) return std::nullopt;
  std::vector<Turn> result;
  for (const auto& turn : *turns) {
    char speaker = '?';
    // Only the first box of the turn's first sample names the speaker; '?' stands for a missing
    // box or one that is neither face.
    if (!turn.speaker.empty() && !turn.speaker[0].boxes.empty()) {
      speaker = turn.speaker[0].boxes[0] == kFaceA ? 'A' : turn.speaker[0].boxes[0] == kFaceB ? 'B' : '?';
    }
    result.push_back({turn.start, turn.end, speaker});
  }
  return result;
}

void expectTurns(const std::optional<std::vector<Turn>>& actual, const std::vector<Turn>& expected) {
  // The fatal checks guard what follows: without a value the dereference is undefined, and with
  // unequal sizes the loop could index past the end. They leave only this helper, so the calling
  // test carries on.
  ASSERT_TRUE(actual);
  ASSERT_EQ(actual->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR((*actual)[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR((*actual)[i].end, expected[i].end, 1e-9) << i;
    EXPECT_EQ((*actual)[i].speaker, expected[i].speaker) << i;
  }
}

constexpr double kHigh = 0.9;
constexpr double kLow = 0.1;

TEST(SpeakerTurns, WinnerSequences) {
  struct Case {
    std::string name;
    std::string winners;  // per second: A, B or - (nobody clearly)
    std::vector<Turn> turns;
  };
  // In each case the turns cover the shot from 0 to its end without holes. A lone second makes no
  // turn, and an undecided second goes to the turn before it, or to the first turn when none
  // precedes it. In "AA-BB" second 2 therefore goes to A, and B starts at 3.
  const std::vector<Case> cases = {
      {"lone second dropped", "AABAA", {{0, 5, 'A'}}},
      {"two turns", "AABB", {{0, 2, 'A'}, {2, 4, 'B'}}},
      {"leading gap", "-AA", {{0, 3, 'A'}}},
      {"gap joins the earlier turn", "AA-BB", {{0, 3, 'A'}, {3, 5, 'B'}}},
      {"lone first second", "A--BB", {{0, 5, 'B'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> a;
    std::vector<double> b;
    for (char winner : c.winners) {
      // A winner leads by 0.8, far from the limits tested below; '-' rates both faces 0.5, so
      // neither leads.
      a.push_back(winner == 'A' ? kHigh : winner == 'B' ? kLow : 0.5);
      b.push_back(winner == 'B' ? kHigh : winner == 'A' ? kLow : 0.5);
    }
    auto shot = shotWithFaces(0, static_cast<double>(c.winners.size()), {kFaceA, kFaceB});
    expectTurns(turnsOf(shot, tracksRated(a, b)), c.turns);
  }
}

TEST(SpeakerTurns, WinnerNeedsAClearLeadAndScore) {
  struct Case {
    double first;
    double second;
    bool wins;
  };
  // A lead of 0.25 is too small and one of 0.3 is enough. The last row leads by 0.45 but still
  // loses, because 0.55 is too low a score in itself.
  for (const Case& c : std::vector<Case>{{0.9, 0.65, false}, {0.9, 0.6, true}, {0.55, 0.1, false}}) {
    SCOPED_TRACE(std::to_string(c.first) + " over " + std::to_string(c.second));
    auto shot = shotWithFaces(0, 2, {kFaceA, kFaceB});
    // The same ratings fill two seconds, since a single won second would not make a turn.
    auto turns = turnsOf(shot, tracksRated({c.first, c.first}, {c.second, c.second}));
    if (c.wins) {
      expectTurns(turns, {{0, 2, 'A'}});
    } else {
      EXPECT_FALSE(turns);
    }
  }
}

TEST(SpeakerTurns, NothingWithoutTwoTracksOrATallEnoughFace) {
  // The shot starts at 2 s while the tracks start at 0, so what counts is the part of a track
  // inside the shot, not its mere presence in the list.
  auto shot = shotWithFaces(2, 4, {kFaceA, kFaceB});
  auto tracks = tracksRated({kHigh, kHigh, kHigh, kHigh}, {kLow, kLow, kLow, kLow});
  EXPECT_FALSE(turnsOf(shot, {tracks[0]}));
  // The second track ends before the shot starts.
  EXPECT_FALSE(turnsOf(shot, {tracks[0], trackOf(kFaceB, 1.5, [](double) { return kLow; })}));

  // Track boxes below 0.45 of the tallest face.
  const FrameRect small(0.25, 0.25, 0.05, 0.1);
  // The first box is 0.1 high against the 0.25 of the faces, a ratio of 0.4. The scores give a
  // clear winner, so only the size can prevent turns.
  auto smallTracks = std::vector<Track>{trackOf(small, 4, [](double) { return kHigh; }),
                                        trackOf(kFaceB.insetBy(0.03, 0.08), 4, [](double) { return kLow; })};
  EXPECT_FALSE(turnsOf(shotWithFaces(0, 4, {kFaceA, kFaceB}), smallTracks));
}

// Of the eight samples, four tall ones are exactly half and not enough; five are.
TEST(SpeakerTurns, EligibleOnlyWithMoreThanHalfTheFramesTall) {
  // Samples at 0, 0.5 … 3.5; the track's box is tall at the first `tall`
  // of them.
  for (int tall : {4, 5}) {
    SCOPED_TRACE(tall);
    auto shot = shotWithFaces(0, 4, {kFaceA, kFaceB});
    Track a{0, {}, {}};
    for (int i = 0; i < 100; ++i) {
      double time = i * Track::step;
      // The limit falls midway between two samples, so rounding cannot move a sample across it:
      // 1.75 s for four tall samples (0 to 1.5) and 2.25 s for five (0 to 2).
      bool isTall = time < 0.5 * tall - 0.25;
      a.boxes.push_back(isTall ? kFaceA : FrameRect(0.25, 0.25, 0.05, 0.05));
      a.scores.push_back(kHigh);
    }
    // B keeps a small box throughout, so the outcome depends on A alone.
    auto b = trackOf(kFaceB.insetBy(0.03, 0.08), 4, [](double) { return kLow; });
    auto turns = turnsOf(shot, {a, b});
    EXPECT_EQ(turns.has_value(), tall == 5);
  }
}

TEST(SpeakerTurns, AShortLastWindowIsRatedOnItsRoundedTicks) {
  // Over 3.5 s the last window [3, 3.5) has 13 ticks and needs 11 scores:
  // B, who takes over at 2 s, keeps the last window only with 11.
  for (int lastTicks : {10, 11}) {
    SCOPED_TRACE(lastTicks);
    auto shot = shotWithFaces(0, 3.5, {kFaceA, kFaceB});
    auto a = trackOf(kFaceA, 3.52, [](double time) { return time < 2 ? kHigh : kLow; });
    // B has 75 ticks before 3 s and 10 or 11 after it. With 10 the last window is not rated for B,
    // who is left with the lone second [2, 3); that is dropped, and A holds the whole shot.
    auto b = trackOf(kFaceB, 3.0 + lastTicks * Track::step, [](double time) { return time < 2 ? kLow : kHigh; });
    auto turns = turnsOf(shot, {a, b});
    if (lastTicks == 11) {
      expectTurns(turns, {{0, 2, 'A'}, {2, 3.5, 'B'}});
    } else {
      expectTurns(turns, {{0, 3.5, 'A'}});
    }
  }
}

// The boxes differ only in x, so the shared width decides: from 0.3 it is 0.075 of 0.125, from
// 0.3125 exactly half, which does not replace the track's box.
TEST(SpeakerTurns, ASubjectReplacesTheTrackBoxAboveHalfOverlap) {
  struct Case {
    double trackLeft;
    bool replaced;
  };
  // The subject kFaceA spans x 0.25 to 0.375; overlap 0.6 and exactly 0.5.
  for (const Case& c : std::vector<Case>{{0.3, true}, {0.3125, false}}) {
    SCOPED_TRACE(c.trackLeft);
    const FrameRect trackBox(c.trackLeft, 0.25, 0.125, 0.25);
    auto shot = shotWithFaces(0, 2, {kFaceA, kFaceB});
    std::vector<Track> tracks = {trackOf(trackBox, 2, [](double) { return kHigh; }),
                                 trackOf(kFaceB, 2, [](double) { return kLow; })};
    // Called directly because turnsOf would reduce the box that was not replaced to '?'.
    auto turns = Planner::speakerTurns(shot, tracks, kLandscape, kVertical);
    ASSERT_TRUE(turns);
    ASSERT_EQ(turns->size(), 1u);
    // Two seconds give four samples, one every half second.
    EXPECT_EQ((*turns)[0].speaker.size(), 4u);
    EXPECT_EQ((*turns)[0].speaker[0].boxes, std::vector<FrameRect>{c.replaced ? kFaceA : trackBox});
  }
}

TEST(SpeakerTurns, ATrackBoxOutsideThePictureIsNoSpeakerBox) {
  // Re-expressed inside the picture between black bars, a box that lay in a
  // bar becomes the null rectangle.
  auto shot = shotWithFaces(0, 2, {kFaceA, kFaceB});
  auto tracks = tracksRated({kHigh, kHigh}, {kLow, kLow});
  // Ticks 24 to 26 cover 0.96 to 1.08 s, around the sample at 1 s, which is speaker[2]. The scores
  // stay high, so A still wins both seconds.
  for (int tick = 24; tick < 27; ++tick) tracks[0].boxes[tick] = FrameRect::null();
  auto turns = Planner::speakerTurns(shot, tracks, kLandscape, kVertical);
  ASSERT_TRUE(turns);
  ASSERT_EQ(turns->size(), 1u);
  EXPECT_TRUE((*turns)[0].speaker[2].boxes.empty());
  EXPECT_EQ((*turns)[0].speaker[1].boxes, std::vector<FrameRect>{kFaceA});
  // The missing box must not leak into the crop positions either.
  for (const auto& keyframe : (*turns)[0].window.keyframes) EXPECT_TRUE(std::isfinite(keyframe.x));
}

TEST(SpeakerTurns, AMalformedTrackIsNeverReadPastItsEnd) {
  auto shot = shotWithFaces(0, 2, {kFaceA, kFaceB});
  auto tracks = tracksRated({kHigh, kHigh}, {kLow, kLow});
  // Ten boxes now face fifty scores, so an index valid for the scores can lie beyond the boxes.
  tracks[0].boxes.resize(10);
  EXPECT_NO_FATAL_FAILURE(Planner::speakerTurns(shot, tracks, kLandscape, kVertical));
}

}  // namespace
}  // namespace dedava
