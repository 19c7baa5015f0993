// Fake stage bodies for analysis-run tests: they record their calls with the
// virtual time, take a fixed time per phase on the model's clock (cut short
// by a cancellation, unless the recording is told to ignore it) and do the
// reporting a real stage does.
#pragma once

#include "app_model_test_support.h"
#include "appmodel/analysis_run.h"
#include "foundation/format.h"

#include <chrono>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dedava {

// Readable scopes in test failures.
inline void PrintTo(const SourceProcessingRunScope& scope, std::ostream* out) {
  if (scope.isAutomatic()) *out << "automatic";
  if (const auto* phases = scope.phaseSet()) {
    *out << "phases(";
    for (auto phase : *phases) *out << static_cast<int>(phase) << ",";
    *out << ")";
  }
  if (const auto* map = scope.assetPhaseMap()) {
    *out << "assetPhases(";
    for (const auto& [id, phases] : *map) {
      *out << id.text().substr(0, 4) << ":";
      for (auto phase : phases) *out << static_cast<int>(phase);
      *out << " ";
    }
    *out << ")";
  }
}

namespace testing {

inline std::string phaseName(SourceProcessingPhase phase) {
  switch (phase) {
    case SourceProcessingPhase::transcribe:
      return "transcribe";
    case SourceProcessingPhase::identifySpeakers:
      return "identify";
    case SourceProcessingPhase::selectAudioSource:
      return "select";
  }
  return "?";
}

class FakeStages : public AnalysisStages {
 public:
  FakeStages(ManualMainExecutor& main, std::weak_ptr<AppModel> model) : main_(main), model_(std::move(model)) {}

  std::map<SourceProcessingPhase, std::chrono::seconds> durations{
      {SourceProcessingPhase::transcribe, std::chrono::seconds(10)},
      {SourceProcessingPhase::identifySpeakers, std::chrono::seconds(5)},
      {SourceProcessingPhase::selectAudioSource, std::chrono::seconds(3)}};
  // Display names of recordings whose stages do not stop when cancelled.
  std::set<std::string> stubborn;
  // "<whole seconds> start|end <phase> <name>", in the order they happened.
  std::vector<std::string> log;
  // The force and scope of each run whose stages were called, in order.
  std::vector<std::pair<bool, SourceProcessingRunScope>> runs;
  // Called as each stage begins its work.
  std::function<void()> onStage;
  // Stage bodies that have begun their work and not ended it.
  int underWay = 0;

  void noteRun(const std::shared_ptr<AnalysisRun>& run) {
    // Weak pointers keep their control blocks: a later run never looks like an ended one.
    for (const auto& earlier : seen_) {
      if (!earlier.owner_before(run) && !run.owner_before(earlier)) return;
    }
    seen_.push_back(run);
    runs.emplace_back(run->force, run->scope);
  }

  void note(const std::string& what) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(main_.now().time_since_epoch()).count();
    log.push_back(formatInteger(seconds) + " " + what);
  }

  Task<void> runMinePhase(SourceProcessingPhase pass, SourceAsset asset, std::filesystem::path trackingURL,
                          std::optional<std::filesystem::path>, std::filesystem::path,
                          std::shared_ptr<AnalysisRun> run) override {
    noteRun(run);
    co_await work(pass, asset);
    if (auto model = model_.lock()) model->clearInFlight(trackingURL, asset);
    run->progress->noteStepCompleted(asset.id, pass);
  }

  Task<void> runPostTranscribeStage(SourceProcessingPhase phase, Uuid assetID,
                                    std::shared_ptr<AnalysisRun> run) override {
    noteRun(run);
    const TaskContext& context = co_await currentContext();
    auto model = model_.lock();
    if (!model || context.stopToken.stop_requested() ||
        model->cancelledAnalysisProjectIDs.get().contains(run->projectID)) {
      co_return;
    }
    auto preparation = model->beginAnalysisStage(phase, assetID, *run);
    model.reset();
    if (!preparation.shouldRun) co_return;
    co_await work(phase, preparation.asset);
    if (auto again = model_.lock()) again->clearInFlight(preparation.trackingURL, preparation.asset);
    run->progress->noteStepCompleted(preparation.asset.id, phase);
  }

 private:
  Task<void> work(SourceProcessingPhase phase, const SourceAsset& asset) {
    note("start " + phaseName(phase) + " " + asset.displayName);
    ++underWay;
    if (onStage) onStage();
    if (stubborn.contains(asset.displayName)) {
      co_await AnalysisChainScheduler::sleepIgnoringCancellation(main_, std::chrono::seconds(100));
    } else {
      co_await sleepFor(durations.at(phase));
    }
    --underWay;
    note("end " + phaseName(phase) + " " + asset.displayName);
  }

  ManualMainExecutor& main_;
  std::weak_ptr<AppModel> model_;
  std::vector<std::weak_ptr<AnalysisRun>> seen_;
};

// A model whose blocking work runs on the main executor too, so that every
// wait, package writes included, follows the virtual clock.
struct RunFixture {
  RunFixture() : model(AppModel::make(main, main, AppLaunchConfig{})) {
    stages = std::make_shared<FakeStages>(main, model);
    model->analysisStages = stages;
    model->analysisConcurrencyLevel = [this] { return level; };
  }
  // A stubborn stage sleeps on after its cancelled run has stopped waiting
  // for it; the clock moves on until every stage has ended, so no stage's
  // frame outlives the executor. The test's hook may reach its own locals,
  // gone by now.
  ~RunFixture() {
    stages->onStage = nullptr;
    for (int second = 0; second < 600 && stages->underWay > 0; ++second) main.advance(std::chrono::seconds(1));
    EXPECT_EQ(stages->underWay, 0) << "a stage still ran ten virtual minutes after the test";
  }

  // A project of recordings named by their display names.
  Project open(const std::vector<SourceAsset>& assets) {
    Project project = projectOf(assets);
    model->projects.set({project});
    return project;
  }
  std::shared_ptr<AnalysisRun> makeRun(const Project& project, const std::vector<SourceProcessingQueueEntry>& entries,
                                       bool force = true,
                                       SourceProcessingRunScope scope = SourceProcessingRunScope::automatic()) {
    std::map<Uuid, SourceAsset> byID;
    for (const auto& asset : project.sourceAssets) byID[asset.id] = asset;
    return AnalysisRun::make(model, project.id, force, std::move(scope), byID, entries);
  }
  // Executes the run to its end on the virtual clock.
  Job<void> start(const std::shared_ptr<AnalysisRun>& run) {
    return spawn(main, [](std::shared_ptr<AnalysisRun> run) -> Task<void> { co_await run->execute(); }(run));
  }
  void runToEnd(const Job<void>& job, std::chrono::seconds limit = std::chrono::seconds(600)) {
    for (auto waited = std::chrono::seconds(0); !job.isDone() && waited < limit; waited += std::chrono::seconds(1)) {
      main.advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(job.isDone());
  }

  ManualMainExecutor main;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<FakeStages> stages;
  AdaptiveConcurrencyGovernor::Level level = AdaptiveConcurrencyGovernor::Level::nominal;
};

// The names the run and request tests share.
namespace run_names {
using testing::recording;
using testing::RunFixture;
using Phase = SourceProcessingPhase;
using State = SourceAsset::AnalysisState;
}  // namespace run_names

}  // namespace testing
}  // namespace dedava
