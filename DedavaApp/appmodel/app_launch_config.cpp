/*
 * Builds the launch configuration from command-line arguments, environment variables and stored
 * settings. LaunchArguments sorts the arguments into values, flags and unknown ones; LaunchReader
 * looks a key up there and then in the environment; fromEnvironment goes through the settings and
 * gathers refused values in one list. A refused value does not end the launch here: its setting
 * stays off, empty or as a fresh configuration has it. startupRefusals later turns the refused
 * values and the unknown arguments into sentences to report.
 */
#include "appmodel/app_launch_config.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "llmserving/mock_llama_client.h"
#include "remotellm/openrouter_endpoint.h"
#include "transcript/speech_text.h"

#include <algorithm>
#include <cmath>

// POSIX leaves this declaration to the program; processEnvironment walks the table.
extern char** environ;

namespace dedava {

namespace {

constexpr std::string_view argumentPrefix = "--dedava-";

// The substr call stops at the end of the text, so a text shorter than the prefix compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Changes a to z alone, whatever the locale, so that a key comes out the same everywhere.
std::string asciiUppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& table, const std::string& key) {
  auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// The settings reader of one launch: arguments, then flags, then environment.
class LaunchReader {
 public:
  LaunchReader(const std::map<std::string, std::string>& environment, const LaunchArguments& arguments)
      : environment_(environment), arguments_(arguments) {}

  // On for 1, true, yes, y and on, off for 0, false, no, n, off and an empty
  // value, in any letter case; any other value is refused (and off).
  bool boolean(const std::string& key, std::vector<AppLaunchConfig::InvalidValue>& invalid) const {
    // A value in the arguments wins over a bare flag, which counts as 1, and both win over the
    // environment. With --dedava-use-mocks=0 the result is false even if the environment holds
    // DEDAVA_USE_MOCKS=1.
    std::optional<std::string> text = lookup(arguments_.values, key);
    if (!text && arguments_.flags.count(key)) text = "1";
    if (!text) text = lookup(environment_, key);
    if (!text) return false;
    const std::string word = asciiLowercased(*text);
    if (word == "1" || word == "true" || word == "yes" || word == "y" || word == "on") return true;
    if (!(word.empty() || word == "0" || word == "false" || word == "no" || word == "n" || word == "off")) {
      invalid.push_back({key, *text, std::string(AppLaunchConfig::booleanForm)});
    }
    return false;
  }

  std::optional<std::filesystem::path> url(const std::string& key) const {
    std::optional<std::string> text = lookup(arguments_.values, key);
    // An empty argument falls through to the environment here, whereas the string method takes it
    // as given. Neither of the two looks at bare flags.
    if (!text || text->empty()) text = lookup(environment_, key);
    if (!text || text->empty()) return std::nullopt;
    return fileURL(*text);
  }

  std::optional<std::string> string(const std::string& key) const {
    if (auto text = lookup(arguments_.values, key)) return text;
    return lookup(environment_, key);
  }

  std::optional<std::string> numericRaw(const std::string& key) const {
    if (auto text = lookup(arguments_.values, key)) return text;
    // A bare flag yields an empty text and keeps the environment from being asked, so a setting
    // named without its value goes on to that setting's own check.
    if (arguments_.flags.count(key)) return std::string();
    return lookup(environment_, key);
  }

  // A leading tilde expanded to the home folder ("~name": that user's); a
  // relative path made absolute against the current folder.
  static std::filesystem::path fileURL(const std::string& text) {
    const std::filesystem::path path = expandingTildeInPath(text);
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    // If the path cannot be made absolute, the expanded one is used as it is; the error code
    // overload reports this without an exception.
    return error ? path : absolute;
  }

 private:
  // Both tables are held by reference, so a reader must not outlive them.
  const std::map<std::string, std::string>& environment_;
  const LaunchArguments& arguments_;
};

// An absent value gives none and no report. A present one that does not parse or lies outside the
// bounds gives none as well, but joins the refusals. The bounds are inclusive: with 1 and 65535,
// the value 65535 passes and 65536 is refused.
std::optional<std::int64_t> integerInRange(const std::optional<std::string>& raw, std::int64_t lowest,
                                           std::int64_t highest, const std::string& key, const std::string& accepted,
                                           std::vector<AppLaunchConfig::InvalidValue>& invalid) {
  if (!raw) return std::nullopt;
  auto value = parseInteger(*raw);
  if (value && *value >= lowest && *value <= highest) return value;
  invalid.push_back({key, *raw, accepted});
  return std::nullopt;
}

std::optional<double> quitSeconds(const std::optional<std::string>& raw,
                                  std::vector<AppLaunchConfig::InvalidValue>& invalid) {
  if (!raw) return std::nullopt;
  auto value = parseDouble(*raw);
  // Not-a-number and the infinities fail the range.
  if (value && *value >= 0 && *value <= AppLaunchConfig::largestQuitAfterSeconds) return value;
  invalid.push_back({"DEDAVA_QUIT_AFTER_SECONDS", *raw, "a number of seconds in 0...1000000000"});
  return std::nullopt;
}

}  // namespace

LaunchArguments::LaunchArguments(const std::vector<std::string>& arguments) {
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // Arguments without the prefix are passed over and do not count as unknown settings.
    if (!startsWith(argument, argumentPrefix)) continue;
    // Cuts off the two dashes alone; the key method removes the dedava- that follows them.
    const std::string_view rest = std::string_view(argument).substr(2);
    const auto equals = rest.find('=');
    // Without an equals sign find returns npos, and substr then takes all of the rest.
    const std::string name(rest.substr(0, equals));
    const std::string settingKey = key(name);
    const auto& known = knownKeys();
    // The argument is listed as it was written, with its value if it has one, and its key still
    // goes into the values or flags below.
    if (std::find(known.begin(), known.end(), settingKey) == known.end()) unknown.push_back(argument);
    if (equals != std::string_view::npos) {
      values[settingKey] = std::string(rest.substr(equals + 1));
      continue;
    }
    // A next argument with two leading dashes is taken as another option. A single dash does not
    // prevent its use, so -5 can be a value and reach the range check.
    const bool nextIsValue = at + 1 < arguments.size() && !startsWith(arguments[at + 1], "--");
    // A key outside valueKeys leaves the next argument alone. After --dedava-use-mocks a separate
    // 0 is not read and the setting is on; turning it off takes the form with the equals sign.
    if (valueKeys().count(settingKey) && nextIsValue) {
      // Moving the index on keeps the loop from looking at the value again: --dedava-llm-port 8080
      // stores 8080 under DEDAVA_LLM_PORT and uses up both arguments.
      values[settingKey] = arguments[++at];
    } else {
      flags.insert(settingKey);
    }
  }
}

