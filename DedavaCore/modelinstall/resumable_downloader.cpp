/*
 * Fetches one address into a `.partial` file beside the destination, so that an interrupted
 * download goes on from the bytes already on disk. download() takes a lock and loops: an Attempt
 * measures the partial file, asks for the rest and streams it through a buffer into the file and a
 * running digest, then finalize() checks the result and moves it into place. A Retryable leads to
 * another round after a pause; other exceptions end the download. The rounds share the
 * RunningDigest, which is rebuilt from disk whenever its byte count differs from the file's size.
 */
#include "modelinstall/resumable_downloader.h"

#include "foundation/cancellation.h"
#include "foundation/digest.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/http_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace dedava {

namespace {

// The size of one read while re-hashing; a stop request is looked for between two reads, so this
// also bounds how much is hashed after one.
constexpr std::size_t prefixReadBytes = 8 * 1024 * 1024;

std::string decimal(std::int64_t value) { return formatInteger(value); }

// A failure after which the download is tried again.
struct Retryable {
  std::string description;
  // Seconds the server asked to wait; none leaves the pause to the policy's own backoff.
  std::optional<double> retryAfter;
};

// A failed write into the partial file, kept apart from network failures.
struct LocalWriteFailure {
  // The exception as the write threw it, so that isOutOfSpace() can still find its error number.
  std::exception_ptr underlying;
};

// The SHA-256 of the partial file's first `bytes` bytes; bytes −1: stale.
struct RunningDigest {
  std::unique_ptr<Sha256> hasher = std::make_unique<Sha256>();
  // Compared with the partial file's size before the digest is used further: equal means hashing
  // can go on from here, anything else means reading the file again.
  std::int64_t bytes = 0;

  // Hashes the first n bytes of the file `name` of the folder. Throws
  // std::system_error when it cannot be read or is shorter.
  static RunningDigest prefixOf(const HeldFolder& folder, const std::string& name, std::int64_t n,
                                const std::stop_token& stopToken) {
    RunningDigest digest;
    // Nothing to read: a fresh hasher with 0 bytes is the right digest of an empty or missing
    // partial file.
    if (n < 1) return digest;
    const fs::path file = folder.pathOf(name);
    // Opened without waiting and never through a link: a FIFO or a device in
    // the partial file's place is no download.
    int fd = -1;
    try {
      fd = folder.openFile(name, O_RDONLY);
    } catch (const DurableFileError& error) {
      // An error number of 0 would make a std::system_error that reads as success, so ELOOP takes
      // its place.
      throw std::system_error(error.errorNumber() == 0 ? ELOOP : error.errorNumber(), std::generic_category(),
                              "Could not read " + file.string());
    }
    struct stat status {};
    // The type is taken from the open descriptor and not from the name, so the file that was
    // checked is the very one that is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      throw std::system_error(EINVAL, std::generic_category(),
                              "Could not read " + file.string() + ", which is no file");
    }
    std::string buffer(prefixReadBytes, '\0');
    while (digest.bytes < n) {
      if (stopToken.stop_requested()) {
        ::close(fd);
        throw CancelledError();
      }
      // The last read is cut to what is left of n, so bytes beyond the prefix never enter the
      // hash.
      auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - digest.bytes, prefixReadBytes));
      ssize_t got = ::read(fd, buffer.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read of 0 bytes means the file ends before n; errno says nothing then, so EIO is
        // reported.
        int error = got < 0 ? errno : EIO;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "Could not read " + file.string());
      }
      digest.hasher->update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      digest.bytes += got;
    }
    ::close(fd);
    return digest;
  }
};

// Removes the plain file `name` of the folder (a partial file of a download),
// and nothing else that may be at its name.
void removeQuietly(const HeldFolder& folder, const std::string& name) {
  if (const auto found = folder.status(name); found && S_ISREG(found->st_mode)) folder.removeIfSame(name, *found);
}

