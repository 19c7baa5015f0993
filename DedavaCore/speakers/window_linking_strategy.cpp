// The strategy of a run whose windows are analysed each on its own: the
// speaker-activity model's frames and slots per window, and the window
// voice linker's speakers over all of them (see diarization_run.h).
#include "foundation/cancellation.h"
#include "speakers/diarization_run.h"
#include "speakers/frame_winners.h"

#include <optional>

namespace dedava::diarization_run {

namespace {

// One window of samples that starts startSeconds into the recording: the
// speaker-activity model's frames, their winners and the window's voices.
// With frame features, the winners are moved by them (the classical model's).
WindowAnalysis analyzeWindow(std::span<const float> samples, double startSeconds, const LocalDiarizer::Models& models,
                             const SpeakerEmbedder& embedder, const VoiceFeatures* features,
                             const DiarizationTuning& tuning, const SpeakerActivityModel::WindowContext& context) {
  const int slots = models.activity->slotCount();
  WindowAnalysis analysis;
  auto clock = Clock::now();
  auto output = models.activity->run(samples, context);
  const std::int64_t frames = LocalDiarizer::checkedFrames(output.probabilities, output.frames,
                                                           static_cast<std::int64_t>(samples.size()), slots);
  analysis.segmentationSeconds = secondsSince(clock);

  clock = Clock::now();
  auto winners = frameWinners(output.probabilities, frames, slots, tuning.activityThreshold);
  if (features) winners = resegmented(std::move(winners), features->frames(samples, context.work));
  analysis.window = {startSeconds, std::move(winners)};
  analysis.slotVoices = slotVoices(output.probabilities, frames, slots, samples, embedder, tuning, context.work);
  analysis.embeddingSeconds = secondsSince(clock);
  return analysis;
}

}  // namespace

Voices linkedWindows(const Run& run, DiarizationStageTimings& stages) {
  std::optional<VoiceFeatures> features;
  if (run.models.analysis == ActivityAnalysis::classicalSpans) features.emplace();
  std::vector<WindowAnalysis> analyses(static_cast<std::size_t>(run.windowCount));
  WindowProgress windowProgress(run.progress, run.windowCount);
  ParallelLoop::forEachIndex(static_cast<std::size_t>(run.windowCount), run.windowThreads,
                             [&](std::size_t j) {
                               run.windowWork.checkStop();
                               const std::int64_t offset = static_cast<std::int64_t>(j) * run.windowSamples;
                               const double startSeconds = static_cast<double>(offset) / LocalDiarizer::sampleRate;
                               analyses[j] = analyzeWindow(run.windowSamplesAt(j), startSeconds, run.models,
                                                           run.embedder, features ? &*features : nullptr, run.tuning,
                                                           {run.numSpeakers, run.windowCount == 1, run.windowWork});
                               windowProgress.windowFinished();
                             },
                             {&run.runStop});
  Voices voices = numberedVoices(analyses, stages);
  const auto clock = Clock::now();
  voices.speakers =
      WindowVoiceLinker::link(voices.voices, run.tuning, run.numSpeakers, run.embedder.network().clusterScore());
  stages.clustering += secondsSince(clock);
  return voices;
}

}  // namespace dedava::diarization_run
