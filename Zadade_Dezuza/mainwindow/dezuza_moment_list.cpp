/*
 * Turns the flow's state into strips, header, rows and menus, asking the flow afresh on each call,
 * and passes button presses to the host's actions, where an empty one does nothing. The state kept
 * here is the scan's: startScan posts a first pass, a pass looks on disk for the clip exports and
 * posts the next, and rows reads the stored set through exportFileExists. A generation number ties
 * passes to their start, so that a restart or stop ends the old chain.
 */
#include "mainwindow/dezuza_moment_list.h"

#include <system_error>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaSourceReport::State::Kind;

std::vector<std::string> mediaPaths(const std::vector<DezuzaExportRecord>& records) {
  std::vector<std::string> paths;
  for (const auto& record : records) paths.push_back(record.mediaPath);
  return paths;
}

// The error_code overload reports failure without throwing, so a path that cannot be examined
// counts as absent.
bool fileThere(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

DezuzaMomentList::DezuzaMomentList(std::shared_ptr<DezuzaFlow> flow, MainExecutor& executor, Actions actions)
    : flow_(std::move(flow)), executor_(executor), actions_(std::move(actions)) {}

DezuzaMomentList::~DezuzaMomentList() = default;

std::optional<DezuzaMomentList::Strip> DezuzaMomentList::retryStrip() const {
  // Both conditions hide the strip altogether; what follows only chooses between a button and a
  // note.
  if (flow_->failedSourceIDs().empty() || !flow_->permitsFailedSourceRetry()) return std::nullopt;
  // Where a retry cannot run, the note says what it needs instead of a button that does nothing.
  if (!flow_->canRetryFailedSources())
    return Strip{flow_->failedSourceLines(), std::nullopt, std::string(rereadNeedsSetting)};
  return Strip{flow_->failedSourceLines(), flow_->failedSourceRetryTitle(), flow_->failedSourceRetryNote(),
               std::string(retryHelp)};
}

std::optional<DezuzaMomentList::Strip> DezuzaMomentList::outdatedStrip() const {
  auto lines = flow_->outdatedReadingLines();
  if (lines.empty() || !flow_->permitsFailedSourceRetry()) return std::nullopt;
  if (flow_->generatedWorkIsAuthorized) {
    return Strip{std::move(lines), flow_->outdatedRereadTitle(), std::nullopt, std::string(rereadHelp)};
  }
  return Strip{std::move(lines), std::nullopt, std::string(rereadNeedsSetting)};
}

std::optional<std::string> DezuzaMomentList::problemsLabel() const {
  const auto count = flow_->shownProblemMessages().size();
  if (count == 0) return std::nullopt;
  return std::to_string(count) + (count == 1 ? " problem" : " problems") + " reported for this session";
}

DezuzaMomentList::Header DezuzaMomentList::header() const {
  const auto count = flow_->moments.get().size();
  // While the flow runs the count stands beside the title; once it is terminal the count is part
  // of it, and no clips read "0 clips".
  if (!flow_->isTerminal()) return {"Clips so far", std::to_string(count)};
  return {count == 1 ? "1 clip" : std::to_string(count) + " clips", std::nullopt};
}

std::optional<DezuzaMomentList::EmptyState> DezuzaMomentList::emptyState() const {
  if (!flow_->moments.get().empty()) return std::nullopt;
  switch (flow_->phase()) {
    case DezuzaFlow::Phase::complete:
      return EmptyState{"tray", "No clips could be made.", noClipsReason(flow_->sourceReports.get())};
    case DezuzaFlow::Phase::failed: {
      // Stands for a failure without details or at a stage not named below.
      std::string text = "The run failed \u2014 the reason and Retry are above.";
      if (const auto& failure = flow_->failure.get()) {
        switch (failure->stage) {
          case DezuzaFailure::Stage::nothingToImport: text = "Nothing was imported \u2014 the reason is above."; break;
          case DezuzaFailure::Stage::libraryOpen:
            text = "This session didn't open \u2014 the reason and Retry are above.";
            break;
          case DezuzaFailure::Stage::sessionGone: text = "The reason is above."; break;
          default: break;
        }
      }
      return EmptyState{"exclamationmark.triangle", std::nullopt, text};
    }
    default:
      return EmptyState{std::nullopt, std::nullopt,
                        std::string("Clips show up here as the AI works through the recording") +
                            (flow_->recordingCount() >= 2 ? "s" : "") + "."};
  }
}

std::string DezuzaMomentList::noClipsReason(const std::vector<DezuzaSourceReport>& reports) {
  if (reports.empty()) return "Nothing was imported.";
  // A lone recording needs no name before its status.
  if (reports.size() == 1) return reports.front().statusText();
  std::string joined;
  // Names at most three recordings: five reports give three lines and then "2 more in Details".
  for (std::size_t index = 0; index < reports.size() && index < 3; ++index) {
    const auto& report = reports[index];
    std::string state = report.stateText();
    const auto kind = report.state.kind;
    // The speaker note is added for these kinds alone; for others the flag is ignored.
    const bool read = kind == Kind::clipped || kind == Kind::refused || kind == Kind::outdated ||
                      kind == Kind::clipPending || kind == Kind::clipping;
    if (report.noSpeakersDetected && read) {
      // Drops a closing full stop, since the added text begins with its own.
      if (state.ends_with('.')) state.pop_back();
      state += ". No speakers detected, so its lines have no speaker labels.";
    }
    joined += (index == 0 ? "" : "\n") + report.displayName + ": " + state;
  }
  if (reports.size() > 3) {
    joined += "\n" + std::to_string(reports.size() - 3) + " more in Details (\u24D8 in the toolbar).";
  }
  return joined;
}

std::vector<DezuzaMomentRow> DezuzaMomentList::rows(const std::optional<Uuid>& selection) const {
  // The mark and the shown export go through the same file test, so a row's two answers have the
  // same basis.
  const auto fileExists = [this](const std::string& path) { return exportFileExists(path); };
  const bool showsSource = flow_->sourceReports.get().size() > 1;
  std::vector<DezuzaMomentRow> made;
  int rank = 0;
  for (const auto& moment : flow_->moments.get()) {
    DezuzaMomentRow row;
    row.rank = ++rank;
    row.moment = moment;
    const auto range = flow_->shownRange(moment);
    row.shownRange = {range.start, range.end};
    row.exportMark = flow_->exportMark(moment, fileExists);
    row.shownExport = flow_->shownExport(moment, fileExists);
    row.isSelected = selection == moment.id();
    row.showsSource = showsSource;
    made.push_back(std::move(row));
  }
  return made;
}

std::vector<DezuzaMomentList::MenuItem> DezuzaMomentList::menu(const DezuzaMomentRow& row) const {
  // Asking for the action does not run it; getting one is what enables the item.
  const bool removable = actions_.removeAction && actions_.removeAction(row.moment.id()).has_value();
  return {{std::string(revealTitle), row.shownExport.has_value()}, {std::string(removeTitle), removable}};
}

void DezuzaMomentList::revealExport(const DezuzaMomentRow& row) const {
  if (row.shownExport && actions_.reveal) actions_.reveal(row.revealedFiles());
}

void DezuzaMomentList::remove(const Uuid& momentID) const {
  if (!actions_.removeAction) return;
  // Asks again instead of relying on the menu's answer, as the clip may no longer be removable by
  // the time of the click.
  if (const auto action = actions_.removeAction(momentID)) (*action)();
}

void DezuzaMomentList::retryFailedSources() const {
  if (actions_.retryFailedSources) actions_.retryFailedSources();
}
void DezuzaMomentList::rereadOutdated() const {
  if (actions_.rereadOutdated) actions_.rereadOutdated();
}
void DezuzaMomentList::locateRecordings() const {
  if (actions_.locateRecordings) actions_.locateRecordings();
}

bool DezuzaMomentList::exportFileExists(const std::string& path) const {
  // Once a set is stored, a path that was not scanned counts as absent without a look at the disk.
  // An empty set is an answer too.
  if (presentExportPaths_) return presentExportPaths_->contains(path);
  return fileThere(path);
}

void DezuzaMomentList::startScan() {
  // The watch is set up once and stays through stopScan; scanning_ keeps it quiet meanwhile.
  if (!ledgerWatch_) {
    ledgerWatch_ = flow_->exportRecords.observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange && scanning_) restartScanIfLedgerChanged();
    });
  }
  scanning_ = true;
  // Holds the paths of all records in ledger order for the watch to compare, while the scan takes
  // clip records alone, each path once.
  ledgerPaths_ = mediaPaths(flow_->exportRecords.get());
  scanned_.clear();
  for (const auto& record : flow_->exportRecords.get()) {
    if (record.kind == DezuzaExportRecord::Kind::clip) scanned_.insert(record.mediaPath);
  }
  // A new number makes a pass still queued from an earlier start return at once, so two chains
  // never run side by side. The stored set stays in use until the new pass replaces it.
  const int generation = ++generation_;
  executor_.post(lifetime_.guard([this, generation] { pass(generation); }));
}

void DezuzaMomentList::stopScan() {
  scanning_ = false;
  // Clearing the flag would not end the chain, because pass checks the generation and not the
  // flag.
  ++generation_;
}

void DezuzaMomentList::restartScanIfLedgerChanged() {
  // A ledger change that leaves the paths and their order alone lets the running scan go on.
  if (mediaPaths(flow_->exportRecords.get()) != ledgerPaths_) startScan();
}

void DezuzaMomentList::pass(int generation) {
  if (generation != generation_) return;
  std::set<std::string> present;
  for (const auto& path : scanned_) {
    if (fileThere(path)) present.insert(path);
  }
  // An unset optional differs from any set, so the first pass stores its result even when no file
  // is present; later ones write and notify only on a difference.
  if (presentExportPaths_ != present) {
    presentExportPaths_ = std::move(present);
    ++scanWrites_;
    if (scanChanged) scanChanged();
  }
  // Posted even if scanChanged has just stopped or restarted the scan; that pass then finds its
  // generation stale and returns.
  executor_.postAfter(scanInterval, lifetime_.guard([this, generation] { pass(generation); }));
}

}  // namespace dedava::dezuza
