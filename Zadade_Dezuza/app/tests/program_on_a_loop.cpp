/*
 * Builds the program's models, seams and quit path around one run loop and drives them from
 * ordinary blocking calls. The constructor wires the parts together in dependency order:
 * application model, preview store, session model, then the seams, exports and quit controller
 * that act on that model. Methods that wait start work through these parts and then pump `main_`
 * through `serve` until a condition on the model's state holds or the limit passes. Nothing posted
 * to that loop is served between calls, so background results reach the models only while some
 * call is pumping. The destructor detaches and ends remaining work while the members still exist.
 */
#include "app/tests/program_on_a_loop.h"

#include "app/dezuza_program_end.h"
#include "clipdetail/dezuza_moment_editor_session.h"
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/libav_preview_engine.h"
#include "runtime/settings_store.h"

#include <utility>

namespace dedava::dezuza::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramOnALoop::ProgramOnALoop() {
  DezuzaProgramWiring::ApplicationModel made =
      DezuzaProgramWiring::makeApplicationModel(main_, background_, {"zareve-veduri"}, AppModel::ScriptedQuit::byHost);
  // This share is taken before `made` is moved into the session model below; the preview store and
  // the quit hooks go on using it.
  appModel_ = made.appModel;
  // The preview copies, as the program's session fills the model's neighbours with them.
  previewMedia_ = std::make_unique<DezuzaPreviewMediaStore>(main_, background_, appModel_->mediaCache);
  // The callbacks hold a plain reference to the store, which stays at one address behind its
  // `unique_ptr`. `previewMedia_` is declared before `model_`, so this object lets go of the model
  // before the store is destroyed.
  DezuzaPreviewMediaStore& previewMedia = *previewMedia_;
  DezuzaModel::Neighbours neighbours;
  neighbours.cancelPreviewMedia = [&previewMedia] { previewMedia.cancelAll(); };
  neighbours.preparePreview = [&previewMedia](const SourceAsset& recording) {
    previewMedia.prepareRecording(recording);
  };
  neighbours.previewState = [&previewMedia](const fs::path& url) { return previewMedia.state(url); };
  neighbours.previewPlaybackFile = [&previewMedia](const fs::path& url) { return previewMedia.playbackURL(url); };
  neighbours.markPreviewUnavailable = [&previewMedia](const SourceAsset& recording,
                                                      const DezuzaRecordingAvailability& availability) {
    previewMedia.markUnavailable(recording, availability);
  };
  model_ = DezuzaProgramWiring::makeSessionModel(std::move(made), std::move(neighbours));
  DezuzaProgramWiring::fillNavigationSeams(seams_, model_);
  DezuzaProgramWiring::fillLibrarySeams(seams_, model_);
  // Clip removals and the editors made in `editorOf` share this undo manager, so their steps land
  // in one history.
  DezuzaProgramWiring::fillRemovalSeams(seams_, model_, undoManager_);
  clipExport_ = std::make_shared<DezuzaClipExport>(model_);
  DezuzaExportAll::Seams exportAllSeams;
  // Export All gets the same exporter that `exportClip` and the preview sheet use.
  exportAllSeams.clipExport = clipExport_;
  exportAll_ = std::make_shared<DezuzaExportAll>(model_, std::move(exportAllSeams));

  // The program's quit path, its hooks as the window program sets them.
  DezuzaQuitController::Hooks hooks;
  hooks.prepareSave = [this] { return model_->prepareQuitFlush(); };
  hooks.pointOfNoReturn = [this] {
    model_->markProgramEnding();
    model_->cancelFlowWork();
  };
  hooks.helperStopper = [this] { return appModel_->ownedHelperProcessStopper(); };
  // A cancelled quit is recorded twice: `quit()` waits for the stored message and returns it,
  // while the model shows it as a failed save.
  hooks.quitCancelled = [this](const std::string& message) {
    quitCancelled_ = message;
    model_->surfaceFailedSessionSave(message, false);
  };
  hooks.unsavedAtExit = [this](const std::string& message) { model_->recordUnsavedAtExit(message); };
  hooks.terminate = [this] {
    // Set before the loop is told to end, so the condition in `quit()` already holds when pumping
    // stops.
    ended_ = true;
    main_.requestTermination();
  };
  quit_ = DezuzaQuitController::make(main_, std::move(hooks));
  services_.setQuitRequest([this] { quit_->requestQuit(); });
}

