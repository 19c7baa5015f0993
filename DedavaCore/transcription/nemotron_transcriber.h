// The production speech transcriber: its decode-configuration identity, the
// instruction sent with every window, the language of what was heard, the
// windowed reading of a recording's speech spans through the speech helper,
// and the assembly of the transcript with its coverage and summary line.
// The run and the helper management are in nemotron_transcriber.cpp, reading
// in nemotron_reading_windows.cpp, assembly and language in
// nemotron_transcript_assembly.cpp.
//
// The transcriber owns at most one helper process and keeps it between
// recordings; a dead helper or a failed decode stage is replaced on the next
// run, releaseResources() stops it. A start under way is shared by every
// caller; one that ends after a release is stopped, not adopted. A release
// while a transcription runs (or waits for its turn) is refused: the helper
// is never stopped under a recording it reads.
#pragma once

#include "speechkit/voice_activity.h"
#include "transcript/transcript.h"
#include "transcription/media_transcribing.h"
#include "transcription/nemotron_reading.h"
#include "transcription/nemotron_speech_models.h"
#include "transcription/nemotron_speech_server.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class MappedFloatWAV;

// The samples a reading takes its windows from (the mapped working WAV, or
// samples in memory in tests).
class SpeechSampleSource {
 public:
  virtual ~SpeechSampleSource() = default;
  virtual std::size_t count() const = 0;
  // Calls the function with the samples [lower, upper).
  virtual void withSamples(std::size_t lower, std::size_t upper,
                           const std::function<void(std::span<const float>)>& function) const = 0;
};

class InMemorySamples final : public SpeechSampleSource {
 public:
  explicit InMemorySamples(std::span<const float> samples) : samples_(samples) {}
  std::size_t count() const override { return samples_.size(); }
  void withSamples(std::size_t lower, std::size_t upper,
                   const std::function<void(std::span<const float>)>& function) const override {
    function(samples_.subspan(lower, upper - lower));
  }

 private:
  std::span<const float> samples_;
};

class MappedSamples final : public SpeechSampleSource {
 public:
  explicit MappedSamples(const MappedFloatWAV& wav) : wav_(wav) {}
  std::size_t count() const override;
  void withSamples(std::size_t lower, std::size_t upper,
                   const std::function<void(std::span<const float>)>& function) const override;

 private:
  const MappedFloatWAV& wav_;
};

class UnsupportedSourceLanguage : public std::runtime_error {
 public:
  explicit UnsupportedSourceLanguage(std::string language);
  const std::string& language() const { return language_; }

 private:
  std::string language_;
};

class NemotronTranscriber final : public MediaTranscribing {
 public:
  static constexpr std::string_view typeName = "DedavaCore.NemotronTranscriber";

  // Times a named stage of a run ("speech.decode", ...); the operation gets
  // the context to carry on. The project layer passes its processing
  // timeline in; by default the stage just runs.
  using StageRecording = std::function<void(std::string_view stage, const TaskContext& task,
                                            const std::function<void(const TaskContext&)>& operation)>;

  struct Options {
    // Where the working WAV is written; by default the private temporary folder.
    std::optional<std::filesystem::path> scratchDirectory;
    // The voice-activity detector of a run; by default Silero VAD from its installed weights.
    std::function<std::unique_ptr<VoiceActivityDetector>()> voiceActivity;
    // Puts the default detector's weights in place first (the application
    // passes the speaker-model installer's); none uses what is installed.
    SpeechKitModels::Install installSpeechKitModels;
    StageRecording recordStage;
    // Finds the helper program; by default the environment override, then the installation.
    std::function<std::filesystem::path()> resolveBinary;
    NemotronSpeechServerTiming serverTiming;
  };

  NemotronTranscriber(std::shared_ptr<NemotronSpeechModelInstalling> bootstrap, std::filesystem::path serviceDirectory,
                      Options options = {});
  ~NemotronTranscriber() override;

  MediaTranscriptionRequestIdentity requestedTranscriptionIdentity() const override { return requested_; }
  MediaTranscriptionRequestIdentity transcriptionIdentity(const std::optional<std::string>& sourceLanguage) const override;

  Transcript transcribe(const MediaFile& file, const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                        const TaskContext& task) override;
  // Throws UnsupportedSourceLanguage and TranscriberError before any work,
  // then the errors of the stage that failed.
  Transcript transcribe(const MediaFile& file, const std::optional<std::string>& sourceLanguage,
                        const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                        const TaskContext& task) override;
  // Stops the helper and any helper start, unless a transcription runs or
  // waits (then it is refused and logged); never fails.
  void releaseResources() override;
  // Transcriptions running or waiting for their turn now.
  int activeTranscriptions() const;

  // The running helper, started when there is none or it has died.
  std::shared_ptr<NemotronSpeechServer> ensureServer(const NemotronSpeechModels::Installed& models,
                                                     const TaskContext& task);

  static constexpr std::string_view modelIdentifier = "nemotron-3.5-transcribe-30b-a4b-ad-q2_0_m";
  static constexpr std::array<int, 3> levels{600, 120, 30};
  static constexpr int sampleRate = 16000;

