/*
 * Checks the operations that change a source record after import: taking over the result of a
 * processing run, choosing its default audio source, and moving the marker of the phase to resume
 * at. Adoption copies some fields from the run's project and keeps others, with a snapshot from
 * before the run as the fallback. Audio selection stores the choice together with its provenance,
 * reason, ranked candidates and candidate set digest. The choice and the marker are linked, since
 * some selection calls clear a marker that stands at the audio phase and others leave it.
 */
#include "project/project.h"
#include "project/source_asset.h"
#include "testsupport/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using State = SourceAsset::AnalysisState;
using Speakers = SourceAsset::SpeakerIdentificationState;
using Audio = SourceAsset::AutomaticAudioSelectionState;
using Provenance = SourceAsset::AudioSourceSelectionProvenance;
using ResumeScope = SourceAsset::AutomaticResumeScope;
using Candidate = SourceAsset::DefaultAudioSourceCandidate;
using Phase = SourceProcessingPhase;

using testing::nan;

// Each call gives a new identifier. The 60 seconds and the 1280x720 frame are what the adoption
// tests expect to see replaced or dropped.
SourceAsset video(State state = State::transcribed) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/recordings/talk.mov";
  asset.kind = MediaFile::Kind::video;
  asset.duration = 60;
  asset.videoProperties = MediaFile::VideoProperties{1280, 720, 25};
  asset.analysisState = state;
  return SourceAsset::make(std::move(asset));
}

Transcript oneSegmentTranscript() { return Transcript({TranscriptSegment{1, 0, 2, "hi", {}, {}, {}}}, "en", "model"); }

// Builds the project that a run hands back, with the recording as its single source. The project's
// failure message is separate from the recording's, so a test can tell which of the two was
// adopted. The summary is refreshed last, once the source list is filled.
Project minedProject(const SourceAsset& mined, std::optional<std::string> failureMessage = std::nullopt) {
  Project project;
  project.id = mined.id;
  project.sourceAssets = {mined};
  project.failureMessage = std::move(failureMessage);
  project.refreshSourceSummary();
  return project;
}

AudioSync::Candidate tested(Uuid id, double score = 0.5) { return {id, "/r/" + id.text() + ".wav", 1, score, 0}; }

// ---- adoption ----------------------------------------------------------------------

TEST(SourceAssetAdoption, NoSpeechKeepsTheUsersClipsAndDropsTheModels) {
  SourceAsset stored = video();
  auto own = ClipCandidate::manual(Uuid::random(), 1, 2, std::nullopt, "mine", "q", std::nullopt);
  auto proposed = ClipCandidate::llm(Uuid::random(), 3, 4, std::nullopt, "model", "q", std::nullopt);
  // The user's clip stands second, so keeping just the first clip would not pass.
  stored.clips = {proposed, own};
  SourceAsset mined = stored;
  mined.analysisState = State::noSpeech;
  // A transcript is supplied on purpose although the state is noSpeech: adoption has to drop it
  // instead of copying it.
  mined.transcript = oneSegmentTranscript();
  stored.adoptMinedResult(minedProject(mined), stored, false);
  EXPECT_EQ(stored.analysisState, State::noSpeech);
  EXPECT_EQ(stored.clips, (std::vector<ClipCandidate>{own}));
  EXPECT_FALSE(stored.transcript);
}

