/*
 * Checks the rules that turn a list of words back into text, above all when a space belongs
 * between two of them. Tables cover the separator for a pair of words, words that attach to the
 * one before, and scripts written without spaces. The last test joins whole lists, where these
 * rules work together.
 */
#include "transcript/transcript.h"

#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

namespace dedava {
namespace {

struct SeparatorCase {
  std::string previous;
  std::string next;
  std::string expected;
};

TEST(TranscriptWordText, SeparatorTable) {
  // One side in an unspaced script is enough to drop the space. Brackets and spaces at the joint
  // are passed over until a deciding character is found. An empty side gives a space here,
  // although joining a whole list skips empty words.
  const std::vector<SeparatorCase> cases{
      {"東京", "Tokyo", ""},
      {"Tokyo", "東京", ""},
      {"example", ".com", ""},
      {"word", "\u3002", ""},       // ideographic full stop: punctuation, but in the table
      {"Hi", "!", " "},             // punctuation alone decides nothing
      {"hello", "world", " "},
      {"word", " 東京", ""},        // leading space is passed over
      {"東京」", "Tokyo", ""},      // trailing bracket passed over, the ideograph decides
      {"5", ",000", ""},
      {"well", ",a", " "},          // a comma continues only before a number
      {"state", "-based", ""},
      {"minus", "-5", ""},
      {"wait", "...", " "},
      {"end", ".", " "},
      {"서울", "에서", " "},         // Hangul takes spaces
      {"สวัสดี", "ครับ", ""},          // Thai
      {"", "word", " "},
      {"word", "", " "},
      {"\xFF\xFE", "word", " "},   // malformed bytes read as a replacement character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptWord::separator(c.previous, c.next), c.expected) << c.previous << " | " << c.next;
  }
}

TEST(TranscriptWordText, ContinuesPreviousWord) {
  // A leading mark attaches only if something suitable follows it: a lone "." or "-" does not, and
  // neither does "...". A comma needs a number after it, so that "5" and ",000" join but a normal
  // clause does not.
  const std::vector<std::pair<std::string, bool>> cases{
      {".com", true},  {"-based", true}, {"-5", true},   {",000", true}, {",a", false},
      {".", false},    {"", false},      {"...", false}, {", ", false},  {"-", false},
      {".\u0301a", false},  // a combining mark makes ".\u0301" one character that is not "."
      {"-é", true},   {",٣", true},      // Arabic-Indic digit is a number
      {"a.com", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TranscriptWord::continuesPreviousWord(text), expected) << text;
}

TEST(TranscriptWordText, UnspacedScriptWord) {
  // Punctuation and spaces are ignored, but at least one character of an unspaced script is
  // required, and a single Latin letter spoils the word.
  const std::vector<std::pair<std::string, bool>> cases{
      {"東京。", true}, {"「東京」", true}, {"\u3002!", true}, {"東京A", false},
      {"", false},      {"서울", false},    {"!", false},       {"ภาษาไทย", true},
      {"東 京", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TranscriptWord::isUnspacedScriptWord(text), expected) << text;
}

TEST(TranscriptWordText, UnspacedScriptScalar) {
  // The scalars include both sides of range edges: U+0DFF is out and U+0E00 in, U+2FA1F in and
  // U+2FA20 out. An off-by-one in the table would show here.
  EXPECT_TRUE(TranscriptWord::isUnspacedScript(U'\u0E01'));
  EXPECT_TRUE(TranscriptWord::isUnspacedScript(U'\uFF01'));
  EXPECT_TRUE(TranscriptWord::isUnspacedScript(U'\U0002FA1F'));
  EXPECT_TRUE(TranscriptWord::isUnspacedScript(U'\u0E00'));
  EXPECT_FALSE(TranscriptWord::isUnspacedScript(U'\uAC00'));
  EXPECT_FALSE(TranscriptWord::isUnspacedScript(U'\U0002FA20'));
  EXPECT_FALSE(TranscriptWord::isUnspacedScript(U'a'));
  EXPECT_FALSE(TranscriptWord::isUnspacedScript(U'\u0DFF'));
}

TEST(TranscriptWordText, SpokenText) {
  // Empty words are skipped entirely, so they neither add a space nor hide the previous word from
  // the next.
  EXPECT_EQ(TranscriptWord::spokenText({"", "New", "", "-York", "東京", "駅"}), "New-York東京駅");
  EXPECT_EQ(TranscriptWord::spokenText({"a", "b"}), "a b");
  EXPECT_EQ(TranscriptWord::spokenText(std::vector<std::string>{}), "");
  EXPECT_EQ(TranscriptWord::spokenText({"It", "costs", "5", ",000", "dollars", "at", "example", ".com", "!"}),
            "It costs 5,000 dollars at example.com !");
  EXPECT_EQ(TranscriptWord::spokenText({"서울", "에서"}), "서울 에서");
  // The word's own trailing space and the separator both stay, which gives two spaces.
  EXPECT_EQ(TranscriptWord::spokenText({" padded ", "text"}), " padded  text");  // never trimmed

  std::vector<TranscriptWord> words{{0, 1, "私は", {}}, {1, 2, "OK", {}}, {2, 3, "です", {}}};
  // Passes a lazy view instead of a vector, so the function has to accept any such range of
  // strings.
  EXPECT_EQ(TranscriptWord::spokenText(words | std::views::transform(&TranscriptWord::text)), "私はOKです");
}

}  // namespace
}  // namespace dedava
