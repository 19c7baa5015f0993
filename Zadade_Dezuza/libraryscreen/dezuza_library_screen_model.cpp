/*
 * Turns the entry list and the host's browsing state into what the screen shows, and keeps the
 * times its sections and cards are read against. Changed inputs go through changed(), which
 * recomputes the visible entries and sections, brings the card clocks in line while shown, and
 * raises revision last, so a listener reads finished state. The browsing setters only write the
 * host's observable; its didChange notification leads back to changed(). The timer takes its own
 * path through tick(), which advances the clocks before it recomputes. Hover and confirmation
 * changes raise revision without recomputing.
 */
#include "libraryscreen/dezuza_library_screen_model.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace dedava::dezuza {

namespace {

// Drops seconds and fractions: 10:04:59 becomes 10:04:00.
TimePoint startOfMinute(TimePoint when) { return std::chrono::floor<std::chrono::minutes>(when); }

// The sort is fixed because only the size of the result is used.
int visibleCount(const std::vector<DezuzaLibraryEntry>& entries, std::string_view query, DezuzaLibraryFilter filter) {
  return static_cast<int>(DezuzaLibraryBrowsing::entries(entries, query, filter, DezuzaLibrarySort::name).size());
}

}  // namespace

DezuzaLibraryScreenModel::DezuzaLibraryScreenModel(std::vector<DezuzaLibraryEntry> entries,
                                                   std::optional<std::string> problem, Observable<State>& browsing,
                                                   Actions actions, MainExecutor& ui,
                                                   std::function<DezuzaCalendar()> calendar)
    : entries_(std::move(entries)),
      problem_(std::move(problem)),
      browsing_(browsing),
      actions_(std::move(actions)),
      ui_(ui),
      calendar_(std::move(calendar)),
      listNow_(startOfMinute(ui.wallNow())) {
  // recompute() reads the value back through browsing_.get(), so other notifications than
  // didChange are ignored.
  browsingToken_ = browsing_.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) changed();
  });
  // Fills the visible entries and sections at once; no clock or timer starts before appear().
  recompute();
}

DezuzaLibraryScreenModel::~DezuzaLibraryScreenModel() = default;

void DezuzaLibraryScreenModel::setEntries(std::vector<DezuzaLibraryEntry> entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);  // a confirmation showing keeps the session it names
  changed();
}

void DezuzaLibraryScreenModel::setProblem(std::optional<std::string> problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  changed();
}

void DezuzaLibraryScreenModel::appear() {
  // A repeated call while shown must not wipe the hover, an open confirmation or the running
  // clocks.
  if (shown_) return;
  shown_ = true;
  cardClocks_.clear();  // a timeline starts anew when it is shown again
  // Nothing of the last showing stays: no card under the pointer, no confirmation.
  hovered_.reset();
  pendingDelete_.reset();
  // Set before changed(), which groups the sections by this time and schedules the next tick from
  // it.
  listNow_ = startOfMinute(ui_.wallNow());
  changed();
}

void DezuzaLibraryScreenModel::disappear() {
  shown_ = false;
  // A timer already posted still goes off, but its target no longer matches and it does nothing.
  scheduledFor_.reset();
}

void DezuzaLibraryScreenModel::setSearchText(std::string text) {
  // The whole state is written back, so the copy carries the filter and sort along unchanged.
  State state = browsing_.get();
  state.searchText = std::move(text);
  browsing_.set(std::move(state));
}

void DezuzaLibraryScreenModel::selectFilter(DezuzaLibraryFilter filter) {
  State state = browsing_.get();
  state.filter = filter;
  browsing_.set(std::move(state));
}

void DezuzaLibraryScreenModel::setSort(DezuzaLibrarySort sort) {
  State state = browsing_.get();
  state.sort = sort;
  browsing_.set(std::move(state));
}

void DezuzaLibraryScreenModel::showAllRecordings() {
  // Two separate writes, the second building on the state the first left.
  setSearchText({});
  selectFilter(DezuzaLibraryFilter::all);
}

