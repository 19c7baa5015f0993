// The failure log: "failures.log" beside the session library folder, one JSON
// line per failure that stopped a session run, so that what went wrong, in
// which build and for which session package, can be read afterwards.
//
// Each line is a compact object with sorted keys ("at", "build", "message",
// "package", "stage"; no "package" key without a package), whole-second UTC
// dates ("2025-03-01T09:30:00Z"), "/" and non-ASCII text written as they are,
// and ends with one line feed. The file only grows: every line is added with
// one write to a file opened for appending, so lines of several processes
// never interleave or overwrite each other. The one exception is a last line
// an append did not write whole (the disk was full): the next append cuts
// it off first, so that the entry it adds is read back with all the others;
// a whole entry that lacks only its line feed is ended with one instead.
// Appends share a lock on the file (flock), which the cut takes alone, so a
// line another process is still writing is never taken for a torn one; on a
// file system that takes no lock the line is appended without the cut.
#pragma once

#include "foundation/json_value.h"
#include "runtime/build_identity.h"
#include "shell/dezuza_failure.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaFailureLog {
  struct Entry {
    TimePoint at;                        // when the failure was recorded
    std::string build;                   // BuildIdentity::summary() of the running build
    std::string stage;                   // the stage's raw value
    std::optional<std::string> package;  // the session package's path, when it has one
    std::string message;

    Json toJson() const;
    static Entry fromJson(const Json& json, const JsonPath& path);
    bool operator==(const Entry&) const = default;
  };

  static constexpr const char* fileName = "failures.log";

  std::filesystem::path url;  // the log file

  // "failures.log" in the parent folder of the session library folder.
  // Touches nothing on disk.
  static DezuzaFailureLog production(const std::filesystem::path& projectsRoot);

  // Adds one line, creating the log's folder (and missing parents) and the
  // file (mode 0644 before the umask) when they are not there yet. A last
  // line without its line feed that no other append is writing is ended
  // with one when it is a whole entry, else cut off, first; the repair is
  // said in the log. Throws DurableFileError ("create" the
  // folder; "open", "read", "lock", "truncate", "write" or "close" the file)
  // or JsonEncodeError for a text that is not UTF-8; the file is closed on
  // every path.
  void append(DezuzaFailure::Stage stage, const std::optional<std::filesystem::path>& package,
              const std::string& message, const BuildIdentity& build, TimePoint at) const;

  // The entries in file order; a missing file is an empty log. Blank lines
  // are skipped. A last line without its line feed that is not an entry is
  // an append cut short (a full disk): it is left out, said once in the log,
  // and every whole entry before it is read. Any other line that is not an
  // entry fails the whole read with a JsonDecodeError naming the file and
  // the line. Throws DurableFileError when the file cannot be read.
  std::vector<Entry> entries() const;

  // The line append() adds for the entry, with its line feed.
  static std::string line(const Entry& entry);

  bool operator==(const DezuzaFailureLog&) const = default;
};

}  // namespace dedava::dezuza
