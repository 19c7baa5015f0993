/*
 * Checks how the stored state of recordings becomes an ordered list of work in three phases:
 * transcribe, identifySpeakers and selectAudioSource. A snapshot turns one record into a status
 * per phase, a run scope says which phases or recordings a run covers, and the run plan combines
 * the two into a queue, which the overlap plan then regroups into lists of recordings. The tests
 * follow the same path. Those based on the fixture also read transcripts from a package folder,
 * which can reset a record that claims to be finished; the others work on values in memory.
 */
#include "project/source_processing_plan.h"

#include "project/project.h"
#include "project/project_package.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Phase = SourceProcessingPhase;
using Status = SourceProcessingPhaseStatus;
using State = SourceAsset::AnalysisState;
using Speakers = SourceAsset::SpeakerIdentificationState;
using Audio = SourceAsset::AutomaticAudioSelectionState;
using Provenance = SourceAsset::AudioSourceSelectionProvenance;
using Kind = MediaFile::Kind;
using ResumeScope = SourceAsset::AutomaticResumeScope;
// One-letter names keep the case tables below readable as columns of statuses.
constexpr Status P = Status::pending, R = Status::running, C = Status::complete, S = Status::skipped,
                 F = Status::failed;
// Listed in processing order, which the tables, the queue and the meaning of a failure all rely
// on.
constexpr auto T = Phase::transcribe, I = Phase::identifySpeakers, A = Phase::selectAudioSource;

// An automatic audio choice counts as current when its record carries exactly this text.
const std::string currentRevision(SourceAsset::currentAudioSelectionInstrumentRevision);

// Speaker and audio states keep their defaults, so each test sets just what it is about.
// Recordings built with the default path share it and differ by their random identifier.
SourceAsset recording(Kind kind, State state, std::string path = "/recordings/take.mov") {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = std::move(path);
  asset.kind = kind;
  asset.duration = 30;
  asset.analysisState = state;
  return SourceAsset::make(std::move(asset));
}

// One segment is enough, because the tests ask whether a transcript exists and whether a segment
// has a speaker label. Without an argument the segment has no label.
Transcript transcript(std::optional<std::string> speakerId = std::nullopt) {
  TranscriptSegment segment{1, 0, 2, "hello", std::move(speakerId), {}, {}};
  return Transcript({segment}, "en", "model");
}

// The fields up to labels are input; the three statuses and retryEntry are what the snapshot must
// report. labels is passed straight to the constructor, which does not look for labels itself
// here.
struct StatusCase {
  const char* name;
  Kind kind;
  State state;
  std::optional<Phase> failedPhase;
  Speakers speakers;
  Audio audio;
  Provenance provenance;
  std::optional<std::string> revision;
  bool labels;
  Status transcribe, identify, select;
  // The phase a retry should start from, or empty when the record is not in a failed or unreadable
  // state.
  std::optional<Phase> retryEntry;
};

