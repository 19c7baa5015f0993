#include "app/qt/dezuza_application.h"

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_app_delegate.h"
#include "app/dezuza_process_services.h"
#include "app/dezuza_program_end.h"
#include "app/dezuza_program_wiring.h"
#include "app/dezuza_quit_controller.h"
#include "appmodel/app_launch_config.h"
#include "appmodel/app_model.h"
#include "async/background_pool.h"
#include "firstrun/dezuza_first_run_dependencies.h"
#include "firstrun/dezuza_open_router_key_model.h"
#include "firstrun/dezuza_updater.h"
#include "foundation/core_log.h"
#include "look/dezuza_branding.h"
#include "look/dezuza_setting_writes.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_about_panel.h"
#include "shell/dezuza_relaunch.h"

#include "app/qt/dezuza_app_window.h"
#include "app/qt/dezuza_program_session.h"
#include "app/qt/dezuza_program_menus.h"
#include "app/qt/dezuza_signal_watch.h"
#include "app/qt/dezuza_single_instance.h"

#include "firstrun/qt/dezuza_first_run_view.h"
#include "firstrun/qt/dezuza_settings_view.h"
#include "firstrun/qt/dezuza_update_dialogs.h"
#include "intake/qt/dezuza_drop_target_overlay.h"
#include "look/qt/dezuza_appearance_service.h"
#include "look/qt/dezuza_qt_main_executor.h"
#include "shell/qt/dezuza_app_notice_banner.h"
#include "shell/qt/dezuza_logind_keep_awake.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace dedava::dezuza {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The first-run screen with the notice banner's cards of the launch
// settings the program cannot use (each one until it is dismissed) under its
// subtitle, so that they are said in the window at the gate and in the first
// run as well as in the log; past the gate the application model shows them
// among its problems.
DezuzaFirstRunView* withLaunchRefusals(DezuzaFirstRunView* firstRun, const std::vector<std::string>& refusals) {
  if (refusals.empty()) return firstRun;
  auto notices = std::make_shared<std::vector<ProjectProblem>>();
  for (const auto& refusal : refusals) {
    notices->push_back({Uuid::random(), ProjectProblem::Category::configuration, refusal,
                        std::chrono::system_clock::now(), std::nullopt});
  }
  auto banner = std::make_shared<QPointer<DezuzaAppNoticeBanner>>();
  DezuzaAppNoticeBanner::Source source;
  source.notices = [notices] { return *notices; };
  source.dismiss = [notices, banner](const Uuid& id) {
    std::erase_if(*notices, [&](const ProjectProblem& notice) { return notice.id == id; });
    if (*banner) (*banner)->refresh();
  };
  *banner = new DezuzaAppNoticeBanner(std::move(source), firstRun);
  firstRun->setBanner(*banner);
  return firstRun;
}

std::vector<std::filesystem::path> absolutePaths(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> absolute;
  for (const auto& path : paths) {
    std::error_code error;
    auto made = std::filesystem::absolute(path, error);
    absolute.push_back(error ? path : made.lexically_normal());
  }
  return absolute;
}

