/*
 * Turns a resolved launch configuration into the argument list, environment and needed paths of a
 * child process. The functions that take a configuration branch on its engine: llama-server gets
 * the longer flag list and the inherited environment as is, while raver gets a filtered
 * environment with fixed values laid over it. The environment and the path list both take the
 * recorder file and home folder from the same two helpers, so they name the same places.
 */
#include "llmserving/llama_server_launch_command.h"

#include "foundation/format.h"
#include "foundation/locations.h"

namespace dedava {

namespace fs = std::filesystem;

std::vector<std::string> LlamaServerLaunchCommand::launchArguments(const LlamaServerLaunchConfig& config) {
  const std::string port = formatInteger(config.port);
  const std::string context = formatInteger(config.contextSize);
  if (config.engine == LLMServingEngine::raver) {
    return {"-P",
            config.serverScriptURL ? config.serverScriptURL->string() : std::string(),
            "serve",
            "--model",
            config.modelURL.string(),
            "--host",
            "127.0.0.1",
            "--port",
            port,
            "--context-window",
            context,
            "--chat-template-profile",
            "tokenizer",
            "--reasoning-parser",
            "qwen3",
            "--ssd-session-cache",
            "off",
            "--no-ngram-prewarm",
            "--no-auth",
            "--yes"};
  }
  // One kvCacheType feeds both the K and V flags. llama.cpp needs flash attention for a quantized
  // V cache such as q8_0, so "--flash-attn on" belongs with them.
  std::vector<std::string> arguments{
      "-m", config.modelURL.string(), "--host", "127.0.0.1", "--port", port, "-c", context,
      "--ctx-checkpoints", "32", "--checkpoint-min-step", "8192", "-np", "1", "-ngl", "99", "--jinja",
      "--threads", formatInteger(config.threads), "--no-webui", "-cram", "0", "--fit", "off",
      "--flash-attn", "on", "--cache-type-k", config.kvCacheType, "--cache-type-v", config.kvCacheType};
  if (config.launchProfile == LlamaServerLaunchConfig::LaunchProfile::hybridMamba) {
    arguments.insert(arguments.end(), {"--reasoning-format", "auto", "--no-context-shift", "--cache-reuse", "0"});
  }
  return arguments;
}

fs::path LlamaServerLaunchCommand::raverHomeDirectory() {
  return Locations::applicationData() / "RAVER";
}

fs::path LlamaServerLaunchCommand::raverFlightRecorderFile() {
  return Locations::logs() / "dedava-raver-flight.jsonl";
}

LaunchEnvironment LlamaServerLaunchCommand::raverEnvironment() {
  return {
      {"RAVER_MEMORY_BUDGET", "32G"},
      {"RAVER_SESSION_BANK_MAX_BYTES", "1M"},
      {"RAVER_MLX_CACHE_LIMIT", "512M"},
      {"RAVER_PREFILL_CHUNK_SIZE", "512"},
      {"RAVER_FLIGHT_RECORDER", raverFlightRecorderFile().string()},
      {"RAVER_FLIGHT_TEXT", "off"},
      {"RAVER_REQUEST_LOG_JSONL", "off"},
      {"HOME", raverHomeDirectory().string()},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
  };
}

LaunchEnvironment LlamaServerLaunchCommand::launchEnvironment(const LlamaServerLaunchConfig& config,
                                                              const LaunchEnvironment& inherited,
                                                              std::int32_t ownerPID) {
  if (config.engine != LLMServingEngine::raver) return inherited;
  LaunchEnvironment environment;
  for (const auto& [name, value] : inherited) {
    // rfind with position 0 is a prefix test: RAVER_X is withheld, MY_RAVER_X passes.
    bool isWithheld = name.rfind("RAVER_", 0) == 0 || name == "PYTHONPATH" || name == "PYTHONHOME" ||
                      name == "PYTHONSTARTUP" || name == "VIRTUAL_ENV";
    if (!isWithheld) environment.emplace(name, value);
  }
  // Assignment, unlike emplace, replaces an inherited entry. HOME passes the filter above, so this
  // step must come after the copy to redirect it.
  for (auto& [name, value] : raverEnvironment()) environment[name] = value;
  environment[raverParentPIDVariable] = formatInteger(ownerPID);
  return environment;
}

std::vector<fs::path> LlamaServerLaunchCommand::launchEnvironmentPaths(const LlamaServerLaunchConfig& config) {
  if (config.engine != LLMServingEngine::raver) return {};
  // Callers create parent folders, so the ".keep" name makes the home folder itself the parent.
  return {raverFlightRecorderFile(), raverHomeDirectory() / ".keep"};
}

}  // namespace dedava
