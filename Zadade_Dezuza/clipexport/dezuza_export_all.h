// Export All: every clip of the open session exported into one folder, one
// clip after the other through the single-clip run, each recorded in the
// session's export history. Why a start is refused, the sentence of what
// each clip yields, starting a pass, retrying what did not get through
// (recording unrecorded exports again without exporting them, exporting
// failed and cancelled clips again, into another folder when asked),
// cancelling and forgetting the record. The state lives in the session
// model's `batchExport` record (session/dezuza_batch_export.h), which the
// Export All sheet shows.
//
// Main thread only. The pass runs as a tracked export task of the session
// model and holds the model weakly; render progress may arrive from any
// thread and is merged on the main executor, only for the clip still being
// exported, so that the shown progress never goes back.
#pragma once

#include "async/job.h"
#include "async/task.h"
#include "clipexport/dezuza_clip_export.h"
#include "library/dezuza_recording_availability.h"
#include "session/dezuza_batch_export.h"
#include "session/model.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// Refuses to start Export All; the description is the reason.
class DezuzaBatchExportRefusal : public std::runtime_error {
 public:
  explicit DezuzaBatchExportRefusal(std::string reason) : std::runtime_error(reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }
  std::string errorDescription() const { return reason_; }
  bool operator==(const DezuzaBatchExportRefusal& other) const { return reason_ == other.reason_; }

 private:
  std::string reason_;
};

class DezuzaExportAll {
 public:
  using Operation = std::function<Task<void>()>;
  using RenderMoment = std::function<Task<DezuzaExportResult>(
      DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot, std::optional<std::filesystem::path> destination,
      bool recordInLibrary, DezuzaClipExport::Progress progress)>;

  // What the run uses beyond the session model, handed in by whoever builds it.
  struct Seams {
    // The single-clip run; none: clipExport's renderMoment.
    RenderMoment renderMoment;
    // The session's single-clip export (its framing analyses shared with the
    // clip view and the single-clip sheets); none: one of its own over the model.
    std::shared_ptr<DezuzaClipExport> clipExport;
    // Starts the operation as an export task (listed in the session model's
    // export tasks, keeping the computer awake when asked) and returns its
    // handle; none: the session model's own.
    std::function<Job<void>(bool keepingAwake, DezuzaModel::TrackedExportKind kind, Operation operation)>
        beginTrackedExport;
    // Appends the record of an export whose history append failed, without
    // exporting again; throws when it can't. None: the session model's own,
    // for the open session only.
    std::function<void(const DezuzaExportLedgerRecordError&)> retryExportRecording;
    // The saved clip edits of a session folder (throws when unreadable);
    // none: the clip edit store's.
    std::function<std::map<Uuid, DezuzaMomentEdit>(const std::filesystem::path& containerURL)> loadMomentEdits;
    // Where each recording stands; none: checked on the background executor.
    std::function<Task<std::map<Uuid, DezuzaRecordingAvailability>>(std::vector<SourceAsset>)> checkRecordings;
  };

  static constexpr std::string_view noSessionReason = "Open a recording first.";
  static constexpr std::string_view stillFindingReason = "Export All is available once every clip has been found.";
  static constexpr std::string_view noClipsReason = "There are no clips to export.";
  static constexpr std::string_view closingReason = "This recording is closing.";
  static constexpr std::string_view noContainerReason =
      "The edit store is unavailable because this session has no container.";
  static constexpr std::string_view runningReason = "Export All is already running.";
  static constexpr std::string_view unsavedEditReason = "The latest clip edit is not saved yet.";
  static constexpr std::string_view goneFromSessionText = "This clip is no longer in the session.";
  static constexpr std::string_view unreadableEditsText =
      "The saved clip edits could not be read, so nothing was exported: ";

  explicit DezuzaExportAll(std::shared_ptr<DezuzaModel> model, Seams seams = {});

  // Why Export All can't start now; none when it can.
  std::optional<std::string> exportAllBlockedReason() const;
  // What each exported clip yields, in one sentence.
  std::string exportAllOutputPromise() const;
  // Replaces the record with a new one over every clip and starts a pass
  // into the folder; throws DezuzaBatchExportRefusal (leaving any earlier
  // record as it is).
  void startExportAll(std::filesystem::path destination);
  // Records unrecorded clips again, then exports failed and cancelled
  // clips again, into `into` when given. Ignored while a pass runs, without
  // a record, or while the session is being left.
  void retryExportAll(std::optional<std::filesystem::path> into = std::nullopt);
  // Asks the running pass to stop; it stops before its next clip.
  void cancelExportAll();
  // Forgets the record unless a pass is running.
  void dismissExportAll();

  // The edit a clip without a saved one is exported with: its own range,
  // vertical, captions burned in the electricBlue style.
  static DezuzaMomentEdit defaultEdit(const DezuzaMoment& moment);

 private:
  struct Pass;
  // Prepares the record for a pass over the clips and launches it.
  void run(const std::shared_ptr<DezuzaBatchExport>& record, std::vector<Uuid> momentIDs);

  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<const Seams> seams_;
  std::shared_ptr<DezuzaClipExport> ownRun_;  // behind the default renderMoment
};

}  // namespace dedava::dezuza
