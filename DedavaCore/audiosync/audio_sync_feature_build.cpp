// One feature build: the recording streamed through one decoder run and
// analysed in windows of about 180 s, each window starting where the next
// analysis frame starts, so the frames run on without a gap. Read problems
// end the build and are reported in its coverage, never thrown.
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/source_audio.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace dedava {
namespace {

constexpr double windowSeconds = 180.0;
constexpr double maxReservedSeconds = 24 * 3600.0;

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
    const Progress& progress, const AudioSyncDecoder& decoder, const std::stop_token& stopToken,
    const std::optional<std::filesystem::path>& sampleFolder) {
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
  // Room for the frames of the known length, up to a day: pages that are
  // never written are never touched, so an overstated length costs address
  // space only. Without the room the frames grow as they come.
  if (builder && isDurationKnown) {
    try {
      builder->reserveFrames(std::llround(std::min(duration, maxReservedSeconds) * sampleRate / hop) + 1);
    } catch (const std::exception&) {
    }
  }
  auto beginWindow = [&] {
    if (stopToken.stop_requested()) throw CancelledError();
    tellBuildProgress(progress, name + " " + label(state.windowIndex));
    state.lastRequested = state.windowIndex;
  };
  // The window being filled: it starts at the next frame, so it opens with
  // the tail of the window before it.
  std::vector<float> window;
  window.reserve(static_cast<std::size_t>(windowSamples));
  std::int64_t decoded = 0;  // samples taken into windows
  bool isCovered = false;    // the next window would start past the known duration
  // The decoded audio kept for fine timing; a failing scratch file only
  // stops the keeping.
  std::optional<DiskBackedSamples::Writer> kept;
  if (sampleFolder) {
    try {
      kept.emplace(SourceAudio::artifactURL(*sampleFolder, "f32"));
    } catch (const std::exception&) {
      kept.reset();
    }
  }
  auto keep = [&](std::span<const float> block) {
    if (!kept) return;
    try {
      kept->append(block);
    } catch (const std::exception&) {
      kept.reset();
    }
  };
  // A full window is analysed on a thread of its own while the decoder fills
  // the next one; the builder takes one window at a time, in order.
  std::int64_t framesQueued = 0;
  std::vector<float> analysed;
  std::future<void> analysis;
  auto awaitAnalysis = [&] {
    if (analysis.valid()) analysis.get();
  };
  auto take = [&](std::span<const float> block) {
    keep(block);
    std::size_t used = 0;
    while (used < block.size()) {
      const std::size_t count =
          std::min(block.size() - used, static_cast<std::size_t>(windowSamples) - window.size());
      window.insert(window.end(), block.begin() + static_cast<std::ptrdiff_t>(used),
                    block.begin() + static_cast<std::ptrdiff_t>(used + count));
      used += count;
      decoded += static_cast<std::int64_t>(count);
      if (static_cast<std::int64_t>(window.size()) < windowSamples) break;
      awaitAnalysis();
      analysed.swap(window);
      window.assign(analysed.begin() + static_cast<std::ptrdiff_t>(framesPerWindow * hop), analysed.end());
      window.reserve(static_cast<std::size_t>(windowSamples));
      analysis = std::async(std::launch::async, [&builder, &analysed] { builder->append(analysed); });
      framesQueued += framesPerWindow;
      ++state.windowIndex;
      if (isDurationKnown && static_cast<double>(hop * framesQueued) / sampleRate >= duration) {
        isCovered = true;
        return false;
      }
      beginWindow();
    }
    return true;
  };
  if (builder) {
    try {
      beginWindow();
      decoder.stream(url, sampleRate, take, stopToken);
      awaitAnalysis();
      // The end of the audio: what is left makes the last, short window.
      if (!isCovered && !window.empty()) builder->append(window);
      if (decoded == 0 && isDurationKnown) state.failure = "decoded no samples before expected duration";
    } catch (const std::exception& error) {
      state.failure = stopToken.stop_requested() ? std::string("cancelled") : "decode error: " + std::string(error.what());
      state.interrupted = true;
    } catch (...) {
      state.failure = stopToken.stop_requested() ? "cancelled" : "decode error: an unknown failure";
      state.interrupted = true;
    }
    // A read that failed may leave a window in analysis; the features are
    // read only once it is done.
    if (analysis.valid()) analysis.wait();
    state.indexedThrough = static_cast<double>(decoded) / sampleRate;
  }
  std::shared_ptr<const DiskBackedSamples> samples;
  if (kept && !state.failure) {
    try {
      samples = std::make_shared<const DiskBackedSamples>(kept->finish());
    } catch (const std::exception&) {
      // Not kept: fine timing decodes its windows itself.
    }
  }
  kept.reset();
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
  if (features) result.features = std::make_shared<const AudioOnsetCorrelator::Features>(std::move(*features));
  result.coverage = {id, url.string(), isDurationKnown ? std::optional<double>(duration) : std::nullopt,
                     state.indexedThrough, reachedEnd, state.failure};
  result.interrupted = state.interrupted;
  result.samples = std::move(samples);
  return result;
}

}  // namespace dedava
