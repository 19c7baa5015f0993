// The library screen's narrowing of its sessions: the search text, the filter
// chips and the sort, which sessions are visible and in which order, what the
// screen says when none is, and the date sections the visible sessions fall
// into. Pure functions of their arguments.
#pragma once

#include "library/dezuza_calendar.h"
#include "library/dezuza_library_entry.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// In chip order; the raw value is the chip's label.
enum class DezuzaLibraryFilter { all, unfinished, exported };
// In menu order; the raw value is the menu's label.
enum class DezuzaLibrarySort { recent, name };

std::string_view rawValue(DezuzaLibraryFilter filter);  // "All", "Unfinished", "Exported"
std::string_view rawValue(DezuzaLibrarySort sort);      // "Recently updated", "Name"
// Exactly the raw values, letter case included; none for anything else.
std::optional<DezuzaLibraryFilter> libraryFilterFromRawValue(std::string_view text);
std::optional<DezuzaLibrarySort> librarySortFromRawValue(std::string_view text);

struct DezuzaLibraryBrowsing {
  DezuzaLibraryBrowsing() = delete;

  static constexpr std::array<DezuzaLibraryFilter, 3> allFilters{
      DezuzaLibraryFilter::all, DezuzaLibraryFilter::unfinished, DezuzaLibraryFilter::exported};
  static constexpr std::array<DezuzaLibrarySort, 2> allSorts{DezuzaLibrarySort::recent, DezuzaLibrarySort::name};

  // The screen's choices, kept by the window for its whole life.
  struct State {
    std::string searchText;  // as typed, never trimmed here
    DezuzaLibraryFilter filter = DezuzaLibraryFilter::all;
    DezuzaLibrarySort sort = DezuzaLibrarySort::recent;
    bool operator==(const State&) const = default;
  };

  struct Section {
    std::optional<std::string> title;  // "Today", "Last 7 days", "Last 30 days", "Older"; none under the name sort
    std::vector<DezuzaLibraryEntry> entries;
    // The title, or "all" for the untitled section.
    std::string id() const { return title.value_or("all"); }
    bool operator==(const Section&) const = default;
  };

  // What the screen shows when no session is visible.
  struct EmptyResult {
    std::string title;
    std::string message;
    std::string systemImage;  // a symbol name
    bool operator==(const EmptyResult&) const = default;
  };

  // The query is trimmed of white space and line breaks and searched as one
  // phrase, ignoring letter case and accents, in the name and then in the
  // recording names. Recent: newest first; name: by name as a file manager
  // orders names; ties by name, then by package path.
  static std::vector<DezuzaLibraryEntry> entries(const std::vector<DezuzaLibraryEntry>& all, std::string_view query,
                                                 DezuzaLibraryFilter filter, DezuzaLibrarySort sort);
  // `searchMatches`: how many entries the query finds under the filter all.
  static EmptyResult emptyResult(std::string_view query, DezuzaLibraryFilter filter, int searchMatches);
  // The visible entries grouped under date headings (recent) or one untitled
  // section (name), in the order given.
  static std::vector<Section> sections(const std::vector<DezuzaLibraryEntry>& visible, DezuzaLibrarySort sort,
                                       TimePoint now, const DezuzaCalendar& calendar);

  // Whether the text holds the query, ignoring letter case and accents.
  static bool contains(std::string_view text, std::string_view query);
};

}  // namespace dedava::dezuza
