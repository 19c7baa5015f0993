// The language-model lease: the gate in front of every reading and ordering.
// It refuses at once over a refused launch value, counts the outstanding
// leases, makes the model ready (the local server probed, started when
// nothing serves, waited for with a patience; the remote service checked
// once), and stops the local server again when the last lease is released.
//
// Lease count and local server move together:
//   idle       — count 0, no stop pending, no server of ours running
//   leased     — count ≥ 1, every acquisition ensures the model in full
//   releasing  — count 0, the stop job pending (it stops the server unless a
//                lease was taken again before it ran)
// Everything here runs on the main executor; probes, the transcriber and the
// launcher are blocking calls and run on the background executor.
#include "appmodel/app_model.h"

#include "foundation/core_log.h"
#include "llmserving/llama_server_launcher.h"
#include "project/processing_timeline.h"
#include "remotellm/openrouter_error.h"

namespace dedava {

namespace {

using Kind = LlamaServerHealthState::Kind;

bool isStillLoading(const LlamaServerHealthState& state) {
  return state.kind == Kind::answeredNotReady && state.status == 503;
}

// The stop job: a main-executor job that holds the model weakly.
Task<void> stopUnleasedServer(std::weak_ptr<AppModel> weak) {
  std::shared_ptr<LlamaServerLauncher> launcher;
  {
    auto model = weak.lock();
    if (!model) co_return;
    if (model->llmLeaseCount.get() != 0) {
      model->llmTeardownTask.reset();
      co_return;
    }
    if (model->onReleaseLLMForTesting) {
      auto hook = model->onReleaseLLMForTesting;
      model.reset();
      co_await hook();
      model = weak.lock();
      if (!model) co_return;
    }
    launcher = model->llamaServerLauncher();
    if (launcher) {
      Executor& background = model->backgroundExecutor();
      model.reset();
      auto stop = [launcher](const TaskContext&) { launcher->stop(); };
      co_await runInBackground(background, std::move(stop));
    }
  }
  if (auto model = weak.lock()) model->llmTeardownTask.reset();
}

}  // namespace

std::function<bool()> AppModel::patience(MainExecutor::SteadyClock::duration duration,
                                         std::function<MainExecutor::SteadyClock::time_point()> clock) {
  const auto deadline = saturatingDeadline(clock(), duration);
  return [deadline, clock = std::move(clock)] { return clock() < deadline; };
}

void AppModel::refuseInvalidLaunchSeed() const {
  const auto& refusing = AppLaunchConfig::leaseRefusingKeys();
  for (const auto& invalid : launchConfig_.invalidValues) {
    if (refusing.count(invalid.key) > 0) throw LLMLeaseError::misconfigured(invalid.message());
  }
}

Task<void> AppModel::withLLM(std::function<Task<void>()> body) {
  auto self = shared_from_this();
  co_await acquireLLMLease();
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (...) {
    failure = std::current_exception();
  }
  releaseLLMLease();
  if (failure) std::rethrow_exception(failure);
}

Task<void> AppModel::acquireLLMLease() {
  auto self = shared_from_this();
  const TaskContext& context = co_await currentContext();
  // Timed under the package and recording of an enclosing stage, if any.
  std::optional<std::filesystem::path> package;
  if (context.timingScope) package = context.timingScope->packageURL;
  auto interval = ProcessingTimeline::begin(context, package, "model.acquire-llm");
  auto endInterval = [&](ProcessingTimeline::Termination termination) {
    if (interval) interval->end(termination);
  };
  try {
    context.checkCancellation();
    refuseInvalidLaunchSeed();
  } catch (const CancelledError&) {
    endInterval(ProcessingTimeline::Termination::cancelled);
    throw;
  } catch (...) {
    endInterval(ProcessingTimeline::Termination::threw);
    throw;
  }
  llmLeaseCount.set(llmLeaseCount.get() + 1);
  try {
    if (llmTeardownTask) {
      Job<void> pendingStop = *llmTeardownTask;
      co_await pendingStop.wait();
    }
    context.checkCancellation();
    co_await ensureLLM();
    context.checkCancellation();
  } catch (const CancelledError&) {
    releaseLLMLease();
    endInterval(ProcessingTimeline::Termination::cancelled);
    throw;
  } catch (const std::exception& error) {
    releaseLLMLease();
    CoreLog::error(std::string("AppModel.acquireLLMLease: ") + error.what());
    endInterval(context.isCancelled() ? ProcessingTimeline::Termination::cancelled
                                      : ProcessingTimeline::Termination::threw);
    throw;
  }
  endInterval(ProcessingTimeline::Termination::returned);
}

void AppModel::releaseLLMLease() {
  llmLeaseCount.set(std::max<std::int64_t>(llmLeaseCount.get() - 1, 0));
  if (llmLeaseCount.get() != 0 || llmTeardownTask) return;
  llmTeardownTask = spawn(main_, stopUnleasedServer(weak_from_this()));
}

Task<void> AppModel::ensureLLM() {
  const TaskContext& context = co_await currentContext();
  context.checkCancellation();
  if (onEnsureLLMForTesting) onEnsureLLMForTesting();
  // The speech helper lets go of its memory before a language model is used,
  // but never under a transcription that is running: clips are read while
  // other recordings are still being transcribed. The next acquisition that
  // finds no transcription running releases it.
  if (auto engine = services_.transcriber; engine && runningTranscriptionStages_ == 0) {
    auto release = [engine](const TaskContext&) { engine->releaseResources(); };
    co_await runInBackground(background_, std::move(release));
    context.checkCancellation();
  }
  if (!isMockMode_ && llmBackend_ == LLMBackend::openRouter) {
    co_await ensureRemoteLLM();
  } else {
    co_await ensureLocalLLM();
  }
}

Task<void> AppModel::ensureRemoteLLM() {
  const LlamaServerHealthState state = co_await probeLLM();
  switch (state.kind) {
    case Kind::answeredNotReady:
      throw LLMLeaseError::remoteUnavailable(OpenRouterError::http(state.status, "").what());
    case Kind::servingUnauthorizedModel:
    case Kind::servingUnwatchable:
      throw LLMLeaseError::remoteUnavailable(state.reason);
    case Kind::serving:
    case Kind::unreachable:
      // A service that cannot be reached this moment does not block the lease.
      co_return;
  }
}

Task<LlamaServerHealthState> AppModel::probeLLM() {
  auto probed = services_.client;
  if (!probed) co_return LlamaServerHealthState::unreachable();
  auto probe = [probed](const TaskContext& context) { return probed->healthState(context); };
  LlamaServerHealthState state = co_await runInBackground(background_, std::move(probe));
  co_return state;
}

Task<bool> AppModel::launcherIsRunning() {
  auto launcher = services_.llamaServerLauncher;
  if (!launcher) co_return false;
  auto ask = [launcher](const TaskContext&) { return launcher->isRunning(); };
  const bool running = co_await runInBackground(background_, std::move(ask));
  co_return running;
}

Task<void> AppModel::sleepOneSecond() {
  const bool slept = co_await sleepFor(std::chrono::seconds(1));
  if (!slept) throw CancelledError();
}

Task<void> AppModel::ensureLocalLLM() {
  const TaskContext& context = co_await currentContext();
  const std::optional<ReaderPackDamage> damage = co_await readerPackDamage();
  if (damage) throw LLMLeaseError::damagedReaderPack(damage->leaseRefusal());
  context.checkCancellation();

  // A launcher that picks its own free port at start finds nothing else
  // there; a fixed port may already be served (by us earlier, or by the user).
  const auto& launcher = services_.llamaServerLauncher;
  if (!launcher || !launcher->ownsItsPort()) {
    LlamaServerHealthState state = co_await probeLLM();
    context.checkCancellation();
    if (isStillLoading(state)) {
      llmLoadingSince.set(main_.wallNow());
      const auto stillPatient = patience(llmStartupPatience, llmStartupClock);
      try {
        while (stillPatient()) {
          co_await sleepOneSecond();
          state = co_await probeLLM();
          context.checkCancellation();
          if (!isStillLoading(state)) break;
        }
      } catch (...) {
        llmLoadingSince.set(std::nullopt);
        throw;
      }
      llmLoadingSince.set(std::nullopt);
    }
    switch (state.kind) {
      case Kind::serving:
        co_return;
      case Kind::servingUnauthorizedModel:
        throw LLMLeaseError::unauthorizedModelServed(state.reason);
      case Kind::servingUnwatchable:
        throw LLMLeaseError::unwatchableServer(state.reason);
      case Kind::answeredNotReady:
        throw LLMLeaseError::endpointNotReady(state.status);
      case Kind::unreachable:
        break;
    }
  }
  co_await startLocalServer();
  co_await waitForStartedServer();
}

Task<void> AppModel::startLocalServer() {
  const TaskContext& context = co_await currentContext();
  if (const auto& message = services_.llmConfigurationErrorMessage) throw LLMLeaseError::misconfigured(*message);
  auto launcher = services_.llamaServerLauncher;
  if (!launcher) throw LLMLeaseError::notConfigured();
  std::optional<std::string> startFailure;
  try {
    auto start = [launcher](const TaskContext&) { launcher->start(); };
    co_await runInBackground(background_, std::move(start));
  } catch (const std::exception& error) {
    startFailure = error.what();
  }
  if (startFailure) {
    context.checkCancellation();
    throw LLMLeaseError::startupFailed(*startFailure);
  }
}

Task<void> AppModel::waitForStartedServer() {
  const TaskContext& context = co_await currentContext();
  auto launcher = services_.llamaServerLauncher;
  const std::string logPath = launcher->logFileURL().string();
  llmLoadingSince.set(main_.wallNow());
  const auto stillPatient = patience(llmStartupPatience, llmStartupClock);
  try {
    while (true) {
      if (!stillPatient()) throw LLMLeaseError::startupTimedOut(logPath);
      context.checkCancellation();
      const LlamaServerHealthState state = co_await probeLLM();
      context.checkCancellation();
      if (state.kind == Kind::serving) break;
      if (state.kind == Kind::servingUnauthorizedModel) throw LLMLeaseError::unauthorizedModelServed(state.reason);
      if (state.kind == Kind::servingUnwatchable) throw LLMLeaseError::unwatchableServer(state.reason);
      if (co_await launcherIsRunning()) {
        co_await sleepOneSecond();
        continue;
      }
      if (state.kind == Kind::answeredNotReady) throw LLMLeaseError::endpointNotReady(state.status);
      throw LLMLeaseError::startupFailed("the server exited while loading the model. Check " + logPath + ".");
    }
  } catch (...) {
    llmLoadingSince.set(std::nullopt);
    throw;
  }
  llmLoadingSince.set(std::nullopt);
}

}  // namespace dedava
