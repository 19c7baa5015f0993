/*
 * Checks which transcript words belong to a time range and how they are written out as text. A
 * segment with usable word times is judged word by word, each at one instant, normally its
 * midpoint; a segment without them is taken whole or not at all, and only if its place among the
 * timed words is certain. The pieces selected this way carry cut marks, which the tagged text
 * shows as ellipses. Ranges are half-open throughout: an instant on the start is in, one on the
 * end is out.
 */
#include "transcript/clip_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace dedava {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A missing word list and an empty one are different inputs here, which is why the parameter is
// optional.
TranscriptSegment segmentWith(std::optional<std::vector<TranscriptWord>> words, double start = 0, double end = 10,
                              std::string text = "text") {
  return {1, start, end, std::move(text), std::nullopt, std::nullopt, std::move(words)};
}

// Blank words are dropped before the times are judged, so a bad time on a blank does no harm,
// while one bad time on a spoken word refuses the whole segment. The segment is also refused if
// its first spoken word does not start before its last one ends. Returned indices refer to the
// original list, so "usable" gives 0 and 2.
TEST(DezuzaClipText, TimedWords) {
  struct Case {
    const char* name;
    std::optional<std::vector<TranscriptWord>> words;
    std::optional<std::vector<std::size_t>> expectedIndices;
  };
  const Case cases[] = {
      {"no words", std::nullopt, std::nullopt},
      {"empty list", std::vector<TranscriptWord>{}, std::nullopt},
      {"only blank", std::vector<TranscriptWord>{{0, 1, " ", {}}, {1, 2, "\n", {}}}, std::nullopt},
      {"usable", std::vector<TranscriptWord>{{0, 1, " a ", 0.5}, {1, 1, "", {}}, {1, 2, "b\n", {}}},
       std::vector<std::size_t>{0, 2}},
      {"blank word with bad time is ignored", std::vector<TranscriptWord>{{0, 1, "a", {}}, {nan, 2, " ", {}}},
       std::vector<std::size_t>{0}},
      {"infinite end", std::vector<TranscriptWord>{{0, inf, "a", {}}}, std::nullopt},
      {"nan start", std::vector<TranscriptWord>{{nan, 1, "a", {}}}, std::nullopt},
      {"negative start", std::vector<TranscriptWord>{{-0.1, 1, "a", {}}}, std::nullopt},
      {"start after end", std::vector<TranscriptWord>{{0, 1, "a", {}}, {2, 1.5, "b", {}}}, std::nullopt},
      {"no extent", std::vector<TranscriptWord>{{1, 1, "a", {}}, {1, 1, "b", {}}}, std::nullopt},
      {"first start equals last end", std::vector<TranscriptWord>{{2, 3, "a", {}}, {1, 2, "b", {}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timed = DezuzaClipText::timedWords(segmentWith(c.words));
    ASSERT_EQ(timed.has_value(), c.expectedIndices.has_value());
    // A refused segment has nothing further to compare, and reading the empty optional below would
    // be undefined.
    if (!timed) continue;
    std::vector<std::size_t> indices;
    for (const auto& entry : *timed) {
      indices.push_back(entry.index);
      // The "usable" case goes in with a probability of 0.5, so this shows that the value is
      // dropped from the returned words.
      EXPECT_EQ(entry.word.probability, std::nullopt);
    }
    EXPECT_EQ(indices, *c.expectedIndices);
  }
  auto timed = DezuzaClipText::timedWords(segmentWith(std::vector<TranscriptWord>{{0, 1, " a\n", 0.5}}));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->front().word.text, "a");
}

// A word without extent borrows the midpoint of the next word that has one, or else of the
// previous one, so it enters or leaves a range together with that word.
TEST(DezuzaClipText, MembershipInstants) {
  const std::vector<TranscriptWord> words = {
      {1, 1, "a", {}},  // no extent: the next word with extent
      {2, 4, "b", {}},
      {5, 5, "c", {}},  // the next word with extent
      {6, 8, "d", {}},
      {9, 9, "e", {}},  // none later: the previous one
  };
  EXPECT_EQ(DezuzaClipText::membershipInstants(words), (std::vector<double>{3, 3, 7, 7, 7}));
  // Neither word has extent, as 4 to 2 runs backwards, so there is nothing to borrow and each
  // keeps its own midpoint, 3 and 5.
  EXPECT_EQ(DezuzaClipText::membershipInstants({{4, 2, "x", {}}, {5, 5, "y", {}}}), (std::vector<double>{3, 5}));
  EXPECT_TRUE(DezuzaClipText::membershipInstants({}).empty());
  // The instants are 3, 3, 7, 7, 7. The range from 3 to 7 takes the 3s on its start and leaves out
  // the 7s on its end.
  EXPECT_EQ(DezuzaClipText::included(words, 3, 7), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(DezuzaClipText::included(words, 7, 7.5), (std::vector<bool>{false, false, true, true, true}));
}

// A piece holds the segment's index, the indices of its words in the range, and whether spoken
// words were cut off before and after them. The timed words have midpoints 0.5, 1.5 and 3.5; the
// blank at index 2 is never listed and does not count as cut. An untimed segment has no index
// list, and a blank one gives no piece.
TEST(DezuzaClipText, SpeechPieces) {
  TranscriptSegment timed = segmentWith(std::vector<TranscriptWord>{{0, 1, "one", {}}, {1, 2, "two", {}},
                                                                     {2, 3, " ", {}}, {3, 4, "three", {}}},
                                        0, 4, "one two three");
  TranscriptSegment untimed = segmentWith(std::nullopt, 5, 8, "no words here");
  TranscriptSegment blank = segmentWith(std::nullopt, 8, 9, "  ");
  Transcript transcript({timed, untimed, blank}, "en", "model");

  auto all = DezuzaClipText::speech(transcript, 0, 10);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (DezuzaClipText::Piece{0, std::vector<std::size_t>{0, 1, 3}, false, false}));
  EXPECT_EQ(all[1], (DezuzaClipText::Piece{1, std::nullopt, false, false}));

  // The untimed segment's midpoint (6.5) is outside [1.2, 6): only the timed words count.
  auto middle = DezuzaClipText::speech(transcript, 1.2, 6);
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_EQ(middle[0], (DezuzaClipText::Piece{0, std::vector<std::size_t>{1, 3}, true, false}));
  auto head = DezuzaClipText::speech(transcript, 0, 2.5);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0], (DezuzaClipText::Piece{0, std::vector<std::size_t>{0, 1}, false, true}));

  // Ranges that differ only in silence hold the same speech.
  EXPECT_EQ(DezuzaClipText::speech(transcript, 0.4, 3.9), DezuzaClipText::speech(transcript, 0.1, 3.6));
  // Starting at 0.6 passes the midpoint of "one", 0.5, so the word drops out and the pieces
  // differ.
  EXPECT_NE(DezuzaClipText::speech(transcript, 0.6, 3.9), DezuzaClipText::speech(transcript, 0.1, 3.9));
  EXPECT_TRUE(DezuzaClipText::speech(transcript, 4.1, 4.9).empty());
}

