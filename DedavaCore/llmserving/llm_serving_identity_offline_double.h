// Backends that answer without a server (the canned double of the mock
// services) yet keep every rule of the real path: requests are counted and
// preflighted, a preflight is checked against the request actually submitted,
// and every answer carries a valid identity of the offline binding class.
#pragma once

#include "llmserving/llama_completing.h"

#include <cstdint>
#include <string>

namespace dedava {

// The identity of an offline double serving under `servedModelName` (a fixed,
// valid name). Throws std::runtime_error when the configured context size is
// not valid.
LLMServingIdentity offlineDoubleServingIdentity(const std::string& servedModelName);
// The identity for "dedava-offline-double", built once per process.
const LLMServingIdentity& defaultOfflineDoubleServingIdentity();

struct LlamaOfflineExactInputCount {
  LlamaOfflineExactInputCount() = delete;
  static constexpr const char* counterIdentity = "offline-test-double-v1";
  // One token per started four bytes of the body the local client would send.
  static LlamaExactInputCount count(const LlamaCompletionRequest& request, std::int64_t servedContextTokens);
};

class OfflineLlamaDouble : public LlamaCompleting {
 public:
  // count() with the launcher's configured context size.
  LlamaExactInputCount exactInputTokens(const TaskContext& task, const LlamaCompletionRequest& request) override;
  // Refuses a drifted body, a preflight that does not fit and a foreign
  // preflight, in that order; then answers with complete().
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override;
};

}  // namespace dedava
