#include "appmodel/app_model.h"

#include "llmserving/llama_server_launcher.h"

namespace dedava {

std::shared_ptr<AppModel> AppModel::make(MainExecutor& main, Executor& background, AppLaunchConfig launchConfig,
                                         AppServices services) {
  std::shared_ptr<AppModel> model(new AppModel(main, background, std::move(launchConfig), std::move(services)));
  model->residentTranscripts = model->makeResidentTranscripts();
  model->analysisStages = model->makeAnalysisStages();
  std::weak_ptr<AppModel> weak = model;
  model->audioRematchAnalysisRequest = [weak](Uuid projectID, Uuid recordingID) {
    return requestAudioMatching(weak, projectID, recordingID);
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
