/*
 * Builds the errors of the remote client, each with its full user-facing text fixed at
 * construction. A named factory pairs a kind with just the payload fields its text needs, and the
 * constructor has describe turn both into the what() text before storing them. isTransient and
 * allowsAutomaticRetry then sort the kinds into two groups that do not overlap, with some kinds in
 * neither. A new kind therefore needs a factory, a case in describe and in toString, and a
 * decision in both predicates, where leaving it out means false.
 */
#include "remotellm/openrouter_error.h"

#include "foundation/format.h"

#include <utility>

namespace dedava {

namespace {

// ": " and the detail, or nothing for an empty detail.
std::string colonDetail(const std::string& detail) { return detail.empty() ? std::string() : ": " + detail; }

// The text without one trailing full stop, so that the sentence that follows
// it does not start after "..".
std::string withoutFinalPeriod(const std::string& text) {
  // Takes off one stop only: "Locked." gives "Locked", but "Wait..." gives "Wait..". The emptiness
  // test comes first because back() on an empty string is undefined.
  if (!text.empty() && text.back() == '.') return text.substr(0, text.size() - 1);
  return text;
}

std::string site() { return std::string(OpenRouterError::serviceWebAddress); }

}  // namespace

// The base class is initialized first, so describe reads the payload while it is still whole, and
// the move into payload_ comes after. describe must not use any member of the object, as none
// exists yet at that point.
OpenRouterError::OpenRouterError(Kind kind, Payload payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

OpenRouterError OpenRouterError::keychainUnreadable(std::string libraryMessage) {
  return {Kind::keychainUnreadable, {.detail = std::move(libraryMessage)}};
}
OpenRouterError OpenRouterError::counterUnavailable(std::string detail) {
  return {Kind::counterUnavailable, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::unauthorized(std::string detail) {
  return {Kind::unauthorized, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::insufficientCredits(std::string detail) {
  return {Kind::insufficientCredits, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::forbidden(std::string detail) {
  return {Kind::forbidden, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::rateLimited(std::string detail) {
  return {Kind::rateLimited, {.detail = std::move(detail)}};
}
// The status is kept for more than the text: isTransient tells a 503 from the other codes by it.
OpenRouterError OpenRouterError::providerUnavailable(std::int64_t status, std::string detail) {
  return {Kind::providerUnavailable, {.detail = std::move(detail), .status = status}};
}
// The status may be absent, for a failure without an HTTP code of its own; describe then writes
// "mid-response" in its place.
OpenRouterError OpenRouterError::providerFailed(std::optional<std::int64_t> status, std::string detail) {
  return {Kind::providerFailed, {.detail = std::move(detail), .status = status}};
}
OpenRouterError OpenRouterError::http(std::int64_t status, std::string detail) {
  return {Kind::http, {.detail = std::move(detail), .status = status}};
}
OpenRouterError OpenRouterError::unreachable(std::string detail) {
  return {Kind::unreachable, {.detail = std::move(detail)}};
}
// count carries a different unit for each kind that fills it: minutes here, seconds for stalled,
// tokens for truncated, attempts for stochasticFailurePersisted.
OpenRouterError OpenRouterError::offline(std::int64_t minutes) { return {Kind::offline, {.count = minutes}}; }
OpenRouterError OpenRouterError::connectionLost(std::string detail) {
  return {Kind::connectionLost, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::stalled(std::int64_t idleSeconds) { return {Kind::stalled, {.count = idleSeconds}}; }
OpenRouterError OpenRouterError::streamEndedEarly(std::string detail) {
  return {Kind::streamEndedEarly, {.detail = std::move(detail)}};
}
OpenRouterError OpenRouterError::malformedStream(std::string detail) {
  return {Kind::malformedStream, {.detail = std::move(detail)}};
}
// The served names stay optional so that a response that named no model or provider is described
// as "unreported" and not with a blank name.
OpenRouterError OpenRouterError::servedIdentityMismatch(std::string expectedModel, std::string expectedProvider,
                                                        std::optional<std::string> servedModel,
                                                        std::optional<std::string> servedProvider) {
  return {Kind::servedIdentityMismatch,
          {.expectedModel = std::move(expectedModel),
           .expectedProvider = std::move(expectedProvider),
           .servedModel = std::move(servedModel),
           .servedProvider = std::move(servedProvider)}};
}
OpenRouterError OpenRouterError::unexpectedFinish(std::string finishReason) {
  return {Kind::unexpectedFinish, {.text = std::move(finishReason)}};
}
OpenRouterError OpenRouterError::truncated(std::int64_t completionTokens) {
  return {Kind::truncated, {.count = completionTokens}};
}
OpenRouterError OpenRouterError::stochasticFailurePersisted(std::string lastOutcome, std::int64_t attempts) {
  // Designated initializers must keep the order in which Payload declares its fields, so count
  // stands before text although the parameters come the other way round.
  return {Kind::stochasticFailurePersisted, {.count = attempts, .text = std::move(lastOutcome)}};
}
OpenRouterError OpenRouterError::missingKey() { return {Kind::missingKey, {}}; }
OpenRouterError OpenRouterError::thinkingOffUnsupported() { return {Kind::thinkingOffUnsupported, {}}; }

// True for failures of the connection, the load or the provider, not of the answer's content.
// Kinds not listed, such as offline and unauthorized, give false.
bool OpenRouterError::isTransient() const {
  switch (kind_) {
    case Kind::rateLimited:
    case Kind::providerFailed:
    case Kind::unreachable:
    case Kind::connectionLost:
    case Kind::stalled:
    case Kind::streamEndedEarly: return true;
    // status is an optional compared with a number, so an absent one is simply unequal. A 503
    // gives true, while a 404 under the same kind gives false.
    case Kind::providerUnavailable: return payload_.status == 503;
    default: return false;
  }
}

// Covers responses that gave no usable answer. No kind here is also true in isTransient, so a
// caller that wants both groups must ask both questions.
bool OpenRouterError::allowsAutomaticRetry() const {
  switch (kind_) {
    case Kind::malformedStream:
    case Kind::unexpectedFinish:
    case Kind::truncated:
    case Kind::stochasticFailurePersisted: return true;
    default: return false;
  }
}

std::string OpenRouterError::describe(Kind kind, const Payload& p) {
  // Formatted once for the three kinds whose payload carries a code. It is empty when there is
  // none; the other texts name a fixed code such as 401, or no code.
  const std::string status = p.status ? formatInteger(*p.status) : std::string();
  switch (kind) {
    case Kind::keychainUnreadable:
      // keyringFailureReason has already dropped a final stop and replaced an empty message, so
      // "Locked." reads on as "Locked. Unlock the login keyring" without a doubled stop.
      return "The OpenRouter API key could not be read from the keyring: " + keyringFailureReason(p.detail) +
             ". Unlock the login keyring, or allow Zareve Veduri when the system asks, then retry. Nothing was sent.";
    case Kind::counterUnavailable:
      return "The OpenRouter request could not be measured before sending: " + withoutFinalPeriod(p.detail) +
             ". Nothing was sent.";
    case Kind::unauthorized:
      // colonDetail keeps the bracket well formed either way: the detail "bad key" gives "(HTTP
      // 401: bad key)", an empty one gives "(HTTP 401)".
      return "OpenRouter rejected the API key (HTTP 401" + colonDetail(p.detail) +
             "). Check or replace the key in Settings, then retry.";
    case Kind::insufficientCredits:
      return "Your OpenRouter account is out of credits (HTTP 402" + colonDetail(p.detail) + "). Add credits at " +
             site() + ", then retry.";
    case Kind::forbidden:
      return "OpenRouter refused the request (HTTP 403" + colonDetail(p.detail) + "). Check the key's limits at " +
             site() + ", then retry.";
    case Kind::rateLimited:
      return "OpenRouter is rate-limiting this key (HTTP 429" + colonDetail(p.detail) + "). Wait a minute, then retry.";
    case Kind::providerUnavailable:
      return "OpenRouter has no Parasail endpoint for this request (HTTP " + status + colonDetail(p.detail) +
             "). Parasail may be down or overloaded, or your OpenRouter privacy settings may exclude it. Requests "
             "never go to another provider; retry later or switch to This Computer.";
    case Kind::providerFailed:
      // With status 502 and detail "timeout" the bracket reads "(HTTP 502: timeout)"; without a
      // status it reads "(mid-response: timeout)". The conditional needs its own parentheses,
      // because + binds tighter than ?:.
      return "The OpenRouter provider failed the request (" + (p.status ? "HTTP " + status : "mid-response") +
             colonDetail(p.detail) + "). Nothing from it was kept; retry.";
    case Kind::http:
      return "OpenRouter answered HTTP " + status + colonDetail(p.detail) + ". Nothing from it was kept; retry.";
    case Kind::unreachable:
      return "OpenRouter could not be reached (" + p.detail +
             "). Check the internet connection, then retry. Nothing was sent.";
    case Kind::offline:
      // A short query (the key check) does not wait for the connection: no
      // whole minute to name.
      return "There was no internet connection" + (p.count > 0 ? " for " + formatInteger(p.count) + " minutes" : "") +
             ", so OpenRouter couldn't be reached. Reconnect, then retry. Nothing was sent, and nothing done "
             "on this computer was lost.";
    case Kind::connectionLost:
      return "The connection to OpenRouter broke during the response (" + p.detail +
             "). The partial answer was discarded; retry.";
    case Kind::stalled:
      return "OpenRouter sent nothing for " + formatInteger(p.count) +
             " s during a response, so it was cancelled and discarded. Retry.";
    case Kind::streamEndedEarly:
      return "OpenRouter's response ended before it finished (" + p.detail +
             "). The partial answer was discarded; retry.";
    case Kind::malformedStream:
      return "OpenRouter's response could not be read (" + p.detail + "). Nothing from it was kept; retry.";
    case Kind::servedIdentityMismatch:
      return "OpenRouter answered with model " + p.servedModel.value_or("unreported") + " from provider " +
             p.servedProvider.value_or("unreported") + ", not " + p.expectedModel + " from " + p.expectedProvider +
             ". The answer was discarded, because only that model and provider are qualified; retry later or switch "
             "to This Computer.";
    case Kind::unexpectedFinish:
      return "OpenRouter ended the response with \"" + p.text +
             "\" instead of an answer. Nothing from it was kept; retry.";
    case Kind::truncated:
      return "OpenRouter's answer was cut off at the token limit (" + formatInteger(p.count) +
             " tokens). Nothing from it was kept; retry.";
    case Kind::stochasticFailurePersisted:
      return "OpenRouter returned no usable answer on all " + formatInteger(p.count) + " attempts (" + p.text +
             "); retry.";
    case Kind::missingKey:
      return "No OpenRouter API key is saved. Add your key in Settings, or switch Run the AI on to This Computer. "
             "Nothing was sent.";
    case Kind::thinkingOffUnsupported:
      return "OpenRouter requests are qualified with thinking on only; a thinking-off request was refused before "
             "sending.";
  }
  // Every kind listed above has returned by here. The switch has no default, so a kind added
  // without a case would end up with an empty message.
  return {};
}

std::string keyringFailureReason(std::string_view libraryMessage) {
  // The stop is removed before the test for emptiness, so a message that is just "." also gets the
  // fallback reason and not a blank.
  const std::string reason = withoutFinalPeriod(std::string(libraryMessage));
  return reason.empty() ? std::string("the keyring gave no reason") : reason;
}

// Gives the enumerator's own spelling, without detail or status, unlike describe, whose text is
// for the user. Renaming an enumerator does not change the string here, so the two must be kept in
// step by hand.
std::string toString(OpenRouterError::Kind kind) {
  using K = OpenRouterError::Kind;
  switch (kind) {
    case K::keychainUnreadable: return "keychainUnreadable";
    case K::counterUnavailable: return "counterUnavailable";
    case K::unauthorized: return "unauthorized";
    case K::insufficientCredits: return "insufficientCredits";
    case K::forbidden: return "forbidden";
    case K::rateLimited: return "rateLimited";
    case K::providerUnavailable: return "providerUnavailable";
    case K::providerFailed: return "providerFailed";
    case K::http: return "http";
    case K::unreachable: return "unreachable";
    case K::offline: return "offline";
    case K::connectionLost: return "connectionLost";
    case K::stalled: return "stalled";
    case K::streamEndedEarly: return "streamEndedEarly";
    case K::malformedStream: return "malformedStream";
    case K::servedIdentityMismatch: return "servedIdentityMismatch";
    case K::unexpectedFinish: return "unexpectedFinish";
    case K::truncated: return "truncated";
    case K::stochasticFailurePersisted: return "stochasticFailurePersisted";
    case K::missingKey: return "missingKey";
    case K::thinkingOffUnsupported: return "thinkingOffUnsupported";
  }
  return {};
}

}  // namespace dedava
