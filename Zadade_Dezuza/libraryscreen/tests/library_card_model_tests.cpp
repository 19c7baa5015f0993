/*
 * Checks the texts, badges and flags that a library card derives from an entry, with no widgets
 * involved. Each test fills in an entry, passes it to make() with a fixed time and calendar, and
 * compares the resulting card. A card reflects the entry as it was at that call, so a test that
 * changes the entry makes a new card.
 */
#include "libraryscreen/dezuza_library_card_model.h"
#include "libraryscreen/tests/library_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace dedava::dezuza {
namespace {

using testing::exportRecord;
using testing::noon;
using testing::sessionNamed;
using testing::utc;

// One row of the table: a change applied to a fresh entry and the texts expected from it. An empty
// optional means that the badge must be absent, which differs from a badge reading "0 clips".
struct CardCase {
  const char* what;
  std::function<void(DezuzaLibraryEntry&)> setUp;
  std::string factLine;
  std::string summary;
  std::optional<std::string> clipsBadge;
  std::optional<std::string> exportsBadge;
};

// The entries have no real date, so no age is added to the texts and each row shows the wording of
// its counts alone.
TEST(DezuzaLibraryCard, TextsAndBadgesFollowTheEntry) {
  const CardCase cases[] = {
      {"a finished session without clips", [](auto&) {}, "", "0 clips", "0 clips", std::nullopt},
      {"work pending and no clips yet", [](auto& e) { e.pendingSourceCount = 1; }, "Open to continue",
       "Unfinished \u2014 open to continue", std::nullopt, std::nullopt},
      {"one clip and two exports",
       [](auto& e) {
         // One clip and two exports cover the singular and plural forms. These counts go into the
         // badges and the spoken summary, while the fact line stays empty.
         e.momentCount = 1;
         e.exports = {exportRecord(), exportRecord()};
       },
       "", "1 clip \u00B7 2 exports", "1 clip", "2 exports"},
      {"one export", [](auto& e) { e.exports = {exportRecord()}; }, "", "0 clips \u00B7 1 export", "0 clips",
       "1 export"},
      {"a single recording that failed", [](auto& e) { e.failedSourceCount = 1; }, "Failed", "0 clips \u00B7 Failed",
       std::nullopt, std::nullopt},
      {"two of three failed",
       [](auto& e) {
         // With several recordings the failure is given as a share, "2 of 3 failed"; a single
         // recording reads just "Failed". The clips found so far keep their badge.
         e.sourceCount = 3;
         e.failedSourceCount = 2;
         e.momentCount = 2;
       },
       "2 of 3 failed", "3 recordings \u00B7 2 clips \u00B7 2 of 3 failed", "2 clips", std::nullopt},
      {"three recordings, all there", [](auto& e) { e.sourceCount = 3; }, "3 recordings", "3 recordings \u00B7 0 clips",
       "0 clips", std::nullopt},
      {"two of four simply missing",
       [](auto& e) {
         // None of the missing recordings is marked as trashed or replaced, so the plain word
         // "missing" is used.
         e.sourceCount = 4;
         e.missingSourceCount = 2;
       },
       "2 of 4 recordings missing", "4 recordings \u00B7 0 clips \u00B7 2 of 4 recordings missing", "0 clips",
       std::nullopt},
      {"two of four, one in the Trash and one replaced",
       [](auto& e) {
         // The two missing recordings have different causes, one each, so neither cause fits both
         // and the wording becomes "unavailable".
         e.sourceCount = 4;
         e.missingSourceCount = 2;
         e.trashedSourceCount = 1;
         e.replacedSourceCount = 1;
       },
       "2 of 4 recordings unavailable", "4 recordings \u00B7 0 clips \u00B7 2 of 4 recordings unavailable", "0 clips",
       std::nullopt},
      {"the only recording in the Trash",
       [](auto& e) {
         // The trashed recording is counted as missing too. As the only one, it is described
         // without an "of" count.
         e.missingSourceCount = 1;
         e.trashedSourceCount = 1;
       },
       "Recording in the Trash", "0 clips \u00B7 Recording in the Trash", "0 clips", std::nullopt},
      {"all replaced",
       [](auto& e) {
         // All the missing recordings share one cause, 2 replaced out of 2 missing, so the text
         // can name it.
         e.sourceCount = 2;
         e.missingSourceCount = 2;
         e.replacedSourceCount = 2;
       },
       "2 of 2 recordings replaced by other files",
       "2 recordings \u00B7 0 clips \u00B7 2 of 2 recordings replaced by other files", "0 clips", std::nullopt},
      {"pending work with a recording missing",
       [](auto& e) {
         // The missing recording takes the place of "Open to continue", since the work cannot
         // simply be resumed. With no clips yet, the summary says "Unfinished" instead of "0
         // clips".
         e.pendingSourceCount = 1;
         e.missingSourceCount = 1;
       },
       "Recording missing", "Unfinished \u00B7 Recording missing", std::nullopt, std::nullopt},
      {"read by an earlier version",
       [](auto& e) {
         e.outdatedSourceCount = 1;
         e.momentCount = 7;
       },
       "Read by an earlier version", "7 clips \u00B7 Read by an earlier version", "7 clips", std::nullopt},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.what);
    DezuzaLibraryEntry entry = sessionNamed("Team Talk");
    c.setUp(entry);
    const DezuzaLibraryCard card = DezuzaLibraryCard::make(entry, noon, utc);
    EXPECT_EQ(card.factLine, c.factLine);
    EXPECT_EQ(card.accessibilityValue, c.summary);
    // Reduces each badge to its label while keeping absence apart from any text, so one comparison
    // covers both.
    EXPECT_EQ(card.clipsBadge ? std::optional(card.clipsBadge->label) : std::nullopt, c.clipsBadge);
    EXPECT_EQ(card.exportsBadge ? std::optional(card.exportsBadge->label) : std::nullopt, c.exportsBadge);
    EXPECT_EQ(card.dateHelp, "") << "the distant past has no date";
  }
}

