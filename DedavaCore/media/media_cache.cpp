/*
 * Fingerprints recordings by their content, picks the folder where files derived from them are
 * cached, and cleans those folders up. Hashing and comparing read through one small file class
 * built on openPlainFile, so they share its rule about what may be read. A cache root is chosen
 * for each recording from the drive it lies on, and its two kind folders hold files whose names
 * begin with the content hash. Read errors in the hashing functions are thrown, while the clean-up
 * functions log or swallow the errors they catch and carry on with what is left.
 */
#include "media/media_cache.h"

#include "foundation/cancellation.h"
#include "foundation/digest.h"
#include "foundation/locations.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/render_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Bounds the memory of a whole-file read and also the wait after a stop request, because
// fullDigest and sameBytes look at the token once per chunk. sameBytes holds two such buffers, 16
// MiB together.
constexpr std::size_t kChunkBytes = 8 * 1024 * 1024;

std::string errorText(int errorNumber) { return std::strerror(errorNumber); }

// A recording opened to be read: it may be a link, but the open never waits,
// and only a plain file is read.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& file) : path_(file) {
    fd_ = MediaContentHash::openPlainFile(file);
    if (fd_ < 0) throw MediaContentHashError(file);
    struct stat status {};
    // The destructor does not run for an object whose constructor throws, so this path closes the
    // descriptor itself.
    if (::fstat(fd_, &status) != 0) {
      ::close(fd_);
      throw MediaContentHashError(file);
    }
    // Taken once, at the open. The window offsets in compute and the fractions in fullDigest rest
    // on this value even if the file grows afterwards.
    size_ = static_cast<std::int64_t>(status.st_size);
  }
  ~ReadOnlyFile() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  std::int64_t size() const { return size_; }

  // Fills the buffer until it is full or the file ends; returns the count.
  std::size_t fill(std::uint8_t* buffer, std::size_t capacity) {
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so a short count is no sign of the end.
    // Callers rely on this loop: a buffer that comes back less than full means the file has ended.
    while (filled < capacity) {
      ssize_t got = ::read(fd_, buffer + filled, capacity - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw MediaContentHashError(path_, errno);
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  }
  void seek(std::int64_t offset) {
    if (::lseek(fd_, offset, SEEK_SET) < 0) throw MediaContentHashError(path_, errno);
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

bool isCancelled(const std::stop_token& token) { return token.stop_requested(); }

constexpr std::string_view kCacheDirectoryTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Zareve Veduri.\n"
    "# For information about cache directory tags see https://bford.info/cachedir/\n";

}  // namespace

// Zero stands for "no reason known" and gives the message that ends after the path.
MediaContentHashError::MediaContentHashError(const fs::path& file, int errorNumber)
    : MediaContentHashError(file, errorNumber == 0 ? std::string() : errorText(errorNumber)) {}

MediaContentHashError::MediaContentHashError(const fs::path& file, const std::string& reason)
    : std::runtime_error(reason.empty() ? "Couldn't read " + file.string() + "."
                                        : "Couldn't read " + file.string() + ": " + reason + "."),
      file_(file) {}

int MediaContentHash::openPlainFile(const fs::path& file) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one. Neither changes how a plain file is
  // read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // close may overwrite errno, which the caller reads after a -1.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // The type comes from the open descriptor, not from the path, so what was checked is what will
  // be read even if the name is replaced meanwhile. From here the caller owns the descriptor.
  if (S_ISREG(status.st_mode)) return fd;
  ::close(fd);
  if (S_ISDIR(status.st_mode)) throw MediaContentHashError(file, EISDIR);
  throw MediaContentHashError(file, DurableFile::notAFileReason(status.st_mode));
}

std::string MediaContentHash::compute(const fs::path& file, std::size_t windowBytes) {
  ReadOnlyFile input(file);
  Sha256 hash;
  std::uint8_t sizeBytes[8];
  auto size = static_cast<std::uint64_t>(input.size());
  // Lowest byte first whatever the machine's byte order: a size of 258 gives 2, 1 and six zeros. A
  // cache on a removable drive therefore keeps its names on another computer.
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
  hash.update(std::span<const std::uint8_t>(sizeBytes, 8));
  std::vector<std::uint8_t> window(windowBytes);
  hash.update(std::span<const std::uint8_t>(window.data(), input.fill(window.data(), windowBytes)));
  // With a 1 MiB window, a 1.5 MiB file is hashed from 0 to 1 MiB and then from 0.5 to 1.5 MiB,
  // the overlap entering twice. A file of exactly 1 MiB is already complete after the first
  // window. Changing the window or this order changes the hashes, and existing cached files would
  // no longer be found.
  if (static_cast<std::int64_t>(windowBytes) < input.size()) {
    input.seek(input.size() - static_cast<std::int64_t>(windowBytes));
    hash.update(std::span<const std::uint8_t>(window.data(), input.fill(window.data(), windowBytes)));
  }
  return hexString(hash.finish());
}

std::string MediaContentHash::fullDigest(const fs::path& file, const std::function<void(double)>& progress,
                                         const std::stop_token& stopToken) {
  ReadOnlyFile input(file);
  std::vector<std::uint8_t> buffer(kChunkBytes);
  // Checked before the first read too, so a token that is already stopped ends even an empty file
  // with CancelledError.
  if (isCancelled(stopToken)) throw CancelledError();
  Sha256 hash;
  std::int64_t done = 0;
  for (;;) {
    std::size_t filled = input.fill(buffer.data(), buffer.size());
    if (filled == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.data(), filled));
    done += static_cast<std::int64_t>(filled);
    if (progress) {
      // A 20 MiB file reports 0.4, 0.8 and 1.0. The cap and the size test matter when the file
      // grew after the open: more bytes than its size may arrive, and a size of zero must not
      // become a divisor. An empty file ends the loop before any report.
      progress(input.size() < 1 ? 1.0
                                : std::min(static_cast<double>(done) / static_cast<double>(input.size()), 1.0));
    }
    if (isCancelled(stopToken)) throw CancelledError();
  }
  return hexString(hash.finish());
}

