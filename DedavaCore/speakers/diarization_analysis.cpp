// The body of one diarization run: the recording read from a disk-backed
// copy, the embedder fitted to it where its network asks for that, and its
// windows handed to one of two strategies (diarization_run.h) that find the
// windows' voices and their speakers; then the turns.
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/source_audio.h"
#include "runtime/parallel_loop.h"
#include "speakers/diarization_run.h"
#include "speechkit/span_layout.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// A half-open range of frames, so a run covering frames 3 and 4 is {3, 5} and has length 2.
struct FrameRun {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  std::int64_t length() const { return end - start; }
};

constexpr double frameSeconds = span_layout::frameSeconds;
constexpr double leastVoiceSeconds = 0.2;
constexpr double shortestExclusiveRunSeconds = 0.3;
constexpr double leastExclusiveSeconds = 1.0;

}  // namespace

DiskBackedSamples LocalDiarizer::diskBackedSource(const fs::path& audioFile, const fs::path& directory,
                                                  const std::stop_token& stopToken) {
  return DiskBackedSamples::convert(audioFile, SourceAudio::artifactURL(directory, "raw"), stopToken);
}

// Returns how many frames of the model's output can be used, after checking that they hold enough
// values and that each one is a probability. Later steps index the values by frame and slot
// without checking again.
std::int64_t LocalDiarizer::checkedFrames(std::span<const float> probabilities, std::int64_t outputFrames,
                                          std::int64_t sampleCount, int slots) {
  // The smaller count wins, so frames the model gives beyond the end of the audio are ignored.
  const std::int64_t frames = std::min(outputFrames, sampleCount / static_cast<std::int64_t>(frameSamples));
  // Less than a second of audio may rightly give no frames; a second or more may not.
  if (sampleCount >= sampleRate && frames <= 0) {
    throw DegenerateSegmenterOutput("no frames for " + formatInteger(sampleCount / sampleRate) + " s of audio");
  }
  const auto count = static_cast<std::int64_t>(probabilities.size());
  // Surplus values are accepted, because the output may cover more frames than the audio does.
  if (frames < 0 || count < slots * frames) {
    throw DegenerateSegmenterOutput(formatInteger(count) + " values for " + formatInteger(frames) + " frames of " +
                                    formatInteger(slots) + " speakers");
  }
  for (std::int64_t i = 0; i < slots * frames; ++i) {
    float p = probabilities[static_cast<std::size_t>(i)];
    // The condition is written as a negation so that NaN, which fails every comparison, is refused
    // as well.
    if (!(p >= 0.0f && p <= 1.0f)) {
      throw DegenerateSegmenterOutput("activity " + formatShortestFloat(p) + " outside 0\u20131");
    }
  }
  return frames;
}

