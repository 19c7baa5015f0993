// The one export preview render of the clip a clip view shows: the playable
// file, the edit snapshot it was made from and the render folder holding it.
// Asked for a render of a snapshot, the cache hands back the kept file when
// the snapshot is equal and the file is still there; otherwise it throws the
// old render away, makes a fresh render folder (named by a new UUID) inside
// the render root and runs the render operation the caller gives it. A
// render that ends after the cache was reset (each reset starts a new
// generation), or after the cache went away, is dropped and its folder
// deleted; a cache never keeps more than one render folder. Once per render
// root and program run, the first render sweeps render folders that earlier
// runs left behind, once neither created nor changed for an hour.
//
// Main thread only. A clip view makes one cache and keeps it while it shows
// the clip; it resets the cache whenever a kept render could be stale.
#pragma once

#include "appmodel/observable.h"
#include "async/task.h"
#include "media/file_times.h"
#include "ordering/moment_edit.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace dedava::dezuza {

class DezuzaExportPreviewCache {
 public:
  // Fills the render folder it is given and returns the playable media file
  // it made there (which must lie inside it).
  using Operation = std::function<Task<std::filesystem::path>(const std::filesystem::path& renderFolder)>;

  // A render folder left behind is deleted once the later of its creation
  // and its last change is more than this old.
  static constexpr double orphanAgeSeconds = 3600;

  // `fileTimes` reads an entry's times for the sweep (the file system's by
  // default; tests give their own).
  explicit DezuzaExportPreviewCache(FileTimesReader fileTimes = defaultFileTimes);
  // Deletes the kept render folder; a render still running is dropped when
  // it ends (its folder deleted, its caller cancelled).
  ~DezuzaExportPreviewCache();
  DezuzaExportPreviewCache(const DezuzaExportPreviewCache&) = delete;
  DezuzaExportPreviewCache& operator=(const DezuzaExportPreviewCache&) = delete;

  // The kept render's playable file and the snapshot it was made from; both
  // none, with no render folder, when nothing is kept.
  const std::optional<std::filesystem::path>& mediaURL() const;
  const std::optional<DezuzaMomentEditSnapshot>& snapshot() const;
  // Told before and after either changes (an equal value changes nothing).
  [[nodiscard]] ObservationToken observe(std::function<void(ObservedChange)> listener);

  // Drops the kept render (deleting its folder) and starts a new generation.
  void invalidate();

  // The playable file of a render of `snapshot` into a new folder of `root`
  // (created, with any folder between, inside the root's parent, which must
  // exist: DedavaPackageMissingError otherwise, and nothing is created). A hit
  // calls nothing. The operation's error passes through unchanged; a caller
  // cancelled, or a render superseded by a reset or another render, ends
  // with CancelledError. Every failure leaves no render folder and an empty
  // cache.
  Task<std::filesystem::path> render(DezuzaMomentEditSnapshot snapshot, std::filesystem::path root,
                                     Operation operation);

  // Deletes the render folders directly inside `root` that no cache can own
  // any more: UUID-named real folders (never links or files) whose later
  // date is more than an hour before `now`. Absent dates count as the
  // distant past. Fails silently: a root that can't be listed, an entry that
  // can't be read or deleted.
  static void sweepOrphanedRenders(const std::filesystem::path& root, FileTimes::Clock::time_point now,
                                   const FileTimesReader& fileTimes);

  static std::optional<FileTimes> defaultFileTimes(const std::filesystem::path& entry);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dedava::dezuza
