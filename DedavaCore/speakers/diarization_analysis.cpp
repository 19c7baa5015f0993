// The body of one diarization run: windows of the disk-backed recording
// through the speaker-activity model, frame winners (moved to the voices the
// frames' own sound fits best) and window voices, then the linker's speakers
// and turns. A recording of several windows whose model settles spans of
// speech by their statistics has all its spans settled at once instead, and
// its windows' voices are the recording's speakers from the start.
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/source_audio.h"
#include "runtime/parallel_loop.h"

#include "speechkit/voice_statistics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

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

// The frame winners moved to the voices that explain the sound around them
// best. Each slot's voice is one Gaussian over the cepstra of the sounding
// frames it wins (when it wins at least a second of them); a frame that has a
// winner goes to the voice under which the two seconds around it, about a
// turn, are clearly likelier than under its winner's (by 0.2 nats per
// sounding frame: voices that the cepstra do not tell apart move nothing);
// twice, the voices fitted again to their new frames. The slots'
// probabilities come from spans of 1.5 s, half a second apart, and blur the
// changes of speaker within them; the frames' own cepstra find them again. A
// frame without a winner keeps none, and no frame goes to a slot that won too
// little to be measured.
std::vector<std::uint8_t> resegmented(std::vector<std::uint8_t> winners, const VoiceFeatures::Frames& frames) {
  constexpr int passes = 2;
  constexpr std::int64_t halfStretch = 100;  // frames on either side
  constexpr std::size_t leastFrames = 100;
  constexpr double leastGainPerFrame = 0.2;
  const std::size_t count = std::min(winners.size(), frames.count);
  if (count == 0) return winners;
  constexpr std::size_t dims = VoiceFeatures::cepstra;
  float loudest = 0;
  for (std::size_t f = 0; f < count; ++f) loudest = std::max(loudest, frames.energy[f]);
  auto sounding = [&](std::size_t f) { return frames.energy[f] >= loudest * 1e-3f; };
  for (int pass = 0; pass < passes; ++pass) {
    std::map<int, std::pair<std::vector<double>, std::vector<double>>> moments;  // slot: sums, squares
    std::map<int, std::size_t> counts;
    for (std::size_t f = 0; f < count; ++f) {
      if (winners[f] == WindowVoiceLinker::noWinner || !sounding(f)) continue;
      auto& [sum, squares] = moments[winners[f]];
      sum.resize(dims, 0.0);
      squares.resize(dims, 0.0);
      const float* row = frames.cepstra.data() + f * dims;
      for (std::size_t d = 0; d < dims; ++d) sum[d] += row[d], squares[d] += static_cast<double>(row[d]) * row[d];
      ++counts[winners[f]];
    }
    std::vector<int> slots;
    std::vector<std::vector<double>> means, precisions;
    std::vector<double> constants;
    for (const auto& [slot, moment] : moments) {
      const double n = static_cast<double>(counts[slot]);
      if (counts[slot] < leastFrames) continue;
      std::vector<double> mean(dims), precision(dims);
      double constant = 0;
      for (std::size_t d = 0; d < dims; ++d) {
        mean[d] = moment.first[d] / n;
        const double variance = std::max(1e-6, moment.second[d] / n - mean[d] * mean[d]);
        precision[d] = 1 / variance;
        constant -= 0.5 * std::log(variance);
      }
      slots.push_back(slot);
      means.push_back(std::move(mean));
      precisions.push_back(std::move(precision));
      constants.push_back(constant);
    }
    if (slots.size() < 2) return winners;
    // Per frame and voice the log likelihood; 0 where the frame is silent.
    std::vector<std::vector<double>> scores(slots.size(), std::vector<double>(count + 1, 0.0));  // prefix sums
    for (std::size_t v = 0; v < slots.size(); ++v) {
      for (std::size_t f = 0; f < count; ++f) {
        double score = 0;
        if (winners[f] != WindowVoiceLinker::noWinner && sounding(f)) {
          const float* row = frames.cepstra.data() + f * dims;
          score = constants[v];
          for (std::size_t d = 0; d < dims; ++d) {
            const double difference = row[d] - means[v][d];
            score -= 0.5 * difference * difference * precisions[v][d];
          }
        }
        scores[v][f + 1] = scores[v][f] + score;
      }
    }
    std::vector<std::size_t> sounded(count + 1, 0);  // prefix counts of the frames scored
    for (std::size_t f = 0; f < count; ++f) {
      sounded[f + 1] = sounded[f] + (winners[f] != WindowVoiceLinker::noWinner && sounding(f) ? 1 : 0);
    }
    std::vector<std::uint8_t> next = winners;
    for (std::size_t f = 0; f < count; ++f) {
      if (winners[f] == WindowVoiceLinker::noWinner) continue;
      const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(f) - halfStretch));
      const auto to = std::min(count, f + static_cast<std::size_t>(halfStretch) + 1);
      double best = -std::numeric_limits<double>::infinity();
      std::optional<double> current;
      std::uint8_t choice = winners[f];
      for (std::size_t v = 0; v < slots.size(); ++v) {
        const double score = scores[v][to] - scores[v][from];
        if (slots[v] == winners[f]) current = score;
        if (score > best) best = score, choice = static_cast<std::uint8_t>(slots[v]);
      }
      const double leastGain = leastGainPerFrame * static_cast<double>(sounded[to] - sounded[from]);
      if (!current || best - *current > leastGain) next[f] = choice;
    }
    winners = std::move(next);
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

