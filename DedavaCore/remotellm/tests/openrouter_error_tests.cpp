/*
 * Fixes the user-facing text and the two retry flags of OpenRouterError. A table gives the
 * expected values for each kind, and one test walks through it, comparing the error's own answers
 * and then passing the error as an exception to the retry rule shared by the language-model
 * callers. Smaller tests cover an empty keyring message, equality, and cancellation, which reaches
 * the same rule as a different exception type.
 */
#include "remotellm/openrouter_error.h"

#include "foundation/cancellation.h"
#include "llmserving/llm_serving_refusal.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Kind = OpenRouterError::Kind;

// One row of the table. Kinds whose text changes with a detail, a status or a missing value have a
// row for each form.
struct ErrorCase {
  OpenRouterError error;
  std::string text;
  // Marks failures that may pass by themselves, such as a rate limit, a stall or a broken
  // connection. The kind alone does not settle it: providerUnavailable is transient with status
  // 503 but not with 404.
  bool transient;
  // Set for answers that arrived but were unusable: malformed, oddly finished, cut off or
  // persistently empty. No row sets both flags, so a transient failure is not retried under this
  // rule.
  bool automaticRetry;
};

// The rows also fix how a detail is fitted into its sentence. For the keyring and the counter a
// missing full stop is added and an existing one is not doubled: "The bus is gone." keeps its
// single stop. Inside brackets the detail stays as it came, hence "(HTTP 401: User not found.)."
std::vector<ErrorCase> errorTable() {
  // This ending is shared by the providerUnavailable and servedIdentityMismatch texts, the two
  // that suggest switching to the local computer.
  const std::string tryAgainLocal = "retry later or switch to This Computer.";
  // An empty detail drops the colon too, leaving "(HTTP 401)" alone. A provider failure without a
  // status says "mid-response" in its place, and a served model or provider that was not named
  // reads as "unreported".
  return {
      {OpenRouterError::keychainUnreadable("Cannot create an item in a locked collection"),
       "The OpenRouter API key could not be read from the keyring: Cannot create an item in a locked collection. "
       "Unlock the login keyring, or allow Zareve Veduri when the system asks, then retry. Nothing was sent.",
       false, false},
      {OpenRouterError::keychainUnreadable("The bus is gone."),
       "The OpenRouter API key could not be read from the keyring: The bus is gone. Unlock the login keyring, or "
       "allow Zareve Veduri when the system asks, then retry. Nothing was sent.",
       false, false},
      {OpenRouterError::counterUnavailable("the tokenizer process exited."),
       "The OpenRouter request could not be measured before sending: the tokenizer process exited. Nothing was sent.",
       false, false},
      {OpenRouterError::counterUnavailable("no tokenizer"),
       "The OpenRouter request could not be measured before sending: no tokenizer. Nothing was sent.", false, false},
      {OpenRouterError::unauthorized(""),
       "OpenRouter rejected the API key (HTTP 401). Check or replace the key in Settings, then retry.", false, false},
      {OpenRouterError::unauthorized("User not found."),
       "OpenRouter rejected the API key (HTTP 401: User not found.). Check or replace the key in Settings, then retry.",
       false, false},
      {OpenRouterError::insufficientCredits(""),
       "Your OpenRouter account is out of credits (HTTP 402). Add credits at https://openrouter.ai, then retry.", false,
       false},
      {OpenRouterError::insufficientCredits("balance 0"),
       "Your OpenRouter account is out of credits (HTTP 402: balance 0). Add credits at https://openrouter.ai, then "
       "retry.",
       false, false},
      {OpenRouterError::forbidden(""),
       "OpenRouter refused the request (HTTP 403). Check the key's limits at https://openrouter.ai, then retry.", false,
       false},
      {OpenRouterError::forbidden("key limit"),
       "OpenRouter refused the request (HTTP 403: key limit). Check the key's limits at https://openrouter.ai, then "
       "retry.",
       false, false},
      {OpenRouterError::rateLimited(""), "OpenRouter is rate-limiting this key (HTTP 429). Wait a minute, then retry.",
       true, false},
      {OpenRouterError::rateLimited("slow down"),
       "OpenRouter is rate-limiting this key (HTTP 429: slow down). Wait a minute, then retry.", true, false},
      {OpenRouterError::providerUnavailable(503, ""),
       "OpenRouter has no Parasail endpoint for this request (HTTP 503). Parasail may be down or overloaded, or your "
       "OpenRouter privacy settings may exclude it. Requests never go to another provider; " +
           tryAgainLocal,
       true, false},
      {OpenRouterError::providerUnavailable(404, "No endpoints found"),
       "OpenRouter has no Parasail endpoint for this request (HTTP 404: No endpoints found). Parasail may be down or "
       "overloaded, or your OpenRouter privacy settings may exclude it. Requests never go to another provider; " +
           tryAgainLocal,
       false, false},
      {OpenRouterError::providerFailed(std::nullopt, ""),
       "The OpenRouter provider failed the request (mid-response). Nothing from it was kept; retry.", true, false},
      {OpenRouterError::providerFailed(std::nullopt, "upstream error"),
       "The OpenRouter provider failed the request (mid-response: upstream error). Nothing from it was kept; retry.",
       true, false},
      {OpenRouterError::providerFailed(502, "bad gateway"),
       "The OpenRouter provider failed the request (HTTP 502: bad gateway). Nothing from it was kept; retry.", true,
       false},
      {OpenRouterError::http(418, ""), "OpenRouter answered HTTP 418. Nothing from it was kept; retry.", false, false},
      {OpenRouterError::http(500, "oops"), "OpenRouter answered HTTP 500: oops. Nothing from it was kept; retry.",
       false, false},
      {OpenRouterError::unreachable("DNS lookup failed"),
       "OpenRouter could not be reached (DNS lookup failed). Check the internet connection, then retry. Nothing was "
       "sent.",
       true, false},
      {OpenRouterError::offline(5),
       "There was no internet connection for 5 minutes, so OpenRouter couldn't be reached. Reconnect, then retry. "
       "Nothing was sent, and nothing done on this computer was lost.",
       false, false},
      {OpenRouterError::connectionLost("reset by peer"),
       "The connection to OpenRouter broke during the response (reset by peer). The partial answer was discarded; "
       "retry.",
       true, false},
      {OpenRouterError::stalled(90),
       "OpenRouter sent nothing for 90 s during a response, so it was cancelled and discarded. Retry.", true, false},
      {OpenRouterError::streamEndedEarly("no [DONE]"),
       "OpenRouter's response ended before it finished (no [DONE]). The partial answer was discarded; retry.", true,
       false},
      {OpenRouterError::malformedStream("bad event"),
       "OpenRouter's response could not be read (bad event). Nothing from it was kept; retry.", false, true},
      {OpenRouterError::servedIdentityMismatch("qwen/qwen3.8-27b", "parasail", std::nullopt, std::nullopt),
       "OpenRouter answered with model unreported from provider unreported, not qwen/qwen3.8-27b from parasail. The "
       "answer was discarded, because only that model and provider are qualified; " +
           tryAgainLocal,
       false, false},
      {OpenRouterError::servedIdentityMismatch("qwen/qwen3.8-27b", "parasail", "other/model", "Other"),
       "OpenRouter answered with model other/model from provider Other, not qwen/qwen3.8-27b from parasail. The answer "
       "was discarded, because only that model and provider are qualified; " +
           tryAgainLocal,
       false, false},
      {OpenRouterError::unexpectedFinish("content_filter"),
       "OpenRouter ended the response with \"content_filter\" instead of an answer. Nothing from it was kept; retry.",
       false, true},
      {OpenRouterError::truncated(20480),
       "OpenRouter's answer was cut off at the token limit (20480 tokens). Nothing from it was kept; retry.", false,
       true},
      {OpenRouterError::stochasticFailurePersisted("empty", 3),
       "OpenRouter returned no usable answer on all 3 attempts (empty); retry.", false, true},
      {OpenRouterError::missingKey(),
       "No OpenRouter API key is saved. Add your key in Settings, or switch Run the AI on to This Computer. Nothing "
       "was sent.",
       false, false},
      {OpenRouterError::thinkingOffUnsupported(),
       "OpenRouter requests are qualified with thinking on only; a thinking-off request was refused before sending.",
       false, false},
  };
}