TEST(SourceAssetAdoption, TakesTheResultsStateAndKeepsTheRecordsOwnFields) {
  SourceAsset stored = video(State::inspected);
  stored.automaticResumePhase = Phase::transcribe;
  stored.automaticAudioSelectionState = Audio::selected;
  SourceAsset mined = stored;
  // Identifier and url differ from the stored record's so that copying the whole recording over it
  // would show up below.
  mined.id = Uuid::random();
  mined.url = "/elsewhere.mov";
  mined.analysisState = State::failed;
  mined.failedProcessingPhase = Phase::identifySpeakers;
  mined.failureMessage = "from the recording";
  mined.speakerIdentificationState = Speakers::failed;
  mined.transcript = oneSegmentTranscript();
  mined.videoProperties = MediaFile::VideoProperties{1920, 1080, 30};
  mined.transcriptDecodedThisRun = true;
  SourceAsset before = stored;
  // Both messages are set and differ. The project's message is the one adopted, ahead of the
  // recording's.
  stored.adoptMinedResult(minedProject(mined, std::string("from the project")), before, true);
  EXPECT_EQ(stored.id, before.id);
  EXPECT_EQ(stored.url, before.url);
  EXPECT_EQ(stored.analysisState, State::failed);
  EXPECT_EQ(stored.failedProcessingPhase, Phase::identifySpeakers);
  EXPECT_EQ(stored.failureMessage, "from the project");
  EXPECT_EQ(stored.speakerIdentificationState, Speakers::failed);
  EXPECT_EQ(stored.transcript, oneSegmentTranscript());
  EXPECT_EQ(stored.videoProperties, mined.videoProperties);
  EXPECT_FALSE(stored.transcriptDurationClamp);  // decoded this run without a clamp
  // The run reports nothing about these two, so the resume marker and the audio selection have to
  // survive from the stored record.
  EXPECT_EQ(stored.automaticResumePhase, Phase::transcribe);
  EXPECT_EQ(stored.automaticAudioSelectionState, Audio::selected);
}

TEST(SourceAssetAdoption, DigestFollowsTheContentHash) {
  struct Case {
    const char* name;
    std::optional<std::string> resultHash;
    std::optional<std::string> resultDigest;
    std::optional<std::string> expectedDigest;
  };
  std::string oldHash(64, '1'), newHash(64, '2'), oldDigest(64, 'a'), newDigest(64, 'b');
  // A digest describes the content behind its hash. The old one therefore stays while the hash is
  // the same or not reported, and goes once a new hash arrives without a digest, since the pair
  // would otherwise describe two different contents.
  std::vector<Case> cases{
      {"new hash without a digest", newHash, std::nullopt, std::nullopt},
      {"same hash without a digest", oldHash, std::nullopt, oldDigest},
      {"no hash reported", std::nullopt, std::nullopt, oldDigest},
      {"new hash with a digest", newHash, newDigest, newDigest},
  };
  for (const auto& c : cases) {
    SourceAsset stored = video();
    stored.contentHash = oldHash;
    stored.contentDigest = oldDigest;
    SourceAsset mined = stored;
    mined.contentHash = c.resultHash;
    mined.contentDigest = c.resultDigest;
    stored.adoptMinedResult(minedProject(mined), stored, false);
    // A result without a hash does not erase the stored one: in the third case the hash remains
    // oldHash.
    EXPECT_EQ(stored.contentHash, c.resultHash ? c.resultHash : oldHash) << c.name;
    EXPECT_EQ(stored.contentDigest, c.expectedDigest) << c.name;
  }
}

TEST(SourceAssetAdoption, EmptyProjectFallsBackToTheSnapshotBeforeTheRun) {
  SourceAsset stored = video(State::failed);
  stored.failedProcessingPhase = Phase::transcribe;
  stored.failureMessage = "old";
  stored.transcript = oneSegmentTranscript();
  SourceAsset snapshot = stored;
  // This is the one difference between snapshot and stored record, so the value checked at the end
  // can come from nowhere else.
  snapshot.speakerIdentificationState = Speakers::noSpeakersDetected;
  // No sources at all, so there is no recording to copy from. Kind and duration are then read from
  // the project itself: 12 seconds replace the 60.
  Project empty;
  empty.kind = MediaFile::Kind::audio;
  empty.duration = 12;
  stored.adoptMinedResult(empty, snapshot, true);
  // The record goes back to imported, and the failure, transcript and video properties of the
  // earlier run are cleared with it.
  EXPECT_EQ(stored.analysisState, State::imported);
  EXPECT_FALSE(stored.failedProcessingPhase);
  EXPECT_FALSE(stored.failureMessage);
  EXPECT_FALSE(stored.transcript);
  EXPECT_FALSE(stored.videoProperties);
  EXPECT_EQ(stored.kind, MediaFile::Kind::audio);
  EXPECT_EQ(stored.duration, 12);
  EXPECT_EQ(stored.speakerIdentificationState, Speakers::noSpeakersDetected);
}