// The quit request goes first because its callback captures `this`. Live jobs are ended last but
// still inside the body, when the loop, pool and models they may touch have not been destroyed.
ProgramOnALoop::~ProgramOnALoop() {
  services_.setQuitRequest({});
  posters_.clear();
  model_->markProgramEnding();
  model_->cancelFlowWork();
  DezuzaProgramEnd::endLiveJobs(main_);
}

bool ProgramOnALoop::serve(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return main_.pumpUntil(done, limit);
}

std::shared_ptr<DezuzaFlow> ProgramOnALoop::runSession(const std::vector<fs::path>& recordings,
                                                       std::chrono::milliseconds limit) {
  model_->start(recordings);
  const auto flow = model_->flow.get();
  // A terminal flow alone is not enough, since the task that ran it may still be finishing; a
  // missing `runTask` counts as finished.
  const bool ended =
      serve([&] { return flow->isTerminal() && (!model_->runTask || model_->runTask->isDone()); }, limit);
  return ended ? flow : nullptr;
}

// Both waits get the full limit, so a call can take about twice `limit`. A timeout isn't reported:
// the entries known by then are returned.
std::vector<DezuzaLibraryEntry> ProgramOnALoop::showLibrary(std::chrono::milliseconds limit) {
  seams_.refreshLibrary();
  serve([&] { return model_->libraryScanned.get() && (!model_->libraryScanTask || model_->libraryScanTask->isDone()); },
        limit);
  posters_.clear();
  DezuzaLibraryPosterModel::Services services;
  services.ui = &main_;
  services.background = &background_;
  // Qt's decoding of the picture, as far as the card needs it: something to show.
  services.decode = [](const std::string& bytes) -> DezuzaLibraryPosterModel::Picture {
    // The bytes are not examined beyond being non-empty, so a damaged image still counts as a
    // picture.
    return bytes.empty() ? nullptr : std::make_shared<DezuzaPosterPicture>();
  };
  for (const auto& entry : model_->libraryEntries.get()) {
    posters_.push_back(std::make_unique<DezuzaLibraryPosterModel>(entry, services));
    posters_.back()->appear();
  }
  serve(
      [&] {
        // Waits only for loading to stop, whether or not a picture came; with no entries it holds
        // at once.
        return std::none_of(posters_.begin(), posters_.end(), [](const auto& poster) { return poster->isLoading(); });
      },
      limit);
  return model_->libraryEntries.get();
}

std::shared_ptr<DezuzaFlow> ProgramOnALoop::openSession(const DezuzaLibraryEntry& entry,
                                                        std::chrono::milliseconds limit) {
  seams_.openLibrarySession(entry.packageURL, entry.name);
  std::shared_ptr<DezuzaFlow> flow;
  const bool settled = serve(
      [&] {
        // Read again on each check, unlike in `runSession`, so the flow returned is the one
        // current when the wait ended.
        flow = model_->flow.get();
        return flow && flow->isTerminal() && (!model_->runTask || model_->runTask->isDone()) &&
               (!model_->clippingWorkerTask || model_->clippingWorkerTask->isDone());
      },
      limit);
  return settled ? flow : nullptr;
}

bool ProgramOnALoop::leaveSession(std::chrono::milliseconds limit) {
  seams_.requestNavigation(DezuzaModel::NavigationDestination::library());
  // The flow being gone is not the end of leaving; the model's leaving flag must have dropped too.
  return serve([&] { return !model_->flow.get() && !model_->isLeavingSession.get(); }, limit);
}

std::shared_ptr<DezuzaMomentEditor> ProgramOnALoop::editorOf(const DezuzaMoment& moment,
                                                             std::chrono::milliseconds limit) {
  const auto packageURL = model_->flow.get() ? model_->flow.get()->packageURL.get() : std::nullopt;
  if (!packageURL) return nullptr;
  if (const auto project = model_->currentProject()) {
    for (const auto& recording : project->sourceAssets) {
      if (recording.id != moment.sourceAssetID) continue;
      previewMedia_->prepareRecording(recording);
      serve(
          [&] {
            const auto state = previewMedia_->state(recording.url);
            // Any state past checking and building ends the wait, including an unavailable copy.
            // The result of `serve` is ignored, so a timeout still leads to an editor.
            return state && state->kind != DezuzaPreviewMediaState::Kind::building &&
                   state->kind != DezuzaPreviewMediaState::Kind::checking;
          },
          limit);
    }
  }
  // The default edit is the starting point until `load()` runs. Edits live beside the package: for
  // `/s/talk/a.pkg` the editor gets `/s/talk`.
  auto editor = std::make_shared<DezuzaMomentEditor>(moment.id(), DezuzaExportAll::defaultEdit(moment),
                                                     packageURL->parent_path());
  editor->setUndoManager(undoManager_);
  // Adoption comes before loading so that whoever watches the model's active editor hears it
  // become ready. A refused editor is never loaded.
  if (!model_->adoptMomentEditor(std::make_shared<DezuzaMomentEditorSession>(editor))) return nullptr;
  editor->load();
  return editor;
}

