// A folder held by its open descriptor, and what is written inside it by
// name: the folders below it opened from their parent's descriptor without
// following a link (made when asked), files written crash-safe as
// DurableFile::write writes them, finished files moved into place, entries
// renamed and removed. Whatever is renamed or linked meanwhile along the
// folder's path, nothing written through it lands outside the folder: a link
// where a folder below should be is refused, not followed.
#pragma once

#include "foundation/durable_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class HeldFolder {
 public:
  // What below() does with a folder that is not there.
  enum class Missing { fail, create };

  // The folder as its path leads: a link to it is followed, as a person may
  // keep a folder of theirs anywhere. Throws DurableFileError ("open").
  static HeldFolder open(const std::filesystem::path& folder);

  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  // The path the folder was reached by, for messages and for programs that
  // take a path.
  const std::filesystem::path& path() const { return path_; }
  // The open descriptor, owned by this object.
  int descriptor() const { return fd_; }

  // The folder at `relative` below this one (plain names, none of them "."
  // or ".."; empty: this folder again), each name opened from its parent's
  // descriptor without following a link and without waiting, and made (mode
  // 0755 less the umask) when absent with Missing::create. A link in the way
  // is refused ("it is a link, and only what lies inside <this folder> is
  // written"), and so are a FIFO, a device or a socket ("it is a FIFO, not a
  // folder") and a name that does not lead below this folder; a file in the
  // way fails with ENOTDIR. Throws DurableFileError ("open" or "create").
  HeldFolder below(const std::filesystem::path& relative, Missing missing = Missing::fail) const;

  // DurableFile::write of the file `name` in this folder: a hidden temporary
  // file made, written and flushed here, renamed over `name` and the folder
  // flushed. A plain file replaced keeps its mode; a link in the file's
  // place is replaced by the file, its target left alone.
  void write(std::string_view name, std::string_view bytes,
             DurableFile::Access access = DurableFile::Access::privateToUser) const;
  // The same only while nothing is named `name` here; false, and the
  // existing entry left alone, when something is.
  bool writeNew(std::string_view name, std::string_view bytes,
                DurableFile::Access access = DurableFile::Access::privateToUser) const;
  // Moves the finished plain file `finished` (a name in this folder, or an
  // absolute path) over `name` the crash-safe way: the file flushed, renamed
  // and this folder flushed. A failure before the rename leaves both as they
  // were. Throws DurableFileError ("open", "sync" or "rename").
  void moveInto(const std::filesystem::path& finished, std::string_view name) const;
  // Renames `from` (an entry of this folder, or an absolute path) to the
  // name `to` in this folder, replacing what is there. Throws
  // DurableFileError ("rename").
  void rename(const std::filesystem::path& from, std::string_view to) const;
  // Removes the entry `name`: a file or a link itself, or a folder with
  // everything in it, no link below it followed. Returns false when nothing
  // was there. Throws DurableFileError ("remove").
  bool remove(std::string_view name) const;
  // Opens the file `name` here (made with `mode` when `flags` hold O_CREAT),
  // never through a link and without waiting on a FIFO; the caller owns the
  // descriptor. Throws DurableFileError ("open").
  int openFile(std::string_view name, int flags, mode_t mode = 0600) const;
  // The status of the entry `name`, a link's own; none when it is absent or
  // cannot be read.
  std::optional<struct stat> status(std::string_view name) const;
  // The names in this folder, "." and ".." left out. Throws
  // DurableFileError ("read").
  std::vector<std::string> names() const;
  // The path of an entry of this folder, for messages.
  std::filesystem::path pathOf(std::string_view name) const { return path_ / std::string(name); }

  // Tests replace the flush of a folder after a rename (returning 0 or an
  // errno value); an empty function restores the real one.
  static void setFolderSyncForTesting(std::function<int(int folderFd)> folderSync);

 private:
  HeldFolder(int fd, std::filesystem::path path, std::filesystem::path top);
  // Flushes the folder after a rename into it; a failure is logged, as the
  // file named `written` is in place.
  void flushAfterRename(std::string_view written) const;

  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path top_;  // the folder open() held, which a refusal names
};

}  // namespace dedava
