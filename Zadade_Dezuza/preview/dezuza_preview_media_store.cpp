/*
 * Keeps one state per recording, keyed by standardized path, and publishes the whole map through
 * `states`. prepare() sets `checking` and spawns preparation(), which runs the build; the build
 * reports back through setState(), markUnavailable() and setReadySourceIdentity(). Each spawned
 * task carries the generation it was started in and compares it with the current one after
 * waiting, so work begun before cancelAll() changes nothing. A failed recording stays failed until
 * retry(), or until recheckPresence() finds it back at its path. Builds share one slot, taken with
 * waitForBuildSlot() and handed on by releaseBuildSlot().
 */
#include "preview/dezuza_preview_media_store.h"

#include "foundation/held_folder.h"
#include "foundation/volume_free_space.h"
#include "preview/playability_probe.h"
#include "preview/preview_copy_receipt.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// Standardized: "." and ".." resolved, symbolic links kept.
fs::path standardized(const fs::path& url) { return url.lexically_normal(); }

// A path whose status can't be read counts as absent: the error_code overload returns false where
// the other one would throw.
bool storedFileExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

DezuzaPreviewMediaStore::Services DezuzaPreviewMediaStore::Services::real() {
  Services services;
  services.playability = EnginePlayabilityProbe::enginePlays;
  services.contentHash = [](const fs::path& file) { return DezuzaRecordingHashMemo::shared().hash(file); };
  services.bookmarkedLocation = [](const Bookmark& bookmark) { return AppModel::bookmarkedLocation(bookmark); };
  services.probe = [](const fs::path& file, const std::stop_token& stop) { return FFmpegTool::probe(file, stop); };
  services.makeCopy = [](const MakeRequest& request, const std::stop_token& stop) {
    const auto& probe = request.probe;
    if (request.plan == MakeRequest::Plan::rewrap) {
      FFmpegTool::remuxToMP4(request.input, request.output, probe.videoCodec, request.durationLimit,
                             request.totalDuration, request.progress, stop);
    } else {
      // Both remaining plans end in this call: the third argument is true for `copyVideo` and
      // false for `convert`. Only here is the audio routing passed on; a rewrap doesn't receive
      // it.
      FFmpegTool::makePreviewProxy(request.input, request.output, request.plan == MakeRequest::Plan::copyVideo,
                                   probe.videoCodec, probe.videoFrameRates, request.durationLimit, request.routing,
                                   request.totalDuration, request.progress, stop);
    }
  };
  services.freeBytes = [](const fs::path& folder) { return VolumeFreeSpace::bytes(folder); };
  services.scratch = DezuzaPreviewScratchHygiene::System::real();
  return services;
}

// The executors are kept as references and must outlive the store. An empty `build` selects
// buildCopy, so build_ can be called without a check.
DezuzaPreviewMediaStore::DezuzaPreviewMediaStore(MainExecutor& main, Executor& background, MediaCache cache,
                                                 Services services, Build build)
    : main_(main),
      background_(background),
      cache_(std::move(cache)),
      services_(std::move(services)),
      build_(build ? std::move(build) : Build(buildCopy)) {}

// The lifetime ends before the tasks are cancelled, so whatever the cancellation sets running
// already finds the store gone and leaves its members alone.
DezuzaPreviewMediaStore::~DezuzaPreviewMediaStore() {
  lifetime_.end();
  tasks_.clear();  // cancels them
}

std::optional<DezuzaPreviewMediaState> DezuzaPreviewMediaStore::state(const fs::path& recording) const {
  auto found = states.get().find(standardized(recording));
  if (found == states.get().end()) return std::nullopt;
  return found->second;
}

std::optional<fs::path> DezuzaPreviewMediaStore::playbackURL(const fs::path& recording) const {
  auto current = state(recording);
  if (!current) return std::nullopt;
  if (current->kind == DezuzaPreviewMediaState::Kind::ready) return current->copy;
  if (current->kind == DezuzaPreviewMediaState::Kind::original) return recording;
  return std::nullopt;
}

