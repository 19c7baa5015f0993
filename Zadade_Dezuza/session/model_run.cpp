// The road of a new session from dropped files to analysed recordings: the
// memory floor, the import filter, the AI preflight, duplicates dropped, the
// session folder and package, what the filter set aside; then, as one timed
// stage, the import, the session's name after what was kept, preview copies,
// a checkpoint, the analysis and its settling.
#include "session/model.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "session/import_filter.h"

namespace dedava::dezuza {

namespace fs = std::filesystem;

void DezuzaModel::start(std::vector<fs::path> urls) {
  // A FIFO or a device among them is refused before any session is made.
  if (std::optional<std::string> refused = DezuzaImportFilter::refusal(urls)) {
    openRefusal.set(std::move(refused));
    return;
  }
  // Recordings a finished library session was made of, unchanged, reopen it.
  if (const std::optional<DezuzaLibraryEntry> finished = finishedLibrarySession(urls)) {
    openLibrarySession(finished->packageURL, finished->name);
    return;
  }
  begin(makeFlow(std::move(urls)),
        [](std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) -> Task<void> {
          // A plain pointer: nothing holds the model across the run's waits.
          if (DezuzaModel* const model = weak.lock().get()) co_await model->run(runFlow);
        });
}

Task<void> DezuzaModel::run(std::shared_ptr<DezuzaFlow> runFlow) {
  using Phase = DezuzaFlow::Phase;
  using Stage = DezuzaFailure::Stage;
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  // After each wait: go on only while the model exists, the run was not
  // cancelled and its flow is still the current one.
  auto stillCurrent = [&] { return !weak.expired() && !context.isCancelled() && flow.get() == runFlow; };
  Executor& background = appModel_->backgroundExecutor();

  if (!passesMemoryFloor(*runFlow, context.stopToken)) co_return;
  runFlow->setPhase(Phase::importing);
  runFlow->statusDetail.set("Reading dropped files…");
  auto filter = [picks = runFlow->droppedURLs](const TaskContext&) { return DezuzaImportFilter::select(picks); };
  const DezuzaImportFilter::Selection selection = co_await runInBackground(background, std::move(filter));
  if (!stillCurrent()) co_return;
  if (selection.media.empty()) {
    fail(*runFlow, Stage::nothingToImport, DezuzaImportFilter::nothingToImportMessage(runFlow->droppedURLs),
         context.stopToken);
    co_return;
  }
  runFlow->pickedRecordingCount.set(static_cast<std::int64_t>(selection.media.size()));

  const bool ready = co_await passesAIPreflight(runFlow);
  if (!ready || !stillCurrent()) co_return;
  auto distinct = [media = selection.media](const TaskContext& work) {
    return distinctRecordings(media, work.stopToken);
  };
  const std::vector<fs::path> urls = co_await runInBackground(background, std::move(distinct));
  if (!stillCurrent()) co_return;

  const std::string name = configuration_.projectNameOverride.value_or(projectName(urls));
  std::exception_ptr creationFailure;
  try {
    co_await createProjectAndAttach(runFlow, name);
  } catch (const CancelledError&) {
    co_return;
  } catch (...) {
    creationFailure = std::current_exception();
  }
  if (weak.expired()) co_return;
  if (creationFailure) {
    fail(*runFlow, Stage::importing, "Could not create the working project: " + errorDescription(creationFailure),
         context.stopToken);
    co_return;
  }
  const std::optional<Uuid> projectID = runFlow->projectID.get();
  if (!projectID) co_return;

  appModel_->reportAudioSidecarsSkipped(selection.audioSidecars, *projectID);
  appModel_->reportCardProxiesSkipped(selection.cardProxies, *projectID);
  if (!selection.skippedPicks.empty()) {
    appModel_->reportProblem(ProjectProblem::Category::importNotice,
                             DezuzaImportFilter::skippedPicksNote(selection.skippedPicks), *projectID);
  }

  auto importToCompletion = [weak, runFlow, urls, projectID = *projectID]() -> Task<void> {
    // A plain pointer: nothing holds the model across the waits.
    if (DezuzaModel* const model = weak.lock().get()) co_await model->importAndAnalyze(runFlow, projectID, urls);
  };
  try {
    co_await timedStage(timelinePackage(*runFlow), "flow.import-to-completion", std::move(importToCompletion));
  } catch (const CancelledError&) {
  } catch (...) {
    CoreLog::error("Dezuza session run stopped by an unexpected error: " + errorDescription(std::current_exception()));
  }
}

Task<void> DezuzaModel::importAndAnalyze(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                         std::vector<fs::path> urls) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return;
  startProgressMirror(runFlow);
  startClippingWorker(runFlow, context);
  const std::string files = formatInteger(static_cast<std::int64_t>(urls.size()));
  const bool one = urls.size() == 1;
  runFlow->statusDetail.set("Importing " + files + (one ? " file…" : " files…"));

  const std::shared_ptr<AppModel> appModel = appModel_;
  const std::optional<Project> imported = co_await appModel->addSources(projectID, urls);
  if (weak.expired()) co_return;
  if (!imported) {
    fail(*runFlow, DezuzaFailure::Stage::importing,
         "Import failed \u2014 the project disappeared before files could be added.", context.stopToken);
    co_return;
  }
  rebuildProblemMessages(*runFlow);
  nameAfterKeptRecordings(projectID, urls);
  if (const Project* project = openProject(projectID)) {
    for (const SourceAsset& recording : project->sourceAssets) {
      if (neighbours_.preparePreview) neighbours_.preparePreview(recording);
    }
  }

  const bool saved = co_await persistManifestCheckpoint(runFlow);
  if (!saved || context.isCancelled() || weak.expired()) co_return;
  runFlow->setPhase(DezuzaFlow::Phase::analyzing);
  runFlow->statusDetail.set(one ? "Reading the recording…" : "Reading the recordings…");
  co_await appModel->analyzeSources(projectID, false, SourceProcessingRunScope::automatic(), false);
  if (weak.expired()) co_return;
  co_await settleAnalysisAndFinish(runFlow, projectID, true);
}

void DezuzaModel::nameAfterKeptRecordings(const Uuid& projectID, const std::vector<fs::path>& picked) {
  if (configuration_.projectNameOverride) return;
  const Project* project = openProject(projectID);
  if (!project) return;
  std::vector<fs::path> kept;
  for (const SourceAsset& recording : project->sourceAssets) kept.push_back(recording.url);
  const std::optional<std::string> newName = projectName(picked, kept);
  if (!newName) return;
  appModel_->mutateProject(projectID, [&](Project& changed) {
    changed.name = *newName;
    return true;
  });
}

const Project* DezuzaModel::openProject(const Uuid& projectID) const {
  for (const Project& project : appModel_->projects.get()) {
    if (project.id == projectID) return &project;
  }
  return nullptr;
}

}  // namespace dedava::dezuza
