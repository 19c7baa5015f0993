// The user's fill, fit, split and stack overrides as shot framings.
#include "reframing/reframe_planner.h"
#include "planner_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Planner = ReframePlanner;
using Layout = ReframeOverride::Layout;
using Geometry = ReframeGeometry;
using testing::analysisOf;
using testing::kLandscape;
using testing::kVertical;
using testing::shotWithFaces;

// Applies the override to the first shot only. The order of `regions` matters, as the first one
// fills the upper row of a split or stack. The result is empty when the layout does not suit the
// output's aspect.
std::optional<Planner::Framing> manualOf(Layout layout, std::vector<FrameRect> regions,
                                         const ReframeAnalysis& analysis, double aspect = kVertical) {
  return Planner::manual(ReframeOverride{std::nullopt, layout, std::move(regions)}, analysis.shots[0], analysis, aspect);
}

// `aspect` is that of the row, not of the output: the output's aspect divided by `height`. A row
// of half the height needs 2 × kVertical, a third needs 3 × and two thirds need 1.5 ×. `time` is
// where the shot starts.
ReframePlan::Row rowAround(double height, const FrameRect& region, double aspect, double time) {
  return ReframePlan::Row{height, Geometry::window(region, kLandscape, aspect, time), false};
}

void expectRegions(const std::optional<Planner::Framing>& framing, ReframePlan::Kind kind,
                   const std::vector<ReframePlan::Row>& rows) {
  // The assertions guard the dereferences below, but a failure leaves only this helper; the
  // calling test carries on.
  ASSERT_TRUE(framing);
  EXPECT_EQ(framing->second, kind);
  ASSERT_TRUE(framing->first.stackRows());
  EXPECT_EQ(*framing->first.stackRows(), rows);
}

TEST(OverrideLayouts, Fill) {
  auto withSubject = analysisOf({shotWithFaces(2, 4, {{0.1, 0.3, 0.1, 0.2}})});
  auto drawn = manualOf(Layout::fill, {{0.5, 0.2, 0.3, 0.5}}, withSubject);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->second, ReframePlan::Kind::fill);
  // The window is timed at 2, the start of the shot, not at 0.
  EXPECT_EQ(drawn->first, ReframePlan::Layout::fill(Geometry::window({0.5, 0.2, 0.3, 0.5}, kLandscape, kVertical, 2)));

  // A region outside the frame counts as none: the subject window is used.
  auto outside = manualOf(Layout::fill, {{1.2, 0, 0.3, 0.3}}, withSubject);
  auto subjects = Planner::subjects(withSubject.shots[0]);
  auto follow = Planner::subjectWindow(withSubject.shots[0], subjects, kLandscape, kVertical);
  ASSERT_TRUE(outside && follow);
  EXPECT_EQ(outside->first, ReframePlan::Layout::fill(*follow));

  // With neither a region nor a subject, the window is laid around the whole frame, timed at the
  // shot's start of 3.
  auto nobody = analysisOf({ReframeAnalysis::Shot{3, 5, {}}});
  auto whole = manualOf(Layout::fill, {}, nobody);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->first, ReframePlan::Layout::fill(Geometry::window(FrameRect::unit(), kLandscape, kVertical, 3)));
}

TEST(OverrideLayouts, Fit) {
  auto analysis = analysisOf({shotWithFaces(0, 2, {{0.45, 0.3, 0.1, 0.2}})});
  analysis.pictures = {{0, 2, {0.1, 0.1, 0.5, 0.5}}};
  auto automatic = manualOf(Layout::fit, {}, analysis);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->second, ReframePlan::Kind::fit);
  EXPECT_EQ(automatic->first,
            ReframePlan::Layout::fit(Planner::wholePicture(analysis.shots[0], kLandscape, analysis.pictures)));
  // A drawn region wins over the picture found in the analysis and is turned into source pixels:
  // 0.1 × 1920 = 192, 0.1 × 1080 = 108, 0.5 × 1920 = 960 and 0.5 × 1080 = 540. The square output
  // shows that fit, unlike split and stack, is not tied to portrait.
  auto drawn = manualOf(Layout::fit, {{0.1, 0.1, 0.5, 0.5}}, analysis, 1);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->first, ReframePlan::Layout::fit({192, 108, 960, 540}));
}

