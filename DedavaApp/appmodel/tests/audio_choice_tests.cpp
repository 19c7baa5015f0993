// The user's choice of a video's sound: camera audio, a recorder adopted only
// when the matcher hears the video in it, and the automatic match again.
#include "app_model_test_support.h"
#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "testsupport/audio_sync_media.h"
#include "testsupport/captured_log.h"
#include "watched_transcript_store.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Stage = AutomaticAudioSourceSelectionStage;
using Phase = SourceProcessingPhase;

// Starting state shared by most of the tests: one project with a 60 s video and two 90 s audio
// recordings, where the video is already matched to `other`. That earlier match lets a test tell a
// replaced or forgotten choice from one left alone. Tests script the matcher on the model, act,
// then compare whole assets or projects with a copy taken before.
struct CameraWithRecorders {
  CameraWithRecorders() {
    // Chosen automatically before, with the matcher's candidates kept and
    // its phase waiting to be resumed.
    camera.applyAutomaticAudioSelection(AudioSync::Choice{other.id, other.url.string(), 1.0, 0, 0.5, "Earlier."},
                                        {candidate}, "candidate-digest", std::nullopt);
    // Gives the tests a pending phase to watch: keeping the camera audio or adopting a recorder
    // must clear it, while a refusal must leave it in place.
    camera.markAutomaticResumePhase(Phase::selectAudioSource, SourceAsset::AutomaticResumeScope::singlePhase);
    // Must come after both calls on `camera`, because the project takes the asset as it is at this
    // point. From here on the `camera` member is only a snapshot, and later changes show up
    // through live().
    project = testing::projectOf({camera, recorder, other});
    model->projects.set({project});
  }
  // Refers to the asset inside the model's first project, so a caller that needs the state before
  // an action has to copy the result. An ID that isn't there throws, which fails the test instead
  // of comparing against nothing.
  const SourceAsset& live(const Uuid& id) const {
    for (const auto& asset : model->projects.get().at(0).sourceAssets) {
      if (asset.id == id) return asset;
    }
    throw std::runtime_error("no such recording");
  }
  // What useRecorder ends with: none when adopted, else what it threw.
  std::optional<std::string> chooseRecorder(const Uuid& recorderID, const Uuid& videoID) {
    try {
      // Runs the task to its end, so an exception from useRecorder surfaces here and the catch
      // below can turn it into text.
      fixture.finish(spawn(fixture.main, model->useRecorder(recorderID, videoID, project.id)));
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }

  // Declaration order matters from here down: `model` is read from `fixture`, and `candidate`
  // takes its ID and path from `other`, so each must be initialized after the member it uses.
  testing::ModelFixture fixture;
  std::shared_ptr<AppModel> model = fixture.model;
  SourceAsset camera = testing::recording("cam.mp4", MediaFile::Kind::video, 60);
  SourceAsset recorder = testing::recording("rec.wav", MediaFile::Kind::audio, 90);
  SourceAsset other = testing::recording("rec2.wav", MediaFile::Kind::audio, 90);
  // Describes the same match as the Choice in the constructor, but the last two numbers are passed
  // in the opposite order there: 0 and then 0.5.
  SourceAsset::DefaultAudioSourceCandidate candidate =
      SourceAsset::DefaultAudioSourceCandidate::make(other.id, other.url.string(), 1.0, 0.5, 0);
  Project project;
};

TEST(AudioChoice, CameraAudioIsKeptOnlyForAVideoOfAnOpenProject) {
  CameraWithRecorders f;
  const SourceAsset before = f.live(f.camera.id);
  // Three ways to miss: an audio recording instead of a video, an unknown project, and an unknown
  // recording. Each returns false, and the comparison below shows that none of them wrote
  // anything.
  EXPECT_FALSE(f.model->useCameraAudio(f.recorder.id, f.project.id));
  EXPECT_FALSE(f.model->useCameraAudio(f.camera.id, Uuid::random()));
  EXPECT_FALSE(f.model->useCameraAudio(Uuid::random(), f.project.id));
  EXPECT_EQ(f.model->projects.get().at(0), f.project);

  EXPECT_TRUE(f.model->useCameraAudio(f.camera.id, f.project.id));
  // Starts from the old asset and changes only the listed fields, so the equality check also
  // covers what must survive, such as the matcher's candidate list.
  SourceAsset expected = before;
  expected.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::skipped;
  expected.defaultAudioSourceAssetID.reset();
  expected.defaultAudioSourceMediaPath.reset();
  expected.defaultAudioSourceOffset.reset();
  expected.defaultAudioSourceDriftRate = 0;
  expected.defaultAudioSourceProvenance = SourceAsset::AudioSourceSelectionProvenance::manual;
  expected.defaultAudioSourceReason = "You chose the camera's own audio.";
  expected.automaticAudioSelectionInstrumentRevision = "audio-select-resolver-16k-onset-correlation-v3";
  expected.automaticAudioSelectionCandidateSetDigest.reset();
  expected.automaticResumePhase.reset();
  expected.automaticResumeScope = SourceAsset::AutomaticResumeScope::fullAnalysis;
  EXPECT_EQ(f.live(f.camera.id), expected);
}

TEST(AudioChoice, RecordingsThatAreGoneOrOfTheWrongKindAreRefusedBeforeMatching) {
  CameraWithRecorders f;
  int matches = 0;
  // Only counts calls. The recordings must be checked before the matcher is asked, so the count
  // has to stay at 0 through all five attempts.
  f.model->audioSourceSelectionOverride = [&](Stage::Request) -> Task<Stage::Result> {
    ++matches;
    co_return Stage::Result{};
  };
  const Uuid gone = Uuid::random();
  // Each pair is recorder first, then video, the same order as the arguments of chooseRecorder.
  const std::pair<Uuid, Uuid> cases[] = {
      {f.camera.id, f.camera.id},     // a video as the recorder
      {f.recorder.id, f.other.id},    // an audio recording as the video
      {gone, f.camera.id},            // the recorder was removed
      {f.recorder.id, gone},          // the video was removed
  };
  for (const auto& [recorderID, videoID] : cases) {
    EXPECT_EQ(f.chooseRecorder(recorderID, videoID), "That recording is no longer in this session.");
  }
  // With no project left, even IDs that were valid a moment ago get the same message.
  f.model->projects.set({});
  EXPECT_EQ(f.chooseRecorder(f.recorder.id, f.camera.id), "That recording is no longer in this session.");
  EXPECT_EQ(matches, 0);
}

TEST(AudioChoice, AScriptedMatchIsAdoptedOnlyWhenItChoosesTheRecorder) {
  const std::string tail = " Its clips keep the audio they had.";
  struct Case {
    const char* what;
    // A function of the fixture rather than a ready result, because this table is built before the
    // fixture of each case exists.
    std::function<Stage::Result(const CameraWithRecorders&)> answer;
    std::optional<std::string> refusal;
  };
  auto choosing = [](const SourceAsset& chosen, double offset) {
    Stage::Result result;
    result.choice = AudioSync::Choice{chosen.id, chosen.url.string(), offset, 0.0002, 0.9, "Its sound matches."};
    result.report.choice = result.choice;
    return result;
  };
  // The ID in the answer decides. Asked about `recorder`, a choice of `recorder` is adopted, while
  // a choice of `other` is refused like no choice at all. The matcher's own reason replaces the
  // general wording when it gives one.
  const Case cases[] = {
      {"chosen", [&](const CameraWithRecorders& f) { return choosing(f.recorder, 2.5); }, std::nullopt},
      {"no choice, no reason", [](const CameraWithRecorders&) { return Stage::Result{}; },
       "rec.wav can't be used for cam.mp4: its sound didn't match the video's." + tail},
      {"no choice with a reason",
       [](const CameraWithRecorders&) {
         Stage::Result result;
         result.report.rejectionReason = "Its speech never lines up with the video's.";
         return result;
       },
       "rec.wav can't be used for cam.mp4: Its speech never lines up with the video's." + tail},
      {"another recording chosen", [&](const CameraWithRecorders& f) { return choosing(f.other, 1.0); },
       "rec.wav can't be used for cam.mp4: its sound didn't match the video's." + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so the recorder adopted in the first can't affect the refusals
    // after it.
    CameraWithRecorders f;
    std::vector<Stage::Request> requests;
    f.model->audioSourceSelectionOverride = [&](Stage::Request request) -> Task<Stage::Result> {
      requests.push_back(std::move(request));
      co_return c.answer(f);
    };
    const SourceAsset before = f.live(f.camera.id);
    EXPECT_EQ(f.chooseRecorder(f.recorder.id, f.camera.id), c.refusal);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].visualSource, before);
    // The project also holds `other`, yet only the recorder the user picked is offered to the
    // matcher.
    ASSERT_EQ(requests[0].candidateSources.size(), 1u);
    EXPECT_EQ(requests[0].candidateSources[0].id, f.recorder.id);
    EXPECT_TRUE(requests[0].transcriptsByAssetID.empty());
    EXPECT_FALSE(requests[0].transcriptLookup);  // no package
    EXPECT_FALSE(requests[0].progress);
    if (c.refusal) {
      EXPECT_EQ(f.live(f.camera.id), before);
      continue;
    }
    SourceAsset expected = before;
    // The expected asset is built with applyManualAudioSelection itself, so the two checks after
    // the comparison pin down what that method must do: keep the earlier candidates and clear the
    // pending phase.
    expected.applyManualAudioSelection(*c.answer(f).choice);
    EXPECT_EQ(f.live(f.camera.id), expected);
    EXPECT_EQ(expected.defaultAudioSourceCandidates, std::vector{f.candidate});
    EXPECT_EQ(expected.automaticResumePhase, std::nullopt);
  }
}

