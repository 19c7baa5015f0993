#include "shell/dezuza_failure_log.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"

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

// The longest line append() writes: a longer message is cut to fit. A last
// line without its line feed that is longer than this cannot be a whole
// entry, so its bytes are never read to tell.
constexpr std::size_t largestEntryBytes = std::size_t{1} << 20;
// The most of a cut line the program's log shows.
constexpr std::size_t shownCutBytes = 512;
// The longest log read back whole.
constexpr std::size_t largestLogBytes = std::size_t{256} << 20;

// The end of the log after its last line feed: nothing when the log ends in
// a whole line, else the length of a last line an append did not write whole,
// and its bytes when it is short enough to be an entry (else their head).
struct LastLineEnd {
  off_t wholeLinesLength = 0;  // where the whole lines end
  off_t tornLength = 0;        // the bytes after them
  std::string tornBytes;       // all of them, or the first shownCutBytes of a line too long for an entry
  bool tornBytesWhole = true;
};

// `length` bytes at `offset` into `into`. 0, or the errno of the failed read.
int readAt(int descriptor, off_t offset, std::size_t length, std::string& into) {
  into.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(descriptor, into.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  into.resize(done);
  return 0;
}

// Whether the open log ends in a whole line (or is empty), told by its last
// byte alone. 0, or the errno of the failed step.
int endsInWholeLine(int descriptor, bool& whole) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return errno;
  whole = true;
  if (info.st_size == 0) return 0;
  std::string last;
  if (const int error = readAt(descriptor, info.st_size - 1, 1, last); error != 0) return error;
  whole = last.empty() || last[0] == '\n';
  return 0;
}

// Finds the open log's last line feed, reading back from its end once, each
// byte at most once, and keeps the torn bytes after it that an entry's check
// or the log's message needs. 0, or the errno of the failed read.
int readLastLineEnd(int descriptor, LastLineEnd& end) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return errno;
  end = LastLineEnd{};
  std::string chunk;
  constexpr off_t chunkBytes = 64 << 10;
  off_t chunkEnd = info.st_size;
  for (; chunkEnd > 0; chunkEnd = std::max<off_t>(0, chunkEnd - chunkBytes)) {
    const off_t chunkBegin = std::max<off_t>(0, chunkEnd - chunkBytes);
    if (const int error = readAt(descriptor, chunkBegin, static_cast<std::size_t>(chunkEnd - chunkBegin), chunk);
        error != 0) {
      return error;
    }
    if (const std::size_t feed = chunk.rfind('\n'); feed != std::string::npos) {
      end.wholeLinesLength = chunkBegin + static_cast<off_t>(feed) + 1;
      break;
    }
  }
  end.tornLength = info.st_size - end.wholeLinesLength;
  end.tornBytesWhole = static_cast<std::size_t>(end.tornLength) <= largestEntryBytes;
  const std::size_t kept = end.tornBytesWhole ? static_cast<std::size_t>(end.tornLength) : shownCutBytes;
  return readAt(descriptor, end.wholeLinesLength, kept, end.tornBytes);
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

// The message as the log keeps it: whole, or cut after a character so that
// its line, escaped (a byte takes at most six), stays within the longest
// entry.
std::string keptMessage(const std::string& message) {
  constexpr std::size_t largestMessageBytes = largestEntryBytes / 8;
  if (message.size() <= largestMessageBytes) return message;
  std::size_t cut = 0;
  while (cut < message.size()) {
    const auto length = utf8SequenceLength(message, cut);
    if (!length || cut + *length > largestMessageBytes) break;
    cut += *length;
  }
  return message.substr(0, cut) + " … (" + formatInteger(static_cast<std::int64_t>(message.size() - cut)) +
         " more bytes were not kept)";
}

