#include "appmodel/app_model.h"

namespace dedava {

std::shared_ptr<AppModel> AppModel::make(MainExecutor& main, AppLaunchConfig launchConfig) {
  return std::shared_ptr<AppModel>(new AppModel(main, std::move(launchConfig)));
}

AppModel::AppModel(MainExecutor& main, AppLaunchConfig launchConfig)
    : main_(main),
      launchConfig_(std::move(launchConfig)),
      isMockMode_(launchConfig_.useMocks),
      llmBackend_(launchConfig_.llmBackend),
      generatedPackageProvenance_(generatedPackageProvenance(launchConfig_.useMocks, launchConfig_.llmBackend)) {}

}  // namespace dedava
