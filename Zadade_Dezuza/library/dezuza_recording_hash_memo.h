// The content fingerprint of recording files (the quick content hash with a
// 1 MiB window), remembered per path for as long as the file's identity
// (inode, size, modification and creation times) stays the same, so that the
// periodic availability checks of an open session cost a stat and an open
// per recording while nothing changes. One memo per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace dedava {

// What stat says about one file; equal only when all six values are (an
// absent inode equals only an absent one).
struct DezuzaFileIdentity {
  // Always read from the file; absent only in the receipt form of a file on
  // a volume without persistent file identifiers (dezuza_file_identity_receipt.h).
  std::optional<std::uint64_t> inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  // The birth time where the file system keeps one; elsewhere the status
  // change time, which moves with every change a birth time would miss.
  std::int64_t createdSeconds = 0;
  std::int64_t createdNanoseconds = 0;

  bool operator==(const DezuzaFileIdentity&) const = default;

  // Throws std::filesystem::filesystem_error (the errno and the path) when
  // the file cannot be stat'ed.
  static DezuzaFileIdentity of(const std::filesystem::path& file);
};

class DezuzaRecordingHashMemo {
 public:
  static DezuzaRecordingHashMemo& shared();

  // The fingerprint. A remembered file whose identity is unchanged is only
  // opened and closed again, not read. Throws the stat error, MediaContentHashError
  // when the file cannot be opened or read, or the hash's own error. A
  // fingerprint is remembered only when the file's identity was the same
  // before and after the read.
  std::string hash(const std::filesystem::path& file);

 private:
  std::mutex lock_;  // held only around lookups and stores, never around file work
  std::map<std::string, std::pair<DezuzaFileIdentity, std::string>> known_;  // path text → (identity, fingerprint)
};

}  // namespace dedava