std::string DezuzaLibraryScreenModel::sortTitle() const { return std::string(rawValue(browsing_.get().sort)); }

std::vector<DezuzaLibraryScreenModel::Chip> DezuzaLibraryScreenModel::chips() const {
  std::vector<Chip> chips;
  for (DezuzaLibraryFilter filter : DezuzaLibraryBrowsing::allFilters) {
    Chip chip;
    chip.filter = filter;
    chip.title = rawValue(filter);
    // Counted under the current search for each filter in turn, not only the selected one.
    chip.count = visibleCount(entries_, browsing_.get().searchText, filter);
    chip.isSelected = browsing_.get().filter == filter;
    chip.accessibilityLabel = chip.title + ", " + std::to_string(chip.count);
    chips.push_back(std::move(chip));
  }
  return chips;
}

std::optional<std::string> DezuzaLibraryScreenModel::countText() const {
  // Comparing sizes is enough, as visible_ is drawn from entries_: 3 of 8 gives text, 8 of 8 gives
  // none.
  if (entries_.empty() || entries_.size() == visible_.size()) return std::nullopt;
  return std::to_string(visible_.size()) + " of " + std::to_string(entries_.size());
}

std::optional<DezuzaLibraryBrowsing::EmptyResult> DezuzaLibraryScreenModel::emptyPanel() const {
  if (entries_.empty() || !visible_.empty()) return std::nullopt;
  const State& state = browsing_.get();
  // The last argument is what the search alone finds with the filter lifted, which separates a
  // search without matches from a filter that hides them.
  return DezuzaLibraryBrowsing::emptyResult(state.searchText, state.filter,
                                            visibleCount(entries_, state.searchText, DezuzaLibraryFilter::all));
}

TimePoint DezuzaLibraryScreenModel::cardNow(const std::filesystem::path& entryID) const {
  const auto clock = cardClocks_.find(entryID);
  return clock == cardClocks_.end() ? listNow_ : clock->second.now;
}

void DezuzaLibraryScreenModel::pointerEntered(const std::filesystem::path& entryID) {
  if (hovered_ == entryID) return;
  hovered_ = entryID;
  revision.set(revision.get() + 1);
}

void DezuzaLibraryScreenModel::pointerLeft(const std::filesystem::path& entryID) {
  // When the pointer moves from card A to card B and B's entry is reported first, A's late leave
  // finds B here and must not clear it.
  if (hovered_ != entryID) return;
  hovered_.reset();
  revision.set(revision.get() + 1);
}

void DezuzaLibraryScreenModel::open(const DezuzaLibraryEntry& entry) {
  // An action the host left unset is skipped; calling an empty std::function would throw.
  if (entry.isOpenable() && actions_.onOpen) actions_.onOpen(entry);
}

void DezuzaLibraryScreenModel::choose(const std::vector<std::filesystem::path>& recordings) {
  if (actions_.onChoose) actions_.onChoose(recordings);
}

void DezuzaLibraryScreenModel::requestDelete(const DezuzaLibraryEntry& entry) {
  pendingDelete_ = entry;
  revision.set(revision.get() + 1);
}

std::string DezuzaLibraryScreenModel::deleteTitle() const {
  return "Move " + (pendingDelete_ ? pendingDelete_->name : std::string("this session")) + " to Trash?";
}

void DezuzaLibraryScreenModel::confirmDelete() {
  // Emptied before the action runs, so an action that calls back into the model finds nothing
  // pending, and a later deleteDismissed() returns early.
  const std::optional<DezuzaLibraryEntry> pending = std::exchange(pendingDelete_, std::nullopt);
  if (pending && actions_.onDelete) actions_.onDelete(*pending);
  revision.set(revision.get() + 1);
}

void DezuzaLibraryScreenModel::deleteDismissed() {
  if (!pendingDelete_) return;
  pendingDelete_.reset();
  revision.set(revision.get() + 1);
}