// Each row is checked by itself, and the marks collected on the way show at the end whether some
// kind has no row.
TEST(OpenRouterError, TextsAndRetryRulesOfEveryCase) {
  // One mark for each of the 21 kinds, indexed by the enum's value. A new kind needs a larger
  // number here as well as a row, since a value of 21 or more would index past the end.
  std::vector<bool> kindSeen(21, false);
  for (const auto& c : errorTable()) {
    // Rows of the same kind share this label, so the text in the failure message tells them apart.
    SCOPED_TRACE(toString(c.error.kind()));
    kindSeen[static_cast<std::size_t>(c.error.kind())] = true;
    EXPECT_EQ(c.error.errorDescription(), c.text);
    // Code that catches a plain std::exception sees only what(), so it has to give the same full
    // text as the description.
    EXPECT_EQ(std::string(c.error.what()), c.text);
    EXPECT_EQ(c.error.isTransient(), c.transient);
    // The error's own answer is checked first, so a failure further down points to the shared rule
    // and not to the error.
    EXPECT_EQ(c.error.allowsAutomaticRetry(), c.automaticRetry);
    // The refusal rule of the language-model callers answers for it.
    EXPECT_EQ(LLMServingRefusal::allowsAutomaticRetry(std::make_exception_ptr(c.error)), c.automaticRetry);
  }
  // A failure prints the enum value of the kind that has no row.
  for (std::size_t kind = 0; kind < kindSeen.size(); ++kind) EXPECT_TRUE(kindSeen[kind]) << "kind " << kind;
}

