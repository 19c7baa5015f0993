// The local diarizer: who speaks when in one recording's 16 kHz mono working
// audio. The recording is converted into a disk-backed raw sample file in the
// private temporary folder and read window by window; a speaker-activity
// model gives per-frame slot probabilities, each slot that speaks enough in a
// window becomes a window voice with an embedding of its audio (preferably
// where it speaks alone), and the window voice linker joins the voices of all
// windows into speakers and builds the turns. With the built-in classical
// activity model the run changes that in the ways ActivityAnalysis names:
// among them, a recording of several windows has the spans of speech of all
// its windows settled into speakers at once, as one window holding it whole
// would settle them, so that its windows do not each decide the speakers.
// Turns are labelled "S1", "S2", ...; each carries its voice's embedding.
//
// One run at a time: callers are served in arrival order, a failed or
// cancelled run passes the turn on, and the models are loaded once (a failed
// load is retried by the next caller). The analysis runs on a worker thread
// that sees the caller's stop token, and spreads its windows, their frame
// features and voice embeddings, and the embedder's fitting over the
// adapter's thread budget (all processors unless set), with the same result
// on any number of threads.
#pragma once

#include "foundation/json_value.h"
#include "media/disk_backed_samples.h"
#include "speakers/speaker_embedder.h"
#include "speakers/window_voice_linker.h"
#include "speechkit/span_layout.h"
#include "speechkit/speaker_activity_model.h"
#include "transcription/diarization_tuning.h"
#include "transcription/speaker_turn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

// Seconds spent per stage of one diarization run.
struct DiarizationStageTimings {
  double audioLoading = 0;    // building the disk-backed sample source
  double segmentation = 0;    // speaker-activity model calls and their frame checks
  double embedding = 0;       // frame winners, voice runs and voice embeddings
  double clustering = 0;      // linking the window voices into speakers
  double postProcessing = 0;  // building the turns

  bool operator==(const DiarizationStageTimings&) const = default;
  Json toJson() const;
  static DiarizationStageTimings fromJson(const Json& json, const JsonPath& path);
};

struct DiarizationResult {
  std::vector<SpeakerTurn> turns;
  std::vector<std::vector<float>> embeddings;  // one per turn, same order
  DiarizationStageTimings stages{};

  bool operator==(const DiarizationResult&) const = default;
};

// What the analysis pipeline depends on.
class SpeakerDiarizer {
 public:
  using Progress = std::function<void(double fraction)>;
  virtual ~SpeakerDiarizer() = default;
  virtual DiarizationResult diarize(const std::filesystem::path& audioFile, std::optional<int> numSpeakers,
                                    const Progress& progress = {}, const std::stop_token& stopToken = {}) = 0;
  // How many threads a run may use, from the next run on (at least 1). Safe
  // to call while a run is going. A diarizer that works on one thread
  // ignores it.
  virtual void setThreadBudget(int threads) { (void)threads; }
};

class LocalDiarizer final : public SpeakerDiarizer {
 public:
  using Result = DiarizationResult;
  using StageTimings = DiarizationStageTimings;

  static constexpr int sampleRate = span_layout::sampleRate;
  static constexpr std::size_t frameSamples = span_layout::frameSamples;

  struct Models {
    std::shared_ptr<const SpeakerActivityModel> activity;
    std::shared_ptr<const SpeakerEmbedder> embedder;
    // How a run reads the activity model's frames: window by window unless
    // the model is the classical one.
    ActivityAnalysis analysis = ActivityAnalysis::windowByWindow;
  };
  using ModelLoader = std::function<Models(const std::stop_token&)>;

  // The speaker-activity model gave output the analysis cannot use.
  class DegenerateSegmenterOutput : public std::runtime_error {
   public:
    explicit DegenerateSegmenterOutput(std::string detail);
    const std::string& detail() const { return detail_; }

   private:
    std::string detail_;
  };

  // A model file is not what its loader expects.
  class ModelError : public std::runtime_error {
   public:
    explicit ModelError(std::string detail);
    const std::string& detail() const { return detail_; }

   private:
    std::string detail_;
  };

  // The audio a slot's window voice is embedded from: its exclusive runs of
  // at least 0.3 s when they add up to 1 s or more (exclusiveSeconds is
  // then their length), else all its active frames (exclusiveSeconds 0).
  struct VoiceAudio {
    double exclusiveSeconds = 0;
    std::vector<float> samples;
  };

