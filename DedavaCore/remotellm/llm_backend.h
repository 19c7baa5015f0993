// The user's choice of language model: the local server or the remote service.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dedava {

enum class LLMBackend { local, openRouter };

inline constexpr std::array<LLMBackend, 2> allLLMBackends{LLMBackend::local, LLMBackend::openRouter};

// Stored (user settings, launch setting) as these texts; "openrouter" is all lower case.
constexpr std::string_view rawValue(LLMBackend backend) {
  return backend == LLMBackend::openRouter ? "openrouter" : "local";
}

constexpr std::optional<LLMBackend> llmBackendFromRawValue(std::string_view text) {
  for (LLMBackend backend : allLLMBackends) {
    if (rawValue(backend) == text) return backend;
  }
  return std::nullopt;
}

}  // namespace dedava
