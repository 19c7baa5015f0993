// Projects and a model on the manual executor for the application model's tests.
#pragma once

#include "appmodel/app_model.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace dedava::testing {

inline SourceAsset recording(const std::string& name, MediaFile::Kind kind = MediaFile::Kind::audio,
                             double duration = 60) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/recordings/" + name;
  asset.displayName = name;
  asset.contentHash = hexString(Sha256::of(name));
  asset.kind = kind;
  asset.duration = duration;
  return asset;
}

inline Project projectOf(std::vector<SourceAsset> assets, std::optional<std::string> name = "Talk") {
  Project project;
  project.id = Uuid::random();
  project.name = std::move(name);
  project.sourceAssets = std::move(assets);
  project.refreshSourceSummary();
  return project;
}

// The messages of the model's problems, in order.
inline std::vector<std::string> problemMessages(const AppModel& model) {
  std::vector<std::string> result;
  for (const auto& problem : model.problems.get()) result.push_back(problem.message);
  return result;
}

// A model whose jobs run on this thread and whose writes run on a pool.
struct ModelFixture {
  explicit ModelFixture(AppLaunchConfig config = {}, AppServices services = {})
      : model(AppModel::make(main, pool, std::move(config), std::move(services))) {}

  template <typename T>
  T finish(const Job<T>& job) {
    // A guard against a hang, not a speed check: the real matcher alone takes
    // tens of seconds on a busy two-core machine.
    EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, std::chrono::minutes(5)));
    return job.result();
  }
  std::vector<std::string> messages() const { return problemMessages(*model); }

  ManualMainExecutor main;
  BackgroundPool pool{2};
  std::shared_ptr<AppModel> model;
};

}  // namespace dedava::testing
