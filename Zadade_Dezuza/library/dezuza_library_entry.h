// One session as the library shows it: where it lives, what it is called,
// when it last changed, its counts, its export history and what could not be
// read. Rebuilt by every scan of the projects root, never stored.
#pragma once

#include "foundation/json_value.h"
#include "timelineexport/export_record.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaLibraryEntry {
  // Where the poster frame comes from. Without a mediaURL the recording may
  // not be used now; the session still has a picture, which only an existing
  // thumbnail file can then supply.
  struct ThumbnailSource {
    std::optional<std::filesystem::path> mediaURL;
    double time = 0;  // seconds into that recording
    bool operator==(const ThumbnailSource&) const = default;
  };

  // A recording as the project stores it.
  struct SourceMedia {
    std::filesystem::path url;
    std::optional<std::string> contentHash;
    bool operator==(const SourceMedia&) const = default;
  };

  // The modification date of a session none of whose files has one.
  static constexpr TimePoint distantPast = TimePoint::min();

  std::filesystem::path packageURL;    // the project package in the container
  std::filesystem::path containerURL;  // the session folder
  std::string name;                    // the project's name, else the package's name without extension
  TimePoint modifiedAt = distantPast;
  int sourceCount = 0;
  int momentCount = 0;  // clips left after the user's removals; 0 when those cannot be read
  int failedSourceCount = 0;
  int pendingSourceCount = 0;               // recordings with work to do, plus an unfinished ordering
  int outdatedSourceCount = 0;              // read with another prompt revision or other parameters
  std::vector<DezuzaExportRecord> exports;  // newest first
  std::optional<std::string> exportsLoadFailure;
  std::optional<std::string> momentLoadFailure;
  std::optional<std::string> loadFailure;
  std::optional<ThumbnailSource> thumbnailSource;  // none without a video recording
  int missingSourceCount = 0;                      // every recording that is not present, the next three included
  int trashedSourceCount = 0;
  int replacedSourceCount = 0;
  int unreadableSourceCount = 0;
  std::vector<std::string> recordingNames;  // file names where the recordings were found
  std::vector<SourceMedia> sourceMedia;     // as stored, in project order

  const std::filesystem::path& id() const { return packageURL; }
  bool isResumable() const { return pendingSourceCount > 0; }
  // An unreadable export history does not stop a session from opening.
  bool isOpenable() const { return !loadFailure && !momentLoadFailure; }

  bool operator==(const DezuzaLibraryEntry&) const = default;
  // Every field by name, with the derived flags; for tools, never read back.
  // A distant-past modifiedAt is written as null.
  Json toJson() const;

  // Moves the whole session folder to the Trash, holding the package's write
  // lock meanwhile: the one this program's saves share, so a session open
  // here can go, while one open in another process or written by another
  // writer is refused. Refuses (DezuzaSessionOutsideLibraryError) a session
  // that is not a package directly inside a folder directly inside the
  // projects root, links resolved on both sides; rethrows the lock's error
  // (DedavaPackageWriteLockError) and the move's (DezuzaTrashError). Returns
  // the folder's place in the Trash.
  std::optional<std::filesystem::path> moveToTrash(const std::filesystem::path& projectsRoot) const;
};

// "This session is outside the clip library, so it cannot be removed here."
// A refusal to write, as the file system would give (EPERM).
class DezuzaSessionOutsideLibraryError : public std::runtime_error {
 public:
  DezuzaSessionOutsideLibraryError()
      : std::runtime_error("This session is outside the clip library, so it cannot be removed here.") {}
  int errorNumber() const;
};

}  // namespace dedava::dezuza