namespace {

using SlotVoices = std::vector<std::optional<std::pair<double, std::vector<float>>>>;

// A stretch of frames [start, end): of a window, or of the recording.
struct FrameStretch {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// One window's share of a run: its frame winners, the voice of each slot
// that made one (exclusive seconds and embedding), and its stage times.
// Where the recording's spans are settled all at once, the window first
// keeps its frame features, and its winners and voices come after.
struct WindowAnalysis {
  WindowVoiceLinker::Window window;
  SlotVoices slotVoices;
  double segmentationSeconds = 0;
  double embeddingSeconds = 0;
  VoiceFeatures::Frames frames;
  std::int64_t frameCount = 0;
  std::vector<float> probabilities;  // per frame and speaker, once settled
};

// Spans of spanFrames frames, hopFrames apart, over a stretch of speech, the
// last one ending with it (a shorter stretch is one span), as the model cuts
// the speech it hears.
void cutIntoSpans(FrameStretch stretch, std::int64_t spanFrames, std::int64_t hopFrames,
                  std::vector<FrameStretch>& spans) {
  if (stretch.end - stretch.start <= spanFrames) {
    spans.push_back(stretch);
    return;
  }
  for (std::int64_t s = stretch.start;; s += hopFrames) {
    if (s + spanFrames >= stretch.end) {
      spans.push_back({stretch.end - spanFrames, stretch.end});
      break;
    }
    spans.push_back({s, s + spanFrames});
  }
}

// The voice of each of the slots in the window's samples.
SlotVoices slotVoices(std::span<const float> probabilities, std::int64_t frames, int slots,
                      std::span<const float> samples, const SpeakerEmbedder& embedder, const DiarizationTuning& tuning,
                      const ParallelWork& work) {
  SlotVoices voices(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) {
    work.checkStop();
    auto audio = LocalDiarizer::voiceAudio(probabilities, frames, slots, s, tuning.activityThreshold, samples);
    if (!audio) continue;
    voices[static_cast<std::size_t>(s)].emplace(audio->exclusiveSeconds,
                                                embedder.embed(audio->samples, LocalDiarizer::sampleRate, work));
  }
  return voices;
}

// Calls the progress callback with the share of windows finished, one
// call at a time and in increasing order, from whichever thread finished one.
class WindowProgress {
 public:
  WindowProgress(const LocalDiarizer::Progress& progress, std::int64_t windowCount)
      : progress_(progress), windowCount_(windowCount) {}
  void windowFinished() {
    if (!progress_) return;
    std::lock_guard lock(mutex_);
    ++finished_;
    progress_(static_cast<double>(finished_) / static_cast<double>(windowCount_));
  }

