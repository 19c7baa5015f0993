// Prompt policy: the language table, prompt validation and planning, output
// budgets and the duration limit.
#include "speechlm/policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace policy = murmo_speech::speechlm::policy;

// Inputs are run through the policy functions and compared with exact strings, the wording of
// refusals included, so a changed message fails here too. policy_error_of turns a refusal into a
// plain pair of message and parameter name. The planning tests go through plan_prompt, which
// brings together what the earlier tests check alone: the language lookup, the locator rule and
// the hint. No test leaves state behind for another, so their order does not matter.
const std::string kDefaultPrompt = "Transcribe the audio. <|audio|>";
const std::string kTranslatePrompt = "Translate the audio into English. <|audio|>";

policy::PromptConfig default_config() {
  policy::PromptConfig config;
  config.transcribe_prompt = kDefaultPrompt;
  config.translate_prompt = kTranslatePrompt;
  config.add_language_hint = true;
  return config;
}

// Catches PolicyError only; another exception type escapes and fails the test. The text for a call
// that did not throw differs from the expected messages, so a missing refusal shows up plainly.
template <typename Call>
std::pair<std::string, std::string> policy_error_of(Call call) {
  try {
    call();
  } catch (const policy::PolicyError& error) {
    return {error.what(), error.param()};
  }
  return {"(no error)", ""};
}

TEST(PromptPolicyTest, LanguageTableHasFortyThreeCodesInOrder) {
  const auto& table = policy::language_names();
  ASSERT_EQ(table.size(), 43u);
  EXPECT_EQ(table.front(), (std::pair<std::string, std::string>{"en", "English"}));
  EXPECT_EQ(table[16], (std::pair<std::string, std::string>{"no", "Norwegian"}));
  EXPECT_EQ(table[40], (std::pair<std::string, std::string>{"fil", "Filipino"}));
  EXPECT_EQ(table.back(), (std::pair<std::string, std::string>{"vi", "Vietnamese"}));
  // Comparing addresses pins that repeated calls return one and the same table.
  EXPECT_EQ(&table, &policy::language_names());
}

TEST(PromptPolicyTest, LanguageNames) {
  // Case and outer whitespace do not count, and one part after "-" or "_" is dropped: "en-US" is
  // looked up as "en". A second such part, as in "en-us-x", or nothing before the separator gives
  // no name.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"en-US", "English"},
      {"  EN \t", "English"},
      {"en_gb", "English"},
      {"nb", "Norwegian"},
      {"no", "Norwegian"},
      {"fil", "Filipino"},
      {"DE", "German"},
      {"s\xE2\x84\xAA", "Slovak"},         // the Kelvin sign reads as "k"
      {"\xE2\x84\xAA" "o", "Korean"},      // Kelvin sign + "o" reads as "ko"
      {"en-us-x", std::nullopt},
      {"-en", std::nullopt},
      {"_en", std::nullopt},
      {"xx", std::nullopt},
      {"\xC3\xA9n", std::nullopt},
      {"e\xFF", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [code, name] : cases) {
    // The view refers to the string inside cases, which outlives the call. A missing code stays
    // distinct from an empty one.
    const std::optional<std::string_view> view = code ? std::optional<std::string_view>(*code) : std::nullopt;
    EXPECT_EQ(policy::language_name(view), name) << code.value_or("(none)");
  }
}

TEST(PromptPolicyTest, PromptValidation) {
  const std::string exactly_once = "<|audio|> locator must appear exactly once";
  const std::string final_one_space = "<|audio|> locator must be final and be preceded by exactly one space";
  // An empty message marks a valid prompt. The number of locators is judged before their place: "A
  // <|audio|> B <|audio|>" breaks both rules and is refused for the count.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Some words <|audio|>", ""},
      {"x <|audio|>", ""},
      {"Some words  <|audio|>", final_one_space},
      {"Some <|audio|> words", final_one_space},
      {"A <|audio|> B <|audio|>", exactly_once},
      {"no locator", exactly_once},
      {" <|audio|>", final_one_space},
      {"<|audio|>", final_one_space},
      {"\xE3\x80\x80 <|audio|>", final_one_space},  // only whitespace before the space
      {"words\t<|audio|>", final_one_space},
  };
  for (const auto& [prompt, message] : cases) {
    if (message.empty()) {
      // A valid prompt comes back unchanged.
      EXPECT_EQ(policy::validate_prompt(prompt), prompt);
    } else {
      EXPECT_EQ(policy_error_of([&] { policy::validate_prompt(prompt); }).first, message) << prompt;
    }
  }
}

