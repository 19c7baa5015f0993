/*
 * Hashes a model file and gives the digest only if the file stayed the same from the first look at
 * its path to the last byte read. sha256Hex() takes a fingerprint of the path, tries the cache,
 * then has openForHashing() open and check the file, and compares later fingerprints with that
 * first one. openForHashing() builds on openRegularFile(), which hands the descriptor to an owner
 * that closes it on each way out. The cache is shared by all threads under a mutex that is not
 * held while a file is read.
 */
#include "llmserving/gguf_file_digest.h"

#include "foundation/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace dedava {

namespace {

GGUFFileDigest::Fingerprint fingerprintOf(const struct stat& status) {
  GGUFFileDigest::Fingerprint f;
  f.device = static_cast<std::int64_t>(status.st_dev);
  f.inode = static_cast<std::uint64_t>(status.st_ino);
  f.size = static_cast<std::int64_t>(status.st_size);
  f.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  f.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  // The change time is kept beside the modification time because a program can set the latter back
  // after a write, while the former still moves. A mere change of permissions moves it too and so
  // costs a new hash.
  f.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
  f.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  f.isRegularFile = S_ISREG(status.st_mode);
  return f;
}

// Reads up to count bytes; -1 on a read error, fewer only at the end of the file.
ssize_t readFully(int fd, char* buffer, std::size_t count) {
  std::size_t done = 0;
  // A single read may return less than asked, so this goes on until the buffer is full or the file
  // ends. An interrupted call is repeated, and an error after some bytes still gives -1.
  while (done < count) {
    const ssize_t got = ::read(fd, buffer + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::string unreadable(const std::string& path) { return "model file unreadable at " + path; }
std::string notRegular(const std::string& path) { return "model_path is not a regular file (" + path + ")"; }

struct CachedDigest {
  GGUFFileDigest::Fingerprint fingerprint;
  std::string digest;
};

std::mutex cacheMutex;
std::map<std::string, CachedDigest>& cache() {
  static std::map<std::string, CachedDigest> entries;
  return entries;
}
// Atomic because it is raised outside the cache lock.
std::atomic<std::uint64_t> completedReads{0};

}  // namespace

std::optional<GGUFFileDigest::Fingerprint> GGUFFileDigest::Fingerprint::ofPath(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return fingerprintOf(status);
}

std::optional<GGUFFileDigest::Fingerprint> GGUFFileDigest::Fingerprint::ofDescriptor(int fileDescriptor) {
  struct stat status {};
  if (::fstat(fileDescriptor, &status) != 0) return std::nullopt;
  return fingerprintOf(status);
}

GGUFFileDigest::OpenedRegularFile::OpenedRegularFile(int fileDescriptor, Fingerprint fingerprint)
    : fd_(fileDescriptor), fingerprint_(fingerprint) {}

GGUFFileDigest::OpenedRegularFile::~OpenedRegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
GGUFFileDigest::OpenedRegularFile::OpenedRegularFile(OpenedRegularFile&& other) noexcept
    : fd_(other.fd_), fingerprint_(other.fingerprint_) {
  other.fd_ = -1;
}

// Closes the descriptor held so far before taking the new one. Without the self check, assigning
// an object to itself would close the descriptor it keeps.
GGUFFileDigest::OpenedRegularFile& GGUFFileDigest::OpenedRegularFile::operator=(OpenedRegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    fingerprint_ = other.fingerprint_;
    other.fd_ = -1;
  }
  return *this;
}

GGUFFileDigest::OpenOutcome GGUFFileDigest::openRegularFile(const std::string& path) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which is then
    // refused as not regular. O_CLOEXEC keeps the descriptor out of programs started later.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Refused{unreadable(path)};
  // Asks the descriptor and not the path, so the type checked is that of the file really opened.
  // Until the owner object is built at the end, each refusal has to close the descriptor itself.
  auto fingerprint = Fingerprint::ofDescriptor(fd);
  if (!fingerprint) {
    ::close(fd);
    return Refused{unreadable(path)};
  }
  if (!fingerprint->isRegularFile) {
    ::close(fd);
    return Refused{notRegular(path)};
  }
  return OpenedRegularFile(fd, *fingerprint);
}

GGUFFileDigest::OpenOutcome GGUFFileDigest::openForHashing(const std::string& path, std::int64_t byteLimit,
                                                           std::optional<std::string_view> requiredMagic) {
  if (!path.starts_with('/')) {
    return Refused{"model path '" + path + "' is relative; bytes can only be attested through an absolute path"};
  }
  auto named = Fingerprint::ofPath(path);
  if (!named) return Refused{unreadable(path)};
  if (!named->isRegularFile) return Refused{notRegular(path)};
  // A file of exactly byteLimit bytes is still accepted.
  if (named->size > byteLimit) return Refused{"model file exceeds the forensic hash bound (" + path + ")"};

  auto outcome = openRegularFile(path);
  auto* opened = std::get_if<OpenedRegularFile>(&outcome);
  if (opened == nullptr) return outcome;
  // The path may point to another file by the time it is opened; device and inode together show
  // that. Returning here destroys the outcome and so closes the descriptor.
  if (opened->fingerprint().device != named->device || opened->fingerprint().inode != named->inode) {
    return Refused{"model_path did not resolve to the file it named (" + path + ")"};
  }
  if (requiredMagic) {
    // Reading the magic moves the descriptor past it, and sha256Hex() relies on that. A file
    // shorter than the magic gives a short count and is refused.
    std::string head(requiredMagic->size(), '\0');
    const auto got = readFully(opened->fileDescriptor(), head.data(), head.size());
    if (got != static_cast<ssize_t>(head.size()) || head != *requiredMagic) {
      return Refused{"model_path is not a GGUF (" + path + ")"};
    }
  }
  return outcome;
}

std::optional<std::string> GGUFFileDigest::sha256Hex(const std::string& path, std::int64_t byteLimit,
                                                     const std::optional<Fingerprint>& expectedFingerprint,
                                                     std::optional<std::string_view> requiredMagic,
                                                     const std::stop_token& stopToken) {
  const auto named = Fingerprint::ofPath(path);
  if (!named) return std::nullopt;
  if (expectedFingerprint && *expectedFingerprint != *named) return std::nullopt;
  // Tested before the cache, so a stop request gives no digest even when one is remembered.
  if (stopToken.stop_requested()) return std::nullopt;
  // A digest cached under a larger bound does not answer for a smaller one.
  if (named->size > byteLimit) return std::nullopt;

  // The checked and unchecked kinds of hashing never share an entry.
  const std::string cacheKey = requiredMagic ? path : path + std::string(1, '\0') + "unchecked";
  {
    // A hit needs an equal fingerprint, not just the same key. Two threads that both miss will
    // both read the file, and the later one overwrites the entry.
    std::lock_guard lock(cacheMutex);
    auto it = cache().find(cacheKey);
    if (it != cache().end() && it->second.fingerprint == *named) return it->second.digest;
  }

  auto outcome = openForHashing(path, byteLimit, requiredMagic);
  auto* opened = std::get_if<OpenedRegularFile>(&outcome);
  if (opened == nullptr) return std::nullopt;
  // Stricter than the device and inode test in openForHashing(): size and times must also equal
  // those of the first look.
  if (opened->fingerprint() != *named) return std::nullopt;

  Sha256 hash;
  std::int64_t count = 0;
  // The descriptor already stands after the magic, so those bytes are hashed and counted here. A
  // 20 MiB file with the 4-byte magic then arrives as 8 MiB, 8 MiB and 4 MiB less 4 bytes, and the
  // count ends at 20 MiB.
  if (requiredMagic) {
    hash.update(*requiredMagic);
    count = static_cast<std::int64_t>(requiredMagic->size());
  }
  const std::int64_t limit = std::min(named->size, byteLimit);
  {
    std::vector<char> chunk(chunkBytes);
    while (true) {
      if (stopToken.stop_requested()) return std::nullopt;
      const auto got = readFully(opened->fileDescriptor(), chunk.data(), chunk.size());
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      count += got;
      if (count > limit) return std::nullopt;  // the file grew while it was read
    }
  }
  const auto after = Fingerprint::ofDescriptor(opened->fileDescriptor());
  // Catches a write during the read through the times, and a read that ended early through the
  // count.
  if (!after || *after != *named || count != named->size) return std::nullopt;

  auto digest = hexString(hash.finish());
  {
    std::lock_guard lock(cacheMutex);
    // Replaces an outdated entry, so each key holds one digest at most.
    cache()[cacheKey] = CachedDigest{*named, digest};
  }
  completedReads.fetch_add(1);
  return digest;
}

std::uint64_t GGUFFileDigest::completedFileReads() { return completedReads.load(); }

}  // namespace dedava
