#include "foundation/durable_file.h"

#include "foundation/core_log.h"
#include "foundation/folder_walk.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/process_liveness.h"
#include "foundation/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// The message of a failed call; a full disk is said as such, with the folder
// whose disk it is.
std::string failureMessage(const std::string& operation, const fs::path& path, int errorNumber) {
  std::string message = "Could not " + operation + " " + path.string() + ": " + std::strerror(errorNumber);
  if (errorNumber == ENOSPC || errorNumber == EDQUOT) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    message += " (the disk that holds " + folder.string() + " is full)";
  }
  return message;
}

}  // namespace

DurableFileError::DurableFileError(int errorNumber, std::string operation, fs::path path)
    : std::runtime_error(failureMessage(operation, path, errorNumber)),
      errorNumber_(errorNumber),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::strerror(errorNumber)) {}

DurableFileError::DurableFileError(std::string operation, fs::path path, std::string refusal)
    : std::runtime_error("Could not " + operation + " " + path.string() + ": " + refusal),
      errorNumber_(0),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(refusal)) {}

namespace {

constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::string_view writerMark = ".pid";
constexpr std::size_t uuidTextLength = 36;

// The name without its leading "." and trailing ".<UUID>.tmp", or none.
std::optional<std::string_view> temporaryStem(std::string_view fileName) {
  if (!fileName.starts_with('.') || !fileName.ends_with(temporarySuffix)) return std::nullopt;
  std::string_view rest = fileName.substr(1, fileName.size() - 1 - temporarySuffix.size());
  if (rest.size() < uuidTextLength + 2) return std::nullopt;
  std::string_view uuid = rest.substr(rest.size() - uuidTextLength);
  if (!Uuid::parse(uuid) || rest[rest.size() - uuidTextLength - 1] != '.') return std::nullopt;
  return rest.substr(0, rest.size() - uuidTextLength - 1);
}

// The last change of a plain file (a link's own status); none for anything else.
std::optional<DurableFile::Clock::time_point> plainFileChanged(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return DurableFile::Clock::time_point(std::chrono::duration_cast<DurableFile::Clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

bool isAbandoned(std::string_view name, DurableFile::Clock::time_point changed,
                 const DurableFile::ProcessLiveness& isProcessAlive, DurableFile::Clock::time_point now) {
  if (auto writer = DurableFile::temporaryOwner(name)) {
    return isProcessAlive ? !isProcessAlive(*writer) : !processIsAlive(*writer);
  }
  return now - changed > DurableFile::unownedTemporaryStaleAge;
}

}  // namespace

std::string DurableFile::temporaryName(std::string_view targetName) {
  return "." + std::string(targetName) + std::string(writerMark) + formatInteger(::getpid()) + "." +
         Uuid::random().text() + std::string(temporarySuffix);
}

std::optional<std::int32_t> DurableFile::temporaryOwner(std::string_view fileName) {
  auto stem = temporaryStem(fileName);
  if (!stem) return std::nullopt;
  std::size_t mark = stem->rfind(writerMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view digits = stem->substr(mark + writerMark.size());
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  auto value = parseInteger(digits);
  if (!value || *value <= 0 || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

bool DurableFile::isTemporaryName(std::string_view fileName) {
  auto stem = temporaryStem(fileName);
  return stem && !stem->empty();
}

namespace {

fs::path folderOf(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The folder of the target, reached for a write into it (HeldFolder::reach).
// A folder that cannot be opened fails the write's first step (`operation`
// on `step`), as it did before the folder was held; a refusal on the way
// is thrown as it is.
HeldFolder folderOfWrite(const fs::path& target, const char* operation, const fs::path& step) {
  try {
    return HeldFolder::reach(folderOf(target));
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == 0) throw;
    throw DurableFileError(error.errorNumber(), operation, step);
  }
}

}  // namespace

void DurableFile::setFolderSyncForTesting(std::function<int(int)> folderSync) {
  HeldFolder::setFolderSyncForTesting(std::move(folderSync));
}

void DurableFile::moveInto(const fs::path& finished, const fs::path& target) {
  const HeldFolder folder = folderOfWrite(target, "rename", target);
  folder.moveInto(fs::absolute(finished), target.filename().string());
}

int DurableFile::writeAll(int fileDescriptor, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fileDescriptor, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

void DurableFile::write(std::string_view bytes, const fs::path& target, Access access) {
  const std::string name = target.filename().string();
  folderOfWrite(target, "create", folderOf(target) / temporaryName(name)).write(name, bytes, access);
}

int DurableFile::renameWithoutReplacing(const fs::path& from, const fs::path& to) noexcept {
  try {
    const HeldFolder source = HeldFolder::reach(folderOf(from));
    const HeldFolder target = HeldFolder::reach(folderOf(to));
    return source.renameIntoWithoutReplacing(from.filename().string(), target, to.filename().string());
  } catch (const DurableFileError& error) {
    return error.errorNumber() == 0 ? ELOOP : error.errorNumber();
  } catch (...) {
    return EIO;
  }
}

bool DurableFile::writeNew(std::string_view bytes, const fs::path& target, Access access) {
  const std::string name = target.filename().string();
  return folderOfWrite(target, "create", folderOf(target) / temporaryName(name)).writeNew(name, bytes, access);
}

namespace {

// The abandoned temporary files of the held folder removed, and those of
// the folders below it down to `depth` levels, each reached from its
// parent without following a link; one line logged for each folder that
// held any.
void removeAbandonedIn(const HeldFolder& folder, int depth, const DurableFile::ProcessLiveness& isProcessAlive,
                       DurableFile::Clock::time_point now, std::vector<fs::path>& removed) {
  std::vector<std::string> names;
  try {
    names = folder.names();
  } catch (const std::exception&) {
    return;
  }
  std::size_t here = 0;
  std::vector<std::string> folders;
  for (const auto& name : names) {
    const auto status = folder.status(name);
    if (!status) continue;
    if (S_ISDIR(status->st_mode)) folders.push_back(name);
    if (!DurableFile::isTemporaryName(name)) continue;
    const auto changed = plainFileChanged(*status);
    if (!changed || !isAbandoned(name, *changed, isProcessAlive, now)) continue;
    if (folder.removeIfSame(name, *status)) {
      removed.push_back(folder.pathOf(name));
      ++here;
    }
  }
  if (here > 0) {
    CoreLog::info("DurableFile: removed " + formatInteger(static_cast<std::int64_t>(here)) +
                  " abandoned temporary file(s) in " + CoreLog::escaped(folder.path().string()));
  }
  if (depth <= 0) return;
  for (const auto& name : folders) {
    try {
      removeAbandonedIn(folder.below(name), depth - 1, isProcessAlive, now, removed);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

std::vector<fs::path> DurableFile::removeAbandonedTemporaries(const fs::path& folder,
                                                              const ProcessLiveness& isProcessAlive,
                                                              Clock::time_point now) {
  return removeAbandonedTemporariesBelow(folder, 0, isProcessAlive, now);
}

std::vector<fs::path> DurableFile::removeAbandonedTemporariesBelow(const fs::path& root, int depth,
                                                                   const ProcessLiveness& isProcessAlive,
                                                                   Clock::time_point now) {
  std::vector<fs::path> removed;
  try {
    removeAbandonedIn(HeldFolder::open(root), depth, isProcessAlive, now, removed);
  } catch (const std::exception&) {
  }
  return removed;
}

namespace {

// A descriptor closed when it goes.
struct OpenedFile {
  int fd;
  explicit OpenedFile(int descriptor) : fd(descriptor) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile() { ::close(fd); }
};

// Up to `limit` bytes from the opened file, resuming after signals, with room
// kept for the `expected` bytes it holds. Throws DurableFileError ("read").
std::string readOpened(const OpenedFile& opened, const fs::path& file, std::size_t limit, std::uintmax_t expected) {
  std::string contents;
  contents.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(expected, limit)));
  char buffer[65536];
  while (contents.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - contents.size());
    const ssize_t got = ::read(opened.fd, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw DurableFileError(errno, "read", file);
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

int openForReading(const fs::path& file, int flags) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) throw DurableFileError(errno, "open", file);
  return fd;
}

struct stat statusOf(const OpenedFile& opened, const fs::path& file) {
  struct stat status {};
  if (::fstat(opened.fd, &status) != 0) throw DurableFileError(errno, "read", file);
  return status;
}

// A bounded read reads only a plain file; a folder fails as read() fails it.
void requirePlainFile(const struct stat& status, const fs::path& file) {
  if (S_ISREG(status.st_mode)) return;
  if (S_ISDIR(status.st_mode)) throw DurableFileError(EISDIR, "read", file);
  throw DurableFileError("read", file, DurableFile::notAFileReason(status.st_mode));
}

bool sameContent(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

bool isStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

// What the rule reads: a plain file, and a stream when it takes streams.
void requireReadable(const struct stat& status, const fs::path& file, DurableFile::Kinds kinds) {
  if (kinds == DurableFile::Kinds::alsoStreams && isStream(status.st_mode)) return;
  requirePlainFile(status, file);
}

DurableFileError linkRefusal(const fs::path& link, const fs::path& folder) {
  if (folder.empty()) return DurableFileError("open", link, "it is a link, not a file");
  return DurableFileError("open", link, "it is a link, and only what lies inside " + folder.string() + " is read");
}

DurableFileError longerThan(const fs::path& file, std::size_t limit) {
  return DurableFileError("read", file,
                          "it holds more than " + formatInteger(static_cast<std::int64_t>(limit)) + " bytes");
}

// Where the name lies: in the folder open at `folderFd`, or on its path as it
// leads (AT_FDCWD), reached as `reached` for the errors.
struct Place {
  int folderFd;
  const fs::path& name;
  const fs::path& reached;
};

// The descriptor of a folder on the way to a file read inside `top`, opened
// without following a link.
int openFolderBelow(const Place& place, const fs::path& top) {
  struct stat status {};
  if (::fstatat(place.folderFd, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    throw DurableFileError(errno, "open", place.reached);
  }
  if (S_ISLNK(status.st_mode)) throw linkRefusal(place.reached, top);
  if (!S_ISDIR(status.st_mode)) throw DurableFileError(ENOTDIR, "open", place.reached);
  const int fd = ::openat(place.folderFd, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
  if (fd < 0 && errno == ELOOP) throw linkRefusal(place.reached, top);
  if (fd < 0) throw DurableFileError(errno, "open", place.reached);
  return fd;
}

// The descriptor of the file, opened as the rule takes it. What the rule does
// not read is refused by its status before it is opened, so the open never
// waits on it; a plain file is opened without waiting, and a stream the rule
// reads is opened to wait for its writer. `top` is the folder a read inside
// one stays in.
int openFile(const Place& place, const DurableFile::ReadRule& rule, bool followLink, const fs::path& top) {
  struct stat status {};
  if (::fstatat(place.folderFd, place.name.c_str(), &status, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    throw DurableFileError(errno, "open", place.reached);
  }
  if (S_ISLNK(status.st_mode)) throw linkRefusal(place.reached, top);
  requireReadable(status, place.reached, rule.kinds);
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW) | (S_ISREG(status.st_mode) ? O_NONBLOCK : 0);
  const int fd = ::openat(place.folderFd, place.name.c_str(), flags);
  if (fd < 0 && errno == ELOOP && !followLink) throw linkRefusal(place.reached, top);
  if (fd < 0) throw DurableFileError(errno, "open", place.reached);
  return fd;
}

// What the rule reads of the opened file, told again by the open
// descriptor's status.
std::string contentsOf(const OpenedFile& opened, const fs::path& file, const DurableFile::ReadRule& rule) {
  const struct stat before = statusOf(opened, file);
  requireReadable(before, file, rule.kinds);
  const auto oneByteMore = [&] { return rule.limit == std::string::npos ? rule.limit : rule.limit + 1; };
  if (!S_ISREG(before.st_mode)) {
    // A stream the rule takes (it was opened to wait, or became one since):
    // its head, or all of it up to the limit.
    const int flags = ::fcntl(opened.fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool head = rule.extent == DurableFile::Extent::head;
    std::string contents = readOpened(opened, file, head ? rule.limit : oneByteMore(), 0);
    if (contents.size() > rule.limit) throw longerThan(file, rule.limit);
    return contents;
  }
  const auto size = static_cast<std::uintmax_t>(before.st_size);
  if (rule.extent == DurableFile::Extent::tail) {
    // Taken as it is while the file grows (a log being written).
    const auto start = static_cast<off_t>(size > rule.limit ? size - rule.limit : 0);
    if (::lseek(opened.fd, start, SEEK_SET) != start) throw DurableFileError(errno, "read", file);
    return readOpened(opened, file, rule.limit, size - static_cast<std::uintmax_t>(start));
  }
  const bool whole = rule.extent == DurableFile::Extent::whole;
  if (whole && size > rule.limit) throw longerThan(file, rule.limit);
  std::string contents = readOpened(opened, file, whole ? oneByteMore() : rule.limit, size);
  if (contents.size() > rule.limit) throw longerThan(file, rule.limit);
  // Only a file read to its end is checked: the head of a longer one is
  // taken as it is while the file grows behind it (a recording still being
  // copied, say).
  if (size <= rule.limit && !sameContent(before, statusOf(opened, file))) {
    throw DurableFileError("read", file, "it changed while it was read");
  }
  return contents;
}

// The file at a path that leads inside the rule's folder, each name below the
// folder opened without following a link.
std::string readInsideFolder(const fs::path& file, const DurableFile::ReadRule& rule) {
  const fs::path& folder = rule.inside;
  const fs::path relative = file.lexically_relative(folder);
  std::vector<fs::path> names(relative.begin(), relative.end());
  const bool plainNames = !names.empty() && std::none_of(names.begin(), names.end(), [](const fs::path& name) {
    return name.empty() || name == "." || name == ".." || name.has_root_path();
  });
  if (!plainNames) throw DurableFileError("open", file, "its name does not lead inside " + folder.string());
  std::optional<OpenedFile> current;
  current.emplace(openForReading(folder, O_DIRECTORY | O_NONBLOCK));
  fs::path reached = folder;
  for (std::size_t index = 0; index < names.size(); ++index) {
    reached /= names[index];
    const Place place{current->fd, names[index], reached};
    const bool last = index + 1 == names.size();
    current.emplace(last ? openFile(place, rule, false, folder) : openFolderBelow(place, folder));
  }
  return contentsOf(*current, reached, rule);
}

}  // namespace

std::string DurableFile::notAFileReason(std::uint32_t mode) {
  const char* what = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "something else";
  return std::string("it is ") + what + ", not a file";
}

std::string DurableFile::read(const fs::path& file, const ReadRule& rule) {
  if (!rule.inside.empty()) return readInsideFolder(file, rule);
  const OpenedFile opened(openFile({AT_FDCWD, file, file}, rule, rule.links == Links::follow, {}));
  return contentsOf(opened, file, rule);
}

std::optional<std::string> DurableFile::readIfReadable(const fs::path& file, const ReadRule& rule,
                                                       std::string_view subject,
                                                       std::string_view consequence) noexcept {
  try {
    return read(file, rule);
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == 0 && !subject.empty()) {
      CoreLog::error(std::string(subject) + " " + CoreLog::escaped(error.path().string()) +
                     " was not read: " + error.reason() + (consequence.empty() ? "" : "; ") + std::string(consequence));
    }
  } catch (...) {
  }
  return std::nullopt;
}

void DurableFile::refuseAllButFilesBelow(const fs::path& folder) { FolderWalk::refuseAllButFilesBelow(folder); }

}  // namespace dedava
