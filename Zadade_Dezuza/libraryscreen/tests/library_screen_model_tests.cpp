/*
 * Checks what the library screen model would show, without a window: chip counts, sections, the
 * empty panel, the delete confirmation and the hovered card. The fixture owns the browsing state
 * that the screen reads and changes, and its callbacks record the opened, deleted and chosen items
 * for the test to compare. Tests act through the model's methods or set `browsing` beforehand,
 * then read the result back. The clock is the manual executor's, so the midnight test moves time
 * by hand.
 */
#include "libraryscreen/dezuza_library_screen_model.h"
#include "libraryscreen/tests/library_fixtures.h"

#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <chrono>

namespace dedava::dezuza {

namespace {

using namespace std::chrono;
using testing::exportRecord;
using testing::sessionNamed;

// A screen over eight sessions on the manual executor's clock (UTC calendar):
// three unfinished, two exported, named so that "talk" matches three.
class ScreenModelTest : public ::testing::Test {
 protected:
  ScreenModelTest() {
    const TimePoint now = ui.wallNow();
    const char* names[] = {"Team Talk", "Pep Talk", "Small Talk", "Keynote", "Interview", "Podcast", "Lecture", "Demo"};
    for (int index = 0; index < 8; ++index) {
      // Ages run 1, 31, 61 up to 211 hours, so no two sessions share a time and the names are
      // listed from newest to oldest.
      DezuzaLibraryEntry entry = sessionNamed(names[index], now - hours(30 * index + 1));
      // Indexes 0, 3 and 6 are unfinished: Team Talk, Keynote and Lecture. With Pep Talk and
      // Interview exported below, "talk" finds one unfinished, one exported and one that is
      // neither.
      if (index % 3 == 0) entry.pendingSourceCount = 1;
      if (index == 1 || index == 4) entry.exports = {exportRecord()};
      entries.push_back(entry);
    }
  }

  // The actions capture the fixture and the screen works on its `browsing`, so the screen must go
  // first, as a local of the test does. The fixed UTC calendar keeps the day boundaries
  // independent of the machine's time zone.
  std::unique_ptr<DezuzaLibraryScreenModel> makeScreen(std::vector<DezuzaLibraryEntry> shown) {
    DezuzaLibraryScreenModel::Actions actions;
    actions.onOpen = [this](const DezuzaLibraryEntry& entry) { opened.push_back(entry.name); };
    actions.onDelete = [this](const DezuzaLibraryEntry& entry) { deleted.push_back(entry.name); };
    actions.onChoose = [this](const std::vector<std::filesystem::path>& files) { chosen = files; };
    return std::make_unique<DezuzaLibraryScreenModel>(std::move(shown), std::nullopt, browsing, std::move(actions), ui,
                                                      [] { return DezuzaCalendar("UTC"); });
  }

  // In the order of the chips: all, unfinished, exported.
  std::vector<int> chipCounts(const DezuzaLibraryScreenModel& screen) {
    std::vector<int> counts;
    for (const auto& chip : screen.chips()) counts.push_back(chip.count);
    return counts;
  }

