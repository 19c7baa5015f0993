/*
 * Drives the sheet that exports the session's clips as one batch: confirmation, progress, then
 * results with retries. Its phase, texts, rows and buttons are worked out afresh on each call from
 * the model's batch export record; the sheet itself stores only the chosen folder, the last
 * refusal to start and its observation tokens. User actions go to the shared export-all object,
 * and the record it works on is seen again through the model's observables. Their changes arrive
 * at changed(), which tells the view through onChange to read everything again. A view should call
 * appeared() before the first start, since start() does nothing without a folder.
 */
#include "exportscreens/dezuza_export_all_sheet_model.h"

#include "runtime/settings_store.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Kind = DezuzaBatchExport::State::Kind;
using Style = DezuzaButtonStyle;

namespace {

constexpr Style primaryLarge{Style::Kind::primary, Style::Size::large};
constexpr Style quietLarge{Style::Kind::quiet, Style::Size::large};

// The configured folder, else the remembered one when it is a folder this
// user may write to.
std::optional<fs::path> seededFolder(const std::optional<fs::path>& configured, const std::string& lastPath) {
  // A configured folder is taken as it is; the tests below apply only to the remembered one, which
  // may have been deleted or unmounted since.
  if (configured) return configured;
  // The error_code overload makes an unreadable path count as no folder instead of throwing.
  std::error_code error;
  if (lastPath.empty() || !fs::is_directory(lastPath, error)) return std::nullopt;
  // Creating files in a directory needs search permission as well as write permission, hence both
  // bits.
  if (::access(lastPath.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return fs::path(lastPath);
}

// A trailing slash leaves filename() empty, so "/media/Clips/" goes through its parent path
// "/media/Clips" and still gives "Clips". The root folder gives an empty string.
std::string lastComponent(const fs::path& folder) {
  const fs::path name = folder.filename();
  return name.empty() ? folder.parent_path().filename().string() : name.string();
}

}  // namespace

DezuzaExportAllSheetModel::DezuzaExportAllSheetModel(std::shared_ptr<DezuzaModel> model,
                                                     std::shared_ptr<DezuzaExportAll> exportAll, Hooks hooks)
    : model_(std::move(model)), exportAll_(std::move(exportAll)), hooks_(std::move(hooks)) {
  // Reactions run on didChange only, so that the getters they lead to read the new value. The
  // callback holds a bare this, so the tokens live in the object and must not outlast it.
  auto watch = [this](auto& observable, void (DezuzaExportAllSheetModel::*reaction)()) {
    modelTokens_.push_back(observable.observe([this, reaction](ObservedChange change) {
      if (change == ObservedChange::didChange) (this->*reaction)();
    }));
  };
  // The record and the flow are objects that get replaced, so a change of either must also move
  // the inner observations; the two observables after them only need a redraw.
  watch(model_->batchExport, &DezuzaExportAllSheetModel::observeRecord);
  watch(model_->flow, &DezuzaExportAllSheetModel::observeRecord);
  watch(model_->isLeavingSession, &DezuzaExportAllSheetModel::changed);
  watch(model_->activeMomentEditor, &DezuzaExportAllSheetModel::changed);
  // Attaches to a record or flow that already exists, for which no change would be announced.
  observeRecord();
}

DezuzaExportAllSheetModel::~DezuzaExportAllSheetModel() = default;

void DezuzaExportAllSheetModel::changed() {
  if (onChange) onChange();
}

// Follows the current record and the open session's clips.
void DezuzaExportAllSheetModel::observeRecord() {
  const auto react = [this](ObservedChange change) {
    if (change == ObservedChange::didChange) changed();
  };
  // The old tokens go first, and go even when there is no new record or flow, so a replaced object
  // can no longer trigger redraws here.
  recordToken_.reset();
  if (const auto& record = model_->batchExport.get()) recordToken_ = record->observe(react);
  flowTokens_.clear();
  if (const auto& flow = model_->flow.get()) {
    flowTokens_.push_back(flow->moments.observe(react));
    flowTokens_.push_back(flow->presentationEdits.observe(react));
    flowTokens_.push_back(flow->observePhase(react));
  }
  changed();
}

// Seeds the folder once: when the sheet appears again, a folder already set is kept. A seeding
// hook replaces the built-in rule entirely, including when it returns no folder.
void DezuzaExportAllSheetModel::appeared() {
  if (destination_) return;
  const auto& configured = model_->configuration().exportDestinationOverride;
  const std::string lastPath = lastExportFolderPath();
  destination_ =
      hooks_.seededDestination ? hooks_.seededDestination(configured, lastPath) : seededFolder(configured, lastPath);
  changed();
}

void DezuzaExportAllSheetModel::disappeared() { exportAll_->dismissExportAll(); }

// Only asks the host to close the sheet. The export-all state is let go in disappeared().
void DezuzaExportAllSheetModel::dismiss() {
  if (hooks_.dismiss) hooks_.dismiss();
}

// During a run this cancels the export and leaves the sheet open, in line with allowsClosing(); in
// the other phases it closes the sheet.
void DezuzaExportAllSheetModel::escape() {
  if (phase() == Phase::running) {
    exportAll_->cancelExportAll();
  } else {
    dismiss();
  }
}

bool DezuzaExportAllSheetModel::allowsClosing() const { return phase() != Phase::running; }

// Derived, never stored: no record means confirmation, and a record that is not running means
// finished, whether it ended by itself or was cancelled.
DezuzaExportAllSheetModel::Phase DezuzaExportAllSheetModel::phase() const {
  const auto& record = model_->batchExport.get();
  if (!record) return Phase::confirmation;
  return record->isRunning.get() ? Phase::running : Phase::finished;
}

std::int64_t DezuzaExportAllSheetModel::clipCount() const {
  const auto& flow = model_->flow.get();
  return flow ? static_cast<std::int64_t>(flow->moments.get().size()) : 0;
}

// No settings store, no stored value and a failed read all give an empty string, which
// seededFolder() takes as nothing remembered.
std::string DezuzaExportAllSheetModel::lastExportFolderPath() const {
  const SettingsStore* settings = model_->appModel().userDefaults;
  if (!settings) return {};
  try {
    return settings->string(std::string(lastExportFolderKey)).value_or("");
  } catch (const std::exception&) {
    return {};
  }
}

void DezuzaExportAllSheetModel::setLastExportFolderPath(const fs::path& folder) {
  SettingsStore* settings = model_->appModel().userDefaults;
  // A refusal loses only the next sheet's starting folder, and is logged.
  if (settings) DezuzaExportFolderChooser::rememberFolder(*settings, folder);
}

std::string DezuzaExportAllSheetModel::confirmationSentence() const {
  const std::int64_t count = clipCount();
  const std::string clips = count == 1 ? "the 1 clip" : "all " + std::to_string(count) + " clips";
  return "Exports " + clips + " in the list into one folder, each with its own trim, captions and export settings.";
}

std::string DezuzaExportAllSheetModel::folderText() const {
  return destination_ ? lastComponent(*destination_) : std::string(noFolderText);
}

std::string DezuzaExportAllSheetModel::chooseButtonTitle() const {
  return destination_ ? "Change\u2026" : "Choose\u2026";
}

std::string DezuzaExportAllSheetModel::outputPromise() const { return exportAll_->exportAllOutputPromise(); }

// Shows one line at a time, by precedence: the refusal of a start, then what blocks the export
// now, then the missing folder.
std::optional<std::string> DezuzaExportAllSheetModel::warningLine() const {
  if (startError_) return startError_;
  if (auto blocked = exportAll_->exportAllBlockedReason()) return blocked;
  if (!destination_) return std::string(chooseFolderFirstText);
  return std::nullopt;
}

void DezuzaExportAllSheetModel::chooseDestination() {
  if (!hooks_.chooseFolder) return;
  // Backing out of the chooser returns nothing and keeps the earlier folder.
  const auto chosen = hooks_.chooseFolder(destination_, std::string(chooseFolderPrompt), std::nullopt);
  if (!chosen) return;
  destination_ = *chosen;
  setLastExportFolderPath(*chosen);
  changed();
}

void DezuzaExportAllSheetModel::start() {
  if (!destination_) return;
  try {
    // May throw a refusal, so the steps after it run only for an accepted start: the old error is
    // cleared and the folder remembered. A refused folder is therefore not remembered from here.
    exportAll_->startExportAll(*destination_);
    startError_.reset();
    setLastExportFolderPath(*destination_);
  } catch (const DezuzaBatchExportRefusal& refusal) {
    startError_ = refusal.errorDescription();
  }
  changed();
}

std::int64_t DezuzaExportAllSheetModel::runTotal() const {
  const auto& record = model_->batchExport.get();
  return record ? static_cast<std::int64_t>(record->runMomentIDs.get().size()) : 0;
}

// Counts from 1. When the record has clips but no current position it answers 1, so the progress
// line doesn't read "0 of 5"; 0 is left for no record or an empty run.
std::int64_t DezuzaExportAllSheetModel::runPosition() const {
  const auto& record = model_->batchExport.get();
  if (!record) return 0;
  if (const auto position = record->currentPosition()) return *position;
  return runTotal() > 0 ? 1 : 0;
}

std::string DezuzaExportAllSheetModel::progressLine() const {
  return "Exporting " + std::to_string(runPosition()) + " of " + std::to_string(runTotal());
}

std::string DezuzaExportAllSheetModel::currentClipLine() const {
  const auto& record = model_->batchExport.get();
  const auto current = record ? record->currentItem() : std::nullopt;
  if (!current) return std::string(stoppingText);
  return current->title.value_or(std::string(missingTitleText));
}

// Clips before the current one plus the current one's fraction: at position 3 with a fraction of
// 0.5 the bar stands at 2.5. The max keeps position 0 from giving -1.
double DezuzaExportAllSheetModel::barValue() const {
  const auto& record = model_->batchExport.get();
  // Mixing the record's value with nullopt makes this conditional a temporary optional; binding it
  // to a const reference keeps it alive to the end of the function.
  const auto& progress = record ? record->currentProgress.get() : std::nullopt;
  return static_cast<double>(std::max<std::int64_t>(runPosition() - 1, 0)) + (progress ? progress->fraction : 0.0);
}

// At least 1, so the bar never gets an empty range.
double DezuzaExportAllSheetModel::barTotal() const {
  return static_cast<double>(std::max<std::int64_t>(runTotal(), 1));
}

std::string DezuzaExportAllSheetModel::stageText(DezuzaExportProgress::Stage stage) {
  switch (stage) {
    case DezuzaExportProgress::Stage::cutting: return "Cutting the clip out of the recording";
    case DezuzaExportProgress::Stage::findingShots: return "Finding the shots and what each must show";
    case DezuzaExportProgress::Stage::rendering: return "Rendering the video";
    case DezuzaExportProgress::Stage::saving: return "Saving the files";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new stage lacks a text.
  return "Saving the files";
}

std::optional<std::string> DezuzaExportAllSheetModel::stageLine() const {
  const auto& record = model_->batchExport.get();
  const auto& progress = record ? record->currentProgress.get() : std::nullopt;
  if (!progress) return std::nullopt;
  return stageText(progress->stage) + "\u2026";
}

std::string DezuzaExportAllSheetModel::summary() const {
  const auto& record = model_->batchExport.get();
  return record ? record->summary() : std::string();
}

std::string DezuzaExportAllSheetModel::folderLine() const {
  const auto& record = model_->batchExport.get();
  return record ? record->folderLine() : std::string();
}

std::string DezuzaExportAllSheetModel::destinationPath() const {
  const auto& record = model_->batchExport.get();
  return record ? record->destination.get().string() : std::string();
}

bool DezuzaExportAllSheetModel::offersAnotherFolder() const {
  const auto& record = model_->batchExport.get();
  return record && record->offersAnotherFolder();
}

std::optional<std::string> DezuzaExportAllSheetModel::retryNote() const {
  const auto& record = model_->batchExport.get();
  return record ? record->retryNote() : std::nullopt;
}

void DezuzaExportAllSheetModel::retryInAnotherFolder() {
  // A copy of the shared pointer, not a reference as in the getters: it keeps this record alive
  // while the chooser hook runs, even if the model replaces its record meanwhile.
  const std::shared_ptr<DezuzaBatchExport> record = model_->batchExport.get();
  if (!record || !hooks_.chooseFolder) return;
  const auto chosen = hooks_.chooseFolder(record->destination.get(), std::string(chooseFolderPrompt), std::nullopt);
  if (!chosen) return;
  // Remembered before the retry is asked for, unlike in start(), where the folder is stored only
  // once the export was accepted.
  setLastExportFolderPath(*chosen);
  exportAll_->retryExportAll(*chosen);
  changed();
}

std::vector<DezuzaExportAllSheetModel::Row> DezuzaExportAllSheetModel::rows() const {
  std::vector<Row> shown;
  const auto& record = model_->batchExport.get();
  if (!record) return shown;
  std::size_t number = 0;
  for (const auto& item : record->items.get()) {
    Row row;
    // Numbered from 1 by place in the list, so the third clip is "dezuza.exportAll.item.3"
    // whatever its state.
    row.identifier = "dezuza.exportAll.item." + std::to_string(++number);
    // Lets the view tell the placeholder from a clip whose real title happens to read the same.
    row.titleMissing = !item.title.has_value();
    row.title = item.title.value_or(std::string(missingTitleText));
    const auto& state = item.state;
    switch (state.kind) {
      case Kind::exported:
        row.icon = RowIcon::exported;
        row.iconLabel = "Exported";
        row.detail = state.mediaURL.filename().string();
        break;
      case Kind::failed:
        row.icon = RowIcon::failed;
        row.iconLabel = "Failed";
        row.detail = state.message;
        break;
      case Kind::unrecorded:
        row.icon = RowIcon::unrecorded;
        row.iconLabel = "Exported; Library update failed";
        row.detail = state.message;
        break;
      case Kind::waiting:
        row.icon = RowIcon::waiting;
        row.iconLabel = "Waiting";
        break;
      case Kind::exporting:
        row.icon = RowIcon::exporting;
        row.iconLabel = "Exporting";
        break;
      case Kind::cancelled:
        row.icon = RowIcon::cancelled;
        row.detail = "Not exported: cancelled.";
        break;
    }
    shown.push_back(std::move(row));
  }
  return shown;
}

// Needs a finished run with at least one delivered file, so a run that delivered nothing offers no
// reveal.
bool DezuzaExportAllSheetModel::showsReveal() const {
  const auto& record = model_->batchExport.get();
  return record && !record->isRunning.get() && !record->deliveredMediaURLs().empty();
}

void DezuzaExportAllSheetModel::reveal() {
  const auto& record = model_->batchExport.get();
  if (!record) return;
  // The sheet's own hook takes precedence over the model's neighbour; with neither set, nothing
  // happens.
  const auto& revealFiles = hooks_.reveal ? hooks_.reveal : model_->neighbours().revealFiles;
  if (revealFiles) revealFiles(record->deliveredMediaURLs(), std::nullopt);
}

std::vector<DezuzaExportAllSheetModel::Button> DezuzaExportAllSheetModel::buttons() const {
  switch (phase()) {
    case Phase::confirmation: {
      const std::int64_t count = clipCount();
      const std::string startTitle = count == 1 ? "Export 1 Clip" : "Export " + std::to_string(count) + " Clips";
      // The same two conditions as in warningLine(), but without the start error: after a refusal
      // the button stays usable for another attempt.
      const bool canStart = destination_.has_value() && !exportAll_->exportAllBlockedReason();
      return {{Action::closeSheet, "Cancel", "", quietLarge, false, true, true},
              {Action::start, startTitle, "dezuza.exportAll.start", primaryLarge, true, false, canStart}};
    }
    case Phase::running:
      return {{Action::cancelRun, "Cancel", "dezuza.exportAll.cancel", quietLarge, false, true, true}};
    case Phase::finished: {
      // Not null here, because phase() answers finished only when a record exists.
      const auto& record = model_->batchExport.get();
      if (record->retryCount() < 1) {
        return {{Action::done, "Done", "dezuza.exportAll.done", primaryLarge, true, false, true}};
      }
      // With something to retry, Done steps back to the quiet style and leaves the primary one to
      // the retry button.
      std::vector<Button> shown{{Action::done, "Done", "dezuza.exportAll.done", quietLarge, false, true, true}};
      if (const auto retryTitle = record->retryTitle()) {
        shown.push_back({Action::retry, *retryTitle, "dezuza.exportAll.retry", primaryLarge, true, false, true});
      }
      return shown;
    }
  }
  return {};
}

void DezuzaExportAllSheetModel::trigger(Action action) {
  switch (action) {
    case Action::closeSheet:
    case Action::done: dismiss(); break;
    case Action::start: start(); break;
    case Action::cancelRun: exportAll_->cancelExportAll(); break;
    // Passes no folder, whereas retryInAnotherFolder() passes the one just chosen.
    case Action::retry: exportAll_->retryExportAll(std::nullopt); break;
  }
}

}  // namespace dedava::dezuza
