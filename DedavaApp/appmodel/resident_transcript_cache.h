// The transcripts kept in memory for every open project: at most 24, keyed by
// the recording's identifier, the least recently used evicted first. Reads of
// a recording's sidecar still under way (faults) carry a token; any write of
// that recording's entry makes their tokens stale, so a read that started
// before a newer transcript was stored, or before the recording was removed,
// never overwrites or revives it. Main thread only, like the model holding it.
#pragma once

#include "async/job.h"
#include "foundation/uuid.h"
#include "transcript/transcript.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dedava {

class Executor;

class ResidentTranscriptCache {
 public:
  // One read of a sidecar under way; compared by identity.
  struct FaultToken {
    bool isCurrent = true;
  };

  static constexpr std::size_t defaultCapacity = 24;

  explicit ResidentTranscriptCache(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  // The stored transcript, now the most recently used; a miss changes nothing.
  std::optional<Transcript> value(const Uuid& assetID);
  bool contains(const Uuid& assetID) const { return storage_.count(assetID) > 0; }
  // Moves the identifier to the recent end of the order.
  void touch(const Uuid& assetID);
  // Drops the least recently used entries beyond the capacity.
  void evictIfNeeded();
  // Supersedes the recording's faults and drops its transcript.
  void remove(const Uuid& assetID);
  // Supersedes the recording's faults, stores the transcript as the most
  // recently used entry and evicts what no longer fits.
  void store(Transcript transcript, const Uuid& assetID);

  std::shared_ptr<FaultToken> beginFault(const Uuid& assetID);
  void endFault(const std::shared_ptr<FaultToken>& token, const Uuid& assetID);

  // Least recently used first.
  const std::vector<Uuid>& order() const { return order_; }
  std::size_t size() const { return storage_.size(); }
  // The faults of the recording still under way.
  std::size_t faultCount(const Uuid& assetID) const;

 private:
  void supersedeFaults(const Uuid& assetID);

  std::size_t capacity_;
  std::map<Uuid, Transcript> storage_;
  std::vector<Uuid> order_;
  std::map<Uuid, std::vector<std::shared_ptr<FaultToken>>> faults_;
};

// What one sidecar read gave: a transcript, none (no sidecar yet), or an error.
struct TranscriptLoadOutcome {
  std::optional<Transcript> transcript;
  std::exception_ptr error;
};

// Made for one caller operation: lookups through one memo share one read per
// recording. `load` reads a sidecar and calls the completion once, from any
// thread; the default reads it on a background executor.
struct TranscriptFaultMemo {
  using Completion = std::function<void(TranscriptLoadOutcome)>;
  using Load = std::function<void(const std::filesystem::path& packageURL, const Uuid& assetID, Completion done)>;

  explicit TranscriptFaultMemo(Load loadFunction) : load(std::move(loadFunction)) {}

  // The package's own reader, run on `background`.
  static Load packageReader(Executor& background);

  std::map<Uuid, Job<std::optional<Transcript>>> inFlight;
  Load load;
};

}  // namespace dedava
