// Diarized turns onto transcript words and segments.
#include "speakers/speaker_assigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

TranscriptWord word(std::string text, double start, double end) { return {start, end, std::move(text), 0.9}; }

// The span comes from the first and last word, so `words` must not be empty: front() and back() on
// an empty vector are undefined. Both are read before the move of `words`, which stands last in
// the braces.
TranscriptSegment segment(std::int64_t id, std::string text, std::vector<TranscriptWord> words) {
  return {id, words.front().start, words.back().end, std::move(text), std::nullopt, std::nullopt, std::move(words)};
}

// A segment without words that already carries speaker "old" at 0.3. A result that still shows
// these values would mean the assigner left an earlier label in place instead of replacing or
// clearing it.
TranscriptSegment bare(std::int64_t id, double start, double end, std::string text) {
  return {id, start, end, std::move(text), std::string("old"), 0.3, std::nullopt};
}

// The fixed language and model name let the last test check that both come through the assignment.
Transcript transcriptOf(std::vector<TranscriptSegment> segments) {
  return Transcript(std::move(segments), "en", "test-model");
}

// Flattens the votes to strings so that one comparison checks their number, order and values; a
// piece without a vote reads "-".
std::vector<std::string> voteOf(const std::vector<SpeakerAssigner::Piece>& pieces) {
  std::vector<std::string> votes;
  for (const auto& piece : pieces) votes.push_back(piece.wordVote.value_or("-"));
  return votes;
}

TEST(SpeakerAssigner, ABAWithShortGapsFoldsIntoOneSegment) {
  // 3 s of A, a 0.3 s B word, 3 s of A, 0.1 s apart.
  auto words = std::vector{word("Hello", 0.0, 1.4), word("there.", 1.5, 2.9), word("Yes!", 3.0, 3.3),
                           word("Good", 3.4, 4.8), word("morning.", 4.9, 6.3)};
  // The turn boundaries fall inside the gaps between words (2.95 lies between 2.9 and 3.0), so
  // each word belongs wholly to one speaker.
  const std::vector<SpeakerTurn> turns{{"A", 0, 2.95}, {"B", 2.95, 3.35}, {"A", 3.35, 6.5}};
  auto result = SpeakerAssigner::assignTranscript(transcriptOf({segment(4, "Hello there. Yes! Good morning.", words)}),
                                                  turns);
  ASSERT_EQ(result.segments().size(), 1u);
  const auto& only = result.segments()[0];
  // Nothing was split in the end, so the segment keeps its own id.
  EXPECT_EQ(only.id, 4);
  EXPECT_EQ(only.speakerId, "A");
  // Confidence is the speaker's share of the words' time, with the gaps left out: A has four words
  // of 1.4 s, 5.6 s, and B adds 0.3 s. Measured over the whole span it would be 5.9 / 6.3.
  EXPECT_NEAR(*only.speakerConfidence, 5.6 / 5.9, 1e-12);
  EXPECT_EQ(only.text, "Hello there. Yes! Good morning.");
}

