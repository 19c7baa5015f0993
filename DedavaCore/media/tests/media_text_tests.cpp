/*
 * Checks that text splits at each kind of line break and that empty lines stay or go as asked.
 */
#include "media/media_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

using Lines = std::vector<std::string_view>;

TEST(MediaText, LinesKeepEmptyOnesAndTakeCrLfAsOneBreak) {
  // In "a\n\r\n\rb" the breaks are \n, \r\n and \r, so two empty lines lie between a and b.
  const std::vector<std::pair<std::string, Lines>> cases{
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\r\n\rb", {"a", "", "", "b"}},
      {"a\vb\fc", {"a", "b", "c"}},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"a\xE2\x80", {"a\xE2\x80"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(media_text::lines(text), expected) << text;
  }
  // Spaces survive: " b " is not trimmed.
  EXPECT_EQ(media_text::nonEmptyLines("\r\na\n\n b \r"), (Lines{"a", " b "}));
}

}  // namespace
}  // namespace dedava
