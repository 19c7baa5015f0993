// A fake machine for the first-run gate: what it holds (memory, disk, models,
// the chosen backend, a key), what its downloads do when the test lets them
// run, and the probes and downloads made of it.
#pragma once

#include "async/loop_executors.h"
#include "firstrun/dezuza_first_run_model.h"
#include "firstrun/tests/held_executor.h"
#include "foundation/cancellation.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

inline constexpr std::uint64_t plentyOfMemory = std::uint64_t{64} << 30;

// What the fake machine holds, and what its download does when run.
struct FakeMachine {
  std::uint64_t memory = plentyOfMemory;
  std::optional<std::int64_t> freeDisk;
  bool resolves = false;
  std::int64_t speechBytes = 0;
  std::int64_t llmBytes = 0;
  std::int64_t tokenizerBytes = 0;
  std::deque<bool> serverAnswers;  // one per probe; false once they run out
  LLMBackend chosen = LLMBackend::local;
  bool key = false;
  bool overridden = false;
  // What the machine misses that no pin can check, by backend: the text of
  // the files to put in place by hand.
  std::optional<std::string> byHandLocal;
  std::optional<std::string> byHandRemote;
  // A download that goes on after it was cancelled, and ends its own way.
  bool honoursStop = true;

  int serverProbes = 0;
  int memoryReads = 0;  // one per check that looks at the memory floor
  std::vector<LLMBackend> provisioned;
  // The report of the latest run, kept for reports that come late.
  DezuzaFirstRunModel::ProgressReport lastReport;
  // What a run does once the test lets it run: its reports, then its end.
  std::function<void(const DezuzaFirstRunModel::ProgressReport&)> runBody = [](const auto&) {};
  DezuzaKeepAwakeRecorder awake;

  DezuzaFirstRunModel::Provision provisionFor(LLMBackend backend) {
    return [this, backend](const DezuzaFirstRunModel::ProgressReport& report, const std::stop_token& stop) {
      provisioned.push_back(backend);
      lastReport = report;
      if (honoursStop && stop.stop_requested()) throw CancelledError();
      runBody(report);
    };
  }

  DezuzaFirstRunModel::Dependencies dependencies() {
    DezuzaFirstRunModel::Dependencies d;
    d.physicalMemoryBytes = [this] {
      ++memoryReads;
      return memory;
    };
    d.freeDiskBytes = [this] { return freeDisk; };
    d.modelResolves = [this] { return resolves; };
    d.speechRemainingBytes = [this] { return speechBytes; };
    d.serverReachable = [this](const std::stop_token&) {
      ++serverProbes;
      if (serverAnswers.empty()) return false;
      const bool answer = serverAnswers.front();
      serverAnswers.pop_front();
      return answer;
    };
    d.llmRemainingBytes = [this] { return llmBytes; };
    d.provision = provisionFor(LLMBackend::local);
    d.backend = [this] { return chosen; };
    d.keySaved = [this] { return key; };
    d.tokenizerRemainingBytes = [this] { return tokenizerBytes; };
    d.provisionRemote = provisionFor(LLMBackend::openRouter);
    d.installByHand = [this](LLMBackend backend) { return backend == LLMBackend::local ? byHandLocal : byHandRemote; };
    d.memoryFloorOverridden = [this] { return overridden; };
    d.overrideMemoryFloor = [this] { overridden = true; };
    d.keepAwake = awake.keepAwake();
    return d;
  }
};

// The gate over a fake machine, on a manual main executor and a background
// executor that runs only when told.
struct GateRig {
  ManualMainExecutor main;
  HeldExecutor background;
  FakeMachine machine;
  std::shared_ptr<DezuzaFirstRunModel> gate;

  GateRig() { remake(); }
  // A new gate over the machine as it is now.
  void remake() { gate = DezuzaFirstRunModel::make(main, background, machine.dependencies()); }
  // Runs the main executor, then every held background job and what follows
  // it, until nothing is left.
  void settle() {
    main.runUntilIdle();
    while (background.heldCount() > 0) {
      background.runAll();
      main.runUntilIdle();
    }
  }
  void run(Task<void> task) {
    spawn(main, std::move(task));
    settle();
  }
  const DezuzaFirstRunModel::State& state() const { return gate->state(); }
};

}  // namespace dedava::dezuza::testing
