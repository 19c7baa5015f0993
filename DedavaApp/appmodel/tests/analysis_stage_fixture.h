// A model on the virtual clock with a scripted pipeline, for the tests of the
// real stage bodies: the pipeline's mine and diarizeAsset answer what the
// test script says, and may publish staged results on the way.
#pragma once

#include "app_model_test_support.h"
#include "appmodel/analysis_run.h"
#include "transcription/mock_transcriber.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace dedava::testing {

class ScriptedPipeline : public DedavaMiningPipeline {
 public:
  ScriptedPipeline()
      : DedavaMiningPipeline(std::make_shared<MockTranscriber>(), nullptr, nullptr, {}, std::nullopt) {}

  // Called on the executor the stage runs the pipeline on (the main one in
  // these tests) with the recording asked for and the staged-update callback.
  using Script = std::function<Project(const SourceAsset& asset, const ProjectUpdate& update)>;
  Script script;
  mutable std::vector<SourceProcessingPhase> calls;
  mutable std::vector<std::optional<PackageContext>> packages;

  Project mine(const std::filesystem::path& url, const std::optional<PackageContext>& package,
               const std::vector<Person>&, const Progress& progress, const ProjectUpdate& update,
               const TaskContext&) const noexcept override {
    calls.push_back(SourceProcessingPhase::transcribe);
    packages.push_back(package);
    progress(Phase::transcribing(0.5));
    SourceAsset asked;
    asked.url = url;
    return script(asked, update);
  }
  Project diarizeAsset(const std::filesystem::path&, const SourceAsset& asset, const std::optional<std::filesystem::path>&,
                       const std::vector<Person>&, const Progress& progress, const ProjectUpdate& update,
                       const TaskContext&) const noexcept override {
    calls.push_back(SourceProcessingPhase::identifySpeakers);
    progress(Phase::diarizing(0.5));
    return script(asset, update);
  }
};

// One recording's result as the pipeline returns it.
inline Project minedProject(SourceAsset recording) {
  recording.transcriptDecodedThisRun = false;
  return projectOf({std::move(recording)});
}

struct StageFixture {
  StageFixture() : model(AppModel::make(main, main, AppLaunchConfig{})) {
    model->pipeline.set(pipeline);
  }

  Project open(const std::vector<SourceAsset>& assets) {
    project = projectOf(assets);
    model->projects.set({project});
    return project;
  }
  void attachPackage(const std::filesystem::path& folder) {
    model->documentFileURLs.modify([&](auto& urls) { urls[project.id] = folder; });
  }
  std::shared_ptr<AnalysisRun> makeRun(const std::vector<SourceProcessingQueueEntry>& entries, bool force = false,
                                       SourceProcessingRunScope scope = SourceProcessingRunScope::automatic()) {
    std::map<Uuid, SourceAsset> byID;
    for (const auto& asset : project.sourceAssets) byID[asset.id] = asset;
    return AnalysisRun::make(model, project.id, force, std::move(scope), byID, entries);
  }
  // Runs the task to its end on the virtual clock.
  void finish(Task<void> task) {
    auto job = spawn(main, std::move(task));
    for (int i = 0; i < 600 && !job.isDone(); ++i) main.advance(std::chrono::seconds(1));
    ASSERT_TRUE(job.isDone());
    job.result();
  }
  const SourceAsset& live(const Uuid& id) const {
    for (const auto& asset : model->projects.get().at(0).sourceAssets) {
      if (asset.id == id) return asset;
    }
    throw std::runtime_error("no such recording");
  }
  std::vector<std::string> messages() const { return testing::problemMessages(*model); }

  ManualMainExecutor main;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<ScriptedPipeline> pipeline = std::make_shared<ScriptedPipeline>();
  Project project;
};

}  // namespace dedava::testing
