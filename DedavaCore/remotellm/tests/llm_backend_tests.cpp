/*
 * Pins the names under which the choice of language model backend is stored and passed at launch,
 * and the rules for reading them. A stored value has to match a raw value exactly, while a launch
 * value may be in any letter case and comes before the stored one. The settings live in a scratch
 * folder made anew by each test that needs them.
 */
#include "remotellm/llm_backend.h"

#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dedava {
namespace {

// The raw values and both keys are what existing settings and launch environments contain, so
// changing one here means that those are no longer recognised.
TEST(LLMBackend, RawValuesKeysAndOrder) {
  EXPECT_EQ(rawValue(LLMBackend::local), "local");
  EXPECT_EQ(rawValue(LLMBackend::openRouter), "openrouter");
  EXPECT_EQ(allLLMBackends[0], LLMBackend::local);
  EXPECT_EQ(allLLMBackends[1], LLMBackend::openRouter);
  EXPECT_EQ(LLMBackendSetting::defaultsKey, "Dedava.llmBackend");
  EXPECT_EQ(LLMBackendSetting::environmentKey, "DEDAVA_LLM_BACKEND");
  EXPECT_EQ(LLMBackendSetting::acceptedLaunchValues(), "local or openrouter");
}

TEST(LLMBackend, PersistedChoiceMatchesRawValuesExactly) {
  testing::ScratchFolder folder("llm-backend");
  SettingsStore settings(folder.path() / "settings.json");
  EXPECT_EQ(LLMBackendSetting::persisted(settings), std::nullopt);
  // Other letter cases count as nothing stored, including "openRouter", which is the enumerator's
  // own spelling but not its raw value.
  const std::vector<std::pair<std::string, std::optional<LLMBackend>>> stored{
      {"openrouter", LLMBackend::openRouter}, {"local", LLMBackend::local}, {"OpenRouter", std::nullopt},
      {"openRouter", std::nullopt},           {"LOCAL", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& [text, expected] : stored) {
    settings.setString(std::string(LLMBackendSetting::defaultsKey), text);
    EXPECT_EQ(LLMBackendSetting::persisted(settings), expected) << text;
  }
}

TEST(LLMBackend, LaunchValueIsLowerCasedAndFallsBackToTheSettings) {
  testing::ScratchFolder folder("llm-backend");
  SettingsStore settings(folder.path() / "settings.json");
  using Choice = LLMBackendSetting::LaunchChoice;
  EXPECT_EQ(LLMBackendSetting::fromLaunchValue("OpenRouter"), LLMBackend::openRouter);
  EXPECT_EQ(LLMBackendSetting::fromLaunchValue("LOCAL"), LLMBackend::local);
  EXPECT_EQ(LLMBackendSetting::fromLaunchValue("remote"), std::nullopt);

  // With neither a launch value nor a stored one the choice is local, and no message is given.
  EXPECT_EQ(LLMBackendSetting::atLaunch(std::nullopt, settings), (Choice{LLMBackend::local, std::nullopt}));
  settings.setString(std::string(LLMBackendSetting::defaultsKey), "openrouter");
  EXPECT_EQ(LLMBackendSetting::atLaunch(std::nullopt, settings), (Choice{LLMBackend::openRouter, std::nullopt}));
  // The settings hold "openrouter" at this point, so the result shows that the launch value wins.
  EXPECT_EQ(LLMBackendSetting::atLaunch("Local", settings), (Choice{LLMBackend::local, std::nullopt}));
  EXPECT_EQ(LLMBackendSetting::atLaunch("OPENROUTER", settings), (Choice{LLMBackend::openRouter, std::nullopt}));
  // An invalid launch value does not fall back to the stored "openrouter". It selects local and
  // adds a message naming the variable, the value and what is accepted.
  EXPECT_EQ(LLMBackendSetting::atLaunch("cloud", settings),
            (Choice{LLMBackend::local, "DEDAVA_LLM_BACKEND=cloud is not valid; it must be local or openrouter."}));
}

}  // namespace
}  // namespace dedava
