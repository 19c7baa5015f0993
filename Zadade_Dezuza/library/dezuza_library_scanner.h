// The scan of the projects root into library entries: which folders are
// sessions (a folder directly inside the root holding a "dedavaproj"
// package), what is read from each, and how every count, date, flag and
// failure text of an entry is formed. Stateless: scans read the file system
// only, never write, never throw, and may run side by side on any thread.
// They block (and hash recordings when verifying), so run them off the UI
// thread.
#pragma once

#include "foundation/json_value.h"
#include "library/dezuza_library_entry.h"
#include "media/media_cache.h"
#include "project/project.h"
#include "timelineexport/session_moment.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaLibraryScanner {
  DezuzaLibraryScanner() = delete;

  // The session's clip list of a project, in the order the session shows it.
  // The session model passes its own; `recordingOrder` is every recording's
  // clips in stored order.
  using MomentJoin = std::function<std::vector<DezuzaMoment>(const Project&)>;
  static std::vector<DezuzaMoment> recordingOrder(const Project& project);

  struct Scan {
    std::vector<DezuzaLibraryEntry> entries;  // newest first
    std::optional<std::string> problem;       // why the root could not be listed
    bool operator==(const Scan&) const = default;
    Json toJson() const;
  };

  struct SourceCounts {
    int failed = 0;
    int pending = 0;
    int outdated = 0;
    bool operator==(const SourceCounts&) const = default;
  };

  // A missing root is an empty library. Folders are looked at in name order,
  // so sessions of equal date keep that order. With verifyContent every
  // recording found is fingerprinted and checked against the recorded one;
  // without it no recording counts as usable for a poster frame.
  static Scan scan(const std::filesystem::path& projectsRoot, bool verifyContent,
                   const MomentJoin& moments = recordingOrder);
  // None when the folder cannot be listed or holds no package.
  static std::optional<DezuzaLibraryEntry> entry(const std::filesystem::path& containerURL, bool verifyContent,
                                                 const MomentJoin& moments = recordingOrder);
  // A reading record that is damaged or from a newer version is not counted;
  // one the package cannot have stored is refused (PackageRecordRefusedError).
  static SourceCounts sourceCounts(const Project& project, const std::filesystem::path& packageURL);
  static std::optional<DezuzaLibraryEntry::ThumbnailSource> thumbnailSource(const Project& project,
                                                                            const std::vector<DezuzaMoment>& moments,
                                                                            const std::set<Uuid>& unusable);

  // After a session went to the Trash: deletes the cached media of its
  // recordings that no session left in the library uses under the same cache
  // root with the same content. Removes nothing while any session of the
  // library cannot be read, since its recordings are unknown. Never throws.
  static void removeUnsharedMedia(const DezuzaLibraryEntry& removed, const std::filesystem::path& projectsRoot,
                                  const MediaCache& cache);
  // The whole removal, blocking: the move to the Trash, and only when it
  // succeeded the media cleanup. Throws what the move throws.
  static void removeSession(const DezuzaLibraryEntry& removed, const std::filesystem::path& projectsRoot,
                            const MediaCache& cache);
};

}  // namespace dedava::dezuza
