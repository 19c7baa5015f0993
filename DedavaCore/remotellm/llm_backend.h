// The user's choice of language model: the local server or the remote service.
// It is kept in the user's settings and can be overridden at launch.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

class SettingsStore;

enum class LLMBackend { local, openRouter };

inline constexpr std::array<LLMBackend, 2> allLLMBackends{LLMBackend::local, LLMBackend::openRouter};

// Stored (user settings, launch setting) as these texts; "openrouter" is all lower case.
constexpr std::string_view rawValue(LLMBackend backend) {
  return backend == LLMBackend::openRouter ? "openrouter" : "local";
}

// Exact, case-sensitive: "OpenRouter" names no backend.
constexpr std::optional<LLMBackend> llmBackendFromRawValue(std::string_view text) {
  for (LLMBackend backend : allLLMBackends) {
    if (rawValue(backend) == text) return backend;
  }
  return std::nullopt;
}

struct LLMBackendSetting {
  LLMBackendSetting() = delete;

  // The settings key of the user's choice, and the launch setting (launch
  // argument or environment variable) that overrides it.
  static constexpr std::string_view defaultsKey = "Dedava.llmBackend";
  static constexpr std::string_view environmentKey = "DEDAVA_LLM_BACKEND";

  // The backend whose raw value is stored under defaultsKey; none when nothing
  // is stored or the text is not exactly a raw value. Never fails.
  static std::optional<LLMBackend> persisted(const SettingsStore& settings);

  // A launch value, lower-cased first (so "OpenRouter" selects openRouter);
  // none when it names no backend.
  static std::optional<LLMBackend> fromLaunchValue(std::string_view value);

  // The raw values of every backend in order, joined by " or ": what a
  // refused launch value is told it must be ("local or openrouter").
  static std::string acceptedLaunchValues();

  struct LaunchChoice {
    LLMBackend backend = LLMBackend::local;
    // For a refused launch value: environmentKey, "=", the value, " is not
    // valid; it must be " and the accepted values, ".".
    std::optional<std::string> refusal;
    friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
  };
  // The launch value when one is given (a refused one falls back to local),
  // else the persisted choice, else local.
  static LaunchChoice atLaunch(const std::optional<std::string>& launchValue, const SettingsStore& settings);
};

}  // namespace dedava
