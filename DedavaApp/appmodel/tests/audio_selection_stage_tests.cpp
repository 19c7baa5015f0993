// The audio-source selection stage with a scripted matcher: manual choices,
// the no-recorder shortcut, verdicts, incomplete evidence with its retry,
// and matchings that end without a verdict to apply.
#include "analysis_run_fakes.h"
#include "analysis_stage_fixture.h"
#include "foundation/cancellation.h"
#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Phase = SourceProcessingPhase;
using Stage = AutomaticAudioSourceSelectionStage;
using Selection = SourceAsset::AutomaticAudioSelectionState;
using Provenance = SourceAsset::AudioSourceSelectionProvenance;

// Runs the real audio-selection stage for cam.mp4 in an open project, with a scripted function in
// place of the matcher. A test sets `answer`, calls `select`, and then reads the stored recording,
// the recorded requests and the progress of `run`.
struct SelectionSession {
  explicit SelectionSession(std::vector<std::string> names = {"cam.mp4", "rec.wav"}) {
    std::vector<SourceAsset> assets;
    for (const auto& name : names) {
      // The file ending alone decides the kind: "cam.mp4" becomes a video, and a name with another
      // ending, such as "rec.wav", becomes audio.
      const bool video = name.ends_with(".mp4");
      assets.push_back(testing::recording(name, video ? MediaFile::Kind::video : MediaFile::Kind::audio));
    }
    f.open(assets);
    // The lambda keeps a pointer to this session, so a session must stay where it was built and
    // must not be copied or moved.
    f.model->audioSourceSelectionOverride = [this](Stage::Request request) -> Task<Stage::Result> {
      // Recorded before the answer runs, so a matching whose answer throws still counts as one
      // request.
      requests.push_back(request);
      if (answer) co_return answer(request);
      // Without an answer the matcher returns an empty result: no choice, no candidates and no
      // index coverage.
      co_return Stage::Result{};
    };
  }
  // Finds a recording by display name in the model's current list, where the first match wins. An
  // unknown name throws, so a mistyped name fails the test and never yields some other recording.
  const SourceAsset& named(const std::string& name) const {
    for (const auto& asset : f.model->projects.get().at(0).sourceAssets) {
      if (asset.displayName == name) return asset;
    }
    throw std::runtime_error("no such recording");
  }
  void select(SourceProcessingRunScope scope = SourceProcessingRunScope::automatic()) {
    // A copy, because the stage changes the stored recording while it runs; the copy keeps the
    // state from before the run.
    const SourceAsset cam = named("cam.mp4");
    // The plan holds one entry, the audio selection of cam.mp4, so a later recordingsDone() of 1
    // means that this entry was finished. The run is stored before the stage starts, which lets an
    // answer reach it, for example to cancel it halfway through.
    run = f.makeRun({{cam.id, Phase::selectAudioSource}}, false, std::move(scope));
    f.finish(f.model->runSelectAudioSourceStage(cam, cam.url, std::nullopt, cam.url, run));
  }
  // Builds a verdict for one recorder. The choice is put in both the result and its report, and
  // the single candidate carries the same recording, path and offset, so the parts never
  // contradict each other.
  Stage::Result choosing(const std::string& name, double offset) const {
    const SourceAsset& chosen = named(name);
    Stage::Result result;
    result.choice = AudioSync::Choice{chosen.id, chosen.url.string(), offset, 0, 0.9, "Its sound matches."};
    result.report.choice = result.choice;
    result.report.candidates = {{chosen.id, chosen.url.string(), offset, 0.9, 0}};
    return result;
  }
  // Describes how far the matcher got through one recorder. With `reachedEnd` false the recorder
  // counts as not tested, which is what leads to the log lines and problems checked below.
  static AudioSync::CandidateIndexCoverage coverage(const SourceAsset& recorder, bool reachedEnd) {
    AudioSync::CandidateIndexCoverage entry;
    entry.sourceAssetID = recorder.id;
    entry.sourceMediaPath = recorder.url.string();
    entry.reachedEnd = reachedEnd;
    return entry;
  }

  testing::StageFixture f;
  std::vector<Stage::Request> requests;
  // May stay unset, in which case the matcher gives an empty result. It can also throw, which the
  // stage sees as the matcher itself failing or being cancelled.
  std::function<Stage::Result(const Stage::Request&)> answer;
  // Null until `select` is called, so only an answer or a check after the run may use it.
  std::shared_ptr<AnalysisRun> run;
};

