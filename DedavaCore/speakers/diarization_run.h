// The pieces of one diarization run (LocalDiarizer::analyze) that its two
// strategies share. A run reads its recording in windows and ends with the
// voices of the windows and each voice's speaker, from which it makes the
// turns; a strategy decides how the speakers are found:
//  - linkedWindows: every window is analysed on its own by the
//    speaker-activity model, its slots' voices embedded, and the window
//    voice linker joins the voices of all windows into speakers; the
//    classical model's frame winners are moved by the frames' cepstra first;
//  - settledRecording: where the classical model settles spans of speech by
//    their statistics (SpeakerActivityModel::recordingSpans), all the spans
//    of a recording of several windows are settled at once, as one window
//    holding it would settle them, and a window's slots are the recording's
//    speakers from the start.
// ActivityAnalysis (transcription/diarization_tuning.h) says which models
// take which, and why.
// Private to the diarizer.
#pragma once

#include "media/disk_backed_samples.h"
#include "runtime/parallel_loop.h"
#include "speakers/local_diarizer.h"
#include "speakers/speaker_embedder.h"
#include "speakers/window_voice_linker.h"
#include "speechkit/voice_statistics.h"
#include "transcription/diarization_tuning.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace dedava::diarization_run {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Per slot of a window: its voice's exclusive seconds and embedding, or none.
using SlotVoices = std::vector<std::optional<std::pair<double, std::vector<float>>>>;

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

// What a run knows before its strategy starts.
struct Run {
  DiskBackedSamples& source;
  std::int64_t total = 0;  // samples
  std::int64_t windowSamples = 0;
  std::int64_t windowCount = 0;
  // Windows go to the threads one at a time; a window shares the threads
  // left over when there are fewer windows than threads.
  int windowThreads = 1;
  ParallelWork work;
  ParallelWork windowWork;
  std::stop_source& runStop;  // requested by the caller's stop or a window's failure
  const LocalDiarizer::Models& models;
  const SpeakerEmbedder& embedder;  // fitted to the recording
  const DiarizationTuning& tuning;
  std::optional<int> numSpeakers;
  const LocalDiarizer::Progress& progress;

  // The samples of window j.
  std::vector<float> windowSamplesAt(std::size_t j) const;
};

// The windows, their voices numbered window by window (and by ascending slot
// within a window), each window's map from slot to voice, and each voice's
// speaker.
struct Voices {
  std::vector<WindowVoiceLinker::Window> windows;
  std::vector<WindowVoice> voices;
  std::vector<std::vector<std::optional<int>>> voiceMaps;
  std::vector<int> speakers;
};

// The voice of each of the slots in the window's samples.
SlotVoices slotVoices(std::span<const float> probabilities, std::int64_t frames, int slots,
                      std::span<const float> samples, const SpeakerEmbedder& embedder, const DiarizationTuning& tuning,
                      const ParallelWork& work);

// The analysed windows' voices, numbered (without their speakers); adds the
// windows' stage times.
Voices numberedVoices(std::vector<WindowAnalysis>& analyses, DiarizationStageTimings& stages);

Voices linkedWindows(const Run& run, DiarizationStageTimings& stages);
Voices settledRecording(const Run& run, const SpeakerActivityModel::RecordingSpans& layout,
                        DiarizationStageTimings& stages);

}  // namespace dedava::diarization_run