TEST(AudioChoice, AVideoThatChangedWhileMatchingAndAFailingMatcherChangeNothing) {
  struct Case {
    const char* what;
    // Runs inside the scripted matcher, while useRecorder is waiting for its answer. It either
    // changes the project or throws in the matcher's place.
    std::function<void(CameraWithRecorders&)> meanwhile;
    std::string refusal;
  };
  const std::string changed = "cam.mp4 changed while its audio was being matched, so nothing was changed.";
  const Case cases[] = {
      {"new content",
       [](CameraWithRecorders& f) {
         f.model->mutateSourceAsset(f.camera.id, f.project.id, [](SourceAsset& a) {
           a.contentHash = "another";
           return true;
         });
       },
       changed},
      {"removed", [](CameraWithRecorders& f) { f.model->removeSources(f.project.id, {f.camera.id}); }, changed},
      {"matcher failed", [](CameraWithRecorders&) { throw std::runtime_error("The matcher stopped."); }, "The matcher stopped."},
      {"cancelled", [](CameraWithRecorders&) { throw CancelledError(); }, CancelledError().what()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraWithRecorders f;
    std::optional<Project> afterMeanwhile;
    f.model->audioSourceSelectionOverride = [&](Stage::Request) -> Task<Stage::Result> {
      // The change comes first, then the snapshot, then an answer that picks the requested
      // recorder. The refusal can therefore only come from the change. If `meanwhile` throws, the
      // snapshot stays empty.
      c.meanwhile(f);
      afterMeanwhile = f.model->projects.get().at(0);
      Stage::Result result;
      result.choice = AudioSync::Choice{f.recorder.id, f.recorder.url.string(), 2.5, 0, 0.9, "Matches."};
      co_return result;
    };
    const Project before = f.model->projects.get().at(0);
    EXPECT_EQ(f.chooseRecorder(f.recorder.id, f.camera.id), c.refusal);
    // For the first two cases this compares with the project as the interruption left it, so that
    // change must stay and nothing may be added. When the matcher threw there is no snapshot, and
    // the project must equal `before`.
    EXPECT_EQ(f.model->projects.get().at(0), afterMeanwhile.value_or(before));
  }
}

TEST(AudioChoice, APackagedProjectHandsTheMatcherItsResidentTranscripts) {
  CameraWithRecorders f;
  auto store = std::make_shared<testing::WatchedStore>(*f.model, f.fixture.pool);
  store->transcripts = {{f.recorder.id, Transcript({}, "en", "model")}};
  f.model->residentTranscripts = store;
  // The file URL is what makes this a packaged project. Without one, as in the scripted match
  // test, the request carries no transcript lookup.
  f.model->documentFileURLs.set({{f.project.id, "/sessions/Talk.dedavaproj"}});
  std::optional<Transcript> lookedUp;
  f.model->audioSourceSelectionOverride = [&](Stage::Request request) -> Task<Stage::Result> {
    if (request.transcriptLookup) lookedUp = request.transcriptLookup(f.recorder.id);
    co_return Stage::Result{};
  };
  // The empty result is refused, which is fine here: the test is about the lookup made while the
  // matcher ran.
  EXPECT_TRUE(f.chooseRecorder(f.recorder.id, f.camera.id));
  ASSERT_EQ(store->lookups.size(), 1u);
  EXPECT_EQ(store->lookups[0].projectID, f.project.id);
  // All three recordings of the project are passed to the store, not just the video and the one
  // candidate.
  EXPECT_EQ(store->lookups[0].assetsByID.size(), 3u);
  EXPECT_EQ(lookedUp, Transcript({}, "en", "model"));
}

TEST(AudioChoice, RematchForgetsTheChoiceAndAsksForTheForcedSelectionOfThatVideo) {
  struct Case {
    const char* what;
    std::optional<Phase> pendingResume;
    bool requestFails;
  };
  const Case cases[] = {
      {"a pending selection resume", Phase::selectAudioSource, false},
      {"another phase pending", Phase::identifySpeakers, false},
      {"the request fails", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraWithRecorders f;
    // Replaces the phase set by the fixture with the one for this case, before `before` is copied.
    f.model->mutateSourceAsset(f.camera.id, f.project.id, [&](SourceAsset& a) {
      a.automaticResumePhase = c.pendingResume;
      return true;
    });
    const SourceAsset before = f.live(f.camera.id);
    std::vector<std::pair<Uuid, Uuid>> requests;
    f.model->audioRematchAnalysisRequest = [&](Uuid projectID, Uuid recordingID) -> Task<void> {
      requests.emplace_back(projectID, recordingID);
      // Thrown after the request was recorded, so the failing case still counts one request.
      // rematchAudio must log the error and finish normally, since an exception leaving the task
      // would fail the test.
      if (c.requestFails) throw std::runtime_error("The queue is gone.");
      co_return;
    };
    testing::CapturedLog log;
    f.fixture.finish(spawn(f.fixture.main, f.model->rematchAudio(f.camera.id, f.project.id)));
    EXPECT_EQ(log.lines().size(), c.requestFails ? 1u : 0u);
    if (c.requestFails) {
      EXPECT_EQ(log.lines()[0], "ERROR: AppModel.rematchAudio: the analysis request failed for project=" +
                                    f.project.id.text() + " source=" + f.camera.id.text() + ": The queue is gone.\n");
    }

    SourceAsset expected = before;
    // The choice is forgotten whether or not the request succeeds, so the failing case expects the
    // same reset asset.
    expected.resetAutomaticAudioSelection(false);
    EXPECT_EQ(f.live(f.camera.id), expected);
    EXPECT_EQ(expected.automaticAudioSelectionState, SourceAsset::AutomaticAudioSelectionState::notStarted);
    EXPECT_EQ(expected.defaultAudioSourceCandidates, std::vector{f.candidate});
    // Only a pending selectAudioSource is dropped. A pending identifySpeakers stays, and an empty
    // phase stays empty.
    EXPECT_EQ(expected.automaticResumePhase,
              c.pendingResume == Phase::selectAudioSource ? std::nullopt : c.pendingResume);
    EXPECT_EQ(requests, (std::vector<std::pair<Uuid, Uuid>>{{f.project.id, f.camera.id}}));
  }
  // A recording that is gone changes nothing but is still asked for.
  CameraWithRecorders f;
  int requests = 0;
  f.model->audioRematchAnalysisRequest = [&](Uuid, Uuid) -> Task<void> {
    ++requests;
    co_return;
  };
  f.fixture.finish(spawn(f.fixture.main, f.model->rematchAudio(Uuid::random(), f.project.id)));
  EXPECT_EQ(f.model->projects.get().at(0), f.project);
  EXPECT_EQ(requests, 1);
}

// The real matcher over a generated session: a camera carrying the recorder's
// sound 2.5 s late, that recorder, and an unrelated one.
TEST(AudioChoice, TheMatcherAdoptsTheRecorderItHearsAndRefusesAnUnrelatedOne) {
  namespace fs = std::filesystem;
  const fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  // Builds an asset for a real file on disk, with the display name doubling as the content hash so
  // the three recordings differ.
  auto made = [](const fs::path& url, MediaFile::Kind kind, double duration, const std::string& name) {
    SourceAsset fields;
    fields.id = Uuid::random();
    fields.url = url;
    fields.kind = kind;
    fields.duration = duration;
    fields.contentHash = name;
    return SourceAsset::make(fields, name);
  };
  // Both recorders are 90 s long and differ in their seed, so length alone can't tell the matcher
  // which one belongs to the camera.
  const fs::path recorderFile = testing::audioSyncRecorder(folder, "choice-recorder-90s-seed1.wav", 90, 1);
  const fs::path unrelatedFile = testing::audioSyncRecorder(folder, "choice-recorder-90s-seed2.wav", 90, 2);
  const fs::path cameraFile = testing::audioSyncCamera(folder, "choice-camera-60s.mp4", recorderFile, 60, 2.5, 0);

  testing::ModelFixture fixture;
  auto& model = *fixture.model;
  const SourceAsset camera = made(cameraFile, MediaFile::Kind::video, 60, "cam.mp4");
  const SourceAsset recorder = made(recorderFile, MediaFile::Kind::audio, 90, "rec.wav");
  const SourceAsset unrelated = made(unrelatedFile, MediaFile::Kind::audio, 90, "rec2.wav");
  const Project project = testing::projectOf({camera, recorder, unrelated});
  model.projects.set({project});
  // No override is set on this model, so useRecorder goes through the real matcher.
  auto choose = [&](const SourceAsset& chosen) -> std::optional<std::string> {
    try {
      fixture.finish(spawn(fixture.main, model.useRecorder(chosen.id, camera.id, project.id)));
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };

  // The unrelated recorder goes first, while the project is still untouched and can be compared
  // with the original as a whole.
  const auto refusal = choose(unrelated);
  ASSERT_TRUE(refusal);
  // Checks only the start and the end of the message, because the reason in between is the
  // matcher's own. rfind with position 0 returns 0 only when the text begins with the prefix.
  EXPECT_EQ(refusal->rfind("rec2.wav can't be used for cam.mp4: ", 0), 0u) << *refusal;
  EXPECT_TRUE(refusal->ends_with(" Its clips keep the audio they had.")) << *refusal;
  EXPECT_EQ(model.projects.get().at(0), project);

  EXPECT_EQ(choose(recorder), std::nullopt);
  // The camera was listed first when the project was made, so it is at index 0.
  const SourceAsset& adopted = model.projects.get().at(0).sourceAssets.at(0);
  EXPECT_EQ(adopted.automaticAudioSelectionState, SourceAsset::AutomaticAudioSelectionState::selected);
  EXPECT_EQ(adopted.defaultAudioSourceProvenance, SourceAsset::AudioSourceSelectionProvenance::manual);
  EXPECT_EQ(adopted.defaultAudioSourceAssetID, recorder.id);
  ASSERT_TRUE(adopted.defaultAudioSourceOffset);
  // The camera file was made with a 2.5 s shift, and the measured offset may miss it by at most 5
  // ms: 2.495 to 2.505 passes.
  EXPECT_NEAR(*adopted.defaultAudioSourceOffset, 2.5, 0.005);
}

}  // namespace
}  // namespace dedava
