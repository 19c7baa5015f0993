/*
 * Carries a chat-completion request over HTTP, reads the streamed answer and resends after
 * failures that allow it. sendResending loops over send; send's HTTP callbacks record what they
 * see in one AttemptState and feed the stream reader, and send sorts out the result once the
 * transfer is over. A callback ends a transfer by returning false, so the recorded state, rather
 * than the HTTP error, tells why it ended. While no response has been read and the computer has no
 * network route, send waits inside the same attempt, probing the kernel's route tables.
 */
#include "remotellm/openrouter_transport.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/http_client.h"
#include "llmserving/llm_stream_progress.h"
#include "remotellm/openrouter_account.h"
#include "remotellm/openrouter_endpoint.h"
#include "remotellm/openrouter_notices.h"
#include "remotellm/openrouter_refusal.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <sstream>
#include <vector>

namespace dedava {

namespace {

using Clock = std::chrono::steady_clock;

// What one attempt's transfer saw; touched only on the transfer's thread.
struct AttemptState {
  // Stays 0 until a response head arrives, so a non-zero value also means the service was reached.
  long status = 0;
  // Set at a 2xx head and not cleared again; a later failure is then reported as possibly billed.
  bool answering = false;
  bool sawDone = false;
  bool stalled = false;
  std::exception_ptr readerError;
  std::string refusalBody;
  std::optional<std::string> retryAfterHeader;
  // The idle clock: moved on by the sent body, the response head, the reader's callback and the
  // end of a wait for a route.
  Clock::time_point lastSignOfLife = Clock::now();
  bool is2xx() const { return status >= 200 && status <= 299; }
};

// Run on each way out of sendResending's loop, so no notice or progress reading outlives the call.
void endNoticeAndProgress(const TaskContext& task) {
  OpenRouterConnectionNotice::post(std::nullopt);
  LLMStreamProgress::post(task, std::nullopt);
}

// A transfer failure as the service error it stands for.
OpenRouterError transportError(const HttpError& error, const AttemptState& state, double tolerance,
                               std::chrono::seconds resourceLimit, Clock::time_point start, std::string_view key) {
  // The error text may end up in a message, so the key is taken out first.
  const std::string detail = OpenRouterRefusal::scrubbed(error.what(), key);
  const bool afterResponse = state.status != 0;
  switch (error.kind()) {
    case HttpFailureKind::timeout: {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // A timeout doesn't say which limit ended it, so the elapsed time decides, with one second
      // of slack. With a 3600-second limit, 3599.2 seconds after a response head counts as the
      // 60-minute limit, while 400 seconds counts as a stall.
      if (afterResponse && static_cast<double>(resourceLimit.count()) <= elapsed + 1) {
        return OpenRouterError::connectionLost("the request reached the " + std::to_string(resourceLimit.count() / 60) +
                                               "-minute limit");
      }
      return OpenRouterError::stalled(static_cast<std::int64_t>(tolerance));
    }
    case HttpFailureKind::unreachable:
      // Once a head was read the service was plainly reachable, so the same failure kind becomes a
      // lost connection.
      return afterResponse ? OpenRouterError::connectionLost(detail) : OpenRouterError::unreachable(detail);
    default: return OpenRouterError::connectionLost(detail);
  }
}

// The kernel's route flags, alike in both tables.
constexpr unsigned long routeIsUp = 0x0001;
constexpr unsigned long routeRejects = 0x0200;  // unreachable, prohibit, blackhole

std::optional<unsigned long> hexNumber(std::string_view text) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops quietly at the first character that isn't a hex digit, so the end pointer
  // must reach the end of the text: "0003" gives 3, "3x" gives nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A route that leaves this computer: up, no reject route, not on the loopback device.
bool leavesThisComputer(std::string_view device, std::string_view flagsText) {
  const std::optional<unsigned long> flags = hexNumber(flagsText);
  // Flags 0003 on eth0 pass; 0201 fails for its reject bit although the route is up, and
  // unreadable flags count as no route.
  return flags && (*flags & routeIsUp) != 0 && (*flags & routeRejects) == 0 && device != "lo";
}

// Splits on runs of white space, so column padding yields no empty fields.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(std::move(field));
  return fields;
}

}  // namespace

