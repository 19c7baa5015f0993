// The export sheet of one clip: what will be exported (from the frozen edit
// snapshot, which the sheet can't change), the folder to save into, the run
// as a tracked and cancellable task of the session model with its progress,
// and its end: the written files, a failure with Retry Export, or, when the
// files were written but the export history could not take the record, the
// recovery sheet in place of everything else. The sheet remembers the folder
// it chose or exported into, and tells about caption fixes that no longer
// match the transcript (which block the export), platform length limits and
// an earlier export of the same clip.
//
// Main thread only; a report of the run's progress may come from any thread.
// One model per presentation: the qt/ dialog draws it and forwards input.
#pragma once

#include "async/job.h"
#include "async/task.h"
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "exportscreens/dezuza_export_progress_tracker.h"
#include "exportscreens/dezuza_export_recording_recovery_model.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "rendering/export_result.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaClipExport;
class DezuzaModel;

class DezuzaExportSheetModel : public std::enable_shared_from_this<DezuzaExportSheetModel> {
 public:
  using Count = std::optional<std::int64_t>;

  // What the sheet uses of the session model and the export run, handed in
  // by whoever opens it. Each is neutral when empty.
  struct Services {
    // Starts the operation as a tracked export of the session model (kind
    // export, keeping the computer awake) and returns its handle; none: the
    // operation runs as a plain job on the main executor.
    std::function<Job<void>(std::function<Task<void>()> operation)> beginTrackedExport;
    std::function<Task<DezuzaExportResult>(DezuzaMoment, DezuzaMomentEditSnapshot, std::filesystem::path,
                                           DezuzaExportProgressTracker::Handler)>
        exportMoment;
    std::function<Task<Count>(DezuzaMoment, DezuzaMomentEdit)> captionEditsInClip;
    std::function<Task<Count>(DezuzaMoment, DezuzaMomentEdit)> staleCaptionEditCount;
    // The recovery sheet's retry (the session model's retryExportRecording).
    DezuzaExportRecordingRecoveryModel::Retry retryExportRecording;
    // What the sheet reads of the open session: whether a recording is
    // audio-only, the export history, the configured export folder.
    std::function<bool(const Uuid& recordingID)> isAudioRecording;
    std::function<std::vector<DezuzaExportRecord>()> exportRecords;
    std::optional<std::filesystem::path> configuredFolder;
    // Whether something is at a path; none: the file system's answer.
    std::function<bool(const std::filesystem::path&)> fileExists;
    // "3 days ago" for an earlier export; the short time of a retry ("3:04 PM").
    // None: the user's locale and time zone.
    std::function<std::string(TimePoint date, TimePoint now)> recencyLabel;
    std::function<std::string(TimePoint date)> shortTime;

    // The services of the open session of `model` through `clipExport`; the
    // tracked task and the recording retry come from whoever builds the sheet.
    static Services of(const std::shared_ptr<DezuzaModel>& model, std::shared_ptr<DezuzaClipExport> clipExport);
  };

  // Where the sheet stands; Closed once it went away.
  enum class Phase { ready, exporting, failed, exported, recordingFailed, closed };

  static std::shared_ptr<DezuzaExportSheetModel> make(MainExecutor& main, DezuzaMoment moment,
                                                      DezuzaMomentEditSnapshot snapshot, Services services,
                                                      DezuzaExportFolderChooser chooser);

  // Told after every change of what the sheet shows.
  std::function<void()> onChange;

  // The sheet came on screen: seeds the folder (only when none is set), finds
  // the previous export once and starts counting the caption fixes.
  void appear();
  // "Choose…" / "Change…": a chosen folder becomes the destination and is
  // remembered at once; the retry note goes. A cancelled panel changes nothing.
  void chooseDestination();
  // "Export" / "Retry Export": starts the run (nothing when disabled).
  void startExport();
  // The sheet went away (Cancel, Done, Escape, the recovery sheet): cancels
  // the run and the counts; nothing that ends afterwards is shown.
  void close();

