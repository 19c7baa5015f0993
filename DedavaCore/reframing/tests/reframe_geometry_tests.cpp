// Crop window sizes, placement, regions, pixel snapping and paths over time.
#include "reframing/reframe_geometry.h"

#include "planner_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Geometry = ReframeGeometry;
using Required = ReframeGeometry::Required;
using Keyframe = ReframePlan::Keyframe;
using testing::kLandscape;


TEST(ReframeGeometry, LargestWindowOfAnAspect) {
  struct Case {
    FrameSize source;
    double aspect;
    Geometry::WindowSize size;
  };
  // Sizes are taken down to even numbers: 1080 × 0.5625 = 607.5 becomes 606 and 720 × 0.5625 = 405
  // becomes 404. Two pixels is the least, even for a source of one.
  const std::vector<Case> cases = {
      {{1920, 1080}, 0.5625, {606, 1080}}, {{1080, 1920}, 0.5625, {1080, 1920}}, {{1920, 1080}, 1, {1080, 1080}},
      {{1280, 720}, 0.5625, {404, 720}},   {{1, 1}, 0.5625, {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + " at " + std::to_string(c.aspect));
    EXPECT_EQ(Geometry::windowSize(c.source, c.aspect), c.size);
  }
}

TEST(ReframeGeometry, WindowAroundOneBox) {
  // The box is 192 pixels wide, and 192 / 0.5625 = 341.3 goes up to 342; the width follows as 342
  // × 0.5625 = 192.4, up to 194. Centred on (960, 324) this starts at 863 and 153. Rounding up
  // keeps the box inside.
  auto window = Geometry::window(FrameRect(0.45, 0.2, 0.1, 0.2), kLandscape, 0.5625, 3);
  EXPECT_EQ(window, (ReframePlan::Window{194, 342, {{3, 863, 153}}}));
  auto tiny = Geometry::window(FrameRect(0, 0, 0.02, 0.02), kLandscape, 0.5625, 0);
  EXPECT_EQ(tiny, (ReframePlan::Window{62, 108, {{0, 0, 0}}}));
  // Too large a box is capped at the tallest window that fits; the width
  // follows from that height, rounded up.
  auto whole = Geometry::window(FrameRect::unit(), kLandscape, 0.5625, 1);
  // 607.5 goes up to 608 here, while windowSize takes the same product down to 606.
  EXPECT_EQ(whole, (ReframePlan::Window{608, 1080, {{1, 656, 0}}}));
}

TEST(ReframeGeometry, FitRegionsAndPixels) {
  // The small box gets a region 1440 wide, centred on it. The second box spans 96 to 1824 and gets
  // 69 pixels on either side. With no boxes the region is the whole picture, made even.
  EXPECT_EQ(Geometry::fitRegion({{0.4, 0.3, 0.2, 0.3}}, kLandscape), FrameRect(240, 0, 1440, 1080));
  EXPECT_EQ(Geometry::fitRegion({{0.05, 0.3, 0.9, 0.3}}, kLandscape), FrameRect(27, 0, 1866, 1080));
  EXPECT_EQ(Geometry::fitRegion({}, FrameSize{1921, 1081}), FrameRect(0, 0, 1920, 1080));

  EXPECT_EQ(Geometry::pixels({0.1, 0.1, 0.5, 0.5}, kLandscape), FrameRect(192, 108, 960, 540));
  // A box outside the picture, or one less than a pixel wide, falls back to the whole picture; a
  // box that sticks out is clipped at the edge.
  EXPECT_EQ(Geometry::pixels({1.2, 0, 0.3, 0.3}, kLandscape), FrameRect(0, 0, 1920, 1080));
  EXPECT_EQ(Geometry::pixels({0.5, 0.5, 0.0001, 0.5}, kLandscape), FrameRect(0, 0, 1920, 1080));
  EXPECT_EQ(Geometry::pixels({0.9, 0.9, 0.5, 0.5}, kLandscape), FrameRect(1728, 972, 192, 108));
}

std::vector<Required> boxesAcross(std::vector<double> lefts, double width, double firstTime = 0) {
  std::vector<Required> samples;
  double time = firstTime;
  for (double left : lefts) {
    samples.push_back({time, {FrameRect(left, 0.3, width, 0.2)}});
    time += 0.5;
  }
  return samples;
}

TEST(ReframeGeometry, AxisPathsOfStillSubjects) {
  struct Case {
    std::string name;
    std::vector<Required> samples;
    double extent;
    double span;
    std::optional<std::vector<double>> path;
  };
  // A path has one position per sample, or a single centred one when there are no samples. Two
  // close boxes share a still position: together they span 0.45 to 0.56, whose middle is pixel
  // 969.6, and 969.6 - 303 rounds to 667. A box of 960 pixels can't fit in 606, so there is no
  // path.
  const std::vector<Case> cases = {
      {"one box", boxesAcross({0.45}, 0.1), 1920, 606, std::vector<double>{657}},
      {"two boxes", boxesAcross({0.45, 0.46}, 0.1), 1920, 606, std::vector<double>{667, 667}},
      {"no boxes", {{0, {}}, {0.5, {}}}, 1920, 606, std::vector<double>{657, 657}},
      {"no samples", {}, 1920, 606, std::vector<double>{657}},
      {"too wide", boxesAcross({0.25}, 0.5), 1920, 606, std::nullopt},
      {"as tall as the picture", boxesAcross({0.1, 0.7}, 0.1), 1080, 1080, std::vector<double>{0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto axis = c.extent == 1080 ? Geometry::Axis::vertical : Geometry::Axis::horizontal;
    EXPECT_EQ(Geometry::axisPath(c.samples, c.extent, c.span, axis), c.path);
  }
}

TEST(ReframeGeometry, PanFollowsAMovingSubjectAndThinsToFourKeyframes) {
  auto samples = boxesAcross({0.10, 0.16, 0.22, 0.28, 0.34, 0.40, 0.46, 0.52, 0.58, 0.64}, 0.08, 0.1);
  auto xs = Geometry::axisPath(samples, 1920, 606, Geometry::Axis::horizontal);
  ASSERT_TRUE(xs);
  // The subject moves 115 pixels per sample, but the window has room to spare around it and gets
  // by with steps of at most 84.
  EXPECT_EQ(*xs, (std::vector<double>{167, 192, 276, 359, 443, 526, 610, 693, 777, 801}));
  EXPECT_EQ(Geometry::axisPath(samples, 1080, 1080, Geometry::Axis::vertical), std::vector<double>(10, 0));

  auto window = Geometry::window(samples, kLandscape, {606, 1080});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 606);
  EXPECT_EQ(window->height, 1080);
  ASSERT_EQ(window->keyframes.size(), 4u);
  // From 192 to 777 the path rises by about 83.6 per sample, and the positions between lie within
  // half a pixel of that line, so they are dropped. The shorter first and last steps keep their
  // keyframes.
  const std::vector<Keyframe> expected = {{0.1, 167, 0}, {0.6, 192, 0}, {4.1, 777, 0}, {4.6, 801, 0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(window->keyframes[i].time, expected[i].time, 1e-9);
    EXPECT_EQ(window->keyframes[i].x, expected[i].x);
    EXPECT_EQ(window->keyframes[i].y, expected[i].y);
  }
}

TEST(ReframeGeometry, ASampleWithoutBoxesBetweenTwoSubjectsTakesTheLaterOnesRange) {
  std::vector<Required> samples = {{0, {FrameRect(0.1, 0.3, 0.08, 0.2)}},
                                   {0.5, {}},
                                   {1.0, {FrameRect(0.7, 0.3, 0.08, 0.2)}}};
  // The middle sample has no box of its own, yet the window must already hold the later subject
  // there: 892 + 606 = 1498 just reaches that box's right edge at 1497.6. At 916 it has 24 pixels
  // to spare.
  EXPECT_EQ(Geometry::axisPath(samples, 1920, 606, Geometry::Axis::horizontal),
            (std::vector<double>{167, 892, 916}));
}

TEST(ReframeGeometry, ThinningDropsKeyframesWithinAPixelOfTheLine) {
  struct Case {
    std::string name;
    std::vector<Keyframe> keyframes;
    std::size_t kept;
  };
  // The line is drawn over time, and both x and y are measured against it. A deviation of exactly
  // one pixel is still dropped. Keyframes that share one time give no line to measure against and
  // are kept.
  const std::vector<Case> cases = {
      {"on a line", {{0, 0, 0}, {1, 10, 0}, {2, 20, 0}}, 2},
      {"one pixel off", {{0, 0, 0}, {1, 11, 0}, {2, 20, 0}}, 2},
      {"one and a half off", {{0, 0, 0}, {1, 10, 1.5}, {2, 20, 0}}, 3},
      {"two keyframes", {{0, 0, 0}, {1, 50, 0}}, 2},
      {"same time", {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = Geometry::simplified(c.keyframes);
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.front(), c.keyframes.front());
    EXPECT_EQ(kept.back(), c.keyframes.back());
  }
}

TEST(ReframeGeometry, WindowsOverTime) {
  auto still = Geometry::window(boxesAcross({0.45, 0.46, 0.45}, 0.1, 2), kLandscape, {606, 1080});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->keyframes, (std::vector<Keyframe>{{2, 667, 0}}));
  EXPECT_FALSE(Geometry::window(boxesAcross({0.25}, 0.5), kLandscape, {606, 1080}));
  // No sample, no time to place a keyframe at.
  EXPECT_FALSE(Geometry::window({}, kLandscape, {606, 1080}));
}

TEST(ReframeGeometry, SharedRounding) {
  // evenDown goes towards zero, so -3 becomes -2 and not -4. With an even count upperMedian takes
  // the higher of the two middle values, and 0 stands for an empty list.
  EXPECT_EQ(evenDown(607), 606);
  EXPECT_EQ(evenDown(1920.7), 1920);
  EXPECT_EQ(evenDown(-3), -2);
  EXPECT_EQ(evenUp(341), 342);
  EXPECT_EQ(evenAtLeastTwo(1.5), 2);
  EXPECT_EQ(evenAtLeastTwo(607.9), 606);
  EXPECT_EQ(upperMedian({3, 1, 2, 4}), 3);
  EXPECT_EQ(upperMedian({}), 0);
}

}  // namespace
}  // namespace dedava
