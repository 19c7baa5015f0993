// The cache of media derived from recordings (preview copies, joined camera
// chapters), keyed by a fingerprint of the recording's content, never by its
// path; and the fingerprints themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// "Couldn't read <path>." (with the system's reason when a read failed after
// opening, or what the path is when it is no file: "it is a FIFO, not a file").
class MediaContentHashError : public std::runtime_error {
 public:
  MediaContentHashError(const std::filesystem::path& file, int errorNumber = 0);
  MediaContentHashError(const std::filesystem::path& file, const std::string& reason);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

struct MediaContentHash {
  static constexpr std::size_t quickWindowBytes = 1024 * 1024;

  // A descriptor of the recording for reading, or -1 with errno set when it
  // cannot be opened: links are followed (people link their media), but the
  // open never waits, and anything but a plain file (a FIFO, a device, a
  // folder) throws MediaContentHashError ("it is a FIFO, not a file").
  static int openPlainFile(const std::filesystem::path& file);

  // SHA-256 over the size (8 bytes, little-endian), the first window and,
  // when the file is longer than one window, its last window; lower-case hex.
  static std::string compute(const std::filesystem::path& file, std::size_t windowBytes = quickWindowBytes);
  // SHA-256 of the whole file in 8 MiB chunks; throws CancelledError on a stop request.
  static std::string fullDigest(const std::filesystem::path& file,
                                const std::function<void(double fraction)>& progress = {},
                                const std::stop_token& stopToken = {});
  // True when both files hold identical bytes; stops at the first difference.
  static bool sameBytes(const std::filesystem::path& first, const std::filesystem::path& second,
                        const std::stop_token& stopToken = {});
};

class MediaCache {
 public:
  enum class Kind { preview, joined };
  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view text);

  static constexpr std::string_view driveFolderName = "Zareve Veduri Cache";

  struct Location {
    std::filesystem::path root;
    bool isOnRecordingsDrive = true;

    std::filesystem::path directory(Kind kind) const;
    // <root>/<kind>/<hash>.mp4. Only a 64-character lower-case hex hash may
    // become a path; anything else throws std::invalid_argument.
    std::filesystem::path file(Kind kind, std::string_view contentHash) const;
    // Creates the root (marked with a CACHEDIR.TAG so backups skip it) and the kind folder.
    std::filesystem::path createDirectory(Kind kind) const;
    bool operator==(const Location&) const = default;
  };

  using VolumeRoot = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

  explicit MediaCache(std::filesystem::path homeRoot, VolumeRoot volumeRoot = otherVolumeRoot);
  // Every recording maps to this root.
  static MediaCache fixed(std::filesystem::path root);
  // The user's cache folder ($XDG_CACHE_HOME or ~/.cache) + "zareve-veduri/Media".
  static const MediaCache& production();
  // That folder as the environment names it now (production() keeps the first answer).
  static std::filesystem::path standardRoot();

  const std::filesystem::path& homeRoot() const { return homeRoot_; }

  // The drive's own "Zareve Veduri Cache" folder for a recording on another
  // drive than the home folder's (when usable), else the home root.
  Location location(const std::filesystem::path& source) const;
  // The mount point of the drive holding the path (or its nearest existing
  // ancestor), links followed to the file they lead to, when that is not the
  // home folder's drive.
  static std::optional<std::filesystem::path> otherVolumeRoot(const std::filesystem::path& path);
  // The quick hash with a 1 MiB window, or the stored hash when the file cannot be read.
  static std::optional<std::string> contentHash(const std::filesystem::path& recording,
                                                const std::optional<std::string>& stored);
  // Deletes the cached files of a recording; never throws (failures are logged).
  void remove(std::string_view contentHash, const std::filesystem::path& source) const;

  // The "Zareve Veduri Cache" folders of the mounted drives that exist: the
  // mount table's local disk file systems on a device, whose mount points'
  // escaped characters are decoded (network and virtual ones are skipped).
  static std::vector<std::filesystem::path> driveCacheFolders(
      const std::filesystem::path& mountTable = "/proc/self/mounts");
  // Start-up hygiene of cache roots: the temporary files of writes whose
  // writer has ended, and the render staging folders a killed render left
  // (unmarked, so after a day) in the kind folders and a joined recording's
  // folder. Never throws; returns what it removed.
  static std::vector<std::filesystem::path> sweepLeftovers(const std::vector<std::filesystem::path>& roots);
  // The cache folders of the program's former name ("Dedava/Media" in the
  // user's cache folder, then "Dedava" itself when nothing else is left in
  // it). Only caches: what the user keeps (transcripts, models) lies
  // elsewhere and is never touched. Never throws; returns what it removed.
  static std::vector<std::filesystem::path> removeFormerCaches(const std::filesystem::path& cacheBase);

 private:
  std::filesystem::path homeRoot_;
  VolumeRoot volumeRoot_;
};

}  // namespace dedava
