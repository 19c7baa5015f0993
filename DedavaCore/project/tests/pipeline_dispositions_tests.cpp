/*
 * Checks how the outcome of an analysis run becomes project and recording state. One group of
 * tests builds projects for failed and abandoned runs, each with a single recording, and collects
 * the texts sent to the report callback. Another group judges plain values: an empty transcript
 * gives a disposition, diarizer turns pass or throw, and transcript and speakers together give an
 * identification state. All input is built in memory, and no test creates the recordings that its
 * paths name.
 */
#include "project/pipeline_dispositions.h"

#include "testsupport/non_finite.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using D = MiningPipelineDispositions;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;
using testing::inf;
using testing::nan;

struct Reports {
  std::vector<std::string> texts;
  D::FailedPhaseReport callback() {
    // The closure keeps a pointer to this object, so the Reports must stay in place for as long as
    // the callback can be called.
    return [this](const std::string& text) { texts.push_back(text); };
  }
};

TEST(PipelineDispositions, UninspectedFailureGivesAnUnreadableRecordingKindByExtension) {
  struct Case {
    const char* path;
    MediaFile::Kind kind;
  };
  // The extension decides the kind, whatever its letter case: M4A counts as audio. A path without
  // an extension falls to video, as mov does.
  for (const auto& c : std::vector<Case>{{"/r/talk.M4A", MediaFile::Kind::audio},
                                         {"/r/talk.wv", MediaFile::Kind::audio},
                                         {"/r/talk.mov", MediaFile::Kind::video},
                                         {"/r/talk", MediaFile::Kind::video}}) {
    Reports reports;
    // The nullopt stands for a file that was never inspected. A hash is passed along all the same,
    // and the checks below require that neither the recording nor the project keeps it.
    Project project = D::failedProject(D::TranscriptionPreparationFailure("The file is damaged.", std::nullopt,
                                                                          std::string(64, 'a')),
                                       c.path, reports.callback());
    EXPECT_EQ(reports.texts, (std::vector<std::string>{"Inspect failed: The file is damaged."})) << c.path;
    ASSERT_EQ(project.sourceAssets.size(), 1u);
    const SourceAsset& recording = project.sourceAssets[0];
    EXPECT_EQ(recording.kind, c.kind) << c.path;
    EXPECT_EQ(project.kind, c.kind) << c.path;
    EXPECT_EQ(recording.duration, 0);
    EXPECT_EQ(recording.analysisState, State::unreadable);
    EXPECT_FALSE(recording.failedProcessingPhase);
    EXPECT_FALSE(recording.contentHash);
    EXPECT_FALSE(project.contentHash);
    // The words "Inspect failed:" go to the report alone; the stored messages keep the plain text.
    EXPECT_EQ(recording.failureMessage, "The file is damaged.");
    EXPECT_EQ(project.failureMessage, "The file is damaged.");
    // The project and its one recording share an id and a time, so either can be matched to the
    // other.
    EXPECT_EQ(recording.id, project.id);
    EXPECT_EQ(recording.importedAt, project.createdAt);
    EXPECT_EQ(recording.displayName, std::filesystem::path(c.path).filename().string());
    EXPECT_EQ(project.packageProvenance, Project::PackageProvenance::user);
    EXPECT_FALSE(project.name);
  }
}

TEST(PipelineDispositions, InspectedFailureFailsTheTranscription) {
  Reports reports;
  auto file = MediaFile::make("/r/Take 2.mov", MediaFile::Kind::video, 42.5, MediaFile::VideoProperties{640, 360, 25},
                              true);
  // With an inspected file, kind, duration and video properties come from that file, and the hash
  // is kept on both recording and project. The failure then counts against the transcribe phase,
  // where an uninspected file would be marked unreadable, and the report carries no prefix.
  Project project = D::failedProject(D::TranscriptionPreparationFailure("Audio could not be prepared.", file,
                                                                        std::string(64, 'c')),
                                     "/r/Take 2.mov", reports.callback());
  EXPECT_EQ(reports.texts, (std::vector<std::string>{"Audio could not be prepared."}));
  const SourceAsset& recording = project.sourceAssets.at(0);
  EXPECT_EQ(recording.analysisState, State::failed);
  EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::transcribe);
  EXPECT_EQ(recording.kind, MediaFile::Kind::video);
  EXPECT_EQ(recording.duration, 42.5);
  EXPECT_EQ(recording.videoProperties, file.videoProperties);
  EXPECT_EQ(recording.contentHash, std::string(64, 'c'));
  EXPECT_EQ(project.contentHash, recording.contentHash);
  EXPECT_EQ(project.duration, 42.5);
  EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::notStarted);
  EXPECT_TRUE(recording.clips.empty());
  EXPECT_FALSE(recording.transcript);
}

