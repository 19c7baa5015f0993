/*
 * Checks two text helpers against tables of cases: the h:mm:ss clock and the splitter that turns
 * text into lowercase tokens.
 */
#include "clipreader/transcript_reader_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::TranscriptReader {
namespace {

TEST(TranscriptReaderClock, WholeSecondsRoundedDown) {
  // Fractions are dropped, so 59.99 stays at 0:00:59. Negative times read as zero, and hours run
  // past 99.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {83.5, "0:01:23"},     {3725.9, "1:02:05"}, {59.99, "0:00:59"},  {0, "0:00:00"},
      {-4.2, "0:00:00"},     {75.9, "0:01:15"},   {102, "0:01:42"},    {360000, "100:00:00"},
      {NAN, "-:--:--"},      {INFINITY, "-:--:--"}, {-INFINITY, "-:--:--"},
  };
  for (const auto& entry : cases) EXPECT_EQ(Source::clock(entry.seconds), entry.text) << entry.seconds;
  // Only some text is required here. The point is that a value far beyond the range of int64 is
  // capped before it is converted.
  EXPECT_FALSE(Source::clock(std::numeric_limits<double>::max()).empty());
}

TEST(TranscriptReaderSpokenTokens, CutsAtEveryNonAlphanumeric) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Don't", {"don", "t"}},
      {"well-known", {"well", "known"}},
      {"3.5", {"3", "5"}},
      {"...", {}},
      {"", {}},
      {"HELLO, World!", {"hello", "world"}},
      {"ZÜRICH", {"zürich"}},
      {"Straße", {"straße"}},
      {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}},  // combining mark stays inside the token
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82", {"\xE6\x97\xA5\xE6\x9C\xAC"}},
  };
  for (const auto& entry : cases) EXPECT_EQ(spokenTokens(entry.text), entry.tokens) << entry.text;
}

}  // namespace
}  // namespace dedava::TranscriptReader
