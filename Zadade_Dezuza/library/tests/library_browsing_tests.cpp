/*
 * Builds small lists of library entries in memory and checks how DezuzaLibraryBrowsing searches,
 * filters, orders and groups them, and what it says when nothing is left to show. Entries come
 * from session() and results are reduced to titles by names(), so a failed comparison prints
 * something readable. The grouping test passes one fixed instant, a minute past midnight in
 * Berlin, as the current time, so its result does not move with the clock.
 */
#include "library/dezuza_library_browsing.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using Filter = DezuzaLibraryFilter;
using Sort = DezuzaLibrarySort;

// 2025-03-10T00:01:00 in Berlin (UTC+1).
const TimePoint berlinMorning = TimePoint(std::chrono::seconds(1741561260));

// The folder in the path defaults to the name. Two entries whose names differ in case alone need
// separate `package` values when the path has to settle their order.
DezuzaLibraryEntry session(std::string name, TimePoint modifiedAt = berlinMorning, std::string package = "") {
  DezuzaLibraryEntry entry;
  entry.name = std::move(name);
  entry.modifiedAt = modifiedAt;
  entry.packageURL = "/Library/" + (package.empty() ? entry.name : package) + "/s.dedavaproj";
  return entry;
}

std::vector<std::string> names(const std::vector<DezuzaLibraryEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.name);
  return result;
}

TEST(LibraryBrowsingTests, SearchesOnePhraseIgnoringCaseAndAccents) {
  auto recorded = session("Monday");
  // The session is called "Monday", so the "keynote" case can succeed only through the second
  // recording's name.
  recorded.recordingNames = {"intro.mov", "Keynote Final.mp4"};
  const std::vector all{session("Team Talk"), session("Talk of the group"), session("Caf\xC3\xA9 chat"), recorded};
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // Expected names are in name order, not in the order of `all`. A query is trimmed first: "  talk
  // " finds what "talk" would, and one made of white space alone finds all four entries. The bytes
  // C3 A9 are é in UTF-8, which both "cafe" and "CAFÉ" must reach.
  const std::vector<Case> cases{
      {"  talk ", {"Talk of the group", "Team Talk"}},
      {"team talk", {"Team Talk"}},
      {"cafe", {"Caf\xC3\xA9 chat"}},
      {"CAFÉ", {"Caf\xC3\xA9 chat"}},
      {"keynote", {"Monday"}},
      {" \n\t", {"Caf\xC3\xA9 chat", "Monday", "Talk of the group", "Team Talk"}},
      {"nothing like it", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(DezuzaLibraryBrowsing::entries(all, c.query, Filter::all, Sort::name)), c.found) << c.query;
  }
}

TEST(LibraryBrowsingTests, FiltersLookAtPendingWorkAndReadableExports) {
  auto unfinished = session("Unfinished");
  unfinished.pendingSourceCount = 1;
  auto exported = session("Exported");
  exported.exports.push_back(DezuzaExportRecord{});
  // The copy keeps the export, so the load failure is the one thing that can keep this entry out
  // of the exported list.
  auto unreadable = exported;
  unreadable.name = "Unreadable";
  unreadable.loadFailure = "This session could not be read: damaged.";
  auto damagedHistory = session("Damaged history");
  // `exports` stays empty here: a history that could not be read does not count as having exports.
  damagedHistory.exportsLoadFailure = "The file is damaged.";
  const std::vector all{unfinished, exported, unreadable, damagedHistory};
  EXPECT_EQ(names(DezuzaLibraryBrowsing::entries(all, "", Filter::unfinished, Sort::name)),
            std::vector<std::string>{"Unfinished"});
  EXPECT_EQ(names(DezuzaLibraryBrowsing::entries(all, "", Filter::exported, Sort::name)),
            std::vector<std::string>{"Exported"});
  EXPECT_EQ(DezuzaLibraryBrowsing::entries(all, "", Filter::all, Sort::name).size(), 4u);
}

TEST(LibraryBrowsingTests, OrdersByDateThenNameThenPath) {
  const TimePoint earlier = berlinMorning - std::chrono::hours(1);
  // "talk 2" comes before "Talk 2" in the input but after it in both results, in agreement with
  // their paths, /Library/a before /Library/b. Numbers inside names compare by value, which puts 2
  // ahead of 10.
  const std::vector all{session("Talk 10", earlier), session("talk 2", earlier, "b"), session("Talk 2", earlier, "a"),
                        session("Older", earlier - std::chrono::hours(1)), session("Newest")};
  EXPECT_EQ(names(DezuzaLibraryBrowsing::entries(all, "", Filter::all, Sort::recent)),
            (std::vector<std::string>{"Newest", "Talk 2", "talk 2", "Talk 10", "Older"}));
  EXPECT_EQ(names(DezuzaLibraryBrowsing::entries(all, "", Filter::all, Sort::name)),
            (std::vector<std::string>{"Newest", "Older", "Talk 2", "talk 2", "Talk 10"}));
}

