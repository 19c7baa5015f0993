/*
 * Keeps the state of each clip in a batch export and derives from it the counts, positions and
 * sentences that describe the batch. The constructor makes one waiting item per moment, and
 * `setState` then moves single items on by moment ID. Nothing derived is stored: the counts,
 * summary and retry texts are worked out from `items` at each call, so they follow its latest
 * state. `runMomentIDs` is a separate list that gives clips their place in the current run, which
 * need not match their place in `items`.
 */
#include "session/dezuza_batch_export.h"

#include "session/locale_text.h"

#include <algorithm>
#include <memory>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Kind = DezuzaBatchExport::State::Kind;

DezuzaBatchExport::State DezuzaBatchExport::State::exported(fs::path mediaURL, std::vector<fs::path> outputURLs) {
  return State{Kind::exported, std::move(mediaURL), std::move(outputURLs), {}, std::nullopt};
}

DezuzaBatchExport::State DezuzaBatchExport::State::failed(std::string message) {
  return State{Kind::failed, {}, {}, std::move(message), std::nullopt};
}

// The paths stay empty here, because the delivered file is reached through the error's own record,
// as `deliveredMediaURLs` does.
DezuzaBatchExport::State DezuzaBatchExport::State::unrecorded(DezuzaExportLedgerRecordError error,
                                                              std::string message) {
  return State{Kind::unrecorded, {}, {}, std::move(message), std::move(error)};
}

// `setState` relies on this to drop changes that change nothing, so a new field of the state has
// to be compared here too. The errors are compared by their parts, and only once both sides are
// known to hold one.
bool DezuzaBatchExport::State::operator==(const State& other) const {
  if (kind != other.kind || mediaURL != other.mediaURL || outputURLs != other.outputURLs || message != other.message) {
    return false;
  }
  if (recordError.has_value() != other.recordError.has_value()) return false;
  if (!recordError) return true;
  return recordError->record() == other.recordError->record() &&
         recordError->containerURL() == other.recordError->containerURL() &&
         recordError->underlying() == other.recordError->underlying();
}

std::string_view toString(Kind kind) {
  switch (kind) {
    case Kind::exported: return "exported";
    case Kind::failed: return "failed";
    case Kind::unrecorded: return "unrecorded";
    case Kind::waiting: return "waiting";
    case Kind::exporting: return "exporting";
    case Kind::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "waiting";
}

DezuzaBatchExport::DezuzaBatchExport(fs::path folder, const std::vector<DezuzaMoment>& moments)
    : destination(std::move(folder)) {
  std::vector<Item> made;
  made.reserve(moments.size());
  for (const DezuzaMoment& moment : moments) made.push_back(Item{moment.id(), moment.displayTitle, State::waiting()});
  items.setSilently(std::move(made));
}

// An ID that no item has is ignored, and a state equal to the present one leaves the list
// unmodified.
void DezuzaBatchExport::setState(State state, const Uuid& momentID) {
  const auto& current = items.get();
  const auto found =
      std::find_if(current.begin(), current.end(), [&](const Item& item) { return item.momentID == momentID; });
  if (found == current.end()) return;
  // The position is kept as an index because `found` is a const iterator, while the change is made
  // through the mutable list that `modify` passes in.
  const auto index = static_cast<std::size_t>(found - current.begin());
  if (found->state == state) return;
  items.modify([&](std::vector<Item>& changed) { changed[index].state = std::move(state); });
}

// Registers the same listener with six observed values and bundles their tokens into one. The
// shared vector lives as long as the returned token's action holds it, and running that action
// clears all six together.
ObservationToken DezuzaBatchExport::observe(std::function<void(ObservedChange)> listener) {
  auto tokens = std::make_shared<std::vector<ObservationToken>>();
  tokens->push_back(destination.observe(listener));
  tokens->push_back(items.observe(listener));
  tokens->push_back(retriedAt.observe(listener));
  tokens->push_back(isRunning.observe(listener));
  tokens->push_back(runMomentIDs.observe(listener));
  tokens->push_back(currentProgress.observe(listener));
  return ObservationToken([tokens] { tokens->clear(); });
}

namespace {

// The last component of a folder path, also when it ends with a separator.
std::string folderName(const fs::path& folder) {
  // A path such as `/clips/day1/` has an empty filename, so its parent `/clips/day1` supplies
  // `day1`.
  const fs::path name = folder.filename();
  return name.empty() ? folder.parent_path().filename().string() : name.string();
}

std::int64_t countItems(const std::vector<DezuzaBatchExport::Item>& items,
                        bool (*counts)(const DezuzaBatchExport::State&)) {
  return std::count_if(items.begin(), items.end(), [&](const auto& item) { return counts(item.state); });
}

}  // namespace

std::int64_t DezuzaBatchExport::deliveredCount() const {
  return countItems(items.get(), [](const State& state) { return state.isDelivered(); });
}

std::int64_t DezuzaBatchExport::unrecordedCount() const {
  return countItems(items.get(), [](const State& state) { return state.kind == Kind::unrecorded; });
}

std::int64_t DezuzaBatchExport::retryCount() const {
  return countItems(items.get(), [](const State& state) { return state.needsRetry(); });
}

// The subtraction holds as long as `needsRetry` is also true of unrecorded items; a change there
// has to keep this.
std::int64_t DezuzaBatchExport::notExportedCount() const { return retryCount() - unrecordedCount(); }

// Answers a copy of the first exporting item in list order, so it stays valid when `items` changes
// later.
std::optional<DezuzaBatchExport::Item> DezuzaBatchExport::currentItem() const {
  for (const Item& item : items.get()) {
    if (item.state.kind == Kind::exporting) return item;
  }
  return std::nullopt;
}

// Counts from 1 within the run, not within `items`. If the run holds two IDs and the second is
// exporting, the answer is 2 however many items the batch has. There is no position when nothing
// is exporting or the clip is not in the run.
std::optional<std::int64_t> DezuzaBatchExport::currentPosition() const {
  const auto current = currentItem();
  if (!current) return std::nullopt;
  const auto& ids = runMomentIDs.get();
  const auto found = std::find(ids.begin(), ids.end(), current->momentID);
  if (found == ids.end()) return std::nullopt;
  return static_cast<std::int64_t>(found - ids.begin()) + 1;
}

std::vector<fs::path> DezuzaBatchExport::deliveredMediaURLs() const {
  std::vector<fs::path> urls;
  for (const Item& item : items.get()) {
    if (item.state.kind == Kind::exported) urls.push_back(item.state.mediaURL);
    // An unrecorded clip counts as delivered media, because its error carries a record with the
    // file's path.
    if (item.state.kind == Kind::unrecorded && item.state.recordError) {
      urls.push_back(item.state.recordError->record().mediaURL());
    }
  }
  return urls;
}

bool DezuzaBatchExport::offersAnotherFolder() const {
  return std::any_of(items.get().begin(), items.get().end(), [this](const Item& item) {
    // Failures listed in `recordingFailureIDs` don't count, so a batch with no other failed clips
    // offers no new folder.
    return item.state.kind == Kind::failed && !recordingFailureIDs.contains(item.momentID);
  });
}

// With 5 items, 3 delivered, 1 unrecorded and 3 to retry, this reads "3 of 5 clips exported", then
// "1 not recorded in the Library", then "2 not exported". The last number is the retries less the
// unrecorded ones, so no clip is named in both parts.
std::string DezuzaBatchExport::summary() const {
  const auto total = static_cast<std::int64_t>(items.get().size());
  const std::int64_t delivered = deliveredCount();
  const std::int64_t unrecorded = unrecordedCount();
  const std::int64_t retry = retryCount();
  std::string line;
  if (delivered != total) {
    line = std::to_string(delivered) + " of " + std::to_string(total) + " clips exported";
  } else if (total == 1) {
    line = "1 clip exported";
  } else {
    line = "All " + std::to_string(total) + " clips exported";
  }
  if (unrecorded > 0) line += " \u00B7 " + std::to_string(unrecorded) + " not recorded in the Library";
  if (retry > unrecorded) line += " \u00B7 " + std::to_string(retry - unrecorded) + " not exported";
  return line;
}

// Names come from where the files were delivered, in item order; `destination` is used only when
// there are none. Folders are told apart by last component alone, so two paths ending in the same
// name appear once.
std::string DezuzaBatchExport::folderLine() const {
  std::vector<std::string> names;
  for (const fs::path& url : deliveredMediaURLs()) {
    std::string name = folderName(url.parent_path());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names.empty()) return "Nothing was saved to " + folderName(destination.get());
  std::string line = "Saved to ";
  // The last name is left for after the loop, so that three names read "A, B and C" and a single
  // one gets no joining word.
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    if (index > 0) line += ", ";
    line += names[index];
  }
  if (names.size() > 1) line += " and ";
  return line + names.back();
}