  // The reading's rules, by their constants.
  static constexpr double cutSearchSeconds = 5.0;     // a window ends at the quietest point of its last seconds
  static constexpr double quietWindowSeconds = 0.1;   // the quiet point is searched in windows this long
  static constexpr std::int64_t cutSearchSamples = 80000;
  static constexpr std::int64_t quietWindowSamples = 1600;
  static constexpr std::int64_t repetitionCount = 20;
  static constexpr double missedSpeechSeconds = 5.0;  // detected speech a reply may not pass over
  static constexpr double wordMargin = 1.0;           // around words in speech checks
  static constexpr double skippedGapSeconds = 7.0;    // gaps between words checked for skipped speech
  static constexpr double earliestFactor = 0.1;       // of the window: earliest keepable sentence end, least advance
  static constexpr double fallbackAdvance = 0.5;
  static constexpr std::int64_t smallAdvancesGivingUp = 8;
  static constexpr double resumeLead = 0.3;

  // The twelve lines naming every rule that shapes the output.
  static std::vector<std::string> decodeConfigurationIdentity(const NemotronSpeechModels::Pins& pins);
  // The identity of a request: twelve lines, or thirteen with a source language first.
  static MediaTranscriptionRequestIdentity transcriptionIdentity(const NemotronSpeechModels::Pins& pins,
                                                                 const std::optional<std::string>& sourceLanguage);
  static constexpr std::string_view stoppedWhileLoading = "its server was stopped while loading";

  // ---- language and assembly ------------------------------------------------

  static std::string instruction(const std::optional<std::string>& sourceLanguage);
  // The dominant language's code ("en", "de", "ja"), none for empty or undetermined text.
  static std::optional<std::string> dominantLanguage(std::string_view text);

  struct ReadResult {
    std::vector<std::vector<TranscriptWord>> spanWords;
    std::vector<TranscriptCoverageRange> emptyReadings;
    std::vector<TranscriptUnreadRange> unread;
    std::int64_t readings = 0;
    std::int64_t cutShort = 0;
    std::int64_t continuations = 0;
    std::int64_t rereadInPieces = 0;
    std::vector<std::int64_t> speakerTags;
    std::optional<std::string> language;
    bool operator==(const ReadResult&) const = default;
  };

  // Sentence segments within each span, numbered across spans in reading order.
  static std::vector<TranscriptSegment> segments(const std::vector<std::vector<TranscriptWord>>& spanWords,
                                                 const std::optional<std::string>& language);

  struct Assembly {
    Transcript transcript;
    std::string summaryLine;
  };
  // The transcript of a reading with its coverage and digest, and the summary
  // line (which is also written to the log).
  static Assembly assemble(const ReadResult& result, std::size_t spanCount, const TranscriptDetectedSpeech& detected,
                           double sourceDuration, const std::optional<std::string>& sourceLanguage,
                           const MediaTranscriptionRequestIdentity& identity);
  // "criterion@Ns+Ms" of one unread record.
  static std::string unreadSummary(const TranscriptUnreadRange& range);

  // ---- windowed reading ------------------------------------------------------

  // Seconds of detected speech (sorted ranges) between two times.
  static double speech(const std::vector<TranscriptCoverageRange>& ranges, double from, double to);

  // Reads the spans (seconds) window by window; progress gets the reading
  // fraction 0...1. Recognizer errors and cancellation are rethrown.
  static ReadResult read(const std::vector<TranscriptCoverageRange>& spans,
                         std::vector<TranscriptCoverageRange> detectedSpeech, const SpeechSampleSource& audio,
                         NemotronRecognizing& recognizer, const std::optional<std::string>& sourceLanguage,
                         const std::function<void(double)>& progress, const TaskContext& task = {});

 private:
  using Start = std::shared_future<std::shared_ptr<NemotronSpeechServer>>;
  void beginStart(const std::filesystem::path& binary, const NemotronSpeechModels::Installed& models,
                  const TaskContext& task);
  void stage(std::string_view name, const TaskContext& task, const std::function<void(const TaskContext&)>& operation) const;
  ReadResult readOnServer(const std::vector<TranscriptCoverageRange>& spans, const TranscriptDetectedSpeech& detected,
                          const MappedFloatWAV& audio, const NemotronSpeechModels::Installed& models,
                          const std::optional<std::string>& sourceLanguage, const ProgressCallback& progress,
                          const LifecycleCallback& lifecycle, const TaskContext& task);

  std::shared_ptr<NemotronSpeechModelInstalling> bootstrap_;
  std::filesystem::path serviceDirectory_;
  Options options_;
  MediaTranscriptionRequestIdentity requested_;

  std::mutex operationMutex_;  // one transcription at a time
  mutable std::mutex mutex_;   // the fields below
  int activeTranscriptions_ = 0;
  std::shared_ptr<NemotronSpeechServer> server_;
  // The start under way; a release retires it, so a start that is no longer
  // here when it ends is stopped instead of adopted.
  std::shared_ptr<Start> starting_;
  std::shared_ptr<std::stop_source> startStop_;
};

}  // namespace dedava
