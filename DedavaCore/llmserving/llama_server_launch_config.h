// What the local model server is started with: the model (a GGUF file, or an
// MLX pack folder that only Apple computers serve), the program that serves
// it, the llama-server flag profile, the context size and KV-cache type with
// their audited defaults and operator overrides, the thread count, and where
// the server's log and pid files live. Resolution reads the environment, the
// settings store and the file system; it writes nothing and keeps no state
// besides the once-read process-wide context size.
#pragma once

#include "llmserving/audited_model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// "llama-server" or "raver".
std::string rawValue(LLMServingEngine engine);
// raver for an existing folder (an MLX pack), llamaServer otherwise (a
// missing path included).
LLMServingEngine servingEngineForModel(const std::filesystem::path& modelPath);

// The string settings a resolution reads (the settings store in the product).
using LaunchSettingsLookup = std::function<std::optional<std::string>(const std::string& key)>;
using LaunchEnvironment = std::map<std::string, std::string>;

class LaunchProfileUnreadable : public std::runtime_error {
 public:
  LaunchProfileUnreadable(std::string path, std::string reason);
  std::string path;
  std::string reason;
};

class ExplicitBinaryMissing : public std::runtime_error {
 public:
  ExplicitBinaryMissing(std::string path, std::string source);
  std::string path;
  std::string source;
};

class ExplicitRAVERRuntimeMissing : public std::runtime_error {
 public:
  ExplicitRAVERRuntimeMissing(std::string path, std::string source);
  std::string path;
  std::string source;
};

class KVCacheTypeOverrideUnsupported : public std::runtime_error {
 public:
  KVCacheTypeOverrideUnsupported();
};

class ContextTokensOverrideError : public std::runtime_error {
 public:
  explicit ContextTokensOverrideError(std::string rawValue);
  std::string rawValue;
};

class KVCacheTypeOverrideError : public std::runtime_error {
 public:
  explicit KVCacheTypeOverrideError(std::string rawValue);
  std::string rawValue;
};

struct LlamaServerLaunchConfig {
  enum class LaunchProfile { attention, hybridMamba };

  struct RAVERRuntime {
    std::filesystem::path python;
    std::filesystem::path serverScript;
    friend bool operator==(const RAVERRuntime&, const RAVERRuntime&) = default;
  };

  struct ModelResolution {
    enum class Kind { resolved, explicitPathMissing, ambiguous, none };
    Kind kind = Kind::none;
    std::filesystem::path url;            // resolved
    std::string path;                     // explicitPathMissing; the install folder of ambiguous
    std::string source;                   // explicitPathMissing
    std::vector<std::string> candidates;  // ambiguous

    static ModelResolution resolved(std::filesystem::path url) { return {Kind::resolved, std::move(url), {}, {}, {}}; }
    static ModelResolution explicitPathMissing(std::string path, std::string source) {
      return {Kind::explicitPathMissing, {}, std::move(path), std::move(source), {}};
    }
    static ModelResolution ambiguous(std::string directory, std::vector<std::string> candidates) {
      return {Kind::ambiguous, {}, std::move(directory), {}, std::move(candidates)};
    }
    static ModelResolution none() { return {}; }

    std::optional<std::filesystem::path> modelURL() const;
    // What to tell the user for explicitPathMissing and ambiguous.
    std::optional<std::string> problemMessage() const;
    friend bool operator==(const ModelResolution&, const ModelResolution&) = default;
  };

  // Where a resolution looks; the product's defaults come from `standard()`.
  struct Surroundings {
    LaunchEnvironment environment;
    LaunchSettingsLookup settings;
    std::optional<std::filesystem::path> resourceFolder;  // the application's shipped resources
    std::filesystem::path modelInstallFolder;
    std::vector<std::filesystem::path> serverBinaryLocations;
    int processorCount = 1;
    // The folder name of the production MLX pack, preferred when several
    // models are installed (the application sets the pinned pack's; none
    // prefers nothing).
    std::optional<std::string> productionPackDirectoryName;
    // The process environment, the settings store, the install folder, the
    // usual llama-server locations and the online processor count.
    static Surroundings standard();
  };