// The size of the plain file `name` of the folder; none for anything else.
std::optional<std::int64_t> plainFileSize(const HeldFolder& folder, const std::string& name) {
  const auto found = folder.status(name);
  if (!found || !S_ISREG(found->st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(found->st_size);
}

// Where one download writes: the destination's folder as the writer reaches
// it, and the names of the destination, its partial file and its lock file.
struct DownloadPlace {
  HeldFolder folder;
  std::string destination;
  std::string partial;
  std::string lock;
};

void checkCancellation(const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) throw CancelledError();
}

bool isLoopbackHost(std::string_view rest) {
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.starts_with(host) && (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/')) {
      return true;
    }
  }
  return false;
}

void checkAddress(const std::string& url) {
  if (ResumableDownloader::acceptsAddress(url)) return;
  throw std::invalid_argument("Model files are downloaded only over https; the address " + url + " was refused.");
}

// The held lock of one download: an open descriptor with an exclusive flock
// on "<destination>.lock", a plain file of the destination's folder (a link,
// a FIFO or a device there is refused). Releasing it unlinks the file while
// it is the one locked, then closes it.
class DownloadLock {
 public:
  // Keeps a reference to `place`, which must therefore outlive the lock; download() declares the
  // two in that order.
  DownloadLock(const DownloadPlace& place, const fs::path& destination) : place_(place) {
    const auto fd = place.folder.lock(place.lock, 0644);
    // Throwing from the constructor means the destructor does not run, so the lock file of the
    // other holder is left alone.
    if (!fd) throw DownloadError::inUseElsewhere(destination.string());
    fd_ = *fd;
  }
  ~DownloadLock() {
    struct stat held {};
    // The name goes while the lock is still held. Were the descriptor closed first, another
    // process could lock the file in between and then lose its name, letting a third one lock a
    // new file beside it.
    if (::fstat(fd_, &held) == 0) place_.folder.removeIfSame(place_.lock, held);
    ::close(fd_);
  }
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;

 private:
  const DownloadPlace& place_;
  int fd_ = -1;
};

class FileDescriptor {
 public:
  // Owns the descriptor it is given, with −1 for none. Copying is ruled out because two owners
  // would close the same number twice.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() harmless, such as the destructor's after an explicit one.
    fd_ = -1;
  }

 private:
  int fd_;
};

// One request and the streaming of its body into the partial file.
class Attempt {
 public:
  // Takes the digest by reference because it outlives this attempt: the next one continues it
  // instead of hashing the whole partial file again. The other references must stay valid during
  // run().
  Attempt(const ResumableDownloader& downloader, const std::string& url, const DownloadPlace& place,
          std::optional<std::int64_t> expectedBytes, std::optional<RunningDigest>& digest,
          const ResumableDownloader::ProgressCallback& progress, const std::stop_token& stopToken)
      : downloader_(downloader),
        url_(url),
        place_(place),
        partial_(place.folder.pathOf(place.partial)),
        expected_(expectedBytes),
        digest_(digest),
        progress_(progress),
        stopToken_(stopToken) {}

  void run();

 private:
  struct Stop {};  // ends the transfer; the reason is in failure_

  HttpRequest request();
  bool onHead(long status, const HttpHeaders& headers);
  void acceptHead(long status, const HttpHeaders& headers);
  void openPartial(std::int64_t offset);
  bool onBody(std::string_view piece);
  void flush();
  void flushQuietly();
  void report() const {
    if (progress_) progress_({written_, total_, std::nullopt});
  }
  [[noreturn]] void rethrowFailure();
  static std::optional<std::string> headerOf(const HttpHeaders& headers, std::string_view name);

  const ResumableDownloader& downloader_;
  const std::string& url_;
  const DownloadPlace& place_;
  const fs::path partial_;
  std::optional<std::int64_t> expected_;
  std::optional<RunningDigest>& digest_;
  const ResumableDownloader::ProgressCallback& progress_;
  const std::stop_token& stopToken_;