TEST(PipelineDispositions, AbandonedRunProjectAndItsTest) {
  Reports reports;
  Project project = D::abandonedRunProject("/r/talk.mov", reports.callback());
  const std::string message = "Analysis was cancelled before it finished. Nothing was saved; retry to run it again.";
  EXPECT_EQ(reports.texts, (std::vector<std::string>{message}));
  EXPECT_EQ(project.failureMessage, message);
  const SourceAsset& recording = project.sourceAssets.at(0);
  // The recording stays imported without a failure of its own; the message sits on the project.
  // Its kind is audio although the path ends in .mov, so the rule by extension from the first test
  // does not apply here.
  EXPECT_EQ(recording.analysisState, State::imported);
  EXPECT_EQ(recording.kind, MediaFile::Kind::audio);
  EXPECT_FALSE(recording.failureMessage);
  EXPECT_EQ(recording.id, project.id);
  EXPECT_EQ(recording.importedAt, project.createdAt);
  EXPECT_TRUE(D::isAbandonedRun(project));

  // Nothing but the message changes in this loop, so the message alone is enough to undo the
  // match. The comparison is exact: no text, a small first letter or one trailing space each make
  // it fail.
  for (std::optional<std::string> other : {std::optional<std::string>(),
                                           std::optional<std::string>("analysis was cancelled before it finished. "
                                                                      "Nothing was saved; retry to run it again."),
                                           std::optional<std::string>(message + " ")}) {
    project.failureMessage = other;
    EXPECT_FALSE(D::isAbandonedRun(project));
  }
}

// Keeps two cases apart: nullopt gives a transcript without coverage, while an empty list gives
// coverage with nothing unread.
Transcript emptyTranscript(std::optional<std::vector<TranscriptUnreadRange>> unread) {
  std::optional<TranscriptCoverage> coverage;
  if (unread) coverage = TranscriptCoverage::make(10, {}, {}, unread);
  return Transcript({}, "en", "model", std::nullopt, coverage);
}

TranscriptUnreadRange unread(double start, double end, std::string criterion, std::optional<float> peak) {
  TranscriptUnreadRange range;
  range.start = start;
  range.end = end;
  range.criterion = std::move(criterion);
  range.peakAbsoluteAmplitude = peak;
  return range;
}

TEST(PipelineDispositions, EmptyTranscriptJudgement) {
  // A single segment makes the transcript count as spoken, and then there is no disposition at
  // all.
  Transcript spoken({TranscriptSegment{1, 0, 1, "hi", {}, {}, {}}}, "en", "model");
  EXPECT_FALSE(D::emptyTranscriptDisposition(spoken, "talk.wav"));

  struct Case {
    const char* name;
    std::optional<std::vector<TranscriptUnreadRange>> ranges;
    std::optional<std::string> failedText;
  };
  const std::string tail = "That is a failed decode, not silence — the words are very probably there. Retry to "
                           "transcribe it again.";
  // A range with a peak of 0 is digital silence and is left out, while a range without a peak
  // counts as refused. In "two refused" the lengths 1.2 and 2 add up to 3.2s; the range from 5 to
  // 6 is dropped together with its criterion c. Criteria are sorted and named once, so b, a prints
  // as a, b, and a, a, b does too.
  std::vector<Case> cases{
      {"no coverage", std::nullopt, std::nullopt},
      {"no unread ranges", std::vector<TranscriptUnreadRange>{}, std::nullopt},
      {"only digital silence", std::vector{unread(1, 2, "x", 0.0f), unread(3, 4, "y", 0.0f)}, std::nullopt},
      {"two refused", std::vector{unread(0, 1.2, "b", 0.5f), unread(2, 4, "a", std::nullopt), unread(5, 6, "c", 0.0f)},
       "Transcription produced no words for talk.wav: the recognizer refused 2 decoded windows covering 3.2s (a, b). " +
           tail},
      {"one refused", std::vector{unread(1, 1.5, "nemotron.repetition", 0.25f)},
       "Transcription produced no words for talk.wav: the recognizer refused 1 decoded window covering 0.5s "
       "(nemotron.repetition). " + tail},
      {"repeated criteria once", std::vector{unread(0, 1, "a", 0.1f), unread(1, 2, "a", 0.1f), unread(2, 3, "b", 0.1f)},
       "Transcription produced no words for talk.wav: the recognizer refused 3 decoded windows covering 3.0s (a, b). " +
           tail},
  };
  for (const auto& c : cases) {
    auto disposition = D::emptyTranscriptDisposition(emptyTranscript(c.ranges), "talk.wav");
    // An empty transcript must get a disposition in each row; failedText then tells which of the
    // two kinds it is.
    ASSERT_TRUE(disposition) << c.name;
    if (c.failedText) {
      EXPECT_EQ(*disposition, D::EmptyTranscriptDisposition::failedDecode(*c.failedText)) << c.name;
    } else {
      EXPECT_EQ(*disposition, D::EmptyTranscriptDisposition::noSpeech()) << c.name;
    }
  }
}