  // State.
  Phase phase() const;
  const DezuzaMoment& moment() const { return moment_; }
  const DezuzaMomentEditSnapshot& snapshot() const { return snapshot_; }
  const std::optional<std::filesystem::path>& destination() const { return destination_; }
  bool isExporting() const { return isExporting_; }
  const std::optional<TimePoint>& retriedAt() const { return retriedAt_; }
  const std::optional<DezuzaExportResult>& result() const { return result_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const std::shared_ptr<DezuzaExportRecordingRecoveryModel>& recovery() const { return recovery_; }
  const std::shared_ptr<DezuzaExportProgressTracker>& progress() const { return tracker_; }
  const Count& captionEditsInClip() const { return captionEditsInClip_; }
  std::int64_t staleCaptionEdits() const { return staleCaptionEdits_; }
  const std::optional<DezuzaExportRecord>& previousExport() const { return previousExport_; }
  const std::optional<Job<void>>& exportTask() const { return exportTask_; }

  // Texts and enabled states.
  static constexpr std::string_view title = "Export clip";
  bool isAudioSource() const;
  std::string titleText() const;  // the clip's title, "No title" without one
  std::string aspectLabel() const;
  std::string captionsLabel() const;
  std::string exportPromise() const;
  std::string exportPromiseHelp() const;
  static std::optional<std::string> recutTitleNote(const DezuzaMoment& moment, double trimStart, double trimEnd);
  std::optional<std::string> recutNote() const;

  struct Row {
    std::string label;
    std::string value;
    bool operator==(const Row&) const = default;
  };
  // "Clip", "Export as", "Shape", "Captions" and, when known and at least 1,
  // "Caption text"; the folder and previous-export rows are drawn apart.
  std::vector<Row> summaryRows() const;
  static std::string captionTextValue(std::int64_t count);

  std::string folderText() const;   // the folder's name, or "No folder chosen yet"
  std::string chooseTitle() const;  // "Choose…" / "Change…"
  bool chooseEnabled() const;

  // The previous-export row, while there is one and no result.
  struct PreviousRow {
    std::string text;     // "3 days ago to Clips"
    std::string tooltip;  // the media file's path
    std::vector<std::filesystem::path> revealURLs;
    std::optional<std::string> againNote;  // when the destination is the same folder
  };
  std::optional<PreviousRow> previousRow() const;

  // The first warning that applies: the stale caption fixes, else a missing folder.
  std::optional<std::string> warning() const;
  static std::string staleCaptionText(std::int64_t count);
  std::vector<std::string> lengthWarnings() const;
  static constexpr std::string_view lengthWarningNote = "You can still export it as it is.";

  // The failure panel's retry note: "Still failing after the Retry at 3:04 PM.".
  std::optional<std::string> retryNote() const;
  // The result panel: the media file's name and "+ a.srt · a.provenance.json".
  std::optional<std::string> resultMediaName() const;
  std::optional<std::string> resultCompanions() const;

  std::string closeTitle() const;   // "Cancel" / "Done"
  std::string actionTitle() const;  // "Export" / "Retry Export"
  bool actionEnabled() const;

  // What becomes of a failed run's error.
  static std::string failureText(std::exception_ptr error);
  static constexpr std::string_view retryStep = "click Retry Export";

 private:
  DezuzaExportSheetModel(MainExecutor& main, DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot, Services services,
                         DezuzaExportFolderChooser chooser);
  static Task<void> runExport(std::weak_ptr<DezuzaExportSheetModel> weak);
  static Task<void> countCaptionFixes(std::weak_ptr<DezuzaExportSheetModel> weak);
  void finish(std::optional<DezuzaExportResult> result, std::exception_ptr error, const std::filesystem::path& folder);
  void changed() const;
  bool fileExists(const std::filesystem::path& path) const;

  MainExecutor& main_;
  DezuzaMoment moment_;
  DezuzaMomentEditSnapshot snapshot_;
  Services services_;
  DezuzaExportFolderChooser chooser_;
  std::shared_ptr<DezuzaExportProgressTracker> tracker_;

  std::optional<std::filesystem::path> destination_;
  bool isExporting_ = false;
  std::optional<TimePoint> retriedAt_;
  std::optional<Job<void>> exportTask_;
  std::optional<Job<void>> countTask_;
  std::optional<DezuzaExportResult> result_;
  std::optional<std::string> errorMessage_;
  std::shared_ptr<DezuzaExportRecordingRecoveryModel> recovery_;
  Count captionEditsInClip_;
  std::int64_t staleCaptionEdits_ = 0;
  std::optional<DezuzaExportRecord> previousExport_;
  bool appeared_ = false;
  bool closed_ = false;
};

// Paths compared as standardized paths: "." and ".." resolved, no trailing separator.
bool dezuzaSameFolder(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace dedava::dezuza