// The path is used as the key unchanged, while state() looks up the standardized form; a caller
// passing any other form would store an entry that is never found. The map is copied, changed and
// set as a whole, so observers see one complete update.
void DezuzaPreviewMediaStore::setState(const fs::path& source, DezuzaPreviewMediaState state) {
  States next = states.get();
  next[source] = std::move(state);
  states.set(std::move(next));
}

void DezuzaPreviewMediaStore::removeState(const fs::path& key) {
  if (!states.get().contains(key)) return;
  States next = states.get();
  next.erase(key);
  states.set(std::move(next));
}

fs::path DezuzaPreviewMediaStore::previewFolder(const fs::path& key) const {
  return standardized(cache_.location(key).directory(MediaCache::Kind::preview));
}

std::optional<DezuzaFileIdentity> DezuzaPreviewMediaStore::readySourceIdentity(const fs::path& source) const {
  auto found = readySourceIdentities_.find(standardized(source));
  if (found == readySourceIdentities_.end()) return std::nullopt;
  return found->second;
}

// Stores the identity the source had for its ready copy, or forgets it when given none. prepare()
// compares it with the file on disk, and a `ready` state without a stored identity is not kept
// there. The path must already be standardized.
void DezuzaPreviewMediaStore::setReadySourceIdentity(const fs::path& source,
                                                     const std::optional<DezuzaFileIdentity>& identity) {
  if (identity) {
    readySourceIdentities_[source] = *identity;
  } else {
    readySourceIdentities_.erase(source);
  }
}

const DezuzaPreviewMediaStore::Bookmark* DezuzaPreviewMediaStore::bookmarkOf(const fs::path& source) const {
  auto found = recordings_.find(source);
  return found == recordings_.end() ? nullptr : &found->second.bookmark;
}

void DezuzaPreviewMediaStore::record(const fs::path& source, std::string name, std::optional<std::string> contentHash,
                                     Bookmark bookmark) {
  recordings_[standardized(source)] = Recording{std::move(name), std::move(contentHash), std::move(bookmark)};
}

// The order matters: with the entry recorded first, prepare() finds it and leaves its name and
// bookmark in place. Otherwise it would fill in the bare file name and no bookmark.
void DezuzaPreviewMediaStore::prepareRecording(const SourceAsset& recording) {
  record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
  prepare(recording.url, recording.contentHash);
}

// Can be called repeatedly for the same recording: work starts only when no state is left after
// the checks below. The content hash given here goes to the build, but it doesn't replace the one
// in an existing entry.
void DezuzaPreviewMediaStore::prepare(const fs::path& source, const std::optional<std::string>& contentHash) {
  fs::path key = standardized(source);
  if (!recordings_.contains(key)) recordings_[key] = Recording{key.filename().string(), contentHash, std::nullopt};
  fs::path folder = previewFolder(key);
  // insert() reports true only for a folder not yet in the set, so each folder is swept once until
  // retry() or cancelAll() forgets it.
  if (sweptDirectories_.insert(folder).second) {
    DezuzaPreviewScratchHygiene::sweepOrphanedScratch(folder, services_.scratch);
  }
  // A ready copy is good only for the source it was made from. If the file's identity now differs
  // from the stored one, or none was stored, the state is dropped and the code below starts over
  // with `checking`.
  if (auto current = state(key); current && current->kind == DezuzaPreviewMediaState::Kind::ready) {
    try {
      DezuzaFileIdentity identity = DezuzaFileIdentity::of(key);
      auto recorded = readySourceIdentities_.find(key);
      if (recorded == readySourceIdentities_.end() || !(recorded->second == identity)) {
        removeState(key);
        readySourceIdentities_.erase(key);
      }
    } catch (const std::exception&) {
      // Unreadable for now: the copy stays ready.
    }
  }
  // Every state still present ends the call, `failed` included: a second call during `checking` or
  // `building` starts no second task, and a failure waits for retry().
  if (state(key)) return;
  setState(key, DezuzaPreviewMediaState::checking());
  // The generation is captured now, not when the task first runs, so a cancelAll() in between is
  // noticed.
  tasks_[key] = spawn(main_, whileAlive(lifetime_.watch(), [this, key, contentHash, generation = generation_] {
                        return preparation(key, contentHash, generation);
                      }));
}