// For dedava-llm-seed the steps give llm-seed, llm_seed and DEDAVA_LLM_SEED. The prefix is removed
// before the change of case and so has to be in lower case, while the rest of the name may be in
// any.
std::string LaunchArguments::key(std::string_view name) {
  std::string text(name);
  for (auto found = text.find("dedava-"); found != std::string::npos; found = text.find("dedava-")) {
    text.erase(found, std::string_view("dedava-").size());
  }
  std::replace(text.begin(), text.end(), '-', '_');
  return "DEDAVA_" + asciiUppercased(text);
}

// The settings that may take the next argument as their value. Whether a key is known is decided
// by knownKeys alone, so a new setting meant to be given as two arguments needs an entry in both.
const std::set<std::string>& LaunchArguments::valueKeys() {
  static const std::set<std::string> keys{
      "DEDAVA_QUIT_AFTER_SECONDS",      "DEDAVA_EPHEMERAL_STORE_ROOT",        "DEDAVA_TRANSCRIPT_CACHE_ROOT",
      "DEDAVA_LIBRARY_ROOT",            "DEDAVA_SPEECH_MODEL_ROOT",           "DEDAVA_CANNED_LLM_RESPONSE",
      "DEDAVA_REFERENCE_TRANSCRIPT",    "DEDAVA_LLM_SEED",                    "DEDAVA_LLM_PORT",
      std::string(LLMBackendSetting::environmentKey), std::string(OpenRouterKeySource::serviceLaunchKey),
      std::string(OpenRouterKeySource::accountLaunchKey), std::string(ReaderTokenizer::installDirectoryEnvironmentKey),
      std::string(OpenRouterEndpoint::launchKey),
  };
  return keys;
}

// The order here is the order in which launchSettingsList names the settings.
const std::vector<std::string>& LaunchArguments::knownKeys() {
  static const std::vector<std::string> keys{
      "DEDAVA_USE_MOCKS",
      "DEDAVA_LLM_SEED",
      "DEDAVA_QUIT_AFTER_SECONDS",
      "DEDAVA_EPHEMERAL_STORE",
      "DEDAVA_EPHEMERAL_STORE_ROOT",
      "DEDAVA_TRANSCRIPT_CACHE_ROOT",
      "DEDAVA_LIBRARY_ROOT",
      "DEDAVA_SPEECH_MODEL_ROOT",
      "DEDAVA_CANNED_LLM_RESPONSE",
      std::string(MockLlamaClient::heldRequestVariable),
      "DEDAVA_REFERENCE_TRANSCRIPT",
      "DEDAVA_AUTO_RESUME_ANALYSIS",
      "DEDAVA_ALLOW_SERVICE_MISMATCH",
      std::string(LLMBackendSetting::environmentKey),
      std::string(OpenRouterKeySource::serviceLaunchKey),
      std::string(OpenRouterKeySource::accountLaunchKey),
      "DEDAVA_LLM_PORT",
      std::string(ReaderTokenizer::installDirectoryEnvironmentKey),
      std::string(OpenRouterEndpoint::launchKey),
  };
  return keys;
}

