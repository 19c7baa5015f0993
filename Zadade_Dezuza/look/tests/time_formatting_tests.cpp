/*
 * Checks the texts made for times and lengths against one table of calls and expected strings, run
 * once in the locale the process has and once in a German one. A further test feeds extreme
 * doubles to the same six functions and asks for a text that is not empty. The rows keep their
 * calls as functions, so each run formats afresh under the locale then in force.
 */
#include "look/time_formatting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace dedava::dezuza {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// Expected where a timestamp has no digits to show. The table below copies this string while it is
// initialised at start-up, so the definition has to stay above it.
const std::string emDash = "\u2014";

// One row: the call as it is printed on failure, the call itself, and its expected text. Holding a
// function and not a finished string is what lets a second run see another locale.
struct FormattingCase {
  const char* call;
  std::function<std::string()> text;
  std::string expected;
};

// The rows pin down rounding that differs between the functions. length goes to the nearest second
// from 1 s up (59.5 gives 1:00) but keeps 0.96 at 0.9 s, so no "1.0 s" appears. clipClock drops
// the fraction (44.9 gives 0:44), yet shows the end at 44.96 of 45. The large rows sit around
// 2^63, about 9.223e18: 9.2e15 s is 9.2e18 ms and still has digits, while 9.3e15 s is past it and
// gives the dash. For preciseTimestamp the same limit is met in tenths, near 9.223e17 s.
const FormattingCase cases[] = {
    {"range(-3, 4.9995)", [] { return TimeFormatting::range(-3, 4.9995); }, "0:00\u20130:05"},
    {"range(65.2, 130.9)", [] { return TimeFormatting::range(65.2, 130.9); }, "1:05\u20132:10"},
    {"range(nan, inf)", [] { return TimeFormatting::range(nan, inf); }, "0:00\u20130:00"},
    {"range(3599.9995, 3600)", [] { return TimeFormatting::range(3599.9995, 3600); }, "1:00:00\u20131:00:00"},
    {"length(0.96)", [] { return TimeFormatting::length(0.96); }, "0.9 s"},
    {"length(0.44)", [] { return TimeFormatting::length(0.44); }, "0.4 s"},
    {"length(0.45)", [] { return TimeFormatting::length(0.45); }, "0.5 s"},
    {"length(0)", [] { return TimeFormatting::length(0); }, "0.0 s"},
    {"length(1)", [] { return TimeFormatting::length(1); }, "0:01"},
    {"length(59.5)", [] { return TimeFormatting::length(59.5); }, "1:00"},
    {"length(3599.6)", [] { return TimeFormatting::length(3599.6); }, "1:00:00"},
    {"length(-2)", [] { return TimeFormatting::length(-2); }, "0.0 s"},
    {"length(nan)", [] { return TimeFormatting::length(nan); }, "0.0 s"},
    {"length(inf)", [] { return TimeFormatting::length(inf); }, "0.0 s"},
    {"clipClock(44.96, 45)", [] { return TimeFormatting::clipClock(44.96, 45); }, "0:45 / 0:45"},
    {"clipClock(44.9, 45)", [] { return TimeFormatting::clipClock(44.9, 45); }, "0:44 / 0:45"},
    {"clipClock(12.7, 45)", [] { return TimeFormatting::clipClock(12.7, 45); }, "0:12 / 0:45"},
    {"clipClock(50, 45)", [] { return TimeFormatting::clipClock(50, 45); }, "0:45 / 0:45"},
    {"clipClock(nan, 45)", [] { return TimeFormatting::clipClock(nan, 45); }, "0:45 / 0:45"},
    {"clipClock(0.2, 0.5)", [] { return TimeFormatting::clipClock(0.2, 0.5); }, "0:00 / 0.5 s"},
    {"millisecondTimestamp(3599.9995)", [] { return TimeFormatting::millisecondTimestamp(3599.9995); }, "1:00:00.000"},
    {"millisecondTimestamp(-1)", [] { return TimeFormatting::millisecondTimestamp(-1); }, "00:00.000"},
    {"millisecondTimestamp(7.25)", [] { return TimeFormatting::millisecondTimestamp(7.25); }, "00:07.250"},
    {"millisecondTimestamp(3723.004)", [] { return TimeFormatting::millisecondTimestamp(3723.004); }, "1:02:03.004"},
    {"millisecondTimestamp(nan)", [] { return TimeFormatting::millisecondTimestamp(nan); }, "00:00.000"},
    {"millisecondTimestamp(-inf)", [] { return TimeFormatting::millisecondTimestamp(-inf); }, "00:00.000"},
    {"millisecondTimestamp(inf)", [] { return TimeFormatting::millisecondTimestamp(inf); }, emDash},
    {"millisecondTimestamp(1e300)", [] { return TimeFormatting::millisecondTimestamp(1e300); }, emDash},
    {"millisecondTimestamp(9.3e15)", [] { return TimeFormatting::millisecondTimestamp(9.3e15); }, emDash},
    {"millisecondTimestamp(9.2e15)", [] { return TimeFormatting::millisecondTimestamp(9.2e15); },
     "2555555555555:33:20.000"},
    {"preciseTimestamp(0.3)", [] { return TimeFormatting::preciseTimestamp(0.3); }, "0:00.3"},
    {"preciseTimestamp(7.25)", [] { return TimeFormatting::preciseTimestamp(7.25); }, "0:07.2"},
    {"preciseTimestamp(3600)", [] { return TimeFormatting::preciseTimestamp(3600); }, "1:00:00.0"},
    {"preciseTimestamp(3723.45)", [] { return TimeFormatting::preciseTimestamp(3723.45); }, "1:02:03.4"},
    {"preciseTimestamp(-5)", [] { return TimeFormatting::preciseTimestamp(-5); }, "0:00.0"},
    {"preciseTimestamp(nan)", [] { return TimeFormatting::preciseTimestamp(nan); }, emDash},
    {"preciseTimestamp(inf)", [] { return TimeFormatting::preciseTimestamp(inf); }, emDash},
    {"preciseTimestamp(-inf)", [] { return TimeFormatting::preciseTimestamp(-inf); }, emDash},
    {"preciseTimestamp(1e300)", [] { return TimeFormatting::preciseTimestamp(1e300); }, emDash},
    {"preciseTimestamp(9.223372036854776e17)", [] { return TimeFormatting::preciseTimestamp(9.223372036854776e17); },
     emDash},
    {"spokenLength(0)", [] { return TimeFormatting::spokenLength(0); }, "0.0 seconds"},
    {"spokenLength(0.5)", [] { return TimeFormatting::spokenLength(0.5); }, "0.5 seconds"},
    {"spokenLength(0.97)", [] { return TimeFormatting::spokenLength(0.97); }, "0.9 seconds"},
    {"spokenLength(1.2)", [] { return TimeFormatting::spokenLength(1.2); }, "1 second"},
    {"spokenLength(60)", [] { return TimeFormatting::spokenLength(60); }, "1 minute"},
    {"spokenLength(90.4)", [] { return TimeFormatting::spokenLength(90.4); }, "1 minute 30 seconds"},
    {"spokenLength(3600)", [] { return TimeFormatting::spokenLength(3600); }, "1 hour"},
    {"spokenLength(3725)", [] { return TimeFormatting::spokenLength(3725); }, "1 hour 2 minutes 5 seconds"},
    {"spokenLength(7322)", [] { return TimeFormatting::spokenLength(7322); }, "2 hours 2 minutes 2 seconds"},
    {"spokenLength(-4)", [] { return TimeFormatting::spokenLength(-4); }, "0.0 seconds"},
    {"spokenLength(nan)", [] { return TimeFormatting::spokenLength(nan); }, "0.0 seconds"},
    {"spokenLength(inf)", [] { return TimeFormatting::spokenLength(inf); }, "0.0 seconds"},
    {"spokenLength(1e13)", [] { return TimeFormatting::spokenLength(1e13); }, "2777777777 hours 46 minutes 40 seconds"},
};