 private:
  const LocalDiarizer::Progress& progress_;
  std::int64_t windowCount_;
  std::mutex mutex_;
  std::int64_t finished_ = 0;
};

// One window of samples that starts startSeconds into the recording: the
// speaker-activity model's frames, their winners and the window's voices.
WindowAnalysis analyzeWindow(std::span<const float> samples, double startSeconds, const LocalDiarizer::Models& models,
                             const SpeakerEmbedder& embedder, const VoiceFeatures& features,
                             const DiarizationTuning& tuning, const SpeakerActivityModel::WindowContext& context) {
  const int slots = models.activity->slotCount();
  WindowAnalysis analysis;
  auto clock = Clock::now();
  auto output = models.activity->run(samples, context);
  const std::int64_t frames = LocalDiarizer::checkedFrames(output.probabilities, output.frames,
                                                           static_cast<std::int64_t>(samples.size()), slots);
  analysis.segmentationSeconds = secondsSince(clock);

  clock = Clock::now();
  analysis.window = {startSeconds,
                     resegmented(frameWinners(output.probabilities, frames, slots, tuning.activityThreshold),
                                 features.frames(samples, context.work))};
  analysis.slotVoices = slotVoices(output.probabilities, frames, slots, samples, embedder, tuning, context.work);
  analysis.embeddingSeconds = secondsSince(clock);
  return analysis;
}

// The speech of a recording whose spans are settled all at once, as
// stretches of its frames. It is heard in blocks of a fixed length, whatever
// the windows, each with some seconds before it (the model's hearing carries
// on from one moment to the next) and a second after it; a stretch that runs
// on from one block into the next is one stretch. So the recording's spans do
// not depend on the length of its windows.
std::vector<FrameStretch> recordingSpeech(DiskBackedSamples& source, std::int64_t total,
                                          const SpeakerActivityModel::RecordingSpans& layout, int threads,
                                          std::stop_source& runStop) {
  constexpr std::int64_t blockSamples = 60 * LocalDiarizer::sampleRate;
  constexpr std::int64_t leadingSamples = 5 * LocalDiarizer::sampleRate;
  constexpr std::int64_t followingSamples = 1 * LocalDiarizer::sampleRate;
  constexpr auto frame = static_cast<std::int64_t>(LocalDiarizer::frameSamples);
  const std::int64_t blocks = (total + blockSamples - 1) / blockSamples;
  std::vector<std::vector<FrameStretch>> heard(static_cast<std::size_t>(blocks));
  ParallelLoop::forEachIndex(
      static_cast<std::size_t>(blocks), threads,
      [&](std::size_t k) {
        const std::int64_t start = static_cast<std::int64_t>(k) * blockSamples;
        const std::int64_t end = std::min(total, start + blockSamples);
        const std::int64_t from = std::max<std::int64_t>(0, start - leadingSamples);
        const std::int64_t to = std::min(total, end + followingSamples);
        std::vector<float> samples(static_cast<std::size_t>(to - from), 0.0f);
        source.copy(samples, static_cast<std::size_t>(from));
        for (auto [first, last] : layout.speech(samples, runStop.get_token())) {
          const auto a = std::clamp(from + static_cast<std::int64_t>(first), start, end) / frame;
          const auto b = std::clamp(from + static_cast<std::int64_t>(last), start, end) / frame;
          if (a < b) heard[k].push_back({a, b});
        }
      },
      {&runStop});
  std::vector<FrameStretch> stretches;
  for (const auto& block : heard) {
    for (const auto& stretch : block) {
      if (!stretches.empty() && stretches.back().end >= stretch.start) {
        stretches.back().end = std::max(stretches.back().end, stretch.end);
      } else {
        stretches.push_back(stretch);
      }
    }
  }
  return stretches;
}

// The frame features of one window whose recording's spans are settled all
// at once; its frames run on into the samples after it, so that a span that
// begins in the window is measured whole, as in one window holding the
// whole recording.
WindowAnalysis windowFrames(std::span<const float> extended, std::size_t windowLength, double startSeconds,
                            const VoiceFeatures& features, const ParallelWork& work) {
  WindowAnalysis analysis;
  const auto clock = Clock::now();
  analysis.window.startSeconds = startSeconds;
  analysis.frameCount = static_cast<std::int64_t>(windowLength / LocalDiarizer::frameSamples);
  analysis.frames = features.frames(extended, work);
  analysis.embeddingSeconds = secondsSince(clock);
  return analysis;
}

// The spans of a recording's speech, cut as one window holding it whole
// would cut them; each span is measured over the frames of the window it
// begins in, which run on past the window's end.
struct RecordingSpanSet {
  std::vector<FrameStretch> spans;  // frames of the recording
  std::vector<std::vector<float>> statistics;
  SpeakerActivityModel::RecordingSpans::Neighbours neighbours;
};

RecordingSpanSet recordingSpanSet(const std::vector<FrameStretch>& stretches,
                                  const std::vector<WindowAnalysis>& analyses,
                                  const SpeakerActivityModel::RecordingSpans& layout,
                                  const std::vector<std::int64_t>& firstFrames, const ParallelWork& work) {
  RecordingSpanSet set;
  const auto spanFrames = std::max<std::int64_t>(1, std::llround(layout.spanSeconds / frameSeconds));
  const auto hopFrames = std::max<std::int64_t>(1, std::llround(layout.hopSeconds / frameSeconds));
  for (const auto& stretch : stretches) cutIntoSpans(stretch, spanFrames, hopFrames, set.spans);
  set.statistics.resize(set.spans.size());
  constexpr std::size_t spansPerBlock = 64;
  ParallelLoop::forEachBlock(set.spans.size(), spansPerBlock, work.threads, [&](std::size_t from, std::size_t to) {
    work.checkStop();
    for (std::size_t i = from; i < to; ++i) {
      const auto span = set.spans[i];
      const auto j = static_cast<std::size_t>(
          std::upper_bound(firstFrames.begin(), firstFrames.end(), span.start) - firstFrames.begin() - 1);
      const auto& frames = analyses[j].frames;
      const auto count = static_cast<std::int64_t>(frames.count);
      const auto first = std::clamp<std::int64_t>(span.start - firstFrames[j], 0, count);
      const auto last = std::clamp<std::int64_t>(span.end - firstFrames[j], 0, count);
      if (first < last) {
        set.statistics[i] =
            VoiceFeatures::statistics(frames, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
      }
    }
  });
  // Neighbours: each span and the first one after it that it does not
  // overlap, when they are less than a second apart.
  constexpr std::int64_t neighbourGapFrames = 100;
  for (std::size_t i = 0; i < set.spans.size(); ++i) {
    if (set.statistics[i].empty()) continue;
    for (std::size_t j = i + 1; j < set.spans.size(); ++j) {
      if (set.spans[j].start < set.spans[i].end) continue;
      if (set.spans[j].start - set.spans[i].end < neighbourGapFrames && !set.statistics[j].empty()) {
        set.neighbours.emplace_back(i, j);
      }
      break;
    }
  }
  return set;
}

// A window whose spans the recording settled: each frame's probability per
// speaker is the share of the spans covering it that went to that speaker,
// and its winners follow from them.
void settleWindow(WindowAnalysis& analysis, const std::vector<std::pair<FrameStretch, int>>& spans, int speakers,
                  const DiarizationTuning& tuning) {
  const auto clock = Clock::now();
  const std::int64_t frames = analysis.frameCount;
  auto& probabilities = analysis.probabilities;
  probabilities.assign(static_cast<std::size_t>(frames * speakers), 0.0f);
  std::vector<int> covering(static_cast<std::size_t>(frames), 0);
  for (const auto& [span, speaker] : spans) {
    if (speaker < 0) continue;
    for (std::int64_t f = std::max<std::int64_t>(0, span.start); f < std::min(span.end, frames); ++f) {
      ++covering[static_cast<std::size_t>(f)];
      probabilities[static_cast<std::size_t>(f * speakers + speaker)] += 1.0f;
    }
  }
  for (std::int64_t f = 0; f < frames; ++f) {
    const int count = covering[static_cast<std::size_t>(f)];
    if (count < 2) continue;
    for (int s = 0; s < speakers; ++s) {
      probabilities[static_cast<std::size_t>(f * speakers + s)] /= static_cast<float>(count);
    }
  }
  analysis.window.winners = frameWinners(probabilities, frames, speakers, tuning.activityThreshold);
  analysis.embeddingSeconds += secondsSince(clock);
}

// The frame features of the whole recording, each window's own frames in
// turn, without those past its end; a window whose frames fall short has its
// last ones silent. The windows' frames are let go.
VoiceFeatures::Frames recordingFrames(std::vector<WindowAnalysis>& analyses) {
  constexpr std::size_t dims = VoiceFeatures::cepstra;
  VoiceFeatures::Frames all;
  for (auto& analysis : analyses) {
    const auto own = static_cast<std::size_t>(analysis.frameCount);
    const auto& frames = analysis.frames;
    const auto kept = std::min(own, frames.count);
    all.cepstra.insert(all.cepstra.end(), frames.cepstra.begin(),
                       frames.cepstra.begin() + static_cast<std::ptrdiff_t>(kept * dims));
    all.cepstra.resize((all.count + own) * dims, 0.0f);
    all.energy.insert(all.energy.end(), frames.energy.begin(),
                      frames.energy.begin() + static_cast<std::ptrdiff_t>(kept));
    all.energy.resize(all.count + own, 0.0f);
    all.pitch.insert(all.pitch.end(), frames.pitch.begin(), frames.pitch.begin() + static_cast<std::ptrdiff_t>(kept));
    all.pitch.resize(all.count + own, std::numeric_limits<float>::quiet_NaN());
    all.count += own;
    analysis.frames = {};
  }
  return all;
}

// The winners of all the settled windows moved as one window's are, each
// speaker measured over the whole recording (its frames): a speaker who says
// little in one window is still measured there.
void resegmentRecording(std::vector<WindowAnalysis>& analyses, const VoiceFeatures::Frames& all) {
  std::vector<std::uint8_t> winners;
  std::vector<std::size_t> firsts;
  for (auto& analysis : analyses) {
    const auto own = static_cast<std::size_t>(analysis.frameCount);
    firsts.push_back(winners.size());
    winners.insert(winners.end(), analysis.window.winners.begin(), analysis.window.winners.end());
    winners.resize(firsts.back() + own, WindowVoiceLinker::noWinner);
  }
  winners = resegmented(std::move(winners), all);
  for (std::size_t j = 0; j < analyses.size(); ++j) {
    auto& own = analyses[j].window.winners;
    std::copy_n(winners.begin() + static_cast<std::ptrdiff_t>(firsts[j]), own.size(), own.begin());
  }
}

}  // namespace

LocalDiarizer::Result LocalDiarizer::analyze(const fs::path& audioFile, const Models& models,
                                             const DiarizationTuning& tuning, std::optional<int> numSpeakers,
                                             const Progress& progress, const std::stop_token& stopToken,
                                             const fs::path& temporaryDirectory, int threads) {
  Result result;
  auto clock = Clock::now();
  DiskBackedSamples source = diskBackedSource(audioFile, temporaryDirectory, stopToken);
  result.stages.audioLoading = secondsSince(clock);

  // Every piece of the run watches one stop: the caller's, or the first
  // failure of a window, so that the other threads give up at once.
  std::stop_source runStop;
  std::stop_callback forwardStop(stopToken, [&] { runStop.request_stop(); });
  const ParallelWork work{std::max(threads, 1), runStop.get_token()};

  const auto windowSamples = static_cast<std::int64_t>(tuning.windowSeconds * sampleRate);
  const auto total = static_cast<std::int64_t>(source.sampleCount());
  // The embedder measures voices against the recording's own statistics.
  SpeakerEmbedder embedder = *models.embedder;
  if (total > 0) {
    clock = Clock::now();
    embedder = models.embedder->fittedTo(
        source.sampleCount(),
        [&](std::span<float> destination, std::size_t offset) { source.copy(destination, offset); }, work);
    result.stages.embedding += secondsSince(clock);
  }
  const std::int64_t windowCount = (total + windowSamples - 1) / windowSamples;
  // Windows go to the threads one at a time; a window shares the threads
  // left over when there are fewer windows than threads.
  const auto windowThreads = static_cast<int>(std::clamp<std::int64_t>(windowCount, 1, work.threads));
  const ParallelWork windowWork = work.withThreads(work.threads / windowThreads);
  // Where the model can settle all the spans of a recording at once, a
  // recording of several windows gets its speakers from all its spans
  // together, as one window holding it would, and not from linking the
  // windows' own voices: a speaker who says little in one window is measured
  // against the whole recording, and the count does not depend on where the
  // windows end. The windows are then gone through twice: for their frame
  // features, and, once the spans are settled, for their voices.
  const auto layout = windowCount > 1 ? models.activity->recordingSpans() : std::nullopt;
  // Samples past a window's end its frames take in: a span that begins in
  // the window, and the frames' own length.
  const auto followingSamples =
      layout ? static_cast<std::int64_t>(std::ceil((layout->spanSeconds + 0.5) * sampleRate)) : std::int64_t{0};
  std::vector<FrameStretch> speech;
  if (layout) {
    clock = Clock::now();
    speech = recordingSpeech(source, total, *layout, work.threads, runStop);
    result.stages.segmentation += secondsSince(clock);
  }
  const VoiceFeatures features;
  std::vector<WindowAnalysis> analyses(static_cast<std::size_t>(windowCount));
  WindowProgress windowProgress(progress, layout ? 2 * windowCount : windowCount);
  auto windowSamplesAt = [&](std::size_t j) {
    const std::int64_t offset = static_cast<std::int64_t>(j) * windowSamples;
    std::vector<float> samples(static_cast<std::size_t>(std::min(windowSamples, total - offset)), 0.0f);
    source.copy(samples, static_cast<std::size_t>(offset));
    return samples;
  };
  ParallelLoop::forEachIndex(
      static_cast<std::size_t>(windowCount), windowThreads,
      [&](std::size_t j) {
        windowWork.checkStop();
        const std::int64_t offset = static_cast<std::int64_t>(j) * windowSamples;
        const double startSeconds = static_cast<double>(offset) / sampleRate;
        if (layout) {
          const std::int64_t to = std::min(total, offset + windowSamples + followingSamples);
          std::vector<float> extended(static_cast<std::size_t>(to - offset), 0.0f);
          source.copy(extended, static_cast<std::size_t>(offset));
          analyses[j] = windowFrames(extended, static_cast<std::size_t>(std::min(windowSamples, total - offset)),
                                     startSeconds, features, windowWork);
        } else {
          analyses[j] = analyzeWindow(windowSamplesAt(j), startSeconds, models, embedder, features, tuning,
                                      {numSpeakers, windowCount == 1, windowWork});
        }
        windowProgress.windowFinished();
      },
      {&runStop});

  std::optional<int> settledSpeakers;
  if (layout) {
    std::vector<std::int64_t> firstFrames;
    for (const auto& analysis : analyses) {
      firstFrames.push_back(std::llround(analysis.window.startSeconds / frameSeconds));
    }
    clock = Clock::now();
    auto set = recordingSpanSet(speech, analyses, *layout, firstFrames, work);
    const auto frames = recordingFrames(analyses);
    result.stages.embedding += secondsSince(clock);
    clock = Clock::now();
    SpeakerActivityModel::RecordingSpans::Spans spanFrames;
    for (const auto& span : set.spans) {
      spanFrames.emplace_back(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end));
    }
    const auto spanSpeakers = layout->settle(set.statistics, set.neighbours, spanFrames, frames, numSpeakers, work);
    const int speakers = spanSpeakers.empty() ? 0 : *std::max_element(spanSpeakers.begin(), spanSpeakers.end()) + 1;
    settledSpeakers = speakers;
    result.stages.clustering += secondsSince(clock);
    // Each window's share of the spans, in its own frames.
    std::vector<std::vector<std::pair<FrameStretch, int>>> windowSpans(analyses.size());
    for (std::size_t i = 0; i < set.spans.size(); ++i) {
      const auto span = set.spans[i];
      for (std::size_t j = 0; j < analyses.size(); ++j) {
        const auto first = firstFrames[j];
        if (span.end <= first || span.start >= first + analyses[j].frameCount) continue;
        windowSpans[j].push_back({{span.start - first, span.end - first}, spanSpeakers[i]});
      }
    }
    for (std::size_t j = 0; j < analyses.size(); ++j) settleWindow(analyses[j], windowSpans[j], speakers, tuning);
    clock = Clock::now();
    resegmentRecording(analyses, frames);
    result.stages.embedding += secondsSince(clock);
    ParallelLoop::forEachIndex(
        static_cast<std::size_t>(windowCount), windowThreads,
        [&](std::size_t j) {
          windowWork.checkStop();
          auto& analysis = analyses[j];
          const auto started = Clock::now();
          analysis.slotVoices = slotVoices(analysis.probabilities, analysis.frameCount, speakers, windowSamplesAt(j),
                                           embedder, tuning, windowWork);
          analysis.probabilities = {};
          analysis.embeddingSeconds += secondsSince(started);
          windowProgress.windowFinished();
        },
        {&runStop});
  }