// An untimed segment can be placed only if no timed word overlaps it; otherwise its text could
// belong before, between or after those words.
TEST(DezuzaClipText, UntimedSegmentsNeedADefinitePlace) {
  TranscriptSegment first = segmentWith(std::vector<TranscriptWord>{{0, 1, "a", {}}, {1, 2, "b", {}}}, 0, 2, "a b");
  TranscriptSegment later = segmentWith(std::vector<TranscriptWord>{{6, 7, "c", {}}, {7, 8, "d", {}}}, 6, 8, "c d");
  struct Case {
    double start, end;
    bool definite;
  };
  const Case cases[] = {
      {2.5, 5.5, true},    // between the timed words
      {1.5, 4.0, false},   // the earlier segment's last word ends after it starts
      {3.0, 6.5, false},   // the later segment's first word starts before it ends
      {3.0, 3.0, true},    // zero length in a gap
      {0.5, 0.5, false},   // zero length inside a timed word
      {2.0, 6.0, true},    // touching both neighbours exactly
  };
  for (const auto& c : cases) {
    TranscriptSegment untimed = segmentWith(std::nullopt, c.start, c.end, "spoken");
    Transcript transcript({first, untimed, later}, "en", "model");
    EXPECT_EQ(DezuzaClipText::untimedOrderIsDefinite(1, transcript), c.definite) << c.start << "-" << c.end;
    // Both timed segments lie within 0 to 10 and always give a piece, so a third piece can only be
    // the untimed one.
    const bool taken = DezuzaClipText::speech(transcript, 0, 10).size() == 3;
    EXPECT_EQ(taken, c.definite) << c.start << "-" << c.end;
  }
  // A far-away timed word overlapping the untimed segment also makes it ambiguous.
  TranscriptSegment untimed = segmentWith(std::nullopt, 2.5, 5.5, "spoken");
  // The stray segment comes last in the list, so the check has to look beyond the direct
  // neighbours.
  TranscriptSegment stray = segmentWith(std::vector<TranscriptWord>{{4, 4.5, "x", {}}}, 4, 4.5, "x");
  Transcript transcript({first, untimed, later, stray}, "en", "model");
  EXPECT_FALSE(DezuzaClipText::untimedOrderIsDefinite(1, transcript));
}

