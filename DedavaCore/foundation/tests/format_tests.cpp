/*
 * Pins the exact texts that the number formatters produce and the texts that the parsers accept or
 * refuse. One shared table runs first in the current locale and then under a comma-decimal one, so
 * both runs must give identical results. The remaining tests cover limits, file sizes, padding and
 * ASCII helpers, and refused input shows up as nullopt.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace dedava {
namespace {

struct FormatCase {
  double value;
  std::string shortest;
  int decimals;
  std::string fixed;
};

void expectCases() {
  // -0.5 with no decimals is a tie that goes to the even 0 and keeps its sign, hence "-0".
  const FormatCase cases[] = {
      {0.1, "0.1", 3, "0.100"},
      {1500.25, "1500.25", 1, "1500.2"},  // round half to even on the binary value
      {1.0, "1", 3, "1.000"},
      {-0.5, "-0.5", 0, "-0"},
      {1e21, "1e+21", 0, "1000000000000000000000"},
      {123456.789, "123456.789", 2, "123456.79"},
      {2.5e-7, "2.5e-07", 9, "0.000000250"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatShortest(c.value), c.shortest) << c.value;
    EXPECT_EQ(formatFixed(c.value, c.decimals), c.fixed) << c.value;
    // Exact equality is intended: the shortest text must still identify the same double.
    EXPECT_EQ(parseDouble(formatShortest(c.value)), c.value) << c.value;
  }
}

TEST(Format, ShortestAndFixedTexts) { expectCases(); }

// Qt and some libraries call setlocale(LC_ALL, ""); a comma-decimal locale must
// not reach ffmpeg arguments, digests or stored texts.
TEST(Format, IgnoresCommaDecimalLocale) {
  const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"};
  // Copied into a string because a later setlocale call may overwrite the storage behind the
  // returned pointer.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  bool switched = false;
  for (auto* name : commaLocales) {
    // A successful setlocale takes effect even if the decimal point turns out not to be a comma,
    // so the failure path below has to restore the locale too.
    if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
      switched = true;
      break;
    }
  }
  // FAIL returns from the test at once, so the restore must come before it.
  if (!switched) {
    std::setlocale(LC_ALL, previous.c_str());
    FAIL() << "No comma-decimal locale is installed; run scripts/setup.sh, which generates de_DE.UTF-8 with localedef "
              "(Debian package locales).";
  }
  expectCases();
  EXPECT_EQ(parseDouble("1,5"), std::nullopt);
  EXPECT_EQ(parseDouble("1.5"), 1.5);
  // The locale is process-wide and would leak into later tests. EXPECT failures don't return, so
  // they still reach this line.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(Format, NonFiniteAndIntegers) {
  EXPECT_EQ(formatShortest(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
  // Written as a subtraction because 9223372036854775808 doesn't fit in a long long before the
  // minus is applied.
  EXPECT_EQ(formatInteger(-9223372036854775807LL - 1), "-9223372036854775808");
  // The largest double has 309 integer digits; the point and one decimal make 311.
  EXPECT_EQ(formatFixed(1.7976931348623157e308, 1).size(), 311u);
}

TEST(Format, ShortestDecimalKeepsThePoint) {
  // Whole numbers gain ".0", but exponent forms and inf stay without it.
  const std::pair<double, const char*> cases[] = {
      {30, "30.0"},
      {30000.0 / 1001, "29.97002997002997"},
      {24000.0 / 1001, "23.976023976023978"},
      {100000, "100000.0"},
      {-0.5, "-0.5"},
      {0, "0.0"},
      {0.0001, "0.0001"},
      {2.5e-7, "2.5e-07"},
      {1e15, "1e+15"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatShortestDecimal(value), text) << value;
    if (std::isfinite(value)) {
      EXPECT_EQ(parseDouble(formatShortestDecimal(value)), value) << value;
    }
  }
}

TEST(Format, FileSizes) {
  // Units step by 1000, and rounding can move a value up a unit: 999499 gives 999 KB, while 999500
  // would round to 1000 KB and becomes 1 MB. INT64_MIN has no positive counterpart in 64 bits, so
  // its magnitude needs care.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},       {1000, "1 KB"},
      {128000, "128 KB"},      {999499, "999 KB"},     {999500, "1 MB"},         {1500000, "1.5 MB"},
      {64000000, "64 MB"},     {1073741824, "1.07 GB"}, {2000000000, "2 GB"},   {1100000000, "1.1 GB"},
      {5368709120, "5.37 GB"}, {3000000000000, "3 TB"}, {-2048, "-2 KB"},
      {INT64_MAX, "9.22 EB"},  {INT64_MIN, "-9.22 EB"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(formatFileSize(bytes), expected) << bytes;
}

TEST(Format, ParsesWholeTextsOnly) {
  EXPECT_EQ(parseInteger("42"), 42);
  EXPECT_EQ(parseInteger("+7"), 7);
  EXPECT_EQ(parseInteger("-3"), -3);
  // The twenty-digit value overflows 64 bits and is refused, not clamped.
  for (const char* bad : {"", " 1", "1 ", "1x", "0x10", "99999999999999999999", "+", "--1", "+-5", "-+5"}) {
    EXPECT_EQ(parseInteger(bad), std::nullopt) << bad;
  }
  for (const char* bad : {"", "1.5.2", "abc", ".", "1e", " 2.0"}) {
    EXPECT_EQ(parseDouble(bad), std::nullopt) << bad;
  }
}

TEST(Format, FloatLiterals) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Out-of-range literals are accepted here: too large becomes infinity, too small becomes 0. A
  // zero mantissa stays 0 whatever its exponent.
  const std::pair<const char*, double> good[] = {
      {"0", 0},         {"+1.5", 1.5},   {"-2", -2},      {".5", 0.5},         {"5.", 5},
      {"1e3", 1000},    {"1E+2", 100},   {"2.5e-1", 0.25}, {"inf", infinity}, {"-Infinity", -infinity},
      {"1e999", infinity}, {"-1e400", -infinity}, {"1e-999", 0}, {"0.000e999999", 0},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(parseFloatLiteral(text), value) << text;
  // NaN never compares equal to itself, so it can't sit in the table above.
  EXPECT_TRUE(std::isnan(*parseFloatLiteral("NaN")));
  EXPECT_TRUE(std::isnan(*parseFloatLiteral("-nan")));
  // strtod would take hex, leading blanks and nan(1); this parser must not.
  for (const char* bad : {"", "+", "-", ".", "e5", "1e", "1e+", "+-1", "--1", "0x10", "0x1p3", "1.5.2", " 1", "1 ",
                          "1,5", "nan(1)", "infinit", "abc"}) {
    EXPECT_EQ(parseFloatLiteral(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace dedava

namespace dedava {
namespace {

TEST(Format, ZeroPadded) {
  // The width is a minimum count of digits: 123 isn't cut to two, and the minus sign of -005 comes
  // on top of the three.
  EXPECT_EQ(formatZeroPadded(7, 2), "07");
  EXPECT_EQ(formatZeroPadded(59, 2), "59");
  EXPECT_EQ(formatZeroPadded(123, 2), "123");
  EXPECT_EQ(formatZeroPadded(25, 4), "0025");
  EXPECT_EQ(formatZeroPadded(-5, 3), "-005");
  EXPECT_EQ(formatZeroPadded(0, 0), "0");
}

}  // namespace
}  // namespace dedava

namespace dedava {
namespace {

TEST(Format, AsciiTextHelpersIgnoreTheLocale) {
  EXPECT_EQ(asciiLowercased("Video.MP4"), "video.mp4");
  // Bytes of UTF-8 text stay as they are, whatever the process locale says.
  EXPECT_EQ(asciiLowercased("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_EQ(trimmedAsciiBlanks(" \t value \r\n"), "value");
  // Text made only of blanks trims to empty, and vertical tab and form feed count as blanks.
  EXPECT_EQ(trimmedAsciiBlanks(" \v\f "), "");
  EXPECT_EQ(trimmedAsciiBlanks("a b"), "a b");
}

}  // namespace
}  // namespace dedava
