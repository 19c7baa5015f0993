// The SHA-256 of a model file, trusted to describe the file that will be
// served: only through an absolute path, only for a regular file within a size
// bound, only when the opened file is the one the path names, optionally only
// when it starts with the GGUF magic, and only when it did not change while it
// was read. Any doubt gives no digest. Digests are remembered per path while the
// file's identity and times stay the same.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace dedava {

struct GGUFFileDigest {
  GGUFFileDigest() = delete;

  // Identity and change state of a file as the file system reports it.
  struct Fingerprint {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    bool isRegularFile = false;

    // Status of the path, following symbolic links; none when it fails.
    static std::optional<Fingerprint> ofPath(const std::string& path);
    static std::optional<Fingerprint> ofDescriptor(int fileDescriptor);

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };

  // An open, read-only descriptor of a regular file; closes it when destroyed.
  class OpenedRegularFile {
   public:
    OpenedRegularFile(int fileDescriptor, Fingerprint fingerprint);
    ~OpenedRegularFile();
    OpenedRegularFile(OpenedRegularFile&& other) noexcept;
    OpenedRegularFile& operator=(OpenedRegularFile&& other) noexcept;
    OpenedRegularFile(const OpenedRegularFile&) = delete;
    OpenedRegularFile& operator=(const OpenedRegularFile&) = delete;

    int fileDescriptor() const { return fd_; }
    const Fingerprint& fingerprint() const { return fingerprint_; }

   private:
    int fd_ = -1;
    Fingerprint fingerprint_;
  };

  // Either the opened file or the reason it was refused, as a user-facing text.
  struct Refused {
    std::string text;
  };
  using OpenOutcome = std::variant<OpenedRegularFile, Refused>;

  // The first bytes of every GGUF model file.
  static constexpr std::string_view magic = "GGUF";
  // The bound the application hashes model files under: 64 GiB.
  static constexpr std::int64_t applicationByteLimit = std::int64_t{64} * 1024 * 1024 * 1024;
  static constexpr std::size_t chunkBytes = 8 * 1024 * 1024;

  static OpenOutcome openRegularFile(const std::string& path);
  // When opened, the descriptor stands just after the magic (or at the start
  // when no magic is required).
  static OpenOutcome openForHashing(const std::string& path, std::int64_t byteLimit,
                                    std::optional<std::string_view> requiredMagic);

  // SHA-256 of the whole file as 64 lower-case hexadecimal characters, or none
  // for any refusal, change, read error or stop request. Runs on the caller's
  // thread and reads the whole file unless the cache answers.
  static std::optional<std::string> sha256Hex(const std::string& path, std::int64_t byteLimit,
                                              const std::optional<Fingerprint>& expectedFingerprint,
                                              std::optional<std::string_view> requiredMagic,
                                              const std::stop_token& stopToken = {});

  // How many files were read to the end and hashed in this process (the cache
  // answers without reading): a diagnostic for tests and logs.
  static std::uint64_t completedFileReads();
};

}  // namespace dedava