bool MediaContentHash::sameBytes(const fs::path& first, const fs::path& second, const std::stop_token& stopToken) {
  ReadOnlyFile a(first);
  ReadOnlyFile b(second);
  if (a.size() != b.size()) return false;
  std::vector<std::uint8_t> bufferA(kChunkBytes), bufferB(kChunkBytes);
  for (;;) {
    if (isCancelled(stopToken)) throw CancelledError();
    std::size_t filledA = a.fill(bufferA.data(), bufferA.size());
    std::size_t filledB = b.fill(bufferB.data(), bufferB.size());
    // The sizes were equal at the open, so differing counts mean that a file changed length since.
    if (filledA != filledB) return false;
    // Both files ended together and every earlier chunk matched; two empty files arrive here at
    // once.
    if (filledA == 0) return true;
    if (std::memcmp(bufferA.data(), bufferB.data(), filledA) != 0) return false;
  }
}

// These names are also the folder names on disk, and kindFromRawValue reads them back, so the two
// functions must change together.
std::string_view MediaCache::rawValue(Kind kind) { return kind == Kind::preview ? "preview" : "joined"; }

std::optional<MediaCache::Kind> MediaCache::kindFromRawValue(std::string_view text) {
  if (text == "preview") return Kind::preview;
  if (text == "joined") return Kind::joined;
  return std::nullopt;
}

fs::path MediaCache::Location::directory(Kind kind) const { return root / rawValue(kind); }

fs::path MediaCache::Location::file(Kind kind, std::string_view contentHash) const {
  // Checked before any path is built: a text with slashes or dots could otherwise name a file
  // outside the kind folder.
  if (!isSha256Hex(contentHash)) {
    throw std::invalid_argument("A cached file needs a content hash of 64 lower-case hexadecimal characters; \"" +
                                CoreLog::escaped(contentHash) + "\" is not one.");
  }
  return directory(kind) / (std::string(contentHash) + ".mp4");
}

fs::path MediaCache::Location::createDirectory(Kind kind) const {
  // Reached and made as the writer reaches a folder: below the program's own
  // cache folder never through a link.
  const HeldFolder held = HeldFolder::reach(root, HeldFolder::Missing::create);
  try {
    // Written only where nothing is: a link or anything else at the name stays.
    held.writeNew("CACHEDIR.TAG", kCacheDirectoryTag, DurableFile::Access::published);
  } catch (const DurableFileError&) {
    // A failure only means backups include the cache.
  }
  // Outside the try block, unlike the tag: an error here reaches the caller, since without the
  // kind folder nothing can be stored.
  held.below(std::string(rawValue(kind)), HeldFolder::Missing::create);
  return directory(kind);
}

MediaCache::MediaCache(fs::path homeRoot, VolumeRoot volumeRoot)
    : homeRoot_(std::move(homeRoot)), volumeRoot_(std::move(volumeRoot)) {}

MediaCache MediaCache::fixed(fs::path root) {
  // With no other volume ever reported, location() returns the given root for every source.
  return MediaCache(std::move(root), [](const fs::path&) { return std::optional<fs::path>(); });
}

const MediaCache& MediaCache::production() {
  static const MediaCache cache(standardRoot());
  return cache;
}

fs::path MediaCache::standardRoot() { return Locations::applicationCaches() / "Media"; }