  // Size of the partial file when run() began, and so the first byte asked for.
  std::int64_t offset0_ = 0;
  // Tells a failure before any answer from a connection lost during the body; only the latter can
  // leave buffered bytes to save.
  bool headSeen_ = false;
  bool alreadyComplete_ = false;
  // What a callback caught. It is kept here while the HTTP client unwinds, and run() throws it
  // afterwards.
  std::exception_ptr failure_;
  FileDescriptor file_;
  // Bytes received but not yet in the partial file; less than one slice remains between two body
  // pieces.
  std::string buffer_;
  std::int64_t written_ = 0;
  // For progress reports only; the size check in finalize() uses the caller's expected size.
  std::optional<std::int64_t> total_;
};

std::optional<std::string> Attempt::headerOf(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The comparison is exact and the first match wins; the callers in this class ask with
    // lower-case names.
    if (key == name) return value;
  }
  return std::nullopt;
}

HttpRequest Attempt::request() {
  HttpRequest request;
  request.url = url_;
  // Seconds become whole milliseconds, 1.5 giving 1500. The same limit serves for connecting and
  // for a silent connection; the transfer as a whole is given none here.
  auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(downloader_.requestTimeout * 1000));
  request.connectTimeout = timeout;
  request.idleTimeout = timeout;
  request.followRedirectsToHttps = true;
  // With 500 bytes on disk this asks for "bytes=500-". An empty partial file sends no range and so
  // gets an ordinary full answer.
  if (offset0_ > 0) request.headers.emplace_back("Range", "bytes=" + decimal(offset0_) + "-");
  request.onResponseHead = [this](long status, const HttpHeaders& headers) { return onHead(status, headers); };
  request.onBodyChunk = [this](std::string_view piece) { return onBody(piece); };
  return request;
}

bool Attempt::onHead(long status, const HttpHeaders& headers) {
  // Set before the head is judged, so that an answer which is then refused still counts as seen
  // and run() does not judge it again.
  headSeen_ = true;
  try {
    acceptHead(status, headers);
    // Returning false ends the transfer: either an exception is stored, or the partial file is
    // complete already and no body is wanted.
    return failure_ == nullptr && !alreadyComplete_;
  } catch (...) {
    failure_ = std::current_exception();
    return false;
  }
}

// What the status says; a usable answer opens the partial file for its body.
void Attempt::acceptHead(long status, const HttpHeaders& headers) {
  std::int64_t offset = 0;
  if (status == 200) {
    // The server sends the whole file, even if a range was asked for. Offset 0 makes openPartial()
    // drop the old bytes, which would otherwise come twice.
    offset = 0;
  } else if (status == 206) {
    offset = offset0_;
    if (auto range = headerOf(headers, "content-range")) {
      auto start = ResumableDownloader::contentRangeStart(*range);
      // With 500 bytes on disk, "bytes 400-999/1000" would write 100 bytes a second time. The
      // partial file is removed, so the next attempt starts at 0. A missing or unreadable range
      // header is let through, and finalize() makes the checks the caller asked for.
      if (start && *start != offset0_) {
        removeQuietly(place_.folder, place_.partial);
        throw Retryable{"server resumed at byte " + decimal(*start) + ", expected " + decimal(offset0_), std::nullopt};
      }
    }
  } else if (status == 416) {
    // Asking for bytes from the very end of a complete file gets this status. Nothing is left to
    // fetch, and finalize() still checks the digest when one is given.
    if (expected_ && offset0_ == *expected_) {
      alreadyComplete_ = true;
      return;
    }
    // The server has no bytes from this offset on, so asking again from there would fail the same
    // way; without the partial file the next request has no range.
    removeQuietly(place_.folder, place_.partial);
    throw Retryable{"HTTP 416 with an incomplete partial (" + decimal(offset0_) + " bytes)", std::nullopt};
  } else if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
    // These answers can pass with time, so they are tried again. A status such as 404 becomes a
    // DownloadError instead, which the loop in download() does not catch.
    auto retryAfter = headerOf(headers, "retry-after");
    throw Retryable{"HTTP " + decimal(status),
                    ResumableDownloader::retryAfterSeconds(retryAfter ? std::optional<std::string_view>(*retryAfter)
                                                                      : std::nullopt,
                                                           std::chrono::system_clock::now())};
  } else {
    throw DownloadError::http(status, url_);
  }
  total_ = expected_;
  if (!total_) {
    auto length = headerOf(headers, "content-length");
    auto bytes = length ? parseInteger(*length) : std::nullopt;
    // The length of a partial answer covers only the rest: offset 500 with a length of 1500 gives
    // a total of 2000.
    if (bytes && *bytes >= 1) total_ = offset + *bytes;
  }
  openPartial(offset);
  written_ = offset;
  // onBody() leaves less than one slice behind, so pieces of up to one slice fit without the
  // buffer growing again.
  buffer_.reserve(ResumableDownloader::sliceBytes * 2);
  report();
}

