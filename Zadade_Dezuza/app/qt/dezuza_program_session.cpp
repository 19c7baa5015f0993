#include "app/qt/dezuza_program_session.h"
#include "app/qt/dezuza_program_parts.h"

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_program_wiring.h"
#include "appmodel/app_launch_config.h"
#include "look/dezuza_branding.h"
#include "shell/dezuza_configuration.h"

#include "mainwindow/dezuza_progress_strip.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "mainwindow/qt/dezuza_progress_strip_view.h"
#include "mainwindow/qt/dezuza_session_details_popover.h"
#include "shell/qt/dezuza_app_notice_banner.h"
#include "shell/qt/dezuza_file_manager.h"

namespace dedava {

DezuzaProgramSession::DezuzaProgramSession(MainExecutor& main, Executor& background,
                                           const std::vector<std::string>& arguments,
                                           std::function<QWidget*()> window) {
  // Launch settings as they are now: the AI mode chosen at the gate counts.
  AppLaunchConfig launchConfig =
      AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments, SettingsStore::standard(),
                                       std::string(dezuza::DezuzaBranding::applicationIdentifier));
  DezuzaConfiguration configuration = DezuzaConfiguration::production(launchConfig);
  appModel_ = AppModel::makeResolvingServices(main, background, launchConfig);

  auto rootBox = std::make_shared<std::weak_ptr<DezuzaRootViewModel>>();
  auto modelBox = std::make_shared<std::weak_ptr<DezuzaModel>>();
  DezuzaModel::Neighbours neighbours;
  neighbours.revealInFileManager = [](const std::filesystem::path& file) { DezuzaFileManager::reveal({file}); };
  DezuzaProgramParts::fillNeighbours(
      neighbours, [modelBox] { return *modelBox; }, window,
      [rootBox](std::vector<std::filesystem::path> urls) {
        if (auto root = rootBox->lock()) root->startSession(std::move(urls));
      });
  model_ = DezuzaProgramWiring::makeSessionModel(appModel_, std::move(configuration), std::move(neighbours));
  *modelBox = model_;
  // The window's undo manager: clip removal and the Edit menu.
  undoManager_ = std::make_shared<DezuzaUndoManager>();

  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillLibrarySeams(seams, model_);
  DezuzaProgramWiring::fillRemovalSeams(seams, model_, undoManager_);
  root_ = std::make_shared<DezuzaRootViewModel>(model_, std::move(seams));
  *rootBox = root_;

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
    return new DezuzaMomentListView(
        shown, [](const std::vector<std::filesystem::path>& files) { DezuzaFileManager::reveal(files); }, parent);
  };
  parts.progressStrip = [](QWidget* parent, DezuzaRootViewModel& shown) {
    return new DezuzaProgressStripView(shown, parent);
  };
  parts.sessionDetails = [weak = std::weak_ptr<DezuzaModel>(model_)](QWidget* host, std::function<void()> closed) {
    const auto held = weak.lock();
    return held ? new DezuzaSessionDetailsPopover(held, std::move(closed), host) : nullptr;
  };
  parts.waitingNote = [](const DezuzaFlow& flow) {
    return DezuzaProgressStrip::waitingNote(flow.phase(), flow.recordingCount());
  };

  mainWindow_ = new DezuzaMainWindow(root_, std::move(parts));
  auto refreshBanner = [banner](ObservedChange change) {
    if (change == ObservedChange::didChange && *banner) (*banner)->refresh();
  };
  bannerWatch_.push_back(appModel_->problems.observe(refreshBanner));
  bannerWatch_.push_back(model_->isLeavingSession.observe(refreshBanner));
  bannerWatch_.push_back(model_->flow.observe(refreshBanner));
}

DezuzaProgramSession::~DezuzaProgramSession() {
  // The window (and the banner) go before the models they show.
  bannerWatch_.clear();
  delete mainWindow_.data();
  model_->markQuitStoppingHelpers();
}

void DezuzaProgramSession::requestNavigation(const DezuzaModel::NavigationDestination& destination) {
  if (destination.kind == DezuzaModel::NavigationDestination::Kind::library) {
    root_->trigger(DezuzaRootViewModel::ToolbarAction::backToLibrary);
    return;
  }
  DezuzaProgramParts::guardedStart(model_, [root = root_](std::vector<std::filesystem::path> urls) {
    root->startSession(std::move(urls));
  })(destination.urls);
}

}  // namespace dedava
