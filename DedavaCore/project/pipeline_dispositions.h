// What the analysis pipeline hands back when a recording fails or ends in an
// edge outcome: the project of a recording that could not be prepared or of
// a cancelled run, the judgement of an empty transcript, the check of the
// diarizer's turns and the speaker-identification outcome, plus the small
// error records the pipeline throws. Pure functions apart from the failure
// report they are given. DedavaMiningPipeline derives from this type, so
// these read as DedavaMiningPipeline::failedProject and so on.
#pragma once

#include "media/media_file.h"
#include "project/project.h"
#include "project/source_asset.h"
#include "project/source_processing_phase.h"
#include "speakers/speaker_records.h"
#include "transcript/transcript.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct MiningPipelineDispositions {
  static constexpr std::string_view abandonedRunMessage =
      "Analysis was cancelled before it finished. Nothing was saved; retry to run it again.";

  // What an empty transcript means: no speech, or a decode that failed (with its text).
  struct EmptyTranscriptDisposition {
    enum class Kind { noSpeech, failedDecode };
    Kind kind = Kind::noSpeech;
    std::string message;  // only for failedDecode

    static EmptyTranscriptDisposition noSpeech() { return {Kind::noSpeech, {}}; }
    static EmptyTranscriptDisposition failedDecode(std::string message) { return {Kind::failedDecode, std::move(message)}; }
    bool operator==(const EmptyTranscriptDisposition&) const = default;
  };

  // "the diarizer returned malformed turns (<detail>)"
  class MalformedDiarizerOutput : public std::runtime_error {
   public:
    explicit MalformedDiarizerOutput(std::string detail)
        : std::runtime_error("the diarizer returned malformed turns (" + detail + ")"), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

   private:
    std::string detail_;
  };

  class SpeakerIdentificationFailure : public std::runtime_error {
   public:
    explicit SpeakerIdentificationFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
  };

  // A recording's saved transcript could not be read or written back; `phase` must run again.
  class SavedTranscriptFailure : public std::runtime_error {
   public:
    SavedTranscriptFailure(SourceProcessingPhase phase, const std::string& message)
        : std::runtime_error(message), phase_(phase) {}
    SourceProcessingPhase phase() const { return phase_; }
    std::string message() const { return what(); }

   private:
    SourceProcessingPhase phase_;
  };

  // A recording whose preparation for transcription failed; `file` is absent
  // when inspecting it failed.
  class TranscriptionPreparationFailure : public std::runtime_error {
   public:
    TranscriptionPreparationFailure(const std::string& message, std::optional<MediaFile> file,
                                    std::optional<std::string> contentHash)
        : std::runtime_error(message), file_(std::move(file)), contentHash_(std::move(contentHash)) {}
    std::string message() const { return what(); }
    const std::optional<MediaFile>& file() const { return file_; }
    const std::optional<std::string>& contentHash() const { return contentHash_; }

   private:
    std::optional<MediaFile> file_;
    std::optional<std::string> contentHash_;
  };

  // The pipeline's progress callback for its failed phase, given the phase's
  // text; called synchronously before the function returns.
  using FailedPhaseReport = std::function<void(const std::string& failedPhaseText)>;

  // A fresh one-recording project for the file: the recording shares the
  // project's new id, is imported now and named after the file.
  static Project recordingProject(const std::filesystem::path& url, MediaFile::Kind kind, double duration,
                                  std::optional<MediaFile::VideoProperties> videoProperties,
                                  std::optional<std::string> contentHash, std::vector<Person> people = {});

  // One failed (inspected) or unreadable (not inspected) recording in its own
  // project; the recording shares the project's identifier.
  static Project failedProject(const TranscriptionPreparationFailure& failure, const std::filesystem::path& url,
                               const FailedPhaseReport& progress);
  // The project of a cancelled run: one imported recording, the abandoned-run message.
  static Project abandonedRunProject(const std::filesystem::path& url, const FailedPhaseReport& progress);
  static bool isAbandonedRun(const Project& project);

  // None when the transcript has a segment.
  static std::optional<EmptyTranscriptDisposition> emptyTranscriptDisposition(const Transcript& transcript,
                                                                              std::string_view displayName);
  // Throws MalformedDiarizerOutput naming the first bad turn, counted from 1.
  static void validateDiarizerTurns(const std::vector<SpeakerTurn>& turns);
  static SourceAsset::SpeakerIdentificationState speakerIdentificationState(const Transcript& transcript,
                                                                            const std::vector<Speaker>& speakers,
                                                                            bool diarizerRan);
  // The project's message, and its first recording failed in identifySpeakers.
  static void markSpeakerIdentificationFailed(Project& project, const Transcript& transcript,
                                              const std::string& message);
};

}  // namespace dedava
