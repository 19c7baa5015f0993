/*
 * Builds the client's failures and maps exceptions from the HTTP layer onto them. Each factory
 * creates an error of one kind, fills in the fields that kind uses, and ends in finish(), which
 * turns those fields into the message that what() returns. Several kinds share a field, so text_
 * and count_ have a meaning only together with kind_. transportError() is the way in from the HTTP
 * side: it sorts a caught exception into cancellation, timeout, unreachable or transport and wraps
 * it for a later rethrow. Wording goes the other way, as describe() asks LlamaTransportFailure for
 * the text of the wrapped exception.
 */
#include "llmserving/llama_client_error.h"

#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_log_tail.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/http_client.h"

#include <cctype>
#include <cmath>

namespace dedava {

// The base text starts empty because the message depends on fields the factory sets only after
// construction. An error that skipped finish() would have an empty what().
LlamaServerClientError::LlamaServerClientError(Kind kind) : std::runtime_error(""), kind_(kind) {}

// Has to be the last step of a factory: the message is composed here once, and a field set
// afterwards would not appear in what().
LlamaServerClientError& LlamaServerClientError::finish() {
  description_ = describe();
  // The server's own log usually holds the reason; failures that did not
  // come from the server's side carry no tail.
  std::string full = description_;
  // This is a list of exclusions, so a newly added kind gets the log tail unless it is named here.
  const bool mayConcernTheServer = kind_ != Kind::drawGenerationRefused && kind_ != Kind::schemaUnrenderable &&
                                   kind_ != Kind::schemaWithoutUserTurn;
  if (mayConcernTheServer) {
    // Without an attachment the message stays exactly the description.
    if (auto tail = LlamaServerLogTail::attachment()) full += *tail;
  }
  // std::runtime_error keeps its text immutably; rebuild it with the description.
  static_cast<std::runtime_error&>(*this) = std::runtime_error(full);
  // The assignment above replaces only the base part, so kind_ and the other fields keep their
  // values. The factories return by value, so the reference handed back here is copied before
  // their local error goes away.
  return *this;
}

// The body is reachable only through text(); the message gives the status and leaves the body out.
LlamaServerClientError LlamaServerClientError::http(std::int64_t status, std::string body) {
  LlamaServerClientError e(Kind::http);
  e.status_ = status;
  e.text_ = std::move(body);
  return e.finish();
}
// As with http, the text is stored for the caller and does not appear in the message.
LlamaServerClientError LlamaServerClientError::decode(std::string text) {
  LlamaServerClientError e(Kind::decode);
  e.text_ = std::move(text);
  return e.finish();
}
// The exception_ptr shares ownership of the original exception, so it stays alive as long as this
// error or a copy of it does.
LlamaServerClientError LlamaServerClientError::unreachable(std::string endpoint, std::exception_ptr underlying) {
  LlamaServerClientError e(Kind::unreachable);
  e.endpoint_ = std::move(endpoint);
  e.underlying_ = std::move(underlying);
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::timeout(std::string endpoint, std::exception_ptr underlying) {
  LlamaServerClientError e(Kind::timeout);
  e.endpoint_ = std::move(endpoint);
  e.underlying_ = std::move(underlying);
  return e.finish();
}
// lastProgress goes into text_ and is shown in parentheses in the message, after the idle time.
LlamaServerClientError LlamaServerClientError::stalled(std::string endpoint, double idleSeconds,
                                                       std::string lastProgress) {
  LlamaServerClientError e(Kind::stalled);
  e.endpoint_ = std::move(endpoint);
  e.idleSeconds_ = idleSeconds;
  e.text_ = std::move(lastProgress);
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::progressUnobservable(std::string detail) {
  LlamaServerClientError e(Kind::progressUnobservable);
  e.text_ = std::move(detail);
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::transport(std::string endpoint, std::exception_ptr underlying) {
  LlamaServerClientError e(Kind::transport);
  e.endpoint_ = std::move(endpoint);
  e.underlying_ = std::move(underlying);
  return e.finish();
}
// The partial answer is kept in text_ so a caller can still inspect it; the message mentions only
// the token count.
LlamaServerClientError LlamaServerClientError::truncated(std::string content, std::int64_t completionTokens) {
  LlamaServerClientError e(Kind::truncated);
  e.text_ = std::move(content);
  e.count_ = completionTokens;
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::servedModelUnresolvable(std::string detail) {
  LlamaServerClientError e(Kind::servedModelUnresolvable);
  e.text_ = std::move(detail);
  return e.finish();
}
// detail is available through text() alone, while the message quotes lastOutcome, the number of
// attempts (kept in count_) and the thinking mode.
LlamaServerClientError LlamaServerClientError::stochasticFailurePersisted(std::string detail, std::string lastOutcome,
                                                                          std::int64_t attempts,
                                                                          bool thinkingEnabled) {
  LlamaServerClientError e(Kind::stochasticFailurePersisted);
  e.text_ = std::move(detail);
  e.lastOutcome_ = std::move(lastOutcome);
  e.count_ = attempts;
  e.thinkingEnabled_ = thinkingEnabled;
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::servedPromptUsageRefused(ServedPromptUsageDiagnostic diagnostic) {
  LlamaServerClientError e(Kind::servedPromptUsageRefused);
  e.diagnostic_ = std::move(diagnostic);
  return e.finish();
}
// generation shares count_ with the token and attempt counts of other kinds; only bound_ is
// particular to this one.
LlamaServerClientError LlamaServerClientError::drawGenerationRefused(std::int64_t generation, std::int64_t bound) {
  LlamaServerClientError e(Kind::drawGenerationRefused);
  e.count_ = generation;
  e.bound_ = bound;
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::schemaUnrenderable(std::string detail) {
  LlamaServerClientError e(Kind::schemaUnrenderable);
  e.text_ = std::move(detail);
  return e.finish();
}
LlamaServerClientError LlamaServerClientError::schemaWithoutUserTurn() {
  LlamaServerClientError e(Kind::schemaWithoutUserTurn);
  return e.finish();
}

namespace {

// Words the refusal for a prompt count that disagrees with the exact count made beforehand. The
// optional fields are replaced by fixed words, so an incomplete diagnostic still gives a full
// sentence.
std::string servedPromptUsageRefusal(const ServedPromptUsageDiagnostic& d) {
  const std::string served = d.servedPromptTokens ? formatInteger(*d.servedPromptTokens) : "nothing usable";
  std::string delta = "n/a";
  // Only a positive delta gets an explicit plus: 5 is prefixed with "+", while 0 and negative
  // values are passed on as formatInteger writes them. A missing delta stays "n/a".
  if (d.signedDelta) delta = (*d.signedDelta >= 1 ? "+" : "") + formatInteger(*d.signedDelta);
  std::string model = "completion-reported model '" + d.servedModelName.value_or("unreported") + "'";
  // The counter's model name is added only when it tells the reader something new: the completion
  // reported no name, or the two names differ in canonical form. Two spellings with the same
  // canonical form count as one model and add nothing.
  if (d.counterServedModelName &&
      (!d.servedModelName || LlamaServerClient::canonical(*d.servedModelName) != LlamaServerClient::canonical(*d.counterServedModelName))) {
    model += " (counted against '" + *d.counterServedModelName + "')";
  }
  // Only the first 16 characters of the digest are printed; substr returns a shorter digest whole,
  // and the ellipsis follows in either case.
  return "llama-server reported " + served + " prompt tokens for a request counted at exactly " +
         formatInteger(d.predictedPromptTokens) + " (delta " + delta + ") — stage '" + d.stage + "', attempt " +
         formatInteger(d.attempt) + "/" + formatInteger(d.attemptBound) + ", request " + d.logicalRequestID +
         ", body sha256 " + d.requestBodySHA256.substr(0, 16) + "…, " + model + ", build " + d.counterServerBuild +
         ", n_ctx " + formatInteger(d.servedNCtx) +
         ". The response was DISCARDED and NOTHING was generated or persisted. This is a serving-stack "
         "identity/protocol failure, not a model failure: the server is not tokenizing the submitted bytes the way "
         "the counter did. Verify the served model, chat template, server build, and context size against the "
         "audited stack, then retry the stage.";
}

}  // namespace

// Reads only fields the factory has already set, which is why finish() calls it and the
// constructor does not. The switch has no default, so a new kind needs its own case here or its
// message will be empty.
std::string LlamaServerClientError::describe() const {
  // Kept as a lambda so that the wrapped exception is rethrown and read only for the three kinds
  // that carry one.
  const auto failure = [this] { return LlamaTransportFailure::describe(underlying_); };
  switch (kind_) {
    case Kind::http:
      return "llama-server HTTP " + formatInteger(status_) +
             " (response body retained in project-local attempt provenance).";
    case Kind::decode:
      return "llama-server response decode failed (response body retained in project-local attempt provenance).";
    case Kind::unreachable: return "Could not reach llama-server at " + endpoint_ + ": " + failure();
    case Kind::timeout: return "llama-server timed out at " + endpoint_ + ": " + failure();
    case Kind::transport: return "llama-server transport failed at " + endpoint_ + ": " + failure();
    case Kind::stalled:
      // The cast drops the fraction, so 90.9 idle seconds are reported as 90; idleSeconds() still
      // returns the full value.
      return "llama-server at " + endpoint_ + " made no progress for " +
             formatInteger(static_cast<std::int64_t>(idleSeconds_)) + " s (" + text_ +
             "); the request was cancelled. A live server keeps advancing its /slots counters however slowly — "
             "check the server log.";
    case Kind::progressUnobservable:
      return "llama-server's progress cannot be observed, so the completion was refused rather than run against a "
             "clock: " +
             text_;
    case Kind::truncated:
      // For this kind count_ holds the completion tokens.
      return "llama-server response was truncated by max_tokens (" + formatInteger(count_) +
             " tokens emitted). Increase maxTokens or shorten the input.";
    case Kind::servedModelUnresolvable:
      return "Cannot resolve an audited sampling profile for the served model: " + text_ +
             ". Refusing to send requests with guessed sampling — set DEDAVA_LLAMA_MODEL to the served model, or "
             "serve an audited one.";
    case Kind::stochasticFailurePersisted:
      return "llama-server produced a stochastic failure (" + lastOutcome_ + ") on all " + formatInteger(count_) +
             " attempts of a thinking-" + (thinkingEnabled_ ? "on" : "off") +
             " request. The model is repeatedly escaping into reasoning, looping, or returning nothing — retry the "
             "stage or check the served model.";
    case Kind::servedPromptUsageRefused:
      // The factory fills diagnostic_ each time; the short sentence only keeps an empty optional
      // from being dereferenced.
      return diagnostic_ ? servedPromptUsageRefusal(*diagnostic_) : std::string("llama-server prompt usage refused.");
    case Kind::drawGenerationRefused:
      return "LLM draw generation " + formatInteger(count_) + " is outside the seed schedule's bound (0..." +
             formatInteger(bound_) + "); refusing to sample rather than wrap onto a previously used schedule.";
    case Kind::schemaUnrenderable:
      return "Structured request carries a schema that is not valid JSON (" + text_ +
             "). Nothing was sent; the schema has to be fixed at its call site.";
    case Kind::schemaWithoutUserTurn:
      return "Structured request carries a schema but has no user message to carry the in-band schema contract.";
  }
  return {};
}

// The names match the enumerators letter for letter. A value outside the enumeration gives an
// empty string.
std::string toString(LlamaServerClientError::Kind kind) {
  using K = LlamaServerClientError::Kind;
  switch (kind) {
    case K::http: return "http";
    case K::decode: return "decode";
    case K::unreachable: return "unreachable";
    case K::timeout: return "timeout";
    case K::stalled: return "stalled";
    case K::progressUnobservable: return "progressUnobservable";
    case K::transport: return "transport";
    case K::truncated: return "truncated";
    case K::servedModelUnresolvable: return "servedModelUnresolvable";
    case K::stochasticFailurePersisted: return "stochasticFailurePersisted";
    case K::servedPromptUsageRefused: return "servedPromptUsageRefused";
    case K::drawGenerationRefused: return "drawGenerationRefused";
    case K::schemaUnrenderable: return "schemaUnrenderable";
    case K::schemaWithoutUserTurn: return "schemaWithoutUserTurn";
  }
  return {};
}

// ---- transport failure mapping ----------------------------------------------

bool LlamaTransportFailure::isCancellation(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null has to be answered before the
  // try block.
  if (!failure) return false;
  try {
    // An exception_ptr does not reveal its type, so the exception is rethrown and sorted by the
    // handlers.
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return true;
  } catch (const HttpError& error) {
    // The HTTP layer can report a cancellation as its own error kind; any other HttpError is a
    // real failure and gives false.
    return error.kind() == HttpFailureKind::cancelled;
  } catch (...) {
    return false;
  }
}

std::string LlamaTransportFailure::describe(const std::exception_ptr& failure) {
  if (!failure) return "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // The text is copied into the returned string while the exception is still alive. If the
    // failure is itself a LlamaServerClientError, this text includes any log tail attached to it.
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Returns the mapped error instead of throwing it, leaving the caller to decide when to rethrow.
// For example, an HttpError of kind timeout becomes a timeout error whose message names the
// endpoint and ends with the HttpError's own text, plus any log tail.
std::exception_ptr LlamaTransportFailure::transportError(std::exception_ptr failure, const std::string& endpoint) {
  // Has to come first: further down, an HttpError of kind cancelled would reach the default case
  // and turn into a transport error. The original exception is not attached to the new
  // CancelledError.
  if (isCancellation(failure)) return std::make_exception_ptr(CancelledError());
  // A null failure cannot be rethrown below; it becomes a transport error whose message ends in
  // "unknown failure".
  if (!failure) return std::make_exception_ptr(LlamaServerClientError::transport(endpoint, failure));
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& error) {
    switch (error.kind()) {
      case HttpFailureKind::timeout:
        return std::make_exception_ptr(LlamaServerClientError::timeout(endpoint, failure));
      case HttpFailureKind::unreachable:
        return std::make_exception_ptr(LlamaServerClientError::unreachable(endpoint, failure));
      // Other HTTP kinds leave the switch and the handler, and reach the transport result at the
      // end.
      default: break;
    }
  } catch (...) {
  }
  // Also reached by exceptions that are not an HttpError, which the empty handler above swallows;
  // they survive as the underlying failure of the transport error.
  return std::make_exception_ptr(LlamaServerClientError::transport(endpoint, failure));
}

}  // namespace dedava
