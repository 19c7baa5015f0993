/*
 * Drives the gate's state from probe results and download outcomes. check() reads the chosen
 * backend, tests memory, then what is still owed, then pins and disk, and ends in a state that
 * either lets the application start or says what is in the way. startDownload() spawns download(),
 * whose reports return through applyProgress() and whose outcome goes to finishDownload(), which
 * may run check() again. The operations share generation_: each takes its number before it
 * suspends and compares it afterwards, so an overtaken check or download leaves the newer state
 * alone.
 */
#include "firstrun/dezuza_first_run_model.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"

#include <exception>
#include <utility>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaFirstRunModel::State::Kind;

// The failure's own description, as the failed state shows it.
std::string describe(const std::exception_ptr& failure) {
  // Rethrowing is the way to reach the exception behind the pointer, so the pointer must not be
  // null. Anything not derived from std::exception gets the fixed text below.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "The download failed for an unknown reason. Retry; the download resumes where it left off.";
  }
}

}  // namespace

std::string_view toString(Kind kind) {
  switch (kind) {
    case Kind::confirmingDownload: return "confirmingDownload";
    case Kind::downloading: return "downloading";
    case Kind::refused: return "refused";
    case Kind::belowMemoryFloor: return "belowMemoryFloor";
    case Kind::failed: return "failed";
    case Kind::installByHand: return "installByHand";
    case Kind::checking: return "checking";
    case Kind::ready: return "ready";
  }
  return "checking";
}

std::shared_ptr<DezuzaFirstRunModel> DezuzaFirstRunModel::make(MainExecutor& main, Executor& background,
                                                               Dependencies dependencies) {
  // The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
  // required, because check() calls shared_from_this().
  return std::shared_ptr<DezuzaFirstRunModel>(new DezuzaFirstRunModel(main, background, std::move(dependencies)));
}

DezuzaFirstRunModel::DezuzaFirstRunModel(MainExecutor& main, Executor& background, Dependencies dependencies)
    : main_(main), background_(background), dependencies_(std::move(dependencies)) {}

ObservationToken DezuzaFirstRunModel::observe(std::function<void(ObservedChange)> listener) {
  // One token stands for both registrations, and resetting it ends both. A check that changes
  // state and backend notifies the listener for each separately.
  auto state = std::make_shared<ObservationToken>(state_.observe(listener));
  auto backend = std::make_shared<ObservationToken>(backend_.observe(std::move(listener)));
  return ObservationToken([state, backend] {
    state->reset();
    backend->reset();
  });
}

bool DezuzaFirstRunModel::canStart() const { return backend_.get() == LLMBackend::local || dependencies_.keySaved(); }

void DezuzaFirstRunModel::setState(State state) {
  // Only a change of kind is logged, so progress reports, which go from downloading to
  // downloading, add no lines. The comparison has to come before the set below, while the old kind
  // is still readable.
  if (state.kind != state_.get().kind) {
    // What the screen says of a refusal or a failure is in the log too.
    const bool says = state.kind == Kind::refused || state.kind == Kind::failed || state.kind == Kind::installByHand;
    CoreLog::info("[first-run] " + std::string(toString(state_.get().kind)) + " -> " +
                  std::string(toString(state.kind)) + " (generation " + std::to_string(generation_) + ")" +
                  (says ? ": " + CoreLog::escaped(state.text) : std::string()));
  }
  state_.set(std::move(state));
}

DezuzaFirstRunModel::State DezuzaFirstRunModel::afterPinsAndDisk(std::int64_t remainingBytes,
                                                                 std::int64_t fullDownloadBytes,
                                                                 const std::optional<std::string>& byHand) const {
  // The pins before the disk: however much room there is, what no pin can
  // check is not downloaded.
  if (byHand) return State::installByHand(*byHand);
  // Unknown free space does not block: without a value the download is offered as if there were
  // room.
  if (const std::optional<std::int64_t> free = dependencies_.freeDiskBytes()) {
    if (auto message = DezuzaSystemRequirements::firstRunDiskRefusalMessage(*free, remainingBytes, fullDownloadBytes)) {
      return State::refused(std::move(*message));
    }
  }
  return State::confirmingDownload(remainingBytes);
}