std::optional<fs::path> MediaCache::otherVolumeRoot(const fs::path& path) {
  std::error_code error;
  // Through every link first: the drive is that of the file itself, and its
  // mount point lies above the file, not above the link.
  fs::path existing = fs::weakly_canonical(path, error);
  // The fallback resets the error code, so the next test judges this attempt alone.
  if (error) existing = fs::absolute(path, error).lexically_normal();
  if (error) return std::nullopt;
  struct stat status {};
  // A file that does not exist yet is judged by its nearest existing ancestor. When the loop ends,
  // status describes that path, and the device comparisons below use it.
  while (::stat(existing.c_str(), &status) != 0) {
    // The parent of "/" is "/" itself, so without this test the climb would never end.
    if (!existing.has_relative_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  struct stat home {};
  if (::stat(Locations::home().c_str(), &home) != 0) return std::nullopt;
  if (home.st_dev == status.st_dev) return std::nullopt;
  // The mount point: the highest ancestor still on the same device.
  fs::path mountPoint = existing;
  // For a drive mounted at /media/usb and the file /media/usb/trip/a.mp4, the climb passes trip
  // and stops at /media/usb, because /media is on another device.
  while (mountPoint.has_relative_path()) {
    struct stat parent {};
    if (::stat(mountPoint.parent_path().c_str(), &parent) != 0 || parent.st_dev != status.st_dev) break;
    mountPoint = mountPoint.parent_path();
  }
  return mountPoint;
}

MediaCache::Location MediaCache::location(const fs::path& source) const {
  auto volume = volumeRoot_(source);
  if (!volume) return Location{homeRoot_, true};
  fs::path driveFolder = *volume / driveFolderName;
  std::error_code error;
  // An existing folder must be a directory that can be written to; a plain file of that name rules
  // the drive out. If nothing is there yet, the drive's top folder must be writable so that it can
  // be created.
  bool usable = fs::exists(driveFolder, error)
                    ? fs::is_directory(driveFolder, error) && ::access(driveFolder.c_str(), W_OK) == 0
                    : ::access(volume->c_str(), W_OK) == 0;
  if (usable) return Location{driveFolder, true};
  // The only case with a false flag: the recording is on another drive, but that drive cannot hold
  // the cache.
  return Location{homeRoot_, false};
}

std::optional<std::string> MediaCache::contentHash(const fs::path& recording,
                                                   const std::optional<std::string>& stored) {
  try {
    return MediaContentHash::compute(recording, MediaContentHash::quickWindowBytes);
  } catch (const std::exception&) {
    // Keeps the last known key usable while the recording cannot be read, for example when its
    // drive is unplugged; it may itself be empty.
    return stored;
  }
}

void MediaCache::remove(std::string_view contentHash, const fs::path& source) const {
  // An empty or partial hash would match far more than one recording's files.
  if (!isSha256Hex(contentHash)) {
    CoreLog::error("MediaCache.remove: refused to remove cached files for the malformed content hash \"" +
                   CoreLog::escaped(contentHash) + "\"");
    return;
  }
  Location location = this->location(source);
  auto logFailure = [](const fs::path& path, const std::error_code& error) {
    CoreLog::error("MediaCache.remove: couldn't remove " + CoreLog::escaped(path.string()) + ": " + error.message());
  };
  // Each removal from its folder as the writer reaches it, no link followed.
  auto removing = [&](const HeldFolder& folder, const std::string& name) {
    try {
      folder.remove(name);
    } catch (const DurableFileError& error) {
      // An error without a system number is logged as ELOOP, since code 0 would print as success.
      logFailure(folder.pathOf(name), std::error_code(error.errorNumber() == 0 ? ELOOP : error.errorNumber(),
                                                      std::generic_category()));
    }
  };
  fs::path absoluteSource = fs::absolute(source).lexically_normal();
  // A source such as <root>/joined/x/clip.mp4 lies in a folder of its own, and that folder x is
  // removed by name. A file directly in joined has the root as its grandparent and does not match.
  // Both sides are compared as text, without resolving links.
  if (absoluteSource.parent_path().parent_path() == (location.root / "joined").lexically_normal()) {
    try {
      removing(HeldFolder::reach(location.directory(Kind::joined)), absoluteSource.parent_path().filename().string());
    } catch (const DurableFileError&) {
    }
  }
  // The dot ends the hash, so "<hash>.mp4" matches, and so does any other ending after the same
  // hash.
  std::string prefix = std::string(contentHash) + ".";
  for (Kind kind : {Kind::preview, Kind::joined}) {
    auto listing = HeldFolder::listed(location.directory(kind));
    if (!listing) continue;
    for (const auto& name : listing->names) {
      if (name.starts_with(prefix)) removing(listing->folder, name);
    }
  }
}

namespace {

// A mount table field with its octal escapes ("\040" for a space) decoded.
std::string unescapedMountField(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three more characters must follow the backslash; a shorter tail is copied as it stands.
    const bool escaped = field[i] == '\\' && i + 3 < field.size();
    if (escaped && field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
      text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      // Skips the three digits, and the loop's own step passes the backslash: "My\040Drive"
      // becomes "My Drive".
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

const std::set<std::string, std::less<>>& localDiskTypes() {
  static const std::set<std::string, std::less<>> types{"ext2",  "ext3",    "ext4", "xfs",   "btrfs",   "f2fs",
                                                        "vfat",  "exfat",   "ntfs", "ntfs3", "fuseblk", "hfsplus",
                                                        "udf",   "jfs",     "reiserfs"};
  return types;
}

}  // namespace

std::vector<fs::path> MediaCache::driveCacheFolders(const fs::path& mountTable) {
  std::vector<fs::path> folders;
  // The kernel's table of mounts (or the one a test gives), as much of it as
  // a computer's mounts make.
  constexpr std::size_t largestTableBytes = std::size_t{64} << 20;
  std::istringstream table(DurableFile::readIfReadable(mountTable, {.limit = largestTableBytes,
                                                                    .links = DurableFile::Links::follow,
                                                                    .extent = DurableFile::Extent::head})
                               .value_or(""));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string device;
    std::string mountPoint;
    std::string type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    // Drives only: a network or virtual file system may hang a look or hold
    // nothing of ours.
    if (!device.starts_with("/dev/") || !localDiskTypes().contains(type)) continue;
    const fs::path folder = fs::path(unescapedMountField(mountPoint)) / driveFolderName;
    std::error_code error;
    // The status is that of the name itself, so a link called like the cache folder is not listed.
    // A mount point that appears twice in the table is listed once.
    if (fs::is_directory(fs::symlink_status(folder, error)) &&
        std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

std::vector<fs::path> MediaCache::sweepLeftovers(const std::vector<fs::path>& roots) {
  std::vector<fs::path> removed;
  for (const auto& root : roots) {
    // Each root has its own try block, so a failure ends the sweep of that root only, and what was
    // already removed there stays in the result.
    try {
      auto temporaries = DurableFile::removeAbandonedTemporariesBelow(root, 3);
      removed.insert(removed.end(), temporaries.begin(), temporaries.end());
      std::vector<fs::path> stagingParents{root / rawValue(Kind::preview), root / rawValue(Kind::joined)};
      std::error_code error;
      // A missing joined folder sets the error and the loop does not run; the two kind folders are
      // still swept.
      for (fs::directory_iterator entry(root / rawValue(Kind::joined), error), end; !error && entry != end;
           entry.increment(error)) {
        // is_directory follows links, so links are ruled out separately and the sweep stays inside
        // the cache.
        if (entry->is_directory(error) && !entry->is_symlink(error)) stagingParents.push_back(entry->path());
      }
      for (const auto& parent : stagingParents) {
        auto stale = EphemeralStoreHygiene::reapStaleStores(parent, FFmpegTool::renderStagingPrefix);
        removed.insert(removed.end(), stale.begin(), stale.end());
      }
    } catch (const std::exception& error) {
      CoreLog::error("MediaCache.sweepLeftovers: the sweep of " + CoreLog::escaped(root.string()) +
                     " stopped: " + error.what());
    }
  }
  return removed;
}

std::vector<fs::path> MediaCache::removeFormerCaches(const fs::path& cacheBase) {
  std::vector<fs::path> removed;
  const fs::path former = cacheBase / "Dedava";
  std::error_code error;
  // A link at this name does not count as a folder, so nothing behind it is removed.
  if (!fs::is_directory(fs::symlink_status(former, error))) return removed;
  const fs::path media = former / "Media";
  std::optional<HeldFolder> formerFolder;
  try {
    formerFolder.emplace(HeldFolder::reach(former));
  } catch (const DurableFileError&) {
    return removed;
  }
  if (const auto found = formerFolder->status("Media"); found && S_ISDIR(found->st_mode)) {
    try {
      formerFolder->remove("Media");
      removed.push_back(media);
    } catch (const DurableFileError& failure) {
      CoreLog::error("MediaCache.removeFormerCaches: couldn't remove " + CoreLog::escaped(media.string()) + ": " +
                     failure.reason());
    }
  }
  // Looked at only after Media was dealt with. If its removal failed or anything else lies here,
  // the folder is not empty and stays.
  if (fs::is_empty(former, error) && !error) {
    try {
      // Removal goes by name from the parent folder, hence the new reach to the cache base.
      if (HeldFolder::reach(cacheBase).remove("Dedava")) removed.push_back(former);
    } catch (const DurableFileError&) {
    }
  }
  if (!removed.empty()) {
    CoreLog::info("MediaCache: removed the caches of the former name under " + CoreLog::escaped(former.string()));
  }
  return removed;
}

}  // namespace dedava