// Everything the program holds between its start and its end, in the order
// it is made; it goes in the reverse order (the session before the window).
class Program {
 public:
  Program(const std::vector<std::string>& arguments, DezuzaProcessServices& services,
          std::shared_ptr<MainExecutor> executor)
      : arguments_(arguments),
        services_(services),
        executor_(std::move(executor)),
        settings_(SettingsStore::standard()),
        appearance_(settings_),
        launchConfig_(AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments, settings_,
                                                       std::string(DezuzaBranding::applicationIdentifier))),
        quit_(DezuzaQuitController::make(*executor_, quitHooks())),
        window_([this] { quit_->requestQuit(DezuzaQuitSource::person); }),
        updater_(*executor_, background_, launchConfig_, DezuzaUpdater::Options::production(settings_)),
        updateDialogs_(updater_, &window_),
        noticesAvailable_(DezuzaAboutPanel::noticeURL().has_value()) {
    services_.setQuitRequest([this](DezuzaQuitSource source) { quit_->requestQuit(source); });
    // A settings file that cannot be read is logged, and said in the window
    // once the session listens, as the first setting read falls back to its
    // default (the appearance, just below).
    DezuzaSettingWrites::tellUnreadSettings();
    // Once, now: the scripted quit ends the program wherever its window is
    // (the gate, the first run, the library, a session) on the program's quit
    // path, as the system's quit that a failed save does not cancel; the
    // application model made past the gate schedules none.
    AppModel::scheduleScriptedQuit(*executor_, launchConfig_,
                                   services_.quitRequestOn(*executor_, DezuzaQuitSource::system));
    // Said now, wherever the window starts (the gate, the first run: in the
    // log, and in the window over the first-run screen); the application
    // model, made past the gate, shows them as its problems.
    for (const auto& refusal : launchConfig_.startupRefusals()) CoreLog::error("Launch: " + refusal);
    appearance_.start();

    gate_ = DezuzaFirstRunModel::make(
        *executor_, background_,
        DezuzaFirstRunDependencies::production(launchConfig_, AppLaunchConfig::processEnvironment(), arguments_));
    gateWatch_ = gate_->observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) readyHandler();
    });
    window_.setContent(withLaunchRefusals(new DezuzaFirstRunView(gate_, settings_, keyModels(), &window_),
                                          launchConfig_.startupRefusals()));
    // Recordings dropped on the window while the gate shows open once it has
    // been passed, as those named on the command line do.
    new DezuzaWindowDropTarget(&window_,
                               [this](const std::vector<std::filesystem::path>& urls) { delegate_.open(urls); });

    DezuzaProgramMenus::Program program;
    program.quit = [this] { quit_->requestQuit(DezuzaQuitSource::person); };
    program.showSettings = [this] { showSettings(); };
    program.updaterAvailable = [this] { return updater_.isAvailable(); };
    program.canCheckForUpdates = [this] { return updater_.canCheckForUpdates(); };
    program.checkForUpdates = [this] { updater_.checkForUpdates(); };
    program.noticesAvailable = noticesAvailable_;
    menus_ = std::make_unique<DezuzaProgramMenus>(window_, settings_, appearance_, std::move(program));
    watches_.push_back(updater_.observe([this] { menus_->refresh(); }));
    delegate_.setShowMainWindow([this] { window_.bringForward(); });
  }

  ~Program() {
    services_.setQuitRequest({});
    watches_.clear();
    menus_->detach();
    gateWatch_ = {};
    delete settingsWindow_.data();
    // The window's sheets (Export All, an alert) hold the session's models:
    // they go first, so that the models end with the session, not later.
    for (QDialog* sheet : window_.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) delete sheet;
    // The one end of the session, with the one limit: every task still
    // suspended is woken with its cancellation and comes to its end now,
    // while the objects it works on live: once they go, a job posted to the
    // loop would find them gone, and a task left waiting for one would keep
    // its memory past the end of main.
    if (session_) {
      session_->shutdown();
    } else {
      DezuzaProgramEnd::endLiveJobs(*executor_);
    }
    session_.reset();
    // The loop serves no more jobs: a thread still waiting for one is
    // released with a cancellation before the pool joins its threads.
    executor_->closeHandOffs();
  }

  DezuzaAppDelegate& delegate() { return delegate_; }
  DezuzaQuitController& quit() { return *quit_; }
  // Told once a quit goes on to its end (past the save): hand-overs from a
  // later launch are refused from then on.
  void setQuitGoesOn(std::function<void()> quitGoesOn) { quitGoesOn_ = std::move(quitGoesOn); }

  void show() {
    window_.show();
    // The update checks start once, also while the gate shows.
    executor_->post([this] { updater_.start(); });
    readyHandler();
  }

 private:
  DezuzaQuitController::Hooks quitHooks() {
    DezuzaQuitController::Hooks hooks;
    hooks.prepareSave = [this]() -> std::optional<Job<void>> {
      return session_ ? session_->model()->prepareQuitFlush() : std::nullopt;
    };
    // The quit goes on to its end: the session's work stops (a cancelled
    // quit never gets here, so its work runs on untouched).
    hooks.pointOfNoReturn = [this] {
      if (quitGoesOn_) std::exchange(quitGoesOn_, nullptr)();
      keyChecksEnd_.request_stop();
      if (session_) session_->stopWork();
    };
    hooks.helperStopper = [this]() -> std::function<Task<void>()> {
      return session_ ? session_->appModel()->ownedHelperProcessStopper() : nullptr;
    };
    hooks.quitCancelled = [this](const std::string& message) {
      CoreLog::error(message);
      if (session_) session_->model()->surfaceFailedSessionSave(message, false);
      window_.bringForward();
    };
    // The last save failed or did not finish: said in the log and kept in
    // the failure log beside the library.
    hooks.unsavedAtExit = [this](const std::string& message) {
      if (session_) {
        session_->model()->recordUnsavedAtExit(message);
      } else {
        CoreLog::error(message);
      }
    };
    hooks.terminate = [this] {
      window_.allowClosing();
      executor_->requestTermination();
    };
    return hooks;
  }

  DezuzaKeyModelFactory keyModels() {
    return [this] {
      return DezuzaOpenRouterKeyModel::forApplication(*executor_, background_, launchConfig_.openRouterEndpointOverride,
                                                      keyChecksEnd_.get_token());
    };
  }

  // The gate changed (or the first screen showed): past the gate, the
  // session is made once and takes the window's place.
  void readyHandler() {
    if (session_ || gate_->state().kind != DezuzaFirstRunModel::State::Kind::ready) return;
    session_ = std::make_unique<DezuzaProgramSession>(*executor_, background_, arguments_,
                                                      [this]() -> QWidget* { return &window_; });
    window_.setContent(session_->mainWindow());
    menus_->attach(*session_);
    // An open Settings window stays, told the mode the application now runs in.
    if (settingsWindow_) settingsWindow_->setRunningBackend(*runningBackend());
    delegate_.setNavigate(DezuzaProgramWiring::requestNavigation(session_->model()));
  }

  // The AI mode the application runs in; none before the gate is passed.
  std::optional<LLMBackend> runningBackend() const {
    if (!session_) return std::nullopt;
    const auto& app = *session_->appModel();
    return app.isMockMode() ? LLMBackend::local : app.llmBackend();
  }

  // The non-modal Settings window over the gate, told the running AI mode.
  void showSettings() {
    if (!settingsWindow_) {
      settingsWindow_ =
          new DezuzaSettingsWindow(runningBackend(), gate_, settings_, keyModels(), [] { DezuzaRelaunch::relaunch(); });
      settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
  }

  std::vector<std::string> arguments_;
  DezuzaProcessServices& services_;
  std::shared_ptr<MainExecutor> executor_;
  // Stopped when a quit goes on to its end: a key check waiting for the
  // service gives up, so the background threads can be joined at once.
  std::stop_source keyChecksEnd_;
  BackgroundPool background_;
  SettingsStore& settings_;
  DezuzaAppearanceService appearance_;
  AppLaunchConfig launchConfig_;
  std::shared_ptr<DezuzaQuitController> quit_;
  DezuzaAppDelegate delegate_;
  DezuzaAppWindow window_;
  DezuzaUpdater updater_;
  DezuzaUpdateDialogs updateDialogs_;
  bool noticesAvailable_ = false;
  std::shared_ptr<DezuzaFirstRunModel> gate_;
  ObservationToken gateWatch_;
  std::unique_ptr<DezuzaProgramMenus> menus_;
  QPointer<DezuzaSettingsWindow> settingsWindow_;
  std::vector<ObservationToken> watches_;
  std::unique_ptr<DezuzaProgramSession> session_;
  std::function<void()> quitGoesOn_;
};

}  // namespace