Task<void> DezuzaPreviewMediaStore::preparation(fs::path key, std::optional<std::string> contentHash, Uuid generation) {
  const TaskContext& context = co_await currentContext();
  // Between the spawn and this first step the store may have been reset or this task cancelled;
  // the build must not start then.
  if (generation_ != generation || context.isCancelled()) co_return;
  auto building = build_(*this, key, contentHash, generation);
  co_await guarded(lifetime_, std::move(building));
  // A task removes its own entry only while it is still the current one. After cancelAll() or
  // markUnavailable() has dropped it, the same key may already hold a newer task, and erasing that
  // would cancel it.
  if (generation_ == generation && !context.isCancelled()) tasks_.erase(key);
}

// Acts on failed recordings only. The state has to go first, or prepare() would return at once on
// finding it. Forgetting the folder makes prepare() sweep it again.
void DezuzaPreviewMediaStore::retry(const fs::path& source, const std::optional<std::string>& contentHash) {
  fs::path key = standardized(source);
  auto current = state(key);
  if (!current || current->kind != DezuzaPreviewMediaState::Kind::failed) return;
  removeState(key);
  unavailable_.erase(key);
  sweptDirectories_.erase(previewFolder(key));
  prepare(source, contentHash);
}

// The new generation comes before the clearing, so a task resumed during the cancellation already
// sees that it is outdated. The build slot is not reset: a build holding it still has to release
// it, and waiting tasks leave the queue through their stop callbacks.
void DezuzaPreviewMediaStore::cancelAll() {
  generation_ = Uuid::random();
  tasks_.clear();  // cancels them
  states.set({});
  readySourceIdentities_.clear();
  sweptDirectories_.clear();
  recordings_.clear();
  unavailable_.clear();
}

// Fills in the recording's details only when none are known, so the message below has a name to
// show. The running task is cancelled before the state is set, which keeps its later results from
// replacing the failure.
void DezuzaPreviewMediaStore::markUnavailable(const SourceAsset& source,
                                              const DezuzaRecordingAvailability& availability) {
  fs::path key = standardized(source.url);
  if (!recordings_.contains(key)) {
    recordings_[key] = Recording{source.displayName, source.contentHash, source.referenceBookmark};
  }
  tasks_.erase(key);  // cancels it
  markUnavailable(key, availability);
}

// The entry in unavailable_ is what lets recheckPresence() tell an availability failure from a
// failed build, which it leaves alone. Expects a standardized path.
void DezuzaPreviewMediaStore::markUnavailable(const fs::path& source, const DezuzaRecordingAvailability& availability) {
  unavailable_.insert_or_assign(source, availability);
  setState(source, DezuzaPreviewMediaState::failed(unavailableMessage(source, availability)));
}

// A verdict of present means here that the file was found somewhere else. For /a/x.mov found at
// /b/x.mov the text says "moved to /b"; found at /b/y.mov it says "moved or renamed to /b/y.mov",
// with the full path because the name differs.
std::string DezuzaPreviewMediaStore::unavailableMessage(const fs::path& url,
                                                        const DezuzaRecordingAvailability& availability) const {
  auto recording = recordings_.find(url);
  std::string name = recording != recordings_.end() ? recording->second.name : url.filename().string();
  if (!availability.isPresent()) return availability.problem(name, url, std::string("click Try Again")).value_or(name);
  const fs::path& found = availability.url();
  std::string where = found.filename() == url.filename() ? "moved to " + found.parent_path().string()
                                                         : "moved or renamed to " + found.string();
  return name + " was " + where + ". Click Try Again to use it there.";
}