TEST(SourceAssetAdoption, ClampIsTakenOnlyFromAFreshDecodeOrAClamp) {
  Transcript::MediaDurationClampRecord clamp{60, 1, 0, 61};
  SourceAsset stored = video();
  stored.transcriptDurationClamp = clamp;
  SourceAsset other = video();
  // No clamp and no fresh decode: the result says nothing about clamping, so the stored record of
  // it stays.
  stored.adoptTranscriptDurationClamp(other);
  EXPECT_EQ(stored.transcriptDurationClamp, clamp);
  // After a fresh decode a missing clamp has a meaning, namely that none was needed, so the old
  // one is removed.
  other.transcriptDecodedThisRun = true;
  stored.adoptTranscriptDurationClamp(other);
  EXPECT_FALSE(stored.transcriptDurationClamp);
  // The reverse case: no fresh decode but a clamp is present, and its presence is enough for it to
  // be taken over.
  other.transcriptDecodedThisRun = false;
  other.transcriptDurationClamp = clamp;
  stored.adoptTranscriptDurationClamp(other);
  EXPECT_EQ(stored.transcriptDurationClamp, clamp);
}

// ---- audio selection ---------------------------------------------------------------

TEST(SourceAssetAudioSelection, RankingKeepsTheMatchersOrderWithoutRepeatsUpToTwelve) {
  Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  // The source a occurs twice and its first entry wins, so its score is 0.1 and not 0.5. The list
  // is not sorted by score either: b stays second with 0.9. A score that is not a number is stored
  // as 0.
  auto ranked = SourceAsset::rankedAudioCandidates({tested(a, 0.1), tested(b, 0.9), tested(a, 0.5), tested(c, nan)});
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].sourceAssetID, a);
  EXPECT_EQ(ranked[0].score, 0.1);
  EXPECT_EQ(ranked[1].sourceAssetID, b);
  EXPECT_EQ(ranked[2].sourceAssetID, c);
  EXPECT_EQ(ranked[2].score, 0);

  std::vector<AudioSync::Candidate> many;
  // Fifteen distinct entries exceed the limit of twelve, and the last three are cut.
  for (int i = 0; i < 15; ++i) many.push_back(tested(Uuid::random()));
  auto kept = SourceAsset::rankedAudioCandidates(many);
  ASSERT_EQ(kept.size(), 12u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].sourceAssetID, many[i].sourceAssetID);
}

TEST(SourceAssetAudioSelection, AutomaticChoiceOutsideTheListStandsFirst) {
  std::vector<Candidate> candidates;
  for (int i = 0; i < 12; ++i) candidates.push_back(Candidate::fromCandidate(tested(Uuid::random())));
  // Offset and drift rate are not numbers here, as when no usable timing was found. The record
  // then stores no offset at all and a drift rate of 0, while the candidate entry, which holds
  // plain numbers, gets 0 for both.
  AudioSync::Choice choice{Uuid::random(), "/r/zoom.wav", nan, nan, 0.8, "Matched the speech onsets."};
  SourceAsset asset = video();
  asset.automaticResumePhase = Phase::selectAudioSource;
  asset.applyAutomaticAudioSelection(choice, candidates, "set", std::nullopt);
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::selected);
  EXPECT_EQ(asset.defaultAudioSourceProvenance, Provenance::automatic);
  EXPECT_EQ(asset.defaultAudioSourceAssetID, choice.sourceAssetID);
  EXPECT_EQ(asset.defaultAudioSourceMediaPath, "/r/zoom.wav");
  EXPECT_FALSE(asset.defaultAudioSourceOffset);
  EXPECT_EQ(asset.defaultAudioSourceDriftRate, 0);
  EXPECT_EQ(asset.defaultAudioSourceReason, choice.reason);
  EXPECT_EQ(asset.automaticAudioSelectionInstrumentRevision, std::string(SourceAsset::currentAudioSelectionInstrumentRevision));
  EXPECT_EQ(asset.automaticAudioSelectionCandidateSetDigest, "set");
  ASSERT_EQ(asset.defaultAudioSourceCandidates.size(), 12u);
  EXPECT_EQ(asset.defaultAudioSourceCandidates[0],
            Candidate::make(choice.sourceAssetID, "/r/zoom.wav", 0, 0.8, 0));
  // The list was already full with twelve. Putting the choice in front moves each entry back by
  // one, so the last slot holds candidates[10] and candidates[11] is dropped.
  EXPECT_EQ(asset.defaultAudioSourceCandidates[11], candidates[10]);
  EXPECT_EQ(asset.automaticResumePhase, Phase::selectAudioSource);  // an automatic verdict leaves the marker

  // A choice already listed keeps the list as ranked.
  asset.applyAutomaticAudioSelection(AudioSync::Choice{candidates[3].sourceAssetID, "/x", 1, 0, 1, "r"}, candidates,
                                     "set", std::nullopt);
  EXPECT_EQ(asset.defaultAudioSourceCandidates, candidates);
}

