// Everything a client of the local llama-server is set up with. Copied into the
// client; only the target is shared, so the endpoint and key follow restarts.
#pragma once

#include "llmserving/llama_server_launch_config.h"
#include "llmserving/llama_server_target.h"
#include "llmserving/model_sampling_profile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dedava {

struct LlamaServerClientConfig {
  std::shared_ptr<LlamaServerTarget> target;
  std::string modelName;                 // the "model" member of request bodies
  bool requiresModelIdentity = true;     // establish and authorise the served model
  double timeoutSeconds = 60;            // exact-count request and the /props read before it
  double stallToleranceSeconds = 600;    // slot watchdog; finite and not negative
  bool sendThinkingKwarg = true;         // "enable_thinking" in "chat_template_kwargs"
  std::optional<std::int64_t> deterministicSeed;  // base of the wire seeds; none sends no seed
  ModelSamplingProfile sampling;

  // A server the user runs by hand.
  static constexpr const char* operatorEndpoint = "http://127.0.0.1:18142";
  static constexpr double defaultStallToleranceSeconds = 600;
  static constexpr const char* sendThinkingKwargVariable = "DEDAVA_LLAMA_SEND_THINKING_KWARG";
  // False when DEDAVA_LLAMA_SEND_THINKING_KWARG is "0", "false", "no" or "off"
  // (trimmed, any case); true otherwise and when unset.
  static bool defaultSendThinkingKwarg();

  // With a target, the target is used as it is and the endpoint is ignored;
  // without one, a new target holds the endpoint and no key. Validates nothing.
  static LlamaServerClientConfig make(std::string endpoint, std::shared_ptr<LlamaServerTarget> target,
                                      std::string modelName, bool requiresModelIdentity, double timeoutSeconds,
                                      double stallToleranceSeconds, bool sendThinkingKwarg,
                                      std::optional<std::int64_t> deterministicSeed, ModelSamplingProfile sampling);

  static constexpr std::int64_t defaultDeterministicSeed = 0;
  // The client of the locally configured model: its served name and audited
  // profile when a model resolves ("local" and qwen38_27B_UDQ3KXL when none
  // does; the served model's identity is then established from the server),
  // the operator endpoint without a key, seed 0, 60 s and 600 s. Throws
  // AuditedModelResolutionError for a resolved model that is not audited.
  static LlamaServerClientConfig resolvedLocal(const LlamaServerLaunchConfig::Surroundings& surroundings);

  // The target's current endpoint, read under its lock at every call.
  std::string endpoint() const { return target->endpoint(); }
};

}  // namespace dedava