  // The production models; raw sample files go to the private temporary
  // folder. Throws std::invalid_argument, naming the field, for a tuning
  // whose window holds no sample or that has a value that is not finite.
  explicit LocalDiarizer(DiarizationTuning tuning);
  LocalDiarizer(DiarizationTuning tuning, ModelLoader loader, std::filesystem::path temporaryDirectory);

  const DiarizationTuning& tuning() const { return tuning_; }

  // At least 1; a run reads it when it starts.
  void setThreadBudget(int threads) override;
  int threadBudget() const { return threadBudget_.load(); }

  // Takes its turn like a run, then loads the models unless they are loaded.
  void warmup(const std::stop_token& stopToken = {});
  Result diarize(const std::filesystem::path& audioFile, std::optional<int> numSpeakers,
                 const Progress& progress = {}, const std::stop_token& stopToken = {}) override;

  // The speaker model installer's files in place, then the models of its
  // speaker network folder (modelsIn).
  static Models productionModels(const std::stop_token& stopToken);
  // The models of a speaker network folder: the activity network when the
  // folder holds its GGUF file (with the silence embedding beside it, checked
  // against the network's pre-encoder width), else span-clustered activity;
  // the embedding network when the folder holds its GGUF file, else the
  // built-in embedder; span-clustered activity is analysed as
  // classicalSpans. A network file that is there but cannot be used is a
  // ModelError naming the file and what is wrong; a missing folder is no error.
  static Models modelsIn(const std::filesystem::path& folder);
  // Span-clustered activity over the default voice-activity detector,
  // analysed as classicalSpans, and the built-in embedder; no model file.
  static Models classicalModels();

  // The silence embedding of a network activity model: exactly
  // 4 × preEncoderWidth bytes of native floats; otherwise ModelError
  // "<file name> is <n> bytes" ("is more than 1048576 bytes" past a
  // mebibyte, which is not read). A value that is not finite, a FIFO or
  // device in the file's place (never waited on) and a file that changed
  // while it was read are ModelErrors too; a file that cannot be opened or
  // read throws std::filesystem::filesystem_error.
  static std::vector<float> readSilenceEmbedding(const std::filesystem::path& file, std::size_t preEncoderWidth);

  // One run over the recording, on the calling thread and up to threads − 1
  // helper threads, all joined before it returns. The progress callback is
  // called from any of them, one call at a time, with increasing shares of
  // the windows finished. The stop is checked between the pieces of the
  // work, so a stop ends the run on every thread within a piece. The result
  // is the same, bit for bit, on any number of threads.
  static Result analyze(const std::filesystem::path& audioFile, const Models& models, const DiarizationTuning& tuning,
                        std::optional<int> numSpeakers, const Progress& progress, const std::stop_token& stopToken,
                        const std::filesystem::path& temporaryDirectory, int threads = 1);

  // The recording as raw samples in a new ".raw" speech-audio file of the folder.
  static DiskBackedSamples diskBackedSource(const std::filesystem::path& audioFile,
                                            const std::filesystem::path& directory,
                                            const std::stop_token& stopToken = {});

  // The usable frame count of one model call; throws DegenerateSegmenterOutput.
  static std::int64_t checkedFrames(std::span<const float> probabilities, std::int64_t outputFrames,
                                    std::int64_t sampleCount, int slots);

  // The audio of one slot's voice in one window; none when the slot is
  // active for less than 0.2 s of it.
  static std::optional<VoiceAudio> voiceAudio(std::span<const float> probabilities, std::int64_t frames, int slots,
                                              int slot, float threshold, std::span<const float> samples);

  // How many callers have drawn their ticket so far (served, running or
  // waiting): lets a caller see that earlier arrivals are queued.
  std::uint64_t ticketsDrawn();

 private:
  template <typename Body>
  auto serialized(Body&& body);
  const Models& ensureModels(const std::stop_token& stopToken);
  Result runDiarization(const std::filesystem::path& audioFile, std::optional<int> numSpeakers,
                        const Progress& progress, const std::stop_token& stopToken);

  DiarizationTuning tuning_;
  ModelLoader loader_;
  std::filesystem::path temporaryDirectory_;
  std::optional<Models> models_;  // touched only by the caller holding the turn
  std::atomic<int> threadBudget_;

  std::mutex mutex_;
  std::condition_variable turnPassed_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace dedava
