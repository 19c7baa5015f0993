/*
 * Drives the export sheet of one clip, from choosing a folder through the run to its result,
 * failure or recovery. Opening it seeds the folder, looks up the last export and starts counting
 * caption fixes. An export runs as a coroutine that reaches the model only through a weak pointer
 * and hands its outcome to one finishing step. The flags set along the way decide the phase, the
 * texts and which buttons work, and listeners are told after each change. Closing is final: work
 * that ends later changes nothing.
 */
#include "exportscreens/dezuza_export_sheet_model.h"

#include "clipexport/dezuza_clip_export.h"
#include "exportscreens/dezuza_finder.h"
#include "library/dezuza_recording_availability.h"
#include "look/dezuza_recency.h"
#include "look/time_formatting.h"
#include "rendering/caption_style.h"
#include "rendering/export_preset.h"
#include "session/locale_text.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace fs = std::filesystem;

// Compares the standardized forms, so two spellings that standardize alike count as one folder.
bool dezuzaSameFolder(const fs::path& first, const fs::path& second) {
  return DezuzaFinder::standardized(first) == DezuzaFinder::standardized(second);
}

// The closures share ownership of the clip export but hold the model weakly, so a sheet does not
// keep the model alive. The model must not be null, as its configuration is read right here. The
// tracked export and the recording retry stay unset for the caller to fill in: without the first
// an export runs as a plain job, without the second the recovery's Retry reports an error.
DezuzaExportSheetModel::Services DezuzaExportSheetModel::Services::of(const std::shared_ptr<DezuzaModel>& model,
                                                                      std::shared_ptr<DezuzaClipExport> clipExport) {
  Services services;
  std::weak_ptr<DezuzaModel> weak = model;
  services.exportMoment = [clipExport](DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot, fs::path folder,
                                       DezuzaExportProgressTracker::Handler progress) {
    return clipExport->exportMoment(std::move(moment), std::move(snapshot), std::move(folder), std::move(progress));
  };
  services.captionEditsInClip = [clipExport](DezuzaMoment moment, DezuzaMomentEdit edit) {
    return clipExport->captionEditsInClip(std::move(moment), std::move(edit));
  };
  services.staleCaptionEditCount = [clipExport](DezuzaMoment moment, DezuzaMomentEdit edit) {
    return clipExport->staleCaptionEditCount(std::move(moment), std::move(edit));
  };
  services.isAudioRecording = [weak](const Uuid& recordingID) {
    auto model = weak.lock();
    const Project* project = model ? model->currentProject() : nullptr;
    if (!project) return false;
    for (const auto& asset : project->sourceAssets) {
      if (asset.id == recordingID) return asset.kind == MediaFile::Kind::audio;
    }
    // No model, no project and an unknown recording all count as not audio.
    return false;
  };
  services.exportRecords = [weak]() -> std::vector<DezuzaExportRecord> {
    auto model = weak.lock();
    if (!model || !model->flow.get()) return {};
    return model->flow.get()->exportRecords.get();
  };
  services.configuredFolder = model->configuration().exportDestinationOverride;
  return services;
}

std::shared_ptr<DezuzaExportSheetModel> DezuzaExportSheetModel::make(MainExecutor& main, DezuzaMoment moment,
                                                                     DezuzaMomentEditSnapshot snapshot,
                                                                     Services services,
                                                                     DezuzaExportFolderChooser chooser) {
  return std::shared_ptr<DezuzaExportSheetModel>(new DezuzaExportSheetModel(
      main, std::move(moment), std::move(snapshot), std::move(services), std::move(chooser)));
}

DezuzaExportSheetModel::DezuzaExportSheetModel(MainExecutor& main, DezuzaMoment moment,
                                               DezuzaMomentEditSnapshot snapshot, Services services,
                                               DezuzaExportFolderChooser chooser)
    : main_(main),
      moment_(std::move(moment)),
      snapshot_(std::move(snapshot)),
      services_(std::move(services)),
      chooser_(std::move(chooser)),
      tracker_(DezuzaExportProgressTracker::make(main)) {}

void DezuzaExportSheetModel::changed() const {
  if (onChange) onChange();
}

bool DezuzaExportSheetModel::fileExists(const fs::path& path) const {
  if (services_.fileExists) return services_.fileExists(path);
  std::error_code error;
  // The overload with an error code does not throw, so a path that can't be checked reads as
  // missing.
  return fs::exists(path, error);
}

