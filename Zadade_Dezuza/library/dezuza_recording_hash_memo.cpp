/*
 * Computes and remembers recording fingerprints, using a file's statx values to decide whether a
 * remembered one still holds. A call to hash takes the identity first, looks the path up in the
 * shared map, and then either opens the file briefly or fingerprints it and takes the identity
 * again before storing. File work goes through the three functions of FileAccess, so the caching
 * logic itself contains no system calls.
 */
#include "library/dezuza_recording_hash_memo.h"

#include "media/media_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace dedava::dezuza {

DezuzaFileIdentity DezuzaFileIdentity::of(const std::filesystem::path& file) {
  struct statx status {};
  // With flags 0 a symbolic link is followed, so the identity is that of the file it leads to, not
  // of the link.
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    // Saved at once, since building the exception may allocate and change errno.
    const int errorNumber = errno;
    throw std::filesystem::filesystem_error("Could not read the status of the file", file,
                                            std::error_code(errorNumber, std::generic_category()));
  }
  DezuzaFileIdentity identity;
  identity.inode = std::uint64_t{status.stx_ino};
  identity.size = static_cast<std::int64_t>(status.stx_size);
  identity.modifiedSeconds = status.stx_mtime.tv_sec;
  identity.modifiedNanoseconds = status.stx_mtime.tv_nsec;
  // Asking for the birth time does not guarantee it: the returned mask says whether the file
  // system supplied one. Without it both fields keep their 0, which still compares equal from one
  // call to the next.
  if ((status.stx_mask & STATX_BTIME) != 0) {
    identity.createdSeconds = status.stx_btime.tv_sec;
    identity.createdNanoseconds = status.stx_btime.tv_nsec;
  }
  identity.device = static_cast<std::uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor));
  return identity;
}

DezuzaRecordingHashMemo::FileAccess DezuzaRecordingHashMemo::FileAccess::real() {
  FileAccess access;
  access.identity = &DezuzaFileIdentity::of;
  access.open = [](const std::filesystem::path& file) {
    const int descriptor = MediaContentHash::openPlainFile(file);
    if (descriptor < 0) throw MediaContentHashError(file, errno);
    ::close(descriptor);
  };
  access.fingerprint = [](const std::filesystem::path& file) {
    return MediaContentHash::compute(file, MediaContentHash::quickWindowBytes);
  };
  return access;
}

DezuzaRecordingHashMemo::DezuzaRecordingHashMemo(FileAccess access) : access_(std::move(access)) {}

DezuzaRecordingHashMemo& DezuzaRecordingHashMemo::shared() {
  static DezuzaRecordingHashMemo memo;
  return memo;
}

std::string DezuzaRecordingHashMemo::hash(const std::filesystem::path& file) {
  const DezuzaFileIdentity before = access_.identity(file);
  const std::string key = file.string();
  std::optional<std::pair<DezuzaFileIdentity, std::string>> remembered;
  {
    std::lock_guard guard(lock_);
    if (auto found = known_.find(key); found != known_.end()) remembered = found->second;
  }
  // Compared on the copy taken under the lock, because another thread may replace the map entry
  // meanwhile. The stat alone needs no read permission on the file, so the open is what reveals a
  // file that became unreadable while its identity stayed the same.
  if (remembered && remembered->first == before) {
    access_.open(file);
    return remembered->second;
  }
  std::string fingerprint = access_.fingerprint(file);
  try {
    // If a recording grows from 10 to 12 MB during the read, the sizes differ and nothing is
    // stored, so the next call reads it again.
    if (access_.identity(file) == before) {
      std::lock_guard guard(lock_);
      known_[key] = {before, fingerprint};
    }
  } catch (const std::exception&) {
    // Gone or unreadable since the read: the fingerprint stands, unremembered.
  }
  return fingerprint;
}

}  // namespace dedava::dezuza
