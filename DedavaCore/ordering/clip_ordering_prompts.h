// The wire contract between the clip ordering and the language model: the
// constants every ordering request carries, the two system prompts, the user
// message presenting a set of excerpts (one set to order, or two ordered
// groups to merge), the closed answer schemas, the strict decoding of an
// answer into positions, and the ordering's error with its user texts.
#pragma once

#include "llmserving/llama_completing.h"
#include "llmserving/llm_serving_refusal.h"
#include "ordering/clip_ordering_record.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::ClipOrdering {

inline constexpr std::string_view stage = "clip-ordering";
inline constexpr std::string_view promptRevision = "clip-ordering-v2";
inline constexpr std::int64_t targetInputTokens = 28000;
inline constexpr std::int64_t completionAllowanceTokens = 20480;
inline constexpr int drawsPerComparison = 2;
inline constexpr int passes = 3;

// Invalid answers may be drawn again; the other cases are final.
class OrderingError : public std::runtime_error, public AutomaticRetryClassified {
 public:
  enum class Kind { invalidAnswer, invalidInput, cannotCompareWithinBudget };

  static OrderingError invalidAnswer(std::string detail);
  static OrderingError invalidInput(std::string detail);
  static OrderingError cannotCompareWithinBudget();

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The description shown to the user (also what()).
  std::string description() const { return what(); }
  bool allowsAutomaticRetry() const override { return kind_ == Kind::invalidAnswer; }

  friend bool operator==(const OrderingError& a, const OrderingError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  OrderingError(Kind kind, std::string detail, const std::string& description)
      : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// System message of a whole-set order, and of a merge of two groups.
extern const std::string_view systemPrompt;
extern const std::string_view mergeSystemPrompt;

// The system and user messages presenting the inputs, labelled C0, C1, ...
// in the given order. With a split s (0 <= s <= n), positions 0 ... s-1 form
// group A and s ... n-1 group B, to be merged.
std::vector<LlamaMessage> messages(const std::vector<Input>& inputs, std::optional<std::size_t> split);

// The third message of a redrawn answer, after a failure with this description.
LlamaMessage retryFeedbackMessage(const std::string& failureDescription);

// {"order": [strings]}, closed; built once per process.
const LlamaJSONSchema& answerSchema();
// answerSchema without a split; with one, {"merge": [n of "A" or "B"]}, closed.
LlamaJSONSchema responseSchema(std::size_t count, std::optional<std::size_t> split);

// The answered order as positions 0 ... n-1. Throws OrderingError
// (invalidAnswer) for anything but an exact answer: one expected key, an
// array of strings, a permutation of the labels or a valid interleaving of
// the two groups. Repeated keys are refused like any other extra key.
std::vector<std::size_t> decode(std::string_view text, std::size_t count, std::optional<std::size_t> split);

}  // namespace dedava::ClipOrdering
