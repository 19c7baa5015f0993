#include "shell/dezuza_failure_log.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// The end of the log after its last line feed: empty when the log ends in a
// whole line, else the bytes of a last line an append did not write whole.
struct LastLineEnd {
  off_t wholeLinesLength = 0;  // where the whole lines end
  std::string tornBytes;
};

// Reads the open log back from its end to its last line feed. 0, or the
// errno of the failed read.
int readLastLineEnd(int descriptor, LastLineEnd& end) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return errno;
  end = LastLineEnd{};
  char chunk[4096];
  for (off_t chunkEnd = info.st_size; chunkEnd > 0;) {
    const off_t chunkBegin = std::max<off_t>(0, chunkEnd - static_cast<off_t>(sizeof chunk));
    ssize_t got;
    do {
      got = ::pread(descriptor, chunk, static_cast<std::size_t>(chunkEnd - chunkBegin), chunkBegin);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno;
    const std::string_view read(chunk, static_cast<std::size_t>(got));
    const std::size_t feed = read.rfind('\n');
    if (feed != std::string_view::npos) {
      end.wholeLinesLength = chunkBegin + static_cast<off_t>(feed) + 1;
      end.tornBytes.insert(0, read.substr(feed + 1));
      return 0;
    }
    end.tornBytes.insert(0, read);
    chunkEnd = chunkBegin;
  }
  return 0;
}

// Whether a last line without its line feed is a whole entry: the append
// wrote all of it but the line feed (the disk filled at that very byte).
bool isWholeEntry(std::string_view lineText) {
  const JsonPath where("the last line");
  try {
    decodeJson<DezuzaFailureLog::Entry>(parseJson(lineText, where), where);
    return true;
  } catch (const JsonDecodeError&) {
    return false;
  }
}

int lockLog(int descriptor, int kind) {
  int locked;
  do {
    locked = ::flock(descriptor, kind);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

// Takes the log's lock for one append (kept until the log is closed) and
// makes sure the log ends in a whole line. Appends share the lock, so their
// lines still go in side by side. A last line without its line feed is
// either one of them still being written or one that an append did not
// write whole (the disk was full, the writer was killed): once no append
// holds the lock, a last line still without its line feed is the second
// kind. A whole entry that lacks only its line feed is ended with one; any
// other torn line is cut off. Either way the next entry starts a line of its
// own: left as they are, the torn bytes would join the next entry and make it
// unreadable too. A file system that takes no lock gets the line appended
// as it is, without the repair: an entry is worth more than a tidy tail.
// 0, or the errno of the failed step, named in `failedStep`.
int lockForAppending(int descriptor, const fs::path& url, std::string& failedStep) {
  LastLineEnd end;
  if (const int error = lockLog(descriptor, LOCK_SH); error != 0) {
    CoreLog::info("DezuzaFailureLog: " + CoreLog::escaped(url.string()) + " could not be locked (" +
                  std::system_category().message(error) +
                  "), so the entry is appended without first checking that the log ends in a whole line");
    return 0;
  }
  failedStep = "read";
  if (const int error = readLastLineEnd(descriptor, end); error != 0 || end.tornBytes.empty()) return error;
  failedStep = "lock";
  if (const int error = lockLog(descriptor, LOCK_EX); error != 0) return error;
  failedStep = "read";
  if (const int error = readLastLineEnd(descriptor, end); error != 0 || end.tornBytes.empty()) return error;
  if (isWholeEntry(end.tornBytes)) {
    failedStep = "write";
    if (const int error = DurableFile::writeAll(descriptor, "\n"); error != 0) return error;
    CoreLog::info("DezuzaFailureLog: the last entry of " + CoreLog::escaped(url.string()) +
                  " lacked only its line end (an append the disk did not take whole), which is added before the next "
                  "entry, so that the entry stays");
    return 0;
  }
  failedStep = "truncate";
  if (::ftruncate(descriptor, end.wholeLinesLength) != 0) return errno;
  CoreLog::info("DezuzaFailureLog: the last line of " + CoreLog::escaped(url.string()) + " was cut short (" +
                formatInteger(static_cast<std::int64_t>(end.tornBytes.size())) +
                " bytes without their line end, an append the disk did not take whole) and is cut off before the "
                "next entry is added, so that every whole entry stays readable; the bytes cut off: " +
                CoreLog::escaped(end.tornBytes));
  return 0;
}

}  // namespace

Json DezuzaFailureLog::Entry::toJson() const {
  return JsonObjectWriter()
      .set("at", at)
      .set("build", build)
      .set("stage", stage)
      .set("package", package)
      .set("message", message)
      .take();
}

DezuzaFailureLog::Entry DezuzaFailureLog::Entry::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Entry{
      .at = reader.required<TimePoint>("at"),
      .build = reader.required<std::string>("build"),
      .stage = reader.required<std::string>("stage"),
      .package = reader.optional<std::string>("package"),
      .message = reader.required<std::string>("message"),
  };
}

