// Prompt and text policy of the speech-LM engine: the language table, prompt
// validation and planning, output budgets and the duration limit (what a
// request's prompt is and how much it may produce), and the text side: one
// whitespace set and stripping by it, UTF-8 repair of decoded output, speaker
// tag removal, the incremental response-text stream, the near-silence test
// and token usage. Everything here is pure and may run on any thread, except a
// ResponseTextStream, which one thread uses at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmo_speech::speechlm::policy {

// The placeholder that marks where the audio rows go in a prompt.
inline constexpr std::string_view kAudioLocator = "<|audio|>";

// A bad request. param names the request parameter at fault
// ("target_language"), or is empty when no single parameter is.
class PolicyError : public std::invalid_argument {
 public:
  explicit PolicyError(const std::string& message, std::string param = {})
      : std::invalid_argument(message), param_(std::move(param)) {}
  const std::string& param() const { return param_; }

 private:
  std::string param_;
};

// ---- Prompt policy -------------------------------------------------------

// The 43 supported (code, English name) pairs in their fixed order; codes are
// lower case and names repeat (three codes name Norwegian, two Filipino).
const std::vector<std::pair<std::string, std::string>>& language_names();

// English name of a language code ("en-US", " EN ", "en_gb" give English), or
// none for a code the table does not know.
std::optional<std::string> language_name(std::optional<std::string_view> code);

// Returns the prompt when it holds the locator exactly once, at its end,
// after exactly one space and some visible text; throws PolicyError.
std::string validate_prompt(std::string prompt);

// Puts "The speech is in <name>." before the final locator when enabled and
// the language is known; otherwise, or when the hint is already there, the
// prompt comes back unchanged.
std::string language_hint(std::string_view prompt, std::optional<std::string_view> language, bool enabled);

struct PromptConfig {
  std::string transcribe_prompt;
  std::string translate_prompt;
  std::string prompt;  // replaces transcribe_prompt when not blank
  bool add_language_hint = true;
};

struct PromptRequest {
  std::int32_t task = 0;  // 1 translate, anything else transcribe
  std::optional<std::string> prompt;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
};

struct PromptPlan {
  std::string prompt;    // validated
  std::string language;  // language of the output ("und" when unknown)
  bool custom_prompt = false;
  bool hint_added = false;
};

PromptPlan plan_prompt(const PromptConfig& config, const PromptRequest& request);

struct BudgetLimits {
  std::int64_t max_model_len = 0;
  std::int64_t max_output_tokens = 0;
};

// Output tokens a request of this many audio seconds may produce: 24 plus six
// per second; throws PolicyError when that, or audio plus output, does not
// fit the limits.
std::int64_t output_budget(double duration_seconds, const BudgetLimits& limits);

// "audio is %.1f s, the limit is %.0f s" when the audio is longer than a
// positive limit (1e-6 s of slack), else none.
std::optional<std::string> duration_limit_error(double duration_seconds, double limit_seconds);

// ---- Text policy ---------------------------------------------------------

// The 29 whitespace code points every strip and trim of the library uses.
bool py_isspace(char32_t code_point);
std::string py_strip(std::string_view text);
std::string py_rstrip(std::string_view text);
// The final response text of a decoded output (stripped).
std::string response_text(std::string_view text);

// Every ill-formed sequence becomes U+FFFD, also one cut off at the end.
std::string utf8_lossy(std::string_view text);
// As utf8_lossy, but a sequence cut off by the end is dropped.
std::string utf8_finish(std::string_view text);
// Trailing bytes (0 to 3) that begin a valid but unfinished character.
std::size_t utf8_pending(std::string_view text);

// Removes "<spk:N>" tags (any case) with the spaces after them, and trailing
// spaces.
std::string strip_speaker_tags(std::string_view text);

// Turns decoded pieces into visible text as they arrive: leading whitespace is
// dropped and inner whitespace is held back until something visible follows,
// so the concatenated output is the stripped response.
struct ResponseTextStream {
  bool started = false;
  std::string pending;

  std::string push(std::string_view piece);
};

// True for no samples, or when every sample is below 0.001 in magnitude and
// the root mean square is below 3e-5. A NaN or infinite sample is no
// silence: false (callers refuse such audio first, see finite_samples_error).
bool near_silent(const float* samples, std::size_t count);

// Why the samples cannot be used: the first that is NaN or infinite, by
// index; none when every sample is a finite number.
std::optional<std::string> finite_samples_error(const float* samples, std::size_t count);

struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::optional<std::int64_t> audio_tokens;
};

Usage decode_usage(std::int64_t text_tokens, std::int64_t audio_tokens, std::int64_t completion_tokens, bool stopped);
// Adds one pass's usage to a total; audio of two passes over the same audio
// is counted once.
void add_usage(std::optional<Usage>& total, const std::optional<Usage>& add);

}  // namespace murmo_speech::speechlm::policy
