// The one downloader of pinned model files: fetches a file over HTTP(S) into
// "<destination>.partial", resuming it with a Range request after a break,
// retrying transient failures with a capped back-off (honouring Retry-After),
// hashing the bytes as they are written, and moving the file into place only
// when its size and SHA-256 match. "<destination>.lock" holds an advisory lock
// while a download runs, so a second download of the same file (in this
// process or another copy of the application) is refused at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava {

// A download failure; what() is the text the user sees.
class DownloadError : public std::runtime_error {
 public:
  enum class Kind { http, sizeMismatch, checksumMismatch, badResponse, exhaustedRetries, diskFull, inUseElsewhere };

  static DownloadError http(long status, const std::string& url);
  static DownloadError sizeMismatch(std::int64_t expected, std::int64_t actual, const std::string& url);
  static DownloadError checksumMismatch(const std::string& expected, const std::string& actual, const std::string& url);
  static DownloadError badResponse(const std::string& text);
  static DownloadError exhaustedRetries(std::int64_t attempts, const std::string& lastFailure, const std::string& url);
  static DownloadError diskFull(const std::string& path);
  static DownloadError inUseElsewhere(const std::string& path);

  Kind kind() const { return kind_; }
  long status() const { return status_; }
  std::int64_t expected() const { return expected_; }
  std::int64_t actual() const { return actual_; }
  std::int64_t attempts() const { return attempts_; }
  // The digests of a checksum mismatch, the payload of a bad response, the
  // last failure of exhausted retries, or the destination's path.
  const std::string& text() const { return text_; }
  const std::string& secondText() const { return secondText_; }
  const std::string& url() const { return url_; }

  friend bool operator==(const DownloadError& a, const DownloadError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.attempts_ == b.attempts_ &&
           a.text_ == b.text_ && a.secondText_ == b.secondText_ && a.url_ == b.url_;
  }

 private:
  DownloadError(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}
  Kind kind_;
  long status_ = 0;
  std::int64_t expected_ = 0;
  std::int64_t actual_ = 0;
  std::int64_t attempts_ = 0;
  std::string text_;
  std::string secondText_;
  std::string url_;
};

struct ResumableDownloader {
  struct RetryPolicy {
    std::int64_t maxAttempts = 8;
    double baseDelay = 1.0;   // seconds
    double maxDelay = 120.0;  // seconds

    // The wait before the retry that follows the n-th consecutive failure:
    // the server's retry-after when given and not negative, else
    // baseDelay × 2^(n−1); never more than maxDelay.
    double delay(std::int64_t retryNumber, std::optional<double> retryAfter) const;
    friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
  };

  struct Progress {
    std::int64_t completedBytes = 0;
    std::optional<std::int64_t> totalBytes;
    std::optional<std::string> retrying;  // only in the report made just before a wait for a retry
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  using ProgressCallback = std::function<void(const Progress&)>;
  // Waits the seconds; throws CancelledError when the token is stopped first.
  using Sleep = std::function<void(double seconds, const std::stop_token& stopToken)>;
  // Writes the whole block at the descriptor's position; throws
  // std::system_error (ENOSPC and EDQUOT are the disk being full).
  using WriteChunk = std::function<void(int fileDescriptor, std::string_view bytes)>;

  static constexpr std::size_t sliceBytes = 1024 * 1024;

  RetryPolicy retryPolicy;
  double requestTimeout = 60.0;  // seconds to connect, and seconds without a byte
  Sleep sleep = defaultSleep;
  WriteChunk writeChunk = defaultWriteChunk;

  static void defaultSleep(double seconds, const std::stop_token& stopToken);
  static void defaultWriteChunk(int fileDescriptor, std::string_view bytes);

  // "<destination>.partial" and "<destination>.lock".
  static std::filesystem::path partialURL(const std::filesystem::path& destination);
  static std::filesystem::path lockURL(const std::filesystem::path& destination);
  // The size of the file, or none when it is absent or cannot be examined.
  static std::optional<std::int64_t> fileSize(const std::filesystem::path& file);

  // Downloads `url` (https, or http to this computer only) to `destination`
  // and returns the installed file's size. A destination that already has
  // the expected size is taken as it is. Progress is reported on the calling
  // thread. Throws DownloadError, CancelledError (the bytes received so far
  // stay in the partial file), std::invalid_argument for a refused address,
  // or the file system's error.
  std::int64_t download(const std::string& url, const std::filesystem::path& destination,
                        std::optional<std::int64_t> expectedBytes, std::optional<std::string> expectedSHA256,
                        const ProgressCallback& progress, const std::stop_token& stopToken = {}) const;

  // The first byte of a "Content-Range" value ("bytes 100-199/200" → 100).
  static std::optional<std::int64_t> contentRangeStart(std::string_view value);
  // Seconds to wait for a "Retry-After" value: a non-negative number, or an
  // HTTP date not in the past; none otherwise (back off instead).
  static std::optional<double> retryAfterSeconds(std::optional<std::string_view> value,
                                                 std::chrono::system_clock::time_point now);
  // Model files come over https; plain http only from this computer
  // (127.0.0.1, localhost, [::1]).
  static bool acceptsAddress(std::string_view url);
  // Whether a failure is the disk being full (ENOSPC, EDQUOT), also as a nested cause.
  static bool isOutOfSpace(const std::exception_ptr& failure);
};

}  // namespace dedava