std::optional<std::string> DezuzaBatchExport::retryNote() const {
  const auto& at = retriedAt.get();
  // The note waits until the run has ended and disappears once nothing is left to retry.
  if (!at || isRunning.get() || retryCount() == 0) return std::nullopt;
  return "Still not exported after the Retry at " + DezuzaLocaleText::shortTimeOfDay(*at) + ".";
}

std::optional<std::string> DezuzaBatchExport::retryTitle() const {
  const std::int64_t retry = retryCount();
  const std::int64_t unrecorded = unrecordedCount();
  // Equal counts mean that only Library records are missing, or nothing at all when both are 0.
  // Otherwise 3 retries with 1 unrecorded give "Retry 3", and 2 with none unrecorded give "Retry 2
  // Not Exported".
  if (retry == unrecorded) {
    if (retry == 0) return std::nullopt;
    return "Retry Library Recording";
  }
  if (unrecorded > 0) return "Retry " + std::to_string(retry);
  return "Retry " + std::to_string(retry) + " Not Exported";
}

// Lists the clips of the run still waiting or exporting, numbered by their place in the run. With
// three IDs and the first one finished, the text starts "2 of 3 clips: 2" and goes on to clip 3.
std::optional<std::string> DezuzaBatchExport::unfinishedClipsText() const {
  const auto& ids = runMomentIDs.get();
  std::string clips;
  std::int64_t unfinished = 0;
  for (std::size_t place = 0; place < ids.size(); ++place) {
    const auto& all = items.get();
    const auto item =
        std::find_if(all.begin(), all.end(), [&](const Item& candidate) { return candidate.momentID == ids[place]; });
    // IDs without an item are skipped here but still count in the total, which is the size of the
    // run.
    if (item == all.end() || (item->state.kind != Kind::waiting && item->state.kind != Kind::exporting)) continue;
    // The counter is raised while choosing the separator, so the first listed clip gets no comma.
    // A clip without a title shows empty quotes, and its ID still identifies it.
    clips += (unfinished++ == 0 ? "" : ", ") + std::to_string(place + 1) + " \u201C" + item->title.value_or("") +
             "\u201D (" + item->momentID.text() + (item->state.kind == Kind::exporting ? ", being exported)" : ")");
  }
  if (unfinished == 0) return std::nullopt;
  return std::to_string(unfinished) + " of " + std::to_string(ids.size()) + (ids.size() == 1 ? " clip: " : " clips: ") +
         clips;
}

}  // namespace dedava::dezuza
