#include "media/render_staging.h"

#include "foundation/durable_file.h"
#include "foundation/uuid.h"
#include "media/ephemeral_store_hygiene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // A render killed mid-way leaves the folder; the start-up sweep of the
  // cache takes it once this process is gone.
  EphemeralStoreHygiene::markOwner(folder, static_cast<std::int32_t>(::getpid()));
  return folder;
}

void publish(const fs::path& staged, const fs::path& destination) {
  if (std::rename(staged.c_str(), destination.c_str()) != 0) throw RenderPublishError(errno, destination);
}

bool publishWithoutReplacing(const fs::path& staged, const fs::path& destination) {
  const int error = DurableFile::renameWithoutReplacing(staged, destination);
  if (error == EEXIST) return false;
  if (error != 0) throw RenderPublishError(error, destination);
  return true;
}

void publishUnderFreeName(const fs::path& staged, const fs::path& destination, const FreeNamePublishing& names) {
  constexpr int kMostAttempts = 10000;
  fs::path candidate = destination;
  for (int attempt = 1; attempt <= kMostAttempts; ++attempt) {
    if (attempt > 1) candidate = names.alternativeName(attempt);
    if (publishWithoutReplacing(staged, candidate)) {
      if (names.publishedAt) *names.publishedAt = candidate;
      return;
    }
  }
  throw RenderPublishError(EEXIST, destination);
}

void removeStagingFolder(const fs::path& folder) noexcept {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace FFmpegTool::staging_detail
}  // namespace dedava