TEST(SourceProcessingSnapshot, StatusOfEveryPhaseOverStatesAndFailures) {
  auto n = std::nullopt;
  Speakers notStarted = Speakers::notStarted;
  Audio audioNotStarted = Audio::notStarted;
  Provenance automatic = Provenance::automatic;
  // A failure also marks speaker identification when transcription failed, and audio selection
  // when identification failed. After a failed transcription, audio selection keeps its own
  // answer: pending for a video, complete with a current verdict, skipped for audio. After failed
  // identification it is failed even for audio. Failure of the last phase leaves the earlier two
  // complete. An unreadable file, or a failure without a phase, fails all three and restarts at
  // transcribe.
  std::vector<StatusCase> cases{
      {"imported video", Kind::video, State::imported, n, notStarted, audioNotStarted, automatic, n, false, P, P, P, n},
      {"inspected audio", Kind::audio, State::inspected, n, notStarted, audioNotStarted, automatic, n, false, P, P, S, n},
      {"unreadable audio", Kind::audio, State::unreadable, n, notStarted, audioNotStarted, automatic, n, false, F, F, F, T},
      {"unreadable video", Kind::video, State::unreadable, n, notStarted, audioNotStarted, automatic, n, false, F, F, F, T},
      {"failed without phase", Kind::video, State::failed, n, notStarted, audioNotStarted, automatic, n, false, F, F, F, T},
      {"transcription failed, video", Kind::video, State::failed, T, notStarted, audioNotStarted, automatic, n, false,
       F, F, P, T},
      {"transcription failed, video with a current verdict", Kind::video, State::failed, T, notStarted, Audio::selected,
       automatic, currentRevision, false, F, F, C, T},
      {"transcription failed, audio", Kind::audio, State::failed, T, notStarted, audioNotStarted, automatic, n, false,
       F, F, S, T},
      {"speakers failed, video", Kind::video, State::failed, I, Speakers::failed, audioNotStarted, automatic, n, false,
       C, F, F, I},
      {"speakers failed, audio", Kind::audio, State::failed, I, Speakers::failed, audioNotStarted, automatic, n, false,
       C, F, F, I},
      {"audio selection failed", Kind::video, State::failed, A, Speakers::identified, audioNotStarted, automatic, n,
       false, C, C, F, A},
      {"failed phase on a transcribed record", Kind::video, State::transcribed, A, Speakers::identified,
       Audio::selected, automatic, currentRevision, false, C, C, F, n},
      {"transcribed, speakers not started", Kind::video, State::transcribed, n, notStarted, audioNotStarted, automatic,
       n, false, C, P, P, n},
      {"transcribed, labels already there", Kind::video, State::transcribed, n, notStarted, audioNotStarted,
       automatic, n, true, C, C, P, n},
      {"labels count only before identification", Kind::audio, State::transcribed, n, Speakers::failed,
       audioNotStarted, automatic, n, true, C, F, S, n},
      {"identifying and selecting", Kind::video, State::transcribed, n, Speakers::identifying, Audio::selecting,
       automatic, n, false, C, R, R, n},
      {"identified, selected now", Kind::video, State::transcribed, n, Speakers::identified, Audio::selected,
       automatic, currentRevision, false, C, C, C, n},
      {"no speakers, camera audio now", Kind::video, State::transcribed, n, Speakers::noSpeakersDetected,
       Audio::skipped, automatic, currentRevision, false, C, C, S, n},
      {"speakers skipped", Kind::video, State::transcribed, n, Speakers::skipped, Audio::notStarted, automatic, n,
       false, C, S, P, n},
      {"automatic verdict of an older revision", Kind::video, State::transcribed, n, Speakers::identified,
       Audio::selected, automatic, std::string("audio-select-v2"), false, C, C, P, n},
      {"automatic skip without a revision", Kind::video, State::transcribed, n, Speakers::identified, Audio::skipped,
       automatic, n, false, C, C, P, n},
      {"user's choice without a revision", Kind::video, State::transcribed, n, Speakers::identified, Audio::selected,
       Provenance::manual, n, false, C, C, C, n},
      {"no speech, video", Kind::video, State::noSpeech, n, notStarted, audioNotStarted, automatic, n, false, S, S, S,
       n},
  };
  for (const auto& c : cases) {
    // The state fields are assigned after make has run, so the snapshot sees exactly the
    // combination in the table, including unusual ones.
    SourceAsset asset = recording(c.kind, c.state);
    asset.failedProcessingPhase = c.failedPhase;
    // Existing labels complete identification while it is notStarted. Once it has run and failed,
    // they no longer hide the failure.
    asset.speakerIdentificationState = c.speakers;
    asset.automaticAudioSelectionState = c.audio;
    asset.defaultAudioSourceProvenance = c.provenance;
    // An automatic selected or skipped result with a missing or different revision falls back to
    // pending, so it is worked out again. A manual choice stays complete without a revision.
    asset.automaticAudioSelectionInstrumentRevision = c.revision;
    SourceProcessingSnapshot snapshot(asset, c.labels);
    EXPECT_EQ(snapshot.assetID, asset.id) << c.name;
    EXPECT_EQ(snapshot.statuses.size(), 3u) << c.name;
    EXPECT_EQ(snapshot.status(T), c.transcribe) << c.name;
    EXPECT_EQ(snapshot.status(I), c.identify) << c.name;
    EXPECT_EQ(snapshot.status(A), c.select) << c.name;
    // A failed phase on a record whose state is transcribed shows as failed but offers no retry
    // entry: the entry follows the record's state and not a single status.
    EXPECT_EQ(snapshot.retryEntryPhase, c.retryEntry) << c.name;
  }
}

