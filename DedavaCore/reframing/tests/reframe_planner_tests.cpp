// The planner's walk: validation, black bars, overrides, continuation of
// short shots, layout order, speaker turns, obstacles and picture cuts.
#include "reframing/reframe_planner.h"
#include "planner_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Planner = ReframePlanner;
using Kind = ReframePlan::Kind;
using testing::analysisOf;
using testing::kLandscape;
using testing::sampleAt;
using testing::shotWithFaces;

const FrameSize kVerticalFrame{1080, 1920};
const FrameSize kSquare{1080, 1080};

ReframeAnalysis::Shot emptyShot(double start, double end) { return ReframeAnalysis::Shot{start, end, {}}; }

TEST(ReframePlanner, RefusesUnusableSizesBeforeMissingShots) {
  struct Case {
    std::string name;
    FrameSize source;
    FrameSize output;
    bool hasShots;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string unusable = "The recording's picture size can't be reframed.";
  // The first case has two faults, a source one pixel wide and no shots, and must report the size:
  // that check comes first. The NaN height has to be refused as well, though comparisons with it
  // are false.
  const std::vector<Case> cases = {
      {"narrow source", {1, 1080}, kVerticalFrame, false, unusable},
      {"narrow output", kLandscape, {1, 1920}, true, unusable},
      {"no height", {1920, nan}, kVerticalFrame, true, unusable},
      {"no shots", kLandscape, kVerticalFrame, false, "The clip has no frames to frame."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto analysis = analysisOf(c.hasShots ? std::vector<ReframeAnalysis::Shot>{emptyShot(0, 1)}
                                          : std::vector<ReframeAnalysis::Shot>{});
    analysis.sourceSize = c.source;
    try {
      Planner::plan(analysis, c.output, {});
      ADD_FAILURE() << "planned";
    } catch (const Planner::PlanError& error) {
      EXPECT_EQ(error.what(), c.text);
      EXPECT_EQ(error.kind(), c.text == unusable ? Planner::PlanError::Kind::unusableSource
                                                 : Planner::PlanError::Kind::noShots);
    }
  }
}

// The pointers lead into the plan, which must outlive the returned list; a temporary plan must not
// be passed.
std::vector<const ReframePlan::Window*> fillWindows(const ReframePlan& plan) {
  std::vector<const ReframePlan::Window*> windows;
  for (const auto& shot : plan.shots) {
    if (const auto* window = shot.layout.fillWindow()) windows.push_back(window);
  }
  return windows;
}

TEST(ReframePlanner, PlansInsideBlackBarsAndMovesTheWindowsBack) {
  // A subject walking right inside a picture with bars left and right.
  auto inContent = [](double x) { return FrameRect(0.125 + 0.75 * x, 0.3, 0.075, 0.2); };
  ReframeAnalysis::Shot shot{0, 5, {}};
  for (int i = 0; i < 10; ++i) shot.samples.push_back(sampleAt(0.5 * i, {inContent(0.1 + 0.03 * i)}));
  auto analysis = analysisOf({shot});
  analysis.content = {0.125, 0, 0.75, 1};

  // The copy describes the same scene as if the bars had been cut off: a source 0.75 × 1920 = 1440
  // wide, with the faces rescaled to it. A face at 0.2 of the full width comes out at (0.2 -
  // 0.125) / 0.75 = 0.1.
  auto copy = analysis;
  copy.content = FrameRect::unit();
  copy.sourceSize = {1440, 1080};
  for (auto& sample : copy.shots[0].samples) {
    for (auto& face : sample.faces) {
      face = FrameRect((face.minX() - 0.125) / 0.75, face.minY(), face.width() / 0.75, face.height());
    }
  }
  auto inner = Planner::framed(copy, kVerticalFrame, {});
  auto plan = Planner::plan(analysis, kVerticalFrame, {});
  EXPECT_EQ(plan.sourceSize, kLandscape);
  auto moved = fillWindows(plan);
  auto original = fillWindows(inner);
  ASSERT_EQ(moved.size(), 1u);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_GT(original[0]->keyframes.size(), 1u);
  ASSERT_EQ(moved[0]->keyframes.size(), original[0]->keyframes.size());
  for (std::size_t i = 0; i < moved[0]->keyframes.size(); ++i) {
    // The left bar is 0.125 × 1920 = 240 pixels wide, and every keyframe has to move by it, not
    // just the first; the check for more than one keyframe above makes sure the window pans.
    EXPECT_EQ(moved[0]->keyframes[i].x, original[0]->keyframes[i].x + 240);
    EXPECT_EQ(moved[0]->keyframes[i].y, original[0]->keyframes[i].y);
  }
  EXPECT_EQ(moved[0]->width, original[0]->width);

  // This content is 0.15 × 1920 = 288 pixels wide. It is too narrow to plan in, so the result
  // equals framing the full picture.
  auto narrow = analysis;
  narrow.content = {0.1, 0, 0.15, 1};
  EXPECT_EQ(Planner::plan(narrow, kVerticalFrame, {}), Planner::framed(narrow, kVerticalFrame, {}));
}

ReframeOverride fitOverride(std::optional<double> time, double left) {
  return ReframeOverride{time, ReframeOverride::Layout::fit, {{left, 0, 0.5, 1}}};
}

double fitLeft(const ReframePlan::Shot& shot) { return shot.layout.fitRect()->minX() / 1920; }

TEST(ReframePlanner, ChoosesOverridesByTimeThenLaterInTheList) {
  auto analysis = analysisOf({emptyShot(0, 3), emptyShot(3, 6), emptyShot(6, 9)});
  struct Case {
    std::string name;
    std::vector<ReframeOverride> overrides;
    std::vector<double> lefts;  // per analysis shot, the chosen region's left edge; -1: automatic
  };
  // A time on a boundary belongs to the shot that starts there, so 3 picks the second shot; 9,
  // where no shot follows, picks the last. An entry with a time wins over one for the whole clip
  // even when the latter comes later in the list.
  const std::vector<Case> cases = {
      {"later entry wins", {fitOverride(4, 0.1), fitOverride(5, 0.3)}, {-1, 0.3, -1}},
      {"at the end of the last shot", {fitOverride(9, 0.2)}, {-1, -1, 0.2}},
      {"at the end of an earlier shot", {fitOverride(3, 0.2)}, {-1, 0.2, -1}},
      {"timed beats whole clip", {fitOverride(4, 0.4), fitOverride(std::nullopt, 0.1)}, {0.1, 0.4, 0.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = Planner::plan(analysis, kVerticalFrame, c.overrides);
    for (std::size_t i = 0; i < c.lefts.size(); ++i) {
      // Neighbouring automatic shots may have been joined, so positions in plan.shots need not
      // match those in the analysis. Looking up the middle of each analysis shot finds the planned
      // shot that covers it.
      const auto* shot = plan.shot(analysis.shots[i].start + 1.5);
      ASSERT_NE(shot, nullptr);
      EXPECT_EQ(shot->manual, c.lefts[i] >= 0) << i;
      if (c.lefts[i] >= 0) {
        EXPECT_NEAR(fitLeft(*shot), c.lefts[i], 1e-3) << i;
        EXPECT_EQ(shot->start, analysis.shots[i].start) << i;
      }
    }
    EXPECT_EQ(plan.pictureCuts, (std::vector<double>{3, 6}));
  }
}

TEST(ReframePlanner, AlikeManualShotsJoinAndUnfitOverridesFallBack) {
  auto analysis = analysisOf({emptyShot(0, 3), emptyShot(3, 6)});
  auto joined = Planner::plan(analysis, kVerticalFrame, {fitOverride(std::nullopt, 0.2)});
  ASSERT_EQ(joined.shots.size(), 1u);
  EXPECT_TRUE(joined.shots[0].manual);
  EXPECT_EQ(joined.shots[0].end, 6);

  // A stack override without regions can't be carried out for a square output. The shots then
  // count as automatic, and having no samples they are shown whole and joined.
  auto square = Planner::plan(analysis, kSquare, {ReframeOverride{std::nullopt, ReframeOverride::Layout::stack, {}}});
  ASSERT_EQ(square.shots.size(), 1u);
  EXPECT_FALSE(square.shots[0].manual);
  EXPECT_EQ(square.shots[0].kind, Kind::fit);
}

TEST(ReframePlanner, AShortShotRunsOnInTheFillBeforeIt) {
  const FrameRect host(0.45, 0.3, 0.1, 0.2);
  // The second shot lasts 1.2 s and its host stands 0.01 of the width, 19 pixels, further right.
  // The plan holds the first framing up to 5.2 s, but the change of picture at 4 s stays listed as
  // a cut.
  auto analysis = analysisOf({shotWithFaces(0, 4, {host}), shotWithFaces(4, 5.2, {{0.46, 0.3, 0.1, 0.2}})});
  auto plan = Planner::plan(analysis, kVerticalFrame, {});
  ASSERT_EQ(plan.shots.size(), 1u);
  EXPECT_EQ(plan.shots[0].kind, Kind::fill);
  EXPECT_EQ(plan.shots[0].end, 5.2);
  EXPECT_EQ(plan.pictureCuts, std::vector<double>{4});

  // Not after a manual shot.
  auto manual = Planner::plan(
      analysis, kVerticalFrame, {ReframeOverride{1, ReframeOverride::Layout::fill, {{0.45, 0.2, 0.1, 0.3}}}});
  ASSERT_EQ(manual.shots.size(), 2u);
  EXPECT_TRUE(manual.shots[0].manual);
  EXPECT_FALSE(manual.shots[1].manual);
  EXPECT_EQ(manual.shots[1].start, 4);
}

TEST(ReframePlanner, LayoutOrder) {
  // No subjects: the whole picture.
  auto empty = Planner::plan(analysisOf({shotWithFaces(0, 3, {})}), kVerticalFrame, {});
  ASSERT_EQ(empty.shots.size(), 1u);
  EXPECT_EQ(empty.shots[0].layout, ReframePlan::Layout::fit({0, 0, 1920, 1080}));

  // Two people too far apart for one window: split from 2 s on, else fit.
  const std::vector<FrameRect> pair = {{0.25, 0.3, 0.1, 0.2}, {0.65, 0.3, 0.1, 0.2}};
  // The pair spans 480 to 1440, more than the 606 pixels of a window. Both shots have four
  // samples, so their length alone decides between fit and split.
  auto shortShot = Planner::plan(analysisOf({shotWithFaces(0, 1.9, pair)}), kVerticalFrame, {});
  EXPECT_EQ(shortShot.shots[0].kind, Kind::fit);
  auto longShot = Planner::plan(analysisOf({shotWithFaces(0, 2, pair)}), kVerticalFrame, {});
  EXPECT_EQ(longShot.shots[0].kind, Kind::split);
  ASSERT_TRUE(longShot.shots[0].layout.stackRows());
  EXPECT_EQ(longShot.shots[0].layout.stackRows()->size(), 2u);
  EXPECT_EQ(longShot.joins().size(), 1u);
  EXPECT_EQ(longShot.joins()[0].y, 0.5);
}

// Boxes and scores grow together, one of each per step, so index i means the same moment in both.
// The person stays in place and the score changes at half of the end time.
ReframeAnalysis::SpeakingTrack trackRatedByHalves(const FrameRect& box, double end, double firstHalf, double secondHalf) {
  ReframeAnalysis::SpeakingTrack track{0, {}, {}};
  for (int i = 0; i * ReframeAnalysis::SpeakingTrack::step < end - 1e-9; ++i) {
    track.boxes.push_back(box);
    track.scores.push_back(i * ReframeAnalysis::SpeakingTrack::step < end / 2 ? firstHalf : secondHalf);
  }
  return track;
}

TEST(ReframePlanner, SpeakerTurnsReplaceAFitAndAddPictureCuts) {
  const FrameRect left(0.1, 0.3, 0.1, 0.2);
  const FrameRect right(0.8, 0.3, 0.1, 0.2);
  auto analysis = analysisOf({shotWithFaces(0, 4, {left, right})});
  // Without speaker scores the faces, 1536 pixels from end to end, don't fit the 1080 of a square
  // window.
  EXPECT_EQ(Planner::plan(analysis, kSquare, {}).shots[0].kind, Kind::fit);

  // The high score passes from the left to the right person at 2 s. That moment lies inside a
  // single analysis shot, so the cut expected below comes from the change of speaker.
  analysis.speakers = {trackRatedByHalves(left, 4, 0.9, 0.1), trackRatedByHalves(right, 4, 0.1, 0.9)};
  auto plan = Planner::plan(analysis, kSquare, {});
  ASSERT_EQ(plan.shots.size(), 2u);
  EXPECT_EQ(plan.shots[0].kind, Kind::fill);
  EXPECT_EQ(plan.shots[0].end, 2);
  EXPECT_EQ(plan.shots[1].start, 2);
  EXPECT_EQ(plan.shots[1].kind, Kind::fill);
  EXPECT_LT(plan.shots[0].layout.fillWindow()->keyframes[0].x, plan.shots[1].layout.fillWindow()->keyframes[0].x);
  EXPECT_EQ(plan.pictureCuts, std::vector<double>{2});
  EXPECT_EQ(plan.captionCuts(), std::vector<double>{2});
}

TEST(ReframePlanner, TurnsWhoseStillWindowsLieCloseJoinButKeepTheirCut) {
  // Two neighbours talk in turn while a third person, far off, keeps the
  // whole group from fitting one window.
  const FrameRect first(0.35, 0.3, 0.05, 0.1);
  const FrameRect second(0.365, 0.3, 0.05, 0.1);
  const FrameRect listener(0.9, 0.3, 0.05, 0.1);
  auto analysis = analysisOf({shotWithFaces(0, 4, {first, second, listener})});
  analysis.speakers = {trackRatedByHalves(first, 4, 0.9, 0.1), trackRatedByHalves(second, 4, 0.1, 0.9)};
  // The group spans 672 to 1824, which is 1152 pixels and more than a window holds. The two
  // speakers' middles lie 0.015 × 1920 = 28.8 pixels apart, within the 38.4 that count as alike,
  // so their turns become one shot.
  auto plan = Planner::plan(analysis, kSquare, {});
  ASSERT_EQ(plan.shots.size(), 1u);
  EXPECT_EQ(plan.shots[0].kind, Kind::fill);
  EXPECT_EQ(plan.shots[0].end, 4);
  EXPECT_EQ(plan.pictureCuts, std::vector<double>{2});
  EXPECT_EQ(plan.captionCuts(), std::vector<double>{2});
}

TEST(ReframePlanner, AFacecamStackKeepsItsLayoutOverSpeakerTurns) {
  // The presenter's face is as large as the camera's but sits much lower, 0.5 against 0.1, so it
  // does not speak against the stack. The scores change hands at 2 s as in the tests above, yet no
  // turn and no cut may result.
  const Facecam camera{{0.75, 0.05, 0.2, 0.3}, {0.8, 0.1, 0.1, 0.15}};
  const FrameRect presenter(0.3, 0.5, 0.1, 0.15);
  auto analysis = analysisOf({shotWithFaces(0, 4, {camera.face, presenter})});
  analysis.facecams = {camera};
  analysis.speakers = {trackRatedByHalves(camera.face, 4, 0.9, 0.1), trackRatedByHalves(presenter, 4, 0.1, 0.9)};
  auto plan = Planner::plan(analysis, kVerticalFrame, {});
  ASSERT_EQ(plan.shots.size(), 1u);
  EXPECT_EQ(plan.shots[0].kind, Kind::stack);
  EXPECT_TRUE(plan.pictureCuts.empty());
}

TEST(ReframePlanner, PictureCutsKeepEveryShotBoundary) {
  auto plan = Planner::plan(analysisOf({emptyShot(0, 4), emptyShot(4, 9), emptyShot(9, 12)}), kVerticalFrame, {});
  EXPECT_EQ(plan.shots.size(), 1u);
  // The three shots are shown whole and join into one, but the cuts come from the analysis shots
  // and survive the joining.
  EXPECT_EQ(plan.pictureCuts, (std::vector<double>{4, 9}));
  EXPECT_EQ(plan.sampledFrames, 0);
}

TEST(ReframePlanner, ObstacleSamples) {
  auto analysis = analysisOf({ReframeAnalysis::Shot{
      0, 2, {sampleAt(1, {{0.4, 0.2, 0.1, 0.2}}, {{0.35, 0.15, 0.2, 0.8}, {0.7, 0.2, 0.2, 0.8}})}}});
  analysis.shots[0].samples[0].text = {{{0.1, 0.8, 0.3, 0.05}, "name", 1}};
  analysis.recurringText = {{{0.85, 0.05, 0.1, 0.05}, "logo", 1}};
  auto samples = Planner::obstacleSamples(analysis);
  ASSERT_EQ(samples.size(), 1u);
  // The order is face, head, the sample's text, then recurring text, which is added though the
  // sample itself lacks it. The first person's box contains the face and adds no head of its own;
  // the second person has no visible face, so a head is derived from the body.
  ASSERT_EQ(samples[0].boxes.size(), 4u);
  // The face box grows by 0.35 of its height above and 0.2 below: 0.2 - 0.07 = 0.13 at the top and
  // 0.2 × 1.55 = 0.31 in height. Its width stays.
  const auto& face = samples[0].boxes[0];
  EXPECT_NEAR(face.minX(), 0.4, 1e-12);
  EXPECT_NEAR(face.minY(), 0.13, 1e-12);
  EXPECT_NEAR(face.width(), 0.1, 1e-12);
  EXPECT_NEAR(face.height(), 0.31, 1e-12);
  const auto& head = samples[0].boxes[1];
  EXPECT_NEAR(head.minX(), 0.76, 1e-12);
  EXPECT_NEAR(head.minY(), 0.2, 1e-12);
  EXPECT_NEAR(head.width(), 0.08, 1e-12);
  EXPECT_NEAR(head.height(), 0.2, 1e-12);
  EXPECT_EQ(samples[0].boxes[2], FrameRect(0.1, 0.8, 0.3, 0.05));
  EXPECT_EQ(samples[0].boxes[3], FrameRect(0.85, 0.05, 0.1, 0.05));
}

TEST(ReframePlanner, CaptionObstaclesClipToTheCrop) {
  ReframePlan plan;
  plan.sourceSize = kLandscape;
  plan.outputSize = kVerticalFrame;
  plan.shots = {{0, 2, ReframePlan::Layout::fill({960, 1080, {{0, 480, 0}}}), Kind::fill, false},
                {2, 4, ReframePlan::Layout::fit({0, 0, 1920, 1080}), Kind::fit, false}};
  const std::vector<ReframeGeometry::Required> samples = {
      {1, {FrameRect(0.2, 0.5, 0.1, 0.1), FrameRect(0.7, 0.5, 0.1, 0.1), FrameRect(0.0, 0.0, 0.1, 0.1)}},
      {3, {FrameRect(0.5, 0.5, 0.1, 0.1)}},
  };
  // Positions are fractions of the output. The first box is cut to 0.25 to 0.3 of the source,
  // which is 0 to 0.1 of a crop half the source wide; the second ends up at 0.9 to 1. The third
  // lies outside the crop and gives no obstacle, so two come from each shot.
  auto obstacles = Planner::captionObstacles(plan, samples);
  ASSERT_EQ(obstacles.size(), 4u);
  // Half of the first face lies in the crop (x 0.25 to 0.75 of the source).
  EXPECT_FALSE(obstacles[0].picture);
  EXPECT_NEAR(obstacles[0].bounds.minX(), 0, 1e-12);
  EXPECT_NEAR(obstacles[0].bounds.width(), 0.1, 1e-12);
  EXPECT_NEAR(obstacles[1].bounds.minX(), 0.9, 1e-12);
  EXPECT_NEAR(obstacles[1].bounds.width(), 0.1, 1e-12);
  // The fitted picture is an obstacle itself, then the face inside it.
  EXPECT_TRUE(obstacles[2].picture);
  EXPECT_EQ(obstacles[2].bounds, ReframePlan::fitPanel({1920, 1080}, kVerticalFrame));
  EXPECT_FALSE(obstacles[3].picture);
  // The fitted picture is 607.5 of 1920 pixels tall, a share of 0.31640625, and is centred, so it
  // starts at (1 - 0.31640625) / 2 = 0.341796875. The face begins halfway down it.
  EXPECT_NEAR(obstacles[3].bounds.minY(), 0.341796875 + 0.5 * 0.31640625, 1e-12);
}

}  // namespace
}  // namespace dedava