void Attempt::openPartial(std::int64_t offset) {
  // Only ever a plain file of the destination's folder (DurableFileError
  // refuses anything else); truncated to the offset once it is known to be one.
  const int fd = place_.folder.openForWriting(place_.partial, O_WRONLY | O_CREAT, 0644);
  file_.reset(fd);
  // The file is not opened for appending, so the position has to be moved to the end; at position
  // 0 the new bytes would overwrite the kept ones.
  if (::ftruncate(fd, offset) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
    throw std::system_error(errno, std::generic_category(), "Could not prepare " + partial_.string());
  }
  // This differs when a full answer came to a range request: the digest covers 500 bytes, say, and
  // the file now has none. prefixOf() with 0 then starts a fresh one.
  if (digest_ && digest_->bytes != offset) {
    digest_ = RunningDigest::prefixOf(place_.folder, place_.partial, offset, stopToken_);
  }
}

bool Attempt::onBody(std::string_view piece) {
  try {
    buffer_.append(piece);
    // One piece may fill several slices: with an empty buffer, 2.5 MiB make two writes and two
    // reports and leave 0.5 MiB for later.
    while (buffer_.size() >= ResumableDownloader::sliceBytes) {
      flush();
      report();
    }
    return true;
  } catch (...) {
    // Stored instead of passed through the HTTP client; run() rethrows it.
    failure_ = std::current_exception();
    return false;
  }
}

// Writes the buffer's first MiB (or all of it) into the partial file and the digest.
void Attempt::flush() {
  if (buffer_.empty() || file_.get() < 0) return;
  std::string_view slice(buffer_.data(), std::min(buffer_.size(), ResumableDownloader::sliceBytes));
  try {
    downloader_.writeChunk(file_.get(), slice);
  } catch (...) {
    // The failed write may have put part of the slice into the file, so file and hasher can no
    // longer be matched. The mark forces a new hash from disk if another attempt follows, as it
    // can after flushQuietly().
    if (digest_) digest_->bytes = -1;
    throw LocalWriteFailure{std::current_exception()};
  }
  if (digest_) {
    // Hashed only after the write succeeded, which keeps the byte count equal to what this attempt
    // has on disk.
    digest_->hasher->update(slice);
    digest_->bytes += static_cast<std::int64_t>(slice.size());
  }
  written_ += static_cast<std::int64_t>(slice.size());
  buffer_.erase(0, slice.size());
}

// Saves what was received before a lost connection or a stop, so that the next request can start
// further on. A write error ends the loop and is dropped, because the caller is about to throw its
// own reason.
void Attempt::flushQuietly() {
  try {
    while (!buffer_.empty()) flush();
  } catch (...) {
  }
}

