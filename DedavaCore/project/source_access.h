// Access to a recording's file rather than its analysis: a bookmark that
// finds the file again, a lease held while the file is read, and the full
// content digest computed at most once per recording.
#pragma once

#include "foundation/cancellation.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace dedava {

// A bookmark is a small record of the file as it was when bookmarked: its
// absolute path, device, inode, size and modification time. A file found at
// the path with another device or inode is a different file, and the
// bookmark is then stale (it should be made again). When nothing is at the
// path any more, the file is looked for by device, inode, size and
// modification time (a rename keeps them all) in its old folder (renamed in place: stale) and in the trash folders of this user
// (the data home's "Trash" and the volume's ".Trash-<uid>" or
// ".Trash/<uid>"), where a ".trashinfo" record names the bookmarked path as
// its original place (`inTrash`). The bytes are stored with the recording
// and are opaque to everyone else.
namespace SourceBookmark {

struct Resolved {
  std::filesystem::path url;
  bool isStale = false;
  bool inTrash = false;
  bool operator==(const Resolved&) const = default;
};

// None when the file cannot be examined.
std::optional<std::string> make(const std::filesystem::path& url);
// None when the data is not a bookmark or the file was not found.
std::optional<Resolved> resolve(std::string_view data);

}  // namespace SourceBookmark

// Held while a file is read or played. This system needs no grant to open a
// file the user chose, so starting access never happens and `didStart` is
// always false; the type keeps the callers' shape (take a lease for as long
// as the file is in use).
class PlaybackResourceLease {
 public:
  explicit PlaybackResourceLease(std::filesystem::path url) : url_(std::move(url)) {}
  const std::filesystem::path& url() const { return url_; }
  bool didStart() const { return didStart_; }

 private:
  std::filesystem::path url_;
  bool didStart_ = false;
};

// The full SHA-256 of one recording, computed at most once on a background
// thread that every waiter shares. A waiter whose stop token fires stops
// waiting with CancelledError; the shared computation is cancelled only when
// no other waiter is left. A finished, failed or cancelled computation is
// never run again: every later `value` reports the same outcome.
class SourceDigest {
 public:
  using Compute = std::function<std::string(const std::filesystem::path& url, const std::stop_token& stopToken)>;

  explicit SourceDigest(std::filesystem::path url);  // MediaContentHash::fullDigest
  SourceDigest(std::filesystem::path url, Compute compute);
  ~SourceDigest();
  SourceDigest(const SourceDigest&) = delete;
  SourceDigest& operator=(const SourceDigest&) = delete;

  const std::filesystem::path& url() const { return url_; }

  // Starts the computation unless it has started already.
  void start();
  // Whether the computation was started (by start or by a waiter).
  bool hasStarted();
  // Blocks until the digest is known; lower-case hexadecimal.
  std::string value(const std::stop_token& waiterStopToken = {});

 private:
  enum class State {
    notStarted,  // nothing read yet
    running,     // the worker is reading the file
    finished,    // digest_ or error_ holds the outcome
  };

  void startLocked();
  void run(const std::stop_token& stopToken);

  const std::filesystem::path url_;
  const Compute compute_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  State state_ = State::notStarted;
  int waiters_ = 0;
  std::string digest_;
  std::exception_ptr error_;
  std::jthread worker_;  // last: joined before the members above go away
};

}  // namespace dedava