  // Voices numbered window by window, and by ascending slot within a window.
  std::vector<WindowVoiceLinker::Window> windows;
  std::vector<WindowVoice> voices;
  std::vector<std::vector<std::optional<int>>> voiceMaps;
  for (std::size_t j = 0; j < analyses.size(); ++j) {
    auto& analysis = analyses[j];
    windows.push_back(std::move(analysis.window));
    const int voiceSlots = static_cast<int>(analysis.slotVoices.size());
    std::vector<std::optional<int>> voiceMap(static_cast<std::size_t>(voiceSlots));
    for (int s = 0; s < voiceSlots; ++s) {
      auto& voice = analysis.slotVoices[static_cast<std::size_t>(s)];
      if (!voice) continue;
      voiceMap[static_cast<std::size_t>(s)] = static_cast<int>(voices.size());
      voices.push_back({static_cast<int>(j), s, voice->first, std::move(voice->second)});
    }
    voiceMaps.push_back(std::move(voiceMap));
    result.stages.segmentation += analysis.segmentationSeconds;
    result.stages.embedding += analysis.embeddingSeconds;
  }

  clock = Clock::now();
  // Settled spans have named each window's voices already: a voice's slot
  // is its speaker.
  std::vector<int> speakers = settledSpeakers ? WindowVoiceLinker::speakersOfSlots(voices)
                                              : WindowVoiceLinker::link(voices, tuning, numSpeakers);
  result.stages.clustering += secondsSince(clock);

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
