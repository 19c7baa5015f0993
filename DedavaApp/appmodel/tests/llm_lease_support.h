// What the lease tests share: driving a lease on the virtual clock, a client
// that counts its probes, a transcriber that counts its releases, a small
// pinned pack written by the test, and launchers of stand-in programs.
#pragma once

#include "appmodel/tests/app_model_test_support.h"
#include "llmserving/llama_server_launcher.h"
#include "llmserving/tests/fake_llama_server.h"
#include "transcription/mock_transcriber.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace dedava::testing {

using namespace std::chrono_literals;

// Runs the main executor until the job ends: jobs and probes run as they
// come, and each time the model sleeps the virtual clock moves one second on.
template <typename T>
void driveOnVirtualClock(ModelFixture& fixture, const Job<T>& job, std::chrono::seconds limit = 2000s) {
  for (auto waited = 0s; waited <= limit; waited += 1s) {
    ASSERT_TRUE(fixture.main.pumpUntil([&] { return job.isDone() || fixture.main.pendingTimerCount() > 0; }, 60s))
        << "the lease neither ended nor slept";
    if (job.isDone()) return;
    fixture.main.advance(1s);
  }
  FAIL() << "the lease was still running after " << limit.count() << " virtual seconds";
}

// Runs the pending stop of the local server to its end.
inline void finishTeardown(ModelFixture& fixture) {
  ASSERT_TRUE(fixture.main.pumpUntil([&] { return !fixture.model->llmTeardownTask.has_value(); }, 30s));
}

// The error a finished job failed with, as a lease error.
template <typename T>
std::optional<LLMLeaseError> leaseFailure(const Job<T>& job) {
  try {
    job.result();
  } catch (const LLMLeaseError& error) {
    return error;
  }
  return std::nullopt;
}

// Forwards everything to a real client and counts the health probes.
class ProbeCountingClient final : public LlamaCompleting {
 public:
  explicit ProbeCountingClient(std::shared_ptr<LlamaCompleting> inner) : inner_(std::move(inner)) {}
  bool health(const TaskContext& task) override { return inner_->health(task); }
  LlamaServerHealthState healthState(const TaskContext& task) override {
    ++probes;
    return inner_->healthState(task);
  }
  LLMServingIdentity servingIdentity(const TaskContext& task) override { return inner_->servingIdentity(task); }
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override {
    return inner_->complete(task, request);
  }
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override {
    return inner_->exactInputTokens(task, request);
  }
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override {
    return inner_->completePreflighted(task, preflight, request);
  }
  std::atomic<int> probes{0};

 private:
  std::shared_ptr<LlamaCompleting> inner_;
};

// The mock transcriber, counting how often it was asked to let go.
class ReleaseCountingTranscriber final : public MediaTranscribing {
 public:
  ReleaseCountingTranscriber() : MediaTranscribing("DedavaAppTests.ReleaseCountingTranscriber") {}
  Transcript transcribe(const MediaFile& file, const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                        const TaskContext& task) override {
    return inner_.transcribe(file, lifecycle, progress, task);
  }
  void releaseResources() override { ++releases; }
  std::atomic<int> releases{0};

 private:
  MockTranscriber inner_;
};

inline std::shared_ptr<LlamaCompleting> localClient(const std::string& endpoint, bool requiresIdentity = false,
                                                     std::vector<AuditedModel> registry = {}) {
  ModelSamplingProfile profile;
  profile.id = "configured";
  auto config = LlamaServerClientConfig::make(endpoint, nullptr, "configured-model", requiresIdentity, 5, 600, true,
                                              std::nullopt, profile);
  return std::make_shared<LlamaServerClient>(std::move(config), std::move(registry));
}

// A client of whatever the launcher starts, on the launcher's target.
inline std::shared_ptr<LlamaCompleting> launchedClient(const LlamaServerLauncher& launcher) {
  ModelSamplingProfile profile;
  profile.id = "configured";
  auto config = LlamaServerClientConfig::make("", launcher.target(), "configured-model", false, 5, 600, false,
                                              std::nullopt, profile);
  return std::make_shared<LlamaServerClient>(std::move(config), std::vector<AuditedModel>{});
}

inline int portOf(const std::string& endpoint) { return std::stoi(endpoint.substr(endpoint.rfind(':') + 1)); }

// An executable shell script in the folder.
inline std::filesystem::path standInProgram(const ScratchFolder& folder, const std::string& name,
                                            const std::string& body) {
  const auto path = folder.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A launcher of `program` for a small GGUF header, resolved the way the
// application resolves it (the program named through
// DEDAVA_LLAMA_SERVER_BINARY), with its log and pid files in the folder.
inline std::shared_ptr<LlamaServerLauncher> standInLauncher(const ScratchFolder& folder,
                                                            const std::filesystem::path& program, int port) {
  const std::string header =
      GgufBytes().header(2).stringEntry("general.architecture", "qwen2").stringEntry("general.name", "Tiny").bytes();
  const auto model = folder.write("stand-in.gguf", header);
  LlamaServerLaunchConfig::Surroundings surroundings;
  surroundings.environment = {{LlamaServerLaunchConfig::binaryVariable, program.string()},
                              {LlamaServerLaunchConfig::modelVariable, model.string()}};
  surroundings.settings = [](const std::string&) { return std::optional<std::string>(); };
  surroundings.modelInstallFolder = folder.path() / "models";
  surroundings.processorCount = 2;
  auto config = LlamaServerLaunchConfig::resolve(surroundings);
  EXPECT_TRUE(config.has_value()) << "the stand-in did not resolve";
  if (!config) return nullptr;
  config->port = port;
  config->logFileURL = folder.path() / "logs" / "dedava-llama-server.log";
  config->pidFileURL = folder.path() / "logs" / "dedava-llama-server.pid";
  return std::make_shared<LlamaServerLauncher>(*config);
}

}  // namespace dedava::testing
