// Stand-ins for what the export sheet uses of the session model and the
// export run, shared by the view-model tests and the sheet's widget tests:
// a run that reports progress, can wait for a gate and ends with a result or
// the error a test sets, or, cancelled while it waits, with CancelledError as
// a stopped render does; counts and records a test sets; the manual executor.
#pragma once

#include "appmodel/quit_teardown.h"
#include "async/loop_executors.h"
#include "exportscreens/dezuza_export_sheet_model.h"
#include "testsupport/scratch_folder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

class StandInPanel : public DezuzaExportFolderChooser::Panel {
 public:
  std::optional<std::filesystem::path> chooseDirectory(const std::optional<std::filesystem::path>&, const std::string&,
                                                       const std::optional<std::string>&) override {
    ++openings;
    return answer;
  }
  std::optional<std::filesystem::path> answer;
  int openings = 0;
};

inline DezuzaMoment standInClip(std::optional<std::string> title = "The best part", double start = 10,
                                double end = 40) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = start;
  candidate.end = end;
  candidate.title = std::move(title);
  return DezuzaMoment(Uuid::random(), "talk.mov", 600, candidate);
}

inline DezuzaMomentEditSnapshot standInSnapshot(const DezuzaMoment& moment,
                                                ExportPreset::ID preset = ExportPreset::ID::source,
                                                double trimStart = 10, double trimEnd = 40) {
  DezuzaMomentEdit edit;
  edit.trimStart = trimStart;
  edit.trimEnd = trimEnd;
  edit.exportPresetID = preset;
  return {moment.candidate.id, 7, edit};
}

// Waits until the gate opens or the awaiting task is stopped, whichever comes
// first; true when the gate opened. A stop wakes the wait at once, the way a
// render's wait for ffmpeg ends when its task is cancelled, so a cancelled run
// never stays suspended with nothing left to resume it.
inline Task<bool> gateOrStop(std::shared_ptr<FirstResume> gate) {
  const TaskContext& context = co_await currentContext();
  std::stop_callback stopped(context.stopToken, [gate] { gate->resume(false); });
  co_return co_await *gate;
}

struct ExportSheetStandIns {
  ExportSheetStandIns() { std::filesystem::create_directories(folder); }

  std::shared_ptr<DezuzaExportSheetModel> sheet(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot) {
    DezuzaExportSheetModel::Services services;
    services.beginTrackedExport = [this](std::function<Task<void>()> operation) {
      ++trackedExports;
      return spawn(main, operation());
    };
    services.exportMoment = [this](DezuzaMoment, DezuzaMomentEditSnapshot, std::filesystem::path destination,
                                   DezuzaExportProgressTracker::Handler progress) -> Task<DezuzaExportResult> {
      exportedTo.push_back(destination);
      reportProgress = progress;
      progress({DezuzaExportProgress::Stage::rendering, 0.5});
      if (gate) {
        auto waiting = gateOrStop(gate);
        if (!co_await std::move(waiting)) throw CancelledError();
      }
      if (failure) std::rethrow_exception(failure);
      const std::filesystem::path media = destination / "talk 0m10s The best part.mp4";
      co_return DezuzaExportResult{media, std::filesystem::path(media).replace_extension(".srt"),
                                   std::filesystem::path(media).replace_extension(".provenance.json"),
                                   MediaFile::Kind::video};
    };
    services.captionEditsInClip = [this](DezuzaMoment, DezuzaMomentEdit) -> Task<DezuzaExportSheetModel::Count> {
      co_return editsInClip;
    };
    services.staleCaptionEditCount = [this](DezuzaMoment, DezuzaMomentEdit) -> Task<DezuzaExportSheetModel::Count> {
      co_return staleEdits;
    };
    services.retryExportRecording = [this](const DezuzaExportLedgerRecordError&) {
      if (retryFailure) std::rethrow_exception(retryFailure);
    };
    services.isAudioRecording = [this](const Uuid&) { return audio; };
    services.exportRecords = [this] { return records; };
    services.recencyLabel = [](TimePoint, TimePoint) { return std::string("3 days ago"); };
    services.shortTime = [](TimePoint) { return std::string("12:00 AM"); };
    auto model = DezuzaExportSheetModel::make(main, std::move(moment), std::move(snapshot), std::move(services),
                                              DezuzaExportFolderChooser(panel, settings));
    return model;
  }

  DezuzaExportRecord record(const DezuzaMoment& moment, const std::filesystem::path& media, TimePoint at,
                            DezuzaExportRecord::Kind kind = DezuzaExportRecord::Kind::clip) const {
    DezuzaExportRecord made;
    made.kind = kind;
    made.momentID = moment.candidate.id;
    made.momentTitle = moment.displayTitle.value_or("");
    made.mediaPath = media.string();
    made.srtPath = std::filesystem::path(media).replace_extension(".srt").string();
    made.provenancePath = std::filesystem::path(media).replace_extension(".provenance.json").string();
    made.exportedAt = at;
    return made;
  }

  void remember(const std::filesystem::path& path) {
    settings.setString(std::string(DezuzaExportFolderChooser::lastFolderKey), path.string());
  }

  ManualMainExecutor main;
  dedava::testing::ScratchFolder scratch{"export-sheet"};
  std::filesystem::path folder = scratch.path() / "Clips";
  SettingsStore settings{scratch.path() / "settings.json"};
  std::shared_ptr<StandInPanel> panel = std::make_shared<StandInPanel>();
  bool audio = false;
  DezuzaExportSheetModel::Count editsInClip;
  DezuzaExportSheetModel::Count staleEdits;
  std::vector<DezuzaExportRecord> records;
  std::shared_ptr<FirstResume> gate;
  std::exception_ptr failure;
  std::exception_ptr retryFailure;
  std::vector<std::filesystem::path> exportedTo;
  // The progress handler of the last run, for a test to report more.
  DezuzaExportProgressTracker::Handler reportProgress;
  int trackedExports = 0;
};

}  // namespace dedava::dezuza::testing
