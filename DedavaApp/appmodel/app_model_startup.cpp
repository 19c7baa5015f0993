// Start-up of the application model: the scripted quit, the problems found
// while reading the launch settings and building the services, the clean-up
// of what dead earlier runs left, and the per-process scratch root.
#include "appmodel/app_model.h"

#include "foundation/core_log.h"
#include "foundation/locations.h"
#include "media/ephemeral_store_hygiene.h"

#include <unistd.h>

#include <map>
#include <mutex>

namespace dedava {

namespace {

// Sleeps on the main executor's clock (a timer: no thread waits), then asks
// the host to quit (`quit`, else the termination of the main executor),
// whether the sleep completed or was cut short.
Task<void> scriptedQuit(double seconds, std::function<void()> quit) {
  const auto nanoseconds = static_cast<std::int64_t>(seconds * 1e9);
  co_await sleepFor(std::chrono::nanoseconds(nanoseconds));
  MainExecutor& main = co_await currentMainExecutor();
  if (quit) {
    quit();
  } else {
    main.requestTermination();
  }
}

Task<void> startUp(std::weak_ptr<AppModel> weak, std::optional<std::string> referenceWarning) {
  auto model = weak.lock();
  if (!model) co_return;
  for (const auto& invalid : model->launchConfig().invalidValues) model->reportInvalidLaunchValue(invalid);
  for (const auto& argument : model->launchConfig().unknownSettings) {
    const std::string text = AppLaunchConfig::unknownSettingReport(argument);
    CoreLog::error("AppModel: " + text);
    model->reportProblem(ProjectProblem::Category::configuration, text);
  }
  if (const auto& message = model->llmConfigurationErrorMessage()) {
    model->reportProblem(ProjectProblem::Category::configuration, *message);
  }
  if (referenceWarning) model->reportReferenceTranscriptWarning(*referenceWarning);
  // A local server left running by a dead earlier run is killed before this
  // process may start its own; the launcher serialises it with its other work.
  auto launcher = model->llamaServerLauncher();
  if (!launcher) co_return;
  Executor& background = model->backgroundExecutor();
  model.reset();
  // Named: GCC 12 would destroy an unnamed lambda of the co_await twice.
  auto reap = [launcher](const TaskContext&) { launcher->reapStaleOrphanIfNeeded(); };
  try {
    co_await runInBackground(background, std::move(reap));
  } catch (const std::exception& error) {
    CoreLog::info(std::string("AppModel.reapStaleOrphan: ") + error.what());
  }
}

// A job on the background executor: blocking file work is fine here.
Task<void> removeOrphans(std::function<void()> cleanup) {
  try {
    cleanup();
  } catch (const std::exception& error) {
    CoreLog::info(std::string("AppModel.removeOrphans: ") + error.what());
  }
  co_return;
}

Task<void> retryReferenceTranscript(std::weak_ptr<AppModel> weak) {
  auto model = weak.lock();
  if (!model) co_return;
  model->reloadReferenceTranscript();
  co_return;
}

}  // namespace

void AppModel::scheduleScriptedQuit(MainExecutor& main, const AppLaunchConfig& launchConfig,
                                   std::function<void()> quit) {
  if (launchConfig.quitAfterSeconds) spawn(main, scriptedQuit(*launchConfig.quitAfterSeconds, std::move(quit)));
}

void AppModel::start() {
  concurrencyGovernor_->startSystemMonitoring();
  startReaderPackCheck();
  std::optional<std::string> referenceWarning = services_.referenceTranscriptWarning;
  spawn(main_, startUp(weak_from_this(), std::move(referenceWarning)));
  if (services_.orphanCleanup) spawn(background_, main_, removeOrphans(services_.orphanCleanup));
}

void AppModel::reportInvalidLaunchValue(const AppLaunchConfig::InvalidValue& invalid) {
  const std::string text =
      "Launch setting refused: " + invalid.message() + " " + AppLaunchConfig::refusalConsequence(invalid);
  CoreLog::error("AppModel: " + text);
  reportProblem(ProjectProblem::Category::configuration, text);
}

void AppModel::reportReferenceTranscriptWarning(const std::string& warning) {
  CoreLog::error(warning);
  std::weak_ptr<AppModel> weak = weak_from_this();
  reportProblem(ProjectProblem::Category::configuration, warning, std::nullopt,
                ProblemRetry{"Retry", [weak] { return retryReferenceTranscript(weak); }});
}

void AppModel::reloadReferenceTranscript() {
  auto reloaded = AppServices::loadReferenceTranscript(launchConfig_.referenceTranscript);
  services_.referenceTranscriptLines = std::move(reloaded.lines);
  // The same language; the new lines reach the analysis through a new pipeline.
  rebuildPipeline(std::nullopt);
  if (reloaded.warning) reportReferenceTranscriptWarning(*reloaded.warning);
}

namespace {

struct EphemeralStores {
  std::mutex mutex;
  std::map<std::filesystem::path, std::filesystem::path> rootsByBase;
};

EphemeralStores& ephemeralStores() {
  static EphemeralStores* stores = new EphemeralStores();  // read by the start-up job until exit
  return *stores;
}

}  // namespace

std::filesystem::path AppModel::ephemeralStoreRoot(const std::optional<std::filesystem::path>& base) {
  const std::filesystem::path folder = base ? *base : Locations::privateTemporary();
  auto& stores = ephemeralStores();
  std::filesystem::path root;
  {
    std::lock_guard lock(stores.mutex);
    if (auto found = stores.rootsByBase.find(folder); found != stores.rootsByBase.end()) return found->second;
    root = folder / (std::string(EphemeralStoreHygiene::directoryPrefix) + Uuid::random().text());
    stores.rootsByBase.emplace(folder, root);
  }
  // Claimed before the start-up job sweeps the base for the roots of dead
  // processes, so this one, marked with a live id, is never taken.
  try {
    EphemeralStoreHygiene::claim(root, static_cast<std::int32_t>(::getpid()));
  } catch (const std::exception& error) {
    CoreLog::info(std::string("AppModel.ephemeralStoreRoot: ") + error.what());
  }
  return root;
}

std::set<std::filesystem::path> AppModel::ephemeralStoreBases() {
  auto& stores = ephemeralStores();
  std::lock_guard lock(stores.mutex);
  std::set<std::filesystem::path> bases;
  for (const auto& [base, root] : stores.rootsByBase) bases.insert(base);
  return bases;
}

}  // namespace dedava