bool OpenRouterTransport::hasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, after a line of names.
  std::istringstream ipv4{std::string(ipv4Routes)};
  std::string line;
  // Drops the line of names; an empty table simply leaves the loop below nothing to read.
  std::getline(ipv4, line);
  while (std::getline(ipv4, line)) {
    const std::vector<std::string> fields = fieldsOf(line);
    // The size check comes first because column 7 is read. The mask must be zero as well: a zero
    // destination with a longer mask covers just part of the address space.
    if (fields.size() >= 8 && fields[1] == "00000000" && fields[7] == "00000000" &&
        leavesThisComputer(fields[0], fields[3])) {
      return true;
    }
  }
  // Destination, its prefix length, source, its prefix length, next hop,
  // metric, reference count, use, flags, device; no line of names.
  std::istringstream ipv6{std::string(ipv6Routes)};
  while (std::getline(ipv6, line)) {
    const std::vector<std::string> fields = fieldsOf(line);
    // An IPv6 address is 32 hex digits here, and prefix length 00 makes the all-zero destination
    // the default route. Flags come before the device in this table, hence the swapped indexes.
    if (fields.size() >= 10 && fields[0] == std::string(32, '0') && fields[1] == "00" &&
        leavesThisComputer(fields[9], fields[8])) {
      return true;
    }
  }
  return false;
}

bool OpenRouterTransport::defaultRouteExists(const std::filesystem::path& routeTables) {
  // The kernel's route tables, as much of them as a computer's routes hold.
  const auto table = [&](const char* name) {
    // 64 shifted left by 20 is 67,108,864 bytes. A table that can't be read counts as empty, so a
    // computer without IPv6 is judged by its IPv4 routes alone.
    constexpr std::size_t largestTableBytes = std::size_t{64} << 20;
    return DurableFile::readIfReadable(
               routeTables / name,
               {.limit = largestTableBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head})
        .value_or("");
  };
  return hasDefaultRoute(table("route"), table("ipv6_route"));
}

OpenRouterTransport::OpenRouterTransport(Config config) : config_(std::move(config)) {
  if (!config_.hasNetworkRoute) config_.hasNetworkRoute = [] { return defaultRouteExists(); };
  // Done at construction, ahead of every request built from this endpoint.
  OpenRouterEndpoint::requireSafe(config_.model.endpoint);
  if (!config_.sleeper) {
    config_.sleeper = [](double seconds, const std::stop_token& stop) {
      // 1.5 seconds becomes 1,500,000,000 nanoseconds.
      return cancellableSleep(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)), stop);
    };
  }
}

