// One feature build: the recording decoded in windows of about 180 s, each
// window starting where the next analysis frame starts, so the frames run on
// without a gap. Read problems end the build and are reported in its
// coverage, never thrown.
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"

#include <cmath>

namespace dedava {
namespace {

constexpr double windowSeconds = 180.0;

struct BuildState {
  std::optional<std::string> failure;
  bool interrupted = false;
  double indexedThrough = 0;
  std::int64_t windowIndex = 1;
  std::int64_t lastRequested = 0;
};

void tellBuildProgress(const AudioSyncCandidateCache::Progress& progress, const std::string& text) {
  if (!progress) return;
  try {
    progress(text);
  } catch (...) {
    // A failing listener does not stop the build.
  }
}

}  // namespace

AudioSyncCandidateCache::FeatureBuildResult AudioSyncCandidateCache::buildFeatures(
    const Uuid& id, const std::filesystem::path& url, double duration, const AudioOnsetCorrelator::Config& config,
    const Progress& progress, const SampleExtractor& sampleExtractor, const std::stop_token& stopToken) {
  const int sampleRate = config.sampleRate, hop = config.hop;
  const std::string name = url.filename().string();
  const auto framesPerWindow = static_cast<std::int64_t>(static_cast<double>(sampleRate) / hop * windowSeconds);
  const std::int64_t windowSamples = hop * (framesPerWindow - 1) + config.fftSize;
  const bool isDurationKnown = std::isfinite(duration) && duration > 0;
  const std::int64_t total = isDurationKnown ? std::max<std::int64_t>(1, std::llround(std::ceil(duration / windowSeconds))) : 0;
  auto label = [&](std::int64_t k) {
    return "chunk " + formatInteger(k) + (isDurationKnown ? "/" + formatInteger(total) : std::string());
  };
  AudioSourceSyncResolver::debugLog([&] {
    return "features build start source=" + name + " duration=" +
           (isDurationKnown ? formatFixed(duration, 1) : std::string("unknown"));
  });

  BuildState state;
  std::optional<AudioOnsetCorrelator::FeatureBuilder> builder;
  try {
    builder.emplace(config);
  } catch (const std::exception& error) {
    state.failure = "decode error: " + std::string(error.what());
    state.interrupted = true;
  }
  while (builder) {
    const std::int64_t frames = builder->frameCount();
    const double start = static_cast<double>(hop * frames) / sampleRate;
    if (isDurationKnown && start >= duration) break;
    if (stopToken.stop_requested()) {
      state.failure = "cancelled";
      state.interrupted = true;
      break;
    }
    tellBuildProgress(progress, name + " " + label(state.windowIndex));
    state.lastRequested = state.windowIndex;
    std::vector<float> samples;
    int added = 0;
    try {
      samples = sampleExtractor(url, start, static_cast<double>(windowSamples) / sampleRate, sampleRate, stopToken);
      if (!samples.empty()) added = builder->append(samples);
    } catch (const std::exception& error) {
      state.failure = stopToken.stop_requested() ? std::string("cancelled") : "decode error: " + std::string(error.what());
      state.interrupted = true;
      break;
    } catch (...) {
      state.failure = stopToken.stop_requested() ? "cancelled" : "decode error: an unknown failure";
      state.interrupted = true;
      break;
    }
    if (samples.empty()) {
      if (isDurationKnown) state.failure = "decoded no samples before expected duration";
      break;
    }
    const auto count = static_cast<std::int64_t>(samples.size());
    state.indexedThrough = std::max(state.indexedThrough, start + static_cast<double>(count) / sampleRate);
    if (added > 0 && count + sampleRate / 4 >= windowSamples) {
      ++state.windowIndex;
      continue;
    }
    break;  // a short read or no frame: the end of the audio
  }
  tellBuildProgress(progress, name + " " + label(state.lastRequested) + " done");

  bool reachedEnd = !state.failure && (!isDurationKnown || duration - 0.5 <= state.indexedThrough);
  std::optional<AudioOnsetCorrelator::Features> features;
  if (builder) features = builder->features();
  if (!features && !state.failure) state.failure = "no audio frames decoded";
  const std::int64_t frames = builder ? builder->frameCount() : 0;
  AudioSourceSyncResolver::debugLog([&] {
    return "features build done source=" + name + " chunks=" + formatInteger(state.windowIndex) +
           " frames=" + formatInteger(frames) + " indexedThrough=" + formatFixed(state.indexedThrough, 1) +
           " failure=" + state.failure.value_or("none");
  });

  FeatureBuildResult result;
  result.features = std::move(features);
  result.coverage = {id, url.string(), isDurationKnown ? std::optional<double>(duration) : std::nullopt,
                     state.indexedThrough, reachedEnd, state.failure};
  result.interrupted = state.interrupted;
  return result;
}

}  // namespace dedava