TEST(OverrideLayouts, SplitDefaultsToTheHalvesOfThePicture) {
  auto single = analysisOf({shotWithFaces(1, 3, {{0.45, 0.3, 0.1, 0.2}})});
  // The height, as a share of the frame, of a row-shaped region as wide as half the picture. A row
  // has aspect 2 × 9/16 = 1.125, so 960 pixels of width need 853.3 of height, and 853.3 / 1080 is
  // 0.790. The halves are centred vertically, which leaves 0.105 above and below.
  const double o = 960 / (2 * kVertical) / 1080;
  EXPECT_NEAR(o, 0.790123, 1e-6);
  const FrameRect leftHalf(0, (1 - o) / 2, 0.5, o);
  const FrameRect rightHalf(0.5, (1 - o) / 2, 0.5, o);
  EXPECT_NEAR(leftHalf.minY(), 0.104938, 1e-6);
  // One subject cannot fill two rows, so the halves of the picture are used.
  expectRegions(manualOf(Layout::split, {}, single), ReframePlan::Kind::split,
                {rowAround(0.5, leftHalf, 2 * kVertical, 1), rowAround(0.5, rightHalf, 2 * kVertical, 1)});

  const FrameRect drawn(0.1, 0.2, 0.3, 0.3);
  // A single drawn region takes the upper row, and the lower one keeps its default, the right
  // half.
  expectRegions(manualOf(Layout::split, {drawn}, single), ReframePlan::Kind::split,
                {rowAround(0.5, drawn, 2 * kVertical, 1), rowAround(0.5, rightHalf, 2 * kVertical, 1)});

  // Two subjects are enough for the planner's own split, and an override without regions must give
  // exactly those rows.
  auto pair = analysisOf({shotWithFaces(0, 3, {{0.25, 0.3, 0.1, 0.2}, {0.65, 0.3, 0.1, 0.2}})});
  auto automatic = Planner::split(pair.shots[0], Planner::subjects(pair.shots[0]), kLandscape, kVertical, {}, 1920);
  ASSERT_TRUE(automatic);
  expectRegions(manualOf(Layout::split, {}, pair), ReframePlan::Kind::split, *automatic);
}

TEST(OverrideLayouts, SplitAndStackNeedAPortraitOutput) {
  auto analysis = analysisOf({shotWithFaces(0, 2, {{0.45, 0.3, 0.1, 0.2}})});
  for (auto layout : {Layout::split, Layout::stack}) {
    // Neither a square nor a wide output gets a framing, whether regions are drawn or not; the
    // result is empty and does not fall back to another layout.
    EXPECT_FALSE(manualOf(layout, {}, analysis, 1));
    EXPECT_FALSE(manualOf(layout, {{0, 0, 0.5, 0.5}}, analysis, 16.0 / 9));
  }
}

