#include "library/dezuza_recording_hash_memo.h"

#include "media/media_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace dedava {

DezuzaFileIdentity DezuzaFileIdentity::of(const std::filesystem::path& file) {
  struct statx status {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    const int errorNumber = errno;
    throw std::filesystem::filesystem_error("Could not read the status of the file", file,
                                            std::error_code(errorNumber, std::generic_category()));
  }
  const bool hasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
  const auto& created = hasBirthTime ? status.stx_btime : status.stx_ctime;
  return {std::uint64_t{status.stx_ino},
          static_cast<std::int64_t>(status.stx_size),
          status.stx_mtime.tv_sec,
          status.stx_mtime.tv_nsec,
          created.tv_sec,
          created.tv_nsec};
}

DezuzaRecordingHashMemo& DezuzaRecordingHashMemo::shared() {
  static DezuzaRecordingHashMemo memo;
  return memo;
}

std::string DezuzaRecordingHashMemo::hash(const std::filesystem::path& file) {
  const DezuzaFileIdentity before = DezuzaFileIdentity::of(file);
  const std::string key = file.string();
  std::optional<std::pair<DezuzaFileIdentity, std::string>> remembered;
  {
    std::lock_guard guard(lock_);
    if (auto found = known_.find(key); found != known_.end()) remembered = found->second;
  }
  if (remembered && remembered->first == before) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw MediaContentHashError(file, errno);
    ::close(descriptor);
    return remembered->second;
  }
  std::string fingerprint = MediaContentHash::compute(file, MediaContentHash::quickWindowBytes);
  try {
    if (DezuzaFileIdentity::of(file) == before) {
      std::lock_guard guard(lock_);
      known_[key] = {before, fingerprint};
    }
  } catch (const std::exception&) {
    // Gone or unreadable since the read: the fingerprint stands, unremembered.
  }
  return fingerprint;
}

}  // namespace dedava