// The log is this program's own file: a link, a FIFO, a device or a socket in
// its place was put there by someone else, and is neither written through
// nor read.
DurableFileError refusedLog(const char* operation, const fs::path& url, const std::string& reason) {
  return DurableFileError(operation, url, reason + "; move it away, and the next failure starts a new log");
}

// The log opened for appending, made when it is not there: never through a
// link and never waiting on what is no file. Throws DurableFileError.
int openForAppending(const fs::path& url) {
  struct stat found {};
  if (::lstat(url.c_str(), &found) == 0 && !S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) {
    throw refusedLog("open", url,
                     S_ISLNK(found.st_mode) ? "it is a link, not a file" : DurableFile::notAFileReason(found.st_mode));
  }
  // Opened from its folder as the writer reaches it.
  int descriptor = -1;
  try {
    descriptor = HeldFolder::reach(url.has_parent_path() ? url.parent_path() : fs::path("."))
                     .openFile(url.filename().string(), O_RDWR | O_APPEND | O_CREAT, 0644);
  } catch (const DurableFileError& error) {
    if (error.errorNumber() == ELOOP) throw refusedLog("open", url, "it is a link, not a file");
    if (error.errorNumber() == 0) throw refusedLog("open", url, error.reason());
    throw DurableFileError(error.errorNumber(), "open", url);
  }
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw DurableFileError(error, "open", url);
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(descriptor);
    throw refusedLog("open", url, DurableFile::notAFileReason(opened.st_mode));
  }
  return descriptor;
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
  bool whole = true;
  if (const int error = endsInWholeLine(descriptor, whole); error != 0 || whole) return error;
  failedStep = "lock";
  if (const int error = lockLog(descriptor, LOCK_EX); error != 0) return error;
  failedStep = "read";
  if (const int error = endsInWholeLine(descriptor, whole); error != 0 || whole) return error;
  if (const int error = readLastLineEnd(descriptor, end); error != 0 || end.tornLength == 0) return error;
  if (end.tornBytesWhole && isWholeEntry(end.tornBytes)) {
    failedStep = "write";
    if (const int error = DurableFile::writeAll(descriptor, "\n"); error != 0) return error;
    CoreLog::info("DezuzaFailureLog: the last entry of " + CoreLog::escaped(url.string()) +
                  " lacked only its line end (an append the disk did not take whole), which is added before the next "
                  "entry, so that the entry stays");
    return 0;
  }
  failedStep = "truncate";
  if (::ftruncate(descriptor, end.wholeLinesLength) != 0) return errno;
  const bool shownWhole = static_cast<std::size_t>(end.tornLength) <= shownCutBytes;
  CoreLog::info("DezuzaFailureLog: the last line of " + CoreLog::escaped(url.string()) + " was cut short (" +
                formatInteger(static_cast<std::int64_t>(end.tornLength)) +
                " bytes without their line end, an append the disk did not take whole) and is cut off before the "
                "next entry is added, so that every whole entry stays readable; " +
                (shownWhole
                     ? "the bytes cut off: " + CoreLog::escaped(end.tornBytes)
                     : "the first " + formatInteger(static_cast<std::int64_t>(shownCutBytes)) + " bytes cut off: " +
                           CoreLog::escaped(std::string_view(end.tornBytes).substr(0, shownCutBytes))));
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
      .message = keptMessage(message),
  });

  const fs::path folder = url.parent_path();
  if (!folder.empty()) {
    try {
      HeldFolder::reach(folder, HeldFolder::Missing::create);
    } catch (const DurableFileError& error) {
      if (error.errorNumber() == 0) throw;
      throw DurableFileError(error.errorNumber(), "create", folder);
    }
  }

  const int descriptor = openForAppending(url);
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
    text = DurableFile::read(url, {.limit = largestLogBytes});
  } catch (const DurableFileError& error) {
    if (error.operation() == "open" && error.errorNumber() == ENOENT) return {};
    if (error.errorNumber() == 0) throw refusedLog(error.operation().c_str(), url, error.reason());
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