// Runs the stage once for each provenance that stands for a choice by hand. The matcher must not
// be asked, and the choice with its reason must survive.
TEST(AudioSelectionStage, ManualChoicesAreNeverMatchedAgain) {
  for (auto provenance : {Provenance::manual, Provenance::unverifiedManual, Provenance::locked}) {
    SelectionSession s;
    s.f.model->mutateSourceAsset(s.named("cam.mp4").id, s.f.project.id, [&](SourceAsset& cam) {
      cam.useCameraAudioAsDefault(provenance, std::nullopt, "Chosen by hand.");
      // The resume marker is the one thing the stage may change here. `expected` is the stored
      // recording with just that marker cleared, so comparing whole recordings shows that
      // everything else was left alone.
      cam.markAutomaticResumePhase(Phase::selectAudioSource, SourceAsset::AutomaticResumeScope::singlePhase);
      return true;
    });
    SourceAsset expected = s.named("cam.mp4");
    expected.clearAutomaticResumePhase();
    s.select();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.named("cam.mp4"), expected);
    // A recording that needs no matching still counts as done; otherwise the progress of a run
    // with manual choices would never be complete.
    EXPECT_EQ(s.run->progress->plan().recordingsDone(), 1);
  }
}

// Covers both sides of the shortcut. An automatic run over videos alone skips the matcher, while a
// run that names the selection phase asks it even though no recorder exists.
TEST(AudioSelectionStage, VideosAloneKeepTheirOwnSoundUnlessTheRunNamesPhases) {
  SelectionSession s({"cam.mp4", "cam2.mp4"});
  s.select();
  EXPECT_TRUE(s.requests.empty());
  const SourceAsset& cam = s.named("cam.mp4");
  EXPECT_EQ(cam.automaticAudioSelectionState, Selection::skipped);
  EXPECT_EQ(cam.defaultAudioSourceProvenance, Provenance::automatic);
  EXPECT_EQ(cam.defaultAudioSourceReason, "No separate recorder was imported.");
  // A skip also records the revision and the candidate digest. The revision is compared as fixed
  // text, so changing it in the model means changing it here, while the digest is computed again
  // from the recording's id and the project's whole list.
  EXPECT_EQ(cam.automaticAudioSelectionInstrumentRevision, "audio-select-resolver-16k-onset-correlation-v3");
  EXPECT_EQ(cam.automaticAudioSelectionCandidateSetDigest,
            SourceAsset::audioSelectionCandidateSetDigest(cam.id, s.f.model->projects.get().at(0).sourceAssets));
  EXPECT_EQ(s.run->progress->plan().recordingsDone(), 1);

  SelectionSession named({"cam.mp4", "cam2.mp4"});
  named.select(SourceProcessingRunScope::phases({Phase::selectAudioSource}));
  ASSERT_EQ(named.requests.size(), 1u);
  // Two recordings less the one being matched leaves one candidate, cam2.mp4. Other videos are
  // therefore offered as sources when the matcher is asked.
  EXPECT_EQ(named.requests[0].candidateSources.size(), 1u);
  EXPECT_FALSE(named.requests[0].transcriptLookup);  // no package
  // An empty result without any coverage entry is not a failure: nothing was left untested, so the
  // video ends as skipped, just as with the shortcut.
  EXPECT_EQ(named.named("cam.mp4").automaticAudioSelectionState, Selection::skipped);
}

