// The editor column's share of height among its rows and the player height rules.
#include "clipdetail/dezuza_editor_column_allocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {
namespace {

namespace Allocation = DezuzaEditorColumnAllocation;
// The transcript row's maximum: with no upper limit it can take whatever height the player can't
// use.
constexpr double unbounded = std::numeric_limits<double>::infinity();

// Header (fixed 40), player 120…max, timeline (fixed 90), transcript 140…unbounded.
struct Case {
  const char* name;
  double playerMaximum;
  double playerPriority;
  double free;  // beyond the minimums
  double player;
  double transcript;
};

TEST(EditorColumnAllocation, TheFlexibleRowsShareTheFreeHeightByPriorityAndMaximum) {
  // Free height is split evenly at equal priority: 500 gives 250 each, so 120 + 250 = 370 and 140
  // + 250 = 390. With 800 the player's 400 would pass its maximum, so it takes 300 and the
  // transcript gets the other 500. Priority 1 lets the player take all 300 before the transcript
  // gets anything.
  const Case cases[] = {
      {"equal shares", 420, 0, 500, 370, 390},
      {"the player full, the rest to the transcript", 420, 0, 800, 420, 640},
      {"pinned at 500 takes all first", 500, 1, 300, 420, 140},
      {"less than a point stays unallocated", 420, 0, 0.6, 120, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> minimums{40, 120, 90, 140};
    const std::vector<double> maxima{40, c.playerMaximum, 90, unbounded};
    const std::vector<double> priorities{0, c.playerPriority, 0, 0};
    // No spacing is included, because allocate() deals only in row heights. heights() is the one
    // that takes the spacing into account.
    const double available = 40 + 120 + 90 + 140 + c.free;
    const auto heights = Allocation::allocate(minimums, maxima, priorities, available);
    ASSERT_EQ(heights.size(), 4u);
    EXPECT_DOUBLE_EQ(heights[0], 40);
    EXPECT_DOUBLE_EQ(heights[1], c.player);
    EXPECT_DOUBLE_EQ(heights[2], 90);
    EXPECT_DOUBLE_EQ(heights[3], c.transcript);
  }
}

TEST(EditorColumnAllocation, ShortHeightsKeepTheMinimumsAndTheColumnReportsWhatItUses) {
  const std::vector<double> minimums{40, 120, 140};
  const std::vector<double> maxima{40, 420, unbounded};
  const std::vector<double> priorities{0, 0, 0};
  // The minimums add up to 300, so an offer of 100 can't hold them. Rows are not squeezed below
  // their minimum and the column overflows instead.
  EXPECT_EQ(Allocation::allocate(minimums, maxima, priorities, 100), minimums);

  // 0.6 points left over: the column is 0.6 points shorter than offered.
  const std::vector<Allocation::RowProbe> rows{{40, 40, 0}, {120, 420, 0}, {140, unbounded, 0}};
  const std::vector<double> ideals{40, 340, 300};
  // The 24 is two gaps of 12 between three rows. Once the gaps and minimums are taken off, 0.6
  // points remain, too little to hand out.
  const double offered = 40 + 120 + 140 + 24 + 0.6;
  const auto heights = Allocation::heights(rows, ideals, offered, 12);
  EXPECT_NEAR(Allocation::columnHeight(heights, 12), offered - 0.6, 1e-9);
  // An empty column is 0 high. Counting gaps as rows minus one without this case would give -12.
  EXPECT_EQ(Allocation::columnHeight({}, 12), 0);
}

TEST(EditorColumnAllocation, WithoutAUsableHeightEveryRowTakesItsIdeal) {
  const std::vector<Allocation::RowProbe> rows{{40, 40, 0}, {120, 420, 0}, {140, unbounded, 0}};
  const std::vector<double> ideals{40, 340, 300};
  // No offer, NaN and infinity all mean that there is no height to share, so they must give the
  // same result.
  for (const std::optional<double> offered :
       {std::optional<double>(), std::optional<double>(std::nan("")), std::optional<double>(unbounded)}) {
    const auto heights = Allocation::heights(rows, ideals, offered, 12);
    EXPECT_EQ(heights, ideals);
    EXPECT_EQ(Allocation::columnHeight(heights, 12), 40 + 340 + 300 + 24);
  }
  // allocate() itself never answers NaN for a non-finite height.
  const auto kept = Allocation::allocate({40, 120}, {40, 420}, {0, 0}, std::nan(""));
  EXPECT_EQ(kept, (std::vector<double>{40, 120}));
}

TEST(PlayerHeight, RangesDividerAndAccessibility) {
  using Range = DezuzaPlayerHeight::Range;
  // With true as the first argument the pin of 500 has no effect on the range, which matches
  // isPinned answering false for the same arguments below.
  EXPECT_EQ(DezuzaPlayerHeight::range(true, 500), (Range{80, 88, 100}));
  EXPECT_EQ(DezuzaPlayerHeight::range(false, 0), (Range{120, 340, 420}));
  // A pin moves the ideal and the maximum to the pinned height but leaves the minimum at 120, so
  // the row can still shrink in a short column. A pin of 60 is raised to 120 first.
  EXPECT_EQ(DezuzaPlayerHeight::range(false, 500), (Range{120, 500, 500}));
  EXPECT_EQ(DezuzaPlayerHeight::range(false, 60), (Range{120, 120, 120}));
  EXPECT_FALSE(DezuzaPlayerHeight::isPinned(true, 500));
  EXPECT_TRUE(DezuzaPlayerHeight::isPinned(false, 500));
  // 340 - 500 is below zero, so the pin stops at the minimum of 120. The keyboard-sized steps
  // below are 40 points and stop there too: 130 - 40 = 90 becomes 120.
  EXPECT_EQ(DezuzaPlayerHeight::draggedPin(340, -500), 120);
  EXPECT_EQ(DezuzaPlayerHeight::draggedPin(340, 60), 400);
  EXPECT_EQ(DezuzaPlayerHeight::incremented(339.6), 379.6);
  EXPECT_EQ(DezuzaPlayerHeight::decremented(130), 120);
  // The spoken value is rounded to whole points with halves going up, so 120.5 is read as 121.
  EXPECT_EQ(DezuzaPlayerHeight::accessibilityValue(120.5), "Video 121 points tall");
  EXPECT_EQ(DezuzaPlayerHeight::accessibilityValue(339.6), "Video 340 points tall");
}

}  // namespace
}  // namespace dedava::dezuza