void DezuzaLibraryScreenModel::recompute() {
  const State& state = browsing_.get();
  // Must come first, since the sections are built from visible_.
  visible_ = DezuzaLibraryBrowsing::entries(entries_, state.searchText, state.filter, state.sort);
  sections_ = DezuzaLibraryBrowsing::sections(visible_, state.sort, listNow_, calendar_());
}

void DezuzaLibraryScreenModel::changed() {
  // The order matters: syncCardClocks() reads visible_, and scheduleTick() reads the clocks it
  // leaves.
  recompute();
  if (shown_) {
    const TimePoint wallNow = ui_.wallNow();
    syncCardClocks(wallNow);
    scheduleTick();
  }
  revision.set(revision.get() + 1);
}

// A card that is shown gets a clock anchored at its session's change; a
// changed anchor starts its clock anew, and cards no longer shown drop theirs.
void DezuzaLibraryScreenModel::syncCardClocks(TimePoint wallNow) {
  const DezuzaCalendar calendar = calendar_();
  std::set<std::filesystem::path> shown;
  for (const DezuzaLibraryEntry& entry : visible_) {
    shown.insert(entry.id());
    const auto existing = cardClocks_.find(entry.id());
    // An unchanged anchor keeps its clock, so an edit to the search or sort does not reset a
    // visible card's time.
    if (existing != cardClocks_.end() && existing->second.anchor == entry.modifiedAt) continue;
    if (existing != cardClocks_.end()) cardClocks_.erase(existing);
    DezuzaRecencySchedule::Entries dates =
        DezuzaRecencySchedule{entry.modifiedAt, calendar}.entries(wallNow, DezuzaRecencySchedule::UpdateMode::normal);
    // The first date becomes the card's time and the second its next tick. A schedule with no
    // dates gives wallNow and no tick. Both are taken before dates is moved into the clock.
    const TimePoint first = dates.next().value_or(wallNow);
    const std::optional<TimePoint> pending = dates.next();
    cardClocks_.emplace(entry.id(), CardClock{entry.modifiedAt, std::move(dates), first, pending});
  }
  std::erase_if(cardClocks_, [&](const auto& clock) { return !shown.contains(clock.first); });
}

void DezuzaLibraryScreenModel::advanceClocks(TimePoint wallNow) {
  listNow_ = startOfMinute(wallNow);
  for (auto& [id, clock] : cardClocks_) {
    // Catches up after a late timer: with dates at 10:05 and 10:06 and a wall time of 10:06:30,
    // the card ends at 10:06 and waits for the date after it.
    while (clock.pending && *clock.pending <= wallNow) {
      clock.now = *clock.pending;
      clock.pending = clock.dates.next();
    }
  }
}

// One timer, at the earliest of the list's next minute and the cards' next dates.
void DezuzaLibraryScreenModel::scheduleTick() {
  if (!shown_) return;
  TimePoint target = listNow_ + std::chrono::minutes(1);
  for (const auto& [id, clock] : cardClocks_) {
    if (clock.pending) target = std::min(target, *clock.pending);
  }
  // An earlier or equal timer will do, because its tick schedules again. A later one is superseded
  // by overwriting scheduledFor_, which its callback then fails to match.
  if (scheduledFor_ && *scheduledFor_ <= target) return;
  scheduledFor_ = target;
  // A target already past gives a delay of zero, not a negative one.
  const auto delay = std::max<MainExecutor::SteadyClock::duration>(
      std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(target - ui_.wallNow()),
      MainExecutor::SteadyClock::duration::zero());
  ui_.postAfter(delay, lifetime_.guard([this, target] {
    if (scheduledFor_ != target) return;  // hidden or set anew
    // Cleared before tick(); otherwise scheduleTick() would take the spent target for an earlier
    // timer and post no new one.
    scheduledFor_.reset();
    tick();
  }));
}

void DezuzaLibraryScreenModel::tick() {
  const TimePoint wallNow = ui_.wallNow();
  advanceClocks(wallNow);
  // The sections depend on listNow_, which has just moved, so they are grouped again even though
  // no entry changed.
  recompute();
  scheduleTick();
  revision.set(revision.get() + 1);
}

}  // namespace dedava::dezuza
