/*
 * Gathers the session model's settings into one value. The constructor takes over what it is given
 * and fills in only a missing relaunch action, while production() derives the library folder from
 * the launch settings and passes fixed intervals with the system's own services.
 */
#include "shell/dezuza_configuration.h"

#include "foundation/locations.h"
#include "shell/dezuza_relaunch.h"

#include <utility>

namespace dedava::dezuza {

// Parameters and fields share their names; inside the initializers the name means the parameter.
// An empty relaunch is replaced here, so the field can be called without a check.
DezuzaConfiguration::DezuzaConfiguration(std::filesystem::path projectsRoot,
                                         std::optional<std::string> projectNameOverride,
                                         std::optional<std::filesystem::path> exportDestinationOverride,
                                         Seconds progressPollInterval, Seconds recordingRecheckInterval,
                                         std::optional<DezuzaFailureLog> failureLog, DezuzaKeepAwake keepAwake,
                                         std::function<void()> relaunch)
    : projectsRoot(std::move(projectsRoot)),
      projectNameOverride(std::move(projectNameOverride)),
      exportDestinationOverride(std::move(exportDestinationOverride)),
      progressPollInterval(progressPollInterval),
      recordingRecheckInterval(recordingRecheckInterval),
      failureLog(std::move(failureLog)),
      keepAwake(std::move(keepAwake)),
      relaunch(relaunch ? std::move(relaunch) : std::function<void()>([] { DezuzaRelaunch::relaunch(); })) {}

DezuzaConfiguration DezuzaConfiguration::production(const AppLaunchConfig& launchConfig) {
  std::filesystem::path projectsRoot =
      launchConfig.libraryRoot ? *launchConfig.libraryRoot : Locations::applicationData() / "Projects";
  // Made before the return statement, because projectsRoot is moved from there and the failure log
  // needs the path while it is still whole.
  auto failureLog = DezuzaFailureLog::production(projectsRoot);
  return DezuzaConfiguration(std::move(projectsRoot), std::nullopt, std::nullopt, Seconds(0.5), Seconds(2.0),
                             std::move(failureLog), DezuzaKeepAwake::system());
}

}  // namespace dedava::dezuza
