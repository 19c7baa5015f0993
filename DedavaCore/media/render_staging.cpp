#include "media/render_staging.h"

#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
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
  const std::string name = std::string(renderStagingPrefix) + Uuid::random().text();
  fs::path folder = parent / name;
  // Made in the destination's folder as the writer reaches it; the folder
  // itself is never made here.
  try {
    const HeldFolder held = HeldFolder::reach(parent);
    if (::mkdirat(held.descriptor(), name.c_str(), 0700) != 0) {
      throw fs::filesystem_error("The staging folder for the output could not be created", folder,
                                 std::error_code(errno, std::generic_category()));
    }
  } catch (const DurableFileError& error) {
    throw fs::filesystem_error("The staging folder for the output could not be created" +
                                   (error.errorNumber() == 0 ? ": " + error.reason() : std::string()),
                               folder,
                               std::error_code(error.errorNumber() == 0 ? ELOOP : error.errorNumber(),
                                               std::generic_category()));
  }
  // A render killed mid-way leaves the folder; the start-up sweep of the
  // cache takes it once this process is gone.
  EphemeralStoreHygiene::markOwner(folder, static_cast<std::int32_t>(::getpid()));
  return folder;
}

void publish(const fs::path& staged, const fs::path& destination) {
  try {
    const HeldFolder from = HeldFolder::reach(staged.parent_path());
    const HeldFolder into = HeldFolder::reach(destination.has_parent_path() ? destination.parent_path() : fs::path("."));
    from.renameInto(staged.filename().string(), into, destination.filename().string());
  } catch (const DurableFileError& error) {
    throw RenderPublishError(error.errorNumber() == 0 ? ELOOP : error.errorNumber(), destination);
  }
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
  HeldFolder::removePathQuietly(folder);
}

}  // namespace FFmpegTool::staging_detail
}  // namespace dedava