// A phase absent from the map is read as pending, so an empty map behaves like a recording that
// has just been added.
TEST(SourceProcessingSnapshot, EmptyStatusesMeanEverythingIsStillToDo) {
  SourceProcessingSnapshot snapshot(Uuid::random(), {}, std::nullopt);
  EXPECT_EQ(snapshot.nextAutomaticPhase(), T);
  EXPECT_TRUE(snapshot.needsAutomaticProcessing());
  for (Phase phase : {T, I, A}) {
    EXPECT_EQ(snapshot.status(phase), P);
    EXPECT_TRUE(snapshot.shouldRun(phase, false));
    EXPECT_TRUE(snapshot.shouldPlan(phase, false));
  }
}

TEST(SourceProcessingSnapshot, RunAndPlanRules) {
  // run asks whether the phase may start now and plan whether it belongs in the queue. The two
  // differ during a forced retry, when later phases are queued before they can start.
  struct Case {
    const char* name;
    std::map<Phase, Status> statuses;
    std::optional<Phase> retryEntry;
    Phase phase;
    bool force;
    bool run, plan;
  };
  // With the retry starting at T, the failed phases after it are planned but may not run yet.
  // Without force even the entry phase stays put.
  std::map<Phase, Status> unreadable{{T, F}, {I, F}, {A, F}};
  // Skipped has two meanings. Audio selection does not apply to an audio recording, so force
  // cannot start it, whereas skipped speaker identification can be run after all.
  std::map<Phase, Status> audioOnly{{T, C}, {I, C}, {A, S}};
  std::map<Phase, Status> transcribedVideo{{T, C}, {I, P}, {A, P}};
  // The retry enters at I. T is already complete, so it is not planned again, although forcing it
  // would be allowed to run.
  std::map<Phase, Status> speakersFailed{{T, C}, {I, F}, {A, F}};
  std::vector<Case> cases{
      {"unreadable: retry entry runs when forced", unreadable, T, T, true, true, true},
      {"unreadable: entry needs force", unreadable, T, T, false, false, false},
      {"unreadable: later failure waits for the retry", unreadable, T, I, true, false, true},
      {"unreadable: audio selection planned on a forced retry", unreadable, T, A, true, false, true},
      {"skipped audio selection never runs", audioOnly, std::nullopt, A, true, false, false},
      {"skipped audio selection unforced", audioOnly, std::nullopt, A, false, false, false},
      {"complete phase only when forced", audioOnly, std::nullopt, I, true, true, true},
      {"complete phase unforced", audioOnly, std::nullopt, T, false, false, false},
      {"pending phase", transcribedVideo, std::nullopt, I, false, true, true},
      {"forced retry skips complete phases", speakersFailed, I, T, true, true, false},
      {"forced retry of the failed phase", speakersFailed, I, I, true, true, true},
      {"forced retry plans the failure after the entry", speakersFailed, I, A, true, false, true},
      {"skipped speakers rerun when forced", {{T, C}, {I, S}, {A, P}}, std::nullopt, I, true, true, true},
  };
  for (const auto& c : cases) {
    SourceProcessingSnapshot snapshot(Uuid::random(), c.statuses, c.retryEntry);
    EXPECT_EQ(snapshot.shouldRun(c.phase, c.force), c.run) << c.name;
    EXPECT_EQ(snapshot.shouldPlan(c.phase, c.force), c.plan) << c.name;
  }
  // Failed phases are never picked up automatically, so with all three failed there is no next
  // phase.
  EXPECT_FALSE(SourceProcessingSnapshot(Uuid::random(), unreadable, T).nextAutomaticPhase());
  // A running phase still counts as the next one, ahead of A, which is missing from the map and so
  // pending.
  EXPECT_EQ(SourceProcessingSnapshot(Uuid::random(), {{T, C}, {I, R}}, std::nullopt).nextAutomaticPhase(), I);
}

