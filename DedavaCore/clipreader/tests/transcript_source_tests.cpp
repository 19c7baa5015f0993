/*
 * Builds sources from small transcripts and compares their rows, rendered lines and lookups with
 * exact expected values. A shared fixture of five rows and nine words serves the rendering and
 * index checks, while segments written out in place bring out the rules that close a unit. Further
 * tests cover the rows displayed around owned ones, the refusal of bad indices and bounds, and the
 * choice of speaker names. The times are literals, so pauses and overlaps can be worked out by
 * hand.
 */
#include "clipreader/transcript_reader_text.h"
#include "clipreader/tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

TEST(TranscriptReaderSource, RendersUnitsUntimedLinesAndRefusedRanges) {
  const Source source = planSource();
  EXPECT_EQ(source.rendered(),
            "[U0] [Host] So here's the plan.\n"
            "[U1] [Host] We start at noon.\n"
            "[U2] (after 2.7 s without timed words) [Guest] Right.\n"
            "UNTIMED [U3] Guest (no word clock): Thanks, everyone.\n"
            "UNSELECTABLE [U4] (the decoder refused this range)");
  // Marks go by word index over the whole source, not by token position in the line: 1 is "here's"
  // and 3 is "plan."
  EXPECT_EQ(source.render(0, 1, 3), "[U0] [Host] So \u25B6 here's the plan. \u25A0");
  ASSERT_EQ(source.rows.size(), 5u);
  EXPECT_EQ(source.rows[0].closure, Row::Closure::sentence);
  // U1 also has four words, ends in a full stop and is followed by 2.7 s of pause, yet the change
  // from Host to Guest is the reason recorded.
  EXPECT_EQ(source.rows[1].closure, Row::Closure::speakerChange);
  EXPECT_EQ(source.rows[2].closure, Row::Closure::end);
  EXPECT_EQ(source.rows[3].speaker, "Guest");
  EXPECT_EQ(source.rows[3].end, 17.5);
  EXPECT_EQ(source.unselectable, (std::vector<SecondsRange>{{18.0, 21.0}}));
  EXPECT_EQ(source.words[3].address(), "W3_plan.");
  EXPECT_EQ(source.voices[8], "Guest");
  // Row 1 holds words 4 to 7 and row 2 holds word 8. Rows 3 and 4 have no timed words and add
  // nothing, which is why they give nullopt when asked for alone.
  EXPECT_EQ(source.wordRange({1, 4}), (IndexRange{4, 8}));
  EXPECT_EQ(source.wordRange({3, 4}), std::nullopt);
  // Written as the subtraction the code performs, since the literal 2.7 need not be the same
  // double.
  EXPECT_EQ(source.pauseBefore(2), 15.0 - 12.3);
  EXPECT_EQ(source.pauseBefore(1), std::nullopt);
  EXPECT_EQ(source.pauseBefore(3), std::nullopt);
}

