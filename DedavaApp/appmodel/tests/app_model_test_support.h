// Projects and a model on the manual executor for the application model's tests.
#pragma once

#include "appmodel/app_model.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "async/tests/pool_meeting.h"
#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
  // A task whose work still runs on the pool (the start-up job's reap of a
  // dead run's server, say) resumes through a wake-up the pool posts here
  // once that work ends: the pool's work is waited for and those wake-ups
  // served, so no task's frame outlives the executor. The model goes first:
  // a job that holds it weakly and has not started (a stop the test left
  // pending) then does nothing, as after the model's end in the program.
  ~ModelFixture() {
    model.reset();
    EXPECT_TRUE(serveThePoolsWakeUps()) << "the pool and the main executor still passed work on after 20 rounds";
  }

  template <typename T>
  T finish(const Job<T>& job) {
    // A guard against a hang, not a speed check: the real matcher alone takes
    // tens of seconds on a busy two-core machine.
    EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, std::chrono::minutes(5)));
    return job.result();
  }
  std::vector<std::string> messages() const { return problemMessages(*model); }

  // Returns once everything posted to the pool has ended and the main
  // executor has served what that work posted, round by round until a round
  // serves nothing (false when work still passes on after a few rounds). The
  // main executor is served while the pool is waited for: pool work may wait
  // for the main thread (a transcript lookup of the matcher).
  bool serveThePoolsWakeUps() {
    for (int round = 0; round < 20; ++round) {
      bool served = false;
      const auto serve = [&] {
        if (main.runUntilIdle() > 0) served = true;
      };
      serve();
      meetOnEveryPoolThread(pool, poolThreads, serve);
      serve();
      if (!served) return true;
    }
    return false;
  }

  static constexpr unsigned poolThreads = 2;
  ManualMainExecutor main;
  BackgroundPool pool{poolThreads};
  std::shared_ptr<AppModel> model;
};

}  // namespace dedava::testing
