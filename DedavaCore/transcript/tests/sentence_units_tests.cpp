/*
 * Feeds small transcripts to SentenceUnitizer and checks where their words are cut into sentence
 * units. Words of neighbouring segments flow into one unit until a sentence end, a pause of at
 * least one second or a change of speaker, and a unit that grows too long is split at a pause.
 * Segments without usable word times take part too, with times derived from the segment itself.
 * The helpers at the top build the input and reduce the result to its texts.
 */
#include "transcript/sentence_units.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Words = std::vector<TranscriptWord>;

// Leaving out the words means the segment has none, which is the case that turns its text into a
// single unit. Most tables below leave the text empty and give words, so the expected text can
// come only from the words.
TranscriptSegment segment(std::int64_t id, double start, double end, std::string text,
                          std::optional<Words> words = std::nullopt, std::optional<std::string> speaker = std::nullopt) {
  return {id, start, end, std::move(text), std::move(speaker), std::nullopt, std::move(words)};
}

// The default "en" matters, since the sentence rules that decide the cuts depend on the language.
Transcript transcriptOf(std::vector<TranscriptSegment> segments, std::optional<std::string> language = "en") {
  return Transcript(std::move(segments), std::move(language), "model");
}

std::vector<std::string> textsOf(const std::vector<SentenceUnit>& units) {
  std::vector<std::string> texts;
  for (const auto& unit : units) texts.push_back(unit.text);
  return texts;
}

// Blank words and blank text are dropped, so no unit with empty text comes out, even from a
// segment that spans two seconds.
TEST(SentenceUnits, EmptyAndBlank) {
  EXPECT_TRUE(SentenceUnitizer::units(transcriptOf({})).empty());
  EXPECT_TRUE(SentenceUnitizer::units(transcriptOf({segment(1, 0, 2, "  ", Words{{0, 1, " ", {}}, {1, 2, "", {}}})}))
                  .empty());
  EXPECT_TRUE(SentenceUnitizer::units(transcriptOf({segment(1, 0, 2, " \n ")})).empty());
}

// The middle segment stands alone although the pauses around it, 0.5 s and 0.2 s, are too short to
// cut. Its trimmed text becomes one word over the whole segment, with its instant at the middle:
// (2.5 + 4) / 2 = 3.25.
TEST(SentenceUnits, SegmentWithoutWordsIsOneUnit) {
  auto units = SentenceUnitizer::units(transcriptOf({
      segment(1, 0, 2, "before", Words{{0, 2, "before", 0.9}}),
      segment(2, 2.5, 4, "  whole segment text \n"),
      segment(3, 4.2, 5, "after", Words{{4.2, 5, "after", {}}}),
  }));
  ASSERT_EQ(units.size(), 3u);
  const SentenceUnit& whole = units[1];
  EXPECT_TRUE(whole.isUntimed);
  EXPECT_EQ(whole.text, "whole segment text");
  ASSERT_EQ(whole.words.size(), 1u);
  EXPECT_EQ(whole.words[0], (TranscriptWord{2.5, 4, "whole segment text", std::nullopt}));
  EXPECT_EQ(whole.wordInstants, (std::vector<double>{3.25}));
  EXPECT_FALSE(units[0].isUntimed);
  // The input gave this word a probability of 0.9; units do not carry it over.
  EXPECT_EQ(units[0].words[0].probability, std::nullopt);
}

// The limit for a pause is inclusive: a gap of 1 s cuts and one of 0.99 s does not. Going from a
// named speaker to none counts as a change, while a segment border alone is no reason to cut.
// Words are ordered by start time over all segments, so "second" lands between two words of the
// first segment.
TEST(SentenceUnits, Boundaries) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"sentence end",
       {segment(1, 0, 3, "", Words{{0, 1, "all", {}}, {1, 2, "done.", {}}, {2, 3, "Then", {}}, {3, 3.5, "more", {}}})},
       {"all done.", "Then more"}},
      {"no sentence end before a lower-case word",
       {segment(1, 0, 3, "", Words{{0, 1, "all", {}}, {1, 2, "etc.", {}}, {2, 3, "and", {}}})},
       {"all etc. and"}},
      {"pause of exactly one second", {segment(1, 0, 3, "", Words{{0, 1, "a", {}}, {2, 3, "b", {}}})}, {"a", "b"}},
      {"pause just under a second", {segment(1, 0, 3, "", Words{{0, 1, "a", {}}, {1.99, 3, "b", {}}})}, {"a b"}},
      {"speaker change",
       {segment(1, 0, 1, "a", Words{{0, 1, "a", {}}}, "s1"), segment(2, 1.1, 2, "b", Words{{1.1, 2, "b", {}}}, "s2")},
       {"a", "b"}},
      {"speaker to none",
       {segment(1, 0, 1, "a", Words{{0, 1, "a", {}}}, "s1"), segment(2, 1.1, 2, "b", Words{{1.1, 2, "b", {}}})},
       {"a", "b"}},
      {"same speaker across segments",
       {segment(1, 0, 1, "a", Words{{0, 1, "a", {}}}, "s1"), segment(2, 1.1, 2, "b", Words{{1.1, 2, "b", {}}}, "s1")},
       {"a b"}},
      {"unspaced script joins without spaces",
       {segment(1, 0, 2, "", Words{{0, 1, "\u6771\u4EAC", {}}, {1, 2, "\u99C5\u3002", {}}, {2, 3, "\u3067", {}}})},
       {"\u6771\u4EAC\u99C5\u3002", "\u3067"}},
      {"words sorted by start across segments",
       {segment(1, 0, 1, "", Words{{0, 1, "first", {}}, {2, 2.5, "third", {}}}),
        segment(2, 1.2, 1.8, "", Words{{1.2, 1.8, "second", {}}})},
       {"first second third"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textsOf(SentenceUnitizer::units(transcriptOf(c.segments))), c.expected);
  }
}