// An attempt fails in one of three places: the transfer, a refusal status, or the check of a
// complete stream. Each reports to observeFailure before it throws, so the resend loop needs no
// reporting of its own.
StreamedAnswer OpenRouterTransport::send(const TaskContext& task, const std::string& body, const std::string& key,
                                         std::int64_t predictedPromptTokens, const std::optional<ListPrice>& price,
                                         const AttemptHooks& hooks) const {
  const double tolerance = config_.idleToleranceSeconds;
  const auto toleranceSpan = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tolerance));
  const Clock::time_point start = Clock::now();
  AttemptState state;
  OpenRouterStreamReader reader({[&] { state.lastSignOfLife = Clock::now(); },
                                 [&](std::int64_t events) {
                                   LLMStreamProgress::post(task, OpenRouterStreamReader::progressReading(
                                                                     price, predictedPromptTokens, events));
                                 }});
  HttpRequest request;
  request.method = "POST";
  request.url = OpenRouterAccount::address(config_.model.endpoint, "chat/completions");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}, {"Authorization", "Bearer " + key}};
  request.body = body;
  request.caFile = config_.caFile;
  request.connectTimeout = config_.resourceLimit;
  request.totalTimeout = config_.resourceLimit;
  // This limit sits at the transfer level; a service that keeps sending comment lines is caught by
  // the check in onBodyChunk instead.
  request.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(toleranceSpan);
  request.onBodySent = [&](std::size_t) { state.lastSignOfLife = Clock::now(); };
  request.onResponseHead = [&](long status, const HttpHeaders& headers) {
    state.status = status;
    state.lastSignOfLife = Clock::now();
    for (const auto& [name, value] : headers) {
      // The comparison is exact, so it relies on header names arriving in lower case; of repeated
      // headers the last one wins.
      if (name == "retry-after") state.retryAfterHeader = value;
    }
    // The flag keeps answerStarted to one call per attempt even if more than one head is
    // delivered.
    if (state.is2xx() && !state.answering) {
      state.answering = true;
      if (hooks.answerStarted) hooks.answerStarted();
      LLMStreamProgress::post(task, OpenRouterStreamReader::progressReading(price, predictedPromptTokens, 0));
    }
    return true;
  };
  request.onBodyChunk = [&](std::string_view bytes) {
    if (!state.is2xx()) {
      // Keeps at most 65536 bytes: with 60000 held, a chunk of 10000 adds 5536 and the transfer
      // ends. The stored size can't pass the cap, so the subtraction doesn't wrap.
      state.refusalBody.append(bytes.substr(0, refusalBodyBytes - state.refusalBody.size()));
      return state.refusalBody.size() < refusalBodyBytes;
    }
    // Checked before the chunk is fed, since feeding it could reset the idle clock and hide the
    // silence that came before.
    if (Clock::now() - state.lastSignOfLife >= toleranceSpan) {
      state.stalled = true;  // only comments for the whole tolerance
      return false;
    }
    try {
      // feed returns false at the end of the stream; sawDone then marks the stopped transfer as a
      // finished answer.
      state.sawDone = !reader.feed(bytes);
      return !state.sawDone;
    } catch (...) {
      // Kept here rather than thrown through performHttp; send rethrows it unchanged after the
      // transfer.
      state.readerError = std::current_exception();
      return false;
    }
  };

  // Without a route the service cannot be reached; wait for one instead of failing.
  const auto performWaitingForRoute = [&] {
    for (;;) {
      try {
        performHttp(request, task.stopToken);
        return;
      } catch (const HttpError& error) {
        // Waiting is for a request that got no response, on a computer without a route. Anything
        // else, cancellation included, goes to the catch in send.
        if (error.kind() != HttpFailureKind::unreachable || state.status != 0 || task.isCancelled() ||
            config_.hasNetworkRoute()) {
          throw;
        }
      }
      OpenRouterConnectionNotice::post(OpenRouterConnectionNotice::waitingForConnection());
      while (!config_.hasNetworkRoute()) {
        // Measured from the start of the attempt, so several waits share one limit; 3600 seconds
        // is reported as 60 minutes.
        if (Clock::now() - start >= config_.resourceLimit) {
          throw OpenRouterError::offline(config_.resourceLimit.count() / 60);
        }
        if (!cancellableSleep(config_.routeProbeInterval, task.stopToken)) throw CancelledError();
      }
      OpenRouterConnectionNotice::post(std::nullopt);
      // Without this restart the time spent offline would count as silence, and the first chunk
      // could be taken for a stall.
      state.lastSignOfLife = Clock::now();
    }
  };

  std::exception_ptr failure;
  try {
    try {
      performWaitingForRoute();
    } catch (const HttpError& error) {
      const bool finishedEarly = state.sawDone || (!state.is2xx() && state.status != 0 &&
                                                   state.refusalBody.size() >= refusalBodyBytes);
      // The order matters: a callback that returned false can surface here as a plain HttpError,
      // so recorded causes are looked at before the transfer error is translated.
      if (state.readerError) std::rethrow_exception(state.readerError);
      if (task.isCancelled()) throw CancelledError();
      if (state.stalled) throw OpenRouterError::stalled(static_cast<std::int64_t>(tolerance));
      // After a non-2xx head a broken transfer is let through, because the status and whatever
      // body arrived are enough to build the refusal below.
      if (!finishedEarly && !(state.status != 0 && !state.is2xx())) {
        throw transportError(error, state, tolerance, config_.resourceLimit, start, key);
      }
    }
    // Needed again for a transfer that ended without an HttpError.
    if (state.readerError) std::rethrow_exception(state.readerError);
    // The end of an answer's body: a fragment left inside an event fails
    // here, reported like every other failure (journal record, spend).
    if (state.is2xx() && !state.sawDone) reader.finish();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The answer had begun but its cost is unknown, so the spend is posted without a figure.
    if (state.answering) OpenRouterSpend::post(std::nullopt);
    if (hooks.observeFailure) hooks.observeFailure(failure, std::nullopt, std::nullopt, state.answering);
    std::rethrow_exception(failure);
  }

  if (!state.is2xx()) {
    const OpenRouterError refusal = OpenRouterRefusal::statusError(state.status, state.refusalBody, key);
    // Retry-After may hold a date instead of seconds, which takes the wall clock rather than the
    // steady one.
    const std::optional<double> retryAfter =
        OpenRouterResend::retryAfter(state.retryAfterHeader, std::chrono::system_clock::now());
    if (hooks.observeFailure) hooks.observeFailure(std::make_exception_ptr(refusal), state.status, std::nullopt, false);
    // Carries the wait to sendResending; the observer has already been given the plain refusal.
    if (retryAfter) throw OpenRouterTurnedAway{refusal, *retryAfter};
    throw refusal;
  }

  // The key is removed before the answer is checked, returned or shown to the observer.
  const StreamAccumulator scrubbed = reader.accumulator().scrubbed(key);
  LLMStreamProgress::post(task, std::nullopt);
  // Posted before the check, so an answer that fails verification has still shown its cost.
  OpenRouterSpend::post(scrubbed.costUSD);
  try {
    return OpenRouterStreamReader::verify(scrubbed, predictedPromptTokens, key, config_.model);
  } catch (...) {
    StreamedAnswer partial = scrubbed.partial();
    partial.countedPromptTokens = predictedPromptTokens;
    if (hooks.observeFailure) hooks.observeFailure(std::current_exception(), 200, partial, false);
    throw;
  }
}

