/*
 * Builds the onset features of recordings on background threads and keeps the results in memory
 * under a byte budget. features answers from the stored entries, joins a build already running for
 * the same key, or starts one, and then waits for it. A build is told to stop once all its waiters
 * have withdrawn. mutex_ guards the entries, the running builds, the thread list and the waiter
 * counts, while a builder thread hands over its result through a future.
 */
#include "audiosync/audio_sync_candidate_cache.h"

#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_memory_budget.h"
#include "foundation/format.h"
#include "foundation/locations.h"

#include <sys/stat.h>

#include <atomic>
#include <future>

namespace dedava {

struct AudioSyncCandidateCache::Build {
  std::shared_future<FeatureBuildResult> result;
  std::stop_source stop;
  // The caller that starts the build counts as the first waiter. Both counts change under mutex_,
  // while isFinished is atomic because the builder thread sets it without the lock.
  int waiters = 1;
  int cancelledWaiters = 0;
  std::atomic<bool> isFinished{false};
};

AudioSyncCameraReadError::AudioSyncCameraReadError(std::string fileName, std::string detail)
    : std::runtime_error(fileName + " audio could not be read (" + detail + ")."),
      fileName_(std::move(fileName)),
      detail_(std::move(detail)) {}

std::size_t AudioSyncCandidateCache::FeatureKeyHash::operator()(const FeatureKey& key) const {
  std::size_t hash = std::hash<Uuid>{}(key.id);
  for (const std::string* text : {&key.path, &key.fingerprint})
    hash ^= std::hash<std::string>{}(*text) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash;
}

AudioSyncCandidateCache& AudioSyncCandidateCache::shared() {
  static auto* cache = new AudioSyncCandidateCache();  // lives for the whole process
  return *cache;
}

AudioSyncCandidateCache::AudioSyncCandidateCache(AudioOnsetCorrelator::Config config, AudioSyncDecoder decoder,
                                                 std::optional<std::int64_t> byteBudget)
    : config_(config),
      decoder_(std::move(decoder)),
      entries_(std::max<std::int64_t>(1, byteBudget.value_or(AudioSyncMemoryBudget::subsystemBytes() / 2))) {
  config_.validate();
}

AudioSyncCandidateCache::~AudioSyncCandidateCache() {
  std::vector<std::pair<std::shared_ptr<Build>, std::thread>> builders;
  {
    std::lock_guard lock(mutex_);
    builders.swap(builders_);
  }
  for (auto& [build, thread] : builders) {
    // Stop first, then join: an unstopped build would hold up destruction until it ran to its end,
    // and a thread destroyed unjoined would end the program.
    build->stop.request_stop();
    thread.join();
  }
}

std::string AudioSyncCandidateCache::fingerprint(const std::filesystem::path& url) {
  struct stat status {};
  // A file that can't be examined gets a fixed mark. Otherwise size, modification time, device and
  // inode enter the key, so a rewritten or replaced file misses its old entry and is built again.
  if (::stat(url.c_str(), &status) != 0) return "?";
  return formatInteger(status.st_size) + ":" + formatInteger(status.st_mtim.tv_sec) + "." +
         formatZeroPadded(status.st_mtim.tv_nsec, 9) + ":" + formatInteger(static_cast<std::int64_t>(status.st_dev)) +
         ":" + formatInteger(static_cast<std::int64_t>(status.st_ino));
}

AudioSyncCandidateCache::FeatureKey AudioSyncCandidateCache::keyOf(const Recording& recording) const {
  return {recording.id, recording.url.string(), fingerprint(recording.url)};
}

AudioSyncCandidateCache::FeatureBuildResult AudioSyncCandidateCache::features(const Recording& recording,
                                                                              const Progress& progress,
                                                                              const std::stop_token& stopToken) {
  const FeatureKey key = keyOf(recording);
  std::shared_ptr<Build> build;
  {
    // One lock covers the lookup and the start, so two callers with the same key can't both start
    // a build.
    std::lock_guard lock(mutex_);
    if (auto cached = entries_.value(key)) return *cached;
    auto running = inFlight_.find(key);
    // A build already told to stop may hand over an interrupted result, so a fresh one takes its
    // place. A caller that joins a running build gets no progress calls of its own; those of the
    // starting caller are used.
    if (running != inFlight_.end() && !running->second->stop.stop_requested()) {
      build = running->second;
      ++build->waiters;
    } else {
      AudioSourceSyncResolver::debugLog([&] {
        return "features queued source=" + recording.url.filename().string() +
               " duration=" + formatFixed(recording.duration, 1);
      });
      build = startBuild(recording, progress);
      inFlight_[key] = build;
    }
  }
  {
    // A cancelled caller keeps waiting; it only withdraws its interest.
    std::stop_callback withdraw(stopToken, [this, &key, &build] { waiterCancelled(key, build); });
    // Waits without mutex_, which waiterCancelled needs: on a token already stopped the callback
    // runs at once on this thread and would deadlock.
    build->result.wait();
  }
  FeatureBuildResult result = build->result.get();
  std::lock_guard lock(mutex_);
  // The slot may already be empty or hold a newer build, so it is erased just when it is still
  // this one.
  if (auto running = inFlight_.find(key); running != inFlight_.end() && running->second == build)
    inFlight_.erase(running);
  // A finished build lets go of its result, so that the decoded audio lives
  // only as long as the callers keep it.
  joinFinishedBuilds();
  // Interrupted builds and those without features are not stored, so a later call tries again. The
  // stored copy drops the samples, and its cost is 4 bytes per value plus 64: 1000 values count as
  // 4064.
  if (result.features && !result.interrupted) {
    FeatureBuildResult kept = result;
    kept.samples.reset();
    entries_.insert(std::move(kept), key, 4 * static_cast<std::int64_t>(result.features->values.size()) + 64);
  }
  return result;
}

// Called with mutex_ held.
std::shared_ptr<AudioSyncCandidateCache::Build> AudioSyncCandidateCache::startBuild(const Recording& recording,
                                                                                     const Progress& progress) {
  joinFinishedBuilds();
  auto build = std::make_shared<Build>();
  std::promise<FeatureBuildResult> promise;
  build->result = promise.get_future().share();
  std::thread thread([build, promise = std::move(promise), recording, config = config_, progress,
                      decoder = decoder_]() mutable {
    std::optional<std::filesystem::path> sampleFolder;
    try {
      sampleFolder = Locations::privateTemporary();
    } catch (const std::exception&) {
      // No scratch folder: fine timing decodes its windows itself.
    }
    FeatureBuildResult result = buildFeatures(recording.id, recording.url, recording.duration, config, progress,
                                              decoder, build->stop.get_token(), sampleFolder);
    // Marked before the result is handed over, so that a waiter that wakes
    // on it always finds the build finished and lets go of it (and of the
    // decoded audio it holds).
    build->isFinished = true;
    promise.set_value(std::move(result));
  });
  builders_.emplace_back(build, std::move(thread));
  return build;
}

// Called with mutex_ held.
void AudioSyncCandidateCache::joinFinishedBuilds() {
  std::erase_if(builders_, [](auto& entry) {
    if (!entry.first->isFinished) return false;
    // After the mark the thread has only its result to hand over, which needs no lock, so joining
    // under mutex_ is short.
    entry.second.join();
    return true;
  });
}

void AudioSyncCandidateCache::waiterCancelled(const FeatureKey& key, const std::shared_ptr<Build>& build) {
  std::lock_guard lock(mutex_);
  auto running = inFlight_.find(key);
  if (running == inFlight_.end() || running->second != build) return;
  // With three waiters, two withdrawals let the build go on and the third stops it. A late joiner
  // raises waiters, so one more withdrawal is needed.
  if (++build->cancelledWaiters >= build->waiters) build->stop.request_stop();
}

std::optional<int> AudioSyncCandidateCache::inFlightWaiters(const Recording& recording) const {
  const FeatureKey key = keyOf(recording);
  std::lock_guard lock(mutex_);
  auto running = inFlight_.find(key);
  if (running == inFlight_.end()) return std::nullopt;
  // Includes callers that have withdrawn, since waiters is never lowered.
  return running->second->waiters;
}

std::int64_t AudioSyncCandidateCache::residentBytes() const {
  std::lock_guard lock(mutex_);
  return entries_.residentBytes();
}

}  // namespace dedava
