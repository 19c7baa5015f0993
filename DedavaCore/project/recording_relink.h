// Finding moved recordings again. The user picks folders (searched by file
// name) or the recording files themselves; a file is accepted for a
// recording only when its duration and, where the project knows them, its
// quick fingerprint and full digest match. Checks go from cheap to
// expensive, each is made at most once per file per search, and one file is
// never given to two recordings. Nothing is written anywhere.
#pragma once

#include "foundation/uuid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::RecordingRelink {

struct Wanted {
  Uuid id;
  std::string name;                          // the file name to look for
  std::optional<std::string> contentHash;    // quick fingerprint, 1 MiB windows
  std::optional<std::string> contentDigest;  // SHA-256 of the whole file
  double duration = 0;                       // seconds, as the project knows it

  bool operator==(const Wanted&) const = default;
};

struct Verifying {
  std::string fileName;
  double fraction = 0;
  bool operator==(const Verifying&) const = default;
};

struct Reason {
  enum class Kind { differentDuration, differentContent, unreadable };
  Kind kind = Kind::unreadable;
  double found = 0;     // differentDuration only
  double expected = 0;  // differentDuration only

  static Reason differentDuration(double found, double expected) { return {Kind::differentDuration, found, expected}; }
  static Reason differentContent() { return {Kind::differentContent}; }
  static Reason unreadable() { return {Kind::unreadable}; }
  bool operator==(const Reason&) const = default;
};

struct Refusal {
  std::filesystem::path url;
  std::optional<std::string> recordingName;  // absent for a picked file that matched nothing
  Reason reason;
  bool operator==(const Refusal&) const = default;
};

struct Outcome {
  std::map<Uuid, std::filesystem::path> found;  // standardized paths
  std::vector<Refusal> refused;
  std::vector<Uuid> stillMissing;  // in the order of the wanted list
  bool searchIncomplete = false;   // the file budget ran out during the walk
  // Folders the walk could not list, or not to their end (refused, gone,
  // no descriptor left); what lies in them was not searched. In walk order.
  std::vector<std::filesystem::path> unreadFolders;
  bool cancelled = false;
  bool operator==(const Outcome&) const = default;
};

// Seconds of media in a file; throws when it cannot tell.
using DurationProbe = std::function<double(const std::filesystem::path& url, const std::stop_token& stopToken)>;
using VerifyingReport = std::function<void(const Verifying& report)>;

// The duration of the file inspected as media.
double inspectedDuration(const std::filesystem::path& url, const std::stop_token& stopToken);

// Never throws. `fileLimit` bounds the items the folder walk visits over all
// folders together. `verifying` is called on the calling thread while a full
// digest is computed. A stop request ends the folder walk at the next item,
// or the search after the current candidate's checks, with `cancelled` set.
Outcome locate(const std::vector<Wanted>& wanted, const std::vector<std::filesystem::path>& in, std::int64_t fileLimit,
               const DurationProbe& duration = inspectedDuration, const VerifyingReport& verifying = {},
               const std::stop_token& stopToken = {});

// ---- internals, exposed for tests -----------------------------------------

struct WalkResult {
  std::vector<std::filesystem::path> matches;  // standardized, in walk order
  std::int64_t visited = 0;
  bool stoppedAtBudget = false;
  bool cancelled = false;  // a stop request ended the walk
  std::vector<std::filesystem::path> unreadFolders;  // standardized, in walk order
};

// Walks the folder (hidden items, trash folders and package contents
// skipped, directory links not followed) for regular files with one of the
// names; a folder it cannot list goes on `unreadFolders` and the walk goes
// on. The stop token is read before every item.
WalkResult filesNamed(const std::vector<std::string>& names, const std::filesystem::path& folder, std::int64_t budget,
                      const std::stop_token& stopToken = {});
// Any path component of a trash folder: ".Trash", ".Trashes", ".Trash-<uid>",
// or the user's freedesktop trash (".local/share/Trash" or $XDG_DATA_HOME/Trash).
bool isInTrash(const std::filesystem::path& url);
// Whole names, ignoring case, composed and decomposed accents alike.
bool namesEqual(std::string_view first, std::string_view second);
// Ordering of path texts as a file manager shows them: numbers by value.
bool standardPathOrder(const std::filesystem::path& first, const std::filesystem::path& second);
// The same order for any names ("Talk 2" before "Talk 10"), below, at or
// above 0; with ignoringCase, names that differ only in letter case are equal.
int displayNameOrder(std::string_view first, std::string_view second, bool ignoringCase = false);
std::filesystem::path standardized(const std::filesystem::path& url);

}  // namespace dedava::RecordingRelink
