// Processing snapshots, the audio-candidate digests and chained-work release.
#include "app_model_test_support.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::ModelFixture;
using testing::projectOf;
using testing::recording;
using State = SourceAsset::AnalysisState;
using Phase = SourceProcessingPhase;

// All recordings sit in one project and share the name r.wav, so the answers have to be found by
// id.
TEST(ChainRelease, FollowsTheRecordingsAnalysisState) {
  struct Case {
    State state;
    std::optional<Phase> failedPhase;
    bool releases;
  };
  // A failed recording is judged by the phase it failed in: a failure in selectAudioSource still
  // releases the chained work, while later phases, or a failure with no phase noted, hold it back.
  // Unreadable recordings and those without speech hold it back too.
  const std::vector<Case> cases{
      {State::imported, std::nullopt, true},         {State::inspected, std::nullopt, true},
      {State::transcribed, std::nullopt, true},      {State::unreadable, std::nullopt, false},
      {State::noSpeech, std::nullopt, false},        {State::failed, Phase::selectAudioSource, true},
      {State::failed, Phase::transcribe, false},     {State::failed, Phase::identifySpeakers, false},
      {State::failed, std::nullopt, false},
  };
  ModelFixture fixture;
  auto& model = *fixture.model;
  std::vector<SourceAsset> assets;
  for (const auto& c : cases) {
    auto asset = recording("r.wav");
    asset.analysisState = c.state;
    asset.failedProcessingPhase = c.failedPhase;
    assets.push_back(asset);
  }
  const Project project = projectOf(assets);
  model.projects.set({project});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(model.sourceReleasesChainWork(assets[i].id, project.id), cases[i].releases) << i;
  }
  EXPECT_FALSE(model.sourceReleasesChainWork(Uuid::random(), project.id));
  // The first recording is in the imported state and releases under its own project, so the false
  // here comes from the unknown project id alone.
  EXPECT_FALSE(model.sourceReleasesChainWork(assets[0].id, Uuid::random()));
}

TEST(AudioCandidateDigest, ComputedOnceForTheProjectUntilTheRosterChanges) {
  ModelFixture fixture;
  auto& model = *fixture.model;
  int computed = 0;
  // Counts the calls and passes them on to the real digest function, so the values stay the ones
  // the model would compute. The test's own direct calls bypass this counter.
  model.audioCandidateSetDigester = [&](const Uuid& id, const std::vector<SourceAsset>& roster) {
    ++computed;
    return SourceAsset::audioSelectionCandidateSetDigest(id, roster);
  };
  auto camera = recording("camera.mp4", MediaFile::Kind::video);
  auto recorder = recording("recorder.wav");
  const Project project = projectOf({camera, recorder});
  model.projects.set({project});

  const auto cameraDigest = model.currentAudioCandidateSetDigest(camera.id, project.id);
  EXPECT_EQ(cameraDigest, SourceAsset::audioSelectionCandidateSetDigest(camera.id, project.sourceAssets));
  // One ask for the camera computed the digests of both recordings in the project. The two
  // snapshots below find theirs remembered, and the count stays at 2.
  EXPECT_EQ(computed, 2);
  model.sourceProcessingSnapshot(camera, std::nullopt, project.id);
  model.sourceProcessingSnapshot(recorder, std::nullopt, project.id);
  EXPECT_EQ(computed, 2);

  model.mutateSourceAsset(recorder.id, project.id, [](SourceAsset& asset) {
    asset.contentHash = "another hash";
    return true;
  });
  // Changing the recorder alters the camera's digest as well, since a digest covers the whole
  // roster. Both are computed anew, 2 + 2 = 4.
  EXPECT_NE(model.currentAudioCandidateSetDigest(camera.id, project.id), cameraDigest);
  EXPECT_EQ(computed, 4);

  // Not in the roster: answered without memo; a closed project has no roster.
  const Uuid stranger = Uuid::random();
  model.currentAudioCandidateSetDigest(stranger, project.id);
  model.currentAudioCandidateSetDigest(stranger, project.id);
  // The two asks for the stranger cost one computation each, 4 + 2 = 6, so nothing was remembered
  // for it.
  EXPECT_EQ(computed, 6);
  EXPECT_EQ(model.currentAudioCandidateSetDigest(camera.id, Uuid::random()),
            SourceAsset::audioSelectionCandidateSetDigest(camera.id, {}));
}

TEST(ProcessingSnapshot, UsesTheCurrentDigestAndTheSpeakerRoster) {
  ModelFixture fixture;
  auto& model = *fixture.model;
  auto camera = recording("camera.mp4", MediaFile::Kind::video);
  camera.analysisState = State::transcribed;
  auto recorder = recording("recorder.wav");
  Project project = projectOf({camera, recorder});
  Speaker speaker;
  // The one speaker belongs to the recorder. This is what makes the last argument of the expected
  // snapshots false for the camera and true for the recorder.
  speaker.sourceAssetID = recorder.id;
  project.speakers.push_back(speaker);
  model.projects.set({project});

  const auto digest = SourceAsset::audioSelectionCandidateSetDigest(camera.id, project.sourceAssets);
  EXPECT_EQ(model.sourceProcessingSnapshot(camera, project.id),
            SourceProcessingSnapshot::make(camera, std::nullopt, digest, false));
  EXPECT_EQ(model.sourceProcessingSnapshot(recorder, project.id),
            SourceProcessingSnapshot::make(recorder, std::nullopt,
                                           SourceAsset::audioSelectionCandidateSetDigest(recorder.id,
                                                                                         project.sourceAssets),
                                           true));
  // For a project that is not open the digest covers an empty roster and the last argument is
  // true: with no project to look in, the camera is not treated as lacking speakers.
  const Uuid closed = Uuid::random();
  EXPECT_EQ(model.sourceProcessingSnapshot(camera, closed),
            SourceProcessingSnapshot::make(camera, std::nullopt,
                                           SourceAsset::audioSelectionCandidateSetDigest(camera.id, {}), true));
}

}  // namespace
}  // namespace dedava