TEST(PromptPolicyTest, LanguageHint) {
  EXPECT_EQ(policy::language_hint(kDefaultPrompt, "fr", true),
            "Transcribe the audio. The speech is in French. <|audio|>");
  // The run of spaces before the locator is replaced, so three spaces do not survive around the
  // hint.
  EXPECT_EQ(policy::language_hint("Transcribe.   <|audio|>", "de-AT", true),
            "Transcribe. The speech is in German. <|audio|>");
  EXPECT_EQ(policy::language_hint(kDefaultPrompt, "fr", false), kDefaultPrompt);
  EXPECT_EQ(policy::language_hint(kDefaultPrompt, std::nullopt, true), kDefaultPrompt);
  // A code without a name in the table adds no hint and raises no error.
  EXPECT_EQ(policy::language_hint(kDefaultPrompt, "und", true), kDefaultPrompt);
  // language_hint does not validate: a bare locator still gets the sentence, with its leading
  // space, and a prompt without a final locator is returned as it is.
  EXPECT_EQ(policy::language_hint("<|audio|>", "fr", true), " The speech is in French. <|audio|>");
  EXPECT_EQ(policy::language_hint("short", "fr", true), "short");
  EXPECT_EQ(policy::language_hint("Transcribe <|audio|> now", "fr", true), "Transcribe <|audio|> now");
  // A prompt that already holds the sentence is left alone even when it is not next to the
  // locator, so it is not added twice.
  const std::string hinted = "The speech is in French. Transcribe. <|audio|>";
  EXPECT_EQ(policy::language_hint(hinted, "fr", true), hinted);
}

TEST(PromptPolicyTest, PlanningTranslation) {
  const policy::PromptConfig config = default_config();
  // The leading 1 asks for translation and 0 for transcription; then come the caller's own prompt,
  // the spoken language and the target language.
  policy::PromptRequest to_german{1, std::nullopt, "en", "de"};
  const policy::PromptPlan german = policy::plan_prompt(config, to_german);
  EXPECT_EQ(german.prompt, "Translate the audio into German. <|audio|>");
  EXPECT_EQ(german.language, "de");
  EXPECT_FALSE(german.custom_prompt);
  EXPECT_FALSE(german.hint_added);

  // English in any of these spellings, a missing target and an empty one use the configured
  // translation prompt. The plan reports the target as the caller wrote it, so "EN-gb" stays
  // "EN-gb", and "en" stands in when there is none.
  for (const std::optional<std::string>& target : {std::optional<std::string>("en"), std::optional<std::string>("EN-gb"),
                                                   std::optional<std::string>(), std::optional<std::string>("")}) {
    const policy::PromptPlan english = policy::plan_prompt(config, {1, std::nullopt, "fr", target});
    EXPECT_EQ(english.prompt, kTranslatePrompt);
    EXPECT_EQ(english.language, target && !target->empty() ? *target : "en");
  }

  const auto [message, param] = policy_error_of([&] { policy::plan_prompt(config, {1, std::nullopt, "en", "xx"}); });
  EXPECT_EQ(message, "target_language xx is not supported");
  EXPECT_EQ(param, "target_language");
  // The caller's own prompt wins over an unknown target.
  const policy::PromptPlan own = policy::plan_prompt(config, {1, "  Say it in Klingon.  ", std::nullopt, "xx"});
  // The own prompt is stripped and the locator added behind one space. The unknown target is still
  // reported as the language.
  EXPECT_EQ(own.prompt, "Say it in Klingon. <|audio|>");
  EXPECT_EQ(own.language, "xx");
  EXPECT_TRUE(own.custom_prompt);
}

