/*
 * Keeps transcripts in a map beside a list of identifiers ordered by use, and tracks the sidecar
 * reads under way. store and remove first mark a recording's outstanding tokens stale, then change
 * the entry. packageReader supplies the reads themselves, off the caller's thread.
 */
#include "appmodel/resident_transcript_cache.h"

#include "async/executor.h"
#include "project/project_package.h"

#include <algorithm>

namespace dedava {

std::optional<Transcript> ResidentTranscriptCache::value(const Uuid& assetID) {
  auto found = storage_.find(assetID);
  if (found == storage_.end()) return std::nullopt;
  touch(assetID);
  return found->second;
}

// Erasing before appending keeps each identifier in the order once. Call it for stored recordings
// only: an unknown identifier would take a place in the order and count toward the capacity.
void ResidentTranscriptCache::touch(const Uuid& assetID) {
  std::erase(order_, assetID);
  order_.push_back(assetID);
}

void ResidentTranscriptCache::evictIfNeeded() {
  while (order_.size() > capacity_) {
    // Copied, because the erase on the next line would invalidate a reference into the vector.
    const Uuid oldest = order_.front();
    order_.erase(order_.begin());
    storage_.erase(oldest);
  }
}

void ResidentTranscriptCache::remove(const Uuid& assetID) {
  supersedeFaults(assetID);
  if (storage_.erase(assetID) > 0) std::erase(order_, assetID);
}

void ResidentTranscriptCache::store(Transcript transcript, const Uuid& assetID) {
  supersedeFaults(assetID);
  storage_.insert_or_assign(assetID, std::move(transcript));
  touch(assetID);
  evictIfNeeded();
}

std::shared_ptr<ResidentTranscriptCache::FaultToken> ResidentTranscriptCache::beginFault(const Uuid& assetID) {
  auto token = std::make_shared<FaultToken>();
  faults_[assetID].push_back(token);
  return token;
}

// Harmless after the fault was superseded: the token is no longer listed, and newer faults of the
// same recording stay.
void ResidentTranscriptCache::endFault(const std::shared_ptr<FaultToken>& token, const Uuid& assetID) {
  auto found = faults_.find(assetID);
  if (found == faults_.end()) return;
  std::erase(found->second, token);
  if (found->second.empty()) faults_.erase(found);
}

std::size_t ResidentTranscriptCache::faultCount(const Uuid& assetID) const {
  auto found = faults_.find(assetID);
  return found == faults_.end() ? 0 : found->second.size();
}

void ResidentTranscriptCache::supersedeFaults(const Uuid& assetID) {
  auto found = faults_.find(assetID);
  if (found == faults_.end()) return;
  // The reader shares ownership of its token, so it can still see this flag once the list is gone.
  for (auto& token : found->second) token->isCurrent = false;
  faults_.erase(found);
}

TranscriptFaultMemo::Load TranscriptFaultMemo::packageReader(Executor& background) {
  // Holds the executor by reference, so the executor must outlive the returned function.
  return [&background](const std::filesystem::path& packageURL, const Uuid& assetID, Completion done) {
    background.post([packageURL, assetID, done = std::move(done)] {
      TranscriptLoadOutcome outcome;
      try {
        outcome.transcript = DedavaProjectPackage::loadTranscript(packageURL, assetID);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      // Outside the try block, so a failed read is still reported, and an exception from done
      // cannot cause a second call.
      done(std::move(outcome));
    });
  };
}

}  // namespace dedava