TEST(SourceAssetAudioSelection, AutomaticSkipClearsTheChoiceAndKeepsTheReason) {
  SourceAsset asset = video();
  // Fills the choice fields first, so that the checks below show them being cleared and not just
  // left empty.
  asset.applyManualAudioSelection({Uuid::random(), "/r/a.wav", 2, 0.001, 1, "picked"});
  auto candidate = Candidate::fromCandidate(tested(Uuid::random()));
  // No choice is passed, which means skipped, and the reason comes from the last argument. The
  // repeated candidate is stored once.
  asset.applyAutomaticAudioSelection(std::nullopt, {candidate, candidate}, "set-2", std::string("No match."));
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::skipped);
  EXPECT_EQ(asset.defaultAudioSourceProvenance, Provenance::automatic);
  EXPECT_FALSE(asset.defaultAudioSourceAssetID);
  EXPECT_FALSE(asset.defaultAudioSourceMediaPath);
  EXPECT_FALSE(asset.defaultAudioSourceOffset);
  EXPECT_EQ(asset.defaultAudioSourceReason, "No match.");
  EXPECT_EQ(asset.defaultAudioSourceCandidates, (std::vector<Candidate>{candidate}));
  EXPECT_EQ(asset.automaticAudioSelectionCandidateSetDigest, "set-2");
}

TEST(SourceAssetAudioSelection, ManualChoiceClearsTheSetDigestButKeepsCandidates) {
  SourceAsset asset = video();
  auto candidate = Candidate::fromCandidate(tested(Uuid::random()));
  asset.applyAutomaticAudioSelection(std::nullopt, {candidate}, "set", std::string("none"));
  // The marker stands at the audio phase with the narrower scope. The manual choice settles that
  // phase, so it has to clear the marker and return the scope to fullAnalysis.
  asset.markAutomaticResumePhase(Phase::selectAudioSource, ResumeScope::singlePhase);
  asset.applyManualAudioSelection({Uuid::random(), "/r/b.wav", 1.5, 0.002, 0.7, "Chosen by you."});
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::selected);
  EXPECT_EQ(asset.defaultAudioSourceProvenance, Provenance::manual);
  EXPECT_EQ(asset.defaultAudioSourceOffset, 1.5);
  EXPECT_EQ(asset.defaultAudioSourceDriftRate, 0.002);
  // The digest belongs to an automatic verdict on one set of candidates. Keeping it here would tie
  // the user's own choice to that set.
  EXPECT_FALSE(asset.automaticAudioSelectionCandidateSetDigest);
  EXPECT_EQ(asset.defaultAudioSourceCandidates, (std::vector<Candidate>{candidate}));
  EXPECT_FALSE(asset.automaticResumePhase);
  EXPECT_EQ(asset.automaticResumeScope, ResumeScope::fullAnalysis);
}

TEST(SourceAssetAudioSelection, CameraAudioWithTheGivenProvenance) {
  SourceAsset asset = video();
  // A separate audio source is chosen first, so that going back to the camera's own audio has
  // something to clear.
  asset.applyManualAudioSelection({Uuid::random(), "/r/b.wav", 1, 0, 1, "picked"});
  asset.markAutomaticResumePhase(Phase::identifySpeakers, ResumeScope::fullAnalysis);
  // The provenance is stored as passed, here locked, and a digest that is passed in is kept,
  // unlike with a manual choice.
  asset.useCameraAudioAsDefault(Provenance::locked, std::string("set"), std::string("Camera audio."));
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::skipped);
  EXPECT_EQ(asset.defaultAudioSourceProvenance, Provenance::locked);
  EXPECT_FALSE(asset.defaultAudioSourceAssetID);
  EXPECT_EQ(asset.defaultAudioSourceReason, "Camera audio.");
  EXPECT_EQ(asset.automaticAudioSelectionCandidateSetDigest, "set");
  EXPECT_EQ(asset.automaticResumePhase, Phase::identifySpeakers);  // a marker at another phase stays
}