// May run more than once. The folder is seeded only while none is set, which keeps the user's
// choice, and the search for an earlier export and the caption count happen on the first call
// only.
void DezuzaExportSheetModel::appear() {
  if (closed_) return;
  if (!destination_) destination_ = chooser_.seededDestination(services_.configuredFolder);
  if (!appeared_) {
    appeared_ = true;
    std::optional<DezuzaExportRecord> latest;
    const auto records = services_.exportRecords ? services_.exportRecords() : std::vector<DezuzaExportRecord>{};
    for (const auto& record : records) {
      if (record.kind != DezuzaExportRecord::Kind::clip || record.momentID != moment_.candidate.id) continue;
      // An export whose media file was moved or deleted is passed over, so an older one that still
      // exists can be shown.
      if (!fileExists(record.mediaPath)) continue;
      // Strictly later, so of two records with the same time the first in the list stays.
      if (!latest || record.exportedAt > latest->exportedAt) latest = record;
    }
    previousExport_ = std::move(latest);
    countTask_ = spawn(main_, countCaptionFixes(weak_from_this()));
  }
  changed();
}

// Counts in two steps, each shown as soon as it is known. The strong pointer lives only inside the
// blocks between the waits, so a suspended count does not keep a closed sheet alive. The clip and
// its edit are copied into the coroutine because the second count needs them after the first wait.
Task<void> DezuzaExportSheetModel::countCaptionFixes(std::weak_ptr<DezuzaExportSheetModel> weak) {
  std::optional<Task<Count>> inClip;
  std::optional<Task<Count>> stale;
  DezuzaMoment moment;
  DezuzaMomentEdit edit;
  {
    auto self = weak.lock();
    if (!self) co_return;
    moment = self->moment_;
    edit = self->snapshot_.edit;
    if (self->services_.captionEditsInClip) inClip.emplace(self->services_.captionEditsInClip(moment, edit));
  }
  Count editsInClip;
  if (inClip) editsInClip = co_await std::move(*inClip);
  {
    auto self = weak.lock();
    // The sheet may have closed or gone during the wait, so this is checked again after each one.
    if (!self || self->closed_) co_return;
    self->captionEditsInClip_ = editsInClip;
    self->changed();
    if (self->services_.staleCaptionEditCount) stale.emplace(self->services_.staleCaptionEditCount(moment, edit));
  }
  Count staleCount;
  if (stale) staleCount = co_await std::move(*stale);
  auto self = weak.lock();
  if (!self || self->closed_) co_return;
  // An unknown count becomes 0 and so does not block the export.
  self->staleCaptionEdits_ = staleCount.value_or(0);
  self->changed();
}

void DezuzaExportSheetModel::chooseDestination() {
  if (!chooseEnabled()) return;
  const auto chosen = chooser_.chooseFolder(destination_, std::string(DezuzaExportFolderChooser::prompt), std::nullopt);
  // Cancelling the chooser keeps the current folder, and a sheet closed while it was open ignores
  // the answer.
  if (!chosen || closed_) return;
  destination_ = *chosen;
  chooser_.rememberFolder(*chosen);
  // The retry time belongs to an attempt with the former folder, so its note goes. The error
  // itself stays, and the button still reads "Retry Export".
  retriedAt_.reset();
  changed();
}

void DezuzaExportSheetModel::startExport() {
  if (!actionEnabled()) return;
  // The last failure's text is still set here, since the run clears it only when it starts. Its
  // presence is what tells a retry from a first attempt.
  if (errorMessage_) retriedAt_ = main_.wallNow();
  // Set before the task gets to run, so a second press in between is refused by actionEnabled.
  isExporting_ = true;
  std::weak_ptr<DezuzaExportSheetModel> weak = weak_from_this();
  // The coroutine takes the weak pointer as a parameter by value, so it does not depend on this
  // lambda after the call.
  auto operation = [weak]() { return runExport(weak); };
  if (services_.beginTrackedExport) {
    exportTask_ = services_.beginTrackedExport(std::move(operation));
  } else {
    exportTask_ = spawn(main_, operation());
  }
  changed();
}

