#include "foundation/service_log_location.h"

#include "foundation/locations.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace dedava {

namespace {

// Creates the folder and the missing ones above it, each with mode 0700
// (mkdir's mode is narrowed by the umask, which never widens it).
void createPrivateFolders(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) return;
  createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("could not create the folder", folder, std::error_code(errno, std::generic_category()));
  }
  if (!fs::is_directory(folder, error)) {
    throw fs::filesystem_error("could not create the folder", folder, std::make_error_code(std::errc::not_a_directory));
  }
}

}  // namespace

fs::path ServiceLogLocation::directory() { return Locations::logs(); }

fs::path ServiceLogLocation::url(std::string_view fileName) { return directory() / fs::path(fileName); }

void ServiceLogLocation::prepareDirectories(const std::vector<fs::path>& files) {
  for (const auto& file : files) createPrivateFolders(file.parent_path());
}

}  // namespace dedava
