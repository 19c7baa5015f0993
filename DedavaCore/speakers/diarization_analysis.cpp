// The body of one diarization run: windows of the disk-backed recording
// through the speaker-activity model, frame winners and window voices, then
// the linker's speakers and turns.
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/source_audio.h"

#include <chrono>
#include <cmath>

namespace dedava {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct FrameRun {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  std::int64_t length() const { return end - start; }
};

constexpr double frameSeconds = 0.01;
constexpr double leastVoiceSeconds = 0.2;
constexpr double shortestExclusiveRunSeconds = 0.3;
constexpr double leastExclusiveSeconds = 1.0;

// The windows' frame winners: the slot above the threshold with the highest
// probability (the lowest slot on a tie), or noWinner.
std::vector<std::uint8_t> frameWinners(std::span<const float> probabilities, std::int64_t frames, int slots,
                                       float threshold) {
  std::vector<std::uint8_t> winners(static_cast<std::size_t>(frames), WindowVoiceLinker::noWinner);
  for (std::int64_t f = 0; f < frames; ++f) {
    float best = threshold;
    for (int s = 0; s < slots; ++s) {
      float p = probabilities[static_cast<std::size_t>(f * slots + s)];
      if (p > best) {
        best = p;
        winners[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(s);
      }
    }
  }
  return winners;
}

}  // namespace

DiskBackedSamples LocalDiarizer::diskBackedSource(const fs::path& audioFile, const fs::path& directory,
                                                  const std::stop_token& stopToken) {
  return DiskBackedSamples::convert(audioFile, SourceAudio::artifactURL(directory, "raw"), stopToken);
}

std::int64_t LocalDiarizer::checkedFrames(std::span<const float> probabilities, std::int64_t outputFrames,
                                          std::int64_t sampleCount, int slots) {
  const std::int64_t frames = std::min(outputFrames, sampleCount / static_cast<std::int64_t>(frameSamples));
  if (sampleCount >= sampleRate && frames <= 0) {
    throw DegenerateSegmenterOutput("no frames for " + formatInteger(sampleCount / sampleRate) + " s of audio");
  }
  const auto count = static_cast<std::int64_t>(probabilities.size());
  if (frames < 0 || count < slots * frames) {
    throw DegenerateSegmenterOutput(formatInteger(count) + " values for " + formatInteger(frames) + " frames of " +
                                    formatInteger(slots) + " speakers");
  }
  for (std::int64_t i = 0; i < slots * frames; ++i) {
    float p = probabilities[static_cast<std::size_t>(i)];
    if (!(p >= 0.0f && p <= 1.0f)) {
      throw DegenerateSegmenterOutput("activity " + formatShortestFloat(p) + " outside 0\u20131");
    }
  }
  return frames;
}

std::optional<LocalDiarizer::VoiceAudio> LocalDiarizer::voiceAudio(std::span<const float> probabilities,
                                                                   std::int64_t frames, int slots, int slot,
                                                                   float threshold, std::span<const float> samples) {
  auto p = [&](std::int64_t f, int s) { return probabilities[static_cast<std::size_t>(f * slots + s)]; };
  std::vector<FrameRun> active, exclusive;
  std::optional<FrameRun> activeRun, exclusiveRun;
  std::int64_t activeFrames = 0;
  auto close = [](std::optional<FrameRun>& run, std::vector<FrameRun>& runs) {
    if (run) runs.push_back(*run);
    run.reset();
  };
  for (std::int64_t f = 0; f < frames; ++f) {
    if (!(p(f, slot) > threshold)) {
      close(activeRun, active);
      close(exclusiveRun, exclusive);
      continue;
    }
    ++activeFrames;
    if (!activeRun) activeRun = FrameRun{f, f};
    activeRun->end = f + 1;
    bool alone = true;
    for (int t = 0; t < slots && alone; ++t) alone = t == slot || !(p(f, t) > threshold);
    if (!alone) {
      close(exclusiveRun, exclusive);
      continue;
    }
    if (!exclusiveRun) exclusiveRun = FrameRun{f, f};
    exclusiveRun->end = f + 1;
  }
  close(activeRun, active);
  close(exclusiveRun, exclusive);
  if (static_cast<double>(activeFrames) * frameSeconds < leastVoiceSeconds) return std::nullopt;

  std::erase_if(exclusive,
                [](const FrameRun& run) { return static_cast<double>(run.length()) * frameSeconds < shortestExclusiveRunSeconds; });
  std::int64_t exclusiveFrames = 0;
  for (const auto& run : exclusive) exclusiveFrames += run.length();
  double exclusiveSeconds = static_cast<double>(exclusiveFrames) * frameSeconds;
  const std::vector<FrameRun>* runs = &exclusive;
  if (exclusiveSeconds < leastExclusiveSeconds) {
    runs = &active;
    exclusiveSeconds = 0;
  }
  VoiceAudio voice{exclusiveSeconds, {}};
  auto& audio = voice.samples;
  for (const auto& run : *runs) {
    auto from = std::min(samples.size(), static_cast<std::size_t>(run.start) * frameSamples);
    auto to = std::min(samples.size(), static_cast<std::size_t>(run.end) * frameSamples);
    audio.insert(audio.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                 samples.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return voice;
}

LocalDiarizer::Result LocalDiarizer::analyze(const fs::path& audioFile, const Models& models,
                                             const DiarizationTuning& tuning, std::optional<int> numSpeakers,
                                             const Progress& progress, const std::stop_token& stopToken,
                                             const fs::path& temporaryDirectory) {
  Result result;
  auto clock = Clock::now();
  DiskBackedSamples source = diskBackedSource(audioFile, temporaryDirectory, stopToken);
  result.stages.audioLoading = secondsSince(clock);

  const auto windowSamples = static_cast<std::int64_t>(tuning.windowSeconds * sampleRate);
  const auto total = static_cast<std::int64_t>(source.sampleCount());
  // The embedder measures voices against the recording's own statistics.
  SpeakerEmbedder embedder = *models.embedder;
  if (total > 0) {
    clock = Clock::now();
    embedder = models.embedder->fittedTo(source.sampleCount(), [&](std::span<float> destination, std::size_t offset) {
      source.copy(destination, offset);
    });
    result.stages.embedding += secondsSince(clock);
  }
  const std::int64_t windowCount = (total + windowSamples - 1) / windowSamples;
  const int slots = models.activity->slotCount();
  std::vector<WindowVoiceLinker::Window> windows;
  std::vector<WindowVoice> voices;
  std::vector<std::vector<std::optional<int>>> voiceMaps;
  for (std::int64_t j = 0; j < windowCount; ++j) {
    if (stopToken.stop_requested()) throw CancelledError();
    const std::int64_t offset = j * windowSamples;
    std::vector<float> samples(static_cast<std::size_t>(std::min(windowSamples, total - offset)), 0.0f);
    source.copy(samples, static_cast<std::size_t>(offset));

    clock = Clock::now();
    auto output = models.activity->run(samples, {numSpeakers, windowCount == 1});
    const std::int64_t frames =
        checkedFrames(output.probabilities, output.frames, static_cast<std::int64_t>(samples.size()), slots);
    result.stages.segmentation += secondsSince(clock);

    clock = Clock::now();
    windows.push_back({static_cast<double>(offset) / sampleRate,
                       frameWinners(output.probabilities, frames, slots, tuning.activityThreshold)});
    std::vector<std::optional<int>> voiceMap(static_cast<std::size_t>(slots));
    for (int s = 0; s < slots; ++s) {
      auto audio = voiceAudio(output.probabilities, frames, slots, s, tuning.activityThreshold, samples);
      if (!audio) continue;
      voiceMap[static_cast<std::size_t>(s)] = static_cast<int>(voices.size());
      voices.push_back({static_cast<int>(j), s, audio->exclusiveSeconds, embedder.embed(audio->samples, sampleRate)});
    }
    voiceMaps.push_back(std::move(voiceMap));
    result.stages.embedding += secondsSince(clock);
    if (progress) progress(static_cast<double>(j + 1) / static_cast<double>(windowCount));
  }

  clock = Clock::now();
  std::vector<int> speakers = WindowVoiceLinker::link(voices, tuning, numSpeakers);
  result.stages.clustering = secondsSince(clock);

  clock = Clock::now();
  auto label = [&](int window, int slot) -> std::optional<std::pair<int, int>> {
    const auto& map = voiceMaps[static_cast<std::size_t>(window)];
    if (slot < 0 || slot >= static_cast<int>(map.size()) || !map[static_cast<std::size_t>(slot)]) return std::nullopt;
    int voice = *map[static_cast<std::size_t>(slot)];
    return std::pair{speakers[static_cast<std::size_t>(voice)], voice};
  };
  auto turns = WindowVoiceLinker::turns(windows, label, tuning.minTurnSeconds);
  result.stages.postProcessing = secondsSince(clock);
  for (const auto& turn : turns) {
    result.turns.push_back({"S" + formatInteger(turn.speaker + 1), turn.start, turn.end});
    result.embeddings.push_back(voices[static_cast<std::size_t>(turn.voice)].embedding);
  }
  source.cleanUp();
  return result;
}

}  // namespace dedava
