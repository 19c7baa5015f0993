// The program's command line: the developer commands, tried first, then the
// window's: launch settings ("--dedava-…", with the value that follows one
// that takes a value) and recordings to open (files or folders that are
// there). Anything else is refused with the usage. Also whether a window can
// be shown.
#pragma once

#include "foundation/command_line.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaProgramArguments {
  std::vector<std::string> launchSettings;        // as given, values included
  std::vector<std::filesystem::path> recordings;  // in the order given

  // The whole declaration: the window's arguments and the developer commands.
  static CommandLine commandLine();
  // What the window takes of a command line read without a developer command.
  static DezuzaProgramArguments of(const CommandLineArguments& arguments);

  // Why no window can be shown from this environment (neither DISPLAY,
  // WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set), with what to do; none
  // when one is set.
  static std::optional<std::string> missingDisplay(const std::map<std::string, std::string>& environment);
};

}  // namespace dedava::dezuza
