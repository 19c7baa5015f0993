#include "clipeditor/dezuza_moment_edit_store.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "project/package_locks.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

DezuzaMomentEditStore::Writer& writerOverride() {
  static DezuzaMomentEditStore::Writer writer;
  return writer;
}

// An exclusive flock on the session folder's own descriptor. The file is
// replaced by a rename on every save, so a lock on it would not hold across
// saves; the folder stays. Waits for another holder; released when closed.
class SessionFolderLock {
 public:
  explicit SessionFolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw DurableFileError(errno, "open", folder);
    while (::flock(fd_, LOCK_EX) != 0) {
      const int error = errno;
      if (error == EINTR) continue;
      ::close(fd_);
      throw DurableFileError(error, "lock", folder);
    }
  }
  SessionFolderLock(const SessionFolderLock&) = delete;
  SessionFolderLock& operator=(const SessionFolderLock&) = delete;
  ~SessionFolderLock() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

fs::path DezuzaMomentEditStore::url(const fs::path& containerURL) { return containerURL / filename; }

std::map<Uuid, DezuzaMomentEdit> DezuzaMomentEditStore::load(const fs::path& containerURL) {
  const fs::path file = url(containerURL);
  std::error_code statusError;
  // A status that can't be read is left to the read, which says why; a link
  // is there, and is refused by the read.
  if (fs::symlink_status(file, statusError).type() == fs::file_type::not_found) return {};

  const JsonPath root{std::string(filename)};
  const auto byKey = decodeJson<std::map<std::string, DezuzaMomentEdit>>(
      parseJson(readPackageRecord(containerURL, filename, largestFileBytes), root), root);

  std::map<Uuid, DezuzaMomentEdit> edits;
  for (const auto& [key, edit] : byKey) {
    const std::optional<Uuid> id = Uuid::parse(key);
    if (!id) {
      throw DezuzaMomentEditStoreError(DezuzaMomentEditStoreError::Kind::nonUUIDKey,
                                       std::string(filename) + " has a non-UUID moment key: " + key);
    }
    // Two keys for one clip in different letter case: the upper-case key is
    // the one this program writes, so its record is the newer one.
    auto [entry, inserted] = edits.try_emplace(*id, edit);
    if (!inserted && key == id->text()) entry->second = edit;
  }
  return edits;
}

void DezuzaMomentEditStore::save(const DezuzaMomentEdit& edit, const Uuid& momentID, const fs::path& containerURL) {
  if (!edit.hasPlayableTrim()) {
    throw DezuzaMomentEditStoreError(DezuzaMomentEditStoreError::Kind::emptyOrReversedTrim,
                                     "The trim " + formatFixed(edit.trimStart, 2) + "–" + formatFixed(edit.trimEnd, 2) +
                                         " s is empty or reversed, so it was not saved. Undo, or set the trim again.");
  }
  DedavaProjectPackage::savingInto(containerURL, [&] {
    // Every write of a session holds its package's write lock: one that
    // cannot be taken (held elsewhere, or replaced by what is no lock file)
    // refuses the save, so what the session has is what was saved.
    const auto writeLock = SharedPackageWriteLock::joinAround(containerURL);
    const SessionFolderLock lock(containerURL);
    std::map<Uuid, DezuzaMomentEdit> edits = load(containerURL);
    edits.insert_or_assign(momentID, edit);
    Json object = Json::object();
    for (const auto& [id, saved] : edits) object[id.text()] = saved.toJson();
    const std::string bytes = DedavaProjectPackage::encode(object);
    if (const Writer& writer = writerOverride()) {
      writer(bytes, url(containerURL));
    } else {
      writeInsidePackage(url(containerURL), bytes, containerURL);
    }
  });
}

void DezuzaMomentEditStore::setWriterForTesting(Writer writer) { writerOverride() = std::move(writer); }

}  // namespace dedava::dezuza