TEST(PromptPolicyTest, PlanningTranscription) {
  policy::PromptConfig config = default_config();
  const policy::PromptPlan french = policy::plan_prompt(config, {0, std::nullopt, "fr", std::nullopt});
  EXPECT_EQ(french.prompt, "Transcribe the audio. The speech is in French. <|audio|>");
  EXPECT_EQ(french.language, "fr");
  EXPECT_TRUE(french.hint_added);

  const policy::PromptPlan unknown = policy::plan_prompt(config, {0, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(unknown.prompt, kDefaultPrompt);
  EXPECT_EQ(unknown.language, "und");
  EXPECT_FALSE(unknown.hint_added);

  // A caller's own prompt gets no hint although the language is known and hints are switched on.
  const policy::PromptPlan own = policy::plan_prompt(config, {0, "Write what you hear.", "fr", std::nullopt});
  EXPECT_EQ(own.prompt, "Write what you hear. <|audio|>");
  EXPECT_TRUE(own.custom_prompt);
  EXPECT_FALSE(own.hint_added);

  // From here the configured prompt replaces the default one. An own prompt of blanks counts as
  // none, so the configured text is used, stripped and hinted.
  config.prompt = "  Configured prompt. <|audio|> ";
  EXPECT_EQ(policy::plan_prompt(config, {0, "   ", "de", std::nullopt}).prompt,
            "Configured prompt. The speech is in German. <|audio|>");
  config.add_language_hint = false;
  EXPECT_EQ(policy::plan_prompt(config, {0, std::nullopt, "de", std::nullopt}).prompt, "Configured prompt. <|audio|>");

  // An own prompt that already contains a locator gets no second one; it has to meet the locator
  // rule itself.
  EXPECT_EQ(policy_error_of([&] { policy::plan_prompt(config, {0, "A <|audio|> B", std::nullopt, std::nullopt}); }).first,
            "<|audio|> locator must be final and be preceded by exactly one space");
}

TEST(PromptPolicyTest, OutputBudgets) {
  const policy::BudgetLimits limits{73728, 21664};
  // The values fit 24 tokens plus 6 per second: 10 s gives 24 + 60 = 84, and 1/6 s gives 25.
  // Negative zero passes as a duration of zero.
  EXPECT_EQ(policy::output_budget(10.0, limits), 84);
  EXPECT_EQ(policy::output_budget(0.0, limits), 24);
  EXPECT_EQ(policy::output_budget(-0.0, limits), 24);
  EXPECT_EQ(policy::output_budget(1.0 / 6.0, limits), 25);

  struct Refusal {
    double seconds;
    policy::BudgetLimits limits;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // At 1000 s the budget is 24 + 6000 = 6024, just over the maximum of 6000. In the second case 84
  // of the 337 tokens are output, which leaves 253 for the audio.
  const std::vector<Refusal> refusals = {
      {1000.0, {73728, 6000}, "duration-derived output budget 6024 exceeds configured maximum 6000"},
      {10.0, {300, 21664}, "audio and output need 337 tokens, max_model_len is 300"},
      {10.0, {0, 21664}, "model and output limits must be positive"},
      {10.0, {73728, 0}, "model and output limits must be positive"},
      {-1.0, limits, "audio duration must be finite and non-negative"},
      {nan, limits, "audio duration must be finite and non-negative"},
      {infinity, limits, "audio duration must be finite and non-negative"},
  };
  for (const Refusal& r : refusals) {
    const auto [message, param] = policy_error_of([&] { policy::output_budget(r.seconds, r.limits); });
    EXPECT_EQ(message, r.message) << r.seconds;
    // These refusals name no request parameter.
    EXPECT_EQ(param, "");
  }
  // A duration beyond any integer count is refused, not wrapped.
  EXPECT_EQ(policy_error_of([&] { policy::output_budget(1e300, limits); }).first.rfind("duration-derived output budget ", 0),
            0u);
}

TEST(PromptPolicyTest, DurationLimitMessage) {
  // An excess of half a microsecond is tolerated, and a limit of 0 means no limit.
  EXPECT_EQ(policy::duration_limit_error(3600.0000005, 3600), std::nullopt);
  EXPECT_EQ(policy::duration_limit_error(10.0, 0), std::nullopt);
  EXPECT_EQ(policy::duration_limit_error(3600.0, 3600), std::nullopt);
  EXPECT_EQ(policy::duration_limit_error(3600.5, 3600), "audio is 3600.5 s, the limit is 3600 s");
  // The duration is printed with one decimal, so 4000.04 reads as 4000.0.
  EXPECT_EQ(policy::duration_limit_error(4000.04, 3600), "audio is 4000.0 s, the limit is 3600 s");
}

}  // namespace