// With no reason from the keyring, a fixed phrase fills the gap; otherwise the colon would be
// followed directly by a full stop.
TEST(OpenRouterError, EmptyKeyringMessageStillReadsAsASentence) {
  EXPECT_EQ(OpenRouterError::keychainUnreadable("").errorDescription(),
            "The OpenRouter API key could not be read from the keyring: the keyring gave no reason. Unlock the login "
            "keyring, or allow Zareve Veduri when the system asks, then retry. Nothing was sent.");
}

// The client tests compare whole errors, so equality has to notice a difference in any part of the
// payload.
TEST(OpenRouterError, EqualityIsKindAndPayload) {
  EXPECT_EQ(OpenRouterError::http(500, "a"), OpenRouterError::http(500, "a"));
  // Same kind and status, so only the detail can make these two unequal.
  EXPECT_FALSE(OpenRouterError::http(500, "a") == OpenRouterError::http(500, "b"));
  EXPECT_FALSE(OpenRouterError::http(500, "a") == OpenRouterError::http(501, "a"));
  // The details are equal here, so it is the kind that separates them.
  EXPECT_FALSE(OpenRouterError::unauthorized("a") == OpenRouterError::forbidden("a"));
  // A missing status is not the same as any number: a failure in mid-response differs from an HTTP
  // 500 even when neither has a detail.
  EXPECT_FALSE(OpenRouterError::providerFailed(std::nullopt, "") == OpenRouterError::providerFailed(500, ""));
  // Kinds without a payload are equal whenever the kind is.
  EXPECT_EQ(OpenRouterError::missingKey(), OpenRouterError::missingKey());
}

// Cancelling is the user's decision, so a retry would restart work that was just stopped.
TEST(OpenRouterError, CancellationIsNeverRetriedAutomatically) {
  EXPECT_FALSE(LLMServingRefusal::allowsAutomaticRetry(std::make_exception_ptr(CancelledError())));
}

}  // namespace
}  // namespace dedava