TEST(OverrideLayouts, StackTopRegionsAndTheColumnBesideThem) {
  auto nobody = analysisOf({ReframeAnalysis::Shot{0, 2, {}}});
  // The lower row has two thirds of the height and so an aspect of 1.5 × 9/16 = 0.84375. At the
  // full 1080 pixels of height that is 911.25 wide, taken here as 910, or about 0.474 of the
  // frame.
  const double column = 910.0 / 1920;
  struct Case {
    std::string name;
    std::vector<FrameRect> regions;
    FrameRect top;
    FrameRect bottom;
  };
  // The column stays centred, from 0.263 to 0.737, unless it would cover the top region; then it
  // moves just far enough to touch it. The default region ends at 0.3, so the column starts there.
  // A region starting at 0.7 makes it end at 0.7, but one starting at 0.75 is already clear of it.
  // A second drawn region replaces the column altogether.
  const std::vector<Case> cases = {
      {"default", {}, {0, 0.6, 0.3, 0.4}, {0.3, 0, column, 1}},
      {"left of the middle", {{0.05, 0.1, 0.1, 0.1}}, {0.05, 0.1, 0.1, 0.1}, {0.5 - column / 2, 0, column, 1}},
      {"right, edge left of the middle", {{0.7, 0.1, 0.2, 0.2}}, {0.7, 0.1, 0.2, 0.2}, {0.7 - column, 0, column, 1}},
      {"right, edge beyond the middle", {{0.75, 0.1, 0.1, 0.2}}, {0.75, 0.1, 0.1, 0.2},
       {0.5 - column / 2, 0, column, 1}},
      {"two regions", {{0.1, 0.1, 0.2, 0.2}, {0.5, 0, 0.3, 1}}, {0.1, 0.1, 0.2, 0.2}, {0.5, 0, 0.3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto framing = manualOf(Layout::stack, c.regions, nobody);
    ASSERT_TRUE(framing);
    EXPECT_EQ(framing->second, ReframePlan::Kind::stack);
    const auto& rows = *framing->first.stackRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rowAround(1.0 / 3, c.top, 3 * kVertical, 0));
    auto expected = rowAround(2.0 / 3, c.bottom, 1.5 * kVertical, 0);
    EXPECT_EQ(rows[1].height, expected.height);
    EXPECT_EQ(rows[1].window.width, expected.window.width);
    // The column's width was rounded to whole pixels above, so its position may differ by one. The
    // other values are compared exactly.
    EXPECT_NEAR(rows[1].window.keyframes[0].x, expected.window.keyframes[0].x, 1);
  }
}

TEST(OverrideLayouts, StackWithoutRegionsUsesTheCameraOrTheTallestSubject) {
  const Facecam camera{{0.75, 0.05, 0.2, 0.3}, {0.8, 0.1, 0.1, 0.15}};
  auto withCamera = analysisOf({shotWithFaces(0, 3, {camera.face})});
  withCamera.facecams = {camera};
  auto automatic = Planner::stacked(withCamera.shots[0], withCamera.facecams, kLandscape, kVertical);
  ASSERT_TRUE(automatic);
  // With the face seen inside the camera's overlay, the manual stack must equal the automatic one
  // in both rows and kind.
  EXPECT_EQ(manualOf(Layout::stack, {}, withCamera), automatic);

  // The overlay shows no face: the largest region of the band's shape inside it.
  auto emptyCamera = analysisOf({ReframeAnalysis::Shot{0, 2, {}}});
  emptyCamera.facecams = {camera};
  auto framing = manualOf(Layout::stack, {}, emptyCamera);
  ASSERT_TRUE(framing);
  // The usable part is 0.88 of the overlay on each axis: 0.2 becomes 0.176 and 0.3 becomes 0.264.
  // In the band's aspect of 1.6875, the width allows 337.92 / 1.6875 = 200.25 pixels of height and
  // the height allows 285.12, so the width decides.
  const double pixels = std::min(1920 * 0.176 / (3 * kVertical), 1080 * 0.264);
  const double width = 3 * kVertical * pixels / 1920;
  const double height = pixels / 1080;
  // The region is centred on the overlay: 0.75 + 0.2 / 2 = 0.85 and 0.05 + 0.3 / 2 = 0.2.
  FrameRect top(0.85 - width / 2, 0.2 - height / 2, width, height);
  EXPECT_EQ((*framing->first.stackRows())[0], rowAround(1.0 / 3, top, 3 * kVertical, 0));

  // No camera here, and two faces of equal width: the second is taller, 0.22 against 0.2, so the
  // top row is built around it although it comes later in the list.
  auto subject = analysisOf({shotWithFaces(0, 2, {{0.45, 0.3, 0.1, 0.2}, {0.6, 0.3, 0.1, 0.22}})});
  auto bySubject = manualOf(Layout::stack, {}, subject);
  ASSERT_TRUE(bySubject);
  auto wide = wideSubjectBox({0.6, 0.3, 0.1, 0.22});
  EXPECT_EQ((*bySubject->first.stackRows())[0], rowAround(1.0 / 3, *wide, 3 * kVertical, 0));
}

}  // namespace
}  // namespace dedava
