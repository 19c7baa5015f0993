/*
 * Groups timed words into caption phrases and checks where they split, how long each stays on
 * screen and which word is lit when; it then checks the errors for unusable timing and for a wrong
 * number of placements. Expected phrases are written as joined text with two display times:
 * wordsFrom builds evenly timed input and shownOf brings the result into that form. A phrase's
 * display times depend on its words, on the phrase after it and on the break times passed in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rendering/caption_burn_error.h"
#include "rendering/caption_phrase.h"

namespace dedava {
namespace {

using CaptionBurner::BurnError;
using Word = CaptionPhrase::Word;

constexpr double hold = 5.0 / 6.0;

// Words of `seconds` each, back to back from `start`.
std::vector<Word> wordsFrom(double start, double seconds, const std::vector<std::string>& texts) {
  std::vector<Word> words;
  for (const std::string& text : texts) {
    words.push_back({start, start + seconds, text, std::nullopt});
    // The start is summed step by step, so later words carry small rounding errors; the times are
    // therefore compared within 1e-9.
    start += seconds;
  }
  return words;
}

struct Shown {
  std::string texts;
  double displayStart, displayEnd;
};

std::vector<Shown> shownOf(const std::vector<CaptionPhrase>& phrases) {
  std::vector<Shown> shown;
  for (const CaptionPhrase& phrase : phrases) {
    std::string texts;
    for (const Word& word : phrase.words) texts += (texts.empty() ? "" : " ") + word.text;
    shown.push_back({texts, phrase.displayStart, phrase.displayEnd});
  }
  return shown;
}

TEST(CaptionPhraseGrouper, Phrases) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    // The cap limits weight, not the number of words: an unspaced ideograph weighs half, so eight
    // of them fit a cap of 4. A phrase takes at least one word, even with a cap of 0.
    int cap;
    // Times in seconds that can move a phrase's edges. A break at 3.0 ends a phrase spoken until
    // 3.3 but leaves one spoken until 3.6 alone; a break at 1.3 delays a phrase that would appear
    // at 1.0.
    std::vector<double> breaks;
    std::vector<Shown> expected;
  };
  // The first two rows bracket the silence limit with gaps of 0.6 and 0.5 s. In the last row the
  // word at 3.0 has no length, so it joins the earlier phrase in spite of the gap and does not
  // extend its display past 5/6 s.
  const Case cases[] = {
      {"a silence over 0.55 s starts a new phrase",
       {{0, 0.4, "a", {}}, {1.0, 1.4, "b", {}}},
       2,
       {},
       {{"a", 0, hold}, {"b", 1.0, 1.0 + hold}}},
      {"a silence of 0.5 s does not", {{0, 0.4, "a", {}}, {0.9, 1.3, "b", {}}}, 2, {}, {{"a b", 0, 1.3}}},
      {"eight words, cap 4, sentence end after the fourth",
       wordsFrom(0, 0.3, {"one", "two", "three", "four.", "five", "six", "seven", "eight"}),
       4,
       {},
       {{"one two three four.", 0, 1.2}, {"five six seven eight", 1.2, 2.4}}},
      {"eight unspaced words weigh four",
       wordsFrom(0, 0.2, {"\u4F60", "\u597D", "\u4E16", "\u754C", "\u6211", "\u4EEC", "\u6765", "\u4E86"}),
       4,
       {},
       {{"\u4F60 \u597D \u4E16 \u754C \u6211 \u4EEC \u6765 \u4E86", 0, 1.6}}},
      {"an abbreviation ends no sentence",
       wordsFrom(0, 0.3, {"ask", "Dr.", "Who", "now"}),
       4,
       {},
       {{"ask Dr. Who now", 0, 1.2}}},
      {"a full stop does",
       wordsFrom(0, 0.3, {"ask", "me.", "Who", "now"}),
       4,
       {},
       {{"ask me.", 0, 0.6}, {"Who now", 0.6, 0.6 + hold}}},
      {"a lone word is held for 5/6 s",
       {{2.0, 2.2, "a", {}}, {5.0, 5.4, "b", {}}},
       5,
       {},
       {{"a", 2.0, 2.0 + hold}, {"b", 5.0, 5.0 + hold}}},
      {"or until the next phrase appears",
       {{2.0, 2.2, "a", {}}, {2.5, 2.8, "b", {}}},
       1,
       {},
       {{"a", 2.0, 2.5}, {"b", 2.5, 2.5 + hold}}},
      {"a break 0.3 s before the spoken end ends the phrase",
       {{2.0, 2.5, "x", {}}, {2.6, 3.3, "y", {}}},
       2,
       {3.0},
       {{"x y", 2.0, 3.0}}},
      {"a break 0.6 s before it does not", {{2.0, 2.5, "x", {}}, {2.6, 3.6, "y", {}}}, 2, {3.0}, {{"x y", 2.0, 3.6}}},
      {"a page waits for a break just after it appears",
       {{1.0, 1.5, "x", {}}, {1.5, 2.0, "y", {}}},
       2,
       {1.3},
       {{"x y", 1.3, 1.3 + hold}}},
      {"a later break inside the page splits it",
       {{1.0, 1.5, "x", {}}, {1.6, 2.0, "y", {}}},
       2,
       {1.55},
       {{"x", 1.0, 1.55}, {"y", 1.6, 1.6 + hold}}},
      {"a single long word may pass the cap",
       {{0, 1, "supercalifragilistic", {}}},
       0,
       {},
       {{"supercalifragilistic", 0, 1}}},
      {"a tail without timing joins the run before it",
       {{0, 0.5, "a", {}}, {3.0, 3.0, "b", {}}},
       3,
       {},
       {{"a b", 0, hold}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Shown> shown = shownOf(CaptionPhraseGrouper::group(c.words, c.cap, c.breaks));
    // Stops on a wrong count, since the loop indexes both lists.
    ASSERT_EQ(shown.size(), c.expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].texts, c.expected[i].texts);
      EXPECT_NEAR(shown[i].displayStart, c.expected[i].displayStart, 1e-9) << i;
      EXPECT_NEAR(shown[i].displayEnd, c.expected[i].displayEnd, 1e-9) << i;
    }
  }
  // Grouping accepts an empty list, whereas checkedPhrases answers one with a noWords error.
  EXPECT_TRUE(CaptionPhraseGrouper::group({}, 4, {}).empty());
}

TEST(CaptionPhraseGrouper, Marks) {
  struct Case {
    const char* text;
    bool endsSentence;
    std::optional<char32_t> mark;
  };
  // Closing quotes, brackets and spaces at the end are skipped before the last character is taken,
  // which need not be punctuation: \"word\" gives d. Nothing is returned when only skipped
  // characters are there. A full stop after an abbreviation is still the mark but ends no
  // sentence, in capitals too.
  const Case cases[] = {
      {"end.", true, U'.'},
      {"\"end.\"", true, U'.'},
      {"end.\u201D)", true, U'.'},
      {"wait\u2026", true, U'\u2026'},
      {"\u597D\u3002", true, U'\u3002'},
      {"Dr.", false, U'.'},
      {" E.G. ", false, U'.'},
      {"etc.", false, U'.'},
      {"so,", false, U','},
      {"word", false, U'd'},
      {"\u201D) ", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaptionPhraseGrouper::endsSentence(c.text), c.endsSentence) << c.text;
    EXPECT_EQ(CaptionPhraseGrouper::lastMark(c.text), c.mark) << c.text;
  }
}

TEST(CaptionPhrase, DisplayIntervalAndHighlights) {
  // The display begins at the given 1.2 though the first word starts at 1.0, and lasts until 2.5
  // though speech ends at 2.0.
  const CaptionPhrase phrase({{1.0, 1.4, "a", {}}, {1.4, 1.4, "-", {}}, {1.5, 2.0, "b", {}}}, 2.5, std::nullopt, 1.2);
  EXPECT_EQ(phrase.start(), 1.0);
  EXPECT_EQ(phrase.end(), 2.0);
  EXPECT_EQ(phrase.displayStart, 1.2);
  EXPECT_EQ(phrase.displayEnd, 2.5);
  // The word without length gets no segment, yet the indices still count it, hence 0 and 2. A
  // segment runs to the next timed word, here 1.5 and not 1.4, and the last one to the end of the
  // display, while its fourth value stays at the spoken end of 2.0.
  EXPECT_EQ(phrase.highlightSegments(),
            (std::vector<CaptionPhrase::HighlightSegment>{{0, 1.2, 1.5, 1.5}, {2, 1.5, 2.5, 2.0}}));
  // The third argument is a ceiling: the word ends at 1.3 but the display stops at 1.0, and the
  // segment is cut with it.
  const CaptionPhrase cut({{0, 1.3, "a", {}}}, 0.9, 1.0, std::nullopt);
  EXPECT_EQ(cut.displayEnd, 1.0);
  EXPECT_EQ(cut.highlightSegments(), (std::vector<CaptionPhrase::HighlightSegment>{{0, 0, 1.0, 1.0}}));
  const CaptionPhrase untimed({{3, 3, "a", {}}}, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(untimed.start(), 3);
  EXPECT_TRUE(untimed.highlightSegments().empty());
  // A phrase without words reports 0 for both times.
  EXPECT_EQ(CaptionPhrase().start(), 0);
  EXPECT_EQ(CaptionPhrase().end(), 0);
}

TEST(CaptionBurner, CheckedPhrasesAndStyles) {
  const CaptionStyle style = CaptionStyle::tiktokPop();
  struct Case {
    const char* name;
    std::vector<Word> words;
    BurnError::Kind expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad word among good ones refuses the whole list. NaN makes every ordering comparison
  // false, so testing for an end before the start would not catch it.
  const Case cases[] = {
      {"no words", {}, BurnError::Kind::noWords},
      {"only untimed words", {{1, 1, "a", {}}, {2, 2, "b", {}}}, BurnError::Kind::unusableWordTiming},
      {"a word without a time", {{0, 1, "a", {}}, {nan, 1.2, "b", {}}}, BurnError::Kind::unusableWordTiming},
      {"a word ending before it starts", {{0, 1, "a", {}}, {1.2, 1.1, "b", {}}}, BurnError::Kind::unusableWordTiming},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CaptionBurner::checkedPhrases(c.words, style, {});
      ADD_FAILURE() << "accepted";
    } catch (const BurnError& error) {
      EXPECT_EQ(error.kind(), c.expected);
    }
  }
  // This style puts one word in a phrase, so seven words give the seven phrases that the seven
  // anchors below need.
  const auto phrases = CaptionBurner::checkedPhrases(wordsFrom(0, 0.3, {"a", "b", "c", "d", "e", "f", "g"}),
                                                     CaptionStyle::boldBlock(), {});
  ASSERT_EQ(phrases.size(), 7u);

  EXPECT_EQ(CaptionBurner::phraseStyles(phrases, style, std::nullopt), std::vector<CaptionStyle>(7, style));
  const std::vector<double> anchors = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const auto placed = CaptionBurner::phraseStyles(phrases, style, anchors);
  ASSERT_EQ(placed.size(), 7u);
  // Anchors pair with phrases by position and replace only the vertical anchor; the margin still
  // comes from the shared style.
  EXPECT_EQ(placed[2].verticalAnchor, 0.3);
  EXPECT_EQ(placed[2].horizontalMargin, style.horizontalMargin);
  const std::vector<CaptionPhrase> four(phrases.begin(), phrases.begin() + 4);
  try {
    CaptionBurner::phraseStyles(four, style, std::vector<double>{0.5, 0.6, 0.7});
    ADD_FAILURE() << "accepted";
  } catch (const BurnError& error) {
    EXPECT_STREQ(error.what(), "Caption burn failed: Caption placement covers 3 phrases, not 4.");
  }
}

}  // namespace
}  // namespace dedava
