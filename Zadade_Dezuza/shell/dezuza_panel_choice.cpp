#include "shell/dezuza_panel_choice.h"

#include "foundation/locations.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// The path with its "." steps, doubled and trailing slashes dropped; ".."
// steps are kept for the system to follow (through links as it does).
fs::path cleaned(const fs::path& path) {
  fs::path clean;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    clean /= part;
  }
  return clean.empty() ? path : clean;
}

// "~" or "~user" at the start of the name as that home, as the panel expands it.
std::string homeExpanded(const std::string& name, const DezuzaPanelChoice::FileSystem& fileSystem) {
  if (name.empty() || name.front() != '~' || !fileSystem.homeOf) return name;
  const auto slash = name.find('/');
  const std::string user = name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto home = fileSystem.homeOf(user);
  if (!home) return name;
  return home->string() + (slash == std::string::npos ? std::string() : name.substr(slash));
}

fs::path resolved(const std::string& name, const fs::path& shown, const DezuzaPanelChoice::FileSystem& fileSystem) {
  // An entry of the shown folder by its name, even one that begins with "~".
  if (!name.starts_with('/') && fileSystem.exists(shown / name)) return cleaned(shown / name);
  const fs::path expanded = homeExpanded(name, fileSystem);
  return cleaned(expanded.is_absolute() ? expanded : shown / expanded);
}

bool allThere(const std::vector<fs::path>& places, const DezuzaPanelChoice::FileSystem& fileSystem) {
  return !places.empty() &&
         std::all_of(places.begin(), places.end(), [&](const fs::path& place) { return fileSystem.exists(place); });
}

}  // namespace

DezuzaPanelChoice::FileSystem DezuzaPanelChoice::FileSystem::real() {
  FileSystem real;
  real.exists = [](const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
  };
  real.isDirectory = [](const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
  };
  real.homeOf = [](const std::string& user) -> std::optional<fs::path> {
    if (user.empty()) return Locations::home();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
      return std::nullopt;
    }
    return fs::path(found->pw_dir);
  };
  return real;
}

std::vector<fs::path> DezuzaPanelChoice::named(const std::string& nameField, const fs::path& shownFolder,
                                               const FileSystem& fileSystem) {
  if (nameField.empty()) return {};
  // One name: no quotes, or a whole text that names an entry as it stands.
  const bool wholeNames = fileSystem.exists(nameField.starts_with('/') ? fs::path(nameField) : shownFolder / nameField);
  if (nameField.find('"') == std::string::npos || wholeNames) return {resolved(nameField, shownFolder, fileSystem)};
  // "one" "two": the names inside the quotes.
  std::vector<fs::path> places;
  std::size_t open = nameField.find('"');
  while (open != std::string::npos) {
    const std::size_t close = nameField.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string name = nameField.substr(open + 1, close - open - 1);
    if (!name.empty()) places.push_back(resolved(name, shownFolder, fileSystem));
    open = nameField.find('"', close + 1);
  }
  return places;
}

DezuzaPanelChoice::LastInput DezuzaPanelChoice::decidingInput(Kind kind, const Confirmed& confirmed) {
  // The folder panel writes a folder picked in its list into its field.
  if (kind == Kind::oneFolder) return LastInput::nameField;
  if (confirmed.last == LastInput::list) return LastInput::list;
  if (confirmed.last == LastInput::nameField || !confirmed.nameField.empty()) return LastInput::nameField;
  return LastInput::list;
}

std::vector<fs::path> DezuzaPanelChoice::taken(Kind kind, const Confirmed& confirmed, const FileSystem& fileSystem) {
  // The panel goes up a folder.
  if (confirmed.nameField == "..") return {};
  const fs::path shown = cleaned(confirmed.shownFolder);
  if (kind == Kind::oneFolder) {
    if (confirmed.nameField.empty())
      return fileSystem.isDirectory(shown) ? std::vector<fs::path>{shown} : std::vector<fs::path>{};
    const auto places = named(confirmed.nameField, shown, fileSystem);
    if (places.size() == 1 && fileSystem.isDirectory(places.front())) return places;
    return {};
  }
  // Picks in the list: only entries the panel shows can be clicked there.
  std::vector<fs::path> picks;
  for (const fs::path& entry : confirmed.selected) {
    const fs::path place = cleaned(entry);
    if (place.parent_path() == shown && std::find(picks.begin(), picks.end(), place) == picks.end()) {
      picks.push_back(place);
    }
  }
  if (decidingInput(kind, confirmed) == LastInput::list)
    return allThere(picks, fileSystem) ? picks : std::vector<fs::path>{};
  std::vector<fs::path> places;
  for (const fs::path& place : named(confirmed.nameField, shown, fileSystem)) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return allThere(places, fileSystem) ? places : std::vector<fs::path>{};
}

}  // namespace dedava::dezuza