// A full stop does not close a unit that is still short: "Yes." is its first word, so the unit
// runs on to "that.", its fifth. A gap from 1.0 to 3.0 is exactly 2.0 s and already closes. The
// word bound gives way to a continuation piece, so with a bound of 1 the unit still takes ".5"
// after "15" before it closes.
TEST(TranscriptReaderSource, ClosureRules) {
  Parameters threeWords;
  threeWords.maximumRowWords = 3;
  Parameters oneWord;
  oneWord.maximumRowWords = 1;
  const Parameters& production = Parameters::production();
  const struct {
    const char* name;
    // Labels run in one sequence over timed units, untimed lines and refused ranges, so a refused
    // range at 0.5 takes U0 ahead of a word at 4.0. An unread range with a peak of 0.0 leaves no
    // row, while one with a peak of 0.1 or with no peak does.
    Transcript transcript;
    Parameters parameters;
    std::string rendered;
  } cases[] = {
      {"a sentence end closes a unit of four words or more",
       transcriptOf({timedSegment("host", {{"Yes.", 0.0, 0.2},
                                           {"I", 0.3, 0.4},
                                           {"agree", 0.5, 0.7},
                                           {"with", 0.8, 0.9},
                                           {"that.", 1.0, 1.2},
                                           {"More", 1.3, 1.4},
                                           {"follows", 1.5, 1.7}})}),
       production, "[U0] [Host] Yes. I agree with that.\n[U1] [Host] More follows"},
      {"a pause of exactly 2.0 s closes a unit and is noted",
       transcriptOf({timedSegment("host", {{"first", 0.0, 1.0}, {"second", 3.0, 3.5}})}), production,
       "[U0] [Host] first\n[U1] (after 2.0 s without timed words) [Host] second"},
      {"the length limit closes a unit and both lines say so",
       transcriptOf({timedSegment("host", {{"one", 0.0, 0.1},
                                           {"two", 0.2, 0.3},
                                           {"three", 0.4, 0.5},
                                           {"four", 0.6, 0.7},
                                           {"five", 0.8, 0.9}})}),
       threeWords,
       "[U0] [Host] one two three (display limit: continues in U1)\n[U1] (continued from U0) [Host] four five"},
      {"a continuation piece stays with its word",
       transcriptOf({timedSegment("host", {{"15", 0.0, 0.2}, {".5", 0.2, 0.4}, {"percent", 0.5, 0.9}})}), oneWord,
       "[U0] [Host] 15.5 (display limit: continues in U1)\n[U1] (continued from U0) [Host] percent"},
      {"a silent unread range is skipped, one without a peak is refused",
       transcriptOf({timedSegment("host", {{"before", 0.0, 1.0}, {"after", 1.2, 1.5}})},
                    {unread(1.0, 1.2, 0.0f), unread(5.0, 6.0, std::nullopt)}),
       production, "[U0] [Host] before after\nUNSELECTABLE [U1] (the decoder refused this range)"},
      {"a refused range before the first word is U0",
       transcriptOf({timedSegment(std::nullopt, {{"late", 4.0, 4.5}})}, {unread(0.5, 3.0, 0.1f)}), production,
       "UNSELECTABLE [U0] (the decoder refused this range)\n[U1] [unlabeled] late"},
      {"an unknown speaker key shows as itself; blank segments vanish",
       transcriptOf({timedSegment("S7", {{"hello", 0.0, 0.5}}), untimedSegment("host", " \n ", 1.0, 2.0)}),
       production, "[U0] [S7] hello"},
      {"a segment with unusable clocks becomes an untimed line",
       transcriptOf({timedSegment("host", {{"odd", 2.0, 1.0}}), timedSegment("guest", {{"fine", 5.0, 5.5}})}),
       production, "UNTIMED [U0] Host (no word clock): odd\n[U1] [Guest] fine"},
      {"no segments give no rows", transcriptOf({}), production, ""},
  };
  for (const auto& entry : cases) {
    const Source source(entry.transcript, hostAndGuest, 10.0, entry.parameters);
    EXPECT_EQ(source.rendered(), entry.rendered) << entry.name;
  }
}

TEST(TranscriptReaderSource, UncertainUntimedLineWidensTheDisplayedRows) {
  // The untimed segment from 4.5 to 5.5 overlaps Beta, which runs from 5.0 to 6.0, so the clocks
  // cannot settle which was spoken first. The line is therefore tied to U0 and U2, the timed units
  // on either side of it.
  const Source source(transcriptOf({timedSegment("host", {{"Alpha", 0.0, 1.0}}),
                                    untimedSegment("guest", "sure", 4.5, 5.5),
                                    timedSegment("host", {{"Beta", 5.0, 6.0}}),
                                    timedSegment("host", {{"Gamma", 10.0, 11.0}})}),
                      hostAndGuest, 20.0, Parameters::production());
  EXPECT_EQ(source.render(1),
            "UNTIMED [U1] Guest (no word clock; spoken order uncertain; associated with U0, U2; segment clock "
            "4.500\u2013"
            "5.500 s overlaps U2): sure");
  EXPECT_EQ(source.rows[1].untimed()->provenance,
            (UntimedProvenance{{2}, true, {0, 2}}));
  Parameters narrow;
  narrow.leadingContextSeconds = 0;
  narrow.trailingContextSeconds = 0;
  // With no context seconds, owning U0 still displays line U1, because U1 is tied to it. That line
  // does not pull in U2 in turn. U2 starts at 5.0, before U1 ends at 5.5, so U1 is displayed there
  // too. Nothing is tied to U3 or reaches its start at 10.0.
  const struct {
    IndexRange owned;
    IndexRange shown;
  } cases[] = {{{0, 0}, {0, 1}}, {{2, 2}, {1, 2}}, {{3, 3}, {3, 3}}};
  for (const auto& entry : cases) {
    EXPECT_EQ(source.displayedRows(entry.owned, narrow), entry.shown) << entry.owned.lower;
  }
  // Reaching U0, which ends at 1.0, from a start of 10.0 takes more than 9 s of leading context.
  EXPECT_EQ(source.displayedRows({3, 3}, Parameters::production()), (IndexRange{0, 3}));
}

