#include "foundation/user_folders.h"

#include "foundation/durable_file.h"
#include "foundation/locations.h"

#include <sstream>
#include <optional>
#include <string>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// The value of one XDG_<NAME>_DIR line of user-dirs.dirs (shell syntax:
// NAME="$HOME/..." or NAME="/..."); none when it is absent or not of that form.
std::optional<fs::path> userDirectory(const fs::path& file, std::string_view name) {
  // The person's own file, which may be a link; a FIFO or a device in its
  // place, or a file far longer than such a list, names no folder.
  constexpr std::size_t largestListBytes = std::size_t{1} << 20;
  std::istringstream lines(
      DurableFile::readIfReadable(file, {.limit = largestListBytes, .links = DurableFile::Links::follow},
                                  "UserFolders: the list of the user's folders", "the usual folders are used")
          .value_or(""));
  std::string line;
  std::optional<fs::path> found;
  const std::string prefix = std::string(name) + "=\"";
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    const std::size_t open = start + prefix.size();
    const std::size_t close = line.find('"', open);
    if (close == std::string::npos) continue;
    const std::string value = line.substr(open, close - open);
    if (value.starts_with("$HOME")) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      found = rest.size() > 1 ? Locations::home() / rest.substr(1) : Locations::home();
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

fs::path UserFolders::videos() {
  return userDirectory(Locations::config() / "user-dirs.dirs", "XDG_VIDEOS_DIR").value_or(Locations::home() / "Videos");
}

fs::path UserFolders::browsingStart() {
  std::error_code error;
  const fs::path folder = videos();
  if (fs::is_directory(folder, error)) return folder;
  return Locations::home();
}

}  // namespace dedava
