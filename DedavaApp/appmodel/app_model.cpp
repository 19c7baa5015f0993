#include "appmodel/app_model.h"

#include "llmserving/llama_server_launcher.h"

namespace dedava {

namespace {

// The audio choice's rematch: the selection phase alone, forced, for that
// recording, through the project's analysis requests.
Task<void> requestAudioRematch(std::weak_ptr<AppModel> weak, Uuid projectID, Uuid recordingID) {
  auto model = weak.lock();
  if (!model) co_return;
  SourceProcessingRunScope::AssetPhases phases{{recordingID, {SourceProcessingPhase::selectAudioSource}}};
  co_await model->analyzeSources(projectID, /*force*/ true, SourceProcessingRunScope::assetPhases(std::move(phases)),
                                 /*retryIncompleteOnly*/ false);
}

}  // namespace

std::shared_ptr<AppModel> AppModel::make(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                         AppServices services) {
  std::shared_ptr<AppModel> model(new AppModel(main, background, std::move(launchConfig), std::move(services)));
  model->residentTranscripts = model->makeResidentTranscripts();
  model->audioRematchAnalysisRequest = [weak = std::weak_ptr<AppModel>(model)](Uuid projectID, Uuid recordingID) {
    return requestAudioRematch(weak, projectID, recordingID);
  };
  model->start();
  return model;
}

AppModel::AppModel(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig, AppServices services)
    : main_(main),
      background_(background),
      launchConfig_(std::move(launchConfig)),
      isMockMode_(launchConfig_.useMocks),
      llmBackend_(launchConfig_.llmBackend),
      generatedPackageProvenance_(generatedPackageProvenance(launchConfig_.useMocks, launchConfig_.llmBackend)),
      services_(std::move(services)) {
  pipeline.setSilently(services_.pipeline);
}

std::string AppModel::llmEndpointDisplay() const {
  if (usesRemoteLLM()) return "OpenRouter";
  if (launchConfig_.llmPort) return LlamaServerLauncher::endpoint(static_cast<int>(*launchConfig_.llmPort));
  return "this computer";
}

}  // namespace dedava