void Attempt::rethrowFailure() {
  try {
    // Only LocalWriteFailure is unwrapped here; a Retryable or a DownloadError has no handler
    // below and leaves as it is.
    std::rethrow_exception(failure_);
  } catch (const LocalWriteFailure& write) {
    if (ResumableDownloader::isOutOfSpace(write.underlying)) {
      fs::path destination = partial_;
      // Drops just the last extension, turning "model.safetensors.partial" back into
      // "model.safetensors" for the message.
      destination.replace_extension();
      throw DownloadError::diskFull(destination.string());
    }
    std::rethrow_exception(write.underlying);
  }
}

void Attempt::run() {
  // Measured anew for each attempt, so bytes saved by the one before are not asked for again.
  offset0_ = plainFileSize(place_.folder, place_.partial).value_or(0);
  // The digest of what is on disk, before the request: a long re-hash must
  // not hold the connection idle.
  if (digest_ && digest_->bytes != offset0_) {
    digest_ = RunningDigest::prefixOf(place_.folder, place_.partial, offset0_, stopToken_);
  }
  HttpResponse response;
  try {
    response = performHttp(request(), stopToken_);
  } catch (const HttpError& error) {
    // The stored reason goes before the client's error; taken as a network error, a full disk
    // would be retried.
    if (failure_) rethrowFailure();  // a failed write: nothing more is written
    if (stopToken_.stop_requested()) {
      flushQuietly();
      throw CancelledError();
    }
    // No head means no body either, so there is nothing in the buffer to save.
    if (!headSeen_) throw Retryable{std::string("network error: ") + error.what(), std::nullopt};
    flushQuietly();
    throw Retryable{std::string("connection lost mid-download: ") + error.what(), std::nullopt};
  }
  if (failure_) rethrowFailure();
  if (alreadyComplete_) return;
  if (!headSeen_) acceptHead(response.status, response.headers);  // a head the client never handed over
  if (stopToken_.stop_requested()) {
    flushQuietly();
    throw CancelledError();
  }
  try {
    while (!buffer_.empty()) flush();
  } catch (...) {
    // Goes through rethrowFailure() like a failure in a callback, so a disk that fills up on the
    // last slice is reported as diskFull too.
    failure_ = std::current_exception();
    rethrowFailure();
  }
  report();
}

// Checks size and digest, then moves the partial file into place.
std::int64_t finalize(const std::string& url, const DownloadPlace& place, std::optional<std::int64_t> expectedBytes,
                      const std::optional<std::string>& expectedSHA256, std::optional<RunningDigest>& digest,
                      const std::stop_token& stopToken) {
  // A missing partial file counts as 0 bytes, and then fails the check against a larger expected
  // size.
  std::int64_t size = plainFileSize(place.folder, place.partial).value_or(0);
  if (expectedBytes && size != *expectedBytes) {
    // A file of the wrong size is not kept for resuming. The error is no Retryable, so it ends the
    // download, and a later call starts from the first byte.
    removeQuietly(place.folder, place.partial);
    throw DownloadError::sizeMismatch(*expectedBytes, size, url);
  }
  if (expectedSHA256) {
    // A digest that followed every byte is used as it stands; the file is read again only when the
    // counts differ.
    if (!digest || digest->bytes != size) digest = RunningDigest::prefixOf(place.folder, place.partial, size, stopToken);
    std::string actual = hexString(digest->hasher->finish());
    // finish() has used up the hasher, so the digest must not be continued or taken as matching
    // the file.
    digest->bytes = -1;
    // Lets a digest given in upper case match.
    std::string expected = asciiLowercased(*expectedSHA256);
    if (actual != expected) {
      removeQuietly(place.folder, place.partial);
      throw DownloadError::checksumMismatch(expected, actual, url);
    }
  }
  // Comes last because download() later takes a destination of the expected size as done without
  // hashing it; the digest has to be settled before the file gets that name.
  place.folder.moveInto(place.partial, place.destination);
  return size;
}

}  // namespace

// ---- errors ----------------------------------------------------------------------------

DownloadError DownloadError::http(long status, const std::string& url) {
  DownloadError error(Kind::http, "Download failed: HTTP " + decimal(status) + " for " + url);
  error.status_ = status;
  error.url_ = url;
  return error;
}

