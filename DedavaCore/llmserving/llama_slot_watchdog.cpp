// The watched completion: the exchange runs beside a stall watch over the
// server's slot table and a reporter of decoded tokens; the first to finish
// decides and the others are stopped.
#include "foundation/format.h"
#include "llmserving/llama_server_client.h"
#include "foundation/core_log.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace dedava {

namespace {

// Starts with a dash because it is appended to the "returned HTTP" message in both slot readers.
constexpr std::string_view kUnexposed =
    " — the server does not expose its slots (llama-server needs --slots, not --no-slots), so no request can be "
    "watched";

// The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
// these values are good for differences alone.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Non-finite and non-positive input becomes zero, since converting NaN or infinity to an integer
// is undefined. Fractions of a nanosecond are dropped: 0.5 s gives 500000000.
std::chrono::nanoseconds wholeNanoseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::floor(seconds * 1e9)));
}

}  // namespace

// Sorts failures into two groups for the watch loop: transport trouble, which may pass, and
// progressUnobservable, which ends the watch at once. A timeout keeps its HttpError type; other
// exchange failures go through transportError.
LlamaSlotProgress LlamaServerClient::readSlotProgress(const TaskContext& task, double timeoutSeconds) {
  HttpResponse response;
  try {
    response = exchange(task, "GET", "slots", timeoutSeconds, std::nullopt);
  } catch (const HttpError& error) {
    if (error.kind() == HttpFailureKind::timeout) throw;
    std::rethrow_exception(LlamaTransportFailure::transportError(std::current_exception(), config_.endpoint()));
  } catch (...) {
    std::rethrow_exception(LlamaTransportFailure::transportError(std::current_exception(), config_.endpoint()));
  }
  if (response.status <= 0) throw LlamaServerClientError::progressUnobservable("GET /slots: not an HTTP response");
  if (response.status != 200) {
    throw LlamaServerClientError::progressUnobservable("GET /slots returned HTTP " + formatInteger(response.status) +
                                                       std::string(kUnexposed));
  }
  return LlamaSlotProgress::fromSlotsJSON(response.body);
}

// An empty result means no objection from the slot table, not proof that it was readable: a failed
// exchange also ends here. Cancellation is reported as unreachable, so an aborted probe does not
// blame the server.
std::optional<LlamaServerHealthState> LlamaServerClient::slotsRefusal(const TaskContext& task) {
  HttpResponse response;
  try {
    response = exchange(task, "GET", "slots", probeTimeoutSeconds, std::nullopt);
  } catch (...) {
    if (LlamaTransportFailure::isCancellation(std::current_exception())) return LlamaServerHealthState::unreachable();
    return std::nullopt;  // reachability is judged by the other probes
  }
  if (response.status <= 0) return std::nullopt;
  if (response.status != 200) {
    return LlamaServerHealthState::servingUnwatchable("GET /slots returned HTTP " + formatInteger(response.status) +
                                                      std::string(kUnexposed));
  }
  // Parsed for its errors alone; the same reader as in the watch loop decides, so a table that
  // would end a watched completion is refused here beforehand.
  try {
    (void)LlamaSlotProgress::fromSlotsJSON(response.body);
    return std::nullopt;
  } catch (const LlamaServerClientError& error) {
    if (error.kind() == LlamaServerClientError::Kind::progressUnobservable) {
      return LlamaServerHealthState::servingUnwatchable(
          error.text() + " — the completion watchdog could not read this server's progress");
    }
  } catch (...) {
  }
  return task.isCancelled() ? std::optional(LlamaServerHealthState::unreachable()) : std::nullopt;
}

// Leaves by exception alone: CancelledError when stopped, progressUnobservable when the table
// cannot be read, or the stall failure. Sleeping comes first, so a completion that ends within one
// period is not polled at all.
void LlamaServerClient::watchCompletionProgress(const TaskContext& task, std::int64_t promptTokens) {
  const double tolerance = config_.stallToleranceSeconds;
  LlamaSlotStallWatch watch(config_.endpoint(), tolerance, promptTokens, steadySeconds());
  const auto period = wholeNanoseconds(watch.periodSeconds());
  while (true) {
    if (!cancellableSleep(period, task.stopToken)) throw CancelledError();
    std::optional<LlamaServerClientError> failure;
    try {
      // One poll may wait as long as the whole tolerance. The clock is read after the call
      // returns, so the time a poll took counts towards the stall.
      auto table = readSlotProgress(task, tolerance);
      failure = watch.onTable(steadySeconds(), table);
    } catch (const LlamaServerClientError& error) {
      if (error.kind() == LlamaServerClientError::Kind::progressUnobservable) throw;
      failure = watch.onPollFailure(steadySeconds(), error.what());
    } catch (const CancelledError&) {
      throw CancelledError();
    } catch (const std::exception& error) {
      // Cancellation can also arrive wrapped in another exception type; it must not be counted as
      // a failed poll.
      if (LlamaTransportFailure::isCancellation(std::current_exception())) throw CancelledError();
      failure = watch.onPollFailure(steadySeconds(), error.what());
    }
    if (failure) throw *failure;
  }
}

