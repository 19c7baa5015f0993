// The reasoning audit: a package's reasoning journal as plain text for a
// person judging how the model reasoned during a run: how many attempts
// reasoned, how often the reasoning budget's wrap-up fired or the tokens ran
// out without it, which reasoning ended in a loop, how long decoding took,
// and one block per attempt with the end of its reasoning. For diagnostics
// only (the llm-reasoning-audit developer command); nothing in the
// application shows it.
#pragma once

#include "remotellm/llm_reasoning_journal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

class LLMReasoningAudit {
 public:
  LLMReasoningAudit() = delete;

  struct Line {
    LLMReasoningJournal::Record record;
    bool capped = false;               // the budget ran out and the wrap-up message was sent
    bool tailRepeats = false;          // the model's own reasoning ends in a loop
    bool ranOutWithoutWrapUp = false;  // reasoned, had an unfired wrap-up, finished by "length"
    friend bool operator==(const Line&, const Line&) = default;
  };

  struct Summary {
    std::int64_t attempts = 0;
    std::int64_t thinkingAttempts = 0;
    std::int64_t cappedAttempts = 0;
    std::int64_t tailRepeatAttempts = 0;
    std::int64_t ranOutWithoutWrapUpAttempts = 0;
    std::optional<double> decodeSecondsTotal;
    std::optional<double> decodeSecondsCapped;
    std::optional<double> decodeTokensPerSecondMedian;
    std::optional<std::int64_t> reasoningCharsCappedMedian;
    std::optional<std::int64_t> reasoningCharsUncappedMedian;
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  struct Report {
    std::vector<Line> lines;  // in journal order
    Summary summary;
    std::vector<std::string> unreadable;
    friend bool operator==(const Report&, const Report&) = default;
  };

  static Report report(const std::filesystem::path& packageURL);
  static Line line(const LLMReasoningJournal::Record& record);
  static Summary summarize(const std::vector<Line>& lines);
  // The summary of every line, then one block per selected line (all, or
  // only the capped ones) with the last `tailCharacters` characters of its
  // reasoning, or all of it.
  static std::string render(const Report& report, std::int64_t tailCharacters, bool fullReasoning, bool cappedOnly);

  static std::optional<double> median(std::vector<double> values);
  // The reasoning without the wrap-up message the client added when it fired.
  static std::string modelsOwnTail(const LLMReasoningJournal::Record& record);
  // "89s", "1.5min", "1.50h".
  static std::string duration(double seconds);
  // Six spaces before every line.
  static std::string indent(const std::string& text);
};

}  // namespace dedava