TEST(LibraryBrowsingTests, SaysWhyNothingIsShown) {
  using Result = DezuzaLibraryBrowsing::EmptyResult;
  struct Case {
    std::string query;
    Filter filter;
    // How many recordings the query finds before the filter is applied; the messages quote this
    // number.
    int matches;
    Result result;
  };
  // Zero matches gives the search message whatever the filter. A blank query gives the filter's
  // own message, even with 4 matches. Otherwise the trimmed query is quoted, and the count picks
  // the wording: 1 gives "has" and "it", 2 or more "have" and "them".
  const std::vector<Case> cases{
      {"keynote",
       Filter::all,
       0,
       {"No matching recordings", "Try a different name or show all recordings.", "magnifyingglass"}},
      {"keynote",
       Filter::exported,
       0,
       {"No matching recordings", "Try a different name or show all recordings.", "magnifyingglass"}},
      {" ",
       Filter::unfinished,
       4,
       {"No unfinished recordings",
        "Recordings whose processing stopped partway appear here. Opening one picks up where it left off.",
        "pause.circle"}},
      {"",
       Filter::exported,
       4,
       {"No exported recordings", "Recordings you've exported clips from appear here.", "square.and.arrow.up"}},
      {" keynote ",
       Filter::exported,
       1,
       {"No exported recordings match \u201Ckeynote\u201D",
        "The recording matching \u201Ckeynote\u201D has no exported clips. Show all recordings to see it.",
        "square.and.arrow.up"}},
      {"keynote",
       Filter::exported,
       2,
       {"No exported recordings match \u201Ckeynote\u201D",
        "The 2 recordings matching \u201Ckeynote\u201D have no exported clips. Show all recordings to see them.",
        "square.and.arrow.up"}},
      {"keynote",
       Filter::unfinished,
       3,
       {"No unfinished recordings match \u201Ckeynote\u201D",
        "The 3 recordings matching \u201Ckeynote\u201D have no unfinished processing. Show all recordings to see them.",
        "pause.circle"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaLibraryBrowsing::emptyResult(c.query, c.filter, c.matches), c.result)
        << c.query << " " << rawValue(c.filter) << " " << c.matches;
  }
}

TEST(LibraryBrowsingTests, GroupsByCalendarDays) {
  const DezuzaCalendar berlin("Europe/Berlin");
  // Steps of 24 hours land on 00:01 local time each time, because Berlin has no clock change in
  // the 30 days before this date.
  const auto daysBefore = [](int days) { return berlinMorning - std::chrono::hours(24 * days); };
  // Two minutes before 00:01 is already yesterday, so elapsed time alone would group that entry
  // wrongly. Day 7 falls just outside "Last 7 days" and day 30 just outside "Last 30 days"; a
  // future date joins "Today".
  const std::vector visible{session("Future", berlinMorning + std::chrono::hours(30)),
                            session("Today", berlinMorning),
                            session("Yesterday 23:59", berlinMorning - std::chrono::minutes(2)),
                            session("6 days", daysBefore(6)),
                            session("7 days", daysBefore(7)),
                            session("29 days", daysBefore(29)),
                            session("30 days", daysBefore(30)),
                            session("Undated", DezuzaLibraryEntry::distantPast)};
  const auto sections = DezuzaLibraryBrowsing::sections(visible, Sort::recent, berlinMorning, berlin);
  // Pairing ids with names checks the order of sections, the order inside them and that no empty
  // section appears, all in one comparison.
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  for (const auto& section : sections) seen.emplace_back(section.id(), names(section.entries));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                      {"Today", {"Future", "Today"}},
                      {"Last 7 days", {"Yesterday 23:59", "6 days"}},
                      {"Last 30 days", {"7 days", "29 days"}},
                      {"Older", {"30 days", "Undated"}},
                  }));

  // Date headings make no sense in name order, so everything goes into one section; an empty list
  // gives no section at all under either order.
  const auto byName = DezuzaLibraryBrowsing::sections(visible, Sort::name, berlinMorning, berlin);
  ASSERT_EQ(byName.size(), 1u);
  EXPECT_EQ(byName[0].id(), "all");
  EXPECT_EQ(byName[0].entries.size(), visible.size());
  EXPECT_TRUE(DezuzaLibraryBrowsing::sections({}, Sort::recent, berlinMorning, berlin).empty());
  EXPECT_TRUE(DezuzaLibraryBrowsing::sections({}, Sort::name, berlinMorning, berlin).empty());
}

TEST(LibraryBrowsingTests, ChoicesReadBackOnlyFromTheirExactLabels) {
  for (auto filter : DezuzaLibraryBrowsing::allFilters) EXPECT_EQ(libraryFilterFromRawValue(rawValue(filter)), filter);
  for (auto sort : DezuzaLibraryBrowsing::allSorts) EXPECT_EQ(librarySortFromRawValue(rawValue(sort)), sort);
  // Text that is not exactly a label gives nullopt rather than a default choice.
  EXPECT_EQ(libraryFilterFromRawValue("all"), std::nullopt);
  EXPECT_EQ(librarySortFromRawValue("Recently Updated"), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
