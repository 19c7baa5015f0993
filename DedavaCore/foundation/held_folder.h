// A folder held by its open descriptor, and what is written inside it by
// name: the folders below it opened from their parent's descriptor without
// following a link (made when asked), files written crash-safe as
// DurableFile::write writes them, opened for writing or appending and
// locked, finished files moved into place, entries renamed and removed.
// Whatever is renamed or linked meanwhile along the folder's path, nothing
// written through it lands outside the folder: a link where a folder below
// should be is refused, not followed, and so is a link, a FIFO, a device or
// a socket where a file is written. Every file the program creates, replaces,
// appends to, locks or removes is reached through one (reach() for a path).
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
  // The same, and with Missing::create the folders of the path that are not
  // there made (`mode` less the umask): from the nearest one that is, opened
  // as its path leads, each made and opened from its parent's descriptor
  // without following a link. Throws DurableFileError ("open" or "create").
  static HeldFolder open(const std::filesystem::path& folder, Missing missing, mode_t mode = 0755);

  // The folder for what the program writes there, the one way its writes by
  // path reach a folder. One at or below a folder of the program's own
  // (ownFolders(): its folder in each of this user's base folders, for data,
  // caches, settings and state) is reached from that folder, which is opened
  // as its path leads (a person may keep it, or a base folder, behind a
  // link), one name at a time without following a link: the folders the
  // program makes in it are only ever its own. Any other folder, one a
  // person chose or the private temporary folder (made as
  // makePrivateDirectory makes it), is opened as open(folder, missing, mode)
  // opens it. Throws DurableFileError.
  static HeldFolder reach(const std::filesystem::path& folder, Missing missing = Missing::fail, mode_t mode = 0755);
  // The path absolute, with "." and ".." resolved by name and no trailing
  // separator, as reach() compares paths.
  static std::filesystem::path standardized(const std::filesystem::path& path);
  // A folder reached by reach() and the names in it, for a sweep that
  // passes over a folder it cannot reach or read.
  struct Listing;
  static std::optional<Listing> listed(const std::filesystem::path& folder);
  // The program's own folders, as reach() takes them (made or not).
  static std::vector<std::filesystem::path> ownFolders();
  // Removes the entry at `path` as remove() does, from its folder reached
  // by reach(): false when nothing was there, or its folder is not. Throws
  // DurableFileError ("remove", or the refusal of a link on the way).
  static bool removePath(const std::filesystem::path& path);
  // removePath for a clean-up that goes on whatever came of it: false when
  // nothing went. Never throws.
  static bool removePathQuietly(const std::filesystem::path& path) noexcept;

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
  // The same, the folders it makes made with `mode` less the umask.
  HeldFolder below(const std::filesystem::path& relative, Missing missing, mode_t mode) const;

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
  // Removes the entry `name` when it is no folder: a file, or a link itself
  // (what lies at a file's name; a folder there is left alone). Returns
  // whether it went; never throws.
  bool removeFile(std::string_view name) const noexcept;
  // removeFile in the folder of `path` as reach() reaches it; false when that
  // folder is not there or is refused. Never throws.
  static bool removeFilePath(const std::filesystem::path& path) noexcept;
  // Removes the entry `name` only while it is the file of that status (its
  // device and inode): what this process made and saw last. Something else
  // put there since is left alone. Returns whether it was removed; never
  // throws.
  bool removeIfSame(std::string_view name, const struct stat& made) const noexcept;
  // Opens the file `name` here (made with `mode` when `flags` hold O_CREAT),
  // never through a link and without waiting on a FIFO; the caller owns the
  // descriptor. Throws DurableFileError ("open").
  int openFile(std::string_view name, int flags, mode_t mode = 0600) const;
  // Opens the plain file `name` here for writing (`flags` besides O_WRONLY or
  // O_RDWR: O_CREAT makes it with `mode`, O_APPEND, O_TRUNC, O_EXCL), the
  // only way a file is opened for writing: never through a link, and never
  // a FIFO, a device or a socket, refused in words by the entry's status
  // before it is opened and by the open descriptor's after ("it is a link,
  // and only what lies inside <folder> is written", "it is a FIFO, not a
  // file"), so the open never waits and nothing but a plain file of this
  // folder is written; O_TRUNC truncates only once the descriptor is known
  // to be a plain file. The caller owns the descriptor. Throws
  // DurableFileError ("open"; a refusal with error number 0).
  int openForWriting(std::string_view name, int flags, mode_t mode = 0600) const;
  // openForWriting for appending: the file made when it is absent.
  int openForAppending(std::string_view name, mode_t mode = 0600) const;
  // The plain file `name` here, read whole: never through a link and never
  // waiting, a link, a FIFO, a device or a socket refused as openForWriting
  // refuses it, and a file of more than `limit` bytes refused ("it holds
  // more than <limit> bytes"). Throws DurableFileError ("open" or "read").
  std::string readFile(std::string_view name, std::size_t limit) const;
  // An exclusive advisory lock (flock) on the plain file `name` here, made
  // with `mode` when absent, taken without waiting: the descriptor that
  // holds it, or none while another open file holds it. The file at the name
  // once locked is the one locked (a holder that removed or replaced it
  // meanwhile makes the next try, eight at most). What is no plain file is
  // refused as openForWriting refuses it. Throws DurableFileError ("open",
  // or "lock" with flock's error).
  std::optional<int> lock(std::string_view name, mode_t mode = 0600) const;
  // Renames the entry `from` of this folder to `to` in the folder `into`,
  // replacing what is there. Throws DurableFileError ("rename").
  void renameInto(std::string_view from, const HeldFolder& into, std::string_view to) const;
  // The same only while nothing is named `to` there (an exclusive rename, or
  // on file systems without one a hard link and removal of the old name):
  // 0, EEXIST when the name is taken, or the errno of the step that failed.
  int renameIntoWithoutReplacing(std::string_view from, const HeldFolder& into, std::string_view to) const noexcept;
  // The status of the entry `name`, a link's own; none when it is absent or
  // cannot be read.
  std::optional<struct stat> status(std::string_view name) const;
  // The names in this folder, "." and ".." left out. Throws
  // DurableFileError ("read").
  std::vector<std::string> names() const;
  // The path of an entry of this folder, for messages.
  std::filesystem::path pathOf(std::string_view name) const { return path_ / std::string(name); }
  // The folder that a refusal here names as the one only whose insides are
  // written: the folder open() or reach() held first.
  const std::filesystem::path& top() const { return top_; }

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

struct HeldFolder::Listing {
  HeldFolder folder;
  std::vector<std::string> names;
};

}  // namespace dedava
