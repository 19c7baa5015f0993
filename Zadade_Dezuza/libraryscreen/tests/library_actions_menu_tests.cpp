/*
 * Checks the library menu as plain data, without widgets: whether Open is enabled, and what each
 * export of an entry is called and allows. Entries are built in memory, but export files are
 * written to a scratch folder, because make() decides from the disk whether an export is still
 * available.
 */
#include "libraryscreen/dezuza_library_actions_menu.h"
#include "libraryscreen/tests/library_fixtures.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::noon;
using testing::sessionNamed;
using testing::utc;

// Dated five seconds before noon, so a menu built for noon calls the export "just now". The preset
// follows the kind and shows up in the title.
DezuzaExportRecord record(const std::filesystem::path& media, DezuzaExportRecord::Kind kind, std::string title) {
  DezuzaExportRecord made;
  made.kind = kind;
  made.mediaPath = media.string();
  made.momentTitle = std::move(title);
  made.preset = kind == DezuzaExportRecord::Kind::clip ? "vertical" : "timeline";
  made.exportedAt = noon - std::chrono::seconds(5);
  return made;
}

TEST(DezuzaLibraryActionsMenu, NoExportsGivesNoExportsSubmenu) {
  const auto menu = DezuzaLibraryActionsMenu::make(sessionNamed("Team Talk"), true, noon, utc);
  EXPECT_TRUE(menu.isOpenEnabled);
  EXPECT_TRUE(menu.exports.empty());
  EXPECT_EQ(menu.exportsTitle(), std::nullopt);
}

// The entry's own order is kept, and a lost file changes an export's kind and title without
// removing it.
TEST(DezuzaLibraryActionsMenu, ExportsKeepTheirOrderAndSayWhenTheirFileIsGone) {
  dedava::testing::ScratchFolder folder("library-menu");
  const auto kept = folder.write("kept.mp4", "media");
  const auto gone = folder.write("gone.mp4", "media");
  const auto timeline = folder.write("timeline.mov", "media");
  DezuzaLibraryEntry entry = sessionNamed("Team Talk");
  entry.exports = {record(kept, DezuzaExportRecord::Kind::clip, "Newest"),
                   record(timeline, DezuzaExportRecord::Kind::timeline, "All clips, in order"),
                   record(gone, DezuzaExportRecord::Kind::clip, "Oldest")};
  // Removed before the menu is built, so the third export is unavailable while still counting
  // towards "Exports (3)".
  std::filesystem::remove(gone);

  const auto menu = DezuzaLibraryActionsMenu::make(entry, true, noon, utc);
  EXPECT_EQ(menu.exportsTitle(), "Exports (3)");
  ASSERT_EQ(menu.exports.size(), 3u);
  EXPECT_EQ(menu.exports[0].kind, DezuzaLibraryActionsMenu::Export::Kind::clip);
  EXPECT_EQ(menu.exports[0].title, "Newest \u2014 vertical \u00B7 just now");
  EXPECT_EQ(menu.exports[0].momentTitle, "Newest");
  EXPECT_EQ(menu.exports[1].kind, DezuzaLibraryActionsMenu::Export::Kind::reveal);
  EXPECT_EQ(menu.exports[1].title, "All clips, in order \u2014 timeline \u00B7 just now");
  EXPECT_EQ(menu.exports[2].kind, DezuzaLibraryActionsMenu::Export::Kind::unavailable);
  EXPECT_EQ(menu.exports[2].title, "Oldest \u2014 vertical \u00B7 just now \u2014 file moved or deleted");

  // The entry is unchanged; only the disk differs between the two calls.
  std::filesystem::remove(kept);
  const auto later = DezuzaLibraryActionsMenu::make(entry, true, noon, utc);
  EXPECT_EQ(later.exports[0].kind, DezuzaLibraryActionsMenu::Export::Kind::unavailable)
      << "the files are looked at each time the menu is built";
}

// The caller passes in whether the session can be opened, here taken from the entry itself.
TEST(DezuzaLibraryActionsMenu, AnUnopenableSessionHasOpenDisabled) {
  DezuzaLibraryEntry entry = sessionNamed("Team Talk");
  entry.loadFailure = "The project file is damaged.";
  EXPECT_FALSE(DezuzaLibraryActionsMenu::make(entry, entry.isOpenable(), noon, utc).isOpenEnabled);
}

}  // namespace
}  // namespace dedava::dezuza