Task<void> DezuzaFirstRunModel::check() {
  // Keeps the model alive across the suspensions below, even if the caller drops its last
  // reference meanwhile.
  const auto self = shared_from_this();
  if (state_.get().kind == Kind::downloading) {
    if (downloadingBackend_ == dependencies_.backend()) co_return;
    cancel();
  }
  // Taken after the possible cancel(), which also increments. With a download running at
  // generation 4, cancel() makes it 5 and this check holds 6.
  const std::int64_t mine = ++generation_;
  setState(State::checking());
  backend_.set(dependencies_.backend());
  // The copy keeps the whole check on one backend, even if the user's choice changes while a probe
  // runs.
  const LLMBackend backend = backend_.get();

  // Memory before disk, disk before offering the download.
  if (!dependencies_.memoryFloorOverridden()) {
    if (auto advice = DezuzaSystemRequirements::memoryAdvice(dependencies_.physicalMemoryBytes(), backend)) {
      setState(State::belowMemoryFloor(std::move(*advice)));
      co_return;
    }
  }
  const std::int64_t speechBytes = dependencies_.speechRemainingBytes();

  if (backend == LLMBackend::openRouter) {
    const std::int64_t remaining = dependencies_.tokenizerRemainingBytes() + speechBytes;
    if (remaining == 0) {
      // With nothing left to download, only the key decides. Without one the screen gets an offer
      // of 0 bytes, and startDownload() ignores it until a key is saved.
      setState(dependencies_.keySaved() ? State::ready() : State::confirmingDownload(0));
      co_return;
    }
    setState(afterPinsAndDisk(remaining, DezuzaSystemRequirements::openRouterDownloadBytes(),
                              dependencies_.installByHand(backend)));
    co_return;
  }

  // A model that resolves with no speech bytes owed settles the matter without asking the server.
  if (dependencies_.modelResolves() && speechBytes == 0) {
    setState(State::ready());
    co_return;
  }
  auto probeServer = [probe = dependencies_.serverReachable](const TaskContext& context) {
    return probe(context.stopToken);
  };
  const bool serverReachable = co_await runInBackground(background_, std::move(probeServer));
  // A later check, download start or cancel has moved the generation on during the probe, and the
  // state now belongs to it.
  if (generation_ != mine) co_return;
  if (serverReachable && speechBytes == 0) {
    setState(State::ready());
    co_return;
  }
  struct Owed {
    std::int64_t bytes = 0;
    std::optional<std::string> byHand;
  };
  // Captures copies of the probes and the byte count, not the model, so the background work
  // touches none of the model's members.
  auto measurePack = [measure = dependencies_.llmRemainingBytes, byHand = dependencies_.installByHand,
                      speechBytes](const TaskContext&) {
    Owed owed{measure() + speechBytes, std::nullopt};
    // Asked only when something is owed, so a total of 0 can't end in installByHand.
    if (owed.bytes > 0) owed.byHand = byHand(LLMBackend::local);
    return owed;
  };
  const Owed owed = co_await runInBackground(background_, std::move(measurePack));
  if (generation_ != mine) co_return;
  // Nothing to download yet neither a usable setup nor a server: the offer is
  // to continue (confirmingDownload of 0).
  setState(afterPinsAndDisk(owed.bytes, DezuzaSystemRequirements::firstRunDownloadBytes(), owed.byHand));
}

void DezuzaFirstRunModel::startDownload() {
  const Kind kind = state_.get().kind;
  if (kind != Kind::confirmingDownload && kind != Kind::failed) return;
  const LLMBackend backend = backend_.get();
  if (backend == LLMBackend::openRouter && !dependencies_.keySaved()) return;
  const std::int64_t mine = ++generation_;
  setState(State::downloading(0, 0, std::string(startingDetail)));
  if (downloadTask_.isValid()) downloadTask_.cancel();
  downloadingBackend_ = backend;
  // Copied out of the dependencies because the download holds the model only weakly and may
  // outlive it.
  Provision provision = backend == LLMBackend::local ? dependencies_.provision : dependencies_.provisionRemote;
  downloadTask_ = spawn(main_, download(weak_from_this(), main_, background_, std::move(provision),
                                        dependencies_.keepAwake, mine, backend));
}