// The lookups throw std::out_of_range, which derives from std::logic_error, so the broader type
// matches.
TEST(TranscriptReaderSource, IndicesOutsideTheSourceAreACallerFault) {
  const Source source = planSource();
  EXPECT_THROW(source.render(5), std::logic_error);
  EXPECT_THROW(source.render(-1), std::logic_error);
  EXPECT_THROW(source.pauseBefore(99), std::logic_error);
  EXPECT_THROW(source.wordRange({0, 9}), std::logic_error);
  EXPECT_THROW(source.displayedRows({2, 7}, Parameters::production()), std::logic_error);
  // Both rows exist here; it is the reversed order that is refused.
  EXPECT_THROW(source.displayedRows({3, 1}, Parameters::production()), std::logic_error);
  Source damaged = source;
  // The source has words 0 to 8, so drawing this row must fail in the checked lookup at word 9
  // instead of reading past the end.
  damaged.rows[0].kind = Row::Timed{0, 40};  // as a damaged stored record might say
  EXPECT_THROW(damaged.render(0), std::logic_error);
}

TEST(TranscriptReaderSource, RowBoundsBelowOneAreRefused) {
  for (std::int64_t bound : {0, -4}) {
    Parameters parameters;
    parameters.maximumRowWords = bound;
    try {
      // The transcript is empty, so the bound is refused even when no row would have to obey it.
      Source(transcriptOf({}), {}, 1.0, parameters);
      ADD_FAILURE() << bound;
    } catch (const InvalidParametersError& error) {
      EXPECT_EQ(std::string(error.what()), "The clip reader's parameter maximumRowWords is " + std::to_string(bound) +
                                               "; it must be at least 1.");
    }
  }
}

TEST(TranscriptReaderSpeakerNames, PersonLinksTrimmingAndFallback) {
  const Person named{Uuid::random(), "  Dana Reyes \n", std::nullopt, std::nullopt, {}};
  const Person blank{Uuid::random(), "   ", std::nullopt, std::nullopt, {}};
  std::vector<Speaker> speakers{
      Speaker{"rec/A", "Speaker A", "A", std::nullopt, named.id, std::nullopt, std::nullopt},
      Speaker{"rec/B", " Speaker B ", "B", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      Speaker{"rec/C", " Own C ", "C", std::nullopt, blank.id, std::nullopt, std::nullopt},
      Speaker{"rec/D", "Unknown link", "D", std::nullopt, Uuid::random(), std::nullopt, std::nullopt},
  };
  // A linked person's name wins and is trimmed. When that name is blank, the speaker's own display
  // name is used exactly as delivered, so " Own C " keeps its spaces, while " Speaker B ", which
  // has no link, is trimmed. A link to a person who is not in the list falls back to the display
  // name.
  const auto names = speakerNames(speakers, {named, blank});
  EXPECT_EQ(names, (SpeakerNames{{"rec/A", "Dana Reyes"},
                                 {"rec/B", "Speaker B"},
                                 {"rec/C", " Own C "},
                                 {"rec/D", "Unknown link"}}));
}

}  // namespace
}  // namespace dedava::TranscriptReader
