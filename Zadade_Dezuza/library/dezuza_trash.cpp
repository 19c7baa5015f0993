/*
 * Moves an item into a trash folder on its own volume by writing a restore record and then
 * renaming the item. The folder is chosen by comparing device numbers: the user's trash when the
 * devices match, else one at the top of the item's volume. The record's exclusive creation claims
 * a name before the item is touched, and the numbered names are tried in turn until both the
 * record and the item's place are free. Several helpers report failure through errno, which their
 * callers read straight afterwards to build the error.
 */
#include "library/dezuza_trash.h"

#include "foundation/durable_file.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// Looks at the path itself without following a final link, so a dangling link still counts as an
// existing item. On failure errno is left for the caller.
std::optional<struct stat> linkStatus(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// Follows links, unlike linkStatus: what counts is the volume a folder really lies on.
std::optional<dev_t> deviceOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_dev;
}

// The nearest existing folder at or above the path.
fs::path existingAncestor(fs::path path) {
  while (!deviceOf(path) && path.has_parent_path() && path != path.parent_path()) path = path.parent_path();
  return path;
}

// The top folder of the volume holding `folder`: the highest ancestor on its device.
fs::path volumeTop(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  // For a folder /mnt/usb/talks with the volume mounted at /mnt/usb, the climb accepts /mnt/usb
  // and stops at /mnt, whose device differs. An ancestor that cannot be stat'ed ends it too.
  for (fs::path above = folder.parent_path(); above != top; above = above.parent_path()) {
    if (deviceOf(above) != device) break;
    top = above;
    if (above == above.parent_path()) break;
  }
  return top;
}

// A private folder of this user that is no link: made when missing, in its
// folder as the writer reaches it.
bool usablePrivateFolder(const fs::path& folder) {
  try {
    const HeldFolder parent = HeldFolder::reach(folder.parent_path());
    // EEXIST is no failure here, but the folder found may be anything, so its type and owner are
    // checked below.
    if (::mkdirat(parent.descriptor(), folder.filename().c_str(), 0700) != 0 && errno != EEXIST) return false;
    const auto status = parent.status(folder.filename().string());
    return status && S_ISDIR(status->st_mode) && status->st_uid == ::getuid();
  } catch (const DurableFileError& error) {
    // Callers turn errno into their message, so the exception's number is put back there; an error
    // that carries none becomes ELOOP.
    errno = error.errorNumber() == 0 ? ELOOP : error.errorNumber();
    return false;
  }
}

void makeTrashFolders(const fs::path& trash, const fs::path& item) {
  try {
    HeldFolder::reach(trash, HeldFolder::Missing::create);
  } catch (const DurableFileError&) {
    // The folders below it say what stands in the way.
  }
  // Reached even when creating the trash folder failed, so that the error thrown comes from the
  // first subfolder that cannot be used.
  for (const char* part : {"files", "info"}) {
    if (!usablePrivateFolder(trash / part)) throw DezuzaTrashError(item, errno != 0 ? errno : EACCES);
  }
}

// Local time without a zone. The text has 19 characters for a four-digit year, well within the
// buffer.
std::string deletionDate(TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The item's place as the record keeps it: percent-escaped, relative to the
// volume's top for a volume's trash, absolute for the user's.
std::string recordedPath(const fs::path& item, const std::optional<fs::path>& top) {
  if (!top) return fileURLText(item).substr(std::string_view("file://").size());
  const fs::path relative = item.lexically_relative(*top);
  return fileURLText(fs::path("/") / relative).substr(std::string_view("file:///").size());
}

// The number goes before the extension: Talk.mov becomes Talk.2.mov, and a folder Talk becomes
// Talk.2. A name such as .notes counts wholly as stem and becomes .notes.2.
std::string candidateName(const fs::path& item, int number) {
  if (number == 1) return item.filename().string();
  const std::string stem = item.stem().string();
  const std::string extension = item.extension().string();
  return (stem.empty() ? item.filename().string() : stem) + "." + std::to_string(number) +
         (stem.empty() ? "" : extension);
}

}  // namespace

DezuzaTrashError::DezuzaTrashError(const fs::path& item, int errorNumber)
    : std::runtime_error("Couldn't move " + lastPathComponent(item) +
                         " to the Trash: " + withFinalPeriod(std::strerror(errorNumber))),
      errorNumber_(errorNumber) {}

