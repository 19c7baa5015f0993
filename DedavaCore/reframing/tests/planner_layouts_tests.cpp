// The automatic layouts and the tests the planner chooses framings by.
#include "reframing/reframe_planner.h"
#include "planner_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Planner = ReframePlanner;
using testing::kLandscape;
using testing::kVertical;
using testing::sampleAt;
using testing::shotWithFaces;

// Faces are told apart by where their middle lies and by height. The edge face has its middle at x
// 0.1; smallCentral, in the centre with a quarter of that height, displaces it, while tooSmall
// with a tenth does not. In the last two cases the side face has 0.75 and then 0.95 of the lead's
// height.
TEST(PlannerSubjects, EdgeAndCentrePreference) {
  const FrameRect edge(0.05, 0.3, 0.1, 0.2);
  const FrameRect smallCentral(0.48, 0.3, 0.04, 0.05);
  const FrameRect tooSmall(0.48, 0.3, 0.02, 0.02);
  struct Case {
    std::string name;
    std::vector<FrameRect> faces;
    std::vector<FrameRect> subjects;
  };
  const std::vector<Case> cases = {
      {"edge face alone", {edge}, {edge}},
      {"central face preferred", {edge, smallCentral}, {smallCentral}},
      {"central face too small", {edge, tooSmall}, {edge}},
      // Beside a central lead, a small face far out is dropped, a tall one kept.
      {"central lead", {{0.45, 0.3, 0.1, 0.2}, {0.85, 0.3, 0.1, 0.15}}, {{0.45, 0.3, 0.1, 0.2}}},
      {"central lead and tall side", {{0.45, 0.3, 0.1, 0.2}, {0.85, 0.3, 0.1, 0.19}},
       {{0.45, 0.3, 0.1, 0.2}, {0.85, 0.3, 0.1, 0.19}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReframeAnalysis::Shot shot{0, 1, {sampleAt(0, c.faces)}};
    EXPECT_EQ(Planner::subjects(shot), (Planner::Subjects{c.subjects}));
  }
}

TEST(PlannerSubjects, HeadsOfPeopleWhenNoFaceIsSeen) {
  // The larger of the two bodies yields the one subject. Its head box is 0.4 of the body's width,
  // centred on it, and a quarter of its height from the top: 0.2 × 0.4 = 0.08 wide, starting at
  // 0.5 - 0.04 = 0.46, and 0.5 × 0.25 = 0.125 tall.
  ReframeAnalysis::Shot shot{0, 1, {sampleAt(0, {}, {{0.4, 0.3, 0.2, 0.5}, {0.1, 0.3, 0.1, 0.2}})}};
  auto subjects = Planner::subjects(shot);
  ASSERT_EQ(subjects.size(), 1u);
  ASSERT_EQ(subjects[0].size(), 1u);
  const auto& head = subjects[0][0];
  EXPECT_NEAR(head.minX(), 0.46, 1e-12);
  EXPECT_NEAR(head.minY(), 0.3, 1e-12);
  EXPECT_NEAR(head.width(), 0.08, 1e-12);
  EXPECT_NEAR(head.height(), 0.125, 1e-12);
}

TEST(PlannerSubjects, PersistenceAndGapFilling) {
  const FrameRect host(0.45, 0.3, 0.1, 0.2);
  const FrameRect passerBy(0.75, 0.3, 0.1, 0.2);
  auto shot = shotWithFaces(0, 5, {host});
  // The shot has ten samples half a second apart, so this face is seen in one of ten and must not
  // become a subject.
  shot.samples[4].faces.push_back(passerBy);
  auto subjects = Planner::subjects(shot);
  for (const auto& list : subjects) EXPECT_EQ(list, std::vector<FrameRect>{host});

  // An empty sample one second after the host was seen takes over the host's box; after two
  // seconds it stays empty, so an old position is not carried on for long.
  ReframeAnalysis::Shot near{0, 2, {sampleAt(0, {host}), sampleAt(1.0, {})}};
  EXPECT_EQ(Planner::subjects(near)[1], std::vector<FrameRect>{host});
  ReframeAnalysis::Shot far{0, 3, {sampleAt(0, {host}), sampleAt(2.0, {})}};
  EXPECT_TRUE(Planner::subjects(far)[1].empty());
}

TEST(PlannerWholePicture, EmbeddedPictureOnlyWhenEverythingLiesInIt) {
  ReframeAnalysis::Shot shot{1, 4, {sampleAt(2, {{0.2, 0.2, 0.1, 0.1}})}};
  // The shot runs from 1 to 4 s. The first picture ends half a second into it and can't stand for
  // the whole shot; the second spans it from end to end, so its box is returned in pixels, with
  // 0.1 × 1920 = 192 and 0.5 × 1920 = 960.
  std::vector<ReframeAnalysis::Picture> pictures = {{0, 1.5, {0, 0, 0.3, 0.3}}, {0.9995, 5, {0.1, 0.1, 0.5, 0.5}}};
  EXPECT_EQ(Planner::wholePicture(shot, kLandscape, pictures), FrameRect(192, 108, 960, 540));

  // The caption ends at x 0.9 and the embedded picture at 0.6, so a crop to that picture would
  // lose the text.
  shot.samples[0].text.push_back({{0.7, 0.9, 0.2, 0.05}, "caption", 1});
  EXPECT_EQ(Planner::wholePicture(shot, kLandscape, pictures), FrameRect(0, 0, 1920, 1080));
  EXPECT_EQ(Planner::wholePicture(shot, FrameSize{1921, 1081}, {}), FrameRect(0, 0, 1920, 1080));
}

const Facecam kTopRightCamera{{0.75, 0.05, 0.2, 0.3}, {0.8, 0.1, 0.1, 0.15}};

TEST(PlannerStacked, CameraOverContent) {
  auto shot = shotWithFaces(0, 3, {kTopRightCamera.face});
  auto stacked = Planner::stacked(shot, {kTopRightCamera}, kLandscape, kVertical);
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->second, ReframePlan::Kind::stack);
  const auto& rows = *stacked->first.stackRows();
  ASSERT_EQ(rows.size(), 2u);
  // A window takes the shape of its band. A third of a 0.5625 output has the aspect 1.6875, close
  // to 336 by 200; the other two thirds have 0.84375, and 1080 × 0.84375 = 911.25 goes down to the
  // even 910.
  EXPECT_EQ(rows[0].height, 1.0 / 3);
  EXPECT_EQ(rows[1].height, 2.0 / 3);
  EXPECT_FALSE(rows[0].fitted || rows[1].fitted);
  // The camera band shows the face; the content band cannot sit beside the
  // camera without crossing the middle, so it is centred.
  EXPECT_EQ(rows[0].window.width, 336);
  EXPECT_EQ(rows[0].window.height, 200);
  EXPECT_TRUE(rows[0].window.rect(0).contains(FrameRect(0.8 * 1920, 0.1 * 1080, 0.1 * 1920, 0.15 * 1080)));
  // Flush against the camera's left edge at 1440, the window would start at 1440 - 910 = 530. That
  // is beyond the centred (1920 - 910) / 2 = 505, so 505 is kept.
  EXPECT_EQ(rows[1].window, (ReframePlan::Window{910, 1080, {{0, 505, 0}}}));

  // This camera window starts at pixel 1344 and pulls the content window off the centre: 1344 -
  // 910 = 434, where the two just touch.
  Facecam nearer{{0.7, 0.05, 0.25, 0.3}, kTopRightCamera.face};
  auto beside = Planner::stacked(shot, {nearer}, kLandscape, kVertical);
  ASSERT_TRUE(beside);
  const auto& content = (*beside->first.stackRows())[1].window;
  EXPECT_EQ(content.keyframes.size(), 1u);
  EXPECT_EQ(content.keyframes[0].x, 434);
  EXPECT_LE(content.keyframes[0].x + content.width, 0.7 * 1920);
}

TEST(PlannerStacked, RefusedWithoutAnOverlay) {
  auto shot = shotWithFaces(0, 3, {kTopRightCamera.face});
  EXPECT_FALSE(Planner::stacked(shot, {kTopRightCamera}, kLandscape, 1));
  EXPECT_FALSE(Planner::stacked(shot, {kTopRightCamera}, kLandscape, 16.0 / 9));
  EXPECT_FALSE(Planner::stacked(shot, {}, kLandscape, kVertical));
  EXPECT_FALSE(Planner::stacked(ReframeAnalysis::Shot{0, 3, {}}, {kTopRightCamera}, kLandscape, kVertical));
  // A second face of the same size that stays level with the camera's face.
  auto twoPeople = shotWithFaces(0, 3, {kTopRightCamera.face, {0.3, 0.1, 0.1, 0.15}});
  EXPECT_FALSE(Planner::stacked(twoPeople, {kTopRightCamera}, kLandscape, kVertical));
  // No face in the camera window in enough samples.
  auto empty = shotWithFaces(0, 3, {{0.3, 0.5, 0.1, 0.15}});
  EXPECT_FALSE(Planner::stacked(empty, {kTopRightCamera}, kLandscape, kVertical));
}

std::optional<std::vector<ReframePlan::Row>> splitOf(const ReframeAnalysis::Shot& shot, FrameSize source = kLandscape,
                                                     const std::vector<ReframeAnalysis::Divider>& dividers = {}) {
  return Planner::split(shot, Planner::subjects(shot), source, kVertical, dividers, 1920);
}

TEST(PlannerSplit, TwoPeopleSideBySide) {
  const FrameRect left(0.25, 0.3, 0.1, 0.2);
  const FrameRect right(0.65, 0.3, 0.1, 0.2);
  // The right person is listed first, yet the first band must show the left one: bands follow
  // position, not the order of the faces.
  auto shot = shotWithFaces(0, 3, {right, left});
  auto rows = splitOf(shot);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) {
    EXPECT_EQ(row.height, 0.5);
    EXPECT_FALSE(row.fitted);
    // Half of a 0.5625 output has the aspect 1.125, and 648 × 1.125 = 729 goes down to the even
    // 728.
    EXPECT_EQ(row.window.width, 728);
    EXPECT_EQ(row.window.height, 648);
  }
  auto pixels = [](const FrameRect& box) {
    return FrameRect(box.minX() * 1920, box.minY() * 1080, box.width() * 1920, box.height() * 1080);
  };
  EXPECT_TRUE((*rows)[0].window.rect(0).contains(pixels(left)));
  EXPECT_TRUE((*rows)[1].window.rect(0).contains(pixels(right)));

  // A divider between them keeps each band on its own side.
  auto divided = splitOf(shot, kLandscape, {{0, 3, 0.49, 0.51}});
  ASSERT_TRUE(divided);
  // The bounds stand 0.001 of the width outside the divider, at 938.88 and 981.12 pixels; the
  // extra pixel allows for rounding of the window's position.
  EXPECT_LE((*divided)[0].window.keyframes[0].x + (*divided)[0].window.width, 0.489 * 1920 + 1);
  EXPECT_GE((*divided)[1].window.keyframes[0].x, 0.511 * 1920 - 1);
}

