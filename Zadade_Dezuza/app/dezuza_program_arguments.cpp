/*
 * Declares what the command line may hold, takes the window's share from the parsed result, and
 * tells whether a display is configured. The name "<recording>" ties commandLine() to of(), which
 * fetches the paths by it, so both have to change together. missingDisplay() reads only the
 * environment map it is given and opens no display.
 */
#include "app/dezuza_program_arguments.h"

#include "appmodel/app_launch_config.h"
#include "developer_commands.h"

namespace dedava::dezuza {

CommandLine DezuzaProgramArguments::commandLine() {
  CommandLine line("zareve-veduri",
                   "Finds the moments worth posting inside long recordings and turns them into finished clips. The "
                   "recordings named open as a new session.");
  line.passing("--dedava-", "a launch setting (" + AppLaunchConfig::launchSettingsList() + ")",
               [](std::string_view argument) {
                 // As the launch settings read them: a setting that takes a value
                 // takes the next argument when no "=" gives one.
                 const std::string name(argument.substr(2));
                 // True means the next argument is this setting's value. "--dedava-x=1" carries
                 // its own, so the answer is false; for "--dedava-x" it is true only when its key
                 // is among valueKeys().
                 return name.find('=') == std::string::npos &&
                        LaunchArguments::valueKeys().count(LaunchArguments::key(name)) > 0;
               });
  line.positional("<recording>", ArgumentValue::inputPath("a recording, or a folder of them, to open"),
                  CommandLine::Presence::anyNumber);
  for (auto& command : developerCommandLines()) line.command(std::move(command));
  line.note("Without a display: xvfb-run -a zareve-veduri, or QT_QPA_PLATFORM=offscreen zareve-veduri.");
  return line;
}

DezuzaProgramArguments DezuzaProgramArguments::of(const CommandLineArguments& arguments) {
  return {arguments.passed(), arguments.paths("<recording>")};
}

std::optional<std::string> DezuzaProgramArguments::missingDisplay(
    const std::map<std::string, std::string>& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    auto found = environment.find(name);
    // A variable set to empty text counts as unset, and one non-empty variable is enough. Its
    // value is not tried, so a display that does not answer is not noticed here.
    if (found != environment.end() && !found->second.empty()) return std::nullopt;
  }
  return "Zareve Veduri needs a display to show its window, and neither DISPLAY, WAYLAND_DISPLAY nor "
         "QT_QPA_PLATFORM is set. Start it inside a desktop session, under a virtual X server with "
         "\"xvfb-run -a zareve-veduri\", or without any screen with \"QT_QPA_PLATFORM=offscreen zareve-veduri\".";
}

}  // namespace dedava::dezuza
