// A session of clips of one video, complete, over the real session model in
// mock mode, with Export All over a stand-in single-clip run that takes one
// virtual second per clip on the manual executor.
#pragma once

#include "clipexport/dezuza_export_all.h"
#include "clipfinding/tests/finding_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

namespace fs = std::filesystem;

// The path is just text: the rig's render below opens no file. A fresh random id keeps two
// recordings of the same name apart. With the default four clips the last one runs from 30 to 50,
// well inside the duration of 600.
inline SourceAsset recording(const std::string& name, MediaFile::Kind kind) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/recordings/" + name;
  asset.displayName = name;
  asset.duration = 600;
  asset.kind = kind;
  return asset;
}

// The clip lasts 20 seconds from its start, so a start of 5 gives 5 to 25. It copies the
// recording's id, name and duration but does not add the recording to the session; the caller does
// that with setRecordings.
inline DezuzaMoment clipOf(const SourceAsset& asset, double start, const std::string& title) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = start;
  candidate.end = start + 20;
  candidate.title = title;
  return DezuzaMoment(asset.id, asset.displayName, asset.duration, candidate);
}

// A session of `clipCount` clips of one video, complete.
struct ExportAllRig {
  // One call of render, noted before its virtual second passes, so a render that is later
  // cancelled or fails is counted as well.
  struct Render {
    Uuid momentID;
    DezuzaMomentEdit edit;
    std::optional<fs::path> destination;
    bool recordInLibrary = false;
  };

  // The seams are filled in before DezuzaExportAll is built from them, and a test that changes one
  // later builds exportAll again. They capture this, so a rig has to stay where it was
  // constructed.
  explicit ExportAllRig(std::size_t clipCount = 4) {
    flow = s.attachSession();
    flow->setPhase(DezuzaFlow::Phase::complete);
    video = recording("Talk.mov", MediaFile::Kind::video);
    s.setRecordings({video});
    std::vector<DezuzaMoment> clips;
    for (std::size_t index = 0; index < clipCount; ++index) {
      // Index 1 becomes "Clip 2", from 10 to 30, so neighbouring clips overlap by ten seconds.
      clips.push_back(clipOf(video, 10.0 * static_cast<double>(index), "Clip " + std::to_string(index + 1)));
    }
    flow->moments.set(clips);
    seams.renderMoment = [this](DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                std::optional<fs::path> destination, bool recordInLibrary,
                                DezuzaClipExport::Progress progress) {
      return render(std::move(moment), std::move(snapshot), std::move(destination), recordInLibrary,
                    std::move(progress));
    };
    seams.beginTrackedExport = [this](bool keepingAwake, DezuzaModel::TrackedExportKind kind,
                                      DezuzaExportAll::Operation operation) {
      // The launch is noted first, then the operation goes to the manual executor. Tests rely on
      // being able to change the session between the start and the first run of that executor.
      tracked.emplace_back(keepingAwake, kind);
      return spawn(s.main, operation());
    };
    seams.retryExportRecording = [this](const DezuzaExportLedgerRecordError& failure) {
      // The id is noted before the throw, so failed attempts count too. While ledgerRetryFailure
      // is set, each attempt throws.
      ledgerRetries.push_back(failure.record().id);
      if (ledgerRetryFailure) throw std::runtime_error(*ledgerRetryFailure);
    };
    seams.checkRecordings = [this](std::vector<SourceAsset> recordings) {
      std::map<Uuid, DezuzaRecordingAvailability> verdicts;
      // Each recording asked about gets a verdict, present at its own url unless a test has put
      // its id into missingRecordings.
      for (const SourceAsset& asset : recordings) {
        verdicts.emplace(asset.id, missingRecordings.contains(asset.id)
                                       ? DezuzaRecordingAvailability::missing()
                                       : DezuzaRecordingAvailability::present(asset.url));
      }
      return verdictsOf(std::move(verdicts));
    };
    exportAll = std::make_shared<DezuzaExportAll>(s.model, seams);
  }
  // A new session model with a changed configuration over the same session.
  void remakeModel(const std::function<void(DezuzaConfiguration&)>& change) {
    s.remakeModel([&](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) { change(configuration); });
    // The new model gets the flow the rig already holds, so its clips stay. Export All is then
    // built again, because the previous one was made for the former model.
    s.model->flow.set(flow);
    exportAll = std::make_shared<DezuzaExportAll>(s.model, seams);
  }
  // Cancels a pass that is still going and drains the executor while the members are alive,
  // because a suspended render resumes into this object. The model is checked first since a test
  // may have reset it.
  ~ExportAllRig() {
    if (const auto record = s.model ? s.model->batchExport.get() : nullptr; record && record->task) {
      record->task->cancel();
    }
    s.main.runUntilIdle();
  }

  // Takes the map by value so the coroutine's own frame holds it until the task is awaited. The
  // seam's lambda just returns this task, so it is not itself a coroutine that would need its
  // captures kept alive.
  static Task<std::map<Uuid, DezuzaRecordingAvailability>> verdictsOf(std::map<Uuid, DezuzaRecordingAvailability> map) {
    co_return map;
  }