TEST(PlannerSplit, RefusedCases) {
  const FrameRect left(0.25, 0.3, 0.1, 0.2);
  const FrameRect right(0.65, 0.3, 0.1, 0.2);
  auto three = shotWithFaces(0, 3, {left, right});
  // A third person below the left one (not a passer-by: in line with a
  // subject seen throughout).
  three.samples[2].faces.push_back({0.28, 0.6, 0.1, 0.2});
  EXPECT_FALSE(splitOf(three));
  // The middles at 0.5 and 0.9 are as far apart as the accepted 0.3 and 0.7, but here one face
  // sits in the centre instead of to one side.
  EXPECT_FALSE(splitOf(shotWithFaces(0, 3, {{0.45, 0.3, 0.1, 0.2}, {0.85, 0.3, 0.1, 0.2}})));
  EXPECT_FALSE(splitOf(shotWithFaces(0, 3, {left, {0.65, 0.3, 0.1, 0.1}})));
  // In a 320 × 180 source each band would be enlarged more than four times.
  EXPECT_FALSE(splitOf(shotWithFaces(0, 3, {left, right}), FrameSize{320, 180}));
}

TEST(PlannerSubjectWindow, FollowsTheSubjectsOrNarrowsCloseBoxes) {
  auto shot = shotWithFaces(0, 2, {{0.45, 0.3, 0.1, 0.2}});
  auto window = Planner::subjectWindow(shot, Planner::subjects(shot), kLandscape, kVertical);
  ASSERT_TRUE(window);
  // The width is 1080 × 0.5625 = 607.5 taken down to an even number. The face's middle is at pixel
  // 960, and 960 - 606 / 2 = 657.
  EXPECT_EQ(*window, (ReframePlan::Window{606, 1080, {{0, 657, 0}}}));
  // Two people too far apart for one window: none.
  auto apart = shotWithFaces(0, 2, {{0.1, 0.3, 0.1, 0.2}, {0.8, 0.3, 0.1, 0.2}});
  EXPECT_FALSE(Planner::subjectWindow(apart, Planner::subjects(apart), kLandscape, kVertical));
  // A face too wide for the wide box still gets a window around its middle.
  auto large = shotWithFaces(0, 2, {{0.35, 0.1, 0.3, 0.6}});
  auto close = Planner::subjectWindow(large, Planner::subjects(large), kLandscape, kVertical);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->keyframes[0].x, 657);
}