  ManualMainExecutor ui;
  Observable<DezuzaLibraryBrowsing::State> browsing;
  std::vector<DezuzaLibraryEntry> entries;
  std::vector<std::string> opened;
  std::vector<std::string> deleted;
  std::vector<std::filesystem::path> chosen;
};

TEST_F(ScreenModelTest, ChipCountsFollowTheSearchWhateverTheFilter) {
  auto screen = makeScreen(entries);
  EXPECT_EQ(chipCounts(*screen), (std::vector{8, 3, 2}));
  // The same counts under each filter show that a chip counts what it would show if chosen, not
  // what is visible now. Clearing the search at the end of a pass gives the next one the same
  // start.
  for (DezuzaLibraryFilter filter : DezuzaLibraryBrowsing::allFilters) {
    screen->selectFilter(filter);
    screen->setSearchText("talk");
    EXPECT_EQ(chipCounts(*screen), (std::vector{3, 1, 1})) << rawValue(filter);
    screen->setSearchText("");
  }
  screen->selectFilter(DezuzaLibraryFilter::unfinished);
  const auto chips = screen->chips();
  EXPECT_TRUE(chips[1].isSelected);
  EXPECT_FALSE(chips[0].isSelected);
  EXPECT_EQ(chips[1].accessibilityLabel, "Unfinished, 3");
}

TEST_F(ScreenModelTest, TheCountShowsOnlyWhenSomeAreHidden) {
  auto screen = makeScreen(entries);
  // With all 8 visible, "8 of 8" would say nothing, so there is no text; a search or a filter
  // alone is enough to bring it up.
  EXPECT_EQ(screen->countText(), std::nullopt);
  screen->setSearchText("talk");
  EXPECT_EQ(screen->countText(), "3 of 8");
  screen->setSearchText("");
  screen->selectFilter(DezuzaLibraryFilter::exported);
  EXPECT_EQ(screen->countText(), "2 of 8");
}

TEST_F(ScreenModelTest, AnEmptyLibraryShowsOnlyTheHeaderAndZeroChips) {
  auto screen = makeScreen({});
  EXPECT_EQ(chipCounts(*screen), (std::vector{0, 0, 0}));
  EXPECT_EQ(screen->countText(), std::nullopt);
  // The panel is for a search or filter that hides everything; a library with nothing in it has
  // nothing to show again.
  EXPECT_EQ(screen->emptyPanel(), std::nullopt);
  EXPECT_TRUE(screen->sections().empty());
}

TEST_F(ScreenModelTest, NoMatchShowsThePanelWhoseButtonShowsEverything) {
  // Set before the screen is made, so this also checks that a new screen starts from the existing
  // browsing state.
  browsing.set({"nothing like this", DezuzaLibraryFilter::exported, DezuzaLibrarySort::name});
  auto screen = makeScreen(entries);
  ASSERT_TRUE(screen->emptyPanel());
  EXPECT_EQ(screen->emptyPanel()->title, "No matching recordings");
  EXPECT_TRUE(screen->sections().empty());

  screen->showAllRecordings();
  // The search and the filter are reset because they hide recordings; the sort order hides none
  // and stays at name.
  EXPECT_EQ(browsing.get(), (DezuzaLibraryBrowsing::State{"", DezuzaLibraryFilter::all, DezuzaLibrarySort::name}));
  EXPECT_EQ(screen->emptyPanel(), std::nullopt);
  EXPECT_EQ(screen->visibleEntries().size(), 8u);
}

TEST_F(ScreenModelTest, MoveToTrashConfirmedDeletesOnceCancelledNothing) {
  auto screen = makeScreen(entries);
  EXPECT_EQ(screen->deleteTitle(), "Move this session to Trash?");
  screen->requestDelete(entries[0]);
  EXPECT_EQ(screen->deleteTitle(), "Move Team Talk to Trash?");
  EXPECT_TRUE(deleted.empty()) << "asking moves nothing";
  screen->confirmDelete();
  // The first call has cleared the pending entry, so a second confirmation, as from a double
  // click, finds nothing to delete.
  screen->confirmDelete();
  EXPECT_EQ(deleted, std::vector<std::string>{"Team Talk"});
  EXPECT_FALSE(screen->pendingDelete());

  screen->requestDelete(entries[1]);
  screen->deleteDismissed();
  EXPECT_EQ(deleted.size(), 1u);
  EXPECT_FALSE(screen->pendingDelete());
}

TEST_F(ScreenModelTest, OnlyAnOpenableSessionOpens) {
  auto screen = makeScreen(entries);
  DezuzaLibraryEntry broken = entries[2];
  broken.loadFailure = "The project file is damaged.";
  // The load failure makes this call do nothing; only the next one reaches onOpen.
  screen->open(broken);
  screen->open(entries[3]);
  EXPECT_EQ(opened, std::vector<std::string>{"Keynote"});
  screen->choose({"/recordings/a.mov"});
  EXPECT_EQ(chosen, std::vector<std::filesystem::path>{"/recordings/a.mov"});
}

TEST_F(ScreenModelTest, ALaterEnterIsNotUndoneByAnEarlierLeave) {
  auto screen = makeScreen(entries);
  screen->pointerEntered(entries[0].id());
  screen->pointerEntered(entries[1].id());
  // Moving between neighbouring cards can report the new card's enter before the old card's leave.
  // A leave therefore clears the hover only if it names the card now hovered.
  screen->pointerLeft(entries[0].id());
  EXPECT_EQ(screen->hoveredEntryID(), entries[1].id());
  screen->pointerLeft(entries[1].id());
  EXPECT_FALSE(screen->hoveredEntryID());
}

// The screen keeps no hover and no confirmation across its absence: shown
// again, nothing is hovered and nothing waits to be moved to the Trash.
TEST_F(ScreenModelTest, ShownAgainNothingIsHoveredOrPendingDelete) {
  auto screen = makeScreen(entries);
  screen->appear();
  screen->pointerEntered(entries[0].id());
  screen->requestDelete(entries[1]);
  screen->disappear();
  screen->appear();
  EXPECT_FALSE(screen->hoveredEntryID());
  EXPECT_FALSE(screen->pendingDelete());
  // Without the reset on hiding, this would delete Pep Talk, which was asked about before the
  // screen went away.
  screen->confirmDelete();
  EXPECT_TRUE(deleted.empty()) << "a confirmation from before moves nothing";
}

TEST_F(ScreenModelTest, ACardMovesToTheWeekSectionWithinAMinuteOfMidnight) {
  // The manual clock starts at midnight UTC; a session changed at 23:50 the
  // day before, seen at 23:58, is today's until midnight passes.
  const TimePoint start = ui.wallNow();
  // The clock moves before the screen is made, so its first look is at 23:58.
  ui.advance(hours(23) + minutes(58));
  DezuzaLibraryEntry late = sessionNamed("Team Talk", start + hours(23) + minutes(50));
  auto screen = makeScreen({late});
  screen->appear();
  ASSERT_EQ(screen->sections().size(), 1u);
  EXPECT_EQ(screen->sections()[0].title, "Today");
  const std::string before = screen->sections()[0].title.value_or("");

  ui.advance(minutes(1));
  EXPECT_EQ(screen->sections()[0].title, "Today") << "23:59";
  // This lands on 00:00:01. The session is only some ten minutes old but belongs to the previous
  // calendar day, and the test calls nothing on the screen to make it regroup: its own tick has
  // to.
  ui.advance(minutes(1) + seconds(1));
  ASSERT_EQ(screen->sections().size(), 1u);
  EXPECT_EQ(screen->sections()[0].title, "Last 7 days");
  EXPECT_GE(screen->cardNow(late.id()), start + days(1)) << "the card's clock ticked at midnight too";

  screen->disappear();
  // A hidden screen leaves no tick scheduled.
  EXPECT_EQ(screen->nextTick(), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