// The method takes no package and answers from the record alone: if the saved transcript turned
// out to be missing, should transcription start over?
TEST(SourceProcessingSnapshot, MissingPackageTranscriptRule) {
  struct Case {
    State state;
    std::optional<Phase> failedPhase;
    std::optional<std::string> message;
    bool retry;
  };
  std::string missing(SourceAsset::missingSavedTranscriptFailureMessage);
  // transcribed and noSpeech both claim that transcription finished, so a missing transcript
  // contradicts them. A failed record qualifies with the phase identifySpeakers together with the
  // exact missing-transcript message; either one alone is not enough.
  std::vector<Case> cases{
      {State::imported, std::nullopt, std::nullopt, false},
      {State::inspected, std::nullopt, std::nullopt, false},
      {State::unreadable, std::nullopt, std::nullopt, false},
      {State::transcribed, std::nullopt, std::nullopt, true},
      {State::noSpeech, std::nullopt, std::nullopt, true},
      {State::failed, I, missing, true},
      {State::failed, I, std::string("Diarization failed."), false},
      {State::failed, T, missing, false},
      {State::failed, std::nullopt, missing, false},
  };
  for (const auto& c : cases) {
    SourceAsset asset = recording(Kind::audio, c.state);
    asset.failedProcessingPhase = c.failedPhase;
    asset.failureMessage = c.message;
    EXPECT_EQ(asset.shouldRetryMissingPackageTranscript(), c.retry) << static_cast<int>(c.state);
  }
}

// Gives every test its own empty package folder, so a transcript saved by one test cannot make
// another test's record look complete.
class SnapshotFromPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = testing::freshTestFolder("zareve-snapshot");
  }
  void TearDown() override { fs::remove_all(package_); }

  // A transcribed, identified video whose audio was chosen automatically.
  static SourceAsset finishedVideo() {
    SourceAsset asset = recording(Kind::video, State::transcribed);
    asset.speakerIdentificationState = Speakers::identified;
    asset.automaticAudioSelectionState = Audio::selected;
    // Needed for the audio choice to count as complete; otherwise it would be pending whatever the
    // package holds.
    asset.automaticAudioSelectionInstrumentRevision = currentRevision;
    // An arbitrary marker. Tests pass the same text to make when the candidates are unchanged and
    // another text when they have changed.
    asset.automaticAudioSelectionCandidateSetDigest = "set-1";
    asset.defaultAudioSourceAssetID = Uuid::random();
    asset.defaultAudioSourceCandidates = {
        SourceAsset::DefaultAudioSourceCandidate::make(*asset.defaultAudioSourceAssetID, "/r/a.wav", 0, 1, 0)};
    asset.clips = {ClipCandidate::llm(Uuid::random(), 1, 4, std::nullopt, "why", "quote", std::nullopt)};
    return asset;
  }

  fs::path package_;
};

// The record says everything is done, but the package holds no transcript. All three phases return
// to pending, since speakers and audio choice are not kept without it, and this counts as ordinary
// work with no retry entry.
TEST_F(SnapshotFromPackageTest, TranscriptGoneFromThePackageMeansTranscribingAgain) {
  SourceAsset stored = finishedVideo();
  // Gives the reset one more field that it could disturb, for the comparison with the earlier copy
  // below.
  stored.automaticResumePhase = A;
  SourceAsset before = stored;
  auto snapshot = SourceProcessingSnapshot::make(stored, package_, "set-1", false);
  EXPECT_EQ(snapshot.status(T), P);
  EXPECT_EQ(snapshot.status(I), P);
  EXPECT_EQ(snapshot.status(A), P);
  EXPECT_FALSE(snapshot.retryEntryPhase);
  // The reset applies to what the snapshot reports. The caller's record must stay unchanged.
  EXPECT_EQ(stored, before);

  // Without a package nothing is reset.
  auto withoutPackage = SourceProcessingSnapshot::make(stored, std::nullopt, "set-1", false);
  EXPECT_EQ(withoutPackage.status(T), C);
  EXPECT_EQ(withoutPackage.status(A), C);

  // With the sidecar in place the record is taken as it is.
  DedavaProjectPackage::saveTranscript(transcript(), package_, stored.id);
  // The same arguments as the first call now give complete statuses; the transcript saved under
  // this record's identifier is the only difference.
  auto withSidecar = SourceProcessingSnapshot::make(stored, package_, "set-1", false);
  EXPECT_EQ(withSidecar.status(T), C);
  EXPECT_EQ(withSidecar.status(I), C);
  EXPECT_EQ(withSidecar.status(A), C);
}