TEST(SourceAssetAudioSelection, BeginAndReset) {
  SourceAsset asset = video();
  auto candidate = Candidate::fromCandidate(tested(Uuid::random()));
  asset.applyAutomaticAudioSelection(AudioSync::Choice{candidate.sourceAssetID, "/x", 1, 0, 1, "r"}, {candidate},
                                     "set", std::nullopt);
  // Starting a selection removes the old choice and its reason at once, so they cannot be taken
  // for the new result. Revision, set digest and candidates remain until a verdict or a reset.
  asset.beginAutomaticAudioSelection();
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::selecting);
  EXPECT_FALSE(asset.defaultAudioSourceAssetID);
  EXPECT_FALSE(asset.defaultAudioSourceReason);
  EXPECT_TRUE(asset.automaticAudioSelectionInstrumentRevision);
  EXPECT_EQ(asset.automaticAudioSelectionCandidateSetDigest, "set");
  EXPECT_EQ(asset.defaultAudioSourceCandidates.size(), 1u);

  asset.markAutomaticResumePhase(Phase::selectAudioSource, ResumeScope::singlePhase);
  // Reset goes further than begin: it also removes the revision, the set digest and a marker at
  // the audio phase. The argument decides about the candidates, which stay with false.
  asset.resetAutomaticAudioSelection(false);
  EXPECT_EQ(asset.automaticAudioSelectionState, Audio::notStarted);
  EXPECT_FALSE(asset.automaticAudioSelectionInstrumentRevision);
  EXPECT_FALSE(asset.automaticAudioSelectionCandidateSetDigest);
  EXPECT_EQ(asset.defaultAudioSourceCandidates.size(), 1u);
  EXPECT_FALSE(asset.automaticResumePhase);
  // A second reset on an already reset record is allowed, and with true it empties the candidate
  // list.
  asset.resetAutomaticAudioSelection(true);
  EXPECT_TRUE(asset.defaultAudioSourceCandidates.empty());
}

// ---- resume marker -----------------------------------------------------------------

TEST(SourceAssetResumeMarker, CompletingAPhase) {
  struct Case {
    const char* name;
    std::optional<Phase> stored;
    ResumeScope scope;
    bool cancelled;
    std::optional<Phase> expected;
  };
  // In each case the phase completed is transcribe and the next one is identifySpeakers. The
  // marker moves on when it stands at the completed phase, the scope is fullAnalysis and the run
  // was not cancelled. If one of these does not hold, it is cleared, so a marker left at
  // selectAudioSource disappears and does not wait for its own phase.
  std::vector<Case> cases{
      {"full analysis moves on", Phase::transcribe, ResumeScope::fullAnalysis, false, Phase::identifySpeakers},
      {"cancelled clears", Phase::transcribe, ResumeScope::fullAnalysis, true, std::nullopt},
      {"single phase clears", Phase::transcribe, ResumeScope::singlePhase, false, std::nullopt},
      {"another phase clears", Phase::selectAudioSource, ResumeScope::fullAnalysis, false, std::nullopt},
      {"no marker stays clear", std::nullopt, ResumeScope::fullAnalysis, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SourceAsset asset = video();
    asset.automaticResumePhase = c.stored;
    asset.automaticResumeScope = c.scope;
    asset.completeAutomaticResumePhase(Phase::transcribe, Phase::identifySpeakers, c.cancelled);
    EXPECT_EQ(asset.automaticResumePhase, c.expected) << c.name;
    // The scope returns to fullAnalysis in the singlePhase case too, so a narrow scope does not
    // carry over to a later marker.
    EXPECT_EQ(asset.automaticResumeScope, ResumeScope::fullAnalysis) << c.name;
  }
  SourceAsset last = video();
  last.markAutomaticResumePhase(Phase::selectAudioSource, ResumeScope::fullAnalysis);
  // There is no next phase to move to, so the marker is cleared even though the scope is
  // fullAnalysis and nothing was cancelled.
  last.completeAutomaticResumePhase(Phase::selectAudioSource, std::nullopt, false);
  EXPECT_FALSE(last.automaticResumePhase);
}

}  // namespace
}  // namespace dedava