TEST(PipelineDispositions, DiarizerTurnsAreCheckedInOrder) {
  struct Case {
    std::vector<SpeakerTurn> turns;
    std::optional<std::string> detail;
  };
  // The number in the text is the turn's position counted from 1, and checking stops at the first
  // bad turn. In the last row turn 2 is reported for its missing speaker, although turn 3 ends
  // before it starts. A turn of no length, a negative start and an end that is not finite are
  // refused as well. The second row shows that a turn may begin exactly where the one before it
  // ended.
  std::vector<Case> cases{
      {{}, std::nullopt},
      {{{"S1", 0, 1.5}, {"S2", 1.5, 3}}, std::nullopt},
      {{{"S1", 0, 1}, {"S1", 0, 0}}, "turn 2 runs 0.0–0.0 s"},
      {{{"S1", -0.5, 2}}, "turn 1 runs -0.5–2.0 s"},
      {{{"S1", 1, nan}}, "turn 1 runs 1.0–nan s"},
      {{{"S1", 1, inf}}, "turn 1 runs 1.0–inf s"},
      {{{"S1", 3, 2.25}, {"", -1, 0}}, "turn 1 runs 3.0–2.25 s"},
      {{{"S1", 0, 1}, {"", 1, 2}, {"S1", 5, 4}}, "turn 2 has no speaker"},
  };
  for (const auto& c : cases) {
    try {
      D::validateDiarizerTurns(c.turns);
      // Reached when nothing was thrown, so the row must expect no detail; the handler below
      // asserts the reverse.
      EXPECT_FALSE(c.detail);
    } catch (const D::MalformedDiarizerOutput& error) {
      ASSERT_TRUE(c.detail) << error.what();
      EXPECT_EQ(error.detail(), *c.detail);
      EXPECT_EQ(std::string(error.what()), "the diarizer returned malformed turns (" + *c.detail + ")");
    }
  }
}

TEST(PipelineDispositions, SpeakerIdentificationStateAfterDiarization) {
  // The two segments differ in whether their fifth field is set. Here it holds an empty string,
  // and being present is enough: without speakers, this segment leads to notStarted and the plain
  // one to noSpeakersDetected.
  TranscriptSegment labelled{1, 0, 1, "a", std::string(""), {}, {}};
  TranscriptSegment plain{2, 1, 2, "b", {}, {}, {}};
  Speaker speaker;
  speaker.id = "X/S1";
  struct Case {
    std::vector<TranscriptSegment> segments;
    bool hasSpeakers;
    bool diarizerRan;
    SpeakerState expected;
  };
  // The state is skipped when the diarizer did not run, even if a speaker is passed in as in the
  // fourth row, and also when the transcript has no segments.
  std::vector<Case> cases{
      {{labelled, plain}, true, true, SpeakerState::identified},
      {{labelled}, false, true, SpeakerState::notStarted},
      {{plain}, false, true, SpeakerState::noSpeakersDetected},
      {{plain}, true, false, SpeakerState::skipped},
      {{}, false, true, SpeakerState::skipped},
  };
  for (const auto& c : cases) {
    std::vector<Speaker> speakers;
    if (c.hasSpeakers) speakers.push_back(speaker);
    EXPECT_EQ(D::speakerIdentificationState(Transcript(c.segments, "en", "m"), speakers, c.diarizerRan), c.expected);
  }
}

TEST(PipelineDispositions, FailedSpeakerIdentificationMarksTheFirstRecordingOnly) {
  // No callback is given here, so the project has to be built without one to call.
  Project project = D::abandonedRunProject("/r/a.wav", {});
  SourceAsset second = project.sourceAssets[0];
  // The copy gets its own id, and second keeps its state from before the call so that the
  // recording in the project can be compared with it afterwards.
  second.id = Uuid::random();
  project.sourceAssets.push_back(second);
  Transcript transcript({TranscriptSegment{1, 0, 1, "a", {}, {}, {}}}, "en", "m");
  D::markSpeakerIdentificationFailed(project, transcript, "Speakers could not be told apart.");
  EXPECT_EQ(project.failureMessage, "Speakers could not be told apart.");
  const SourceAsset& first = project.sourceAssets[0];
  EXPECT_EQ(first.analysisState, State::failed);
  EXPECT_EQ(first.failedProcessingPhase, SourceProcessingPhase::identifySpeakers);
  EXPECT_EQ(first.failureMessage, "Speakers could not be told apart.");
  EXPECT_EQ(first.speakerIdentificationState, SpeakerState::failed);
  EXPECT_EQ(first.transcript, transcript);
  EXPECT_EQ(project.sourceAssets[1], second);

  // Without recordings there is no first one to mark. The message still goes on the project, and
  // no recording may be added to hold the rest.
  Project empty;
  D::markSpeakerIdentificationFailed(empty, transcript, "m");
  EXPECT_EQ(empty.failureMessage, "m");
  EXPECT_TRUE(empty.sourceAssets.empty());
}

TEST(PipelineDispositions, ErrorRecordsCarryTheirTexts) {
  D::SavedTranscriptFailure saved(SourceProcessingPhase::identifySpeakers, "The saved transcript is unreadable.");
  EXPECT_EQ(saved.phase(), SourceProcessingPhase::identifySpeakers);
  EXPECT_EQ(saved.message(), "The saved transcript is unreadable.");
  EXPECT_EQ(D::SpeakerIdentificationFailure("No voices.").message(), "No voices.");
}

}  // namespace
}  // namespace dedava
