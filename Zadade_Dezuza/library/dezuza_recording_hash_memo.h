// The content fingerprint of recording files (the quick content hash with a
// 1 MiB window), remembered per path for as long as the file's identity
// (device, inode, size, modification and birth times) stays the same, so
// that the periodic availability checks of an open session cost a stat and
// an open per recording while nothing changes. One memo per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace dedava::dezuza {

// What statx says about one file; equal only when every value is (an absent
// inode or device equals only an absent one).
struct DezuzaFileIdentity {
  // Always read from the file; absent only in the receipt form of a file on
  // a volume without persistent file identifiers (dezuza_file_identity_receipt.h).
  std::optional<std::uint64_t> inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  // The birth time; 0 and 0 where the file system keeps none.
  std::int64_t createdSeconds = 0;
  std::int64_t createdNanoseconds = 0;
  // The device holding the file, so that equal inodes on two volumes differ.
  // Always read from the file; absent in every receipt form, since a
  // removable drive may come back under another device number.
  std::optional<std::uint64_t> device;

  bool operator==(const DezuzaFileIdentity&) const = default;

  // Throws std::filesystem::filesystem_error (the errno and the path) when
  // the file cannot be stat'ed.
  static DezuzaFileIdentity of(const std::filesystem::path& file);
};

class DezuzaRecordingHashMemo {
 public:
  // How the memo reaches files. Tests count reads through it and make files
  // unreadable without changing their permissions.
  struct FileAccess {
    // The file's identity; throws the stat error.
    std::function<DezuzaFileIdentity(const std::filesystem::path&)> identity;
    // Opens the file read-only and closes it again; throws MediaContentHashError.
    std::function<void(const std::filesystem::path&)> open;
    // Reads the fingerprint (MediaContentHash::compute with the 1 MiB window).
    std::function<std::string(const std::filesystem::path&)> fingerprint;

    static FileAccess real();
  };

  explicit DezuzaRecordingHashMemo(FileAccess access = FileAccess::real());
  static DezuzaRecordingHashMemo& shared();

  // The fingerprint. A remembered file whose identity is unchanged is only
  // opened and closed again, not read. Throws the stat error, MediaContentHashError
  // when the file cannot be opened or read, or the hash's own error. A
  // fingerprint is remembered only when the file's identity was the same
  // before and after the read. Any thread.
  std::string hash(const std::filesystem::path& file);

 private:
  FileAccess access_;
  std::mutex lock_;  // held only around lookups and stores, never around file work
  std::map<std::string, std::pair<DezuzaFileIdentity, std::string>> known_;  // path text → (identity, fingerprint)
};

}  // namespace dedava::dezuza