// A failed record normally needs a forced retry. This particular failure is turned back into
// pending phases instead, so an automatic run picks it up.
TEST_F(SnapshotFromPackageTest, MissingSavedTranscriptFailureIsResetToo) {
  SourceAsset stored = recording(Kind::audio, State::failed);
  stored.failedProcessingPhase = I;
  stored.failureMessage = std::string(SourceAsset::missingSavedTranscriptFailureMessage);
  auto snapshot = SourceProcessingSnapshot::make(stored, package_, "", false);
  EXPECT_EQ(snapshot.status(T), P);
  EXPECT_EQ(snapshot.status(I), P);
  EXPECT_FALSE(snapshot.retryEntryPhase);
}

TEST_F(SnapshotFromPackageTest, FailedAudioSelectionWithItsTranscriptHasNoRetryEntry) {
  SourceAsset stored = recording(Kind::video, State::failed);
  stored.failedProcessingPhase = A;
  stored.speakerIdentificationState = Speakers::identified;
  DedavaProjectPackage::saveTranscript(transcript(), package_, stored.id);
  auto snapshot = SourceProcessingSnapshot::make(stored, package_, "", false);
  // make offers no retry entry for failed audio selection when the transcript is present, although
  // the phase itself is still reported as failed.
  EXPECT_FALSE(snapshot.retryEntryPhase);
  EXPECT_EQ(snapshot.status(T), C);
  EXPECT_EQ(snapshot.status(A), F);
  // Built directly from the record, without a package, the same failure does name its entry phase.
  // Callers get different answers depending on which way they build the snapshot.
  EXPECT_EQ(SourceProcessingSnapshot(stored, false).retryEntryPhase, A);
}

TEST_F(SnapshotFromPackageTest, AutomaticVerdictForAnotherCandidateSetIsPending) {
  SourceAsset stored = finishedVideo();
  // Nothing is saved in the package here: a transcript held in memory is enough to keep the record
  // from being reset.
  stored.transcript = transcript();
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "set-1", false).status(A), C);
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "set-2", false).status(A), P);
  // A missing digest is treated like a different one, since nothing shows which candidates the
  // verdict was based on.
  stored.automaticAudioSelectionCandidateSetDigest.reset();
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "set-1", false).status(A), P);
  // A choice made by hand does not depend on the candidate set, so it stays complete with the
  // digest missing and another set passed in.
  stored.defaultAudioSourceProvenance = Provenance::manual;
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "set-2", false).status(A), C);
}

TEST_F(SnapshotFromPackageTest, SpeakerLabelsCountOnlyWithTheRosterFlag) {
  SourceAsset stored = recording(Kind::audio, State::transcribed);
  stored.transcript = transcript("S1");
  // Identification is complete only if the flag is true and a segment has a label. The next two
  // checks remove the flag and then the label.
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", true).status(I), C);
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", false).status(I), P);
  stored.transcript = transcript();
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", true).status(I), P);

  // From the sidecar when the transcript is not in memory.
  stored.transcript.reset();
  // Uses a new label, saved in the file alone, so a complete status can only come from reading the
  // package.
  DedavaProjectPackage::saveTranscript(transcript("S2"), package_, stored.id);
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", true).status(I), C);
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", false).status(I), P);
  // An unreadable sidecar carries no labels.
  fs::path sidecar = DedavaProjectPackage::transcriptURL(package_, stored.id);
  fs::remove(sidecar);
  { std::FILE* file = std::fopen(sidecar.c_str(), "w"); std::fputs("{broken", file); std::fclose(file); }
  // Broken JSON must not escape as an exception: the snapshot is still built, with identification
  // pending.
  EXPECT_EQ(SourceProcessingSnapshot::make(stored, package_, "", true).status(I), P);
}

