// Onset features of the recordings a video is matched against, built once
// per recording and kept in a least-recently-used store bounded by bytes.
// Concurrent requests for the same recording share one build; a build is
// cancelled only when every caller that joined it has been cancelled. A
// build streams its recording through one decoder run into the features, in
// windows of about 180 s, and reports how far it got, so that a recording
// that could not be read to its end is told apart from one that did not match.
#pragma once

#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_decoder.h"
#include "audiosync/audio_sync_records.h"
#include "audiosync/byte_bounded_lru.h"
#include "foundation/uuid.h"
#include "media/disk_backed_samples.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dedava {

// The video's own audio could not be read into features.
class AudioSyncCameraReadError : public std::runtime_error {
 public:
  AudioSyncCameraReadError(std::string fileName, std::string detail);
  const std::string& fileName() const { return fileName_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string fileName_;
  std::string detail_;
};

class AudioSyncCandidateCache {
 public:
  // Told "<file> chunk k/n" before each window and "… done" at the end;
  // called from the build thread.
  using Progress = std::function<void(const std::string&)>;

  // What the cache needs of a recording.
  struct Recording {
    Uuid id;
    std::filesystem::path url;
    double duration = 0;  // seconds; zero or not finite when unknown
  };

  struct FeatureBuildResult {
    // Shared by the cache and every caller of the build, never copied: the
    // features of an hour are tens of megabytes.
    std::shared_ptr<const AudioOnsetCorrelator::Features> features;
    AudioSync::CandidateIndexCoverage coverage;
    bool interrupted = false;  // cancelled, or the decoding threw
    // The audio the build decoded, in a private scratch file, for the
    // matching run that asked for it (fine timing reads it instead of
    // decoding again). Only the callers of the build receive it; the cache
    // keeps features alone, and the file goes with the last holder. None when
    // the build kept no audio (no scratch space, a failed read).
    std::shared_ptr<const DiskBackedSamples> samples;
  };

  // The process-wide cache with the default settings, ffmpeg as the decoder
  // and half of the subsystem's memory budget.
  static AudioSyncCandidateCache& shared();

  // A byte budget below 1 counts as 1; none: half of the subsystem budget.
  // Throws AudioOnsetCorrelator::InvalidConfig.
  explicit AudioSyncCandidateCache(AudioOnsetCorrelator::Config config = {},
                                   AudioSyncDecoder decoder = AudioSyncDecoder::ffmpeg(),
                                   std::optional<std::int64_t> byteBudget = std::nullopt);
  // Cancels the builds still running and waits for them.
  ~AudioSyncCandidateCache();
  AudioSyncCandidateCache(const AudioSyncCandidateCache&) = delete;
  AudioSyncCandidateCache& operator=(const AudioSyncCandidateCache&) = delete;

  // The settings every feature here is built with; matchers take theirs from here.
  const AudioOnsetCorrelator::Config& config() const { return config_; }
  // The decoder of every build; fine timing reads through the same one.
  const AudioSyncDecoder& decoder() const { return decoder_; }

  // The recording's features: cached, joined to a running build, or built.
  // A caller whose stop token fires still receives the build's result; the
  // build stops only when all its callers have stopped. Never throws. Only
  // the caller that starts a build has its progress told.
  FeatureBuildResult features(const Recording& recording, const Progress& progress = {},
                              const std::stop_token& stopToken = {});

  // One whole build outside any cache: a single streamed read of the
  // recording, kept in a scratch file in `sampleFolder` when one is given.
  // Never throws.
  static FeatureBuildResult buildFeatures(const Uuid& id, const std::filesystem::path& url, double duration,
                                          const AudioOnsetCorrelator::Config& config, const Progress& progress,
                                          const AudioSyncDecoder& decoder, const std::stop_token& stopToken,
                                          const std::optional<std::filesystem::path>& sampleFolder = std::nullopt);

  // Size, modification time in nanoseconds, device and inode: a file that
  // is rewritten, replaced or moved gets a new one. "?" when unreadable.
  static std::string fingerprint(const std::filesystem::path& url);

  // How many callers wait on the running build of the recording; none when
  // no build runs for it.
  std::optional<int> inFlightWaiters(const Recording& recording) const;
  std::int64_t residentBytes() const;

 private:
  struct FeatureKey {
    Uuid id;
    std::string path;
    std::string fingerprint;
    auto operator<=>(const FeatureKey&) const = default;
  };
  struct FeatureKeyHash {
    std::size_t operator()(const FeatureKey& key) const;
  };
  struct Build;

  FeatureKey keyOf(const Recording& recording) const;
  std::shared_ptr<Build> startBuild(const Recording& recording, const Progress& progress);
  void waiterCancelled(const FeatureKey& key, const std::shared_ptr<Build>& build);
  void joinFinishedBuilds();

  AudioOnsetCorrelator::Config config_;
  AudioSyncDecoder decoder_;
  mutable std::mutex mutex_;
  ByteBoundedLRU<FeatureKey, FeatureBuildResult, FeatureKeyHash> entries_;
  std::map<FeatureKey, std::shared_ptr<Build>> inFlight_;
  std::vector<std::pair<std::shared_ptr<Build>, std::thread>> builders_;
};

}  // namespace dedava