void expectTable() {
  // EXPECT_EQ goes on after a mismatch, so one run reports each failing row by its call.
  for (const FormattingCase& c : cases) EXPECT_EQ(c.text(), c.expected) << c.call;
}

TEST(TimeFormatting, Table) { expectTable(); }

// The window runs under the user's locale; no text may take its decimal comma.
TEST(TimeFormatting, TableUnderGermanLocale) {
  // A null locale argument asks for the current name without changing it. The name is copied into
  // a string because a later setlocale call may overwrite the buffer it points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The decimal point is looked at only once the switch has succeeded. A locale of that name
  // without a comma would let the table pass and prove nothing, so it counts as a failure too.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || std::localeconv()->decimal_point[0] != ',') {
    // FAIL returns from the test at once, so the old locale has to be put back before it.
    std::setlocale(LC_ALL, previous.c_str());
    FAIL() << "The locale de_DE.UTF-8 is not installed; run scripts/setup.sh, which generates it with localedef "
              "(Debian package locales).";
  }
  expectTable();
  // Reached even when rows fail, since the expectations in the table do not return early.
  // Otherwise the tests that run later in this process would inherit the comma.
  std::setlocale(LC_ALL, previous.c_str());
}

// Values past every count the texts hold still give a text, never undefined
// behaviour: the clock texts write the digits out, the timestamps give "—".
TEST(TimeFormatting, EveryDoubleHasAText) {
  // The last two finite values are chosen near integer limits: 9.223372036854775e17 s is just
  // under 2^63 when counted in tenths, and 9.3e18 is past 2^63 even in whole seconds. denorm_min
  // is the smallest positive double, which must not be lost between zero and a length.
  const double extremes[] = {inf,
                             -inf,
                             nan,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             9.223372036854775e17,
                             9.3e18};
  for (double value : extremes) {
    EXPECT_FALSE(TimeFormatting::range(value, value).empty()) << value;
    EXPECT_FALSE(TimeFormatting::length(value).empty()) << value;
    // The value serves as both position and length, so a clip of infinite or NaN length is covered
    // as well.
    EXPECT_FALSE(TimeFormatting::clipClock(value, value).empty()) << value;
    EXPECT_FALSE(TimeFormatting::millisecondTimestamp(value).empty()) << value;
    EXPECT_FALSE(TimeFormatting::preciseTimestamp(value).empty()) << value;
    EXPECT_FALSE(TimeFormatting::spokenLength(value).empty()) << value;
  }
  // 1e300 / 3600 is about 2.7777e296 hours. Four leading digits are enough to show that the number
  // is written out, without fixing the long tail that depends on the exact double.
  EXPECT_EQ(TimeFormatting::length(1e300).substr(0, 4), "2777");
  EXPECT_EQ(TimeFormatting::spokenLength(1e300).substr(0, 4), "2777");
  // 1e12 s is 277777777 whole hours with 2800 s left, which is 46:40. Its 1e13 tenths are far
  // below the limit, so digits are expected and not the dash.
  EXPECT_EQ(TimeFormatting::preciseTimestamp(1e12), "277777777:46:40.0");
}

}  // namespace
}  // namespace dedava::dezuza
