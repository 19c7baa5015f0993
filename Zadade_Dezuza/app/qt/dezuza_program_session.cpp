#include "app/qt/dezuza_program_session.h"
#include "app/qt/dezuza_program_parts.h"

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_program_end.h"
#include "app/dezuza_program_wiring.h"
#include "look/dezuza_setting_writes.h"
#include "preview/libav_preview_engine.h"
#include "runtime/settings_store.h"

#include "clipdetail/qt/dezuza_detail_pane.h"
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "exportscreens/dezuza_export_recording_recovery_model.h"
#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "exportscreens/qt/dezuza_export_folder_panel.h"
#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_export_recording_recovery_sheet.h"
#include "intake/qt/dezuza_audio_choice_row.h"
#include "intake/qt/dezuza_drop_target_overlay.h"
#include "preview/qt/qt_audio_output.h"

#include "mainwindow/dezuza_progress_strip.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "mainwindow/qt/dezuza_progress_strip_view.h"
#include "mainwindow/qt/dezuza_session_details_popover.h"
#include "shell/qt/dezuza_app_notice_banner.h"

#include <utility>

namespace dedava::dezuza {

DezuzaProgramSession::DezuzaProgramSession(MainExecutor& main, Executor& background,
                                           const std::vector<std::string>& arguments, std::function<QWidget*()> window)
    : main_(main) {
  // Launch settings as they are now: the AI mode chosen at the gate counts.
  // The program scheduled the scripted quit as it started.
  DezuzaProgramWiring::ApplicationModel made =
      DezuzaProgramWiring::makeApplicationModel(main, background, arguments, AppModel::ScriptedQuit::byHost);
  appModel_ = made.appModel;

  auto rootBox = std::make_shared<std::weak_ptr<DezuzaRootViewModel>>();
  auto modelBox = std::make_shared<std::weak_ptr<DezuzaModel>>();
  DezuzaModel::Neighbours neighbours;
  DezuzaProgramParts::fillNeighbours(
      neighbours, [modelBox] { return *modelBox; }, window);
  // The session's preview copies and the clip view's one player.
  previewMedia_ = std::make_unique<DezuzaPreviewMediaStore>(main, background, appModel_->mediaCache);
  DezuzaPreviewMediaStore& previewMedia = *previewMedia_;
  neighbours.cancelPreviewMedia = [&previewMedia] { previewMedia.cancelAll(); };
  neighbours.preparePreview = [&previewMedia](const SourceAsset& recording) {
    previewMedia.prepareRecording(recording);
  };
  neighbours.previewState = [&previewMedia](const std::filesystem::path& url) { return previewMedia.state(url); };
  neighbours.previewPlaybackFile = [&previewMedia](const std::filesystem::path& url) {
    return previewMedia.playbackURL(url);
  };
  neighbours.markPreviewUnavailable = [&previewMedia](const SourceAsset& recording,
                                                      const DezuzaRecordingAvailability& availability) {
    previewMedia.markUnavailable(recording, availability);
  };
  neighbours.retryPreview = [&previewMedia](const SourceAsset& recording) {
    previewMedia.record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
    previewMedia.retry(recording.url, recording.contentHash);
  };
  neighbours.observePreviewAvailability =
      [&previewMedia](DezuzaModel::Neighbours::PreviewAvailabilityObserver observer) {
        previewMedia.onAvailabilityChange = std::move(observer);
      };
  // The session's picture analyses for the live framing of the clip view.
  reframeAnalyses_ = std::make_shared<DezuzaReframeAnalysisCache>(main, background);
  neighbours.cancelReframeAnalyses = [cache = std::weak_ptr<DezuzaReframeAnalysisCache>(reframeAnalyses_)] {
    if (auto held = cache.lock()) held->cancelRuns({});
  };
  previewPlayer_ = std::make_unique<DezuzaPreviewController>(
      std::make_shared<preview::LibavPreviewEngine>(main, std::make_shared<preview::QtAudioOutput>(main)));
  DezuzaPreviewController& previewPlayer = *previewPlayer_;
  model_ = DezuzaProgramWiring::makeSessionModel(std::move(made), std::move(neighbours));
  *modelBox = model_;
  // The window's undo manager: clip removal and the Edit menu.
  undoManager_ = std::make_shared<DezuzaUndoManager>();

  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillNavigationSeams(seams, model_);
  DezuzaProgramWiring::fillLibrarySeams(seams, model_);
  DezuzaProgramWiring::fillRemovalSeams(seams, model_, undoManager_);
  // One single-clip export for the session: the clip view's sheets, the
  // export preview and Export All frame with the live framing's analyses.
  DezuzaClipExport::Seams clipExportSeams;
  clipExportSeams.reframeAnalyses = reframeAnalyses_;
  clipExport_ = std::make_shared<DezuzaClipExport>(model_, std::move(clipExportSeams));
  DezuzaExportAll::Seams exportAllSeams;
  exportAllSeams.clipExport = clipExport_;
  exportAll_ = std::make_shared<DezuzaExportAll>(model_, std::move(exportAllSeams));
  DezuzaProgramWiring::fillExportSeams(seams, model_, exportAll_);
  DezuzaProgramWiring::fillRetrySeam(seams, model_);
  DezuzaRootViewModel::Preview rootPreview{[&previewPlayer] { previewPlayer.raiseIntent(); },
                                           [&previewPlayer] { previewPlayer.stopPlayback(); },
                                           [&previewPlayer] { previewPlayer.clearItem(); }};
  root_ = std::make_shared<DezuzaRootViewModel>(model_, std::move(seams), std::move(rootPreview));
  // Choices the settings file refuses are said where the person is, once
  // per cause while the session lives, and taken back once they are saved.
  // Said from the loop's next turn: those of the first-run screen, told now,
  // reach the session of the recordings the program was given, which opens
  // in this turn.
  const auto onTheLoop = [&main,
                          weak = std::weak_ptr<DezuzaModel>(model_)](void (DezuzaModel::*say)(const std::string&)) {
    return [&main, weak, say](const std::string& note) {
      main.runOnMainThread(
          [weak, say, note] {
            if (const auto held = weak.lock()) (held.get()->*say)(note);
          },
          false);
    };
  };
  DezuzaSettingWrites::tellThrough(onTheLoop(&DezuzaModel::noteSettingsNotSaved),
                                   onTheLoop(&DezuzaModel::takeBackSettingsNote));
  // A settings file that cannot be read is said the same way, once, as a
  // setting falls back to its default (the program's start says so too).
  DezuzaSettingWrites::tellUnreadSettings();
  *rootBox = root_;
  editorReadiness_ =
      std::make_unique<DezuzaEditorReadinessWatch>(*model_, [root = root_.get()] { root->editorReadinessChanged(); });

  // The notice banner over the application's problems.
  DezuzaRootViewParts parts;
  DezuzaProgramParts::fillDropZone(parts, model_);
  DezuzaProgramParts::fillLibrary(parts, model_, main, background);
  auto banner = std::make_shared<QPointer<DezuzaAppNoticeBanner>>();
  parts.banner = [banner, weak = std::weak_ptr<DezuzaModel>(model_)](QWidget* parent) {
    DezuzaAppNoticeBanner::Source source;
    source.notices = [weak] { return weak.lock() ? weak.lock()->appNotices() : std::vector<ProjectProblem>{}; };
    source.isLeavingSession = [weak] { return weak.lock() && weak.lock()->isLeavingSession.get(); };
    source.retryFor = [weak](const Uuid& id) {
      return weak.lock() ? weak.lock()->appModel().retry(id) : std::optional<ProblemRetry>{};
    };
    source.retry = [weak](const ProjectProblem& problem) {
      if (auto held = weak.lock()) held->retryNotice(problem);
    };
    source.dismiss = [weak](const Uuid& id) {
      if (auto held = weak.lock()) held->appModel().dismissProblem(id);
    };
    auto* made = new DezuzaAppNoticeBanner(std::move(source), parent);
    *banner = made;
    return made;
  };

  // The sidebar's clip list and progress strip, and the waiting note.
  parts.clipList = [](QWidget* parent, DezuzaRootViewModel& shown) {
    // Through the finder: files gone since the export are passed over, and
    // with none left the alert says where they were.
    return new DezuzaMomentListView(
        shown, [](const std::vector<std::filesystem::path>& files) { DezuzaFinder::reveal(files); }, parent);
  };
  parts.progressStrip = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaProgressStripView(shown, parent);
  };
  parts.sessionDetails = [weak = std::weak_ptr<DezuzaModel>(model_)](QWidget* host, std::function<void()> closed) {
    const auto held = weak.lock();
    if (!held) return static_cast<DezuzaSessionDetailsPopover*>(nullptr);
    return new DezuzaSessionDetailsPopover(held, std::move(closed), host, [weak](QWidget* parent, const Uuid& video) {
      const auto model = weak.lock();
      return model ? new DezuzaAudioChoiceRow(model, video, parent) : nullptr;
    });
  };
  // The sheets of the exports: Export All, and the recovery of a timeline
  // export whose record did not reach the history.
  parts.exportAllSheet = [weak = std::weak_ptr<DezuzaModel>(model_),
                          exportAll = std::weak_ptr<DezuzaExportAll>(exportAll_)](QWidget* window,
                                                                                  std::function<void()> closed) {
    const auto held = weak.lock();
    const auto heldExportAll = exportAll.lock();
    if (!held || !heldExportAll) return static_cast<DezuzaExportAllSheet*>(nullptr);
    auto chooser = std::make_shared<DezuzaExportFolderChooser>(std::make_shared<DezuzaExportFolderPanel>(),
                                                               SettingsStore::standard());
    DezuzaExportAllSheetModel::Hooks hooks;
    hooks.chooseFolder = [chooser](const std::optional<std::filesystem::path>& startingAt, const std::string& prompt,
                                   const std::optional<std::string>& message) {
      return chooser->chooseFolder(startingAt, prompt, message);
    };
    hooks.seededDestination = [](const std::optional<std::filesystem::path>& configured, const std::string& lastPath) {
      return DezuzaExportFolderChooser::seededDestination(configured, lastPath);
    };
    return DezuzaExportAllSheet::present(window, held, heldExportAll, std::move(hooks), std::move(closed));
  };
  parts.recoverySheet = [weak = std::weak_ptr<DezuzaModel>(model_)](QWidget* window,
                                                                    const DezuzaExportLedgerRecordError& failure,
                                                                    std::function<void()> closed) {
    auto recovery =
        std::make_shared<DezuzaExportRecordingRecoveryModel>(failure, DezuzaProgramWiring::retryExportRecording(weak));
    auto* sheet = new DezuzaExportRecordingRecoverySheet(std::move(recovery), window);
    QObject::connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)](int) {
      if (closed) closed();
    });
    return sheet;
  };
  // The clip view of the selected clip.
  DezuzaDetailPane detailPane{model_,
                              &previewPlayer,
                              &previewMedia,
                              undoManager_,
                              &SettingsStore::standard(),
                              [rootBox](const Uuid& momentID) {
                                if (auto held = rootBox->lock()) held->setGuardedSelection(momentID);
                              },
                              reframeAnalyses_,
                              clipExport_};
  parts.detailView = [detailPane](QWidget* parent, const DezuzaMoment& moment) {
    auto shown = detailPane.make(parent, moment);
    return DezuzaRootViewParts::DetailView{shown.widget, std::move(shown.show)};
  };
  parts.waitingNote = [](const DezuzaFlow& flow) {
    return DezuzaProgressStrip::waitingNote(flow.phase(), flow.recordingCount());
  };

  mainWindow_ = new DezuzaMainWindow(root_, std::move(parts));
  // Recordings dropped anywhere on the window (the empty library's drop zone
  // takes its own).
  new DezuzaWindowDropTarget(
      mainWindow_, [root = std::weak_ptr<DezuzaRootViewModel>(root_)](std::vector<std::filesystem::path> urls) {
        if (const auto held = root.lock()) held->dropRecordings(std::move(urls));
      });
  auto refreshBanner = [banner](ObservedChange change) {
    if (change == ObservedChange::didChange && *banner) (*banner)->refresh();
  };
  bannerWatch_.push_back(appModel_->problems.observe(refreshBanner));
  bannerWatch_.push_back(model_->isLeavingSession.observe(refreshBanner));
  bannerWatch_.push_back(model_->flow.observe(refreshBanner));
}

void DezuzaProgramSession::stopWork() {
  if (std::exchange(isWorkStopped_, true)) return;
  model_->markProgramEnding();
  if (reframeAnalyses_) reframeAnalyses_->cancelRuns({});
  // The cancelled jobs are among the loop's live jobs, which shutdown ends.
  model_->cancelFlowWork();
}

std::size_t DezuzaProgramSession::shutdown() {
  if (std::exchange(isShutDown_, true)) return 0;
  DezuzaSettingWrites::tellThrough({});
  // The window (and the banner) go before the models they show; what their
  // end starts ends below while the models live.
  bannerWatch_.clear();
  delete mainWindow_.data();
  stopWork();
  // The session's own work (its run, its exports, the recheck of its
  // recordings) is among the loop's jobs; a task left waiting when the loop
  // goes is never resumed, and nothing it holds is freed.
  return DezuzaProgramEnd::endLiveJobs(main_);
}

DezuzaProgramSession::~DezuzaProgramSession() { shutdown(); }

}  // namespace dedava::dezuza
