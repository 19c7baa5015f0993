/*
 * Builds the project that records how a run on one recording ended when it gave no usable result,
 * and decides what an empty transcript, the diarizer's turns and the speaker labels mean for it.
 * The failure paths gather their facts in one struct, pass through recordingProject for a
 * one-asset project, and then stamp state and messages on that asset. The functions keep no state
 * between calls; progress callbacks are optional and are tested before use.
 */
#include "project/pipeline_dispositions.h"

#include "foundation/file_url.h"
#include "foundation/format.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <set>

namespace dedava {

namespace fs = std::filesystem;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;

namespace {

// The defaults describe a recording nothing is known about: abandonedRunProject passes them
// unchanged, giving an audio asset of duration 0 in state imported, with no failure of its own.
struct RecordingFacts {
  MediaFile::Kind kind = MediaFile::Kind::audio;
  double duration = 0;
  std::optional<std::string> contentHash;
  std::optional<MediaFile::VideoProperties> videoProperties;
  State state = State::imported;
  std::optional<std::string> failureMessage;
  std::optional<SourceProcessingPhase> failedPhase;
};

// The one-recording project of a run that produced nothing usable.
Project singleRecordingProject(const fs::path& url, const RecordingFacts& facts,
                               std::optional<std::string> projectFailureMessage) {
  Project project = MiningPipelineDispositions::recordingProject(url, facts.kind, facts.duration,
                                                                 facts.videoProperties, facts.contentHash);
  // front() is valid because recordingProject always puts exactly one asset in the list.
  SourceAsset& recording = project.sourceAssets.front();
  recording.analysisState = facts.state;
  recording.failureMessage = facts.failureMessage;
  recording.failedProcessingPhase = facts.failedPhase;
  project.failureMessage = std::move(projectFailureMessage);
  return project;
}

// The shortest text that reads back as the same number, a whole number keeping ".0".
std::string shortestWithPoint(double value) {
  std::string text = formatShortest(value);
  // Text with a point, an exponent, "inf" or "nan" is left alone; "12" becomes "12.0".
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// The project and its single asset share one id and one timestamp, taken once here.
Project MiningPipelineDispositions::recordingProject(const fs::path& url, MediaFile::Kind kind, double duration,
                                                     std::optional<MediaFile::VideoProperties> videoProperties,
                                                     std::optional<std::string> contentHash,
                                                     std::vector<Person> people) {
  Uuid id = Uuid::random();
  TimePoint now = std::chrono::system_clock::now();
  SourceAsset fields;
  fields.id = id;
  fields.url = url;
  fields.importedAt = now;
  fields.kind = kind;
  fields.duration = duration;
  // Copied, not moved, because the project below takes the same hash.
  fields.contentHash = contentHash;
  fields.videoProperties = std::move(videoProperties);
  SourceAsset recording = SourceAsset::make(std::move(fields), lastPathComponent(url));
  return Project::make(id, std::nullopt, url, std::move(contentHash), kind, duration, now,
                       std::vector<SourceAsset>{std::move(recording)}, std::nullopt, {}, std::move(people),
                       Project::PackageProvenance::user, std::nullopt);
}

// Whether the failure carries a file decides the outcome. With one, the recording had been
// inspected, so its facts are kept and the asset is failed in the transcribe phase. Without one,
// the kind comes from the URL, the duration stays 0, and the asset is unreadable with no failed
// phase. Either way the message lands on both asset and project, and progress is reported once.
Project MiningPipelineDispositions::failedProject(const TranscriptionPreparationFailure& failure, const fs::path& url,
                                                  const FailedPhaseReport& progress) {
  std::string message = failure.message();
  RecordingFacts facts;
  facts.failureMessage = message;
  if (const auto& file = failure.file()) {
    facts.kind = file->kind;
    facts.duration = file->duration;
    facts.videoProperties = file->videoProperties;
    facts.contentHash = failure.contentHash();
    facts.state = State::failed;
    facts.failedPhase = SourceProcessingPhase::transcribe;
  } else {
    if (progress) progress("Inspect failed: " + message);
    facts.kind = MediaFile::kindNamedBy(url);
    facts.state = State::unreadable;
  }
  Project project = singleRecordingProject(url, facts, message);
  if (failure.file() && progress) progress(message);
  return project;
}

Project MiningPipelineDispositions::abandonedRunProject(const fs::path& url, const FailedPhaseReport& progress) {
  if (progress) progress(std::string(abandonedRunMessage));
  return singleRecordingProject(url, RecordingFacts{}, std::string(abandonedRunMessage));
}

bool MiningPipelineDispositions::isAbandonedRun(const Project& project) {
  // The message text itself is the marker, so a project stored with one wording is no longer
  // recognized once the constant changes. A project without a message compares unequal.
  return project.failureMessage == abandonedRunMessage;
}

// Returns nothing when the transcript has segments. Otherwise unread ranges decide: digitally
// silent ones are ignored, and a single other range turns "no speech" into a failed decode.
// Missing coverage counts as no speech.
std::optional<MiningPipelineDispositions::EmptyTranscriptDisposition>
MiningPipelineDispositions::emptyTranscriptDisposition(const Transcript& transcript, std::string_view displayName) {
  if (!transcript.segments().empty()) return std::nullopt;
  std::vector<TranscriptUnreadRange> refused;
  if (transcript.coverage() && transcript.coverage()->unreadRanges) {
    for (const auto& range : *transcript.coverage()->unreadRanges) {
      if (!range.isDigitallySilent()) refused.push_back(range);
    }
  }
  if (refused.empty()) return EmptyTranscriptDisposition::noSpeech();

  double seconds = 0;
  // A set names each criterion once and in sorted order, so the message does not depend on range
  // order. Two ranges of 30 and 12.5 seconds refused for the same criterion read "2 decoded
  // windows covering 42.5s" with that criterion once.
  std::set<std::string> criteria;
  for (const auto& range : refused) {
    seconds += range.duration();
    criteria.insert(range.criterion);
  }
  std::string criteriaText;
  for (const auto& criterion : criteria) {
    if (!criteriaText.empty()) criteriaText += ", ";
    criteriaText += criterion;
  }
  std::string windows = refused.size() == 1 ? "1 decoded window"
                                            : formatInteger(static_cast<std::int64_t>(refused.size())) +
                                                  " decoded windows";
  return EmptyTranscriptDisposition::failedDecode(
      "Transcription produced no words for " + std::string(displayName) + ": the recognizer refused " + windows +
      " covering " + formatFixed(seconds, 1) + "s (" + criteriaText +
      "). That is a failed decode, not silence — the words are very probably there. Retry to transcribe it again.");
}

// Throws at the first bad turn, naming it by a number counted from 1; an empty list passes.
void MiningPipelineDispositions::validateDiarizerTurns(const std::vector<SpeakerTurn>& turns) {
  for (std::size_t index = 0; index < turns.size(); ++index) {
    const SpeakerTurn& turn = turns[index];
    std::string number = formatInteger(static_cast<std::int64_t>(index + 1));
    // The finite test is needed because an infinite end would satisfy the ordering. A turn of zero
    // length is refused too: a second turn from 4 to 4 gives "turn 2 runs 4.0–4.0 s".
    bool timesAreGood = std::isfinite(turn.start) && std::isfinite(turn.end) && turn.start >= 0 && turn.start < turn.end;
    if (!timesAreGood) {
      throw MalformedDiarizerOutput("turn " + number + " runs " + shortestWithPoint(turn.start) + "–" +
                                    shortestWithPoint(turn.end) + " s");
    }
    if (turn.speakerId.empty()) throw MalformedDiarizerOutput("turn " + number + " has no speaker");
  }
}

// Labels in the transcript win over diarizerRan: one labelled segment is enough for identified,
// provided there are speakers to refer to; labels without any speaker give notStarted.
SpeakerState MiningPipelineDispositions::speakerIdentificationState(const Transcript& transcript,
                                                                    const std::vector<Speaker>& speakers,
                                                                    bool diarizerRan) {
  const auto& segments = transcript.segments();
  bool labelled = std::any_of(segments.begin(), segments.end(),
                              [](const TranscriptSegment& segment) { return segment.speakerId.has_value(); });
  if (labelled) return speakers.empty() ? SpeakerState::notStarted : SpeakerState::identified;
  // Without labels, noSpeakersDetected needs both segments and a diarizer run. An empty transcript
  // is skipped even when the diarizer ran.
  return !segments.empty() && diarizerRan ? SpeakerState::noSpeakersDetected : SpeakerState::skipped;
}

// Changes the project in place. The project message is set even when there are no assets;
// otherwise only the first asset is marked.
void MiningPipelineDispositions::markSpeakerIdentificationFailed(Project& project, const Transcript& transcript,
                                                                 const std::string& message) {
  project.failureMessage = message;
  if (project.sourceAssets.empty()) return;
  SourceAsset& first = project.sourceAssets.front();
  first.analysisState = State::failed;
  first.failureMessage = message;
  first.failedProcessingPhase = SourceProcessingPhase::identifySpeakers;
  // The transcript is kept on the failed asset, so the finished words survive a failure in the
  // later speaker phase.
  first.transcript = transcript;
  first.speakerIdentificationState = SpeakerState::failed;
}

}  // namespace dedava
