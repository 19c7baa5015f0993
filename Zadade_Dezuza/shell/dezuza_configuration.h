// The session model's fixed configuration: where the session library lives,
// optional overrides of the session name and export folder, two polling
// intervals, the failure log and the two platform actions the session model
// needs (keeping the computer awake, relaunching the application). Built once
// per process when the first-run gate reports ready, copied into the session
// model, read only there.
#pragma once

#include "appmodel/app_launch_config.h"
#include "shell/dezuza_failure_log.h"
#include "shell/dezuza_keep_awake.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaConfiguration {
  using Seconds = std::chrono::duration<double>;

  // The session library folder, in which sessions are created and found.
  std::filesystem::path projectsRoot;
  // A new session gets this name instead of one made from its recordings.
  std::optional<std::string> projectNameOverride;
  // An export given no folder goes here without asking.
  std::optional<std::filesystem::path> exportDestinationOverride;
  // How often the application model's progress is mirrored into the run.
  Seconds progressPollInterval;
  // How often the session's recordings are checked to be reachable.
  Seconds recordingRecheckInterval;
  // Where each failure is appended; none: failures are not logged to a file.
  std::optional<DezuzaFailureLog> failureLog;
  // Held while session runs and exports work.
  DezuzaKeepAwake keepAwake;
  // Restarts the application (after Repair deleted damaged model files).
  // Main thread.
  std::function<void()> relaunch;

  // Every field given; with no relaunch action, relaunch calls
  // DezuzaRelaunch::relaunch().
  DezuzaConfiguration(std::filesystem::path projectsRoot, std::optional<std::string> projectNameOverride,
                      std::optional<std::filesystem::path> exportDestinationOverride, Seconds progressPollInterval,
                      Seconds recordingRecheckInterval, std::optional<DezuzaFailureLog> failureLog,
                      DezuzaKeepAwake keepAwake, std::function<void()> relaunch = nullptr);

  // The library root of the launch settings, else the folder "Projects" in
  // the application's data folder (Locations::applicationData()); the
  // failure log beside it; no overrides; 0.5 s and 2.0 s; the system
  // keep-awake; the relaunch. Nothing on disk is created or looked at.
  static DezuzaConfiguration production(const AppLaunchConfig& launchConfig);
};

}  // namespace dedava::dezuza
