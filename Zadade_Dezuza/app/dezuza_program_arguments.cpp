#include "app/dezuza_program_arguments.h"

#include "appmodel/app_launch_config.h"
#include "developer_commands.h"

namespace dedava::dezuza {

namespace {

constexpr std::string_view settingPrefix = "--dedava-";

// As the launch settings read them: the prefix exactly, any letter case after it.
bool isSetting(const std::string& argument) {
  return argument.size() > settingPrefix.size() && argument.rfind(settingPrefix, 0) == 0;
}

}  // namespace

DezuzaProgramArguments DezuzaProgramArguments::read(const std::vector<std::string>& arguments, const Exists& exists) {
  DezuzaProgramArguments read;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (isSetting(argument)) {
      read.launchSettings.push_back(argument);
      const std::string name = argument.substr(2);
      const bool takesValue =
          name.find('=') == std::string::npos && LaunchArguments::valueKeys().count(LaunchArguments::key(name)) > 0;
      if (takesValue && at + 1 < arguments.size() && arguments[at + 1].rfind("--", 0) != 0) {
        read.launchSettings.push_back(arguments[++at]);
      }
    } else if (!argument.empty() && exists(argument)) {
      read.recordings.emplace_back(argument);
    } else {
      read.refused.push_back(argument);
    }
  }
  return read;
}

std::string DezuzaProgramArguments::usage() {
  return "Usage: zareve-veduri [--dedava-<setting>[=<value>]]... [<recording>...]\n" +
         std::string(developerCommandUsage) +
         "Without a display: xvfb-run -a zareve-veduri, or QT_QPA_PLATFORM=offscreen zareve-veduri.\n";
}

std::optional<std::string> DezuzaProgramArguments::missingDisplay(
    const std::map<std::string, std::string>& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    auto found = environment.find(name);
    if (found != environment.end() && !found->second.empty()) return std::nullopt;
  }
  return "Zareve Veduri needs a display to show its window, and neither DISPLAY, WAYLAND_DISPLAY nor "
         "QT_QPA_PLATFORM is set. Start it inside a desktop session, under a virtual X server with "
         "\"xvfb-run -a zareve-veduri\", or without any screen with \"QT_QPA_PLATFORM=offscreen zareve-veduri\".";
}

}  // namespace dedava::dezuza
