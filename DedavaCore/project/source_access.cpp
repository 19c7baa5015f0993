#include "project/source_access.h"

#include "foundation/durable_file.h"
#include "foundation/file_url.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "media/media_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace dedava {

namespace SourceBookmark {

namespace {

constexpr std::string_view bookmarkKind = "dedava-file-bookmark-v1";

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

bool sameFile(const std::optional<FileIdentity>& identity, std::uint64_t device, std::uint64_t inode) {
  return identity && identity->device == device && identity->inode == inode;
}

// A file looked for away from its path: inode numbers of removed files are
// given to new ones, so its size and modification time (which a rename
// keeps) must match too.
bool sameUnchangedFile(const std::optional<FileIdentity>& identity, const FileIdentity& bookmarked) {
  return sameFile(identity, bookmarked.device, bookmarked.inode) && identity->size == bookmarked.size &&
         identity->modifiedNanoseconds == bookmarked.modifiedNanoseconds;
}

// A file renamed within its folder keeps its device and inode.
std::optional<std::filesystem::path> renamedInPlace(const std::filesystem::path& path, const FileIdentity& bookmarked) {
  std::error_code error;
  std::filesystem::directory_iterator entries(path.parent_path(), error);
  if (error) return std::nullopt;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return std::nullopt;
    if (sameUnchangedFile(identityOf(entries->path()), bookmarked)) return entries->path();
  }
  return std::nullopt;
}

struct TrashFolder {
  std::filesystem::path folder;
  std::filesystem::path topDirectory;  // ".trashinfo" paths are relative to it; empty: absolute
};

// The trash folders a file of `path` on `device` may have gone to: the
// user's own, and those at the top of the volume it lived on.
std::vector<TrashFolder> trashFoldersFor(const std::filesystem::path& path, std::uint64_t device) {
  std::vector<TrashFolder> folders{{Locations::applicationSupport() / "Trash", {}}};
  const std::string uid = std::to_string(::getuid());
  std::optional<std::filesystem::path> top;
  for (auto folder = path.parent_path();; folder = folder.parent_path()) {
    if (const auto identity = identityOf(folder); identity && identity->device == device) {
      top = folder;
    } else if (top) {
      break;  // above the volume's top folder
    }
    if (folder == folder.parent_path()) break;
  }
  if (top) {
    folders.push_back({*top / (".Trash-" + uid), *top});
    folders.push_back({*top / ".Trash" / uid, *top});
  }
  return folders;
}

// The original place a ".trashinfo" record names, percent-decoded.
std::optional<std::filesystem::path> trashedFrom(const std::filesystem::path& info, const TrashFolder& trash) {
  // A record any program may have written into the Trash: a FIFO or a device
  // in its place, or a file far longer than a record, names nothing.
  constexpr std::size_t largestRecordBytes = 64 << 10;
  std::istringstream stream(
      DurableFile::readIfReadable(info, {.limit = largestRecordBytes, .links = DurableFile::Links::follow})
          .value_or(""));
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("Path=", 0) != 0) continue;
    const std::string encoded = line.substr(5);
    const bool absolute = !encoded.empty() && encoded.front() == '/';
    const auto decoded = parseFileURL("file://" + std::string(absolute ? "" : "/") + encoded);
    if (!decoded) return std::nullopt;
    if (absolute) return decoded->lexically_normal();
    if (trash.topDirectory.empty()) return std::nullopt;
    return (trash.topDirectory / decoded->relative_path()).lexically_normal();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> inTrash(const std::filesystem::path& path, const FileIdentity& bookmarked) {
  for (const auto& trash : trashFoldersFor(path, bookmarked.device)) {
    std::error_code error;
    std::filesystem::directory_iterator infos(trash.folder / "info", error);
    if (error) continue;
    for (const std::filesystem::directory_iterator end; infos != end; infos.increment(error)) {
      if (error) break;
      if (infos->path().extension() != ".trashinfo") continue;
      // The file's identity first: a stat costs less than reading its record.
      const auto file = trash.folder / "files" / infos->path().stem();
      if (!sameUnchangedFile(identityOf(file), bookmarked)) continue;
      if (trashedFrom(infos->path(), trash) == path.lexically_normal()) return file;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> make(const std::filesystem::path& url) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(url, error).lexically_normal();
  if (error) return std::nullopt;
  const auto identity = identityOf(absolute);
  if (!identity) return std::nullopt;
  try {
    Json record = Json::object();
    record["kind"] = bookmarkKind;
    record["path"] = absolute.string();
    record["device"] = identity->device;
    record["inode"] = identity->inode;
    record["size"] = identity->size;
    record["modifiedNanoseconds"] = identity->modifiedNanoseconds;
    return dumpJsonCompact(record);
  } catch (const JsonEncodeError&) {
    return std::nullopt;  // a path that is not valid UTF-8
  }
}

std::optional<Resolved> resolve(std::string_view data) {
  try {
    const Json json = parseJson(data, JsonPath("bookmark"));
    if (!json.is_object()) return std::nullopt;
    const JsonObjectReader record(json, JsonPath("bookmark"));
    if (record.required<std::string>("kind") != bookmarkKind) return std::nullopt;
    const std::filesystem::path path = record.required<std::string>("path");
    if (!path.is_absolute()) return std::nullopt;
    const FileIdentity bookmarked{record.required<std::uint64_t>("device"), record.required<std::uint64_t>("inode"),
                                  record.required<std::int64_t>("size"),
                                  record.required<std::int64_t>("modifiedNanoseconds")};
    if (const auto now = identityOf(path)) return Resolved{path, !sameFile(now, bookmarked.device, bookmarked.inode)};
    if (auto renamed = renamedInPlace(path, bookmarked)) return Resolved{*renamed, true};
    if (auto trashed = inTrash(path, bookmarked)) return Resolved{*trashed, true, true};
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // not a bookmark of ours
  }
}

}  // namespace SourceBookmark

SourceDigest::SourceDigest(std::filesystem::path url)
    : SourceDigest(std::move(url), [](const std::filesystem::path& file, const std::stop_token& stopToken) {
        return MediaContentHash::fullDigest(file, {}, stopToken);
      }) {}

SourceDigest::SourceDigest(std::filesystem::path url, Compute compute)
    : url_(std::move(url)), compute_(std::move(compute)) {}

SourceDigest::~SourceDigest() = default;  // the worker is asked to stop and joined

void SourceDigest::start() {
  std::lock_guard lock(mutex_);
  startLocked();
}

bool SourceDigest::hasStarted() {
  std::lock_guard lock(mutex_);
  return state_ != State::notStarted;
}

void SourceDigest::startLocked() {
  if (state_ != State::notStarted) return;
  state_ = State::running;
  worker_ = std::jthread([this](std::stop_token stopToken) { run(stopToken); });
}

void SourceDigest::run(const std::stop_token& stopToken) {
  std::string digest;
  std::exception_ptr error;
  try {
    if (stopToken.stop_requested()) throw CancelledError();
    digest = compute_(url_, stopToken);
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  digest_ = std::move(digest);
  error_ = error;
  state_ = State::finished;
  changed_.notify_all();
}

std::string SourceDigest::value(const std::stop_token& waiterStopToken) {
  std::unique_lock lock(mutex_);
  startLocked();
  ++waiters_;
  const bool finished = changed_.wait(lock, waiterStopToken, [this] { return state_ == State::finished; });
  --waiters_;
  if (!finished) {
    // This waiter gave up. The shared read goes on while anyone else waits.
    if (waiters_ == 0 && state_ == State::running) worker_.request_stop();
    throw CancelledError();
  }
  if (error_) std::rethrow_exception(error_);
  return digest_;
}

}  // namespace dedava