DezuzaFailureLog DezuzaFailureLog::production(const fs::path& projectsRoot) {
  fs::path root = projectsRoot;
  // "/Volumes/Work/Sessions/" names the same folder as "/Volumes/Work/Sessions".
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return DezuzaFailureLog{.url = root.parent_path() / fileName};
}

std::string DezuzaFailureLog::line(const Entry& entry) { return dumpJsonCompact(entry.toJson()) + "\n"; }

void DezuzaFailureLog::append(DezuzaFailure::Stage stage, const std::optional<fs::path>& package,
                              const std::string& message, const BuildIdentity& build, TimePoint at) const {
  const std::string bytes = line(Entry{
      .at = at,
      .build = build.summary(),
      .stage = std::string(rawValue(stage)),
      .package = package ? std::optional<std::string>(package->string()) : std::nullopt,
      .message = message,
  });

  const fs::path folder = url.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw DurableFileError(error.value(), "create", folder);
  }

  int descriptor;
  do {
    descriptor = ::open(url.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw DurableFileError(errno, "open", url);

  std::string failedStep;
  int failure = lockForAppending(descriptor, url, failedStep);
  if (failure == 0) {
    // One write of the whole line: with O_APPEND the kernel places it at
    // the end in one piece, whatever other writers do meanwhile.
    failedStep = "write";
    failure = DurableFile::writeAll(descriptor, bytes);
  }
  const int closeError = ::close(descriptor) == 0 ? 0 : errno;
  if (failure != 0) throw DurableFileError(failure, failedStep, url);
  if (closeError != 0) throw DurableFileError(closeError, "close", url);
}

std::vector<DezuzaFailureLog::Entry> DezuzaFailureLog::entries() const {
  std::string text;
  try {
    text = DurableFile::read(url);
  } catch (const DurableFileError& error) {
    if (error.operation() == "open" && error.errorNumber() == ENOENT) return {};
    throw;
  }

  std::vector<Entry> entries;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view lineText(text.data() + start, end - start);
    ++lineNumber;
    start = end + 1;
    if (lineText.empty()) continue;
    const JsonPath where("line " + formatInteger(static_cast<std::int64_t>(lineNumber)));
    try {
      entries.push_back(decodeJson<Entry>(parseJson(lineText, where), where));
    } catch (const JsonDecodeError& error) {
      // A line is written whole with its line feed: a last line without one
      // is an append the disk did not take to its end.
      if (end == text.size()) {
        CoreLog::info("DezuzaFailureLog: the last line of " + CoreLog::escaped(url.string()) + " was cut short (" +
                      formatInteger(static_cast<std::int64_t>(lineText.size())) +
                      " bytes without their line end, an append the disk did not take whole) and is left out; the " +
                      formatInteger(static_cast<std::int64_t>(entries.size())) + " whole entries before it are read.");
        break;
      }
      throw JsonDecodeError::dataCorrupted(error.path(),
                                           "The failure log " + url.string() + " cannot be read: " + error.what());
    }
  }
  return entries;
}

}  // namespace dedava::dezuza
