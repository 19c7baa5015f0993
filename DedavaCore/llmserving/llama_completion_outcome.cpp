/*
 * Turns a parsed answer into an outcome, a verdict for the retry loop and an instruction for the
 * remembered truncated answer, and passes attempt reports to an observer. Classification looks
 * first at the finish reason, then at whether the answer is blank, and for a cut answer also at
 * whether its end loops. Reasoning length only refines the result. Reports go through deliver,
 * which publishes the journal label in a thread-local pointer while the hook runs, so code called
 * from the hook can read it back.
 */
#include "llmserving/llama_completion_outcome.h"

#include "foundation/format.h"
#include "foundation/core_log.h"
#include "foundation/unicode_text.h"

#include <vector>

namespace dedava {

namespace {

// Nothing but white space and line breaks (every White_Space scalar).
bool isBlank(std::string_view text) { return unicode_text::trimmedWhitespace(text).empty(); }

}  // namespace

// The unit follows the kind: 340 reasoning characters give "truncated-by-leak(340ch)", while a cut
// answer counts completion tokens.
std::string LlamaCompletionOutcome::label() const {
  const std::string n = formatInteger(count);
  switch (kind) {
    case Kind::reasonedAsRequested: return "reasoned-as-requested(" + n + "ch)";
    case Kind::leakSurvived: return "leak-survived(" + n + "ch)";
    case Kind::truncatedByReasoning: return "truncated-by-reasoning(" + n + "ch)";
    case Kind::truncatedByLeak: return "truncated-by-leak(" + n + "ch)";
    case Kind::truncatedByAnswer: return "truncated-by-answer(" + n + "tok)";
    case Kind::degenerate: return truncatedAnswer ? "degenerate-truncated-answer" : "degenerate";
    case Kind::clean: return "clean";
    case Kind::empty: return "empty";
  }
  // Reached only if kind holds a value outside the enumeration.
  return {};
}

// Absent and empty text both count as 0, so classify treats an empty reasoning member as no
// reasoning.
std::int64_t LlamaCompletionOutcomes::characterCount(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  return static_cast<std::int64_t>(unicode_text::characterCount(*text));
}

bool LlamaCompletionOutcomes::hasDegenerateTail(std::string_view text) {
  // Normalised first, so that repeats written with composed and decomposed accents compare equal.
  const std::string normalized = unicode_text::utf8(unicode_text::nfc(text));
  const auto boundaries = unicode_text::characterBoundaries(normalized);
  // There is one more boundary than there are characters, because character i spans boundaries i
  // to i + 1.
  const std::size_t total = boundaries.empty() ? 0 : boundaries.size() - 1;
  // Limits the work to the tail: of 900 characters, indexes 100 to 899 are examined.
  const std::size_t first = total > 800 ? total - 800 : 0;
  std::vector<std::string_view> characters;
  for (std::size_t i = first; i < total; ++i) {
    characters.push_back(std::string_view(normalized).substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
  }
  const std::size_t n = characters.size();
  if (n < 64) return false;
  // Four copies must fit in the tail, which also keeps i - period below from going under zero.
  // With 64 characters the longest period tried is 16.
  for (std::size_t period = 8; period <= 160 && 4 * period <= n; period += 1) {
    bool repeats = true;
    // Matching the last three periods against the text one period earlier proves four equal
    // copies. With n = 100 and period 20, indexes 40 to 99 are compared with 20 to 79.
    for (std::size_t i = n - 3 * period; i < n && repeats; ++i) repeats = characters[i] == characters[i - period];
    if (repeats) return true;
  }
  return false;
}

LlamaCompletionClassification LlamaCompletionOutcomes::classify(const LlamaRawCompletion& raw, bool thinkingEnabled) {
  using Kind = LlamaCompletionOutcome::Kind;
  using Verdict = LlamaCompletionClassification::Verdict;
  using Last = LlamaCompletionClassification::LastTruncated;
  const bool isAnswerBlank = isBlank(raw.content);
  const std::int64_t reasoning = characterCount(raw.reasoning);
  auto result = [reasoning](LlamaCompletionOutcome outcome, Verdict verdict, Last last) {
    return LlamaCompletionClassification{outcome, verdict, last, reasoning};
  };
  if (raw.finishReason == "length") {
    if (isAnswerBlank) {
      // Cut with neither answer nor reasoning: there is no text to report as truncated, so the
      // remembered answer is dropped.
      if (reasoning == 0) return result(LlamaCompletionOutcome::degenerate(false), Verdict::retry, Last::cleared);
      return result(LlamaCompletionOutcome::of(thinkingEnabled ? Kind::truncatedByReasoning : Kind::truncatedByLeak,
                                               reasoning),
                    Verdict::retry, Last::thisAnswer);
    }
    // Tested before the plain cut, so a looping answer is retried even with thinking off, where an
    // ordinary cut fails at once.
    if (hasDegenerateTail(raw.content)) {
      return result(LlamaCompletionOutcome::degenerate(true), Verdict::retry, Last::thisAnswer);
    }
    auto cut = LlamaCompletionOutcome::of(Kind::truncatedByAnswer, raw.completionTokens);
    if (thinkingEnabled) return result(cut, Verdict::retry, Last::thisAnswer);
    return result(cut, Verdict::failNow, Last::unchanged);
  }
  // Reasoning alone is not an answer: a blank content is retried however long the reasoning is.
  if (isAnswerBlank) return result(LlamaCompletionOutcome::of(Kind::empty), Verdict::retry, Last::cleared);
  if (reasoning == 0) return result(LlamaCompletionOutcome::of(Kind::clean), Verdict::accept, Last::unchanged);
  return result(LlamaCompletionOutcome::of(thinkingEnabled ? Kind::reasonedAsRequested : Kind::leakSurvived, reasoning),
                Verdict::accept, Last::unchanged);
}

std::string LlamaCompletionOutcomes::truncationLine(const LlamaRawCompletion& raw) {
  const std::int64_t reasoning = characterCount(raw.reasoning);
  return "LlamaServerClient: response truncated (finish_reason=length) — prompt=" +
         (raw.promptTokens ? formatInteger(*raw.promptTokens) : std::string("unreported")) +
         "tok completion=" + formatInteger(raw.completionTokens) + "tok reasoning_content=" +
         (reasoning == 0 ? std::string("empty") : formatInteger(reasoning) + " chars") +
         "; response bytes retained only in project-local attempt provenance";
}

void LlamaCompletionOutcomes::logTruncation(const LlamaRawCompletion& raw) { CoreLog::info(truncationLine(raw)); }

void LlamaCompletionOutcomes::observe(const TaskContext& task, const LlamaCompletionAttemptObservation& observation) {
  if (task.attemptTrace) LlamaCompletionAttemptTrace::deliver(task.attemptTrace->observer, task.journalLabel, observation);
}

namespace {
// Points at a label owned by deliver's caller and is set only while a hook runs on this thread.
thread_local const std::string* deliveredLabel = nullptr;
}  // namespace

// Runs the hook and keeps its exceptions from reaching the request, so a failing observer cannot
// change an attempt's result.
void LlamaCompletionAttemptTrace::deliver(const Hook& hook, const std::string& label,
                                          const LlamaCompletionAttemptObservation& report) {
  if (!hook) return;
  // Remembered so that a delivery started inside a hook gives the outer label back when it ends.
  const std::string* outer = deliveredLabel;
  deliveredLabel = &label;
  try {
    hook(report);
  } catch (const std::exception& error) {
    CoreLog::error(std::string("an attempt observer failed: ") + error.what());
  } catch (...) {
    CoreLog::error("an attempt observer failed");
  }
  deliveredLabel = outer;
}

// Outside a delivery this returns a static empty string, so the reference is valid either way.
// During one, it refers to the caller's label and should be copied if needed later.
const std::string& LlamaCompletionAttemptTrace::reportingLabel() {
  static const std::string none;
  return deliveredLabel != nullptr ? *deliveredLabel : none;
}

}  // namespace dedava