// Collects the audio of one slot's voice in one pass over the frames. It tracks two kinds of run:
// those where the slot is active, and those where it is the only active slot. The second kind is
// preferred, as it holds no other detected voice. Returns nothing when the slot is active for less
// than leastVoiceSeconds in total.
std::optional<LocalDiarizer::VoiceAudio> LocalDiarizer::voiceAudio(std::span<const float> probabilities,
                                                                   std::int64_t frames, int slots, int slot,
                                                                   float threshold, std::span<const float> samples) {
  auto p = [&](std::int64_t f, int s) { return probabilities[static_cast<std::size_t>(f * slots + s)]; };
  std::vector<FrameRun> active, exclusive;
  std::optional<FrameRun> activeRun, exclusiveRun;
  std::int64_t activeFrames = 0;
  // Stores the open run, if there is one, and clears it, so that a second call in a row does
  // nothing.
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
    // Another voice ends the exclusive run but not the active one, which goes on through the
    // overlap.
    if (!alone) {
      close(exclusiveRun, exclusive);
      continue;
    }
    if (!exclusiveRun) exclusiveRun = FrameRun{f, f};
    exclusiveRun->end = f + 1;
  }
  // A run that lasts to the final frame has met no silence to close it, so it is stored here.
  close(activeRun, active);
  close(exclusiveRun, exclusive);
  if (static_cast<double>(activeFrames) * frameSeconds < leastVoiceSeconds) return std::nullopt;

  // Short runs go before the sum is taken. Exclusive runs of 0.2, 0.5 and 0.7 s leave 1.2 s, which
  // is enough; runs of 0.2, 0.5 and 0.4 s leave 0.9 s, and the voice falls back to all its active
  // speech.
  std::erase_if(exclusive,
                [](const FrameRun& run) { return static_cast<double>(run.length()) * frameSeconds < shortestExclusiveRunSeconds; });
  std::int64_t exclusiveFrames = 0;
  for (const auto& run : exclusive) exclusiveFrames += run.length();
  double exclusiveSeconds = static_cast<double>(exclusiveFrames) * frameSeconds;
  const std::vector<FrameRun>* runs = &exclusive;
  if (exclusiveSeconds < leastExclusiveSeconds) {
    runs = &active;
    // Zero marks a voice whose samples may contain overlapping speech.
    exclusiveSeconds = 0;
  }
  VoiceAudio voice{exclusiveSeconds, {}};
  auto& audio = voice.samples;
  for (const auto& run : *runs) {
    // Both ends are held within the samples, so a run reaching past them is cut short and one
    // lying wholly beyond them adds nothing.
    auto from = std::min(samples.size(), static_cast<std::size_t>(run.start) * frameSamples);
    auto to = std::min(samples.size(), static_cast<std::size_t>(run.end) * frameSamples);
    audio.insert(audio.end(), samples.begin() + static_cast<std::ptrdiff_t>(from),
                 samples.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return voice;
}

namespace diarization_run {

// The voice of each of the slots in the window's samples.
SlotVoices slotVoices(std::span<const float> probabilities, std::int64_t frames, int slots,
                      std::span<const float> samples, const SpeakerEmbedder& embedder, const DiarizationTuning& tuning,
                      const ParallelWork& work) {
  SlotVoices voices(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) {
    work.checkStop();
    auto audio = LocalDiarizer::voiceAudio(probabilities, frames, slots, s, tuning.activityThreshold, samples);
    // A slot with too little speech stays empty instead of being removed, so that the index
    // remains the slot number.
    if (!audio) continue;
    voices[static_cast<std::size_t>(s)].emplace(audio->exclusiveSeconds,
                                                embedder.embed(audio->samples, LocalDiarizer::sampleRate, work));
  }
  return voices;
}

// The last window may be shorter than the others: with 25 samples in windows of 10, window 2
// starts at 20 and has 5. The index must be below the window count, or the length would not be
// positive.
std::vector<float> Run::windowSamplesAt(std::size_t j) const {
  const std::int64_t offset = static_cast<std::int64_t>(j) * windowSamples;
  std::vector<float> samples(static_cast<std::size_t>(std::min(windowSamples, total - offset)), 0.0f);
  source.copy(samples, static_cast<std::size_t>(offset));
  return samples;
}

// Gives the voices of all windows one running number. If window 0 has voices in slots 0 and 2 of
// three, and window 1 has one in slot 0, the maps are {0, none, 1} and {2}. Windows and embeddings
// are moved out of the analyses, so the caller must not use those afterwards.
Voices numberedVoices(std::vector<WindowAnalysis>& analyses, DiarizationStageTimings& stages) {
  Voices numbered;
  for (std::size_t j = 0; j < analyses.size(); ++j) {
    auto& analysis = analyses[j];
    numbered.windows.push_back(std::move(analysis.window));
    const int voiceSlots = static_cast<int>(analysis.slotVoices.size());
    std::vector<std::optional<int>> voiceMap(static_cast<std::size_t>(voiceSlots));
    for (int s = 0; s < voiceSlots; ++s) {
      auto& voice = analysis.slotVoices[static_cast<std::size_t>(s)];
      if (!voice) continue;
      // The number is the voice's index in the list, so it has to be taken before the voice is
      // appended.
      voiceMap[static_cast<std::size_t>(s)] = static_cast<int>(numbered.voices.size());
      numbered.voices.push_back({static_cast<int>(j), s, voice->first, std::move(voice->second)});
    }
    numbered.voiceMaps.push_back(std::move(voiceMap));
    // These are sums over the windows; when windows run side by side they can exceed the time that
    // passed.
    stages.segmentation += analysis.segmentationSeconds;
    stages.embedding += analysis.embeddingSeconds;
  }
  return numbered;
}

}  // namespace diarization_run

LocalDiarizer::Result LocalDiarizer::analyze(const fs::path& audioFile, const Models& models,
                                             const DiarizationTuning& tuning, std::optional<int> numSpeakers,
                                             const Progress& progress, const std::stop_token& stopToken,
                                             const fs::path& temporaryDirectory, int threads) {
  Result result;
  auto clock = diarization_run::Clock::now();
  DiskBackedSamples source = diskBackedSource(audioFile, temporaryDirectory, stopToken);
  result.stages.audioLoading = diarization_run::secondsSince(clock);

  // Every piece of the run watches one stop: the caller's, or the first
  // failure of a window, so that the other threads give up at once.
  std::stop_source runStop;
  // If the caller has already asked for a stop, the callback runs right here. It is declared after
  // runStop and so is destroyed before it, which keeps its reference valid.
  std::stop_callback forwardStop(stopToken, [&] { runStop.request_stop(); });
  const ParallelWork work{std::max(threads, 1), runStop.get_token()};

  const auto windowSamples = static_cast<std::int64_t>(tuning.windowSeconds * sampleRate);
  const auto total = static_cast<std::int64_t>(source.sampleCount());
  // The classical embedder measures voices against the recording's own
  // statistics; a network embedder stays as it is.
  SpeakerEmbedder embedder = *models.embedder;
  // An empty recording offers nothing to fit to, so the embedder stays a plain copy of the
  // model's.
  if (total > 0) {
    clock = diarization_run::Clock::now();
    embedder = models.embedder->fittedTo(
        source.sampleCount(),
        [&](std::span<float> destination, std::size_t offset) { source.copy(destination, offset); }, work);
    result.stages.embedding += diarization_run::secondsSince(clock);
  }
  // Rounds up so that a remainder gets its own window; an empty recording has none.
  const std::int64_t windowCount = (total + windowSamples - 1) / windowSamples;
  // The lower bound of 1 keeps the division of threads below valid for an empty recording. With 8
  // threads and 3 windows, 3 threads take windows and each window may use 8 / 3 = 2.
  const auto windowThreads = static_cast<int>(std::clamp<std::int64_t>(windowCount, 1, work.threads));
  // The run holds references to locals of this function, such as the source, the embedder and the
  // stop source, so it must not outlive the call.
  const diarization_run::Run run{source,
                total,
                windowSamples,
                windowCount,
                windowThreads,
                work,
                work.withThreads(work.threads / windowThreads),
                runStop,
                models,
                embedder,
                tuning,
                numSpeakers,
                progress};
  // Where the classical model can settle all the spans of a recording at
  // once, a recording of several windows gets its speakers from all its spans
  // together, as one window holding it would, and not from linking the
  // windows' own voices (ActivityAnalysis::classicalSpans says why).
  const bool isClassical = models.analysis == ActivityAnalysis::classicalSpans;
  const auto layout = isClassical && windowCount > 1 ? models.activity->recordingSpans() : std::nullopt;
  const diarization_run::Voices found = layout ? diarization_run::settledRecording(run, *layout, result.stages)
                                                : diarization_run::linkedWindows(run, result.stages);

  clock = diarization_run::Clock::now();
  // Finds the speaker and the voice behind a window's slot. A slot that is out of range or has no
  // voice gives none.
  auto label = [&](int window, int slot) -> std::optional<std::pair<int, int>> {
    const auto& map = found.voiceMaps[static_cast<std::size_t>(window)];
    if (slot < 0 || slot >= static_cast<int>(map.size()) || !map[static_cast<std::size_t>(slot)]) return std::nullopt;
    int voice = *map[static_cast<std::size_t>(slot)];
    return std::pair{found.speakers[static_cast<std::size_t>(voice)], voice};
  };
  auto turns = WindowVoiceLinker::turns(found.windows, label, tuning.minTurnSeconds);
  result.stages.postProcessing = diarization_run::secondsSince(clock);
  // Turns and embeddings are filled in step, so entry i of one belongs to entry i of the other.
  // Speakers count from 0 inside and from S1 in the result.
  for (const auto& turn : turns) {
    result.turns.push_back({"S" + formatInteger(turn.speaker + 1), turn.start, turn.end});
    result.embeddings.push_back(found.voices[static_cast<std::size_t>(turn.voice)].embedding);
  }
  source.cleanUp();
  return result;
}

}  // namespace dedava
