/*
 * Keeps one finished render on disk and decides whether the next request can reuse it. A request
 * that misses resets the shared state, fills a fresh folder through the caller's operation and
 * publishes the result only if its generation is still current. The state is held jointly by the
 * cache and its running renders, so a render can outlive the cache and still clean up after
 * itself.
 */
#include "exportscreens/dezuza_export_preview_cache.h"

#include "foundation/cancellation.h"
#include "foundation/held_folder.h"
#include "foundation/uuid.h"
#include "runtime/package_folder.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace dedava::dezuza {

namespace fs = std::filesystem;

struct DezuzaExportPreviewCache::State {
  explicit State(FileTimesReader fileTimes) : fileTimes(std::move(fileTimes)) {}

  FileTimesReader fileTimes;
  Observable<std::optional<fs::path>> mediaURL;
  Observable<std::optional<DezuzaMomentEditSnapshot>> snapshot;
  // Set only once a render has succeeded; until then the running render alone knows its folder and
  // must delete it.
  std::optional<fs::path> directory;
  Uuid generation = Uuid::random();
};

namespace {

using State = DezuzaExportPreviewCache::State;

void deleteFolder(const fs::path& folder) { HeldFolder::removePathQuietly(folder); }

// The generation changes first, so a running render is already outdated when listeners hear of the
// cleared values. The file's path is withdrawn before its folder is deleted.
void reset(State& state) {
  state.generation = Uuid::random();
  state.mediaURL.set(std::nullopt);
  state.snapshot.set(std::nullopt);
  if (state.directory) deleteFolder(*state.directory);
  state.directory.reset();
}

// Whether this program run has swept the root already; marks it swept.
bool firstVisit(const fs::path& standardizedRoot) {
  static std::mutex mutex;
  static std::set<fs::path> sweptRoots;
  std::lock_guard lock(mutex);
  // True only for the first insert of a root. The root counts as swept even if the sweep then
  // fails, so it is not tried again in this run.
  return sweptRoots.insert(standardizedRoot).second;
}

bool keptRenderIsThere(const State& state, const DezuzaMomentEditSnapshot& snapshot) {
  if (state.snapshot.get() != snapshot || !state.mediaURL.get()) return false;
  // With an error code, a file that can't be looked up counts as gone and is rendered again
  // instead of throwing.
  std::error_code error;
  return fs::exists(*state.mediaURL.get(), error);
}

// Takes everything by value because the frame outlives the call: the operation may be a coroutine
// closure whose captures must last until its task ends.
Task<fs::path> renderTask(std::shared_ptr<State> state, DezuzaMomentEditSnapshot snapshot, fs::path root,
                          DezuzaExportPreviewCache::Operation operation) {
  const TaskContext& context = co_await currentContext();
  MainExecutor& main = co_await currentMainExecutor();
  // Checked before the reset, so a caller already cancelled leaves a kept render in place.
  context.checkCancellation();
  if (keptRenderIsThere(*state, snapshot)) co_return *state->mediaURL.get();
  reset(*state);

  const fs::path standardizedRoot = standardizedPackagePath(root);
  // The root is a folder of the session folder's own, never a link followed
  // out of it: the sweep below removes what it finds there.
  createDirectoryInsidePackage(standardizedRoot, standardizedRoot.parent_path());
  if (firstVisit(standardizedRoot)) {
    DezuzaExportPreviewCache::sweepOrphanedRenders(standardizedRoot, main.wallNow(), state->fileTimes);
  }
  // If render A notes generation 1 and render B then resets to generation 2, A finds the mismatch
  // when it ends, deletes its own folder and leaves B's alone.
  const Uuid generation = state->generation;
  const fs::path folder = standardizedRoot / Uuid::random().text();
  createDirectoryInsidePackage(folder, standardizedRoot.parent_path());

  fs::path media;
  try {
    auto rendering = operation(folder);
    media = co_await std::move(rendering);
  } catch (...) {
    deleteFolder(folder);
    throw;
  }
  if (context.isCancelled() || state->generation != generation) {
    deleteFolder(folder);
    throw CancelledError();
  }
  state->directory = folder;
  // The snapshot is set before the file, so a listener told of a new file already finds the
  // snapshot it belongs to.
  state->snapshot.set(std::move(snapshot));
  state->mediaURL.set(media);
  co_return media;
}

}  // namespace

DezuzaExportPreviewCache::DezuzaExportPreviewCache(FileTimesReader fileTimes)
    : state_(std::make_shared<State>(std::move(fileTimes))) {}

DezuzaExportPreviewCache::~DezuzaExportPreviewCache() {
  // A render still running holds the state; a new generation drops its result.
  state_->generation = Uuid::random();
  if (state_->directory) deleteFolder(*state_->directory);
  state_->directory.reset();
}

const std::optional<fs::path>& DezuzaExportPreviewCache::mediaURL() const { return state_->mediaURL.get(); }

const std::optional<DezuzaMomentEditSnapshot>& DezuzaExportPreviewCache::snapshot() const {
  return state_->snapshot.get();
}

ObservationToken DezuzaExportPreviewCache::observe(std::function<void(ObservedChange)> listener) {
  auto media = std::make_shared<ObservationToken>(state_->mediaURL.observe(listener));
  auto edit = std::make_shared<ObservationToken>(state_->snapshot.observe(std::move(listener)));
  // Both registrations end with the one token. A reset of a kept render changes both values, so
  // the listener hears about each separately.
  return ObservationToken([media, edit] {
    media->reset();
    edit->reset();
  });
}

void DezuzaExportPreviewCache::invalidate() { reset(*state_); }

Task<fs::path> DezuzaExportPreviewCache::render(DezuzaMomentEditSnapshot snapshot, fs::path root, Operation operation) {
  return renderTask(state_, std::move(snapshot), std::move(root), std::move(operation));
}

void DezuzaExportPreviewCache::sweepOrphanedRenders(const fs::path& root, FileTimes::Clock::time_point now,
                                                    const FileTimesReader& fileTimes) {
  const auto orphanedBefore = now - std::chrono::seconds(static_cast<int>(orphanAgeSeconds));
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) return;
    const fs::path path = entry->path();
    if (!Uuid::parse(path.filename().string())) continue;
    const auto times = fileTimes(path);
    if (!times || !times->isDirectory || times->isSymbolicLink) continue;
    // With now at 12:00:00, a folder last touched at 10:59:59 goes and one touched at exactly
    // 11:00:00 stays.
    if (times->latest() < orphanedBefore) deleteFolder(path);
  }
}

std::optional<FileTimes> DezuzaExportPreviewCache::defaultFileTimes(const fs::path& entry) {
  return FileTimes::read(entry);
}

}  // namespace dedava::dezuza
