/*
 * Turns the argument list and an environment map into one HelperOptions, or throws UsageError at
 * the first thing it refuses. One pass takes options with the value after them, whole_number
 * checks the numeric ones, and keys that start with "--asr." go on to set_recognizer_key. Required
 * settings are checked only after the pass, so options may come in any order and a repeated
 * setting keeps its last value. The key is looked up at the end, so a bad option is reported
 * before a missing key.
 */
#include "server/helper_options.h"

#include <charconv>
#include <limits>

namespace murmo_speech::server {

namespace {

// from_chars accepts no leading space or plus sign and stops at the first character that does not
// fit, so the text must be used up to its end: "80a" gives 80 but leaves the "a", and is refused.
// Empty text and numbers too large for Integer come back as an error.
template <typename Integer>
Integer whole_number(const std::string& option, const std::string& text, Integer lowest, Integer highest) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
    throw UsageError(option + " needs a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                     ", not \"" + text + "\"");
  return value;
}

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

void set_recognizer_key(asr::RecognizerConfig& config, const std::string& key, const std::string& value) {
  if (key == "--asr.salm.max_sequences") {
    config.salm.max_sequences = whole_number<std::int32_t>(key, value, 1, 256);
  } else if (key == "--asr.salm.n_ctx_per_sequence") {
    config.salm.n_ctx_per_sequence = whole_number<std::int32_t>(key, value, 1, kInt32Max);
  } else if (key == "--asr.salm.n_batch") {
    config.salm.n_batch = whole_number<std::int32_t>(key, value, 1, kInt32Max);
  } else if (key == "--asr.salm.mtp_draft") {
    config.salm.mtp_draft = whole_number<std::int32_t>(key, value, 0, 15);
  } else {
    throw UsageError("unknown recognizer option " + key +
                     " (known: --asr.salm.max_sequences, --asr.salm.n_ctx_per_sequence, --asr.salm.n_batch, "
                     "--asr.salm.mtp_draft)");
  }
}

}  // namespace

HelperOptions parse_helper_options(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment) {
  if (arguments.empty() || arguments.front() != "serve")
    throw UsageError("the first argument must be the command \"serve\"");
  HelperOptions options;
  options.recognizer.gpu_device = -1;
  bool have_port = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Takes no value, so it must be passed over before the next argument is consumed as one.
    if (option == "--no-ui") continue;
    // Tested before the check for a value, so that a trailing "--api-key" gets this explanation
    // too.
    if (option == "--api-key")
      throw UsageError("--api-key is not accepted: a key on the command line is visible to every user of this "
                       "computer; pass it in the environment variable " + std::string(kApiKeyVariable));
    if (i + 1 >= arguments.size()) throw UsageError("option " + option + " needs a value");
    const std::string& value = arguments[++i];
    if (option == "--host") {
      options.host = value;
    } else if (option == "--port") {
      options.port = whole_number<int>(option, value, 1, 65535);
      have_port = true;
    } else if (option == "--asr-model") {
      options.recognizer.model.path = value;
    } else if (option == "--salm-encoder") {
      options.recognizer.encoder_path = value;
    } else if (option == "--device") {
      // A check only: "cpu" stores nothing, as gpu_device was set before the loop.
      if (value != "cpu")
        throw UsageError("--device " + value + " is not available on this computer; the speech helper runs on "
                         "the processor only (--device cpu)");
    } else if (option == "--read-timeout") {
      options.read_timeout_seconds = whole_number<int>(option, value, 1, 86400);
    } else if (option == "--write-timeout") {
      options.write_timeout_seconds = whole_number<int>(option, value, 1, 86400);
    } else if (option.rfind("--asr.", 0) == 0) {
      set_recognizer_key(options.recognizer, option, value);
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  // Port 0 would mean "any free port" to HelperServer, so a forgotten --port has to be refused
  // here.
  if (!have_port) throw UsageError("--port is required");
  if (options.recognizer.model.path.empty()) throw UsageError("--asr-model is required (the language-model GGUF file)");
  if (options.recognizer.encoder_path.empty())
    throw UsageError("--salm-encoder is required (the speech encoder GGUF file)");
  const auto key = environment.find(kApiKeyVariable);
  if (key == environment.end() || key->second.empty())
    throw UsageError("no API key: set the environment variable " + std::string(kApiKeyVariable) +
                     " to the key clients must send");
  options.api_key = key->second;
  // A sequence never holds more than its own cells.
  options.recognizer.max_model_len = options.recognizer.salm.n_ctx_per_sequence;
  return options;
}

}  // namespace murmo_speech::server