// The checks inside the answer run while the stage waits for the matcher. That is the only moment
// at which the state in between, `selecting`, can be seen; after the run it has become `selected`.
TEST(AudioSelectionStage, AVerdictIsStoredWithItsCandidatesAndDigest) {
  testing::CapturedLog log;
  SelectionSession s({"cam.mp4", "rec.wav", "rec2.wav"});
  s.answer = [&](const Stage::Request& request) {
    EXPECT_EQ(request.visualSource.id, s.named("cam.mp4").id);
    EXPECT_EQ(s.named("cam.mp4").automaticAudioSelectionState, Selection::selecting);
    Stage::Result result = s.choosing("rec.wav", 2.5);
    // One recorder was read to its end and the other was not. Because there is a verdict, the gap
    // is only logged and the user gets no message; without a verdict the same gap becomes a
    // problem, as the next test shows.
    result.report.indexCoverage = {SelectionSession::coverage(s.named("rec.wav"), true),
                                   SelectionSession::coverage(s.named("rec2.wav"), false)};
    return result;
  };
  s.select();
  const SourceAsset& cam = s.named("cam.mp4");
  EXPECT_EQ(cam.automaticAudioSelectionState, Selection::selected);
  EXPECT_EQ(cam.defaultAudioSourceAssetID, s.named("rec.wav").id);
  // 2.5 has an exact binary value and is only passed along, so comparing for equality is sound.
  EXPECT_EQ(cam.defaultAudioSourceOffset, 2.5);
  EXPECT_EQ(cam.defaultAudioSourceCandidates.size(), 1u);
  EXPECT_TRUE(s.f.messages().empty());
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Automatic audio source selection for cam.mp4 matched without testing rec2.wav (could not be "
                      "read all the way through)\n"),
            lines.end());
}

// No choice together with a recorder that was not read to its end means the evidence is
// incomplete. The test follows this from the stored failure through the problem shown to the user
// to the run that a retry starts.
TEST(AudioSelectionStage, IncompleteEvidenceIsAProblemWhoseRetryMatchesOnlyThatVideoAgain) {
  testing::CapturedLog log;
  SelectionSession s({"cam.mp4", "rec.wav", "cam2.mp4"});
  s.answer = [&](const Stage::Request&) {
    Stage::Result result;
    // The same recorder is listed twice on purpose: the messages below must name rec.wav once.
    result.report.indexCoverage = {SelectionSession::coverage(s.named("rec.wav"), false),
                                   SelectionSession::coverage(s.named("rec.wav"), false)};
    return result;
  };
  s.select();
  const std::string reason = "rec.wav could not be read all the way through, so it was not tested.";
  const SourceAsset& cam = s.named("cam.mp4");
  // The state returns to `notStarted` and not to `skipped`, because the question is still open;
  // the failed phase and the message are stored beside it.
  EXPECT_EQ(cam.automaticAudioSelectionState, Selection::notStarted);
  EXPECT_EQ(cam.failedProcessingPhase, Phase::selectAudioSource);
  EXPECT_EQ(cam.failureMessage, "Audio matching could not be completed for cam.mp4: " + reason);
  ASSERT_EQ(s.f.model->problems.get().size(), 1u);
  // A copy, so that the problem's id stays usable whatever the retry does to the list.
  const ProjectProblem problem = s.f.model->problems.get().at(0);
  // The problem repeats the stored failure message and adds what happens to the clips in the
  // meantime. The recording itself keeps only the first part.
  EXPECT_EQ(problem.message, "Audio matching could not be completed for cam.mp4: " + reason +
                                 " Its clips use the camera's own audio until this is retried.");
  EXPECT_EQ(problem.category, ProjectProblem::Category::degradedOutput);
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR: AppModel.runSelectAudioSourcePhase: audio selection for cam.mp4 could not test rec.wav: " +
                          reason + "\n"),
            lines.end());

  const auto retry = s.f.model->retry(problem.id);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->title, "Retry Audio Matching");
  // The fakes go in only now, since the real stage had to produce the problem first. From here on
  // a run is recorded instead of carried out.
  auto fakes = std::make_shared<testing::FakeStages>(s.f.main, s.f.model);
  s.f.model->analysisStages = fakes;
  s.f.finish(s.f.model->retryProblem(problem.id));
  ASSERT_EQ(fakes->runs.size(), 1u);
  EXPECT_TRUE(fakes->runs[0].first);
  EXPECT_EQ(fakes->runs[0].second,
            SourceProcessingRunScope::assetPhases({{cam.id, {Phase::selectAudioSource}}}));
  ASSERT_EQ(fakes->log.size(), 2u);
  EXPECT_NE(fakes->log.at(0).find("start select cam.mp4"), std::string::npos);

  // Asking for the automatic match again makes the same forced request.
  s.f.finish(s.f.model->rematchAudio(cam.id, s.f.project.id));
  ASSERT_EQ(fakes->runs.size(), 2u);
  EXPECT_EQ(fakes->runs[1], fakes->runs[0]);
}

