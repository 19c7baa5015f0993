// An in-process language-model client for ordering tests, for what a real
// model cannot be made to do: chosen token counts and served context,
// recorded requests with their task values, scripted answers and errors, and
// a serving identity that changes on cue. Unscripted answers come from a
// judge that ranks excerpts by the number in their title, highest first.
#pragma once

#include "llmserving/llama_completing.h"
#include "ordering/clip_ordering_record.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava::testing_support {

struct ScriptedRequest {
  std::vector<LlamaMessage> messages;
  std::string label;               // the task's journal label
  std::int64_t drawGeneration = 0;
  std::int64_t maxTokens = 0;
  bool enableThinking = false;
  std::string schema;
  std::size_t excerpts = 0;
  std::optional<std::size_t> split;  // group A's size for a merge
};

// Clips of one recording whose titles carry their strength ("clip 7"), the
// number the judge ranks by.
std::vector<ClipOrdering::Input> clipsOfStrength(const std::vector<int>& strengths);

class ScriptedLlamaClient : public LlamaCompleting {
 public:
  explicit ScriptedLlamaClient(LLMServingIdentity identity);

  // Input tokens of a counted request; default 100 per excerpt.
  std::function<std::int64_t(const ScriptedRequest&)> countTokens;
  std::int64_t servedContextTokens = 131072;
  // Answers taken in turn before the judge answers; each may throw.
  std::deque<std::function<std::string(const ScriptedRequest&)>> scriptedAnswers;
  // From this many completions on, servingIdentity answers with `switchedIdentity`.
  std::optional<std::size_t> switchIdentityAfter;
  std::optional<LLMServingIdentity> switchedIdentity;

  std::vector<ScriptedRequest> completions() const;
  std::vector<ScriptedRequest> counted() const;
  std::vector<std::string> completionLabels() const;

  // The judge's answer: labels (or group choices) by descending title number.
  static std::string judge(const ScriptedRequest& request);
  static ScriptedRequest describe(const TaskContext& task, const LlamaCompletionRequest& request);

  bool health(const TaskContext& task) override;
  LLMServingIdentity servingIdentity(const TaskContext& task) override;
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override;
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override;
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override;

 private:
  mutable std::mutex mutex_;
  LLMServingIdentity identity_;
  std::vector<ScriptedRequest> completions_;
  std::vector<ScriptedRequest> counted_;
};

}  // namespace dedava::testing_support
