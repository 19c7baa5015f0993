// The lease against the real llama-server on the steered tiny model, on a
// real run loop: the first lease starts the server on a port of the
// launcher's own, a completion runs through the leased client, and the last
// release stops it, leaving no process and no pid file.
//
// Needs ZAREVE_LLAMA_SERVER and ZAREVE_TERSE_MODEL; CTest sets both.
#include "appmodel/tests/llm_lease_support.h"

#include "llmserving/model_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchFolder;

class LeasedLlamaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("ZAREVE_LLAMA_SERVER");
    const char* model = std::getenv("ZAREVE_TERSE_MODEL");
    ASSERT_TRUE(server != nullptr && model != nullptr)
        << "run through ctest, which sets ZAREVE_LLAMA_SERVER and ZAREVE_TERSE_MODEL (build zareve_tiny_model)";
    ASSERT_TRUE(fs::is_regular_file(server)) << "no llama-server at " << server << "; install llama.cpp's server";
    ASSERT_TRUE(fs::is_regular_file(model)) << "no test model at " << model << " (build zareve_tiny_model)";

    LlamaServerLaunchConfig config;
    config.engine = LLMServingEngine::llamaServer;
    config.binaryURL = server;
    config.modelURL = model;
    config.port = LlamaServerLaunchConfig::freePort;
    config.contextSize = 2048;
    config.threads = 2;
    config.kvCacheType = "f16";  // q8_0 blocks do not divide the tiny model's 16-wide heads
    config.logFileURL = folder_.path() / "logs" / "dedava-llama-server.log";
    config.pidFileURL = folder_.path() / "logs" / "dedava-llama-server.pid";
    launcher_ = std::make_shared<LlamaServerLauncher>(config);

    // The tiny model registered under its own bytes, as only tests may do.
    ModelSamplingProfile profile;
    profile.id = "tiny-lease";
    profile.temperature = 0;
    profile.topK = 1;
    const auto declared = ModelBytes::declaredIdentity(model);
    const AuditedModel entry{"tiny", ModelBytes::sha256Hex(model).value_or(""), declared.architecture,
                             declared.name, LLMServingEngine::llamaServer, profile, 2048, "test model"};
    auto clientConfig =
        LlamaServerClientConfig::make("", launcher_->target(), "configured", true, 60, 60, false, 0, profile);
    AppServices services;
    services.client = std::make_shared<LlamaServerClient>(clientConfig, std::vector<AuditedModel>{entry});
    services.transcriber = transcriber_;
    services.llamaServerLauncher = launcher_;
    model_ = AppModel::make(main_, pool_, AppLaunchConfig{}, services);
  }

  void TearDown() override {
    if (launcher_ && launcher_->isRunning()) {
      ADD_FAILURE() << "the server was left running; log:\n" << readLog();
      launcher_->stop();
    }
  }

  std::string readLog() const {
    std::ifstream in(folder_.path() / "logs" / "dedava-llama-server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  template <typename T>
  T finish(const Job<T>& job) {
    EXPECT_TRUE(main_.pumpUntil([&] { return job.isDone(); }, std::chrono::seconds(120))) << readLog();
    return job.result();
  }

  // One lease around one completion, run off the main thread.
  Job<std::string> leasedCompletion() {
    auto model = model_;
    Executor& background = pool_;
    auto body = [&background](std::shared_ptr<LlamaCompleting> client) -> Task<std::string> {
      auto complete = [client](const TaskContext& task) {
        const LlamaCompletionRequest request{{{"user", "Answer with an empty object."}}, 8, std::nullopt, false};
        return client->complete(task, request).content;
      };
      std::string content = co_await runInBackground(background, std::move(complete));
      co_return content;
    };
    return spawn(main_, model->withLLMClient(body));
  }

  // Runs the stop job of the last release to its end.
  void finishTeardown() {
    ASSERT_TRUE(main_.pumpUntil([&] { return !model_->llmTeardownTask.has_value(); }, std::chrono::seconds(30)));
  }

  void expectStopped(std::int32_t pid) {
    EXPECT_FALSE(launcher_->isRunning());
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "llama-server (pid " << pid << ") is still there";
    EXPECT_FALSE(fs::exists(folder_.path() / "logs" / "dedava-llama-server.pid"));
  }

  ScratchFolder folder_{"lease-llama-server"};
  RunLoopMainExecutor main_;
  BackgroundPool pool_{2};
  std::shared_ptr<LlamaServerLauncher> launcher_;
  std::shared_ptr<testing::ReleaseCountingTranscriber> transcriber_ =
      std::make_shared<testing::ReleaseCountingTranscriber>();
  std::shared_ptr<AppModel> model_;
};

TEST_F(LeasedLlamaServer, TheFirstLeaseStartsTheServerAndTheLastReleaseStopsIt) {
  EXPECT_FALSE(launcher_->isRunning());
  std::vector<std::int64_t> counts;
  auto watch = model_->llmLeaseCount.observe([&](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    counts.push_back(model_->llmLeaseCount.get());
  });

  EXPECT_EQ(finish(leasedCompletion()), "{}");
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 0}));
  const auto pid = launcher_->spawnedProcessIdentifier();
  ASSERT_TRUE(pid.has_value()) << "no server was started";
  EXPECT_TRUE(fs::exists(folder_.path() / "logs" / "dedava-llama-server.pid"));
  EXPECT_EQ(transcriber_->releases, 1);
  EXPECT_FALSE(model_->llmLoadingSince.get().has_value());

  finishTeardown();
  expectStopped(*pid);
}

TEST_F(LeasedLlamaServer, WhileATranscriptionRunsTheLeaseLeavesTheTranscriberAlone) {
  model_->incrementRunningTranscriptionStages();
  EXPECT_EQ(finish(leasedCompletion()), "{}");
  EXPECT_EQ(transcriber_->releases, 0);
  const auto first = launcher_->spawnedProcessIdentifier();
  ASSERT_TRUE(first.has_value());
  finishTeardown();
  expectStopped(*first);

  // The transcription ended: the next acquisition lets the speech helper go.
  model_->decrementRunningTranscriptionStages();
  EXPECT_EQ(finish(leasedCompletion()), "{}");
  EXPECT_EQ(transcriber_->releases, 1);
  const auto second = launcher_->spawnedProcessIdentifier();
  ASSERT_TRUE(second.has_value());
  finishTeardown();
  expectStopped(*second);
}

}  // namespace
}  // namespace dedava
