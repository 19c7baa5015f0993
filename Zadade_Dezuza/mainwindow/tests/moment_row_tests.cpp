// A clip row's texts: quote only while untrimmed, "No title", the meta line
// with the recording name only with several recordings, the start made
// whole, the export chips and the accessibility texts.
#include "mainwindow/dezuza_moment_row.h"

#include <gtest/gtest.h>

#include <limits>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaExportMark::Kind;

// The clip's own range and shownRange take the same start and end, so a row starts out untrimmed;
// a test trims it by changing shownRange alone. Passing std::nullopt as the title makes an
// untitled clip.
DezuzaMomentRow row(std::optional<std::string> title = "Opening", double start = 65.2, double end = 80.2) {
  DezuzaMomentRow made;
  made.rank = 2;
  made.moment = DezuzaMoment(Uuid::random(), "Talk.mov", 600,
                             ClipCandidate::llm(Uuid::random(), start, end, ClipCandidate::Category::story, "reason",
                                                "We made it", std::move(title)));
  made.shownRange = {start, end};
  return made;
}

DezuzaExportRecord exportAt(const std::string& mediaPath) {
  DezuzaExportRecord record;
  record.mediaPath = mediaPath;
  return record;
}

TEST(MomentRowTest, RowTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    // Printed with each failed check, since several rows share the same title.
    std::string label;
    DezuzaMomentRow value;
    std::string title;
    std::optional<std::string> quote;
    std::string meta;  // without the recording name
    std::string summary;
    // Rounding differs by value. A length rounds to the nearest second, so -3 to 0.5 lasts 3.5 s
    // and reads 0:04. Positions drop the fraction, so an end of 5.6 reads 0:05 and 0.5 reads 0:00.
    // A start of 4.9995 still reads 0:05, not 0:04, and a start below zero reads 0:00.
    std::string helpTag;
  } cases[] = {
      {"untrimmed", row(), "Opening", "\u201CWe made it\u201D", "0:15  story  at 1:05",
       "\u201CWe made it\u201D, 15 seconds long, at 1:05, story", "Opening \u2014 1:05\u20131:20 \u00B7 0:15"},
      {"trimmed by a fraction",
       [] {
         auto r = row();
         // The length is now 14.9 s, which still reads 0:15, and the end still reads 1:20. The
         // quote alone disappears, so trimming is judged by the exact range and not by the
         // displayed times.
         r.shownRange.end = 80.1;
         return r;
       }(),
       "Opening", std::nullopt, "0:15  story  at 1:05", "15 seconds long, at 1:05, story",
       "Opening \u2014 1:05\u20131:20 \u00B7 0:15"},
      {"untitled", row(std::nullopt), "No title", "\u201CWe made it\u201D", "0:15  story  at 1:05",
       "\u201CWe made it\u201D, 15 seconds long, at 1:05, story", "No title \u2014 1:05\u20131:20 \u00B7 0:15"},
      {"negative start", row("A", -3, 0.5), "A", "\u201CWe made it\u201D", "0:04  story  at 0:00",
       "\u201CWe made it\u201D, 4 seconds long, at 0:00, story", "A \u2014 0:00\u20130:00 \u00B7 0:04"},
      {"under a second", row("A", 4.9995, 5.6), "A", "\u201CWe made it\u201D", "0.6 s  story  at 0:05",
       "\u201CWe made it\u201D, 0.6 seconds long, at 0:05, story", "A \u2014 0:05\u20130:05 \u00B7 0.6 s"},
      {"without a quote",
       [] {
         auto r = row();
         // An empty quote counts as none even though the range is untrimmed, so no pair of empty
         // quotation marks appears and the summary begins with the length.
         r.moment.candidate.quote.clear();
         return r;
       }(),
       "Opening", std::nullopt, "0:15  story  at 1:05", "15 seconds long, at 1:05, story",
       "Opening \u2014 1:05\u20131:20 \u00B7 0:15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.titleText(), c.title) << c.label;
    EXPECT_EQ(c.value.quoteLine(), c.quote) << c.label;
    EXPECT_EQ(c.value.metaLine(false), c.meta) << c.label;
    EXPECT_EQ(c.value.accessibilitySummary(), c.summary) << c.label;
    EXPECT_EQ(c.value.helpTag(), c.helpTag) << c.label;
    EXPECT_EQ(c.value.accessibilityLabel(), "Clip 2, " + c.title) << c.label;
    // No row here has an export mark, and without one there is no chip.
    EXPECT_EQ(c.value.chip(), std::nullopt) << c.label;
  }
  // NaN and infinity have no whole second, so both fall back to 0.
  EXPECT_EQ(DezuzaMomentRow::wholeStart(nan), 0);
  EXPECT_EQ(DezuzaMomentRow::wholeStart(std::numeric_limits<double>::infinity()), 0);
}

