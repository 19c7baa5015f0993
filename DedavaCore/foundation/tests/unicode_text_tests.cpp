/*
 * Checks the case-insensitive comparison and both trims of unicode_text on literal UTF-8 texts,
 * with pairs that must match and near misses that must not.
 */
#include "foundation/unicode_text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace dedava {
namespace {

TEST(UnicodeText, EqualIgnoringCase) {
  const std::pair<const char*, const char*> equal[] = {
      {"", ""}, {"Alex", "alex"}, {"ALEX MOREAU", "Alex Moreau"}, {"Straße", "STRASSE"}, {"Élodie", "éLODIE"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"}};
  for (const auto& [a, b] : equal) EXPECT_TRUE(unicode_text::equalIgnoringCase(a, b)) << a << " " << b;
  const std::pair<const char*, const char*> different[] = {{"Alex", "Alex "}, {"Alex", "Alexa"}, {"e", "é"}};
  for (const auto& [a, b] : different) EXPECT_FALSE(unicode_text::equalIgnoringCase(a, b)) << a << " " << b;

  // The Turkish locale changes nothing: "I" still folds to "i".
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_TRUE(unicode_text::equalIgnoringCase("ISTANBUL", "istanbul"));
  // The locale belongs to the whole process, so it is put back for whatever runs next.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(UnicodeText, TrimmedBlanksKeepsLineBreaks) {
  // The literal is split after \xA0 because a hex escape takes in every hex digit that follows,
  // and "a" is one.
  EXPECT_EQ(unicode_text::trimmedBlanks(" \t\xC2\xA0" "a b\xE3\x80\x80 "), "a b");
  EXPECT_EQ(unicode_text::trimmedBlanks("\na\r"), "\na\r");
  EXPECT_EQ(unicode_text::trimmedBlanks(" \t "), "");
  EXPECT_EQ(unicode_text::trimmedWhitespace("\n a\r "), "a");
}

}  // namespace
}  // namespace dedava
