/*
 * Checks how a reply's text is laid over a list of separately timed words. Short word lists go
 * through wordsMatching, which gives back words carrying the text's punctuation, or no value when
 * the text and the words disagree. The table compares the resulting strings alone, and the second
 * test compares the times, which matter when several pieces become one word.
 */
#include "transcription/nemotron_speech_server.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Word = NemotronReading::Word;
using Words = std::vector<Word>;

// Words one second apart, from 0.
Words timed(const std::vector<std::string>& texts) {
  Words words;
  // Word i runs from i to i + 0.5, so the third word is 2.0 to 2.5 and no two words touch or
  // overlap.
  for (std::size_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], double(i), double(i) + 0.5});
  return words;
}

std::vector<std::string> texts(const Words& words) {
  std::vector<std::string> result;
  for (const auto& word : words) result.push_back(word.text);
  return result;
}

TEST(ReplyWordMatching, MatchTable) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    std::optional<std::vector<std::string>> expected;  // none: no match
  };
  // What stands between two words decides whether they join: "well-known" turns two timed words
  // into one, while in "well -known" the space keeps them apart and the hyphen goes to the word
  // before it.
  const std::vector<Case> cases{
      {"punctuation to its word", "Hello, world.", {"Hello", "world"}, {{"Hello,", "world."}}},
      {"apostrophe joins", "don't", {"don", "t"}, {{"don't"}}},
      {"tags are spaces", "<spk:0>Hello<spk:1>world", {"Hello", "world"}, {{"Hello", "world"}}},
      {"word missing from the text", "Hello world", {"Hello", "there"}, std::nullopt},
      {"case differs", "Hello world", {"hello", "world"}, std::nullopt},
      {"normalisation differs", "caf\u00E9", {"cafe\u0301"}, std::nullopt},
      {"order differs", "Hello world", {"world", "Hello"}, std::nullopt},
      {"extra word in the middle", "one two three", {"one", "three"}, std::nullopt},
      {"extra word at the end", "one two three", {"one", "two"}, std::nullopt},
      {"symbols never fail", "one * two # three", {"one", "two", "three"}, {{"one*", "two#", "three"}}},
      {"a number missing from the words", "one 2 three", {"one", "three"}, std::nullopt},
      {"hyphen alone joins", "well-known", {"well", "known"}, {{"well-known"}}},
      {"space and hyphen keep two words", "well -known", {"well", "known"}, {{"well-", "known"}}},
      {"currency sign to the number", "costs $5", {"costs", "5"}, {{"costs", "$5"}}},
      {"currency sign before the first word", "$5 each", {"5", "each"}, {{"$5", "each"}}},
      {"typographic quote to the next word", "said \u201Chi\u201D", {"said", "hi"}, {{"said", "\u201Chi\u201D"}}},
      {"plain quote to the word before", "said \"hi\"", {"said", "hi"}, {{"said\"", "hi\""}}},
      {"plain quote before the first word", "\"hi\" there", {"hi", "there"}, {{"\"hi\"", "there"}}},
      {"unspaced script never joins", "\u4F60\u597D\u4E16\u754C", {"\u4F60\u597D", "\u4E16\u754C"},
       {{"\u4F60\u597D", "\u4E16\u754C"}}},
      {"punctuation only, no words", " ... !", {}, {{}}},
      {"a letter and no words", "... a", {}, std::nullopt},
      {"an empty word", "a", {""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto matched = NemotronSpeechServer::wordsMatching(c.text, timed(c.words));
    // This must be an ASSERT: once both sides agree on having a value, *c.expected can be read
    // below. It ends the whole table at the first disagreement, while a wrong string lets the
    // later rows run.
    ASSERT_EQ(matched.has_value(), c.expected.has_value()) << c.name;
    if (matched) {
      EXPECT_EQ(texts(*matched), *c.expected) << c.name;
    }
  }
}

TEST(ReplyWordMatching, JoinedWordsSpanBothTimes) {
  // "don" ends where "t" begins, so the joined word takes the first start and the last end, 1.0 to
  // 1.4. The words around it keep their own times.
  const Words words{{"don", 1.0, 1.2}, {"t", 1.2, 1.4}, {"go", 2.0, 2.5}};
  const auto matched = NemotronSpeechServer::wordsMatching("I don't go", {{"I", 0.5, 0.7}, words[0], words[1], words[2]});
  ASSERT_TRUE(matched);
  EXPECT_EQ(*matched, (Words{{"I", 0.5, 0.7}, {"don't", 1.0, 1.4}, {"go", 2.0, 2.5}}));

  // The earlier end is kept when the second piece ends first.
  const auto overlapping = NemotronSpeechServer::wordsMatching("don't", {{"don", 1.0, 1.6}, {"t", 1.2, 1.4}});
  ASSERT_TRUE(overlapping);
  EXPECT_EQ(*overlapping, (Words{{"don't", 1.0, 1.6}}));
}

}  // namespace
}  // namespace dedava
