// What the list's entries are and what each row shows.
#include "transcriptpane/dezuza_transcript_rows.h"
#include "transcriptpane/tests/transcript_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace dedava::dezuza {
namespace {

using namespace transcript_fixtures;
using Entry = DezuzaTranscriptListEntry;
using Texts = DezuzaTranscriptRowTexts;
using Mark = DezuzaTranscriptHighlightedText::Mark;
using Span = DezuzaTranscriptHighlightedText::Span;

// Arguments left out keep their quiet defaults, so a case states just what it is about:
// marks(13.5) is a paused playhead, marks(14.2, true) a playing one. A blank query is not the same
// as no query: std::nullopt leaves matchQuery unset, while " " sets it, and the background checks
// rely on that difference.
DezuzaTranscriptRowDecoration marks(std::optional<double> playhead = std::nullopt, bool isPlaying = false,
                                    std::optional<std::string> matchQuery = std::nullopt, bool isCurrentMatch = false) {
  DezuzaTranscriptRowDecoration decoration;
  decoration.playhead = playhead;
  decoration.isPlaying = isPlaying;
  decoration.matchQuery = std::move(matchQuery);
  decoration.isCurrentMatch = isCurrentMatch;
  return decoration;
}

// "kind:id" per entry, with the header's rank instead of its clip id.
std::vector<std::string> describe(const std::vector<Entry>& entries) {
  std::vector<std::string> described;
  for (const auto& entry : entries) {
    // The optional members are read by kind, mark for a header and part for a line piece, and are
    // dereferenced without a check, so an entry of those kinds must carry them.
    switch (entry.kind) {
      case Entry::Kind::regionHeader:
        // The header is described by its rowId, so two headers on one line both end in "s1" and
        // the rank tells them apart.
        described.push_back("header#" + std::to_string(entry.mark->rank) + ":" + entry.rowId);
        break;
      case Entry::Kind::openClipStart: described.push_back("start:" + entry.id); break;
      case Entry::Kind::openClipEnd: described.push_back("end:" + entry.id); break;
      case Entry::Kind::linePiece:
        described.push_back(std::string(entry.part->inClip ? "in:" : "out:") + entry.id);
        break;
      case Entry::Kind::evidence: described.push_back("evidence:" + entry.id); break;
    }
  }
  return described;
}

// Runs clip and region layouts through derivedMaps and Entry::entries and compares the whole list
// in order, then checks the speaker label and rail of the line pieces. In an id such as s1-2 the
// last number is the piece's place within its line, counted from 0.
TEST(TranscriptRows, EntriesPlaceHeadersAndMarkersAroundThePiecesOfALine) {
  // Lines of four one-second words: 0–4, 10–14, 20–24.
  const std::vector<TranscriptLine> lines{line(0, 0, {"a", "b", "c", "d"}, "S1"),
                                          line(1, 10, {"e", "f", "g", "h"}, "S1"),
                                          line(2, 20, {"i", "j", "k", "l"}, "S2")};
  const SpeakerNames names{{"S1", "Ana"}, {"S2", "Ben"}};
  struct Case {
    const char* what;
    DezuzaTranscriptInclusion inclusion;
    std::vector<DezuzaTranscriptRegionMark> marks;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"the clip starts inside a line: header, start marker and the in-clip piece; nothing above the piece before",
       {12, 30},
       {regionMark(2, 12, 30, true)},
       {"out:s0-0", "out:s1-0", "header#2:s1", "start:s1-1.start", "in:s1-1", "in:s2-0", "end:s2-0.end"}},
      {"a line that holds both edges: start marker, the piece, end marker",
       {11, 13},
       {regionMark(2, 11, 13, true)},
       {"out:s0-0", "out:s1-0", "header#2:s1", "start:s1-1.start", "in:s1-1", "end:s1-1.end", "out:s1-2", "out:s2-0"}},
      {"another clip's header on a split line sits above its first piece only",
       {12, 30},
       {regionMark(2, 12, 30, true), regionMark(5, 10.5, 11, false)},
       {"out:s0-0", "header#5:s1", "out:s1-0", "header#2:s1", "start:s1-1.start", "in:s1-1", "in:s2-0",
        "end:s2-0.end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto maps = DezuzaTranscriptPaneModel::derivedMaps(lines, c.marks, c.inclusion, names);
    std::vector<DezuzaTranscriptDisplayRow> rows;
    // The rows are given nothing but their line, and no case expects an evidence entry.
    for (const auto& l : lines) rows.push_back({l});
    const auto entries = Entry::entries(rows, c.inclusion, maps, names);
    EXPECT_EQ(describe(entries), c.expected);
    for (const auto& entry : entries) {
      if (entry.kind != Entry::Kind::linePiece) continue;
      // Labels on first pieces only (line 1 repeats Ana's under its header);
      // the open rail on pieces in the clip.
      EXPECT_EQ(entry.speakerLabel.has_value(), entry.part->ordinal == 0) << entry.id;
      if (entry.part->inClip) {
        // Ends the test if the rail is absent, because the next check dereferences it.
        ASSERT_TRUE(entry.rail) << entry.id;
        EXPECT_EQ(entry.rail->tone, DezuzaTranscriptRowRail::Tone::open);
      }
    }
  }
}

TEST(TranscriptRows, HighlightedText) {
  const DezuzaTranscriptInclusion clip{10, 20};
  const TranscriptLine outside = line(0, 0, {"Le", "café", "ouvre."});
  const TranscriptLine inside = line(1, 12, {"Un", "CAFÉ", "noir."});  // words 12–13, 13–14, 14–15
  const TranscriptLine wide = line(2, 12, {"\U0001F600", "café"});     // the emoji takes two UTF-16 units
  struct Case {
    const char* what;
    TranscriptLine line;
    DezuzaTranscriptRowDecoration decoration;
    std::string text;
    std::vector<Span> spans;
  };
  // Spans are {start, length, mark}. In "Un CAFÉ noir." the second word starts at 3 and the third
  // at 8. The playhead 13.5 falls in the second word's 13–14 and 14.2 in the third's 14–15. In the
  // emoji line, two units and a blank come before "café", so it starts at 3 as well; counting code
  // points would give 2.
  const std::vector<Case> cases{
      {"a line outside the clip: every word secondary",
       outside,
       {},
       "Le café ouvre.",
       {{0, 2, Mark::outsideClip}, {3, 4, Mark::outsideClip}, {8, 6, Mark::outsideClip}}},
      {"a query with blanks and no accents marks the accented capitals",
       inside,
       marks(std::nullopt, false, "  cafe "),
       "Un CAFÉ noir.",
       {{3, 4, Mark::searchMatch}}},
      {"a query of blanks marks nothing", inside, marks(std::nullopt, false, "   "), "Un CAFÉ noir.", {}},
      {"paused inside the clip: the word under the playhead",
       inside,
       marks(13.5),
       "Un CAFÉ noir.",
       {{3, 4, Mark::pausedWord}}},
      {"playing: the word under the playhead", inside, marks(14.2, true), "Un CAFÉ noir.", {{8, 5, Mark::playingWord}}},
      {"offsets count UTF-16 units",
       wide,
       marks(13.5, false, "cafe"),
       "\U0001F600 caf\u00E9",
       {{3, 4, Mark::searchMatch}, {3, 4, Mark::pausedWord}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto highlighted = Texts::highlightedText(c.line, clip, c.decoration);
    EXPECT_EQ(highlighted.text, c.text);
    // The order of the spans counts too: where a word is both a match and under the paused
    // playhead, the search mark comes first.
    EXPECT_EQ(highlighted.spans, c.spans);
  }

  // Paused 0.02 s before the clip's end marks nothing; playing there does.
  const TranscriptLine last = line(3, 19, {"end."});
  // The playhead at 19.98 is still inside the word, which runs 19–20, so the missing mark comes
  // from being paused so near the clip's end at 20.
  EXPECT_TRUE(Texts::highlightedText(last, clip, marks(19.98)).spans.empty());
  EXPECT_EQ(Texts::highlightedText(last, clip, marks(19.98, true)).spans,
            (std::vector<Span>{{0, 4, Mark::playingWord}}));
  // A line without words: secondary unless it plays; no word is ever marked.
  EXPECT_TRUE(Texts::highlightedText(bareLine(4, 15, 16, "later"), clip, marks(15.5)).spans.empty());
  // The line at 25–26 lies past the clip, and with no words to mark one by one, a single span
  // covers all five units of its text.
  EXPECT_EQ(Texts::highlightedText(bareLine(4, 25, 26, "later"), clip, {}).spans,
            (std::vector<Span>{{0, 5, Mark::outsideClip}}));
}

TEST(TranscriptRows, BackgroundsTimesAndNames) {
  const DezuzaTranscriptInclusion clip{10, 20};
  // Runs 3–14 and so only overlaps the clip, from 10 on; the accent background expected below
  // shows that overlapping is enough.
  const TranscriptLine inside = bareLine(12, 3, 14, "x");
  const TranscriptLine outside = bareLine(1, 30, 31, "y");
  // The current match takes the stronger yellow even on a row in the clip, so it wins over the
  // accent tint.
  EXPECT_EQ(Texts::background(inside, clip, marks(std::nullopt, false, std::nullopt, true)),
            (ColorRef{ThemeColor::yellow, 0.30}));
  // A blank query still tints the row, since the background goes by matchQuery being set, although
  // the same kind of query marks no word in the text.
  EXPECT_EQ(Texts::background(outside, clip, marks(std::nullopt, false, " ")), (ColorRef{ThemeColor::yellow, 0.12}));
  EXPECT_EQ(Texts::background(inside, clip, {}), (ColorRef{ThemeColor::accent, 0.09}));
  EXPECT_EQ(Texts::background(outside, clip, {}), std::nullopt);

  EXPECT_EQ(Texts::timeColumn(-3), "0:00");
  // A time 0.0004 s short of the minute shows as the full minute, not as 0:59.
  EXPECT_EQ(Texts::timeColumn(59.9996), "1:00");
  EXPECT_EQ(Texts::timeColumn(std::numeric_limits<double>::infinity()), "0:00");
  EXPECT_EQ(Texts::lineIdentifier(bareLine(12, 3, 4)), "dezuza.transcript.line.12.3.0");
  // The start keeps its fraction in the identifier, and a whole start such as 3 above is written
  // 3.0.
  EXPECT_EQ(Texts::lineIdentifier(bareLine(2, 61.25, 62)), "dezuza.transcript.line.2.61.25");
  EXPECT_EQ(Texts::lineAccessibleLabel(DezuzaTranscriptSpeakerLabel::named("S1", "Ana"), bareLine(0, 65, 66, "Hi.")),
            "Ana, 1:05, Hi.");
  EXPECT_EQ(Texts::lineAccessibleLabel(DezuzaTranscriptSpeakerLabel::unlabelled(), bareLine(0, 5, 6, "Hi.")),
            "Unlabelled, 0:05, Hi.");
  // With no label the name and its comma are left out, unlike the unlabelled speaker above, who is
  // read out as "Unlabelled".
  EXPECT_EQ(Texts::lineAccessibleLabel(std::nullopt, bareLine(0, 5, 6, "Hi.")), "0:05, Hi.");

  const auto open = regionMark(3, 65.2, 130.9, true);
  const auto other = regionMark(7, 1, 1.5, false);
  EXPECT_EQ(Texts::regionHeaderIdentifier(open), "dezuza.transcript.regionHeader.3");
  // The ends drop their fractions, 130.9 giving 2:10, but the length of 65.7 s is rounded to 1:06,
  // so it can differ from the gap between the shown times.
  EXPECT_EQ(Texts::regionTimes(open), "1:05\u20132:10 \u00B7 1:06");
  // Both ends show as 0:01, so the half-second length is given in tenths instead.
  EXPECT_EQ(Texts::regionTimes(other), "0:01\u20130:01 \u00B7 0.5 s");
  EXPECT_EQ(Texts::regionHelp(open), "The clip you have open. Click to jump to its start.");
  EXPECT_EQ(Texts::regionHelp(other), "Clip #7 starts here. Click to open it.");
  EXPECT_EQ(Texts::regionColor(other), otherRailColor);
  EXPECT_EQ(otherRailColor, (ColorRef{ThemeColor::secondaryLabel, 0.75}));
  EXPECT_EQ(Texts::openClipEdgeLabel("#3", true), "#3 starts");
  // The flag picks the start, 65.25, over the end, 70; the tenth shown is 2, not 3.
  EXPECT_EQ(Texts::openClipEdgeTime({65.25, 70}, true), "1:05.2");
}

}  // namespace
}  // namespace dedava::dezuza