// The pauses here stay below one second and no word ends a sentence, so length is the one reason
// to cut. The 45.2 s run is divided at the 0.8 s gap between 19.7 and 20.5, which leaves 19.7 s
// and 24.7 s.
TEST(SentenceUnits, LongRunIsSplitAtItsLargestPause) {
  Words words;
  for (int k = 0; k < 20; ++k) words.push_back({k * 1.0, k + 0.7, "w", {}});  // 0.3 s pauses, last ends 19.7
  for (int m = 0; m < 25; ++m) words.push_back({20.5 + m, 21.2 + m, "w", {}});  // 0.8 s pause at 20 s
  auto units = SentenceUnitizer::units(transcriptOf({segment(1, 0, 45.2, "", words)}));
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].words.size(), 20u);
  EXPECT_DOUBLE_EQ(units[0].end, 19.7);
  EXPECT_DOUBLE_EQ(units[1].start, 20.5);
  EXPECT_DOUBLE_EQ(units[1].end, 45.2);

  // A 31 s run whose only cut would leave less than 8 s on one side stays whole.
  auto whole = SentenceUnitizer::units(
      transcriptOf({segment(1, 0, 31, "", Words{{0, 25, "long", {}}, {25.5, 31, "word", {}}})}));
  EXPECT_EQ(whole.size(), 1u);

  // A 70 s run is cut more than once, every piece at least 8 s long.
  Words many;
  // Each ninth word ends early, which leaves a 0.6 s pause after it against 0.2 s elsewhere. The
  // widest pauses therefore lie 9 s apart, just enough to keep pieces above the 8 s minimum.
  for (int k = 0; k < 70; ++k) many.push_back({k * 1.0, k + (k % 9 == 8 ? 0.4 : 0.8), "w", {}});
  auto pieces = SentenceUnitizer::units(transcriptOf({segment(1, 0, 70, "", many)}));
  ASSERT_GE(pieces.size(), 3u);
  for (const auto& piece : pieces) EXPECT_GE(piece.end - piece.start, 8.0);
}

// A word's end is cut to the next later start: "b" ends at 6.5 instead of 7 because "c" begins
// there. "a" and "b" share a start, and cutting "a" at 5 would leave it without length, so it
// keeps its end at 6.
TEST(SentenceUnits, EndClampKeepsSharedStarts) {
  auto units = SentenceUnitizer::units(
      transcriptOf({segment(1, 5, 8, "", Words{{5, 6, "a", {}}, {5, 7, "b", {}}, {6.5, 8, "c", {}}})}));
  ASSERT_EQ(units.size(), 1u);
  ASSERT_EQ(units[0].words.size(), 3u);
  EXPECT_EQ(units[0].words[0].end, 6);
  EXPECT_EQ(units[0].words[1].end, 6.5);
  EXPECT_EQ(units[0].words[2].end, 8);
  // Instants are taken before the clamp.
  EXPECT_EQ(units[0].wordInstants, (std::vector<double>{5.5, 6, 7.25}));
}

// "x" ends before it starts, so both words of its segment take the middle of 2 and 4. The timed
// "z" keeps its own instant, 4.25, and one timed segment is enough for the joined unit not to
// count as untimed.
TEST(SentenceUnits, UntimedWordsShareTheSegmentMidpoint) {
  // Word times out of order make the segment untimed.
  auto units = SentenceUnitizer::units(transcriptOf({
      segment(1, 2, 4, "", Words{{3.5, 3, "x", {}}, {3.6, 3.9, "y", {}}}),
      segment(2, 4, 5, "", Words{{4, 4.5, "z", {}}}),
  }));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].wordInstants, (std::vector<double>{3, 3, 4.25}));
  EXPECT_FALSE(units[0].isUntimed);

  // This segment itself ends before it starts. Its instant is the start, 6, and not the midpoint
  // 4.
  auto onlyUntimed = SentenceUnitizer::units(transcriptOf({segment(1, 6, 2, "", Words{{3.5, 3, "x", {}}})}));
  ASSERT_EQ(onlyUntimed.size(), 1u);
  EXPECT_TRUE(onlyUntimed[0].isUntimed);
  EXPECT_EQ(onlyUntimed[0].wordInstants, (std::vector<double>{6}));
}

}  // namespace
}  // namespace dedava
