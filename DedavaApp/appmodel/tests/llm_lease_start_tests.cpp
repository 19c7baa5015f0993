// Starting the local server through a lease, with stand-in programs named
// through DEDAVA_LLAMA_SERVER_BINARY: one that exits at once and one that
// never binds its port. The launcher owns its port, so nothing is probed
// before the start; the patience runs on the virtual clock.
#include "appmodel/tests/llm_lease_support.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModelFixture;
using testing::ScratchFolder;
using K = LLMLeaseError::Kind;

struct StandInStart {
  explicit StandInStart(const std::string& body) {
    launcher = testing::standInLauncher(folder, testing::standInProgram(folder, "llama-server", body), 0);
    probing = std::make_shared<testing::ProbeCountingClient>(testing::launchedClient(*launcher));
    AppServices services;
    services.client = probing;
    services.llamaServerLauncher = launcher;
    fixture = std::make_unique<ModelFixture>(AppLaunchConfig{}, services);
    fixture->model->llmStartupClock = [this] { return fixture->main.now(); };
  }

  std::optional<LLMLeaseError> lease() {
    auto model = fixture->model;
    auto body = [](std::shared_ptr<LlamaCompleting>) -> Task<int> { co_return 1; };
    const auto job = spawn(fixture->main, model->withLLMClient(body));
    testing::driveOnVirtualClock(*fixture, job);
    return testing::leaseFailure(job);
  }

  std::string logPath() const { return launcher->logFileURL().string(); }

  ScratchFolder folder{"lease-stand-in"};
  std::shared_ptr<LlamaServerLauncher> launcher;
  std::shared_ptr<testing::ProbeCountingClient> probing;
  std::unique_ptr<ModelFixture> fixture;
};

TEST(LLMLeaseStart, AServerThatExitsAtOnceFailsTheStart) {
  StandInStart start("exit 3");
  const auto failure = start.lease();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), K::startupFailed);
  EXPECT_EQ(failure->errorDescription(),
            "The LLM failed to start: the server exited while loading the model. Check " + start.logPath() + ".");
  EXPECT_GE(start.probing->probes, 1);
  EXPECT_FALSE(start.fixture->model->llmLoadingSince.get().has_value());
  testing::finishTeardown(*start.fixture);
  EXPECT_EQ(start.fixture->model->llmLeaseCount.get(), 0);
}

TEST(LLMLeaseStart, AServerThatNeverBindsTimesOutAndIsStopped) {
  StandInStart start("exec sleep 600");
  start.fixture->model->llmStartupPatience = std::chrono::seconds(2);
  const auto began = start.fixture->main.now();
  const auto failure = start.lease();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), K::startupTimedOut);
  EXPECT_EQ(failure->errorDescription(), "The local AI model was still loading after 15 minutes, so it was stopped. "
                                         "Check " + start.logPath() + ", then retry.");
  EXPECT_EQ(start.fixture->main.now() - began, std::chrono::seconds(2));
  EXPECT_EQ(start.probing->probes, 2);
  // The timed-out start stops the server itself; when that stop has already
  // ended, the launcher no longer names the process.
  const auto pid = start.launcher->spawnedProcessIdentifier();

  // The lease was given back, so the stop job stops the server.
  testing::finishTeardown(*start.fixture);
  EXPECT_FALSE(start.launcher->isRunning());
  if (pid) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid))) << "the stand-in server is still there";
  EXPECT_FALSE(fs::exists(start.folder.path() / "logs" / "dedava-llama-server.pid"));
}

TEST(LLMLeaseStart, NoPatienceTimesOutWithoutAProbe) {
  StandInStart start("exec sleep 600");
  start.fixture->model->llmStartupPatience = std::chrono::seconds(0);
  const auto failure = start.lease();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), K::startupTimedOut);
  EXPECT_EQ(start.probing->probes, 0);
  testing::finishTeardown(*start.fixture);
  EXPECT_FALSE(start.launcher->isRunning());
}

}  // namespace
}  // namespace dedava
