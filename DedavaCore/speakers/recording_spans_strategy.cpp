// The strategy of a run whose model settles spans of speech by their
// statistics: all the spans of a recording of several windows are settled
// at once, and each window's slots are the recording's speakers (see
// diarization_run.h).
#include "foundation/cancellation.h"
#include "speakers/diarization_run.h"
#include "speakers/frame_winners.h"
#include "speechkit/span_clustering.h"
#include "speechkit/span_layout.h"
#include "speechkit/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::diarization_run {

namespace {

using span_layout::Span;

// A stretch of frames [start, end) of a window; it may begin before the window.
struct FrameStretch {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The speech of a recording whose spans are settled all at once, as
// stretches [start, end) of its frames. It is heard in blocks of a fixed
// length, whatever the windows, each with some seconds before it (the
// model's hearing carries on from one moment to the next) and a second after
// it; a stretch that runs on from one block into the next is one stretch.
// So the recording's spans do not depend on the length of its windows.
std::vector<Span> recordingSpeech(DiskBackedSamples& source, std::int64_t total,
                                  const SpeakerActivityModel::RecordingSpans& layout, int threads,
                                  std::stop_source& runStop) {
  constexpr std::int64_t blockSamples = 60 * span_layout::sampleRate;
  constexpr std::int64_t leadingSamples = 5 * span_layout::sampleRate;
  constexpr std::int64_t followingSamples = 1 * span_layout::sampleRate;
  constexpr auto frame = static_cast<std::int64_t>(span_layout::frameSamples);
  const std::int64_t blocks = (total + blockSamples - 1) / blockSamples;
  std::vector<std::vector<Span>> heard(static_cast<std::size_t>(blocks));
  ParallelLoop::forEachIndex(
      static_cast<std::size_t>(blocks), threads,
      [&](std::size_t k) {
        const std::int64_t start = static_cast<std::int64_t>(k) * blockSamples;
        const std::int64_t end = std::min(total, start + blockSamples);
        const std::int64_t from = std::max<std::int64_t>(0, start - leadingSamples);
        const std::int64_t to = std::min(total, end + followingSamples);
        // A block after the first is heard after one chunk of silence, as a
        // recording's first sound is. Started cold in the middle of speech
        // (a reader spelling letters one by one), the detector can settle on
        // hearing nothing for the whole minute, whatever its lead-in.
        const std::int64_t silence = from > 0 ? static_cast<std::int64_t>(VoiceActivityDetector::chunkSamples) : 0;
        std::vector<float> samples(static_cast<std::size_t>(silence + to - from), 0.0f);
        source.copy(std::span(samples).subspan(static_cast<std::size_t>(silence)), static_cast<std::size_t>(from));
        const std::int64_t origin = from - silence;
        for (auto [first, last] : layout.speech(samples, runStop.get_token())) {
          const auto a = std::clamp(origin + static_cast<std::int64_t>(first), start, end) / frame;
          const auto b = std::clamp(origin + static_cast<std::int64_t>(last), start, end) / frame;
          if (a < b) heard[k].emplace_back(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
        }
      },
      {&runStop});
  std::vector<Span> stretches;
  for (const auto& block : heard) {
    for (const auto& stretch : block) {
      if (!stretches.empty() && stretches.back().second >= stretch.first) {
        stretches.back().second = std::max(stretches.back().second, stretch.second);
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
  analysis.frameCount = static_cast<std::int64_t>(windowLength / span_layout::frameSamples);
  analysis.frames = features.frames(extended, work);
  analysis.embeddingSeconds = secondsSince(clock);
  return analysis;
}

// The spans of a recording's speech, cut as one window holding it whole
// would cut them; each span is measured over the frames of the window it
// begins in, which run on past the window's end.
struct RecordingSpanSet {
  std::vector<Span> spans;  // frames of the recording
  std::vector<std::vector<float>> statistics;
  SpeakerActivityModel::RecordingSpans::Neighbours neighbours;
};

RecordingSpanSet recordingSpanSet(const std::vector<Span>& stretches,
                                  const std::vector<WindowAnalysis>& analyses,
                                  const SpeakerActivityModel::RecordingSpans& layout,
                                  const std::vector<std::int64_t>& firstFrames, const ParallelWork& work) {
  RecordingSpanSet set;
  using span_layout::frameSeconds;
  const auto spanFrames = std::max<std::int64_t>(1, std::llround(layout.spanSeconds / frameSeconds));
  const auto hopFrames = std::max<std::int64_t>(1, std::llround(layout.hopSeconds / frameSeconds));
  for (const auto& [start, end] : stretches) {
    span_layout::cutIntoSpans(start, end, static_cast<std::size_t>(spanFrames), static_cast<std::size_t>(hopFrames),
                              set.spans);
  }
  set.statistics.resize(set.spans.size());
  span_layout::forEachSpan(set.spans.size(), work, [&](std::size_t i) {
    const auto start = static_cast<std::int64_t>(set.spans[i].first);
    const auto end = static_cast<std::int64_t>(set.spans[i].second);
    const auto j = static_cast<std::size_t>(
        std::upper_bound(firstFrames.begin(), firstFrames.end(), start) - firstFrames.begin() - 1);
    const auto& frames = analyses[j].frames;
    const auto count = static_cast<std::int64_t>(frames.count);
    const auto first = std::clamp<std::int64_t>(start - firstFrames[j], 0, count);
    const auto last = std::clamp<std::int64_t>(end - firstFrames[j], 0, count);
    if (first < last) {
      set.statistics[i] =
          VoiceFeatures::statistics(frames, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
    }
  });
  constexpr auto gapFrames = static_cast<std::size_t>(span_layout::neighbourGapSeconds / frameSeconds + 0.5);
  set.neighbours = span_layout::neighbours(set.spans, set.statistics, gapFrames);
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
  std::vector<float> oneSpeaker(static_cast<std::size_t>(speakers), 0.0f);
  for (const auto& [span, speaker] : spans) {
    if (speaker < 0) continue;
    const auto first = std::max<std::int64_t>(0, span.start);
    const auto end = std::max(first, std::min(span.end, frames));
    oneSpeaker[static_cast<std::size_t>(speaker)] = 1.0f;
    span_clustering::addCoveringSpan(probabilities, covering, speakers, static_cast<std::size_t>(first),
                                     static_cast<std::size_t>(end), oneSpeaker);
    oneSpeaker[static_cast<std::size_t>(speaker)] = 0.0f;
  }
  span_clustering::averageOverCovering(probabilities, covering, speakers);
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

Voices settledRecording(const Run& run, const SpeakerActivityModel::RecordingSpans& layout,
                        DiarizationStageTimings& stages) {
  constexpr int sampleRate = span_layout::sampleRate;
  // Samples past a window's end its frames take in: a span that begins in
  // the window, and the frames' own length.
  const auto followingSamples = static_cast<std::int64_t>(std::ceil((layout.spanSeconds + 0.5) * sampleRate));
  auto clock = Clock::now();
  const auto speech = recordingSpeech(run.source, run.total, layout, run.work.threads, run.runStop);
  stages.segmentation += secondsSince(clock);
  // The windows are gone through twice: for their frame features, and,
  // once the spans are settled, for their voices.
  const VoiceFeatures features;
  std::vector<WindowAnalysis> analyses(static_cast<std::size_t>(run.windowCount));
  WindowProgress windowProgress(run.progress, 2 * run.windowCount);
  ParallelLoop::forEachIndex(
      static_cast<std::size_t>(run.windowCount), run.windowThreads,
      [&](std::size_t j) {
        run.windowWork.checkStop();
        const std::int64_t offset = static_cast<std::int64_t>(j) * run.windowSamples;
        const double startSeconds = static_cast<double>(offset) / sampleRate;
        const std::int64_t to = std::min(run.total, offset + run.windowSamples + followingSamples);
        std::vector<float> extended(static_cast<std::size_t>(to - offset), 0.0f);
        run.source.copy(extended, static_cast<std::size_t>(offset));
        analyses[j] = windowFrames(extended, static_cast<std::size_t>(std::min(run.windowSamples, run.total - offset)),
                                   startSeconds, features, run.windowWork);
        windowProgress.windowFinished();
      },
      {&run.runStop});

  std::vector<std::int64_t> firstFrames;
  for (const auto& analysis : analyses) {
    firstFrames.push_back(std::llround(analysis.window.startSeconds / span_layout::frameSeconds));
  }
  clock = Clock::now();
  auto set = recordingSpanSet(speech, analyses, layout, firstFrames, run.work);
  const auto frames = recordingFrames(analyses);
  stages.embedding += secondsSince(clock);
  clock = Clock::now();
  const auto spanSpeakers =
      layout.settle(set.statistics, set.neighbours, set.spans, frames, run.numSpeakers, run.work);
  const int speakers = spanSpeakers.empty() ? 0 : *std::max_element(spanSpeakers.begin(), spanSpeakers.end()) + 1;
  stages.clustering += secondsSince(clock);
  // Each window's share of the spans, in its own frames.
  std::vector<std::vector<std::pair<FrameStretch, int>>> windowSpans(analyses.size());
  for (std::size_t i = 0; i < set.spans.size(); ++i) {
    const auto start = static_cast<std::int64_t>(set.spans[i].first);
    const auto end = static_cast<std::int64_t>(set.spans[i].second);
    for (std::size_t j = 0; j < analyses.size(); ++j) {
      const auto first = firstFrames[j];
      if (end <= first || start >= first + analyses[j].frameCount) continue;
      windowSpans[j].push_back({{start - first, end - first}, spanSpeakers[i]});
    }
  }
  for (std::size_t j = 0; j < analyses.size(); ++j) settleWindow(analyses[j], windowSpans[j], speakers, run.tuning);
  clock = Clock::now();
  resegmentRecording(analyses, frames);
  stages.embedding += secondsSince(clock);
  ParallelLoop::forEachIndex(
      static_cast<std::size_t>(run.windowCount), run.windowThreads,
      [&](std::size_t j) {
        run.windowWork.checkStop();
        auto& analysis = analyses[j];
        const auto started = Clock::now();
        analysis.slotVoices = slotVoices(analysis.probabilities, analysis.frameCount, speakers, run.windowSamplesAt(j),
                                         run.embedder, run.tuning, run.windowWork);
        analysis.probabilities = {};
        analysis.embeddingSeconds += secondsSince(started);
        windowProgress.windowFinished();
      },
      {&run.runStop});

  Voices voices = numberedVoices(analyses, stages);
  clock = Clock::now();
  // Settled spans have named each window's voices already: a voice's slot
  // is its speaker.
  voices.speakers = WindowVoiceLinker::speakersOfSlots(voices.voices);
  stages.clustering += secondsSince(clock);
  return voices;
}

}  // namespace dedava::diarization_run
