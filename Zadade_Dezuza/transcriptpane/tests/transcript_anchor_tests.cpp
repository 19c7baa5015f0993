// Lines of a transcript and the rules that start or end a clip at them.
#include "transcriptpane/dezuza_transcript_anchor.h"
#include "transcriptpane/transcript_search_query.h"
#include "transcriptpane/tests/transcript_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

using namespace transcript_fixtures;
using Anchor = DezuzaTranscriptAnchor;
using Range = Anchor::Range;

// Line 0 "We start here." from 40 to 43 s; the next speech at 43.3 s when
// `nextSpeech`, else none before 80 s.
std::vector<Anchor::Sentence> linesAt40(bool nextSpeech) {
  std::vector<TranscriptSegment> segments{
      segment(1, {word(40, 41, "We"), word(41, 42, "start"), word(42, 43, "here.")})};
  // The gap decides the padding after 43: speech at 43.3 cuts the half second short, while speech
  // at 80 leaves room for all of it. There are two lines either way.
  segments.push_back(nextSpeech ? segment(2, {word(43.3, 44, "Next.")}) : segment(2, {word(80, 81, "Later.")}));
  return Anchor::sentences(transcriptOf(std::move(segments)));
}

// Line 0 "Ends now." from 10 to 12 s, then nothing until 20 s.
Anchor::Sentence lineAt10() {
  // Returned by value, so the line is copied out before the temporary vector goes. The gap of
  // eight seconds lets an end at this line take the full pad, to 12.5.
  return Anchor::sentences(transcriptOf({segment(1, {word(10, 11, "Ends"), word(11, 12, "now.")}),
                                         segment(2, {word(20, 21, "Later.")})}))
      .front();
}

Anchor::Sentence untimedLine() {
  auto lines = Anchor::sentences(transcriptOf({untimedSegment(1, 5, 8, "No timing here.")}));
  return lines.front();
}

TEST(TranscriptAnchor, LinesCarryTheirUnitsAndOneSharedTranscript) {
  const auto lines = linesAt40(true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].index, 0);
  EXPECT_EQ(lines[1].index, 1);
  EXPECT_EQ(lines[0].text, "We start here.");
  EXPECT_DOUBLE_EQ(lines[0].start, 40);
  EXPECT_DOUBLE_EQ(lines[0].end, 43);
  EXPECT_EQ(lines[0].wordInstants.size(), 3u);
  ASSERT_TRUE(lines[0].tailPadTranscript);
  // Compares the handles themselves: the lines of one call refer to the same transcript and do not
  // hold a copy each.
  EXPECT_EQ(lines[0].tailPadTranscript, lines[1].tailPadTranscript);
  EXPECT_TRUE(untimedLine().isUntimed);
  EXPECT_TRUE(Anchor::sentences(transcriptOf({})).empty());
}

