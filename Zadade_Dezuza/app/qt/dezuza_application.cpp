#include "app/qt/dezuza_application.h"
#include "app/qt/dezuza_program_parts.h"

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_program_wiring.h"
#include "appmodel/app_launch_config.h"
#include "async/background_pool.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "preview/libav_preview_engine.h"
#include "look/dezuza_branding.h"
#include "session/model.h"
#include "shell/dezuza_configuration.h"
#include "shell/dezuza_undo_manager.h"

#include "clipdetail/qt/dezuza_detail_pane.h"
#include "look/qt/dezuza_appearance_service.h"
#include "intake/qt/dezuza_audio_choice_row.h"
#include "look/qt/dezuza_qt_main_executor.h"
#include "mainwindow/dezuza_progress_strip.h"
#include "mainwindow/qt/dezuza_main_window.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "mainwindow/qt/dezuza_progress_strip_view.h"
#include "mainwindow/qt/dezuza_session_details_popover.h"
#include "preview/qt/qt_audio_output.h"
#include "shell/qt/dezuza_app_notice_banner.h"
#include "shell/qt/dezuza_file_manager.h"

#include <QApplication>

#include <memory>

namespace dedava {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

int runApplication(int& argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::filesystem::path>& recordings) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(text(dezuza::DezuzaBranding::productName));
  QApplication::setDesktopFileName(text(dezuza::DezuzaBranding::applicationIdentifier));
  auto executor = std::make_shared<dezuza::QtMainExecutor>();
  installMainExecutor(executor);
  BackgroundPool background;

  SettingsStore& settings = SettingsStore::standard();
  dezuza::DezuzaAppearanceService appearance(settings);
  appearance.start();

  // The ready handler: launch settings as they are now, the configuration,
  // the session model over the application model.
  AppLaunchConfig launchConfig =
      AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments, settings,
                                       std::string(dezuza::DezuzaBranding::applicationIdentifier));
  DezuzaConfiguration configuration = DezuzaConfiguration::production(launchConfig);
  auto appModel = AppModel::makeResolvingServices(*executor, background, launchConfig);

  QWidget* windowForPanels = nullptr;
  std::weak_ptr<DezuzaRootViewModel> weakRoot;
  DezuzaModel::Neighbours neighbours;
  neighbours.revealInFileManager = [](const std::filesystem::path& file) { DezuzaFileManager::reveal({file}); };
  std::weak_ptr<DezuzaModel> weakModel;
  DezuzaProgramParts::fillNeighbours(
      neighbours, [&weakModel] { return weakModel; }, [&windowForPanels] { return windowForPanels; },
      [&weakRoot](std::vector<std::filesystem::path> urls) {
        if (auto root = weakRoot.lock()) root->startSession(std::move(urls));
      });
  // The session's preview copies and the detail pane's one player.
  DezuzaPreviewMediaStore previewMedia(*executor, background, appModel->mediaCache);
  neighbours.cancelPreviewMedia = [&previewMedia] { previewMedia.cancelAll(); };
  neighbours.preparePreview = [&previewMedia](const SourceAsset& recording) { previewMedia.prepareRecording(recording); };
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
  neighbours.observePreviewAvailability = [&previewMedia](DezuzaModel::Neighbours::PreviewAvailabilityObserver observer) {
    previewMedia.onAvailabilityChange = std::move(observer);
  };
  auto previewEngine =
      std::make_shared<preview::LibavPreviewEngine>(*executor, std::make_shared<preview::QtAudioOutput>(*executor));
  DezuzaPreviewController previewPlayer(previewEngine);
  auto model = DezuzaProgramWiring::makeSessionModel(appModel, std::move(configuration), std::move(neighbours));
  weakModel = model;
  // The window's undo manager: clip removal now, the clip editor and the Edit menu later.
  auto undoManager = std::make_shared<DezuzaUndoManager>();

  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillLibrarySeams(seams, model);
  DezuzaProgramWiring::fillRemovalSeams(seams, model, undoManager);
  DezuzaRootViewModel::Preview rootPreview{[&previewPlayer] { previewPlayer.raiseIntent(); },
                                           [&previewPlayer] { previewPlayer.stopPlayback(); },
                                           [&previewPlayer] { previewPlayer.clearItem(); }};
  auto root = std::make_shared<DezuzaRootViewModel>(model, std::move(seams), std::move(rootPreview));
  weakRoot = root;

  // The notice banner over the application's problems.
  DezuzaRootViewParts parts;
  DezuzaProgramParts::fillDropZone(parts, model);
  DezuzaProgramParts::fillLibrary(parts, model, *executor, background);
  DezuzaAppNoticeBanner* banner = nullptr;
  parts.banner = [&banner, weak = std::weak_ptr<DezuzaModel>(model)](QWidget* parent) {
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
    banner = new DezuzaAppNoticeBanner(std::move(source), parent);
    return banner;
  };

  // The sidebar's clip list and progress strip, and the waiting note.
  parts.clipList = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaMomentListView(
        shown, [](const std::vector<std::filesystem::path>& files) { DezuzaFileManager::reveal(files); }, parent);
  };
  parts.progressStrip = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaProgressStripView(shown, parent);
  };
  parts.sessionDetails = [weak = std::weak_ptr<DezuzaModel>(model)](QWidget* window, std::function<void()> closed) {
    const auto held = weak.lock();
    if (!held) return static_cast<DezuzaSessionDetailsPopover*>(nullptr);
    return new DezuzaSessionDetailsPopover(held, std::move(closed), window, [weak](QWidget* parent, const Uuid& video) {
      const auto model = weak.lock();
      return model ? new dezuza::DezuzaAudioChoiceRow(model, video, parent) : nullptr;
    });
  };
  // The clip view of the selected clip.
  DezuzaDetailPane detailPane{model, &previewPlayer, &previewMedia, undoManager, &settings,
                              [&weakRoot](const Uuid& momentID) {
                                if (auto held = weakRoot.lock()) held->setGuardedSelection(momentID);
                              }};
  parts.detailView = [detailPane](QWidget* parent, const DezuzaMoment& moment) {
    auto shown = detailPane.make(parent, moment);
    return DezuzaRootViewParts::DetailView{shown.widget, std::move(shown.show)};
  };
  parts.waitingNote = [](const DezuzaFlow& flow) {
    return DezuzaProgressStrip::waitingNote(flow.phase(), flow.recordingCount());
  };

  int status = 0;
  {
    DezuzaMainWindow window(root, std::move(parts));
    windowForPanels = &window;
    // Ends before the window (and the banner) goes.
    std::vector<ObservationToken> bannerWatch;
    auto refreshBanner = [banner](ObservedChange change) {
      if (change == ObservedChange::didChange) banner->refresh();
    };
    bannerWatch.push_back(appModel->problems.observe(refreshBanner));
    bannerWatch.push_back(model->isLeavingSession.observe(refreshBanner));
    bannerWatch.push_back(model->flow.observe(refreshBanner));
    window.show();
    if (!recordings.empty()) root->startSession(recordings);
    // A termination asked for before the loop runs (a scripted quit of zero
    // seconds) ends the program at once.
    if (!executor->isTerminationRequested()) status = QApplication::exec();
    windowForPanels = nullptr;
  }
  model->markQuitStoppingHelpers();
  return status;
}

}  // namespace dedava
