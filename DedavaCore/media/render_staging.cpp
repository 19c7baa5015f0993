#include "media/render_staging.h"

#include "foundation/uuid.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dedava {

namespace fs = std::filesystem;

RenderPublishError::RenderPublishError(int errorNumber, fs::path destination)
    : std::runtime_error("The finished file could not be moved into place at " + destination.string() + ": " +
                         std::strerror(errorNumber) + ". Nothing was changed there; try again."),
      errorNumber_(errorNumber),
      destination_(std::move(destination)) {}

namespace FFmpegTool::staging_detail {

fs::path makeStagingFolder(const fs::path& destination) {
  fs::path parent = destination.parent_path();
  if (parent.empty()) parent = ".";
  fs::path folder = parent / (std::string(renderStagingPrefix) + Uuid::random().text());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    throw fs::filesystem_error("The staging folder for the output could not be created",
                               folder, std::error_code(errno, std::generic_category()));
  }
  return folder;
}

void publish(const fs::path& staged, const fs::path& destination) {
  if (std::rename(staged.c_str(), destination.c_str()) != 0) throw RenderPublishError(errno, destination);
}

void removeStagingFolder(const fs::path& folder) noexcept {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace FFmpegTool::staging_detail
}  // namespace dedava