TEST(DezuzaClipText, MembershipAtTheRangeEdges) {
  // Midpoints 1, 3 and 5.
  const std::vector<TranscriptWord> words = {{0, 2, "a", {}}, {2, 4, "b", {}}, {4, 6, "c", {}}};
  EXPECT_EQ(DezuzaClipText::included(words, 1, 5), (std::vector<bool>{true, true, false}));
  // A zero-length word between timed words takes the next one's midpoint; one
  // after the last timed word takes that word's.
  const std::vector<TranscriptWord> gaps = {{0, 2, "a", {}}, {2, 2, "b", {}}, {4, 6, "c", {}}, {6, 6, "d", {}}};
  EXPECT_EQ(DezuzaClipText::membershipInstants(gaps), (std::vector<double>{1, 5, 5, 5}));
}

TEST(DezuzaClipText, UntimedPlacementComparesSinglePrecisionTimes) {
  // The far word ends a hair after the untimed segment starts: an overlap in
  // double precision, none at 32 bits.
  TranscriptSegment early = segmentWith(std::vector<TranscriptWord>{{0, 1, "a", {}}}, 0, 1, "a");
  // Near 2.0, 32-bit floats are about 0.0000002 apart, so the stray word's extra 1e-12 rounds away
  // and it ends exactly where this segment starts. The 2.001 used further down survives rounding
  // and is a real overlap.
  TranscriptSegment untimed = segmentWith(std::nullopt, 2.0, 3.0, "spoken");
  TranscriptSegment later = segmentWith(std::vector<TranscriptWord>{{4, 5, "c", {}}}, 4, 5, "c");
  TranscriptSegment stray = segmentWith(std::vector<TranscriptWord>{{1.5, 2.0 + 1e-12, "x", {}}}, 6, 7, "x");
  Transcript transcript({early, untimed, later, stray}, "en", "model");
  // The stray word's time lies before the untimed segment, but its own segment is at 6 to 7. This
  // makes sure index 1 is still the untimed one, on which both checks below depend.
  ASSERT_EQ(transcript.segments()[1].text, "spoken");
  EXPECT_TRUE(DezuzaClipText::untimedOrderIsDefinite(1, transcript));
  TranscriptSegment overlapping = segmentWith(std::vector<TranscriptWord>{{1.5, 2.001, "x", {}}}, 6, 7, "x");
  const Transcript ambiguous({early, untimed, later, overlapping}, "en", "model");
  EXPECT_FALSE(DezuzaClipText::untimedOrderIsDefinite(1, ambiguous));
}

// A tag is written when the speaker differs from the previous piece's. The second segment
// continues the first without one, but after the unlabelled "Quiet" the same speaker is tagged
// again.
TEST(DezuzaClipText, TaggedText) {
  // Every word lasts one second, which puts the midpoints at .5 and lets the whole-second ranges
  // below fall cleanly between words.
  auto words = [](double start, std::vector<std::string> texts) {
    std::vector<TranscriptWord> list;
    for (auto& text : texts) {
      list.push_back({start, start + 1, std::move(text), {}});
      start += 1;
    }
    return list;
  };
  auto spoken = [](std::int64_t id, std::optional<std::string> speaker, double start, std::vector<TranscriptWord> w,
                   std::string text) {
    // Braced initializers are evaluated left to right, so the size is read before the words are
    // moved out.
    return TranscriptSegment{id, start, start + double(w.size()), std::move(text), std::move(speaker), std::nullopt,
                             std::move(w)};
  };
  const Transcript transcript(
      {
          spoken(1, "s1", 0, words(0, {" Hello", " there\t", " friend."}), "Hello there friend."),
          spoken(2, "s1", 3, words(3, {" It", " works"}), "It works"),
          spoken(3, std::nullopt, 5, words(5, {" Quiet"}), "Quiet"),
          spoken(4, "s1", 6, words(6, {" Again", ".com"}), "Again.com"),
          spoken(5, "s2", 8, words(8, {" \u4F60", "\u597D"}), "\u4F60\u597D"),
          TranscriptSegment{6, 11, 12, " Untimed end. \n", "s9", std::nullopt, std::nullopt},
      },
      "en", "model");
  // "s9" is left out on purpose: a speaker without a name is tagged with the id itself.
  const std::unordered_map<std::string, std::string> names = {{"s1", "Ada"}, {"s2", "Bo"}};
  struct Case {
    double start, end;
    std::string text;
  };
  // From 1 to 4 the midpoints 1.5, 2.5 and 3.5 are in, while "Hello" (0.5) and "works" (4.5) are
  // cut off, hence an ellipsis on each side. From 3 to 5 a whole segment is taken, so there is
  // none. Spacing follows the words' own blanks: "Again" and ".com" join directly, and the tab
  // before " friend." shrinks to one space.
  const Case cases[] = {
      {0, 12, "[Ada] Hello there friend. It works Quiet [Ada] Again.com [Bo] \u4F60\u597D [s9] Untimed end."},
      {1, 4, "\u2026[Ada] there friend. It\u2026"},
      {3, 5, "[Ada] It works"},
      {20, 30, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DezuzaClipText::taggedText(transcript, names, c.start, c.end), c.text);
}

}  // namespace
}  // namespace dedava