TEST(MomentRowTest, TheExactUntrimBringsTheQuoteBack) {
  auto r = row();
  // Only 0.05 s later and still shown as 1:05, yet enough to count as trimmed.
  r.shownRange.start = 65.25;
  EXPECT_FALSE(r.quoteLine());
  // The same literal as the default start gives the same double, so an exact comparison holds
  // again.
  r.shownRange.start = 65.2;
  EXPECT_TRUE(r.quoteLine());
}

TEST(MomentRowTest, TheRecordingNameOnlyWithSeveralRecordings) {
  auto r = row();
  EXPECT_EQ(r.metaLine(true), "0:15  story  Talk.mov  at 1:05");
  // metaLine takes the choice as its argument, while the summary follows showsSource, which is
  // still off here.
  EXPECT_EQ(r.accessibilitySummary().find("Talk.mov"), std::string::npos);
  r.showsSource = true;
  EXPECT_EQ(r.accessibilitySummary(), "\u201CWe made it\u201D, 15 seconds long, at 1:05, story, Talk.mov");
}

TEST(MomentRowTest, ChipsNameTheExportsFolder) {
  auto r = row();
  // The mark alone is enough for a chip; with no record to name the folder, the help falls back to
  // "a folder".
  r.exportMark = Kind::exported;
  ASSERT_TRUE(r.chip());
  EXPECT_EQ(r.chip()->helpTag, "Exported to a folder. Click to show the file in the file manager.");
  // The help names the folder that holds the file, so "Opening.mp4" is cut from the path.
  r.shownExport = exportAt("/home/me/Clips/Opening.mp4");
  EXPECT_EQ(r.chip()->text, "Exported");
  EXPECT_TRUE(r.chip()->tinted);
  // The 2 is the row's rank, and the last part follows the export mark, so the identifier changes
  // with the state.
  EXPECT_EQ(r.chip()->identifier, "dezuza.momentRow.2.exported");
  EXPECT_EQ(r.chip()->helpTag, "Exported to /home/me/Clips. Click to show the file in the file manager.");
  EXPECT_TRUE(r.accessibilitySummary().ends_with(", story, Exported"));
  EXPECT_FALSE(r.revealedFiles().empty());

  // The record stays the same and only the mark changes; the chip loses its tint and its help
  // explains why the file no longer matches.
  r.exportMark = Kind::editedSinceExport;
  EXPECT_EQ(r.chip()->text, "Edited since export");
  EXPECT_FALSE(r.chip()->tinted);
  EXPECT_EQ(r.chip()->identifier, "dezuza.momentRow.2.editedSinceExport");
  EXPECT_EQ(r.chip()->helpTag,
            "Exported to /home/me/Clips, but the trim, captions or export settings have changed since. Export again "
            "to get a file that matches. Click to show the newest earlier file in the file manager.");
  EXPECT_TRUE(r.accessibilitySummary().ends_with(", story, Edited since export"));
}

}  // namespace
}  // namespace dedava::dezuza
