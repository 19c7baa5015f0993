// The rectangle semantics every "null or empty" decision of reframing rests
// on.
#include "foundation/json_codec.h"
#include "reframing/frame_rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

// Null and empty are different answers here. Rectangles that only touch share a zero-area
// rectangle, which is empty but not null; only separate rectangles or a null operand give null.
// `intersects` follows null rather than empty, so touching rectangles do intersect.
TEST(FrameRect, IntersectionTellsApartTouchingAndOverlapping) {
  struct Case {
    std::string name;
    FrameRect a;
    FrameRect b;
    bool isNull;
    bool isEmpty;
    FrameRect expected;
  };
  // A negative size counts as the area it spans: {2, 2, -2, -2} covers 0 to 2 on both axes, so
  // against 1 to 3 the common part is 1 to 2.
  const std::vector<Case> cases = {
      {"overlapping", {0, 0, 2, 2}, {1, 1, 2, 2}, false, false, {1, 1, 1, 1}},
      {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, false, false, {2, 3, 4, 5}},
      {"apart", {0, 0, 1, 1}, {2, 0, 1, 1}, true, true, FrameRect::null()},
      {"apart vertically", {0, 0, 1, 1}, {0, 1.5, 1, 1}, true, true, FrameRect::null()},
      {"touching edges", {0, 0, 1, 1}, {1, 0, 1, 1}, false, true, {1, 0, 0, 1}},
      {"touching corners", {0, 0, 1, 1}, {1, 1, 1, 1}, false, true, {1, 1, 0, 0}},
      {"negative size", {2, 2, -2, -2}, {1, 1, 2, 2}, false, false, {1, 1, 1, 1}},
      {"with null", {0, 0, 1, 1}, FrameRect::null(), true, true, FrameRect::null()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto both = c.a.intersection(c.b);
    EXPECT_EQ(both.isNull(), c.isNull);
    EXPECT_EQ(both.isEmpty(), c.isEmpty);
    if (!c.isNull) EXPECT_EQ(both, c.expected);
    EXPECT_EQ(c.a.intersects(c.b), !c.isNull);
  }
}

TEST(FrameRect, ARectangleInsideTheOtherIntersectsToItselfExactly) {
  const FrameRect region(0.5, 0.2, 0.3, 0.5);
  EXPECT_EQ(region.intersection(FrameRect::unit()), region);
  EXPECT_EQ(FrameRect::unit().intersection(region), region);
  EXPECT_EQ(FrameRect(0.75, 0.1, 0.1, 0.2).intersection(FrameRect::unit()).width(), 0.1);
}

TEST(FrameRect, UnionInsetAndStandardisedSize) {
  EXPECT_EQ(FrameRect(0, 0, 1, 1).united(FrameRect(2, 3, 1, 1)), FrameRect(0, 0, 3, 4));
  // Null is the neutral element of a union, so a union can be gathered starting from null without
  // pulling in the origin.
  EXPECT_EQ(FrameRect::null().united(FrameRect(2, 3, 1, 1)), FrameRect(2, 3, 1, 1));
  EXPECT_EQ(FrameRect(2, 3, 1, 1).united(FrameRect::null()), FrameRect(2, 3, 1, 1));
  EXPECT_TRUE(FrameRect::null().united(FrameRect::null()).isNull());

  EXPECT_EQ(FrameRect(0, 0, 10, 20).insetBy(1, 2), FrameRect(1, 2, 8, 16));
  EXPECT_EQ(FrameRect(0, 0, 10, 20).insetBy(-1, -1), FrameRect(-1, -1, 12, 22));
  // Taking 6 from both sides of a width of 10 would leave -2; the result is null, not a rectangle
  // turned inside out.
  EXPECT_TRUE(FrameRect(0, 0, 10, 20).insetBy(6, 0).isNull());
  // The size is made positive before the inset: {6, 4, 4, 6} shrunk by 1 on every side is {7, 5,
  // 2, 4}.
  EXPECT_EQ(FrameRect(10, 10, -4, -6).insetBy(1, 1), FrameRect(7, 5, 2, 4));

  FrameRect negative(10, 10, -4, -6);
  EXPECT_EQ(negative.standardized(), FrameRect(6, 4, 4, 6));
  EXPECT_EQ(negative.minX(), 6);
  EXPECT_EQ(negative.maxX(), 10);
  EXPECT_EQ(negative.midY(), 7);
  EXPECT_EQ(negative.width(), 4);
  EXPECT_EQ(negative.height(), 6);
  EXPECT_EQ(FrameRect(1, 1, 2, 2).offsetBy(3, -1), FrameRect(4, 0, 2, 2));
}

TEST(FrameRect, PointsOnTheLeftAndTopEdgesAreInsideTheOthersAreNot) {
  const FrameRect box(0, 0, 10, 10);
  struct Case {
    FramePoint point;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{0, 0}, true},  {{5, 5}, true},    {{0, 9.999}, true}, {{10, 5}, false},
      {{5, 10}, false}, {{-0.001, 5}, false}, {{10, 10}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.point.x) + ", " + std::to_string(c.point.y));
    EXPECT_EQ(box.contains(c.point), c.inside);
  }
  // Including the left edge does not help a box without width: no x is both at least 0 and below
  // 0.
  EXPECT_FALSE(FrameRect(0, 0, 0, 10).contains(FramePoint{0, 5}));
  EXPECT_FALSE(FrameRect::null().contains(FramePoint{0, 0}));
}

// Unlike points, rectangles may reach the right and bottom edges, so a box contains itself. The
// refused one ends at 8 + 3 = 11, past 10.
TEST(FrameRect, ContainsRectanglesWithTheirEdges) {
  const FrameRect box(0, 0, 10, 10);
  EXPECT_TRUE(box.contains(FrameRect(0, 0, 10, 10)));
  EXPECT_TRUE(box.contains(FrameRect(2, 2, 3, 3)));
  EXPECT_FALSE(box.contains(FrameRect(8, 8, 3, 1)));
  EXPECT_FALSE(box.contains(FrameRect::null()));
}

TEST(FrameRect, JsonIsNestedPairs) {
  Json json = encodeJson(FrameRect(0.1, 0.2, 0.3, 0.4));
  EXPECT_EQ(json, parseJson("[[0.1, 0.2], [0.3, 0.4]]"));
  EXPECT_EQ(decodeJson<FrameRect>(json), FrameRect(0.1, 0.2, 0.3, 0.4));
  EXPECT_EQ(decodeJson<FrameSize>(parseJson("[1920, 1080]")), (FrameSize{1920, 1080}));

  const std::vector<std::string> refused = {"[0.1, 0.2, 0.3, 0.4]", "[[0.1, 0.2], [0.3]]", "[[0.1, \"a\"], [0.3, 0.4]]",
                                            "{\"x\": 1}"};
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeJson<FrameRect>(parseJson(text), JsonPath("bounds")), JsonDecodeError);
  }
  // Null has no JSON form, so callers must deal with it before encoding.
  EXPECT_THROW(encodeJson(FrameRect::null()), JsonEncodeError);
}

}  // namespace
}  // namespace dedava
