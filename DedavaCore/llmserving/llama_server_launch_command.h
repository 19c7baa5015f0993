// The command line, environment and prepared folders of the local model
// server's child process, computed from a resolved launch configuration whose
// port is final. Pure: nothing is started or written here.
//
// llama-server is started directly. The RAVER runtime (MLX packs, Apple
// computers only) is described here as data; this computer never starts it.
#pragma once

#include "llmserving/llama_server_launch_config.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava {

struct LlamaServerLaunchCommand {
  LlamaServerLaunchCommand() = delete;

  static constexpr const char* raverParentPIDVariable = "DEDAVA_RAVER_PARENT_PID";

  // The arguments after the executable: 30 for llama-server (35 with the
  // hybridMamba profile), 20 for the RAVER runtime.
  static std::vector<std::string> launchArguments(const LlamaServerLaunchConfig& config);
  // The child's environment before the API key is added: llama-server inherits
  // everything unchanged; the RAVER runtime loses inherited RAVER_* and Python
  // path variables and gets its fixed values and the owner's process id.
  static LaunchEnvironment launchEnvironment(const LlamaServerLaunchConfig& config, const LaunchEnvironment& inherited,
                                             std::int32_t ownerPID);
  // Files whose parent folders must exist before the launch (none for llama-server).
  static std::vector<std::filesystem::path> launchEnvironmentPaths(const LlamaServerLaunchConfig& config);

  // The RAVER runtime's fixed variables (two of them name this user's folders).
  static LaunchEnvironment raverEnvironment();
  // Locations::applicationSupport()/"zareve-veduri"/"RAVER".
  static std::filesystem::path raverHomeDirectory();
  // Locations::logs()/"dedava-raver-flight.jsonl".
  static std::filesystem::path raverFlightRecorderFile();
};

}  // namespace dedava