  LLMServingEngine engine = LLMServingEngine::llamaServer;
  std::filesystem::path binaryURL;
  std::optional<std::filesystem::path> serverScriptURL;
  std::filesystem::path modelURL;
  int port = operatorPort;
  std::int64_t contextSize = defaultContextSize;
  int threads = 2;
  std::string kvCacheType = defaultKVCacheType;
  LaunchProfile launchProfile = LaunchProfile::attention;
  std::filesystem::path logFileURL;
  std::filesystem::path pidFileURL;

  friend bool operator==(const LlamaServerLaunchConfig&, const LlamaServerLaunchConfig&) = default;

  static constexpr int operatorPort = 18142;
  static constexpr int freePort = 0;
  static constexpr std::int64_t defaultContextSize = 131072;
  static constexpr std::int64_t raverContextSize = 77824;
  static constexpr std::int64_t largestProvenancedContextSize = 262144;
  static constexpr const char* defaultKVCacheType = "q8_0";
  static constexpr const char* contextTokensOverrideVariable = "DEDAVA_LLAMA_CONTEXT_TOKENS";
  static constexpr const char* kvCacheTypeOverrideVariable = "DEDAVA_LLAMA_KV_CACHE_TYPE";
  static constexpr const char* modelVariable = "DEDAVA_LLAMA_MODEL";
  static constexpr const char* binaryVariable = "DEDAVA_LLAMA_SERVER_BINARY";
  static constexpr const char* raverRuntimeVariable = "DEDAVA_RAVER_RUNTIME";
  static constexpr const char* modelPathSetting = "LlamaServerModelPath";
  static constexpr const char* binaryPathSetting = "LlamaServerBinaryPath";
  static constexpr const char* raverRuntimePathSetting = "RAVERRuntimePath";
  static const std::vector<std::string>& hybridMambaArchitectures();

  std::string servedModelName() const { return servedModelName(modelURL); }

  // The resolved configuration (port `operatorPort`), or none when there is no
  // model, no llama-server or no MLX runtime. Throws the errors above.
  static std::optional<LlamaServerLaunchConfig> resolve(const Surroundings& surroundings,
                                                        std::optional<ModelResolution> model = std::nullopt);
  static ModelResolution resolveModel(const Surroundings& surroundings);
  static std::optional<RAVERRuntime> resolveRAVERRuntime(const Surroundings& surroundings);
  // Whether first-run setup is done: the configured model resolves, or (with
  // nothing configured) the installed model is the production pack, complete.
  static bool provisionedModelResolves(const Surroundings& surroundings,
                                       const std::function<bool(const std::filesystem::path&)>& packIsInstalled);

  // Locations::applicationSupport()/"zareve-veduri"/"Models".
  static std::filesystem::path modelInstallDirectory();
  // Locations::logs()/"dedava-llama-server.log" and ".pid".
  static std::filesystem::path standardLogFile();
  static std::filesystem::path standardPidFile();
  // The llama-server programs tried when none is configured, in order.
  static std::vector<std::filesystem::path> standardServerBinaryLocations();

  // The last path component (trailing separators ignored), without its
  // extension when that is "gguf" in any case; the client compares the
  // server's reported model with it (LlamaServerClient::canonical).
  static std::string servedModelName(const std::filesystem::path& modelURL);
  static std::int64_t defaultContextSizeFor(LLMServingEngine engine);
  static int defaultThreads(int processorCount);

  // Throws ContextTokensOverrideError.
  static std::optional<std::int64_t> contextTokensOverride(const LaunchEnvironment& environment);
  static std::optional<std::string> contextTokensOverrideBeyondProvenanceWarning(std::int64_t contextSize);
  // Throws KVCacheTypeOverrideError.
  static std::optional<std::string> kvCacheTypeOverride(const LaunchEnvironment& environment);
  // The context size budgets and launches of this process use, read once from
  // the process environment (with a warning line when overridden). None when
  // the override is invalid: the process then refuses local serving, it never
  // falls back to the default.
  static std::optional<std::int64_t> resolvedContextSize();

  static LaunchProfile launchProfileForArchitecture(const std::string& architecture);
  // Throws LaunchProfileUnreadable.
  static LaunchProfile launchProfileForModel(const std::filesystem::path& modelURL);
};

std::string toString(LlamaServerLaunchConfig::LaunchProfile profile);
std::string toString(LlamaServerLaunchConfig::ModelResolution::Kind kind);

// The process environment as a map.
LaunchEnvironment processEnvironment();

}  // namespace dedava