DownloadError DownloadError::sizeMismatch(std::int64_t expected, std::int64_t actual, const std::string& url) {
  DownloadError error(Kind::sizeMismatch, "Downloaded file has the wrong size (" + decimal(actual) + " bytes, expected " +
                                              decimal(expected) + ") for " + url);
  error.expected_ = expected;
  error.actual_ = actual;
  error.url_ = url;
  return error;
}

DownloadError DownloadError::checksumMismatch(const std::string& expected, const std::string& actual,
                                              const std::string& url) {
  // The message shows the first 12 digits of each digest; the full ones are kept in the error,
  // `text_` for the expected and `secondText_` for the actual.
  DownloadError error(Kind::checksumMismatch, "Downloaded file failed its integrity check (sha256 " +
                                                  actual.substr(0, 12) + "\u2026, expected " + expected.substr(0, 12) +
                                                  "\u2026) for " + url +
                                                  ". The file was deleted; retry the download.");
  error.text_ = expected;
  error.secondText_ = actual;
  error.url_ = url;
  return error;
}

DownloadError DownloadError::badResponse(const std::string& text) {
  DownloadError error(Kind::badResponse, "Unexpected download response: " + text);
  error.text_ = text;
  return error;
}

DownloadError DownloadError::exhaustedRetries(std::int64_t attempts, const std::string& lastFailure,
                                              const std::string& url) {
  DownloadError error(Kind::exhaustedRetries,
                      "Download failed after " + decimal(attempts) + " attempts in a row without progress for " + url +
                          ". Last error: " + lastFailure +
                          ". Check the internet connection, then retry; the download resumes where it left off.");
  error.attempts_ = attempts;
  error.text_ = lastFailure;
  error.url_ = url;
  return error;
}

bool ResumableDownloader::acceptsAddress(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  return url.starts_with("http://") && isLoopbackHost(url.substr(7));
}

DownloadError DownloadError::diskFull(const std::string& path) {
  // The folder is named, as a person with several disks needs to know
  // which one to free.
  const fs::path file(path);
  // A bare file name has no parent folder, and the message then leaves this part out.
  const std::string into = file.has_parent_path() ? " (into " + file.parent_path().string() + ")" : std::string();
  DownloadError error(Kind::diskFull, "The disk filled up while downloading " + file.filename().string() + into +
                                          ". Free up space and retry; the part already downloaded is kept and the "
                                          "download resumes where it left off.");
  error.text_ = path;
  return error;
}

DownloadError DownloadError::inUseElsewhere(const std::string& path) {
  DownloadError error(Kind::inUseElsewhere, fs::path(path).filename().string() +
                                                " is already being downloaded by another copy of the app. Quit the "
                                                "other copy, then retry; the download resumes where it left off.");
  error.text_ = path;
  return error;
}

// ---- the downloader --------------------------------------------------------------------------

double ResumableDownloader::RetryPolicy::delay(std::int64_t retryNumber, std::optional<double> retryAfter) const {
  // The server's wish replaces the backoff but is cut to maxDelay, so a long Retry-After cannot
  // hold the download for hours unless the policy allows it.
  if (retryAfter && *retryAfter >= 0) return std::min(maxDelay, *retryAfter);
  // Doubles from the first retry on: a baseDelay of 1 gives 1, 2, 4 and 8 seconds, up to maxDelay.
  // A retryNumber below 1 is treated as 1.
  return std::min(maxDelay, baseDelay * std::pow(2.0, static_cast<double>(std::max<std::int64_t>(retryNumber - 1, 0))));
}

void ResumableDownloader::defaultSleep(double seconds, const std::stop_token& stopToken) {
  auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  // A stop during the pause ends the download at once instead of after the full delay.
  if (!cancellableSleep(duration, stopToken)) throw CancelledError();
}