// Prepares the sheet, waits for the export without holding the model, then reports the outcome.
// Errors are carried as an exception pointer, so a missing export service and a failed run end the
// same way.
Task<void> DezuzaExportSheetModel::runExport(std::weak_ptr<DezuzaExportSheetModel> weak) {
  std::optional<Task<DezuzaExportResult>> run;
  fs::path folder;
  {
    auto self = weak.lock();
    if (!self || self->closed_ || !self->destination_) co_return;
    // The run keeps its own copy, so the folder remembered at the end is the one it was started
    // with.
    folder = *self->destination_;
    self->isExporting_ = true;
    self->errorMessage_.reset();
    // Merged progress never goes back, so a retry would otherwise begin at the point where the
    // failed run stopped.
    self->tracker_->current.set(std::nullopt);
    self->changed();
    if (self->services_.exportMoment) {
      run.emplace(self->services_.exportMoment(self->moment_, self->snapshot_, folder, self->tracker_->handler()));
    }
  }
  std::optional<DezuzaExportResult> result;
  std::exception_ptr error;
  try {
    if (!run) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
    result = co_await std::move(*run);
  } catch (...) {
    error = std::current_exception();
  }
  if (auto self = weak.lock()) self->finish(std::move(result), error, folder);
}

// Needs either a result or a non-null error, since rethrowing a null pointer is undefined. This is
// the one place where a started run leaves the exporting state.
void DezuzaExportSheetModel::finish(std::optional<DezuzaExportResult> result, std::exception_ptr error,
                                    const fs::path& folder) {
  if (closed_) return;
  if (result) {
    result_ = std::move(result);
    chooser_.rememberFolder(folder);
  } else {
    try {
      std::rethrow_exception(error);
    } catch (const DezuzaExportLedgerRecordError& failure) {
      // Here the files were written and only the history entry failed. It therefore leads to the
      // recovery sheet instead of an error, and the folder is remembered as after a success.
      recovery_ = std::make_shared<DezuzaExportRecordingRecoveryModel>(failure, services_.retryExportRecording);
      chooser_.rememberFolder(folder);
    } catch (...) {
      result_.reset();
      errorMessage_ = failureText(std::current_exception());
    }
  }
  isExporting_ = false;
  changed();
}

// Rethrows to find the error's type. The more specific handler has to come first, or the general
// one could take its place and lose the advice about the recording.
std::string DezuzaExportSheetModel::failureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DezuzaRecordingUnavailableError& unavailable) {
    const auto& status = unavailable.status();
    // When the availability names no problem, the recording's name stands in, so the failure still
    // has a text.
    return status.availability.problem(status.name, status.savedURL, std::string(retryStep)).value_or(status.name);
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "The export failed for an unknown reason.";
  }
}

void DezuzaExportSheetModel::close() {
  if (closed_) return;
  // Set before cancelling, so whatever the cancelled tasks still run already finds the sheet
  // closed.
  closed_ = true;
  if (exportTask_) exportTask_->cancel();
  if (countTask_) countTask_->cancel();
}

// Several flags can be set at once, so the order decides. During a retry, for example, the old
// error may still be there while isExporting_ is set, and the sheet shows the export. Recovery
// comes before the result and the error because it replaces the sheet's content.
DezuzaExportSheetModel::Phase DezuzaExportSheetModel::phase() const {
  if (closed_) return Phase::closed;
  if (recovery_) return Phase::recordingFailed;
  if (isExporting_) return Phase::exporting;
  if (result_) return Phase::exported;
  if (errorMessage_) return Phase::failed;
  return Phase::ready;
}

bool DezuzaExportSheetModel::isAudioSource() const {
  // Without the service the clip is treated as video.
  return services_.isAudioRecording && services_.isAudioRecording(moment_.sourceAssetID);
}

std::string DezuzaExportSheetModel::titleText() const {
  return moment_.displayTitle.value_or(std::string(DezuzaMoment::missingTitleLabel));
}

// Audio recordings are settled first, because the preset's aspect would describe a picture they
// don't have: the vertical preset gives them a caption video, every other preset sound alone.
std::string DezuzaExportSheetModel::aspectLabel() const {
  const auto& edit = snapshot_.edit;
  if (isAudioSource()) return edit.exportPresetID == ExportPreset::ID::vertical ? "9:16 caption video" : "Audio only";
  // The square choice is kept in the edit and not in the preset, so the preset's aspect alone
  // would miss it.
  if (edit.exportPresetID == ExportPreset::ID::x && edit.frameChoice == DezuzaMomentFrameChoice::square11) {
    return "1:1, framed shot by shot";
  }
  switch (ExportPreset::preset(edit.exportPresetID).aspect) {
    case ExportPreset::Aspect::source: return "Original";
    case ExportPreset::Aspect::portrait916: return "9:16, framed shot by shot";
    case ExportPreset::Aspect::square11: return "1:1, framed shot by shot";
  }
  return "Original";
}

