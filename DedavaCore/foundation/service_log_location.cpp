#include "foundation/service_log_location.h"

#include "foundation/held_folder.h"
#include "foundation/locations.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace dedava {

fs::path ServiceLogLocation::directory() { return Locations::logs(); }

fs::path ServiceLogLocation::url(std::string_view fileName) { return directory() / fs::path(fileName); }

void ServiceLogLocation::prepareDirectories(const std::vector<fs::path>& files) {
  // Each folder reached as the writer reaches it: below the program's own
  // folders (the logs folder among them) a link is refused, not followed.
  for (const auto& file : files) {
    if (!file.has_parent_path()) continue;
    try {
      HeldFolder::reach(file.parent_path(), HeldFolder::Missing::create, 0700);
    } catch (const DurableFileError& error) {
      const int number = error.errorNumber() == 0 ? ELOOP : error.errorNumber();
      throw fs::filesystem_error("could not create the folder" + (error.errorNumber() == 0 ? ": " + error.reason() : ""),
                                 error.path(), std::error_code(number, std::generic_category()));
    }
  }
}

}  // namespace dedava