int runApplication(int& argc, char** argv, const std::vector<std::string>& arguments,
                   const std::vector<std::filesystem::path>& recordings) {
  QApplication application(argc, argv);
  // What serves the whole process: made before the program's parts, it ends
  // them after the program has gone.
  DezuzaProcessServices services;
  QApplication::setApplicationName(text(DezuzaBranding::productName));
  QApplication::setDesktopFileName(text(DezuzaBranding::applicationIdentifier));
  // Closing the window asks to quit; the quit path ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // One program per user: a second launch hands its files over and ends.
  // Files handed over are opened once the program runs its loop.
  const auto opened = absolutePaths(recordings);
  Program* running = nullptr;
  // SIGTERM and SIGINT are the system's quit requests from here on, and end
  // the program even when its save fails. One that comes while
  // the program's parts are still being made is kept and asked of the
  // program once its loop runs.
  bool quitAsked = false;
  DezuzaSignalWatch signalWatch([&running, &quitAsked](int) {
    if (running) {
      running->quit().requestQuit(DezuzaQuitSource::system);
    } else {
      quitAsked = true;
    }
  });
  DezuzaSingleInstance instance(DezuzaSingleInstance::defaultSocketPath(),
                                [&running](const std::vector<std::filesystem::path>& paths) {
                                  if (running) running->delegate().open(paths);
                                });
  if (instance.handOverOrListen(opened) == DezuzaSingleInstance::Launch::handedOver) return 0;

  // Long work (downloads, analysis, exports) holds off sleep through the login manager.
  installLogindKeepAwake();

  auto executor = std::make_shared<QtMainExecutor>();
  installMainExecutor(executor);
  {
    Program program(arguments, services, executor);
    running = &program;
    // A launch while this program quits opens its files itself.
    program.setQuitGoesOn([&instance] { instance.stopListening(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [&program](QSessionManager&) { program.quit().requestQuit(DezuzaQuitSource::system); });
    program.show();
    if (!opened.empty()) program.delegate().open(opened);
    if (quitAsked) {
      QMetaObject::invokeMethod(
          &application, [&program] { program.quit().requestQuit(DezuzaQuitSource::system); }, Qt::QueuedConnection);
    }
    QApplication::exec();
    running = nullptr;
  }
  // No analysis runs any more: the process's services end as this returns.
  return 0;
}

}  // namespace dedava::dezuza