fs::path DezuzaTrash::folderFor(const fs::path& item) {
  // The parent's device is used, since the item may be a link whose target lies on another volume.
  const fs::path parent = item.parent_path();
  const auto itemDevice = deviceOf(parent);
  if (!itemDevice) throw DezuzaTrashError(item, errno);
  const fs::path home = Locations::applicationSupport() / "Trash";
  // The trash folder may not exist yet, so its nearest existing ancestor tells which volume it
  // would be created on.
  if (deviceOf(existingAncestor(home)) == itemDevice) {
    makeTrashFolders(home, item);
    return home;
  }
  const fs::path top = volumeTop(parent, *itemDevice);
  const std::string uid = std::to_string(::getuid());
  // For user 1000 on /mnt/usb this tries /mnt/usb/.Trash/1000 first. If .Trash does not qualify,
  // or the user's folder in it is unusable, the code falls through to /mnt/usb/.Trash-1000.
  if (const auto shared = linkStatus(top / ".Trash");
      shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX) != 0) {
    const fs::path own = top / ".Trash" / uid;
    if (usablePrivateFolder(own)) {
      makeTrashFolders(own, item);
      return own;
    }
  }
  const fs::path own = top / (".Trash-" + uid);
  if (!usablePrivateFolder(own)) throw DezuzaTrashError(item, errno != 0 ? errno : EACCES);
  makeTrashFolders(own, item);
  return own;
}

fs::path DezuzaTrash::move(const fs::path& item, TimePoint deletedAt) {
  if (!linkStatus(item)) throw DezuzaTrashError(item, errno);
  const fs::path absolute = fs::absolute(item).lexically_normal();
  const fs::path trash = folderFor(absolute);
  const bool isUsersTrash = trash == Locations::applicationSupport() / "Trash";
  // Recovers the volume's top from the form of the trash path: one level up from
  // /mnt/usb/.Trash-1000, two levels up from /mnt/usb/.Trash/1000.
  const std::optional<fs::path> top = isUsersTrash ? std::nullopt
                                                   : std::optional(trash.filename().string().starts_with(".Trash-")
                                                                       ? trash.parent_path()
                                                                       : trash.parent_path().parent_path());
  const std::string record =
      "[Trash Info]\nPath=" + recordedPath(absolute, top) + "\nDeletionDate=" + deletionDate(deletedAt) + "\n";
  // The trash's folders and the item's, as the writer reaches them; a record
  // this move made is the only thing it removes.
  std::optional<HeldFolder> infos, files, from;
  // All three folders are reached before the first record is created, so a failure here leaves
  // nothing to undo.
  try {
    infos.emplace(HeldFolder::reach(trash / "info"));
    files.emplace(HeldFolder::reach(trash / "files"));
    from.emplace(HeldFolder::reach(absolute.parent_path()));
  } catch (const DurableFileError& error) {
    throw DezuzaTrashError(item, error.errorNumber() == 0 ? ELOOP : error.errorNumber());
  }
  for (int number = 1;; ++number) {
    const std::string name = candidateName(absolute, number);
    const std::string info = name + ".trashinfo";
    int descriptor = -1;
    try {
      // O_EXCL lets just one of two simultaneous moves create Talk.trashinfo; the other gets
      // EEXIST and goes on to the next number.
      descriptor = infos->openForWriting(info, O_WRONLY | O_CREAT | O_EXCL, 0600);
    } catch (const DurableFileError& error) {
      if (error.errorNumber() == EEXIST || error.errorNumber() == 0) continue;  // the name is taken
      throw DezuzaTrashError(item, error.errorNumber());
    }
    struct stat made {};
    ::fstat(descriptor, &made);
    // The record is written in full before the rename, so an item that arrives in the trash
    // already has its original place noted.
    const int writeError = DurableFile::writeAll(descriptor, record);
    ::close(descriptor);
    if (writeError != 0) {
      infos->removeIfSame(info, made);
      throw DezuzaTrashError(item, writeError);
    }
    if (files->status(name)) {  // a leftover without a record: leave it, take the next name
      infos->removeIfSame(info, made);
      continue;
    }
    try {
      from->renameInto(absolute.filename().string(), *files, name);
    } catch (const DurableFileError& error) {
      infos->removeIfSame(info, made);
      throw DezuzaTrashError(item, error.errorNumber());
    }
    return trash / "files" / name;
  }
}

}  // namespace dedava::dezuza