TEST(TranscriptAnchor, StartAndEndAtALine) {
  enum class Edge { start, end };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These lines are altered after they are built, to reach values that ordinary word times would
  // not give. Their words keep the original times.
  Anchor::Sentence negative = linesAt40(false)[0];
  negative.start = -0.3;
  // The line is 0.05 s long and touches the media's end, so its range cannot grow forwards. The
  // start moves back to 99.9 instead, which leaves a range of 0.1 s.
  Anchor::Sentence nearEnd = Anchor::sentences(transcriptOf({segment(1, {word(99.95, 100, "end.")})})).front();
  Anchor::Sentence lengthless = linesAt40(false)[0];
  lengthless.start = lengthless.end = 12;
  Anchor::Sentence notFinite = linesAt40(false)[0];
  notFinite.end = std::numeric_limits<double>::infinity();

  // `expected` and `refusal` may both be empty: the line itself is fine, but the clip's current
  // edge is not a number, so there is no range and no sentence to show.
  struct Case {
    const char* what;
    Anchor::Sentence line;
    Edge edge;
    double current;  // the clip's end for a start, its start for an end
    double sourceDuration;
    std::optional<Range> expected;
    std::optional<std::string_view> refusal;
  };
  // For a start, 60 lies past the line and is kept as the end, but 41 falls before the line's end
  // at 43 and is replaced by 43 plus the pad. For an end, the start is the earlier of the current
  // one and the line's, and not below 0: 30 with a line at 10 gives 10, and 5 stays 5.
  const std::vector<Case> cases{
      {"untimed line", untimedLine(), Edge::start, 60, 100, std::nullopt, Anchor::untimedRefusal},
      {"untimed line, end", untimedLine(), Edge::end, 0, 100, std::nullopt, Anchor::untimedRefusal},
      {"no length", lengthless, Edge::start, 60, 100, std::nullopt, Anchor::lengthlessRefusal},
      {"end not finite", notFinite, Edge::end, 0, 100, std::nullopt, Anchor::lengthlessRefusal},
      {"past the media end", linesAt40(false)[0], Edge::start, 60, 40, std::nullopt, Anchor::pastEndRefusal},
      {"start keeps a later end", linesAt40(true)[0], Edge::start, 60, 100, Range{40, 60}, std::nullopt},
      {"start with an earlier end pads to the next speech", linesAt40(true)[0], Edge::start, 41, 100, Range{40, 43.3},
       std::nullopt},
      {"start with an earlier end pads half a second", linesAt40(false)[0], Edge::start, 41, 100, Range{40, 43.5},
       std::nullopt},
      {"start pad stops at the media end", linesAt40(false)[0], Edge::start, 41, 43.2, Range{40, 43.2}, std::nullopt},
      {"start 0.05 s before the end", nearEnd, Edge::start, 50, 100, Range{99.9, 100}, std::nullopt},
      {"start at a negative line start", negative, Edge::start, 60, 100, Range{0, 60}, std::nullopt},
      {"start with an end that is not a number", linesAt40(false)[0], Edge::start, nan, 100, std::nullopt,
       std::nullopt},
      {"end moves a later start back", lineAt10(), Edge::end, 30, 100, Range{10, 12.5}, std::nullopt},
      {"end keeps an earlier start", lineAt10(), Edge::end, 5, 100, Range{5, 12.5}, std::nullopt},
      {"end at a negative line start", negative, Edge::end, 30, 100, Range{0, 43.5}, std::nullopt},
      {"end with a start that is not a number", lineAt10(), Edge::end, nan, 100, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The refusal depends on the line and the media's length alone, so it is checked without the
    // clip's current edge.
    EXPECT_EQ(c.line.cutAnchorRefusal(c.sourceDuration),
              c.refusal ? std::optional<std::string>(*c.refusal) : std::nullopt);
    const auto range = c.edge == Edge::start ? Anchor::anchoredIn(c.line, c.current, c.sourceDuration)
                                             : Anchor::anchoredOut(c.line, c.current, c.sourceDuration);
    // A mismatch here ends the whole test, not just this case, because reading an empty range
    // below would be undefined.
    ASSERT_EQ(range.has_value(), c.expected.has_value());
    if (!range) continue;
    // The padded and pulled-back edges come from floating-point sums, so they are compared with a
    // tolerance.
    EXPECT_NEAR(range->start, c.expected->start, 1e-6);
    EXPECT_NEAR(range->end, c.expected->end, 1e-6);
  }
}

TEST(TranscriptAnchor, SearchIgnoresCaseAndAccentsAndFindsNothingForABlankQuery) {
  std::vector<Anchor::Sentence> lines{line(0, 0, {"A", "cafe", "nearby."}), line(1, 4, {"The", "Café", "opens."}),
                                      line(2, 8, {"Straße", "names."}), line(3, 12, {"Nothing", "here."})};
  struct Case {
    std::string query;
    std::vector<int> expected;
  };
  // "É" folds to a plain "e", which occurs in all four lines. "strasse" finds "Straße" because "ß"
  // folds to two letters.
  const std::vector<Case> cases{
      {"  \n\t ", {}},     {"", {}},       {"CAFÉ", {0, 1}}, {" cafe ", {0, 1}}, {"strasse", {2}},
      {"É", {0, 1, 2, 3}}, {"opens", {1}}, {"\u0301", {}},  // a lone accent folds to nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Anchor::matches(lines, c.query), c.expected);
  }
}

TEST(TranscriptAnchor, SearchMarksWholeCharactersWithoutOverlap) {
  using Occurrence = TranscriptSearchQuery::Occurrence;
  // "Café" has the accent composed, "Cafe\u0301" decomposed: both are found whole.
  EXPECT_EQ(TranscriptSearchQuery("cafe").occurrencesIn("Café, Cafe\u0301!"),
            (std::vector<Occurrence>{{0, 5}, {7, 13}}));
  // The search resumes where the last match ended, so 1–3 is not reported, and the single "a" at
  // the end is too short.
  EXPECT_EQ(TranscriptSearchQuery("aa").occurrencesIn("aaaa a"), (std::vector<Occurrence>{{0, 2}, {2, 4}}));
  // "ß" folds to "ss": a match inside it covers the whole letter, once.
  EXPECT_EQ(TranscriptSearchQuery("s").occurrencesIn("ßs"), (std::vector<Occurrence>{{0, 2}, {2, 3}}));
  EXPECT_TRUE(TranscriptSearchQuery(" ").occurrencesIn("a b").empty());
}

TEST(TranscriptAnchor, LineAtATime) {
  // The lines touch, so 2 and 5 are each the end of one line and the start of the next.
  const std::vector<Anchor::Sentence> lines{bareLine(0, 0, 2), bareLine(1, 2, 5), bareLine(2, 5, 9)};
  EXPECT_EQ(Anchor::sentenceIndex(5, lines), 2) << "a line ending exactly at the time is passed over";
  EXPECT_EQ(Anchor::sentenceIndex(1, lines), 0);
  // Times before the first line or after the last give the nearest line. Only an empty list gives
  // no index.
  EXPECT_EQ(Anchor::sentenceIndex(-3, lines), 0);
  EXPECT_EQ(Anchor::sentenceIndex(20, lines), 2);
  EXPECT_EQ(Anchor::sentenceIndex(1, {}), std::nullopt);
}

TEST(TranscriptAnchor, SlicesKeepTheLineAndClampTheirWordRange) {
  const Anchor::Sentence whole = linesAt40(true)[0];
  struct Case {
    std::size_t lo, hi;
    std::vector<std::string> words;
    std::string text;
  };
  const std::vector<Case> cases{
      {0, 3, {"We", "start", "here."}, "We start here."},
      {1, 3, {"start", "here."}, "start here."},
      {2, 2, {}, ""},
      {1, 10, {"start", "here."}, "start here."},  // past the words: clamped
      {5, 9, {}, ""},
      {3, 1, {}, ""},
  };
  // The word range excludes its upper end, and a reversed or out-of-reach range gives no words
  // rather than failing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + "..<" + std::to_string(c.hi));
    // The times are taken as given and not worked out from the words: the slice with all three
    // words, 40–43, still reports 41–42.5.
    const Anchor::Sentence part = whole.slice(41, 42.5, c.lo, c.hi);
    std::vector<std::string> texts;
    for (const auto& w : part.words) texts.push_back(w.text);
    EXPECT_EQ(texts, c.words);
    EXPECT_EQ(part.text, c.text);
    EXPECT_EQ(part.wordInstants.size(), part.words.size());
    EXPECT_EQ(part.index, whole.index);
    EXPECT_EQ(part.speakerId, whole.speakerId);
    // A slice keeps the shared transcript, so the speech that follows can still be looked up from
    // it.
    EXPECT_EQ(part.tailPadTranscript, whole.tailPadTranscript);
    EXPECT_DOUBLE_EQ(part.start, 41);
    EXPECT_DOUBLE_EQ(part.end, 42.5);
  }
}

TEST(TranscriptAnchor, EqualityComparesEffectiveInstants) {
  Anchor::Sentence stored = linesAt40(true)[0];
  Anchor::Sentence computed = stored;
  computed.wordInstants.clear();
  computed.tailPadTranscript.reset();
  // This copy now differs in three fields and must still compare equal, so neither the untimed
  // flag nor the shared transcript may count in the comparison.
  computed.isUntimed = true;
  EXPECT_EQ(stored, computed) << "empty instants read as the membership rule's";
  // Three instants for three words, but far from the line's 40–43. Stored instants are compared as
  // they are, so the lines differ.
  computed.wordInstants = {1, 2, 3};
  EXPECT_NE(stored, computed);
}

}  // namespace
}  // namespace dedava::dezuza
