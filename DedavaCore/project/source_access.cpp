#include "project/source_access.h"

#include "foundation/json_codec.h"
#include "media/media_cache.h"

#include <sys/stat.h>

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
    const auto device = record.required<std::uint64_t>("device");
    const auto inode = record.required<std::uint64_t>("inode");
    record.required<std::int64_t>("size");
    record.required<std::int64_t>("modifiedNanoseconds");
    const auto now = identityOf(path);
    if (!now) return std::nullopt;
    return Resolved{path, now->device != device || now->inode != inode};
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