// Turns a key back into its argument: DEDAVA_LLM_PORT loses its first seven characters, becomes
// llm-port and then --dedava-llm-port. The key has to start with DEDAVA_, as the cut goes by
// length, and substr throws for a shorter one.
std::string LaunchArguments::argumentName(std::string_view key) {
  std::string name = asciiLowercased(key.substr(std::string_view("DEDAVA_").size()));
  std::replace(name.begin(), name.end(), '_', '-');
  return std::string(argumentPrefix) + name;
}

std::string AppLaunchConfig::launchSettingsList() {
  std::vector<std::string> names;
  for (const auto& key : LaunchArguments::knownKeys()) names.push_back(LaunchArguments::argumentName(key));
  return joined(names, ", ");
}

// The last line covers the keys without a branch of their own, so a setting whose refusal has
// another effect needs its branch above it.
std::string AppLaunchConfig::refusalConsequence(const InvalidValue& invalid) {
  if (leaseRefusingKeys().count(invalid.key)) {
    return "LLM work is refused until the app is relaunched with a valid value or without the key.";
  }
  if (invalid.key == "DEDAVA_QUIT_AFTER_SECONDS") return "No scripted quit is scheduled.";
  if (invalid.key == OpenRouterEndpoint::launchKey) {
    return "The key check and the remote model use OpenRouter's own address.";
  }
  return "The setting is left out.";
}

// Refused values come first, in the order they were read, then the unknown arguments in the order
// they were given.
std::vector<std::string> AppLaunchConfig::startupRefusals() const {
  std::vector<std::string> texts;
  for (const auto& invalid : invalidValues) {
    texts.push_back("Launch setting refused: " + invalid.message() + " " + refusalConsequence(invalid));
  }
  for (const auto& argument : unknownSettings) texts.push_back(unknownSettingReport(argument));
  return texts;
}

std::string AppLaunchConfig::unknownSettingMessage(const std::string& argument) {
  return CoreLog::escaped(argument) + " is not a launch setting; the launch settings are " + launchSettingsList() + ".";
}

std::string AppLaunchConfig::unknownSettingReport(const std::string& argument) {
  return "Launch setting refused: " + unknownSettingMessage(argument) + " It is left out.";
}

std::string AppLaunchConfig::InvalidValue::message() const {
  // One line whatever the value holds, as the log writes it.
  return key + "=" + CoreLog::escaped(raw) + " is not valid; it must be " + accepted + ".";
}

const std::set<std::string>& AppLaunchConfig::leaseRefusingKeys() {
  static const std::set<std::string> keys{"DEDAVA_LLM_SEED", "DEDAVA_LLM_PORT",
                                          std::string(LLMBackendSetting::environmentKey)};
  return keys;
}