// Walks one entry through pending, pending with a recording missing, and missing only. The badge
// depends on pending work; the missing recording changes just its help text.
TEST(DezuzaLibraryCard, TheUnfinishedBadgeSaysWhetherTheRecordingsAreNeeded) {
  DezuzaLibraryEntry entry = sessionNamed("Team Talk");
  entry.pendingSourceCount = 1;
  const DezuzaLibraryCard ready = DezuzaLibraryCard::make(entry, noon, utc);
  ASSERT_TRUE(ready.unfinishedBadge);
  EXPECT_EQ(ready.unfinishedBadge->label, "Unfinished");
  EXPECT_EQ(ready.unfinishedBadge->symbol.text(), "pause.fill");
  EXPECT_EQ(ready.unfinishedBadge->help, DezuzaLibraryCard::unfinishedHelp);

  entry.missingSourceCount = 1;
  const DezuzaLibraryCard waiting = DezuzaLibraryCard::make(entry, noon, utc);
  ASSERT_TRUE(waiting.unfinishedBadge);
  EXPECT_EQ(waiting.unfinishedBadge->help, DezuzaLibraryCard::unfinishedMissingHelp);

  // The recording is still missing here, but without pending work there is no badge.
  entry.pendingSourceCount = 0;
  EXPECT_FALSE(DezuzaLibraryCard::make(entry, noon, utc).unfinishedBadge);
}

// Ten seconds before noon reads "just now" in both texts. The distant past stands for no date, so
// it yields no relative time instead of a huge age.
TEST(DezuzaLibraryCard, RelativeTimesAppearOnlyForARealDate) {
  DezuzaLibraryEntry entry = sessionNamed("Team Talk", noon - std::chrono::seconds(10));
  const DezuzaLibraryCard recent = DezuzaLibraryCard::make(entry, noon, utc);
  EXPECT_EQ(recent.factLine, "just now");
  EXPECT_EQ(recent.accessibilityValue, "0 clips \u00B7 just now");
  EXPECT_FALSE(recent.dateHelp.empty());

  entry.modifiedAt = DezuzaLibraryEntry::distantPast;
  EXPECT_FALSE(DezuzaLibraryCard::relativeTime(entry, noon, utc));
}

// The clips and the export are set on purpose: a load failure has to hide both badges and replace
// the spoken summary with its reason.
TEST(DezuzaLibraryCard, AnUnreadableSessionShowsItsReasonAndCannotBeOpened) {
  DezuzaLibraryEntry entry = sessionNamed("Team Talk");
  entry.momentCount = 3;
  entry.exports = {exportRecord()};
  entry.loadFailure = "The project file is damaged.";
  const DezuzaLibraryCard card = DezuzaLibraryCard::make(entry, noon, utc);
  EXPECT_FALSE(card.isOpenable);
  EXPECT_FALSE(card.clipsBadge);
  EXPECT_FALSE(card.exportsBadge);
  EXPECT_EQ(card.factLine, "");
  EXPECT_EQ(card.accessibilityValue, "The project file is damaged.");
  EXPECT_EQ(card.help, "");
  EXPECT_FALSE(card.showsPlayMark(true));
  EXPECT_EQ(card.actionsLabel, "Actions for Team Talk");

  // With the load failure cleared, a damaged clip list alone still prevents opening. The export
  // problem gets a text of its own, and the export badge remains because the entry still holds a
  // record.
  entry.loadFailure.reset();
  entry.momentLoadFailure = "The clip list is damaged.";
  entry.exportsLoadFailure = "bad JSON";
  const DezuzaLibraryCard curation = DezuzaLibraryCard::make(entry, noon, utc);
  EXPECT_FALSE(curation.isOpenable);
  EXPECT_EQ(curation.accessibilityValue, "The clip list is damaged.");
  EXPECT_EQ(curation.momentFailure, "The clip list is damaged.");
  EXPECT_EQ(curation.exportsFailure, "Export history unreadable \u2014 bad JSON");
  EXPECT_TRUE(curation.exportsBadge);
}

}  // namespace
}  // namespace dedava::dezuza