TEST(SourceProcessingRunScope, ResumeScopeFromTheRecordsMarkers) {
  Project project;
  project.sourceAssets = {recording(Kind::video, State::transcribed), recording(Kind::video, State::transcribed)};
  // Without a resume marker on any record there is nothing to resume, so the result is empty and
  // not a scope covering no recordings.
  EXPECT_FALSE(SourceProcessingRunScope::resume(project));

  project.sourceAssets[0].markAutomaticResumePhase(I, ResumeScope::fullAnalysis);
  project.sourceAssets[1].markAutomaticResumePhase(T, ResumeScope::singlePhase);
  auto scope = SourceProcessingRunScope::resume(project);
  // Stops the test here if either value is missing, because the lines below dereference both.
  ASSERT_TRUE(scope && scope->assetPhaseMap());
  EXPECT_EQ(*scope->assetPhaseMap(),
            (SourceProcessingRunScope::AssetPhases{{project.sourceAssets[0].id, {I, A}},
                                                   {project.sourceAssets[1].id, {T}}}));

  // A later record with the same identifier replaces the earlier entry.
  SourceAsset twin = project.sourceAssets[0];
  twin.markAutomaticResumePhase(A, ResumeScope::fullAnalysis);
  project.sourceAssets.push_back(twin);
  EXPECT_EQ(SourceProcessingRunScope::resume(project)->assetPhaseMap()->at(twin.id), (std::set<Phase>{A}));
}

TEST(SourceProcessingRunScope, MarkerScopeAndRequests) {
  SourceAsset asset = recording(Kind::video, State::transcribed);
  // The record holds the scope that automatic does not use, so the checks show who decides:
  // assetPhases follows the record in both directions, while automatic answers fullAnalysis
  // regardless.
  asset.automaticResumeScope = ResumeScope::singlePhase;
  EXPECT_EQ(SourceProcessingRunScope::phases({T}).markerScope(asset), ResumeScope::singlePhase);
  EXPECT_EQ(SourceProcessingRunScope::assetPhases({}).markerScope(asset), ResumeScope::singlePhase);
  EXPECT_EQ(SourceProcessingRunScope::automatic().markerScope(asset), ResumeScope::fullAnalysis);
  asset.automaticResumeScope = ResumeScope::fullAnalysis;
  EXPECT_EQ(SourceProcessingRunScope::assetPhases({}).markerScope(asset), ResumeScope::fullAnalysis);

  // A finished audio recording. It is requested only when force is set and the scope contains a
  // phase that can run again; its skipped audio selection never qualifies.
  SourceProcessingSnapshot done(Uuid::random(), {{T, C}, {I, C}, {A, S}}, std::nullopt);
  EXPECT_FALSE(SourceProcessingRunScope::automatic().shouldRequest(done, false));
  EXPECT_TRUE(SourceProcessingRunScope::automatic().shouldRequest(done, true));
  EXPECT_FALSE(SourceProcessingRunScope::phases({A}).shouldRequest(done, true));
  EXPECT_TRUE(SourceProcessingRunScope::phases({I}).shouldRequest(done, true));
  // The phase is right but belongs to another identifier, so this recording is not requested.
  EXPECT_FALSE(SourceProcessingRunScope::assetPhases({{Uuid::random(), {I}}}).shouldRequest(done, true));
  EXPECT_TRUE(SourceProcessingRunScope::assetPhases({{done.assetID, {I}}}).shouldRequest(done, true));

  EXPECT_EQ(SourceProcessingRunScope::phases({T}), SourceProcessingRunScope::phases({T}));
  EXPECT_NE(SourceProcessingRunScope::phases({T}), SourceProcessingRunScope::phases({I}));
  // Both are empty, yet they are different kinds of scope, and comparing the contents alone would
  // treat them as equal.
  EXPECT_NE(SourceProcessingRunScope::phases({}), SourceProcessingRunScope::assetPhases({}));
  EXPECT_EQ(hashValue(SourceProcessingRunScope::automatic()), hashValue(SourceProcessingRunScope::automatic()));
}

// A recording already being processed stays in the request but gets no new stages, which would
// repeat work under way.
TEST(SourceProcessingRunPlan, RunningRecordingIsRequestedButGetsNoStage) {
  std::vector<SourceAsset> assets{recording(Kind::audio, State::inspected, "/r/a.wav"),
                                  recording(Kind::audio, State::inspected, "/r/b.wav"),
                                  recording(Kind::audio, State::inspected, "/r/c.wav")};
  // The running recording is named by its path and not by its identifier. The snapshot map is
  // empty, so the plan works out the statuses from the records themselves.
  SourceProcessingRunPlan plan(assets, {}, {"/r/b.wav"}, false, SourceProcessingRunScope::automatic());
  EXPECT_EQ(plan.requestedAssets, assets);
  EXPECT_EQ(plan.requestedURLs(), (std::set<fs::path>{"/r/a.wav", "/r/b.wav", "/r/c.wav"}));
  for (const auto& stage : plan.targetStages) EXPECT_NE(stage.assetID, assets[1].id);
  EXPECT_EQ(plan.targetStages.size(), 4u);  // transcribe and identify of a and c
}

