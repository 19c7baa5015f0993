// What a timeline export reads of the open session and asks of it: the
// session's current run and project, the clip editor's unsaved work, the
// saved clip edits, the destination (override or folder chooser), keeping
// the computer awake, the export history and showing the files in the file
// manager. The session model implements it; tests use a session on real
// files. Also the media tools an export runs once per recording, which tests
// replace to count and to cancel.
#pragma once

#include "foundation/uuid.h"
#include "media/media_file.h"
#include "media/media_probe.h"
#include "ordering/moment_edit.h"
#include "project/project.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

// The session's current run as the export sees it when it starts.
struct DezuzaFlowSnapshot {
  std::vector<DezuzaMoment> moments;  // in the order the session keeps them
  std::optional<std::filesystem::path> packageURL;
  // The package's provenance matches the active language-model setup, so
  // records may be written into it.
  bool generatedWorkIsAuthorized = false;
};

class TimelineExportSession {
 public:
  using KeepAwakeToken = std::uint64_t;

  virtual ~TimelineExportSession() = default;

  virtual bool isLeavingSession() const = 0;
  // None when no session is open.
  virtual std::optional<DezuzaFlowSnapshot> flow() const = 0;
  virtual std::optional<Project> currentProject() const = 0;

  // Has the clip editor on screen save its unsaved edit; true when no clip
  // edit is left unsaved.
  virtual bool savePendingEditsIfNeeded() = 0;
  // Why the clip editor on screen cannot be exported from yet; none without
  // an editor or a reason.
  virtual std::optional<std::string> activeEditorExportBlockedReason() const = 0;

  // The clip edits saved in the session folder's "moment-edits.json", empty
  // when there is no such file. Throws what reading the file throws.
  virtual std::map<Uuid, DezuzaMomentEdit> loadMomentEdits(const std::filesystem::path& sessionFolder) = 0;
  // Replaces the saved edits the clip list shows.
  virtual void setPresentationEdits(std::map<Uuid, DezuzaMomentEdit> edits) = 0;

  // The export folder configured for this run, if any.
  virtual std::optional<std::filesystem::path> exportDestinationOverride() const = 0;
  // Asks the user for a folder; none when the chooser was dismissed.
  virtual std::optional<std::filesystem::path> chooseExportFolder(const std::string& prompt,
                                                                  const std::string& message) = 0;

  // Keeps the computer from idle sleep until the token is ended.
  virtual KeepAwakeToken beginKeepAwake(const std::string& reason) = 0;
  virtual void endKeepAwake(KeepAwakeToken token) noexcept = 0;

  // Appends the record to the export history in the package's folder and
  // notes it in the run; does nothing without a package. Throws
  // DezuzaExportLedgerRecordError.
  virtual void recordInLedger(const DezuzaExportRecord& record, const DezuzaFlowSnapshot& flow) = 0;
  // Selects the existing files in the file manager.
  virtual void reveal(const std::vector<std::filesystem::path>& files,
                      const std::optional<std::string>& missingMessage) = 0;
};

// The checks a timeline export runs on each recording once, and its clock.
struct TimelineExportTools {
  std::function<MediaFile(const std::filesystem::path&, const std::stop_token&)> inspect =
      [](const std::filesystem::path& url, const std::stop_token& stopToken) {
        return MediaFile::inspect(url, stopToken);
      };
  // Whether the file is still the analysed recording (duration, then content).
  std::function<bool(const SourceAsset&, const std::filesystem::path&, std::optional<double> inspectedDuration)>
      recordingIsUnchanged = [](const SourceAsset& recording, const std::filesystem::path& url,
                                std::optional<double> inspectedDuration) {
        return recording.recordingIsUnchanged(url, inspectedDuration);
      };
  std::function<FFmpegTool::ProbeResult(const std::filesystem::path&, const std::stop_token&)> probe =
      [](const std::filesystem::path& url, const std::stop_token& stopToken) {
        return FFmpegTool::probe(url, stopToken);
      };
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  // Told the staging folder once every file is written there, just before
  // the run's last cancellation check and the publishing; none by default.
  std::function<void(const std::filesystem::path& stagingFolder)> staged;
};

}  // namespace dedava