std::string DezuzaExportSheetModel::captionsLabel() const {
  const auto& edit = snapshot_.edit;
  // A caption video made from audio counts as burned even with the edit's switch off, in step with
  // the shape that aspectLabel names.
  const bool burned = edit.burnCaptions || (isAudioSource() && edit.exportPresetID == ExportPreset::ID::vertical);
  if (!burned) return "Separate .srt file \u2014 not burned into the video";
  return "Burned into the video \u00B7 " + CaptionStyle::preset(edit.captionStyleID).displayName + " style";
}

std::string DezuzaExportSheetModel::exportPromise() const {
  const bool audioFile = isAudioSource() && snapshot_.edit.exportPresetID == ExportPreset::ID::source;
  return std::string("Saves the clip as ") + (audioFile ? "an audio file (.m4a)" : "a video") +
         ", plus a caption file (.srt) you can upload with it and a small .json file noting which recording it came "
         "from.";
}

std::string DezuzaExportSheetModel::exportPromiseHelp() const {
  return "Exports saved edit revision " + std::to_string(snapshot_.revision) +
         " \u2014 trim, captions, and preset exactly as last saved. To change them, close this and use the timeline, "
         "transcript, or Clip settings.";
}

// Tells when a title was written for another cut than the one being exported. There is no note
// without a title, when both ends lie within a millisecond of the original, or when both cuts read
// the same as text. A start of 10.0004 against 10 with an equal end, for example, counts as
// unchanged.
std::optional<std::string> DezuzaExportSheetModel::recutTitleNote(const DezuzaMoment& moment, double trimStart,
                                                                  double trimEnd) {
  if (!moment.displayTitle) return std::nullopt;
  constexpr double tolerance = 0.001;
  const auto& candidate = moment.candidate;
  if (std::fabs(trimStart - candidate.start) <= tolerance && std::fabs(trimEnd - candidate.end) <= tolerance) {
    return std::nullopt;
  }
  const std::string firstCut = TimeFormatting::range(candidate.start, candidate.end);
  // A larger change can still vanish in the formatted times, and a note quoting the same range as
  // the Clip row would only confuse.
  if (firstCut == TimeFormatting::range(trimStart, trimEnd)) return std::nullopt;
  return "Title written for the original cut, " + firstCut + ". It also names the exported file.";
}

std::optional<std::string> DezuzaExportSheetModel::recutNote() const {
  return recutTitleNote(moment_, snapshot_.edit.trimStart, snapshot_.edit.trimEnd);
}

std::string DezuzaExportSheetModel::captionTextValue(std::int64_t count) {
  // Meant for counts from 1 up: 1 gives "1 word edited by you", 3 gives "3 words edited by you".
  return std::to_string(count) + (count > 1 ? " words" : " word") + " edited by you";
}

std::vector<DezuzaExportSheetModel::Row> DezuzaExportSheetModel::summaryRows() const {
  const auto& edit = snapshot_.edit;
  // A trim whose end lies before its start reads as zero length, not as a negative one.
  const double length = std::max(edit.trimEnd - edit.trimStart, 0.0);
  std::vector<Row> rows{
      {"Clip", TimeFormatting::range(edit.trimStart, edit.trimEnd) + " in source \u00B7 " +
                   TimeFormatting::length(length) + " long"},
      {"Export as", ExportPreset::preset(edit.exportPresetID).displayName},
      {"Shape", aspectLabel()},
      {"Captions", captionsLabel()},
  };
  // No row while the count is unknown or when nothing was edited.
  if (captionEditsInClip_ && *captionEditsInClip_ >= 1)
    rows.push_back({"Caption text", captionTextValue(*captionEditsInClip_)});
  return rows;
}

std::string DezuzaExportSheetModel::folderText() const {
  if (!destination_) return "No folder chosen yet";
  const fs::path normal = DezuzaFinder::standardized(*destination_);
  // A root folder has no last component, so its whole path is shown in place of an empty name.
  return normal.has_filename() ? normal.filename().string() : normal.string();
}