void ResumableDownloader::defaultWriteChunk(int fileDescriptor, std::string_view bytes) {
  // writeAll() returns an error number, 0 for success. It is put into the exception because
  // isOutOfSpace() looks for it there.
  if (const int error = DurableFile::writeAll(fileDescriptor, bytes)) {
    throw std::system_error(error, std::generic_category(), "Could not write the download");
  }
}

fs::path ResumableDownloader::partialURL(const fs::path& destination) {
  // The suffix is added, not swapped for the extension, so "tokenizer.json" and "tokenizer.jinja"
  // would not share one partial file.
  return fs::path(destination.string() + ".partial");
}

fs::path ResumableDownloader::lockURL(const fs::path& destination) { return fs::path(destination.string() + ".lock"); }

std::optional<std::int64_t> ResumableDownloader::fileSize(const fs::path& file) {
  struct stat status {};
  // lstat looks at the name itself, so a link counts as no file even when its target has the right
  // size.
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(status.st_size);
}

std::int64_t ResumableDownloader::download(const std::string& url, const fs::path& destination,
                                           std::optional<std::int64_t> expectedBytes,
                                           std::optional<std::string> expectedSHA256, const ProgressCallback& progress,
                                           const std::stop_token& stopToken) const {
  auto report = [&](Progress p) {
    if (progress) progress(p);
  };
  // Settled by size alone, before the address is checked or a lock is taken. Without an expected
  // size an existing destination is downloaded again.
  if (expectedBytes && fileSize(destination) == expectedBytes) {
    report({*expectedBytes, *expectedBytes, std::nullopt});
    return *expectedBytes;
  }
  checkAddress(url);
  // The destination's folder, made when missing, as the writer reaches it:
  // below the program's own folders never through a link.
  const std::string name = destination.filename().string();
  const DownloadPlace place{
      HeldFolder::reach(destination.has_parent_path() ? destination.parent_path() : fs::path("."),
                        HeldFolder::Missing::create),
      name, partialURL(name).string(), lockURL(name).string()};
  // Held until the function ends, the final move included, so no second holder of this lock writes
  // to the same partial file.
  DownloadLock lock(place, destination);
  struct EmptyPartialSweep {
    const DownloadPlace& place;
    ~EmptyPartialSweep() {
      // openPartial() creates the file before the first body byte arrives, so a failed download
      // could leave an empty one behind. A partial file with content stays for resuming.
      if (plainFileSize(place.folder, place.partial) == 0) removeQuietly(place.folder, place.partial);
    }
  } sweep{place};  // runs before the lock is released
  // What is at the partial file's name is refused before a byte is fetched
  // unless it is a plain file (a link is never followed, a FIFO never waited on).
  try {
    ::close(place.folder.openForWriting(place.partial, O_WRONLY));
  } catch (const DurableFileError& error) {
    // ENOENT only means that no earlier download left anything; the file is not created here.
    if (error.errorNumber() != ENOENT) throw;
  }

  // Asked again under the lock, because another process may have finished the file after the first
  // look.
  if (expectedBytes && fileSize(destination) == expectedBytes) {
    report({*expectedBytes, *expectedBytes, std::nullopt});
    return *expectedBytes;
  }
  std::optional<RunningDigest> digest;
  if (expectedSHA256) digest.emplace();
  // The largest size the partial file has reached so far, against which progress is measured.
  std::int64_t lastSize = plainFileSize(place.folder, place.partial).value_or(0);
  std::int64_t failures = 0;
  checkCancellation(stopToken);
  for (;;) {
    try {
      Attempt(*this, url, place, expectedBytes, digest, progress, stopToken).run();
      return finalize(url, place, expectedBytes, expectedSHA256, digest, stopToken);
    } catch (const Retryable& retryable) {
      // A stop request goes before the failure, so the caller gets CancelledError and not a report
      // about retries.
      checkCancellation(stopToken);
      std::int64_t size = plainFileSize(place.folder, place.partial).value_or(0);
      // Growth beyond the largest earlier size starts the count over. If 500 bytes were reached
      // and the file was then deleted, getting back to 300 is no progress, while 600 is; otherwise
      // a server that keeps forcing restarts could hold the loop forever.
      if (size > lastSize) failures = 0;
      failures += 1;
      lastSize = std::max(lastSize, size);
      // The first try counts as well: a maxAttempts of 3 allows two retries in a row without
      // progress.
      if (failures >= retryPolicy.maxAttempts) {
        throw DownloadError::exhaustedRetries(retryPolicy.maxAttempts, retryable.description, url);
      }
      // Reports what is really on disk, which can be less than the last report after the partial
      // file was removed.
      report({size, expectedBytes, retryable.description});
      sleep(retryPolicy.delay(failures, retryable.retryAfter), stopToken);
      checkCancellation(stopToken);
    }
  }
}