StreamedAnswer OpenRouterTransport::sendResending(const TaskContext& task, const std::string& body,
                                                  const std::string& key, std::int64_t predictedPromptTokens,
                                                  const std::optional<ListPrice>& price,
                                                  const AttemptHooks& hooks) const {
  // Asked once per call, outside the loop, so resends don't repeat it.
  if (config_.refreshBalance) balance_->refresh(key, config_.model.endpoint, config_.caFile);
  // Counts the waits completed so far; the loop ends by returning an answer or throwing.
  for (std::int64_t resends = 0;;) {
    std::optional<OpenRouterError> error;
    std::optional<double> retryAfter;
    try {
      StreamedAnswer answer = send(task, body, key, predictedPromptTokens, price, hooks);
      endNoticeAndProgress(task);
      return answer;
    } catch (const OpenRouterTurnedAway& turnedAway) {
      error = turnedAway.error;
      retryAfter = turnedAway.retryAfter;
    } catch (const OpenRouterError& failure) {
      error = failure;
    } catch (...) {
      endNoticeAndProgress(task);
      throw;
    }
    // A wait named by the service is part of the decision, not just of the delay.
    if (!OpenRouterResend::isResendable(*error, retryAfter.has_value())) {
      endNoticeAndProgress(task);
      throw *error;
    }
    LLMStreamProgress::post(task, std::nullopt);
    const std::int64_t resend = resends + 1;
    // Resends are numbered from 1, so the first failure asks for delay(1, ...). No delay means the
    // policy grants no further resend, and the last error is thrown.
    const std::optional<double> delay = config_.resend.delay(resend, retryAfter);
    if (!delay) {
      endNoticeAndProgress(task);
      throw *error;
    }
    const std::string reason = OpenRouterResend::reason(*error);
    CoreLog::info(OpenRouterResend::logLine(reason, *delay, resend, config_.resend.maxResends));
    // The notice rounds up to whole seconds: a delay of 2.1 shows as 3, while the sleeper still
    // waits 2.1.
    OpenRouterConnectionNotice::post(OpenRouterConnectionNotice::resending(
        reason, resend, config_.resend.maxResends, static_cast<std::int64_t>(std::ceil(*delay))));
    if (!config_.sleeper(*delay, task.stopToken)) {
      endNoticeAndProgress(task);
      throw CancelledError();
    }
    OpenRouterConnectionNotice::post(std::nullopt);
    resends = resend;
  }
}

}  // namespace dedava