std::string DezuzaExportSheetModel::chooseTitle() const { return destination_ ? "Change\u2026" : "Choose\u2026"; }

// The folder is fixed while a run uses it and once there is a result or a recovery. After a plain
// failure it can be changed before retrying.
bool DezuzaExportSheetModel::chooseEnabled() const { return !closed_ && !isExporting_ && !result_ && !recovery_; }

std::optional<DezuzaExportSheetModel::PreviousRow> DezuzaExportSheetModel::previousRow() const {
  // After a successful export the new result takes the place of the earlier one.
  if (!previousExport_ || result_) return std::nullopt;
  const auto& record = *previousExport_;
  const fs::path folder = fs::path(record.mediaPath).parent_path();
  const TimePoint now = main_.wallNow();
  const std::string when = services_.recencyLabel ? services_.recencyLabel(record.exportedAt, now)
                                                  : DezuzaRecency::label(record.exportedAt, now,
                                                                         DezuzaRecency::Locale::current().timeZoneID);
  PreviousRow row{when + " to " + folder.filename().string(), record.mediaPath, record.outputURLs(), std::nullopt};
  // The note appears only when the chosen folder is the one the earlier export went to, so
  // changing the folder can add or remove it.
  if (destination_ && dezuzaSameFolder(*destination_, folder)) {
    row.againNote = "Exporting again to this folder saves another copy beside it.";
  }
  return row;
}

std::string DezuzaExportSheetModel::staleCaptionText(std::int64_t count) {
  if (count == 1) {
    return "1 caption correction no longer matches the transcript, so this clip can't be exported. Review it under "
           "Clip settings \u203A Captions \u203A Fix words.";
  }
  return std::to_string(count) +
         " caption corrections no longer match the transcript, so this clip can't be exported. Review them under "
         "Clip settings \u203A Captions \u203A Fix words.";
}

// Names the reason the export button is off. Stale corrections come first, because picking a
// folder would not lift that block.
std::optional<std::string> DezuzaExportSheetModel::warning() const {
  if (staleCaptionEdits_ >= 1) return staleCaptionText(staleCaptionEdits_);
  if (!destination_) return "Choose where to save it first.";
  return std::nullopt;
}

std::vector<std::string> DezuzaExportSheetModel::lengthWarnings() const {
  const auto& edit = snapshot_.edit;
  // Uses the same clamped length as the Clip row, so the warnings and the shown length agree.
  return ExportPreset::preset(edit.exportPresetID).lengthWarnings(std::max(edit.trimEnd - edit.trimStart, 0.0));
}

// A first failure has no retry time and gets no note. It also stays away during a run, when the
// outcome of the latest attempt is still open.
std::optional<std::string> DezuzaExportSheetModel::retryNote() const {
  if (!errorMessage_ || !retriedAt_ || isExporting_) return std::nullopt;
  const std::string time =
      services_.shortTime ? services_.shortTime(*retriedAt_) : DezuzaLocaleText::shortTimeOfDay(*retriedAt_);
  return "Still failing after the Retry at " + time + ".";
}

std::optional<std::string> DezuzaExportSheetModel::resultMediaName() const {
  if (!result_) return std::nullopt;
  return result_->mediaURL.filename().string();
}

std::optional<std::string> DezuzaExportSheetModel::resultCompanions() const {
  if (!result_) return std::nullopt;
  return "+ " + result_->srtURL.filename().string() + " \u00B7 " + result_->provenanceURL.filename().string();
}

// A failed or unfinished export still reads "Cancel", and only a result turns it into "Done".
std::string DezuzaExportSheetModel::closeTitle() const { return result_ ? "Done" : "Cancel"; }

std::string DezuzaExportSheetModel::actionTitle() const { return errorMessage_ ? "Retry Export" : "Export"; }

// An earlier error does not count against the button, which is what makes Retry work. A result
// does, so one sheet completes at most one export. startExport checks this again itself, so a call
// that bypasses the button is refused too.
bool DezuzaExportSheetModel::actionEnabled() const {
  return !closed_ && !recovery_ && !isExporting_ && !result_ && destination_ && staleCaptionEdits_ <= 0;
}

}  // namespace dedava::dezuza