// Looks at the recording's own path first, then at the bookmark if one is passed. A match in
// either place wins. Without a match, a problem found at the own path outranks the bookmark's:
// with a different file at `url` and the bookmarked one in the trash, the answer is
// differentFile(url), not inTrash().
DezuzaRecordingAvailability previewAvailability(const fs::path& url, const std::optional<std::string>& contentHash,
                                                const DezuzaPreviewMediaStore::Bookmark* bookmark,
                                                const DezuzaPreviewMediaStore::Services& services) {
  // None: the file can't be hashed.
  auto matches = [&](const fs::path& file) -> std::optional<bool> {
    // Without a known hash there is nothing to compare, so any existing file is accepted as the
    // recording.
    if (!contentHash) return true;
    try {
      return services.contentHash(file) == *contentHash;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::optional<DezuzaRecordingAvailability> first;
  if (storedFileExists(url)) {
    auto match = matches(url);
    if (!match) {
      first = DezuzaRecordingAvailability::unreadable(url);
    } else if (*match) {
      return DezuzaRecordingAvailability::present(url);
    } else {
      first = DezuzaRecordingAvailability::differentFile(url);
    }
  }
  auto firstOr = [&](DezuzaRecordingAvailability otherwise) { return first ? *first : otherwise; };
  if (!bookmark) return firstOr(DezuzaRecordingAvailability::missing());
  auto location = services.bookmarkedLocation(*bookmark);
  if (!location) return firstOr(DezuzaRecordingAvailability::missing());
  if (location->kind == AppModel::BookmarkedLocation::Kind::inTrash)
    return firstOr(DezuzaRecordingAvailability::inTrash());
  if (!storedFileExists(location->url)) return firstOr(DezuzaRecordingAvailability::missing());
  auto match = matches(location->url);
  if (match && *match) return DezuzaRecordingAvailability::present(location->url);
  return firstOr(match ? DezuzaRecordingAvailability::differentFile(location->url)
                       : DezuzaRecordingAvailability::unreadable(location->url));
}

// Only an `original` recording is searched for through its bookmark. One that already failed is
// looked for at its own path alone, so its result can't name a new place.
Task<void> DezuzaPreviewMediaStore::recheckPresence(fs::path recording) {
  fs::path key = standardized(recording);
  auto current = state(key);
  if (!current) co_return;
  bool followBookmark = false;
  if (current->kind == DezuzaPreviewMediaState::Kind::original) {
    followBookmark = true;
  } else if (current->kind != DezuzaPreviewMediaState::Kind::failed || !unavailable_.contains(key)) {
    co_return;
  }
  Uuid generation = generation_;
  // The check gets copies of the entry and the services because it runs on the background
  // executor, where the store's members must not be read and may change meanwhile.
  std::optional<Recording> known;
  if (auto found = recordings_.find(key); found != recordings_.end()) known = found->second;
  Services services = services_;
  auto check = [key, known, followBookmark, services](const TaskContext&) {
    std::optional<std::string> hash = known ? known->contentHash : std::nullopt;
    Bookmark bookmark = known ? known->bookmark : std::nullopt;
    return previewAvailability(key, hash, followBookmark ? &bookmark : nullptr, services);
  };
  auto checking = runInBackground(background_, std::move(check));
  DezuzaRecordingAvailability result = co_await guarded(lifetime_, checking);
  if (generation_ != generation) co_return;
  // The state is read again because it may have changed during the check; the branches below go by
  // what it is now, not by what it was at the start.
  auto now = state(key);
  if (!now) co_return;
  if (now->kind == DezuzaPreviewMediaState::Kind::failed) {
    // The recording is back. Both the verdict and the state are cleared before prepare(), which
    // would otherwise stop at the failed state; listeners are told once the new check is under
    // way.
    if (result == DezuzaRecordingAvailability::present(key)) {
      unavailable_.erase(key);
      removeState(key);
      prepare(key, known ? known->contentHash : std::nullopt);
      if (onAvailabilityChange) onAvailabilityChange(key, result);
      co_return;
    }
    auto stored = unavailable_.find(key);
    if (stored == unavailable_.end() || stored->second == result) co_return;
    using Kind = DezuzaRecordingAvailability::Kind;
    // This recheck had no bookmark to follow, so `missing` says less than what is stored. A
    // recording known to have moved to /b keeps that message instead of falling back to a plain
    // missing one.
    bool keepsWhatItKnew = (stored->second.kind() == Kind::present || stored->second.kind() == Kind::inTrash) &&
                           result.kind() == Kind::missing;
    if (keepsWhatItKnew) co_return;
  } else if (now->kind == DezuzaPreviewMediaState::Kind::original) {
    // Still at its own path, so nothing changes. Being present at another path is not equal to
    // this and goes on to markUnavailable(), as the engine was playing the file from here.
    if (result == DezuzaRecordingAvailability::present(key)) co_return;
  } else {
    co_return;
  }
  markUnavailable(key, result);
  if (onAvailabilityChange) onAvailabilityChange(key, result);
}

// A free slot is granted at once; otherwise the turn joins the end of the queue, and completing
// the queued copy answers the returned one. Whoever gets true must call releaseBuildSlot(), or
// later builds wait forever.
preview::PreviewCompletion<bool> DezuzaPreviewMediaStore::acquireBuildSlot() {
  preview::PreviewCompletion<bool> turn;
  if (!buildSlotHeld_) {
    buildSlotHeld_ = true;
    turn.complete(true);
  } else {
    buildSlotWaiters_.push_back(turn);
  }
  return turn;
}

// While the slot is handed on, buildSlotHeld_ stays true, so no newcomer can slip in ahead of the
// queue. With a stopped turn A before a waiting turn B, complete() returns false for A, the loop
// goes on, and B gets the slot.
void DezuzaPreviewMediaStore::releaseBuildSlot() {
  while (!buildSlotWaiters_.empty()) {
    auto next = buildSlotWaiters_.front();
    buildSlotWaiters_.pop_front();
    if (next.complete(true)) return;  // the slot passes straight to it; a stopped turn is passed over
  }
  buildSlotHeld_ = false;
}

Task<bool> DezuzaPreviewMediaStore::waitForBuildSlot() {
  const TaskContext& context = co_await currentContext();
  const preview::PreviewCompletion<bool> turn = acquireBuildSlot();
  // If the task was stopped already, this callback runs right here. Only the first completion
  // counts: a turn granted before the stop still answers true, and its task owns the slot and must
  // release it.
  const std::stop_callback stopping(context.stopToken, [turn] { turn.complete(false); });
  co_return co_await guarded(lifetime_, turn);
}

// An unreadable or absent source leaves `current` empty. With an identity given, that fails the
// recording but leaves the preview and its receipt on disk; they are removed only when the file
// can be read and proves to be another one.
bool DezuzaPreviewMediaStore::sourceIsUnchanged(const fs::path& source,
                                                const std::optional<DezuzaFileIdentity>& identity,
                                                const fs::path& preview) {
  std::optional<DezuzaFileIdentity> current;
  try {
    current = DezuzaFileIdentity::of(source);
  } catch (const std::exception&) {
  }
  bool unchanged;
  if (!identity) {
    unchanged = !storedFileExists(source);
  } else {
    unchanged = current && *current == *identity;
    if (current && !unchanged) {
      HeldFolder::removeFilePath(preview);
      HeldFolder::removeFilePath(DezuzaPreviewCacheProvenance::receiptFile(preview));
    }
  }
  if (unchanged) return true;
  setState(source, DezuzaPreviewMediaState::failed(changedMessage));
  return false;
}

void DezuzaPreviewMediaStore::reportProgress(const fs::path& source, const Uuid& generation, double fraction) {
  if (generation_ != generation) return;
  auto current = state(source);
  if (!current || current->kind != DezuzaPreviewMediaState::Kind::building) return;
  // NaN is caught first because clamp would let it through. A report of 1.2 is shown as 1.0, one
  // of -0.1 as 0.
  double shown = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  setState(source, DezuzaPreviewMediaState::building(shown, current->label));
}

FFmpegTool::ProgressCallback DezuzaPreviewMediaStore::progressReporter(const fs::path& source, const Uuid& generation) {
  auto show =
      lifetime_.guard([this, source, generation](double fraction) { reportProgress(source, generation, fraction); });
  // Captures the executor and the guarded function, not `this`. The lifetime is thus tested on the
  // main thread when the report is shown, not when it is posted.
  return [&main = main_, show](double fraction) { main.post([show, fraction]() mutable { show(fraction); }); };
}

}  // namespace dedava::dezuza