TEST(SourceProcessingRunPlan, TwoVideosQueuePhaseMajorWithTheEarlierNextPhaseFirst) {
  SourceAsset first = recording(Kind::video, State::transcribed, "/r/first.mov");
  first.speakerIdentificationState = Speakers::identified;
  SourceAsset second = recording(Kind::video, State::inspected, "/r/second.mov");
  // The second video has no entry on purpose: snapshots that are passed in and ones derived from
  // the record must work together in one plan.
  std::map<Uuid, SourceProcessingSnapshot> snapshots{{first.id, SourceProcessingSnapshot(first, false)}};
  SourceProcessingRunPlan plan({first, second}, snapshots, {}, false, SourceProcessingRunScope::automatic());
  // The queue runs phase by phase, and within a phase the recording with the earlier next phase
  // goes first. The second video starts at T and the first at A, so in the A phase the second
  // precedes the first despite the input order.
  EXPECT_EQ(plan.targetStages, (std::vector<SourceProcessingQueueEntry>{
                                   {second.id, T}, {second.id, I}, {second.id, A}, {first.id, A}}));
  // Sorting affects the stages only; the requested recordings keep their input order.
  EXPECT_EQ(plan.requestedAssets, (std::vector<SourceAsset>{first, second}));
}

TEST(SourceProcessingRunPlan, ScopesLimitTheQueue) {
  SourceAsset a = recording(Kind::video, State::inspected);
  SourceAsset b = recording(Kind::audio, State::transcribed);
  // b comes first in the input, but a's next automatic phase (transcribe) is earlier.
  std::vector<SourceProcessingSnapshot> snapshots{SourceProcessingSnapshot(b, false), SourceProcessingSnapshot(a, false)};
  EXPECT_EQ(SourceProcessingRunPlan::queue(snapshots, false, SourceProcessingRunScope::phases({I})),
            (std::vector<SourceProcessingQueueEntry>{{a.id, I}, {b.id, I}}));
  EXPECT_EQ(SourceProcessingRunPlan::queue(snapshots, false, SourceProcessingRunScope::assetPhases({{a.id, {T, A}}})),
            (std::vector<SourceProcessingQueueEntry>{{a.id, T}, {a.id, A}}));
  // b is already transcribed and appears only because force is true. a would be queued either way.
  EXPECT_EQ(SourceProcessingRunPlan::queue(snapshots, true, SourceProcessingRunScope::phases({T})),
            (std::vector<SourceProcessingQueueEntry>{{a.id, T}, {b.id, T}}));
}

// Three shapes of work: a goes through all phases, b needs speakers only, and c needs audio
// selection only. Each list keeps the order of the stages passed in.
TEST(SourceProcessingOverlapPlan, RegroupsStagesForTheWaveAndTheChains) {
  Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  SourceProcessingOverlapPlan plan({{a, T}, {a, I}, {b, I}, {a, A}, {c, A}});
  EXPECT_EQ(plan.transcribeAssetIDs, (std::vector<Uuid>{a}));
  EXPECT_EQ(plan.identifyAssetIDs, (std::vector<Uuid>{a, b}));
  EXPECT_EQ(plan.chainAssetIDs, (std::vector<Uuid>{a, c}));
  // b has no transcription in this plan to wait for, so its identification can start at once,
  // unlike that of a.
  EXPECT_EQ(plan.immediateIdentifyAssetIDs, (std::vector<Uuid>{b}));
  // c enters with its last phase alone, so it is listed apart from a, whose chain follows its own
  // earlier stages.
  EXPECT_EQ(plan.waveEndChainAssetIDs, (std::vector<Uuid>{c}));
}

}  // namespace
}  // namespace dedava
