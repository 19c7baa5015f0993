#include "foundation/folder_walk.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr int walkedFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

DurableFileError refusal(const std::string& path, std::string reason) {
  return DurableFileError("read", fs::path(path), std::move(reason));
}

DurableFileError unlistable(const std::string& path, int error) {
  return refusal(path, std::string("it cannot be listed: ") + std::strerror(error));
}

// The folders being listed, from the walked one down to the current one:
// each with its open stream and the length of its path in the walk's path.
class OpenFolders {
 public:
  struct Level {
    DIR* stream;
    std::size_t pathLength;
  };
  OpenFolders() = default;
  OpenFolders(const OpenFolders&) = delete;
  OpenFolders& operator=(const OpenFolders&) = delete;
  ~OpenFolders() {
    for (const Level& level : levels_) ::closedir(level.stream);
  }

  // Takes the descriptor (closed on failure). Throws the refusal of a folder
  // that cannot be listed.
  void push(int fd, const std::string& path) {
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      const int error = errno;
      ::close(fd);
      throw unlistable(path, error);
    }
    levels_.push_back({stream, path.size()});
  }
  void pop() {
    ::closedir(levels_.back().stream);
    levels_.pop_back();
  }
  bool empty() const { return levels_.empty(); }
  std::size_t depth() const { return levels_.size(); }
  const Level& current() const { return levels_.back(); }

 private:
  std::vector<Level> levels_;
};

// The kind of the entry as DT_* (its status read when the listing does not
// say), never following a link.
unsigned char kindOf(const dirent& entry, int folderFd, const std::string& path) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat status {};
  if (::fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    throw refusal(path, std::string("its kind cannot be told: ") + std::strerror(errno));
  }
  return static_cast<unsigned char>(IFTODT(status.st_mode));
}

}  // namespace

void FolderWalk::refuseAllButFilesBelow(const fs::path& folder, Bounds bounds) {
  std::string path = folder.string();
  const int top = ::open(folder.c_str(), walkedFolderFlags);
  if (top < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw unlistable(path, errno);
  }
  const std::string linkReason = "it is a link, and only what lies inside " + path + " is read";
  OpenFolders open;
  open.push(top, path);
  std::size_t entries = 0;
  while (!open.empty()) {
    const OpenFolders::Level& level = open.current();
    path.resize(level.pathLength);
    errno = 0;
    const dirent* entry = ::readdir(level.stream);
    if (entry == nullptr) {
      if (errno != 0) throw unlistable(path, errno);
      open.pop();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++entries > bounds.entries) {
      throw refusal(folder.string(),
                    "it holds more than " + formatInteger(static_cast<std::int64_t>(bounds.entries)) + " entries");
    }
    path += '/';
    path += name;
    const int folderFd = ::dirfd(level.stream);
    const unsigned char kind = kindOf(*entry, folderFd, path);
    if (kind == DT_REG) continue;
    if (kind == DT_LNK) throw refusal(path, linkReason);
    if (kind != DT_DIR) throw refusal(path, DurableFile::notAFileReason(DTTOIF(kind)));
    if (open.depth() > bounds.depth) {
      throw refusal(path, "it lies more than " + formatInteger(static_cast<std::int64_t>(bounds.depth)) +
                              " folders deep inside " + folder.string());
    }
    const int below = ::openat(folderFd, entry->d_name, walkedFolderFlags | O_NOFOLLOW);
    if (below < 0) {
      // A folder replaced by a link since it was listed is still a link.
      if (errno == ELOOP) throw refusal(path, linkReason);
      throw unlistable(path, errno);
    }
    open.push(below, path);
  }
}

}  // namespace dedava
