/*
 * Reads the backend choice from two sources, the launch value and the stored setting, and decides
 * between them in atLaunch. Stored text must match exactly, while launch text is lower-cased
 * first.
 */
#include "remotellm/llm_backend.h"

#include "foundation/format.h"
#include "runtime/settings_store.h"

namespace dedava {

std::optional<LLMBackend> LLMBackendSetting::persisted(const SettingsStore& settings) {
  const auto stored = settings.string(std::string(defaultsKey));
  return stored ? llmBackendFromRawValue(*stored) : std::nullopt;
}

std::optional<LLMBackend> LLMBackendSetting::fromLaunchValue(std::string_view value) {
  return llmBackendFromRawValue(asciiLowercased(value));
}

std::string LLMBackendSetting::acceptedLaunchValues() {
  std::string text;
  for (LLMBackend backend : allLLMBackends) {
    if (!text.empty()) text += " or ";
    text += rawValue(backend);
  }
  return text;
}

LLMBackendSetting::LaunchChoice LLMBackendSetting::atLaunch(const std::optional<std::string>& launchValue,
                                                            const SettingsStore& settings) {
  // Settings are read only when no launch value is given.
  if (!launchValue) return {persisted(settings).value_or(LLMBackend::local), std::nullopt};
  if (auto backend = fromLaunchValue(*launchValue)) return {*backend, std::nullopt};
  // A refused value does not fall back to the stored choice. An empty value counts as given and is
  // refused too; the message repeats the value as typed.
  return {LLMBackend::local, std::string(environmentKey) + "=" + *launchValue + " is not valid; it must be " +
                                 acceptedLaunchValues() + "."};
}

}  // namespace dedava