  Task<DezuzaExportResult> render(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                  std::optional<fs::path> destination, bool recordInLibrary,
                                  DezuzaClipExport::Progress progress) {
    renders.push_back({moment.id(), snapshot.edit, destination, recordInLibrary});
    progressCallbacks.push_back(progress);
    progress(DezuzaExportProgress{DezuzaExportProgress::Stage::rendering, 0.25});
    // A sleep that does not run its full second is turned into the cancelled error. This comes
    // before the outcome lookup, so a cancelled clip does not also throw its scripted failure.
    const bool whole = co_await sleepFor(std::chrono::seconds(1));
    if (!whole) throw DezuzaExportError(DezuzaExportError::Kind::cancelled);
    // Looked up after the sleep, so a test can still script a clip's outcome while it is
    // rendering. An outcome that returns without throwing lets the export succeed.
    if (const auto outcome = outcomes.find(moment.id()); outcome != outcomes.end()) outcome->second();
    // For "Clip 1" into /out/Exports this gives "/out/Exports/Clip 1.mp4", with .srt and
    // .provenance.json beside it. Nothing is written to disk.
    const fs::path media = destination.value_or("/nowhere") / (*moment.displayTitle + ".mp4");
    co_return DezuzaExportResult{media, fs::path(media).replace_extension(".srt"),
                                 fs::path(media).replace_extension(".provenance.json"), MediaFile::Kind::video};
  }

  // Reads the flow's present list. Once a test replaces the moments, the same index can name
  // another clip.
  const std::vector<DezuzaMoment>& clips() const { return flow->moments.get(); }
  const Uuid& id(std::size_t index) const { return clips()[index].id(); }
  std::shared_ptr<DezuzaBatchExport> record() const { return s.model->batchExport.get(); }
  // Indexes the record's items, whose order stays that of the start even if clips leave the
  // session. A pass must have been started, as the record is dereferenced unchecked.
  const DezuzaBatchExport::State& stateOf(std::size_t index) const { return record()->items.get()[index].state; }
  std::vector<DezuzaBatchExport::State::Kind> kinds() const {
    std::vector<DezuzaBatchExport::State::Kind> found;
    for (const auto& item : record()->items.get()) found.push_back(item.state.kind);
    return found;
  }
  std::vector<Uuid> rendered() const {
    std::vector<Uuid> ids;
    for (const Render& call : renders) ids.push_back(call.momentID);
    return ids;
  }
  // Runs the pass to its end on the virtual clock.
  void finishPass() {
    // Settles, checks, then advances one second, so the pass is seen as ended at the earliest
    // moment. The limit of 100 virtual seconds turns a pass that hangs into a test failure instead
    // of an endless loop.
    for (int second = 0; second < 100; ++second) {
      s.main.runUntilIdle();
      if (!record() || !record()->isRunning.get()) return;
      s.main.advance(std::chrono::seconds(1));
    }
    ADD_FAILURE() << "the pass did not end";
  }
  // Runs until the clip is being exported.
  void runUntilExporting(std::size_t index) {
    // Returns while the clip's render is still inside its virtual second, so a cancel or a change
    // of session made next meets it midway. Call it after a start, since stateOf needs a record.
    for (int second = 0; second < 100; ++second) {
      s.main.runUntilIdle();
      if (stateOf(index).kind == DezuzaBatchExport::State::Kind::exporting) return;
      s.main.advance(std::chrono::seconds(1));
    }
    ADD_FAILURE() << "clip " << index + 1 << " never started";
  }
  // Builds the paths render would give for the folder in out, so a clip that fails this way looks
  // delivered but not recorded.
  DezuzaExportLedgerRecordError ledgerFailure(std::size_t index) const {
    DezuzaExportRecord entry;
    entry.mediaPath = "/out/Exports/" + *clips()[index].displayTitle + ".mp4";
    entry.provenancePath = "/out/Exports/" + *clips()[index].displayTitle + ".provenance.json";
    entry.momentID = id(index);
    return DezuzaExportLedgerRecordError(entry, s.container, "The disk is full.");
  }

  // Declared first and so destroyed last, after the members below that were built on its model.
  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  SourceAsset video;
  DezuzaExportAll::Seams seams;
  std::shared_ptr<DezuzaExportAll> exportAll;
  std::vector<Render> renders;
  // Kept after their renders end, so a test can send a late report for a finished clip.
  std::vector<DezuzaClipExport::Progress> progressCallbacks;
  std::map<Uuid, std::function<void()>> outcomes;  // by clip: throws to fail the render
  std::vector<std::pair<bool, DezuzaModel::TrackedExportKind>> tracked;
  // Ids of the export records, not of the clips.
  std::vector<Uuid> ledgerRetries;
  std::optional<std::string> ledgerRetryFailure;
  std::set<Uuid> missingRecordings;
  const fs::path out = "/out/Exports";
};

}  // namespace dedava::dezuza::testing