Task<void> DezuzaFirstRunModel::download(std::weak_ptr<DezuzaFirstRunModel> weakModel, MainExecutor& main,
                                         Executor& background, Provision provision, DezuzaKeepAwake keepAwake,
                                         std::int64_t generation, LLMBackend downloadedBackend) {
  DezuzaKeepAwake::Hold awake(keepAwake, std::string(keepAwakeReason));
  // Reports come from the installers' threads; each is applied on the main
  // executor, or dropped there once the download is no longer current.
  ProgressReport report = [weakModel, &main, generation](std::int64_t completed, std::int64_t total,
                                                         const std::string& detail) {
    // The detail is captured by value, since the caller's reference may be gone when the main
    // executor runs this.
    main.post([weakModel, generation, completed, total, detail] {
      if (auto model = weakModel.lock()) model->applyProgress(generation, completed, total, detail);
    });
  };
  auto run = [provision = std::move(provision), report](const TaskContext& context) {
    provision(report, context.stopToken);
  };
  bool cancelled = false;
  std::optional<std::string> failure;
  // The outcome is stored and acted on after the handlers, because co_await is not allowed inside
  // a catch block.
  try {
    co_await runInBackground(background, std::move(run));
  } catch (const CancelledError&) {
    // Writes no state: whoever cancelled decides what comes next.
    cancelled = true;
  } catch (...) {
    failure = describe(std::current_exception());
  }
  if (!cancelled) {
    if (auto model = weakModel.lock(); model && model->generation_ == generation) {
      co_await model->finishDownload(downloadedBackend, std::move(failure));
    }
  }
  // Released after finishDownload(), so the hold also covers a check that it runs.
  awake.release();
}

Task<void> DezuzaFirstRunModel::finishDownload(LLMBackend downloadedBackend, std::optional<std::string> failure) {
  downloadTask_ = {};
  downloadingBackend_.reset();
  if (failure) {
    setState(State::failed(std::move(*failure)));
    co_return;
  }
  // The choice may have changed during the run. If the local models were downloaded but OpenRouter
  // is now chosen, ready would be wrong, so the gate checks again.
  if (downloadedBackend != dependencies_.backend() ||
      (backend_.get() == LLMBackend::openRouter && !dependencies_.keySaved())) {
    // Leaves downloading first, since check() would take that state for a live run and cancel it.
    setState(State::checking());
    co_await check();
    co_return;
  }
  setState(State::ready());
}

void DezuzaFirstRunModel::applyProgress(std::int64_t generation, std::int64_t completedBytes, std::int64_t totalBytes,
                                        const std::string& detail) {
  // The generation alone is not enough, because finishing does not change it. If run 3 has ended
  // in ready, a late report of run 3 still matches, and only the kind test stops it from bringing
  // downloading back.
  if (generation != generation_ || state_.get().kind != Kind::downloading) return;
  setState(State::downloading(completedBytes, totalBytes, detail));
}

Task<void> DezuzaFirstRunModel::cancelDownload() {
  const auto self = shared_from_this();
  if (state_.get().kind != Kind::downloading) co_return;
  cancel();
  // cancel() leaves the state at downloading, so it is changed here before check() looks at it.
  setState(State::checking());
  co_await check();
}

Task<void> DezuzaFirstRunModel::overrideMemoryFloor() {
  const auto self = shared_from_this();
  // Recorded before the check, which reads the override to decide whether to skip the memory test.
  dependencies_.overrideMemoryFloor();
  co_await check();
}

Task<void> DezuzaFirstRunModel::downloadFinished() {
  if (!downloadTask_.isValid()) co_return;
  // A copy of the handle, because finishDownload() and cancel() clear the member while this waits.
  const Job<void> running = downloadTask_;
  co_await running.waitToEnd();
}

Job<void> DezuzaFirstRunModel::launch(std::shared_ptr<DezuzaFirstRunModel> gate,
                                      Task<void> (DezuzaFirstRunModel::*operation)()) {
  // The operation's own frame is made only once the job runs, with the gate held.
  auto holding = [](std::shared_ptr<DezuzaFirstRunModel> held, Task<void> (DezuzaFirstRunModel::*run)()) -> Task<void> {
    // The gate is a parameter, not a capture: parameters live in the coroutine's frame, while
    // captures would go with the lambda when launch() returns.
    co_await ((*held).*run)();
  };
  // Read before the gate is moved from in the next statement.
  MainExecutor& main = gate->main_;
  return spawn(main, holding(std::move(gate), operation));
}

void DezuzaFirstRunModel::cancel() {
  ++generation_;
  if (downloadTask_.isValid()) downloadTask_.cancel();
  downloadTask_ = {};
  downloadingBackend_.reset();
}

}  // namespace dedava::dezuza