// ---- header readings ---------------------------------------------------------------------------

std::optional<std::int64_t> ResumableDownloader::contentRangeStart(std::string_view value) {
  value = trimmedAsciiBlanks(value);
  if (!asciiLowercased(std::string(value)).starts_with("bytes")) return std::nullopt;
  value = trimmedAsciiBlanks(value.substr(5));
  auto dash = value.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return parseInteger(value.substr(0, dash));
}

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT" as a time, or none.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is checked first because everything below reads at fixed positions: day at 5, month
  // at 8, year at 12 and the time from 17.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  // The weekday must be a known name but is not compared with the date.
  if (std::find(days.begin(), days.end(), text.substr(0, 3)) == days.end()) return std::nullopt;
  auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
  if (month == months.end() || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    for (std::size_t i = at; i < at + length; ++i) {
      // Digits only, so signs and blanks are refused and parseInteger() below has at most four
      // digits to read.
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    return static_cast<int>(*parseInteger(text.substr(at, length)));
  };
  auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2), second = number(23, 2);
  if (!day || !year || !hour || !minute || !second) return std::nullopt;
  std::tm parts{};
  parts.tm_mday = *day;
  parts.tm_mon = static_cast<int>(month - months.begin());
  // std::tm counts years from 1900 and months from 0, so November 1994 is stored as 94 and 10.
  parts.tm_year = *year - 1900;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // Reads the parts as UTC, as the "GMT" at the end requires; mktime would apply the machine's
  // time zone.
  std::time_t seconds = ::timegm(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

std::optional<double> ResumableDownloader::retryAfterSeconds(std::optional<std::string_view> value,
                                                              std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  std::string_view trimmed = trimmedAsciiBlanks(*value);
  if (auto seconds = parseDouble(trimmed)) {
    if (std::isfinite(*seconds) && *seconds >= 0) return *seconds;
    // A number that is negative or not finite is refused here and not tried as a date.
    return std::nullopt;
  }
  auto date = parseHttpDate(trimmed);
  if (!date) return std::nullopt;
  double ahead = std::chrono::duration<double>(*date - now).count();
  // A moment already past gives none, so the policy's backoff applies; a plain "0" is kept and
  // means no pause.
  if (ahead < 0) return std::nullopt;
  return ahead;
}

// Looks for a full disk anywhere in a chain of nested exceptions, since the error number may sit
// below one that was wrapped around it.
bool ResumableDownloader::isOutOfSpace(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    int code = error.code().value();
    // A used-up disk quota counts like a full disk: freeing space helps in both cases.
    if (code == ENOSPC || code == EDQUOT) return true;
    try {
      // Throws only when an exception is nested inside this one. The handler then examines that
      // one in the same way; with none nested, the result is false.
      std::rethrow_if_nested(error);
    } catch (...) {
      return isOutOfSpace(std::current_exception());
    }
  } catch (const std::exception& error) {
    try {
      std::rethrow_if_nested(error);
    } catch (...) {
      return isOutOfSpace(std::current_exception());
    }
  } catch (...) {
  }
  return false;
}

}  // namespace dedava