TEST(PlannerShownWhole, CrowdsScreensAndEmptyShots) {
  EXPECT_TRUE(Planner::shownWhole(ReframeAnalysis::Shot{0, 1, {}}, {}));
  std::vector<FrameRect> crowd;
  for (int i = 0; i < 5; ++i) crowd.push_back({0.1 + 0.15 * i, 0.4, 0.04, 0.06});
  auto crowded = shotWithFaces(0, 2, crowd);
  EXPECT_TRUE(Planner::shownWhole(crowded, Planner::subjects(crowded)));
  auto empty = shotWithFaces(0, 2, {});
  EXPECT_TRUE(Planner::shownWhole(empty, Planner::subjects(empty)));

  struct Case {
    std::string name;
    FrameRect face;
    double screenLike;
    bool whole;
  };
  // Whether the slides win over the speaker depends on both values: a face 0.08 tall gives way at
  // a screenLike of 0.2, while one 0.2 tall still holds the framing at 0.5 and gives way at 0.7.
  const std::vector<Case> cases = {
      {"small speaker over slides", {0.45, 0.3, 0.05, 0.08}, 0.2, true},
      {"small speaker, no slides", {0.45, 0.3, 0.05, 0.08}, 0.05, false},
      {"large speaker, slide-like", {0.45, 0.3, 0.1, 0.2}, 0.5, false},
      {"large speaker over slides", {0.45, 0.3, 0.1, 0.2}, 0.7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shot = shotWithFaces(0, 2, {c.face});
    for (auto& sample : shot.samples) {
      sample.readText = true;
      sample.screenLike = c.screenLike;
    }
    EXPECT_EQ(Planner::shownWhole(shot, Planner::subjects(shot)), c.whole);
  }
}

ReframePlan::Layout stillFill(double x, double y = 0) {
  return ReframePlan::Layout::fill({606, 1080, {{0, x, y}}});
}

TEST(PlannerAlike, WithinTwoPercentOfTheWidth) {
  // Two percent of 1920 is 38.4 pixels, so a shift of 20 is alike and one of 40 is not.
  EXPECT_TRUE(Planner::alike(stillFill(100), stillFill(120), kLandscape));
  EXPECT_FALSE(Planner::alike(stillFill(100), stillFill(140), kLandscape));
  // Two keyframes at the same place still differ from a single one, and window sizes have to match
  // exactly: 608 is not 606.
  EXPECT_FALSE(Planner::alike(ReframePlan::Layout::fill({606, 1080, {{0, 100, 0}, {1, 100, 0}}}), stillFill(100),
                              kLandscape));
  EXPECT_FALSE(Planner::alike(ReframePlan::Layout::fill({608, 1080, {{0, 100, 0}}}), stillFill(100), kLandscape));
  EXPECT_TRUE(Planner::alike(ReframePlan::Layout::fit({0, 0, 1920, 1080}), ReframePlan::Layout::fit({30, 0, 1900, 1080}),
                             kLandscape));
  EXPECT_FALSE(Planner::alike(ReframePlan::Layout::fit({0, 0, 1920, 1080}), ReframePlan::Layout::fit({40, 0, 1880, 1080}),
                              kLandscape));
  EXPECT_FALSE(Planner::alike(ReframePlan::Layout::fit({0, 0, 606, 1080}), stillFill(0), kLandscape));

  auto stackAt = [](double x, bool fitted, double top = 1.0 / 3) {
    return ReframePlan::Layout::stack({{top, {360, 212, {{0, x, 0}}}, fitted}, {1 - top, {910, 1080, {{0, 505, 0}}}, false}});
  };
  // Whether the top band is fitted makes no difference here, but its share of the height does, as
  // the last check shows.
  EXPECT_TRUE(Planner::alike(stackAt(1400, false), stackAt(1420, true), kLandscape));
  EXPECT_FALSE(Planner::alike(stackAt(1400, false), stackAt(1440, false), kLandscape));
  EXPECT_FALSE(Planner::alike(stackAt(1400, false), stackAt(1400, false, 0.5), kLandscape));
}

TEST(PlannerCovers, HeldFramingAtTheShotsEnd) {
  ReframePlan::Shot stack{0, 2,
                          ReframePlan::Layout::stack({{0.5, {606, 1080, {{0, 100, 0}}}, false},
                                                      {0.5, {606, 1080, {{0, 1000, 0}}}, false}}),
                          ReframePlan::Kind::split, false};
  auto reaching = [](double left) {
    return std::vector<ReframeGeometry::Required>{{1, {FrameRect(left / 1920, 0.1, 200.0 / 1920, 0.1)}}};
  };
  // The bands show pixels 100 to 706 and 1000 to 1606. One pixel outside is tolerated, two are
  // not. A box may lie in either band, and a sample without boxes counts as covered.
  EXPECT_TRUE(Planner::covers(stack, reaching(99), kLandscape));
  EXPECT_FALSE(Planner::covers(stack, reaching(98), kLandscape));
  EXPECT_TRUE(Planner::covers(stack, reaching(1100), kLandscape));
  EXPECT_TRUE(Planner::covers(stack, {{1, {}}}, kLandscape));

  // A moving fill window is judged where it stands at the shot's end.
  ReframePlan::Shot pan{0, 2, ReframePlan::Layout::fill({606, 1080, {{0, 0, 0}, {2, 1000, 0}}}), ReframePlan::Kind::fill,
                        false};
  // At 2 s the window has reached 1000 to 1606. Judged at the sample's own time, 1 s, it would
  // stand at 500 to 1106 and cut the box from 1100 to 1300.
  EXPECT_TRUE(Planner::covers(pan, reaching(1100), kLandscape));
  EXPECT_FALSE(Planner::covers(pan, reaching(100), kLandscape));
  ReframePlan::Shot fit{0, 2, ReframePlan::Layout::fit({240, 0, 1440, 1080}), ReframePlan::Kind::fit, false};
  EXPECT_TRUE(Planner::covers(fit, reaching(239), kLandscape));
  EXPECT_FALSE(Planner::covers(fit, reaching(1500), kLandscape));
}

TEST(PlannerOverlap, OfTheSmallerArea) {
  // The shared area is divided by the smaller of the two areas, so a box wholly inside a larger
  // one gives 1, not 0.25. Boxes that touch or stand apart give 0.
  EXPECT_DOUBLE_EQ(Planner::overlap({0, 0, 1, 1}, {0.5, 0, 1, 1}), 0.5);
  EXPECT_DOUBLE_EQ(Planner::overlap({0, 0, 1, 1}, {0.25, 0.25, 0.5, 0.5}), 1);
  EXPECT_EQ(Planner::overlap({0, 0, 1, 1}, {1, 0, 1, 1}), 0);
  EXPECT_EQ(Planner::overlap({0, 0, 1, 1}, {2, 0, 1, 1}), 0);
}

}  // namespace
}  // namespace dedava