// Each case starts with an earlier selection already stored and ends without a new one. The
// recording must then equal its earlier self in every field, not merely have left the `selecting`
// state.
TEST(AudioSelectionStage, AMatchingThatAppliesNothingPutsTheVideoBack) {
  struct Case {
    std::string title;
    std::function<Stage::Result(SelectionSession&)> answer;
    std::string logLine;
  };
  const std::vector<Case> cases{
      {"the matcher is cancelled",
       [](SelectionSession&) -> Stage::Result { throw CancelledError(); },
       "AppModel.runSelectAudioSourcePhase: audio selection for cam.mp4 ended with the run\n"},
      {"the run is cancelled after the matcher returned",
       [](SelectionSession& s) {
         // Set while the matcher is still answering, so a complete verdict comes back to a run
         // that is already cancelled. The stage still logs the untested recorder but does not
         // apply the verdict.
         s.run->cancelled = true;
         return s.choosing("rec2.wav", 1.0);
       },
       "Automatic audio source selection for cam.mp4 matched without testing rec.wav (could not be read all the way "
       "through)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testing::CapturedLog log;
    SelectionSession s({"cam.mp4", "rec.wav", "rec2.wav"});
    // A copy, because it is used after the list has been changed and again inside the answer
    // during the run.
    const SourceAsset rec = s.named("rec.wav");
    s.f.model->mutateSourceAsset(s.named("cam.mp4").id, s.f.project.id, [&](SourceAsset& cam) {
      // The earlier choice is rec.wav at 2.5, while the cancelled run offers rec2.wav at 1.0. If
      // that verdict were applied by mistake, the comparison with `before` would fail.
      cam.applyAutomaticAudioSelection(AudioSync::Choice{rec.id, rec.url.string(), 2.5, 0, 0.9, "Earlier."}, {},
                                       "digest", std::nullopt);
      return true;
    });
    const SourceAsset before = s.named("cam.mp4");
    s.answer = [&](const Stage::Request&) {
      // When this throws, the coverage below is never set. That is why the first case expects only
      // the line about the run ending and the second the line about rec.wav.
      Stage::Result result = c.answer(s);
      result.report.indexCoverage = {SelectionSession::coverage(rec, false)};
      return result;
    };
    s.select();
    EXPECT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.named("cam.mp4"), before);
    EXPECT_TRUE(s.f.messages().empty());
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end());
    // Cleaning up does not depend on a verdict: the progress entry is finished and nothing stays
    // listed as in flight, even after a cancellation.
    EXPECT_EQ(s.run->progress->plan().recordingsDone(), 1);
    EXPECT_TRUE(s.f.model->inFlight.get().empty());
  }
}

// An exception other than a cancellation marks the phase as failed. Its text is placed after the
// video's name, and the message for the user adds what the clips use until a retry.
TEST(AudioSelectionStage, AFailedMatcherMarksThePhaseFailed) {
  SelectionSession s;
  s.answer = [](const Stage::Request&) -> Stage::Result { throw std::runtime_error("The camera's sound ends early."); };
  s.select();
  const SourceAsset& cam = s.named("cam.mp4");
  EXPECT_EQ(cam.failureMessage, "Audio matching failed for cam.mp4: The camera's sound ends early.");
  EXPECT_EQ(s.f.messages(), (std::vector<std::string>{"Audio matching failed for cam.mp4: The camera's sound ends "
                                                      "early. Its clips use the camera's own audio until this is "
                                                      "retried."}));
}

// Names are reduced to the last part of the path before duplicates are dropped, so /a/rec.wav and
// /b/rec.wav give one "rec.wav". full.wav was read to its end and is left out, and the rest keep
// the order of the report.
TEST(AudioSelectionStage, UntestedRecorderNamesAreFileNamesOnce) {
  AudioSync::Report report;
  auto entry = [](std::string path, bool reachedEnd) {
    AudioSync::CandidateIndexCoverage coverage;
    coverage.sourceMediaPath = std::move(path);
    coverage.reachedEnd = reachedEnd;
    return coverage;
  };
  report.indexCoverage = {entry("/a/rec.wav", false), entry("/b/rec.wav", false), entry("/a/full.wav", true),
                          entry("/a/other.wav", false)};
  EXPECT_EQ(AppModel::untestedRecorderNames(report), (std::vector<std::string>{"rec.wav", "other.wav"}));
}

}  // namespace
}  // namespace dedava
