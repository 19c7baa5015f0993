// The state behind the library screen: the sessions and the library's
// problem as the host hands them in, the browsing state it keeps for the
// window (search, filter, sort), what that makes visible (chips with their
// counts, "3 of 8", the empty panel, the date sections), the card under the
// pointer, the session whose Move to Trash confirmation is showing, and the
// clocks: the list's minute tick, on which sections are grouped, and each
// card's own recency schedule, on which its relative times are computed.
// One timer on the UI executor's clock is set to the earliest of them.
//
// The screen changes no library data: opening, choosing recordings and
// moving a session to the Trash go to the host's actions. UI thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/lifetime.h"
#include "library/dezuza_calendar.h"
#include "library/dezuza_library_browsing.h"
#include "library/dezuza_library_entry.h"
#include "library/dezuza_recency_schedule.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaLibraryScreenModel {
 public:
  using State = DezuzaLibraryBrowsing::State;

  // What the host binds to the session model.
  struct Actions {
    std::function<void(const std::vector<std::filesystem::path>&)> onChoose;  // start from chosen recordings
    std::function<void(const DezuzaLibraryEntry&)> onOpen;                    // open (resume) a session
    std::function<void(const DezuzaLibraryEntry&)> onDelete;                  // move a session to the Trash
  };

  struct Chip {
    DezuzaLibraryFilter filter = DezuzaLibraryFilter::all;
    std::string title;  // "All"
    int count = 0;      // what the filter would show under the current search
    bool isSelected = false;
    std::string accessibilityLabel;  // "Unfinished, 2"
    bool operator==(const Chip&) const = default;
  };

  static constexpr std::string_view title = "Your recordings";
  static constexpr std::string_view subtitle = "Drop video or audio anywhere here. We\u2019ll find the moments.";
  static constexpr std::string_view searchPrompt = "Search recordings";
  static constexpr std::string_view sortLabel = "Sort";
  static constexpr std::string_view sortHelp = "Sort recordings";
  static constexpr std::string_view showAllTitle = "Show All Recordings";
  static constexpr std::string_view moveToTrashButton = "Move to Trash";
  static constexpr std::string_view deleteMessage =
      "Moves this session and its saved edits to the Trash, where you can recover it. Exported clips and the "
      "original recording stay where they are.";

  // `browsing` belongs to the host and outlives the model. `calendar` gives
  // the user's current calendar each time one is needed.
  DezuzaLibraryScreenModel(std::vector<DezuzaLibraryEntry> entries, std::optional<std::string> problem,
                           Observable<State>& browsing, Actions actions, MainExecutor& ui,
                           std::function<DezuzaCalendar()> calendar = &DezuzaCalendar::current);
  ~DezuzaLibraryScreenModel();
  DezuzaLibraryScreenModel(const DezuzaLibraryScreenModel&) = delete;
  DezuzaLibraryScreenModel& operator=(const DezuzaLibraryScreenModel&) = delete;

  // Raised after every change the screen shows.
  Observable<std::uint64_t> revision{0};

  // ---- inputs ----------------------------------------------------------------
  const std::vector<DezuzaLibraryEntry>& entries() const { return entries_; }
  void setEntries(std::vector<DezuzaLibraryEntry> entries);
  const std::optional<std::string>& problem() const { return problem_; }
  void setProblem(std::optional<std::string> problem);
  DezuzaCalendar calendar() const { return calendar_(); }
  MainExecutor& uiExecutor() const { return ui_; }

  // ---- the screen is shown -----------------------------------------------------
  // Starts the clocks (the list and the cards take the time now); hiding
  // stops them, and showing again starts them anew, with no card hovered and
  // no Move to Trash waiting for its confirmation.
  void appear();
  void disappear();
  bool isShown() const { return shown_; }

  // ---- browsing ------------------------------------------------------------------
  const State& browsing() const { return browsing_.get(); }
  void setSearchText(std::string text);
  void selectFilter(DezuzaLibraryFilter filter);  // the search text and sort stay
  void setSort(DezuzaLibrarySort sort);
  // The empty panel's button: clears the search, then selects All.
  void showAllRecordings();
  std::string sortTitle() const;  // "Recently updated" or "Name"

  const std::vector<DezuzaLibraryEntry>& visibleEntries() const { return visible_; }
  std::vector<Chip> chips() const;
  // "3 of 8", only when some entries are hidden.
  std::optional<std::string> countText() const;
  // The panel when the library has sessions and none is visible.
  std::optional<DezuzaLibraryBrowsing::EmptyResult> emptyPanel() const;
  const std::vector<DezuzaLibraryBrowsing::Section>& sections() const { return sections_; }

  // ---- clocks ----------------------------------------------------------------------
  // The list's time: the start of the minute of its last tick.
  TimePoint listNow() const { return listNow_; }
  // A card's time: the date of its schedule's last tick (the list's time for
  // a card without a clock).
  TimePoint cardNow(const std::filesystem::path& entryID) const;
  // When the timer goes off next; none while hidden.
  std::optional<TimePoint> nextTick() const { return scheduledFor_; }

  // ---- cards ---------------------------------------------------------------------
  const std::optional<std::filesystem::path>& hoveredEntryID() const { return hovered_; }
  void pointerEntered(const std::filesystem::path& entryID);
  // Clears the hover only while it is still this card's.
  void pointerLeft(const std::filesystem::path& entryID);
  // A double click, the card's accessible actions and the menu's Open: only
  // an openable session opens.
  void open(const DezuzaLibraryEntry& entry);
  void choose(const std::vector<std::filesystem::path>& recordings);

  // ---- Move to Trash ---------------------------------------------------------------
  const std::optional<DezuzaLibraryEntry>& pendingDelete() const { return pendingDelete_; }
  // The menu's Move to Trash…: shows the confirmation, moves nothing.
  void requestDelete(const DezuzaLibraryEntry& entry);
  // "Move Team Talk to Trash?", or "Move this session to Trash?" with none pending.
  std::string deleteTitle() const;
  // The destructive button: onDelete with the pending session once, then nothing is pending.
  void confirmDelete();
  // The dialog closed in another way (cancel, Escape): nothing is pending.
  void deleteDismissed();

 private:
  struct CardClock {
    TimePoint anchor;
    DezuzaRecencySchedule::Entries dates;
    TimePoint now;
    std::optional<TimePoint> pending;
  };

  void recompute();
  void changed();
  void syncCardClocks(TimePoint wallNow);
  void advanceClocks(TimePoint wallNow);
  void scheduleTick();
  void tick();

  std::vector<DezuzaLibraryEntry> entries_;
  std::optional<std::string> problem_;
  Observable<State>& browsing_;
  Actions actions_;
  MainExecutor& ui_;
  std::function<DezuzaCalendar()> calendar_;
  ObservationToken browsingToken_;

  std::vector<DezuzaLibraryEntry> visible_;
  std::vector<DezuzaLibraryBrowsing::Section> sections_;
  std::optional<std::filesystem::path> hovered_;
  std::optional<DezuzaLibraryEntry> pendingDelete_;

  bool shown_ = false;
  TimePoint listNow_;
  std::map<std::filesystem::path, CardClock> cardClocks_;
  std::optional<TimePoint> scheduledFor_;
  Lifetime lifetime_;  // the loop's ticks run only while the model lives
};

}  // namespace dedava::dezuza
