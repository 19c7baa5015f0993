// The library list: refreshing it from the projects root, finding the
// finished session a drop of recordings belongs to, and reopening a session.
#include "session/model.h"

#include "library/dezuza_recording_hash_memo.h"
#include "session/moment_join.h"

#include <algorithm>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// Publishes a scan; each field notifies only when it changed.
void publishScan(DezuzaModel& model, DezuzaLibraryScanner::Scan scan) {
  model.libraryEntries.set(std::move(scan.entries));
  model.libraryProblem.set(std::move(scan.problem));
  // Set last, so whoever sees the flag finds the scan's entries and problem already in place.
  model.libraryScanned.set(true);
}

// Scans in the background and publishes on the main executor. With quickFirst a scan without
// content verification fills the list early, and the verified one then replaces it. The model is
// locked again for each publishing, so it isn't kept alive during a scan.
Task<void> libraryRefresh(std::weak_ptr<DezuzaModel> weak, Executor& background, fs::path projectsRoot,
                          DezuzaModel::LibraryScan scan, bool quickFirst) {
  const TaskContext& context = co_await currentContext();
  // Captures by value because the job runs on another thread; a scan function set on the model
  // takes the place of the standard scanner.
  auto scanning = [projectsRoot, scan](bool verifyContent) {
    return [projectsRoot, scan, verifyContent](const TaskContext&) {
      if (scan) return scan(projectsRoot, verifyContent);
      return DezuzaLibraryScanner::scan(projectsRoot, verifyContent, &DezuzaMomentJoin::moments);
    };
  };
  if (quickFirst) {
    DezuzaLibraryScanner::Scan quick = co_await runInBackground(background, scanning(false));
    // A newer refresh cancels this one, so an outdated scan must not be published over the newer
    // result.
    if (context.isCancelled()) co_return;
    if (const auto model = weak.lock()) publishScan(*model, std::move(quick));
  }
  DezuzaLibraryScanner::Scan full = co_await runInBackground(background, scanning(true));
  if (context.isCancelled()) co_return;
  if (const auto model = weak.lock()) publishScan(*model, std::move(full));
}

// A set makes the comparison independent of order and duplicates: a, b and a again count as two
// paths.
std::set<std::string> standardizedPaths(const std::vector<fs::path>& urls) {
  std::set<std::string> paths;
  for (const fs::path& url : urls) paths.insert(fs::absolute(url).lexically_normal().string());
  return paths;
}

}  // namespace

void DezuzaModel::refreshLibrary() {
  if (libraryScanTask) libraryScanTask->cancel();
  // Only an empty list gets the quick pass; entries already shown stay until the verified scan is
  // ready.
  const bool quickFirst = libraryEntries.get().empty();
  libraryScanTask = spawn(mainExecutor(), libraryRefresh(weak_from_this(), appModel_->backgroundExecutor(),
                                                         configuration_.projectsRoot, libraryScan, quickFirst));
}

// Looks for a session made from exactly the dropped recordings. Cheap checks on counts, paths and
// the package folder come first, and files are hashed only for the sessions that remain. An empty
// drop matches nothing.
std::optional<DezuzaLibraryEntry> DezuzaModel::finishedLibrarySession(const std::vector<fs::path>& urls) const {
  const std::set<std::string> dropped = standardizedPaths(urls);
  if (dropped.empty()) return std::nullopt;
  std::vector<const DezuzaLibraryEntry*> candidates;
  for (const DezuzaLibraryEntry& entry : libraryEntries.get()) {
    if (entry.loadFailure || entry.momentLoadFailure || entry.pendingSourceCount > 0 || entry.failedSourceCount != 0 ||
        entry.missingSourceCount != 0 || entry.sourceMedia.size() != dropped.size()) {
      continue;
    }
    std::vector<fs::path> stored;
    for (const auto& media : entry.sourceMedia) stored.push_back(media.url);
    // With an error code exists doesn't throw; a folder that can't be checked is passed over.
    std::error_code error;
    if (standardizedPaths(stored) != dropped || !fs::exists(entry.packageURL, error)) continue;
    // These pointers refer into libraryEntries, so the list must not change before the match is
    // copied out.
    candidates.push_back(&entry);
  }
  // Newest first, so the latest of several matching sessions wins; equal times keep the list's
  // order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto* a, const auto* b) { return a->modifiedAt > b->modifiedAt; });
  // A recording without a stored hash, or one that can't be hashed now, counts as changed: the
  // session isn't offered unless its content is proved the same.
  auto unchanged = [](const DezuzaLibraryEntry::SourceMedia& media) {
    if (!media.contentHash) return false;
    try {
      return DezuzaRecordingHashMemo::shared().hash(media.url) == *media.contentHash;
    } catch (...) {
      return false;
    }
  };
  for (const DezuzaLibraryEntry* candidate : candidates) {
    if (std::all_of(candidate->sourceMedia.begin(), candidate->sourceMedia.end(), unchanged)) return *candidate;
  }
  return std::nullopt;
}

// Only starts the reopening: resume runs in the task given to begin, so the caller doesn't learn
// here whether it succeeded.
void DezuzaModel::openLibrarySession(const fs::path& packageURL, std::optional<std::string> sessionName) {
  begin(makeFlow({}, packageURL, std::move(sessionName)),
        [](std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow) -> Task<void> {
          // A plain pointer: nothing holds the model across the reopening's waits.
          if (DezuzaModel* const model = weak.lock().get())
            co_await model->resume(runFlow, model->defaultProjectLoader());
        });
}

}  // namespace dedava::dezuza
