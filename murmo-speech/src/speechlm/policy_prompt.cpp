// Prompt policy: language table, prompt validation and planning, output
// budgets and the duration limit.
#include "speechlm/policy.h"

#include "speechlm/utf8_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace murmo_speech::speechlm::policy {

// Turns a request into a validated prompt and checks how much audio and output it may use.
// plan_prompt picks the prompt text, appends the locator if it is absent, lets language_hint add a
// sentence for a known language, and passes the result through validate_prompt last. Language
// codes are resolved by language_name against one table that is built once and then only read.
// output_budget and duration_limit_error stand apart from the prompt path and work from the audio
// duration alone; the first throws PolicyError, the second returns its message.
const std::vector<std::pair<std::string, std::string>>& language_names() {
  static std::once_flag once;
  static std::vector<std::pair<std::string, std::string>> table;
  std::call_once(once, [] {
    // Keys must be lower case and free of '-' and '_', because language_name compares them with a
    // lower-cased part cut at the first separator. A key such as "pt-br" could never match.
    table = {{"en", "English"},    {"ar", "Arabic"},     {"zh", "Chinese"},    {"fr", "French"},
             {"de", "German"},     {"hi", "Hindi"},      {"it", "Italian"},    {"ja", "Japanese"},
             {"es", "Spanish"},    {"ko", "Korean"},     {"pt", "Portuguese"}, {"ru", "Russian"},
             {"th", "Thai"},       {"hy", "Armenian"},   {"nn", "Norwegian"},  {"nb", "Norwegian"},
             {"no", "Norwegian"},  {"bg", "Bulgarian"},  {"hr", "Croatian"},   {"cs", "Czech"},
             {"da", "Danish"},     {"nl", "Dutch"},      {"et", "Estonian"},   {"fi", "Finnish"},
             {"el", "Greek"},      {"he", "Hebrew"},     {"hu", "Hungarian"},  {"id", "Indonesian"},
             {"lv", "Latvian"},    {"lt", "Lithuanian"}, {"mt", "Maltese"},    {"ta", "Tamil"},
             {"bn", "Bengali"},    {"pl", "Polish"},     {"ro", "Romanian"},   {"sk", "Slovak"},
             {"sl", "Slovenian"},  {"sv", "Swedish"},    {"tr", "Turkish"},    {"tl", "Filipino"},
             {"fil", "Filipino"},  {"uk", "Ukrainian"},  {"vi", "Vietnamese"}};
  });
  return table;
}

