// What the program makes of its command line once no developer command
// took it: launch settings ("--dedava-…", with the value that follows one
// that takes a value), recordings to open (existing paths), and anything else,
// which is refused with the usage. Also whether a window can be shown.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaProgramArguments {
  std::vector<std::string> launchSettings;        // as given, values included
  std::vector<std::filesystem::path> recordings;  // in the order given
  std::vector<std::string> refused;               // neither an option nor an existing path

  using Exists = std::function<bool(const std::filesystem::path&)>;
  // The arguments after the program's path.
  static DezuzaProgramArguments read(const std::vector<std::string>& arguments, const Exists& exists);

  // The usage text, with the developer commands' lines.
  static std::string usage();

  // Why no window can be shown from this environment (neither DISPLAY,
  // WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set), with what to do; none
  // when one is set.
  static std::optional<std::string> missingDisplay(const std::map<std::string, std::string>& environment);
};

}  // namespace dedava::dezuza