AppLaunchConfig AppLaunchConfig::fromEnvironment(const std::map<std::string, std::string>& environment,
                                                 const std::vector<std::string>& arguments,
                                                 const SettingsStore& defaults,
                                                 const std::optional<std::string>& applicationIdentifier) {
  const LaunchArguments parsed(arguments);
  const LaunchReader read(environment, parsed);
  AppLaunchConfig config;
  std::vector<InvalidValue> invalid;

  config.useMocks = read.boolean("DEDAVA_USE_MOCKS", invalid);
  config.llmSeed = integerInRange(read.numericRaw("DEDAVA_LLM_SEED"), 0, largestSeed, "DEDAVA_LLM_SEED",
                                  "an integer in 0..." + formatInteger(largestSeed), invalid);
  config.quitAfterSeconds = quitSeconds(read.numericRaw("DEDAVA_QUIT_AFTER_SECONDS"), invalid);
  // Read either way, so that a value it refuses is said with mocks on too.
  const bool ephemeralStore = read.boolean("DEDAVA_EPHEMERAL_STORE", invalid);
  // Mocks bring the ephemeral store with them, even when its own setting says off. This also makes
  // SourceLanguageSetting pass over the stored language.
  config.useEphemeralStore = config.useMocks || ephemeralStore;
  config.ephemeralStoreRoot = read.url("DEDAVA_EPHEMERAL_STORE_ROOT");
  config.transcriptCacheRootOverride = read.url("DEDAVA_TRANSCRIPT_CACHE_ROOT");
  config.libraryRoot = read.url("DEDAVA_LIBRARY_ROOT");
  config.speechModelRoot = read.url("DEDAVA_SPEECH_MODEL_ROOT");
  config.cannedLLMResponse = read.string("DEDAVA_CANNED_LLM_RESPONSE");
  config.mockHeldRequest = read.string(MockLlamaClient::heldRequestVariable);
  if (config.mockHeldRequest && !MockLlamaClient::heldKindFromText(*config.mockHeldRequest)) {
    invalid.push_back({MockLlamaClient::heldRequestVariable, *config.mockHeldRequest,
                       "one of reading, opening-check, ending-check and ordering"});
    // The refusal has copied the text by now, so the reset does not lose it.
    config.mockHeldRequest.reset();
  }
  config.referenceTranscript = read.url("DEDAVA_REFERENCE_TRANSCRIPT");
  config.autoResumeAnalysisOnOpen = read.boolean("DEDAVA_AUTO_RESUME_ANALYSIS", invalid);
  config.allowServiceMismatch = read.boolean("DEDAVA_ALLOW_SERVICE_MISMATCH", invalid);

  const std::string backendKey(LLMBackendSetting::environmentKey);
  // The stored choice is asked for only when the launch names no backend. A refused launch value
  // does not fall back to it: the configuration keeps its initial backend, and the report says
  // that LLM work is refused.
  if (auto raw = read.numericRaw(backendKey)) {
    if (auto backend = LLMBackendSetting::fromLaunchValue(*raw)) {
      config.llmBackend = *backend;
    } else {
      invalid.push_back({backendKey, *raw, LLMBackendSetting::acceptedLaunchValues()});
    }
  } else {
    config.llmBackend = LLMBackendSetting::persisted(defaults).value_or(LLMBackend::local);
  }

  // Both texts are passed on as found, so an empty argument arrives as an empty text and not as an
  // absent one.
  config.openRouterKey = OpenRouterKeySource::atLaunch(read.string(std::string(OpenRouterKeySource::serviceLaunchKey)),
                                                       read.string(std::string(OpenRouterKeySource::accountLaunchKey)),
                                                       applicationIdentifier);
  config.llmPort = integerInRange(read.numericRaw("DEDAVA_LLM_PORT"), 1, 65535, "DEDAVA_LLM_PORT",
                                  "a port in 1...65535", invalid);
  config.readerTokenizerRoot = read.url(std::string(ReaderTokenizer::installDirectoryEnvironmentKey));
  const std::string endpointKey(OpenRouterEndpoint::launchKey);
  if (auto endpoint = read.numericRaw(endpointKey)) {
    // An address that is not a loopback one joins the refusals, and the override stays empty.
    if (OpenRouterEndpoint::isLoopback(*endpoint)) {
      config.openRouterEndpointOverride = std::move(endpoint);
    } else {
      invalid.push_back({endpointKey, *endpoint, std::string(OpenRouterEndpoint::acceptedLaunchValue)});
    }
  }
  // The reads above fill this list, so it is handed over last; a setting read below this line
  // would lose its refusal.
  config.invalidValues = std::move(invalid);
  config.unknownSettings = parsed.unknown;
  return config;
}

std::map<std::string, std::string> AppLaunchConfig::processEnvironment() {
  std::map<std::string, std::string> table;
  // The table ends with a null pointer, and environ itself can be null, for instance after
  // clearenv; the loop tests for both.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Split at the first equals sign, so a value may hold more of them: A=b=c gives the key A and
    // the value b=c.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // If a name occurs twice, emplace keeps the first entry.
    table.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return table;
}

// None means that there is no stored language to use: the store is ephemeral, nothing or an empty
// text is stored, or the stored language is not in the current list. The list is asked for at each
// call, so a stored value that it does not hold is not passed on to the caller.
std::optional<std::string> SourceLanguageSetting::current(const AppLaunchConfig& launchConfig,
                                                          const SettingsStore& defaults) {
  if (launchConfig.useEphemeralStore) return std::nullopt;
  auto stored = defaults.string(std::string(defaultsKey));
  if (!stored || stored->empty()) return std::nullopt;
  const auto languages = SpeechText::sourceLanguages();
  if (std::find(languages.begin(), languages.end(), *stored) == languages.end()) return std::nullopt;
  return stored;
}

}  // namespace dedava
