// How one answer of the model server is classified: usable, reasoned or leaked
// reasoning but intact, or a stochastic failure (cut while reasoning, cut while
// answering, looping at its end, empty). The outcome decides whether a request
// returns, retries or fails; its label names the attempt in logs, errors and
// the reasoning journal. Shared by the local and the remote client.
#pragma once

#include "foundation/cancellation.h"
#include "llmserving/llama_server_client.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct LlamaCompletionOutcome {
  enum class Kind {
    reasonedAsRequested,   // reasoning characters
    leakSurvived,          // reasoning characters
    truncatedByReasoning,  // reasoning characters
    truncatedByLeak,       // reasoning characters
    truncatedByAnswer,     // completion tokens
    degenerate,            // whether the answer was cut at the token limit
    clean,
    empty,
  };
  Kind kind = Kind::clean;
  std::int64_t count = 0;
  bool truncatedAnswer = false;

  // "reasoned-as-requested(12ch)", "truncated-by-answer(900tok)", "degenerate", ...
  std::string label() const;
  friend bool operator==(const LlamaCompletionOutcome&, const LlamaCompletionOutcome&) = default;

  static LlamaCompletionOutcome of(Kind kind, std::int64_t count = 0) { return {kind, count, false}; }
  static LlamaCompletionOutcome degenerate(bool truncatedAnswer) { return {Kind::degenerate, 0, truncatedAnswer}; }
};

struct LlamaCompletionClassification {
  enum class Verdict { accept, retry, failNow };
  // What happens to the request's last truncated answer.
  enum class LastTruncated { unchanged, cleared, thisAnswer };
  LlamaCompletionOutcome outcome;
  Verdict verdict = Verdict::accept;
  LastTruncated lastTruncated = LastTruncated::unchanged;
  std::int64_t reasoningCharacters = 0;
  friend bool operator==(const LlamaCompletionClassification&, const LlamaCompletionClassification&) = default;
};

struct LlamaCompletionOutcomes {
  LlamaCompletionOutcomes() = delete;

  static constexpr const char* seedDerivationRevision = "request-content-fnv1a-sorted-json-v4";

  // Pure; the finish reason "length" is compared case-sensitively.
  static LlamaCompletionClassification classify(const LlamaRawCompletion& raw, bool thinkingEnabled);
  // The last 800 user-perceived characters end in one 8- to 160-character
  // piece written four times in a row (64 characters at least).
  static bool hasDegenerateTail(std::string_view text);
  // "LlamaServerClient: response truncated (finish_reason=length) — ..."
  static std::string truncationLine(const LlamaRawCompletion& raw);
  static void logTruncation(const LlamaRawCompletion& raw);
  // Hands the observation to the task's attempt observer, if any.
  static void observe(const TaskContext& task, const LlamaCompletionAttemptObservation& observation);
  // The user-perceived characters of a text.
  static std::int64_t characterCount(const std::optional<std::string>& text);
};

}  // namespace dedava