void ProgramOnALoop::removeClip(const Uuid& momentID) {
  // A clip that can't be removed, such as one in a session still analyzing, is left alone without
  // any report.
  if (seams_.canRemoveMoment(momentID)) seams_.removeMoment(momentID, std::nullopt);
}

std::string ProgramOnALoop::exportClip(const DezuzaMoment& moment, const DezuzaMomentEditor& editor,
                                       const fs::path& folder, std::chrono::milliseconds limit) {
  const auto snapshot = editor.exportSnapshot();
  // With no snapshot no export starts, and the reason comes back in the same form as an export
  // error.
  if (!snapshot) return editor.exportBlockedReason().value_or("the edit gives nothing to export");
  return finish(clipExport_->exportMoment(moment, *snapshot, folder), limit);
}

std::string ProgramOnALoop::previewExport(const DezuzaMoment& moment, const DezuzaMomentEditor& editor,
                                          std::chrono::milliseconds limit) {
  const auto snapshot = editor.exportSnapshot();
  const auto packageURL = model_->flow.get() ? model_->flow.get()->packageURL.get() : std::nullopt;
  if (!snapshot || !packageURL) return "nothing to preview";
  auto services = DezuzaExportPreviewSheetModel::Services::of(model_, clipExport_);
  // Registers the rendering with the model as a preview, and holds the model itself rather than
  // this object.
  services.beginTrackedExport = [model = model_](std::function<Task<void>()> operation) {
    return model->beginTrackedExport(true, DezuzaModel::TrackedExportKind::preview, std::move(operation));
  };
  auto player = std::make_shared<DezuzaPreviewController>(
      std::make_shared<preview::LibavPreviewEngine>(main_, std::make_shared<preview::SilentAudioOutput>()));
  const auto sheet =
      DezuzaExportPreviewSheetModel::make(main_, moment, *snapshot, packageURL->parent_path() / "export-previews",
                                          exportPreviews_, std::move(player), std::move(services));
  sheet->appear();
  const bool ended = serve([&] { return sheet->block() != DezuzaExportPreviewSheetModel::Block::rendering; }, limit);
  // The text is copied before the sheet closes; the sheet is closed after a timeout as well.
  const std::string said = ended ? sheet->failureText().value_or("") : "unfinished";
  sheet->close();
  return said;
}

std::vector<std::string> ProgramOnALoop::exportAll(const fs::path& folder, std::chrono::milliseconds limit) {
  // A refusal is a list of one reason, whatever the number of clips.
  if (const auto blocked = exportAll_->exportAllBlockedReason()) return {*blocked};
  exportAll_->startExportAll(folder);
  const auto record = model_->batchExport.get();
  if (!record || !serve([&] { return !record->isRunning.get(); }, limit)) return {"unfinished"};
  std::vector<std::string> ended;
  for (const auto& item : record->items.get()) {
    // One string per item, in the record's order: three clips with the second failing give "", its
    // message, "".
    ended.push_back(item.state.kind == DezuzaBatchExport::State::Kind::exported ? "" : item.state.message);
  }
  return ended;
}

std::string ProgramOnALoop::sendToEditor(const fs::path& folder, std::chrono::milliseconds limit) {
  return finish(model_->exportTimeline(folder), limit);
}

void ProgramOnALoop::chooseExportFolder(const fs::path& folder) {
  DezuzaExportFolderChooser::rememberFolder(SettingsStore::standard(), folder);
}

std::string ProgramOnALoop::quit(std::chrono::milliseconds limit) {
  // Without this, a message left by an earlier cancelled quit would end the wait at once.
  quitCancelled_.reset();
  quit_->requestQuit();
  if (!serve([&] { return ended_ || quitCancelled_; }, limit)) return "unfinished";
  // If the loop was not told to end, the wait can only have stopped on a message, so the optional
  // holds one.
  return ended_ ? "" : *quitCancelled_;
}

}  // namespace dedava::dezuza::testing