// Posts the decoded count about once a second and clears the reading when stopped. A table that
// cannot be read is skipped, since judging the server is left to watchCompletionProgress.
void LlamaServerClient::reportDecodeProgress(const TaskContext& task, std::int64_t promptTokens) {
  std::optional<std::int64_t> lastReported;
  while (true) {
    if (!cancellableSleep(std::chrono::seconds(1), task.stopToken)) {
      LLMStreamProgress::post(task, std::nullopt);
      throw CancelledError();
    }
    LlamaSlotProgress table;
    try {
      table = readSlotProgress(task, 5);
    } catch (...) {
      continue;
    }
    const auto own = table.ownSlots(promptTokens);
    // An empty lastReported differs from a number, so the first count is posted; after that an
    // unchanged count is not posted again.
    if (!own.empty() && lastReported != own.front().tokensDecoded) {
      LLMStreamProgress::post(task, LLMStreamProgress::Reading{own.front().tokensDecoded, std::nullopt});
      lastReported = own.front().tokensDecoded;
    }
  }
}

// Runs the exchange on the calling thread, with the watcher and the reporter on two more, and
// returns or throws what the first of them to finish decided.
LlamaRawCompletion LlamaServerClient::sendCompletion(const TaskContext& task, const std::string& body,
                                                     bool retainRawResponseBody, std::int64_t promptTokens) {
  // A stop source of its own lets the winner stop the others without cancelling the caller's task.
  // The callback passes a stop by the caller down to the group, at once if it was already
  // requested.
  std::stop_source group;
  std::stop_callback forwardCancellation(task.stopToken, [&group] { group.request_stop(); });
  TaskContext child{group.get_token()};
  child.progressScope = task.progressScope;

  std::mutex mutex;
  bool decided = false;
  std::optional<LlamaRawCompletion> answer;
  std::exception_ptr failure;
  // The first call wins and later ones are dropped. If the watcher reports a stall, the stop it
  // requests makes the exchange fail as well, and that second error must not replace the stall.
  // The lock is released before the stop, which runs stop callbacks on this thread.
  auto decide = [&](std::optional<LlamaRawCompletion> value, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (!decided) {
        decided = true;
        answer = std::move(value);
        failure = std::move(error);
      }
    }
    group.request_stop();
  };

  // An exception that left a thread function would terminate the process, so both threads hand
  // theirs to decide.
  std::thread watcher([&] {
    try {
      watchCompletionProgress(child, promptTokens);
    } catch (...) {
      decide(std::nullopt, std::current_exception());
    }
  });
  std::thread reporter([&] {
    try {
      reportDecodeProgress(child, promptTokens);
    } catch (...) {
      decide(std::nullopt, std::current_exception());
    }
  });
  try {
    decide(postCompletion(child, body, retainRawResponseBody), nullptr);
  } catch (...) {
    decide(std::nullopt, std::current_exception());
  }
  // Both paths above have called decide, so the group is stopped and the two loops can end. After
  // the joins no other thread touches answer or failure, which is why they are read without the
  // lock.
  watcher.join();
  reporter.join();
  if (failure) std::rethrow_exception(failure);
  // Holds a value here: the one call that passes a null error also passes the completion.
  return std::move(*answer);
}

// ---- health ---------------------------------------------------------------------

LlamaServerHealthState LlamaServerClient::healthState(const TaskContext& task) {
  HttpResponse response;
  try {
    response = exchange(task, "GET", "v1/models", probeTimeoutSeconds, std::nullopt);
  } catch (...) {
    return LlamaServerHealthState::unreachable();
  }
  if (response.status <= 0) return LlamaServerHealthState::unreachable();
  if (response.status != 200) return LlamaServerHealthState::answeredNotReady(response.status);
  if (!config_.requiresModelIdentity) return LlamaServerHealthState::serving();
  // Reached just for configurations that require a model identity; for the others a 200 from
  // v1/models is enough. The slot check runs before the identity check, so an unwatchable server
  // is reported as such whatever model it serves.
  if (auto refusal = slotsRefusal(task)) return *refusal;
  try {
    (void)servingIdentity(task);
    return LlamaServerHealthState::serving();
  } catch (const CancelledError&) {
    return LlamaServerHealthState::unreachable();
  } catch (const LlamaServerClientError& error) {
    // Failures to reach the server are kept apart from a server that answered with an identity
    // that is not accepted.
    switch (error.kind()) {
      case LlamaServerClientError::Kind::unreachable:
      case LlamaServerClientError::Kind::timeout:
      case LlamaServerClientError::Kind::transport: return LlamaServerHealthState::unreachable();
      default: return LlamaServerHealthState::servingUnauthorizedModel(error.what());
    }
  } catch (const std::exception& error) {
    if (LlamaTransportFailure::isCancellation(std::current_exception())) return LlamaServerHealthState::unreachable();
    return LlamaServerHealthState::servingUnauthorizedModel(error.what());
  } catch (...) {
    return LlamaServerHealthState::servingUnauthorizedModel("unknown failure");
  }
}

bool LlamaServerClient::health(const TaskContext& task) {
  return healthState(task).kind == LlamaServerHealthState::Kind::serving;
}

}  // namespace dedava