namespace {

// The first part of a code, lower-cased, or none when it cannot match (a
// character above U+007F other than the Kelvin sign, or ill-formed UTF-8).
std::optional<std::string> matchable_part(std::string_view part) {
  std::string out;
  std::size_t at = 0;
  while (at < part.size()) {
    const auto step = detail::utf8_step(part, at);
    at += step.length;
    if (!step.well_formed) return std::nullopt;
    const char32_t c = step.code_point;
    // The lower-case form of the Kelvin sign is a plain k, so "ko" written with it still finds
    // Korean. Other characters above U+007F, such as an accented e, rule out a match.
    if (c == U'\u212A') {
      out.push_back('k');
    } else if (c > 0x7F) {
      return std::nullopt;
    } else {
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// Strips the code, cuts it at its only separator and looks up the first part. "en-US" and "en-"
// both give English, "zh-Hans-CN" has two separators and gives none, and "-US" gives none because
// its first part is empty. What follows the separator is not checked.
std::optional<std::string> language_name(std::optional<std::string_view> code) {
  if (!code || code->empty()) return std::nullopt;
  const std::string stripped = py_strip(*code);
  const std::size_t separators = static_cast<std::size_t>(
      std::count_if(stripped.begin(), stripped.end(), [](char c) { return c == '-' || c == '_'; }));
  if (separators > 1) return std::nullopt;
  const std::string_view first = std::string_view(stripped).substr(0, stripped.find_first_of("-_"));
  if (first.empty()) return std::nullopt;
  const auto part = matchable_part(first);
  if (!part) return std::nullopt;
  for (const auto& [table_code, name] : language_names()) {
    if (table_code == *part) return name;
  }
  return std::nullopt;
}

std::string validate_prompt(std::string prompt) {
  std::size_t count = 0;
  // The search resumes after each whole match, so occurrences are counted without overlap.
  for (std::size_t at = prompt.find(kAudioLocator); at != std::string::npos;
       at = prompt.find(kAudioLocator, at + kAudioLocator.size())) {
    ++count;
  }
  if (count != 1) throw PolicyError("<|audio|> locator must appear exactly once");
  const std::string_view text = prompt;
  bool placed = text.size() >= kAudioLocator.size() && text.substr(text.size() - kAudioLocator.size()) == kAudioLocator;
  if (placed) {
    const std::string_view before = text.substr(0, text.size() - kAudioLocator.size());
    // The size test guards the look at the second last byte. "Hi <|audio|>" passes, two spaces
    // before the locator fail, and a lone space before it fails because nothing visible remains
    // after stripping.
    placed = !before.empty() && before.back() == ' ' && (before.size() < 2 || before[before.size() - 2] != ' ') &&
             !py_strip(before).empty();
  }
  if (!placed) throw PolicyError("<|audio|> locator must be final and be preceded by exactly one space");
  return prompt;
}

namespace {

bool ends_with_locator(std::string_view prompt) {
  return prompt.size() >= kAudioLocator.size() && prompt.substr(prompt.size() - kAudioLocator.size()) == kAudioLocator;
}

}  // namespace

std::string language_hint(std::string_view prompt, std::optional<std::string_view> language, bool enabled) {
  // The locator is 9 bytes long, so a prompt of 8 or fewer cannot end with it. Such prompts are
  // returned as they are; refusing them is left to validate_prompt.
  if (!enabled || prompt.size() <= 8 || !ends_with_locator(prompt)) return std::string(prompt);
  const auto name = language_name(language);
  if (!name) return std::string(prompt);
  const std::string hint = "The speech is in " + *name + ".";
  if (prompt.find(hint) != std::string_view::npos) return std::string(prompt);
  // The text before the locator loses its trailing whitespace first, so exactly one space joins
  // each part. "Transcribe. <|audio|>" with "de" becomes "Transcribe. The speech is in German.
  // <|audio|>".
  return py_rstrip(prompt.substr(0, prompt.size() - kAudioLocator.size())) + " " + hint + " " +
         std::string(kAudioLocator);
}

namespace {

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

// Uses the configured prompt when no target is given or when the target resolves to English, as
// "en-GB" does; "de" builds "Translate the audio into German. <|audio|>". A non-empty target that
// the table does not know throws, also one made only of spaces.
std::string translation_prompt(const PromptConfig& config, const PromptRequest& request) {
  if (!given(request.target_language)) return config.translate_prompt;
  const auto name = language_name(*request.target_language);
  if (!name) {
    throw PolicyError("target_language " + *request.target_language + " is not supported", "target_language");
  }
  if (*name == "English") return config.translate_prompt;
  return "Translate the audio into " + *name + ". " + std::string(kAudioLocator);
}

}  // namespace

// A request prompt that is not blank wins over everything else, and a translation target is then
// not looked up. plan.language carries the code as the request gave it, not a normalized form.
PromptPlan plan_prompt(const PromptConfig& config, const PromptRequest& request) {
  const bool translate = request.task == 1;
  const std::string override_prompt = request.prompt ? py_strip(*request.prompt) : std::string();
  PromptPlan plan;
  if (translate) {
    plan.language = given(request.target_language) ? *request.target_language : "en";
  } else {
    plan.language = given(request.language) ? *request.language : "und";
  }
  std::string prompt;
  if (!override_prompt.empty()) {
    prompt = override_prompt;
  } else if (translate) {
    prompt = translation_prompt(config, request);
  } else {
    const std::string configured = py_strip(config.prompt);
    prompt = configured.empty() ? config.transcribe_prompt : configured;
  }
  // Only a prompt without a locator gets one. A locator in the wrong place is left there and makes
  // validate_prompt throw.
  if (prompt.find(kAudioLocator) == std::string::npos) prompt += " " + std::string(kAudioLocator);
  // Hints go only into configured transcription prompts. The "und" placeholder is not in the
  // table, so an unknown language adds nothing and hint_added stays false.
  if (!translate && override_prompt.empty()) {
    std::string hinted = language_hint(prompt, plan.language, config.add_language_hint);
    plan.hint_added = hinted != prompt;
    prompt = std::move(hinted);
  }
  plan.prompt = validate_prompt(std::move(prompt));
  plan.custom_prompt = !override_prompt.empty();
  return plan;
}

namespace {

// Whole numbers of token counts as plain decimal, also past the int64 range.
std::string count_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", value);
  return buffer;
}

}  // namespace

std::int64_t output_budget(double duration_seconds, const BudgetLimits& limits) {
  if (limits.max_model_len < 1 || limits.max_output_tokens < 1) {
    throw PolicyError("model and output limits must be positive");
  }
  if (!std::isfinite(duration_seconds) || duration_seconds < 0) {
    throw PolicyError("audio duration must be finite and non-negative");
  }
  // Counted in double: a duration long enough to overflow an integer is
  // refused by the limits below rather than wrapped.
  const double out = 24.0 + std::max(0.0, std::ceil(6.0 * duration_seconds - 1e-9));
  if (out > static_cast<double>(limits.max_output_tokens)) {
    throw PolicyError("duration-derived output budget " + count_text(out) + " exceeds configured maximum " +
                      std::to_string(limits.max_output_tokens));
  }
  // Ten seconds give 128 + 125 = 253, so with the 84 output tokens max_model_len must be at least
  // 337. The audio part counts at least 1, so even empty audio takes 129.
  const double audio = 128.0 + std::max(1.0, std::ceil(12.5 * duration_seconds - 1e-9));
  if (out > static_cast<double>(limits.max_model_len) - audio) {
    throw PolicyError("audio and output need " + count_text(out + audio) + " tokens, max_model_len is " +
                      std::to_string(limits.max_model_len));
  }
  // The conversion has to follow the limit checks, since converting a double outside the int64
  // range is undefined.
  return static_cast<std::int64_t>(out);
}

// A limit of zero or less turns the check off. The message rounds, so 60.04 s against a limit of
// 60 reads "audio is 60.0 s, the limit is 60 s".
std::optional<std::string> duration_limit_error(double duration_seconds, double limit_seconds) {
  if (limit_seconds <= 0 || duration_seconds <= limit_seconds + 1e-6) return std::nullopt;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "audio is %.1f s, the limit is %.0f s", duration_seconds, limit_seconds);
  return std::string(buffer);
}

}  // namespace murmo_speech::speechlm::policy
