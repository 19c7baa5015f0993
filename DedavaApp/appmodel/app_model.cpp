/*
 * Builds the application model and answers a few questions about its services. Both factories end
 * in assemble(), which constructs the object, installs the hooks that need a finished shared
 * pointer, and only then calls start(). The constructor itself takes over the settings and
 * services and gives the diarizer its first thread budget.
 */
#include "appmodel/app_model.h"

#include "llmserving/llama_server_launcher.h"
#include "runtime/system_conditions.h"

namespace dedava {

namespace {

// Takes the launcher by value so that the coroutine frame owns a share until the stop is done,
// even if the function that began it is gone. The executor is only referenced and must outlive the
// task.
Task<void> stopLauncher(std::shared_ptr<LlamaServerLauncher> launcher, Executor& background) {
  // Named: GCC 12 would destroy an unnamed lambda of the co_await twice,
  // releasing the launcher it holds once too often.
  auto stop = [launcher](const TaskContext&) { launcher->stop(); };
  co_await runInBackground(background, std::move(stop));
}

}  // namespace

std::shared_ptr<AppModel> AppModel::makeResolvingServices(MainExecutor& main, Executor& background,
                                                          AppLaunchConfig launchConfig,
                                                          std::shared_ptr<MediaTranscribing> transcriberOverride,
                                                          ScriptedQuit scriptedQuit) {
  // The scripted quit comes before any service is resolved.
  if (scriptedQuit == ScriptedQuit::byModel) scheduleScriptedQuit(main, launchConfig);
  // Reads the settings before the next statement moves them away.
  auto services = AppServices::resolve(launchConfig, std::move(transcriberOverride));
  return assemble(main, background, std::move(launchConfig), std::move(services));
}

std::shared_ptr<AppModel> AppModel::make(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                         AppServices services) {
  scheduleScriptedQuit(main, launchConfig);
  return assemble(main, background, std::move(launchConfig), std::move(services));
}

std::shared_ptr<AppModel> AppModel::assemble(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                             AppServices services) {
  // The constructor is private, so std::make_shared can't reach it.
  std::shared_ptr<AppModel> model(new AppModel(main, background, std::move(launchConfig), std::move(services)));
  model->residentTranscripts = model->makeResidentTranscripts();
  model->analysisStages = model->makeAnalysisStages();
  // The model stores this closure itself; a shared pointer in it would form a cycle and the model
  // would never be freed.
  std::weak_ptr<AppModel> weak = model;
  model->audioRematchAnalysisRequest = [weak](Uuid projectID, Uuid recordingID) {
    return requestAudioMatching(weak, projectID, recordingID);
  };
  model->start();
  return model;
}

// Later initialisers read launchConfig_, because the parameter has been moved from. This relies on
// launchConfig_ being declared before them in the class.
AppModel::AppModel(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig, AppServices services)
    : main_(main),
      background_(background),
      launchConfig_(std::move(launchConfig)),
      isMockMode_(launchConfig_.useMocks),
      llmBackend_(launchConfig_.llmBackend),
      generatedPackageProvenance_(generatedPackageProvenance(launchConfig_.useMocks, launchConfig_.llmBackend)),
      services_(std::move(services)),
      concurrencyGovernor_(std::make_shared<AdaptiveConcurrencyGovernor>()) {
  pipeline.setSilently(services_.pipeline);
  mediaCache = services_.mediaCache;
  analysisConcurrencyLevel = [governor = concurrencyGovernor_] { return governor->currentLevel(); };
  // Must follow the assignment of analysisConcurrencyLevel: the budget calls it, and an empty
  // std::function throws.
  applyDiarizerThreadBudget();
}

int AppModel::diarizerThreadBudget() const {
  return AdaptiveConcurrencyGovernor::effectiveLimit(activeProcessorCount(), analysisConcurrencyLevel());
}

void AppModel::applyDiarizerThreadBudget() {
  if (services_.diarizer) services_.diarizer->setThreadBudget(diarizerThreadBudget());
}

std::string AppModel::llmEndpointDisplay() const {
  // False under mocks even with the remote backend chosen, so a mock run shows the local forms
  // below.
  if (usesRemoteLLM()) return "OpenRouter";
  if (launchConfig_.llmPort) return LlamaServerLauncher::endpoint(static_cast<int>(*launchConfig_.llmPort));
  return "this computer";
}

std::function<Task<void>()> AppModel::ownedHelperProcessStopper() const {
  if (!services_.llamaServerLauncher) return {};
  return [launcher = services_.llamaServerLauncher, &background = background_] {
    return stopLauncher(launcher, background);
  };
}

}  // namespace dedava