TEST(SpeakerAssigner, ABAWithLongGapsSplitsAndRenumbers) {
  // "Yes!" is again 0.3 s long, but now has 0.3 s of silence on both sides, which is enough for it
  // to stay a piece of its own.
  auto words = std::vector{word("Hello", 0.0, 1.4), word("there.", 1.5, 2.9), word("Yes!", 3.2, 3.5),
                           word("Good", 3.8, 5.2), word("morning.", 5.3, 6.7)};
  const std::vector<SpeakerTurn> turns{{"A", 0, 3.05}, {"B", 3.05, 3.65}, {"A", 3.65, 7}, {"C", 20, 21}};
  auto result = SpeakerAssigner::assignTranscript(
      transcriptOf({segment(4, "  Hello there. Yes! Good morning. ", words), bare(9, 20, 21, "Later.")}), turns);
  // Stops the test here on a wrong count, since the loop below indexes by the expected entries.
  ASSERT_EQ(result.segments().size(), 4u);
  struct Expected {
    std::int64_t id;
    std::string text;
    std::string speaker;
    double start;
    double end;
    std::size_t wordCount;
  };
  // One split renumbers the whole transcript from 0, so the untouched segment 9 becomes 3. The
  // spaces around the original text are gone from the pieces.
  const std::vector<Expected> expected{{0, "Hello there.", "A", 0.0, 2.9, 2},
                                       {1, "Yes!", "B", 3.2, 3.5, 1},
                                       {2, "Good morning.", "A", 3.8, 6.7, 2},
                                       {3, "Later.", "C", 20, 21, 0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = result.segments()[i];
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_EQ(got.text, expected[i].text);
    EXPECT_EQ(got.speakerId, expected[i].speaker);
    EXPECT_EQ(got.start, expected[i].start);
    EXPECT_EQ(got.end, expected[i].end);
    // A segment without words counts as 0, so "Later." needs no case of its own.
    EXPECT_EQ(got.words.value_or(std::vector<TranscriptWord>{}).size(), expected[i].wordCount);
    EXPECT_EQ(got.speakerConfidence, 1.0);
  }
}

TEST(SpeakerAssigner, WholeSpanLabelling) {
  struct Case {
    std::string name;
    TranscriptSegment segment;
    std::vector<SpeakerTurn> turns;
    std::optional<std::string> speaker;
    std::optional<double> confidence;
  };
  // No case can split, having one word at most. With no words the span decides: over 0 to 4, A
  // covers 3 s of 4, giving 0.75. A tie, or a turn that ends just where the segment starts, leaves
  // speaker and confidence empty.
  const std::vector<Case> cases{
      {"no turns clears", bare(3, 0, 2, "Hi."), {}, std::nullopt, std::nullopt},
      {"no words: span overlap", bare(3, 0, 4, "Hi."), {{"A", 0, 3}, {"B", 3, 4}}, "A", 0.75},
      {"one word: its own times", segment(3, "Hi.", {word("Hi.", 3, 4)}), {{"A", 0, 3}, {"B", 3, 4}}, "B", 1.0},
      {"equal overlaps: nobody", segment(3, "Hi.", {word("Hi.", 0, 2)}), {{"A", 0, 1}, {"B", 1, 2}}, std::nullopt,
       std::nullopt},
      {"zero-length span has no midpoint rule", segment(3, "Hi.", {word("Hi.", 1, 1)}), {{"A", 0, 2}}, std::nullopt,
       std::nullopt},
      {"touching only", bare(3, 2, 3, "Hi."), {{"A", 0, 2}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = SpeakerAssigner::assignTranscript(transcriptOf({c.segment}), c.turns);
    ASSERT_EQ(result.segments().size(), 1u);
    // Comparing optionals also checks the empty cases: "old" must be gone, not merely outvoted.
    EXPECT_EQ(result.segments()[0].speakerId, c.speaker);
    EXPECT_EQ(result.segments()[0].speakerConfidence, c.confidence);
    EXPECT_EQ(result.segments()[0].id, 3);
    EXPECT_EQ(result.segments()[0].text, c.segment.text);
  }
}

TEST(SpeakerAssigner, WordVotesAndBucketFolding) {
  struct Case {
    std::string name;
    std::vector<TranscriptWord> words;
    std::vector<SpeakerTurn> turns;
    std::vector<std::string> votes;  // per piece; "-" none
    std::vector<std::size_t> wordCounts;
  };
  // In the last three cases x is a 0.2 s word of C between two longer pieces, whose spans decide
  // where it goes: 2.0 s before against 1.0 s after, then 1.0 against 2.0, then 1.0 against 1.0. C
  // therefore never appears among the votes.
  const std::vector<Case> cases{
      {"zero-length word votes with the next word",
       {word("a", 1, 1), word("b", 2, 3), word("c", 5, 6)},
       {{"X", 0, 1.5}, {"Y", 1.5, 3.5}, {"X", 3.5, 7}},
       {"Y", "X"},
       {2, 1}},
      {"last zero-length word votes with the previous",
       {word("a", 0, 1), word("b", 5, 6), word("c", 9, 9)},
       {{"X", 0, 1}, {"Y", 4, 7}, {"X", 8.5, 9.5}},
       {"X", "Y"},
       {1, 2}},
      {"all zero-length: midpoint rule",
       {word("a", 1, 1), word("b", 5, 5)},
       {{"X", 0, 2}, {"Y", 4, 6}},
       {"X", "Y"},
       {1, 1}},
      {"unclaimed word joins equal neighbours",
       {word("a", 0, 1), word("b", 2, 3), word("c", 4, 5), word("d", 6, 7)},
       {{"A", 0, 1}, {"A", 4, 5}, {"B", 6, 7}},
       {"A", "B"},
       {3, 1}},
      {"one present speaker only: not split",
       {word("a", 0, 1), word("b", 5, 6)},
       {{"A", 0, 1}},
       {"-"},
       {2}},
      {"short piece goes to the longer previous neighbour",
       {word("a", 0, 1), word("b", 1.1, 2.0), word("x", 2.1, 2.3), word("c", 2.4, 3.0), word("d", 3.1, 3.4)},
       {{"A", 0, 2.05}, {"C", 2.05, 2.35}, {"B", 2.35, 4}},
       {"A", "B"},
       {3, 2}},
      {"short piece goes to the longer next neighbour",
       {word("a", 0, 0.4), word("b", 0.5, 1.0), word("x", 1.1, 1.3), word("c", 1.4, 2.4), word("d", 2.5, 3.4)},
       {{"A", 0, 1.05}, {"C", 1.05, 1.35}, {"B", 1.35, 4}},
       {"A", "B"},
       {2, 3}},
      {"equal neighbour spans: the earlier takes it",
       {word("a", 0, 0.4), word("b", 0.5, 1.0), word("x", 1.1, 1.3), word("c", 1.4, 1.9), word("d", 2.0, 2.4)},
       {{"A", 0, 1.05}, {"C", 1.05, 1.35}, {"B", 1.35, 4}},
       {"A", "B"},
       {3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the splitting step directly, because the word votes are visible on its pieces.
    auto pieces = SpeakerAssigner::splitSegmentsOnSpeakerTurns({segment(5, "text", c.words)}, c.turns);
    EXPECT_EQ(voteOf(pieces), c.votes);
    std::vector<std::size_t> counts;
    // Dereferencing `words` relies on each piece having them, which holds as each case starts from
    // a segment with words.
    for (const auto& piece : pieces) counts.push_back(piece.segment.words->size());
    EXPECT_EQ(counts, c.wordCounts);
  }
}

TEST(SpeakerAssigner, PieceTexts) {
  const std::vector<SpeakerTurn> turns{{"A", 0, 2}, {"B", 3, 6}};
  auto words = std::vector{word("Well,", 0, 0.9), word("yes.", 1.0, 1.9), word("Sure", 3, 4), word("thing!", 4.1, 5)};
  // Both words of each piece are found in the text. The double space lies between the pieces and
  // ends up in neither.
  auto sliced = SpeakerAssigner::splitSegmentsOnSpeakerTurns({segment(0, "Well, yes.  Sure thing!", words)}, turns);
  ASSERT_EQ(sliced.size(), 2u);
  EXPECT_EQ(sliced[0].segment.text, "Well, yes.");
  EXPECT_EQ(sliced[1].segment.text, "Sure thing!");

  // A word missing from the text: each piece's words joined as spoken text,
  // never run together.
  auto joined = SpeakerAssigner::splitSegmentsOnSpeakerTurns({segment(0, "something else", words)}, turns);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].segment.text, "Well, yes.");
  EXPECT_EQ(joined[1].segment.text, "Sure thing!");

  // The text "?" holds none of these words, so the pieces are joined from them: Chinese words
  // without a space, English ones with one.
  auto cjk = std::vector{word("你好", 0, 0.9), word("世界", 1.0, 1.9), word("hello", 3, 4), word("world", 4.1, 5)};
  auto unspaced = SpeakerAssigner::splitSegmentsOnSpeakerTurns({segment(0, "?", cjk)}, turns);
  ASSERT_EQ(unspaced.size(), 2u);
  EXPECT_EQ(unspaced[0].segment.text, "你好世界");
  EXPECT_EQ(unspaced[1].segment.text, "hello world");
}

// The later segment is given first. The result is ordered by start time, yet ids 3 and 7 survive
// because renumbering happens only when something was split.
TEST(SpeakerAssigner, UnsplitTranscriptKeepsIdsAndTakesChronologicalOrder) {
  auto result = SpeakerAssigner::assignTranscript(
      transcriptOf({bare(7, 5, 6, "Second."), bare(3, 0, 1, "First.")}), {{"A", 0, 1}, {"B", 5, 6}});
  ASSERT_EQ(result.segments().size(), 2u);
  EXPECT_EQ(result.segments()[0].id, 3);
  EXPECT_EQ(result.segments()[0].speakerId, "A");
  EXPECT_EQ(result.segments()[1].id, 7);
  EXPECT_EQ(result.segments()[1].speakerId, "B");
  EXPECT_EQ(result.modelIdentifier(), "test-model");
  EXPECT_EQ(result.language(), "en");
}

}  // namespace
}  // namespace dedava
