/*
 * Decides which model to serve, with which program and which settings, or reports why that cannot
 * be done. Control runs through resolve: it finds the model, picks the engine by whether the path
 * is a folder, then fills in the program, context size, threads, cache type and flag profile. An
 * explicitly configured value that fails is reported and not replaced by a search; finding nothing
 * unconfigured gives an empty result. Inputs arrive through Surroundings, so resolution can run
 * against a chosen environment. The exception is resolvedContextSize, which reads the process
 * environment once and keeps the answer.
 */
#include "llmserving/llama_server_launch_config.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "foundation/service_log_location.h"
#include "llmserving/gguf_metadata.h"
#include "foundation/core_log.h"
#include "runtime/settings_store.h"
#include "runtime/system_conditions.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

// POSIX array of "NAME=value" strings that ends with a null pointer; processEnvironment walks it.
extern char** environ;

namespace dedava {

namespace fs = std::filesystem;

namespace {

// These four labels end up in messages that tell the user which setting to fix, so they must keep
// matching the variable and setting names in the header.
constexpr const char* kModelSource = "DEDAVA_LLAMA_MODEL";
constexpr const char* kModelSettingSource = "the LlamaServerModelPath default";
constexpr const char* kBinarySettingSource = "the LlamaServerBinaryPath default";
constexpr const char* kRuntimeSettingSource = "the RAVERRuntimePath default";

std::string trimmed(std::string_view text) { return std::string(trimmedAsciiBlanks(text)); }

bool pathExists(const fs::path& path) {
  // The error_code overload turns a failed lookup, such as a folder that may not be searched, into
  // false where the plain overload would throw.
  std::error_code error;
  return fs::exists(path, error);
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  // The regular-file test is needed because folders usually carry the execute permission too, and
  // access alone would accept them.
  return !path.empty() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// A configured value: the environment's first, else the setting's.
struct Configured {
  std::string value;
  std::string source;
};

// Presence decides, not content: a variable set to "" still wins over the setting and comes back
// as an empty value. Callers then treat it as a broken explicit choice, so an empty variable does
// not mean "unset". The source travels with the value for use in error messages.
std::optional<Configured> configured(const LlamaServerLaunchConfig::Surroundings& surroundings, const char* variable,
                                     const char* variableSource, const char* setting, const char* settingSource) {
  if (auto found = surroundings.environment.find(variable); found != surroundings.environment.end()) {
    return Configured{found->second, variableSource};
  }
  // Calling an empty std::function throws, so a Surroundings without a settings lookup is treated
  // as having no settings.
  if (surroundings.settings) {
    if (auto value = surroundings.settings(setting)) return Configured{*value, settingSource};
  }
  return std::nullopt;
}

bool isModelCandidate(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().string();
  if (name.empty() || name.front() == '.') return false;
  std::error_code error;
  if (entry.is_directory(error)) return pathExists(entry.path() / "raver_runtime.json");
  return asciiLowercased(entry.path().extension().string()) == ".gguf" && asciiLowercased(name).rfind("mmproj", 0) != 0;
}

std::string describeException(const std::exception& error) { return error.what(); }

}  // namespace

// ---- engine and errors -------------------------------------------------------

std::string rawValue(LLMServingEngine engine) {
  return engine == LLMServingEngine::raver ? "raver" : "llama-server";
}

LLMServingEngine servingEngineForModel(const fs::path& modelPath) {
  return isDirectory(modelPath) ? LLMServingEngine::raver : LLMServingEngine::llamaServer;
}

// The base class is initialized before the members, so the message copies path_ and reason_ while
// they still hold their text; the moves come after. The other errors below rely on the same order.
LaunchProfileUnreadable::LaunchProfileUnreadable(std::string path_, std::string reason_)
    : std::runtime_error("Cannot choose llama-server launch flags for " + path_ +
                         ": its GGUF header did not yield general.architecture (" + reason_ +
                         "). Refusing to launch with the full-attention flags on a model that may be a recurrent "
                         "hybrid."),
      path(std::move(path_)),
      reason(std::move(reason_)) {}

ExplicitBinaryMissing::ExplicitBinaryMissing(std::string path_, std::string source_)
    : std::runtime_error("The llama-server binary configured via " + source_ + " is not an executable file at " +
                         path_ + ". Fix or clear that setting."),
      path(std::move(path_)),
      source(std::move(source_)) {}

ExplicitRAVERRuntimeMissing::ExplicitRAVERRuntimeMissing(std::string path_, std::string source_)
    : std::runtime_error("The RAVER runtime configured via " + source_ + " at " + path_ +
                         " lacks python/bin/python3 or dedava_raver_server.py. Point that setting at a RAVER "
                         "runtime folder that holds both, or clear it."),
      path(std::move(path_)),
      source(std::move(source_)) {}

KVCacheTypeOverrideUnsupported::KVCacheTypeOverrideUnsupported()
    : std::runtime_error(std::string(LlamaServerLaunchConfig::kvCacheTypeOverrideVariable) +
                         " applies to llama-server only; the resolved model is an MLX pack served by RAVER. Unset the "
                         "variable.") {}

ContextTokensOverrideError::ContextTokensOverrideError(std::string rawValue_)
    : std::runtime_error(std::string(LlamaServerLaunchConfig::contextTokensOverrideVariable) + "=\"" + rawValue_ +
                         "\" is not a valid context override. Expected a positive integer number of tokens. Nothing "
                         "is clamped or rounded — fix or unset the variable."),
      rawValue(std::move(rawValue_)) {}

KVCacheTypeOverrideError::KVCacheTypeOverrideError(std::string rawValue_)
    : std::runtime_error(std::string(LlamaServerLaunchConfig::kvCacheTypeOverrideVariable) + "=\"" + rawValue_ +
                         "\" is empty. Set a llama-server cache type (the binary's --help lists them, e.g. f16, q8_0) "
                         "or unset the variable."),
      rawValue(std::move(rawValue_)) {}

std::string toString(LlamaServerLaunchConfig::LaunchProfile profile) {
  return profile == LlamaServerLaunchConfig::LaunchProfile::hybridMamba ? "hybridMamba" : "attention";
}

std::string toString(LlamaServerLaunchConfig::ModelResolution::Kind kind) {
  using Kind = LlamaServerLaunchConfig::ModelResolution::Kind;
  // Without a default case, compilers that check enum switches can point out a kind added later.
  // The empty return is reached only by a value outside the enum.
  switch (kind) {
    case Kind::resolved: return "resolved";
    case Kind::explicitPathMissing: return "explicitPathMissing";
    case Kind::ambiguous: return "ambiguous";
    case Kind::none: return "none";
  }
  return {};
}

LaunchEnvironment processEnvironment() {
  LaunchEnvironment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". Entries without one are
    // skipped.
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    // emplace keeps the first entry when a name occurs twice.
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

// ---- model resolution ------------------------------------------------------------

std::optional<fs::path> LlamaServerLaunchConfig::ModelResolution::modelURL() const {
  if (kind == Kind::resolved) return url;
  return std::nullopt;
}

// Gives text for the two kinds the user can act on; resolved and none both return nothing, so a
// caller that must tell them apart has to look at kind. For ambiguous, path holds the install
// folder and candidates hold bare file names.
std::optional<std::string> LlamaServerLaunchConfig::ModelResolution::problemMessage() const {
  if (kind == Kind::explicitPathMissing) {
    return "The model configured via " + source + " does not exist at " + path + ". Fix or clear that setting.";
  }
  if (kind == Kind::ambiguous) {
    return "Multiple models are installed in " + path + ": " + dedava::joined(candidates, ", ") +
           ". Choose one by setting DEDAVA_LLAMA_MODEL or the LlamaServerModelPath default (or remove the extras).";
  }
  return std::nullopt;
}

LlamaServerLaunchConfig::Surroundings LlamaServerLaunchConfig::Surroundings::standard() {
  // Two fields stay empty for the application to fill in. Without resourceFolder only a configured
  // RAVER runtime can be found, and without productionPackDirectoryName several installed models
  // are always ambiguous.
  return Surroundings{
      .environment = processEnvironment(),
      .settings = [](const std::string& key) { return SettingsStore::standard().string(key); },
      .resourceFolder = std::nullopt,
      .modelInstallFolder = modelInstallDirectory(),
      .serverBinaryLocations = standardServerBinaryLocations(),
      .processorCount = activeProcessorCount(),
      .productionPackDirectoryName = std::nullopt,
  };
}

// A configured model ends the search at once: it either exists or is reported as missing, even
// when the install folder holds a usable one. It is tested for existence alone, not by the name
// rules of isModelCandidate. Otherwise the install folder is scanned: no candidate gives none, one
// is taken, and several need the production pack's name to decide.
LlamaServerLaunchConfig::ModelResolution LlamaServerLaunchConfig::resolveModel(const Surroundings& surroundings) {
  if (auto model = configured(surroundings, modelVariable, kModelSource, modelPathSetting, kModelSettingSource)) {
    if (!model->value.empty() && pathExists(model->value)) return ModelResolution::resolved(fs::path(model->value));
    return ModelResolution::explicitPathMissing(model->value, model->source);
  }
  std::vector<std::string> candidates;
  std::error_code error;
  // An install folder that is missing or cannot be opened sets error and counts as holding no
  // models.
  fs::directory_iterator entries(surroundings.modelInstallFolder, error);
  if (!error) {
    for (const auto& entry : entries) {
      if (isModelCandidate(entry)) candidates.push_back(entry.path().string());
    }
  }
  // Directory iteration has no defined order; sorting keeps the list in the ambiguous message
  // stable between runs.
  std::sort(candidates.begin(), candidates.end());
  // Removes entries whose target is gone: a dangling link named x.gguf passes the name test above
  // but cannot be served.
  std::erase_if(candidates, [](const std::string& path) { return !pathExists(path); });
  if (candidates.empty()) return ModelResolution::none();
  if (candidates.size() == 1) return ModelResolution::resolved(candidates.front());
  if (surroundings.productionPackDirectoryName) {
    for (const auto& candidate : candidates) {
      if (fs::path(candidate).filename() == *surroundings.productionPackDirectoryName) {
        return ModelResolution::resolved(candidate);
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& candidate : candidates) names.push_back(fs::path(candidate).filename().string());
  return ModelResolution::ambiguous(surroundings.modelInstallFolder.string(), std::move(names));
}

std::optional<LlamaServerLaunchConfig::RAVERRuntime> LlamaServerLaunchConfig::resolveRAVERRuntime(
    const Surroundings& surroundings) {
  // A runtime counts only when both parts are present: an executable python and the server script
  // beside it.
  auto runtimeAt = [](const fs::path& root) -> std::optional<RAVERRuntime> {
    RAVERRuntime runtime{root / "python/bin/python3", root / "dedava_raver_server.py"};
    if (isExecutableFile(runtime.python) && pathExists(runtime.serverScript)) return runtime;
    return std::nullopt;
  };
  if (auto root = configured(surroundings, raverRuntimeVariable, raverRuntimeVariable, raverRuntimePathSetting,
                             kRuntimeSettingSource)) {
    if (auto runtime = runtimeAt(fs::path(root->value))) return runtime;
    // A configured root that lacks a part throws, while an incomplete shipped runtime below just
    // yields nothing, since the user did not choose it.
    throw ExplicitRAVERRuntimeMissing(root->value, root->source);
  }
  if (!surroundings.resourceFolder) return std::nullopt;
  return runtimeAt(*surroundings.resourceFolder / "raver-runtime");
}

bool LlamaServerLaunchConfig::provisionedModelResolves(const Surroundings& surroundings,
                                                       const std::function<bool(const fs::path&)>& packIsInstalled) {
  auto resolution = resolveModel(surroundings);
  // Repeats the lookup rule of configured, because the resolution does not say whether its path
  // came from a setting or from the scan.
  bool isConfigured = surroundings.environment.contains(modelVariable) ||
                      (surroundings.settings && surroundings.settings(modelPathSetting).has_value());
  // A model the user configured needs only to exist; the pack name and completeness checks apply
  // to scanned models alone.
  if (isConfigured) return resolution.kind == ModelResolution::Kind::resolved;
  if (resolution.kind != ModelResolution::Kind::resolved || !surroundings.productionPackDirectoryName) return false;
  // The name is compared first, so packIsInstalled runs only for the production pack. An empty
  // callback counts as not installed.
  return resolution.url.filename() == *surroundings.productionPackDirectoryName && packIsInstalled &&
         packIsInstalled(resolution.url);
}

// ---- locations ---------------------------------------------------------------------

fs::path LlamaServerLaunchConfig::modelInstallDirectory() {
  return Locations::applicationData() / "Models";
}

fs::path LlamaServerLaunchConfig::standardLogFile() { return ServiceLogLocation::url("dedava-llama-server.log"); }

fs::path LlamaServerLaunchConfig::standardPidFile() { return ServiceLogLocation::url("dedava-llama-server.pid"); }

std::vector<fs::path> LlamaServerLaunchConfig::standardServerBinaryLocations() {
  return {"/usr/local/bin/llama-server", "/usr/bin/llama-server"};
}

// ---- small rules ---------------------------------------------------------------------

const std::vector<std::string>& LlamaServerLaunchConfig::hybridMambaArchitectures() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> architectures{"nemotron_h_moe", "nemotron_h", "qwen35"};
  return architectures;
}

std::string LlamaServerLaunchConfig::servedModelName(const fs::path& modelURL) {
  const fs::path name = lastPathComponent(modelURL);
  // Only a gguf extension is cut, and only the last one: "model.Q4.GGUF" becomes "model.Q4". A
  // pack folder named "pack-1.5" keeps its ".5", which a plain stem() would drop.
  if (asciiLowercased(name.extension().string()) == ".gguf") return name.stem().string();
  return name.string();
}

std::int64_t LlamaServerLaunchConfig::defaultContextSizeFor(LLMServingEngine engine) {
  return engine == LLMServingEngine::raver ? raverContextSize : defaultContextSize;
}

// Half the processors, kept between 2 and 8: 3 gives 2, 5 gives 2, 12 gives 6 and 32 gives 8.
int LlamaServerLaunchConfig::defaultThreads(int processorCount) {
  if (processorCount >= 16) return 8;
  if (processorCount >= 4) return processorCount / 2;
  return 2;
}

// An absent variable gives none, which lets the caller use its default; a present one must be
// valid. "8192" gives 8192, while "0" and "-5" parse but fail the positive check and throw with
// the raw text.
std::optional<std::int64_t> LlamaServerLaunchConfig::contextTokensOverride(const LaunchEnvironment& environment) {
  auto found = environment.find(contextTokensOverrideVariable);
  if (found == environment.end()) return std::nullopt;
  const std::string& raw = found->second;
  // parseInteger takes one optional "+"; a sign after it would read as a
  // second sign, which is no base-10 integer.
  bool hasDoubleSign = raw.size() >= 2 && raw[0] == '+' && (raw[1] == '+' || raw[1] == '-');
  auto value = hasDoubleSign ? std::nullopt : parseInteger(raw);
  if (!value || *value <= 0) throw ContextTokensOverrideError(raw);
  return value;
}

std::optional<std::string> LlamaServerLaunchConfig::contextTokensOverrideBeyondProvenanceWarning(
    std::int64_t contextSize) {
  // The limit itself passes without a warning: 262144 gives none, 262145 gives the text. Nothing
  // is refused here.
  if (contextSize <= largestProvenancedContextSize) return std::nullopt;
  return "⚠️ " + formatInteger(contextSize) + " EXCEEDS the largest trained window with provenance on this stack (" +
         formatInteger(largestProvenancedContextSize) +
         ") — behavior out there is unmeasured; llama-server will refuse at load if the model's own header can't "
         "serve it.";
}

// Surrounding blanks are dropped, so " f16 " gives "f16". A value of blanks alone throws and
// reports the untrimmed text. The name is not checked against known cache types.
std::optional<std::string> LlamaServerLaunchConfig::kvCacheTypeOverride(const LaunchEnvironment& environment) {
  auto found = environment.find(kvCacheTypeOverrideVariable);
  if (found == environment.end()) return std::nullopt;
  std::string value = trimmed(found->second);
  if (value.empty()) throw KVCacheTypeOverrideError(found->second);
  return value;
}

std::optional<std::int64_t> LlamaServerLaunchConfig::resolvedContextSize() {
  // The static initializer runs once, even with several threads calling, so the log lines appear
  // at most once. Later changes to the variable have no effect in this process, and an invalid
  // value stays cached as none.
  static const std::optional<std::int64_t> resolved = []() -> std::optional<std::int64_t> {
    LaunchEnvironment environment;
    // Copies the one variable into a map so that contextTokensOverride applies the same parsing
    // rules here as in resolve.
    if (const char* raw = std::getenv(contextTokensOverrideVariable)) environment[contextTokensOverrideVariable] = raw;
    std::optional<std::int64_t> override;
    try {
      override = contextTokensOverride(environment);
    } catch (const ContextTokensOverrideError& error) {
      CoreLog::error(CoreLog::escaped(error.what()));
      return std::nullopt;
    }
    if (!override) return defaultContextSize;
    std::string line = "⚠️ " + std::string(contextTokensOverrideVariable) + "=" + formatInteger(*override) +
                       " ACTIVE — serving-context override in effect (audited default " +
                       formatInteger(defaultContextSize) + "). Budgets and the launch vector in THIS process use " +
                       formatInteger(*override) + "; make sure the running llama-server was restarted with the same "
                       "value.";
    if (auto warning = contextTokensOverrideBeyondProvenanceWarning(*override)) line += " " + *warning;
    CoreLog::info(line);
    return override;
  }();
  return resolved;
}

LlamaServerLaunchConfig::LaunchProfile LlamaServerLaunchConfig::launchProfileForArchitecture(
    const std::string& architecture) {
  const auto& hybrids = hybridMambaArchitectures();
  // The comparison is exact and case-sensitive. An architecture that is not listed gets the
  // attention profile, so a new hybrid family must be added to the list to receive the hybrid
  // flags.
  return std::find(hybrids.begin(), hybrids.end(), architecture) != hybrids.end() ? LaunchProfile::hybridMamba
                                                                                  : LaunchProfile::attention;
}

LlamaServerLaunchConfig::LaunchProfile LlamaServerLaunchConfig::launchProfileForModel(const fs::path& modelURL) {
  // Failures derived from std::exception become LaunchProfileUnreadable with the model's path
  // attached. There is no fallback to the attention profile, since the file might be a hybrid.
  try {
    return launchProfileForArchitecture(GGUFMetadata::architecture(modelURL));
  } catch (const std::exception& error) {
    throw LaunchProfileUnreadable(modelURL.string(), describeException(error));
  }
}

// ---- resolution ---------------------------------------------------------------------------

std::optional<LlamaServerLaunchConfig> LlamaServerLaunchConfig::resolve(const Surroundings& surroundings,
                                                                        std::optional<ModelResolution> model) {
  // A resolution passed in is used as is, which saves a second scan and keeps the caller's earlier
  // answer.
  ModelResolution resolution = model ? std::move(*model) : resolveModel(surroundings);
  auto modelURL = resolution.modelURL();
  if (!modelURL) return std::nullopt;
  // Read after the model check, so a malformed override throws only when there is a model to
  // serve.
  auto contextOverride = contextTokensOverride(surroundings.environment);
  LLMServingEngine engine = servingEngineForModel(*modelURL);
  LlamaServerLaunchConfig config;
  config.engine = engine;
  config.modelURL = *modelURL;
  config.port = operatorPort;
  // The override applies to both engines; without it llama-server gets 131072 and raver 77824.
  config.contextSize = contextOverride.value_or(defaultContextSizeFor(engine));
  config.threads = defaultThreads(surroundings.processorCount);
  config.logFileURL = standardLogFile();
  config.pidFileURL = standardPidFile();

  if (engine == LLMServingEngine::raver) {
    // Comes before the runtime lookup, so the conflict is reported even when no runtime is found.
    // A blank override throws its own error from inside the call.
    if (kvCacheTypeOverride(surroundings.environment)) throw KVCacheTypeOverrideUnsupported();
    auto runtime = resolveRAVERRuntime(surroundings);
    if (!runtime) return std::nullopt;
    config.binaryURL = runtime->python;
    config.serverScriptURL = runtime->serverScript;
    // launchArguments reads neither the cache type nor the profile for this engine; the defaults
    // give equality comparison fixed values.
    config.kvCacheType = defaultKVCacheType;
    config.launchProfile = LaunchProfile::attention;
    return config;
  }

  if (auto binary = configured(surroundings, binaryVariable, binaryVariable, binaryPathSetting, kBinarySettingSource)) {
    // A configured binary that cannot be run stops here instead of falling through to the standard
    // locations, so another program is not started in its place.
    if (!isExecutableFile(binary->value)) throw ExplicitBinaryMissing(binary->value, binary->source);
    config.binaryURL = binary->value;
  } else {
    // Takes the first usable entry, so the order of the list is its priority.
    auto found = std::find_if(surroundings.serverBinaryLocations.begin(), surroundings.serverBinaryLocations.end(),
                              [](const fs::path& path) { return isExecutableFile(path); });
    if (found == surroundings.serverBinaryLocations.end()) return std::nullopt;
    config.binaryURL = *found;
  }
  // Reads the model's header only once a binary is known. With no llama-server installed the
  // result is therefore none, not an error about the header.
  config.launchProfile = launchProfileForModel(*modelURL);
  config.kvCacheType = kvCacheTypeOverride(surroundings.environment).value_or(defaultKVCacheType);
  // Compares contents, so setting the variable to q8_0 explicitly counts as the default and logs
  // nothing.
  if (config.kvCacheType != defaultKVCacheType) {
    CoreLog::info("⚠️ " + std::string(kvCacheTypeOverrideVariable) + "=" + config.kvCacheType +
                  " ACTIVE — OFF-AUDIT KV cache type (audited default " + defaultKVCacheType +
                  "). Launcher-bound serving identities record it and every artifact digest folds it.");
  }
  return config;
}

}  // namespace dedava
