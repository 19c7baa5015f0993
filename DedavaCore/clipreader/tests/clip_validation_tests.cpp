// Unit labels, quote matching, boundary binding, the validation rules in
// their order with exact summaries and geometry, the opening excerpt and the
// loudness range.

#include "clipreader/clip_validation.h"
#include "clipreader/reader_digests.h"
#include "clipreader/tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// Builds an answer with a non-blank default title, so a case that gives no title gets past the
// empty-title rule and fails, if it does, for the reason it was written to show.
AnswerEntry entry(std::string focus, Boundary opening, Boundary ending, std::string title = "A title") {
  return AnswerEntry{std::move(focus), std::move(opening), std::move(ending), std::move(title)};
}

// A label resolves to a row only when it has the exact shown spelling, the row lies in the shown
// range and the row holds timed words. Leading zeros, lower case, signs and stray spaces give no
// row, and neither does a number too large for 64 bits.
TEST(TranscriptReaderQuotes, ResolvesOnlyExactShownTimedLabels) {
  const Source source = validationSource();
  const IndexRange shown{0, 11};
  const struct {
    const char* label;
    std::optional<std::int64_t> row;
  } cases[] = {
      {"U7", 7}, {"U0", 0}, {"U07", std::nullopt}, {"u7", std::nullopt}, {"U+7", std::nullopt},
      {"U7 ", std::nullopt}, {"U 7", std::nullopt}, {"U", std::nullopt}, {"U-1", std::nullopt},
      {"U2", std::nullopt},   // refused
      {"U12", std::nullopt},  // no such row
      {"U99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveUnit(c.label, source, shown), c.row) << c.label;
  // Both ends of the shown range are included, so {0, 6} stops at U6 and hides U7, which resolved
  // above with {0, 11}.
  EXPECT_EQ(resolveUnit("U7", source, {0, 6}), std::nullopt);
  const Source withUntimed = planSource();
  // U3 exists and is shown, but it comes from an untimed segment and has no word clocks to cut on,
  // so it gives no row. U1 in the same source still resolves.
  EXPECT_EQ(resolveUnit("U3", withUntimed, {0, 4}), std::nullopt);
  EXPECT_EQ(resolveUnit("U1", withUntimed, {0, 4}), 1);
}

// A quote is compared as spoken pieces, so case and punctuation drop out, but a match has to begin
// and end on a word edge. "y'all" becomes the pieces "y" and "all": "y all" covers word 1, while
// "all" alone would start inside that word. "1.5" likewise matches "1 5" and not "15". A null
// quote takes the unit's first word for an opening and its last word for an ending, here 8 and 12
// in U4.
TEST(TranscriptReaderQuotes, MatchesOnWordEdges) {
  const Source source = validationSource();
  const IndexRange shown{0, 11};
  const struct {
    Boundary boundary;
    bool ending;
    std::optional<std::pair<std::int64_t, std::int64_t>> words;
  } cases[] = {
      {quoted("U0", "all"), false, std::nullopt},
      {quoted("U0", "y all"), false, std::pair{1, 1}},
      {quoted("U0", "Y'ALL, and"), false, std::pair{1, 2}},
      {quoted("U3", "15"), false, std::nullopt},
      {quoted("U3", "1 5"), false, std::pair{6, 6}},
      {quoted("U4", "3"), false, std::nullopt},
      {quoted("U4", "3 5"), true, std::pair{10, 11}},
      {quoted("U4", "3.5 more"), true, std::pair{10, 12}},
      {edge("U4"), false, std::pair{8, 8}},
      {edge("U4"), true, std::pair{12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boundary.unit + " " + c.boundary.quote.value_or("null"));
    const Binding binding = resolveBoundary(c.boundary, c.ending, source, shown);
    // A case with no expected words must fail with quoteNoMatch. The loop then moves on, because
    // such a binding has no words to compare.
    if (!c.words) {
      ASSERT_NE(binding.failure(), nullptr);
      EXPECT_EQ(binding.failure()->failureClass, FailureClass::quoteNoMatch);
      continue;
    }
    ASSERT_NE(binding.words(), nullptr);
    EXPECT_EQ(binding.words()->first.index, c.words->first);
    EXPECT_EQ(binding.words()->last.index, c.words->second);
  }
  // The transcript holds "3" and ".5" as words 10 and 11, yet they are spoken as one number. The
  // first flag allows a match to start at a piece and the second allows one to end there. "3"
  // cannot end a match and "5" cannot start one, which is why the quote "3" fails in U4 and "3 5"
  // binds to words 10 to 11.
  const auto pieces = spokenPieces({10, 11}, source.words);
  EXPECT_EQ(pieces, (std::vector<SpokenPiece>{{"3", 10, true, false}, {"5", 11, false, true}}));
  // An empty quote matches nowhere, rather than at every position.
  EXPECT_EQ(occurrences({}, pieces), std::vector<std::size_t>{});
  // The validation transcript has 29 words, numbered 0 to 28, so a range that reaches 29 throws
  // instead of being cut short.
  EXPECT_THROW(spokenPieces({28, 29}, source.words), std::out_of_range);
}

// The location line searches the shown timed units together, so it can find a quote that runs over
// a unit boundary. "alpha beta" occurs in U6, in U9, and from the last word of U7 to the first
// word of U8.
TEST(TranscriptReaderQuotes, LocationLines) {
  const Source source = validationSource();
  EXPECT_EQ(quoteLocation(spokenTokens("alpha beta"), "opening", source, {0, 11}),
            "Opening quote: the quoted words occur 3 times in the displayed timed units: in U6, "
            "U7\u2013U8 (across a unit boundary), U9.");
  // Narrowing the shown range to U6 to U8 drops the match in U9, so the count falls from 3 to 2.
  EXPECT_EQ(quoteLocation(spokenTokens("alpha beta"), "ending", source, {6, 8}),
            "Ending quote: the quoted words occur 2 times in the displayed timed units: in U6, "
            "U7\u2013U8 (across a unit boundary).");
  // Matches are counted one by one but units are named once: "same" is words 14 and 16, both in
  // U5.
  EXPECT_EQ(quoteLocation(spokenTokens("same"), "ending", source, {0, 11}),
            "Ending quote: the quoted words occur 2 times in the displayed timed units: in U5.");
  EXPECT_EQ(quoteLocation(spokenTokens("gamma"), "opening", source, {0, 11}),
            "Opening quote: the quoted words occur once in the displayed timed units: in U7.");
  // "rose" and "1.5" are neighbouring words 5 and 6, but the refused U2 lies between their units,
  // so a quote does not match across it.
  EXPECT_EQ(quoteLocation(spokenTokens("rose 1.5"), "opening", source, {0, 11}),
            "Opening quote: the quoted words do not occur in any displayed timed unit.");
  // Five one-word units give five matches, enough to pass the three locations that the line spells
  // out. The other two are reported as a number.
  const Source zetas(pausedUnits({{"zeta"}, {"zeta"}, {"zeta"}, {"zeta"}, {"zeta"}}), hostAndGuest, 30.0,
                     Parameters::production());
  EXPECT_EQ(quoteLocation({"zeta"}, "opening", zetas, {0, 4}),
            "Opening quote: the quoted words occur 5 times in the displayed timed units: in U0, U1, U2 and 2 more "
            "locations.");
}

// A word address is "W", an integer, an underscore and then the word's text, which may be empty as
// in "W0_". Unlike a unit label it may hold a minus sign. A missing underscore, missing digits, a
// letter after the digits or a number beyond 64 bits gives no index.
TEST(TranscriptReaderQuotes, WordIndex) {
  const struct {
    const char* address;
    std::optional<std::int64_t> index;
  } cases[] = {
      {"W12_fine", 12}, {"W0_", 0}, {"W-3_x", -3}, {"W12", std::nullopt}, {"X12_fine", std::nullopt},
      {"W_fine", std::nullopt}, {"W1x_fine", std::nullopt}, {"W99999999999999999999_big", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wordIndex(c.address), c.index) << c.address;
}

// One rejected answer and the full diagnostic it must produce. Cases that need neither another
// section nor an edited source leave the last two members at their defaults.
struct ValidationCase {
  const char* name;
  AnswerEntry entry;
  FailureClass failureClass;
  std::string field;
  // Set for the failures that come from matching a quote, where 0 is a real count. The other
  // failures carry no count at all.
  std::optional<std::int64_t> matchCount;
  // Extra lines that place the boundaries or the quote in time or in other units. A case may
  // expect them next to a failure they did not cause.
  std::vector<std::string> geometry;
  std::string summary;
  Section section = validationSection;
  // Edits the freshly built source before validation, to reach clock and duration states that the
  // fixture transcript does not have. The transcript passed to validate stays as it was.
  std::function<void(Source&)> change = nullptr;
};

// The rules run in a fixed order and the first one broken decides the class. Several answers break
// more than one: with both quotes unmatched the opening is reported, though the geometry still has
// a line for each boundary.
TEST(TranscriptReaderValidation, EveryFailureInRuleOrder) {
  const Transcript transcript = validationTranscript();
  // U1's "rose" is word 5, at 4.25 to 4.45 s, and the refused range starts at 4.3 s, so the two
  // overlap. The line is expected even though that answer fails on its focus label.
  const std::string roseOnRefused = "Opening U1 word W5 at 4.250\u20134.450 s overlaps UNSELECTABLE U2 at 4.300\u20134.600 s.";
  // The two quoteOutsideInterval cases are not reversed, since opening and ending share a word.
  // "we need" is words 8 to 9 and "we" is word 8, so the opening quote runs one word past the
  // ending. In the mirrored case the ending quote starts at word 8, before the opening at word 9.
  const std::vector<ValidationCase> cases{
      {"no timed word owned", entry("U4", edge("U4"), edge("U4")), FailureClass::noSelectableWords, "focus",
       std::nullopt, {}, "this section has no selectable words", Section{0, {2, 2}, {0, 11}, 0}},
      {"focus label not exact", entry("U04", quoted("U1", "rose"), edge("U4")), FailureClass::focusNotSelectable,
       "focus", std::nullopt, {roseOnRefused}, "focus must be an exact selectable displayed U label"},
      {"focus not owned", entry("U0", edge("U0"), edge("U0")), FailureClass::focusNotOwned, "focus", std::nullopt,
       {}, "focus U0 is not in this section's owned focus units"},
      {"opening on a refused unit", entry("U4", edge("U2"), edge("U4")), FailureClass::unitNotSelectable, "opening",
       std::nullopt, {}, "opening U2 is not an exact selectable displayed U label"},
      {"punctuation-only quote", entry("U4", quoted("U4", "..."), edge("U4")), FailureClass::quoteEmpty, "opening", 0,
       {}, "opening quote in U4 contains no spoken words; use null only when choosing the unit edge"},
      {"quote found elsewhere", entry("U4", quoted("U4", "alpha beta"), edge("U4")), FailureClass::quoteNoMatch,
       "opening", 0,
       {"Opening quote: the quoted words occur 3 times in the displayed timed units: in U6, U7\u2013U8 (across a "
        "unit boundary), U9."},
       "opening quote has 0 exact spoken-word matches inside U4 (U4 holds 5 native words)"},
      {"quote found twice", entry("U5", quoted("U5", "the same"), edge("U5")), FailureClass::quoteAmbiguous,
       "opening", 2, {}, "opening quote has 2 exact spoken-word matches inside U5 (U5 holds 4 native words)"},
      {"both boundaries fail", entry("U4", quoted("U4", "zzz"), quoted("U5", "nothing")), FailureClass::quoteNoMatch,
       "opening", 0,
       {"Opening quote: the quoted words do not occur in any displayed timed unit.",
        "Ending quote: the quoted words do not occur in any displayed timed unit."},
       "opening quote has 0 exact spoken-word matches inside U4 (U4 holds 5 native words)"},
      {"ending fails after an opening on refused material", entry("U3", quoted("U3", "1.5"), quoted("U4", "gamma")),
       FailureClass::quoteNoMatch, "ending", 0,
       {"Opening U3 word W6 at 4.500\u20134.700 s overlaps UNSELECTABLE U2 at 4.300\u20134.600 s.",
        "Ending quote: the quoted words occur once in the displayed timed units: in U7."},
       "ending quote has 0 exact spoken-word matches inside U4 (U4 holds 5 native words)"},
      {"reversed", entry("U4", edge("U5"), edge("U4")), FailureClass::boundariesReversed, "interval", std::nullopt,
       {}, "opening must precede ending in native word order"},
      {"opening quote after the ending", entry("U4", quoted("U4", "we need"), quoted("U4", "we")),
       FailureClass::quoteOutsideInterval, "opening", std::nullopt, {},
       "opening quote extends after the selected ending"},
      {"ending quote before the opening", entry("U4", quoted("U4", "need"), quoted("U4", "we need")),
       FailureClass::quoteOutsideInterval, "ending", std::nullopt, {},
       "ending quote begins before the selected opening"},
      {"focus outside the clip", entry("U5", edge("U4"), edge("U4")), FailureClass::focusOutsideInterval, "focus",
       std::nullopt, {}, "focus must be inside the opening\u2026ending interval"},
      {"blank title", entry("U4", edge("U4"), edge("U4"), " \n\t "), FailureClass::emptyTitle, "title", std::nullopt,
       {}, "empty title"},
      {"no media duration", entry("U4", edge("U4"), edge("U4")), FailureClass::mediaDurationUnknown, "interval",
       std::nullopt, {}, "W8_we\u2026W12_more cannot be checked against a media duration of 0.0", validationSection,
       [](Source& s) { s.mediaDuration = 0; }},
      {"media duration not a number", entry("U4", edge("U4"), edge("U4")), FailureClass::mediaDurationUnknown,
       "interval", std::nullopt, {}, "W8_we\u2026W12_more cannot be checked against a media duration of nan",
       validationSection, [](Source& s) { s.mediaDuration = std::numeric_limits<double>::quiet_NaN(); }},
      {"empty interval", entry("U4", edge("U4"), edge("U4")), FailureClass::intervalNotPositive, "interval",
       std::nullopt, {}, "W8_we\u2026W12_more is not a positive interval (9.200\u20139.200 s)", validationSection,
       [](Source& s) { s.words[8].start = 9.2; }},
      {"ends after the media", entry("U4", edge("U4"), edge("U4")), FailureClass::endsAfterMedia, "interval",
       std::nullopt, {}, "W8_we\u2026W12_more ends at 9.200 s, after the media ends at 9.000 s", validationSection,
       [](Source& s) { s.mediaDuration = 9.0; }},
      {"a word clock outside", entry("U4", edge("U4"), edge("U4")), FailureClass::wordClockOutsideInterval,
       "interval", std::nullopt, {"Selected W10 is at 8.500\u20139.500 s; boundaries cover 8.000\u20139.200 s."},
       "a selected word has a native clock outside the proposed media interval", validationSection,
       [](Source& s) { s.words[10].end = 9.5; }},
      {"across a refused range", entry("U9", edge("U9"), edge("U11")), FailureClass::crossesRefusedRange, "interval",
       std::nullopt, {}, "W23_alpha\u2026W28_now crosses a decoder-refused range at 0:00:30",
       Section{0, {1, 11}, {0, 11}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because a change edits its words or duration in place and would
    // otherwise leak into the cases after it.
    Source source = validationSource();
    if (c.change) c.change(source);
    const Verdict verdict = validate(c.entry, c.section, source, transcript, validationRecording, LoudnessEnvelope());
    ASSERT_NE(verdict.failure(), nullptr);
    // Compares the whole diagnostic, so a changed summary, count or geometry line fails the test
    // even when the class is still right.
    EXPECT_EQ(*verdict.failure(),
              (Diagnostic{c.failureClass, c.field, c.matchCount, c.geometry, c.summary}));
  }
}

// Accepted answers, with the end of the clip as the main subject: it is the last word's end plus
// 0.5 s, held back by the media's end and by the next word's start.
TEST(TranscriptReaderValidation, AcceptedClips) {
  const Source source = validationSource();
  const Transcript transcript = validationTranscript();
  const LoudnessEnvelope none;
  {
    SCOPED_TRACE("a unit's edges, title trimmed, padded end without loudness");
    const Verdict verdict =
        validate(entry("U4", quoted("U4", "we need"), edge("U4"), "  Need more \n"), validationSection, source,
                 transcript, validationRecording, none);
    ASSERT_NE(verdict.accepted(), nullptr);
    // The last word ends at 9.2 s and the next starts at 12.0 s, so the full pad fits and the clip
    // ends at 9.7 s. The excerpt joins the words "3" and ".5" into "3.5".
    EXPECT_EQ(*verdict.accepted(), (Clip{clipID(validationRecording, "W8_we", "W12_more"), "W8_we", "W12_more", "Need more",
                                         8.0, 9.7, "we need 3.5 more"}));
  }
  {
    // The clip runs from word 12, the last of U4, to word 16. One shared word is enough for the
    // focus U4 to count as inside it.
    SCOPED_TRACE("a focus that shares one word with the clip");
    const Verdict verdict =
        validate(entry("U4", quoted("U4", "more"), edge("U5")), validationSection, source, transcript, validationRecording, none);
    ASSERT_NE(verdict.accepted(), nullptr);
    EXPECT_EQ(verdict.accepted()->opening, "W12_more");
    EXPECT_EQ(verdict.accepted()->ending, "W16_same");
    EXPECT_DOUBLE_EQ(verdict.accepted()->end, 12.95 + 0.5);
  }
  {
    // A last word that ends exactly with the media is accepted. The pad would reach 9.7 s, so the
    // clip's end is cut back to 9.2 s.
    SCOPED_TRACE("the last word ends where the media ends");
    Source ending = source;
    ending.mediaDuration = 9.2;
    const Verdict verdict =
        validate(entry("U4", edge("U4"), edge("U4")), validationSection, ending, transcript, validationRecording, none);
    ASSERT_NE(verdict.accepted(), nullptr);
    EXPECT_DOUBLE_EQ(verdict.accepted()->end, 9.2);
  }
  {
    // U0 ends at 0.45 s and the padded end would be 0.95 s, but the guest's word starts at 0.65 s.
    // The clip stops there, so the pad does not take in speech that was not chosen.
    SCOPED_TRACE("the next word 0.2 s after the last one bounds the end");
    const Transcript close = transcriptOf({timedSegment("host", {{"one", 0.0, 0.2}, {"two", 0.25, 0.45}}),
                                           timedSegment("guest", {{"three", 0.65, 0.9}})});
    const Source closeSource(close, hostAndGuest, 20.0, Parameters::production());
    const Verdict verdict =
        validate(entry("U0", edge("U0"), edge("U0")), Section{0, {0, 1}, {0, 1}, 0}, closeSource, close, validationRecording, none);
    ASSERT_NE(verdict.accepted(), nullptr);
    EXPECT_DOUBLE_EQ(verdict.accepted()->end, 0.65);
  }
}

// Both word indexes are inclusive and the excerpt holds at most twelve spoken words. Words 0 to 11
// fit whole; one more word is replaced by an ellipsis.
TEST(TranscriptReaderValidation, OpeningExcerpt) {
  std::vector<Word> words;
  for (int i = 0; i < 14; ++i) words.push_back(Word{i, "w" + std::to_string(i), double(i), i + 0.5});
  EXPECT_EQ(openingExcerpt(0, 11, words), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11");
  EXPECT_EQ(openingExcerpt(0, 12, words), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 \u2026");
  EXPECT_EQ(openingExcerpt(2, 2, words), "w2");
  // A word that attaches to the one before it does not use up a place. "w11" and ".5" count as
  // one, so 13 transcript words fit and no ellipsis follows.
  words[12].text = ".5";
  EXPECT_EQ(openingExcerpt(0, 12, words), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11.5");
  // With word 13 also in the range, something is left out after the joined word, so the ellipsis
  // returns.
  words[12].text = "-based";
  EXPECT_EQ(openingExcerpt(0, 13, words), "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11-based \u2026");
}

// The range reaches 3 s beyond the section's first and last timed words and is then clamped to the
// media. Here 1.5 - 3 is raised to 0 and 40 + 3 is lowered to 41.
TEST(TranscriptReaderValidation, LoudnessRange) {
  const Source spread(transcriptOf({timedSegment("host", {{"early", 1.5, 2.0}}),
                                    timedSegment("guest", {{"late", 39.0, 40.0}})}),
                      hostAndGuest, 41.0, Parameters::production());
  EXPECT_EQ(loudnessRange(Section{0, {0, 1}, {0, 1}, 0}, spread), (SecondsRange{0, 41}));
  const Source source = validationSource();
  // U4 is spoken from 8.0 to 9.2 s, far from both ends of the media, so the margin applies in full
  // on each side.
  EXPECT_EQ(loudnessRange(Section{0, {4, 4}, {4, 4}, 0}, source), (SecondsRange{5.0, 9.2 + 3}));
  // U2 is a refused unit without timed words, which gives the empty range at zero rather than a
  // range around the refused time.
  EXPECT_EQ(loudnessRange(Section{0, {2, 2}, {2, 2}, 0}, source), (SecondsRange{0, 0}));
}

}  // namespace
}  // namespace dedava::TranscriptReader
