// Media times: checked conversions from seconds and exact comparisons.
#include "preview/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza::preview {
namespace {

TEST(MediaTime, SecondsBecomeTicksOnlyWhenTheyFitAndCompareExactlyAcrossTimescales) {
  // Times from seconds count 600 ticks a second: 2.5 s is 1500 ticks and a thirtieth of a second
  // is 20.
  EXPECT_EQ(MediaTime::fromSeconds(2.5)->value, 1500);
  EXPECT_EQ(MediaTime::fromSeconds(1.0 / 30)->value, 20);
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")));
  EXPECT_FALSE(MediaTime::fromSeconds(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(MediaTime::fromSeconds(1e17)) << "1e17 s is 6e19 ticks, past the signed 64-bit range";
  EXPECT_FALSE(MediaTime::fromSeconds(-1e300));

  auto huge = MediaTime::clampedFromSeconds(1e300);
  ASSERT_TRUE(huge);
  EXPECT_GT(huge->value, 0) << "a clamped time never wraps";
  // Clamping also lifts negative seconds to zero, yet not-a-number still gives no time.
  EXPECT_EQ(MediaTime::clampedFromSeconds(-4)->value, 0);
  EXPECT_FALSE(MediaTime::clampedFromSeconds(std::nan("")));

  EXPECT_EQ((MediaTime{1, 30}), (MediaTime{20, 600}));
  // 1001/30000 s is 20.02 ticks of 1/600 s, so rounding to ticks before comparing could lose the
  // difference.
  EXPECT_LT((MediaTime{1001, 30000}), (MediaTime{21, 600}));
  // Unlike a floating-point NaN, the invalid time equals itself and has a place in the order,
  // below zero.
  EXPECT_LT(MediaTime::invalid(), MediaTime::zero());
  EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
  EXPECT_EQ((MediaTime{-1, 600}).secondsOrZero(), 0);
}

}  // namespace
}  // namespace dedava::dezuza::preview
