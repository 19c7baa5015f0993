// The canned language-model double of a mock launch (DEDAVA_USE_MOCKS): no
// server. Boundary checks of the clip reader are answered by keeping every
// clip's current opening or ending, and a clip ordering (known by its answer
// schema) by keeping the excerpts in the order shown; every other request gets one fixed JSON
// text (DEDAVA_CANNED_LLM_RESPONSE) or a fixed error object. It records what
// it was asked so a run can be inspected afterwards. Counting and preflighted
// completions follow the offline-double rules. One kind of request can be
// held (DEDAVA_MOCK_HELD_REQUEST): it is answered only by a stop, so a run
// can be caught while it waits for the model.
#pragma once

#include "llmserving/llm_serving_identity_offline_double.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class MockLlamaClient : public OfflineLlamaDouble {
 public:
  // The system prompts that open the reader's two boundary-check
  // conversations (the clip reader's own constants).
  struct CheckPrompts {
    std::string openingCheckSystemPrompt;
    std::string endingCheckSystemPrompt;
  };

  static constexpr const char* useMocksVariable = "DEDAVA_USE_MOCKS";
  static constexpr const char* cannedResponseVariable = "DEDAVA_CANNED_LLM_RESPONSE";
  static constexpr const char* heldRequestVariable = "DEDAVA_MOCK_HELD_REQUEST";

  // The shapes of request the double tells apart; a reading is any request
  // that is neither a boundary check nor an ordering.
  enum class RequestKind { reading, openingCheck, endingCheck, ordering };
  static std::string_view toString(RequestKind kind);
  // "reading", "opening-check", "ending-check", "ordering"; nothing for any other text.
  static std::optional<RequestKind> heldKindFromText(std::string_view text);
  // Logged when a held request starts waiting for its stop.
  static std::string heldLogLine(RequestKind kind);
  static constexpr const char* servedModelName = "mock-llama";
  // The answer to a request of no known shape when no canned answer is set.
  static constexpr const char* unrecognizedRequestAnswer = R"({"mockError":"unrecognized request shape"})";

  MockLlamaClient(CheckPrompts checkPrompts, std::optional<std::string> cannedResponseJSON);

  std::optional<std::string> cannedResponseJSON() const;
  void setCannedResponse(std::optional<std::string> json);
  std::optional<std::string> cannedEndingCheckJSON() const;
  void setCannedEndingCheckResponse(std::optional<std::string> json);
  std::optional<std::string> cannedOpeningCheckJSON() const;
  void setCannedOpeningCheckResponse(std::optional<std::string> json);
  void setCompletionDelay(std::uint64_t nanoseconds);
  // A request of this kind waits until its task is stopped, then ends with
  // CancelledError; nothing holds the others.
  void holdRequests(std::optional<RequestKind> kind);

  std::vector<std::int64_t> observedDrawGenerations() const;
  std::size_t completeCalls() const;
  std::vector<LlamaMessage> lastCompletionMessages() const;
  std::vector<std::vector<LlamaMessage>> completionMessageLog() const;

  bool health(const TaskContext& task) override;
  LLMServingIdentity servingIdentity(const TaskContext& task) override;
  // Records the call, waits the delay (a stop ends it with CancelledError;
  // the call stays recorded) and answers; never refuses a request.
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override;

  // {"clips":[{"clip":N,"opening":{"unit":"U..","quote":<as shown>}},...]}
  // for every "CLIP N: ... — opens U.. quote <json>" line of a check turn.
  static std::string keepEveryOpening(const std::string& checkTurn);
  static std::string keepEveryEnding(const std::string& checkTurn);

 private:
  RequestKind kindOf(const LlamaCompletionRequest& request) const;

  const CheckPrompts checkPrompts_;
  mutable std::mutex mutex_;
  std::optional<std::string> cannedResponseJSON_;
  std::optional<std::string> cannedEndingCheckJSON_;
  std::optional<std::string> cannedOpeningCheckJSON_;
  std::uint64_t completionDelayNanoseconds_ = 0;
  std::optional<RequestKind> heldKind_;
  std::vector<std::int64_t> observedDrawGenerations_;
  std::vector<LlamaMessage> lastCompletionMessages_;
  std::vector<std::vector<LlamaMessage>> completionMessageLog_;
};

}  // namespace dedava
