// Analysis requests on the virtual clock: the per-project queue and its
// merged batches, refusals, waiting for other runs, cancelling, retrying and
// resuming.
#include "analysis_run_fakes.h"
#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using namespace testing::run_names;
using Scope = SourceProcessingRunScope;

// Turns the model's analysis requests into jobs on the fixture's virtual clock. A test starts a
// request, moves the clock to the moment it is interested in, and then lets settle run the rest
// before it compares the stage runs and the model's bookkeeping.
struct RequestFixture : RunFixture {
  // The jobs need the fixture's main executor to go on, so a test has to advance it or run it
  // until idle before it looks at a result.
  Job<std::optional<Project>> request(const Project& project, bool force, Scope scope, bool retryIncompleteOnly = false) {
    return spawn(main, model->analyzeSources(project.id, force, std::move(scope), retryIncompleteOnly));
  }
  // Advances the manual executor's clock a second at a time until the job
  // is done, up to `limit` of that clock: virtual seconds, not real ones
  // (the eight tests of this file take a tenth of a real second).
  template <typename T>
  void settle(const Job<T>& job, std::chrono::seconds limit = 1200s) {
    for (auto waited = 0s; !job.isDone() && waited < limit; waited += 1s) main.advance(1s);
    main.advance(60s);  // queued batches
    // Ends only this helper when it fails, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(job.isDone());
  }
};

// While one request is being served, later ones for the same project are queued and their jobs end
// at once. Each case gives the queued requests and the runs they must end up as, after the first
// request's own forced transcription of A.
TEST(AnalysisRequests, QueuedRequestsAreServedInMergedBatches) {
  struct Queued {
    bool force;
    Scope scope;
  };
  auto a = recording("A.mp4", MediaFile::Kind::video);
  auto b = recording("B.mp4", MediaFile::Kind::video);
  const Scope first = Scope::assetPhases({{a.id, {Phase::transcribe}}});
  struct Case {
    std::string title;
    std::vector<Queued> queued;
    std::vector<std::pair<bool, Scope>> served;  // after the first
  };
  // In the first case identifying speakers applies to both recordings and transcribing only to A,
  // so A gets two phases and B one. In the second the two unforced requests join, but the forced
  // one stays apart, since merging it would change what is forced.
  const std::vector<Case> cases{
      {"phases and asset phases merge over the project's recordings",
       {{false, Scope::phases({Phase::identifySpeakers})}, {false, Scope::assetPhases({{a.id, {Phase::transcribe}}})}},
       {{false, Scope::assetPhases({{a.id, {Phase::transcribe, Phase::identifySpeakers}},
                                    {b.id, {Phase::identifySpeakers}}})}}},
      {"a change of force starts another batch",
       {{false, Scope::phases({Phase::transcribe})},
        {false, Scope::phases({Phase::identifySpeakers})},
        {true, Scope::phases({Phase::transcribe})}},
       {{false, Scope::phases({Phase::transcribe, Phase::identifySpeakers})},
        {true, Scope::phases({Phase::transcribe})}}},
      {"automatic absorbs its batch",
       {{false, Scope::phases({Phase::selectAudioSource})}, {false, Scope::automatic()}},
       {{false, Scope::automatic()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RequestFixture fixture;
    const Project project = fixture.open({a, b});
    auto served = fixture.request(project, true, first);
    // Gets the first run under way but not finished, so that the following requests find the
    // project busy.
    fixture.main.advance(1s);
    for (const auto& queued : c.queued) {
      auto job = fixture.request(project, queued.force, queued.scope);
      // Runs what is ready without moving the clock, so the job can only be done if it did not
      // wait for the run being served.
      fixture.main.runUntilIdle();
      ASSERT_TRUE(job.isDone());  // returned at once
    }
    // The queue keeps each request by itself; merging happens when a batch is taken from it, not
    // when a request is added.
    EXPECT_EQ(fixture.model->queuedAnalysisRequestsByProjectID.get().at(project.id).size(), c.queued.size());
    fixture.settle(served);
    std::vector<std::pair<bool, Scope>> expected{{true, first}};
    expected.insert(expected.end(), c.served.begin(), c.served.end());
    // Compares the order too: batches are served in the order in which they were queued.
    EXPECT_EQ(fixture.stages->runs, expected);
    // From here on each record of the run must be gone: a project left in any of these collections
    // would still look busy or queued.
    EXPECT_TRUE(fixture.model->queuedAnalysisRequestsByProjectID.get().empty());
    EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().empty());
    EXPECT_TRUE(fixture.model->analysisQueueDrainProjectIDs.get().empty());
    EXPECT_TRUE(fixture.model->projectAnalysisProgress.get().empty());
    EXPECT_TRUE(fixture.model->analysisRunsByProjectID.empty());
  }
}

// The request is checked against the project's provenance before anything else happens to it: the
// caller gets the project back unchanged, one problem is reported, and neither the queue nor the
// stages see the request.
TEST(AnalysisRequests, AProvenanceMismatchIsRefusedAndQueuesNothing) {
  RequestFixture fixture;
  fixture.main.runUntilIdle();
  Project project = testing::projectOf({recording("A.mp4", MediaFile::Kind::video)});
  project.packageProvenance = Project::PackageProvenance::openRouter;
  fixture.model->projects.set({project});
  // Marks the project as being served without starting a run. A valid request would now be queued,
  // so the empty queue below shows that the refusal comes first.
  fixture.model->analyzingProjectIDs.set({project.id});  // even while one is served
  auto job = fixture.request(project, false, Scope::automatic());
  fixture.main.runUntilIdle();
  ASSERT_TRUE(job.isDone());
  EXPECT_EQ(job.result(), project);
  ASSERT_EQ(fixture.model->problems.get().size(), 1u);
  const auto& message = fixture.model->problems.get()[0].message;
  EXPECT_TRUE(message.starts_with("Analyze refused: ")) << message;
  EXPECT_TRUE(message.ends_with(", or set DEDAVA_ALLOW_SERVICE_MISMATCH=1 to override.")) << message;
  EXPECT_TRUE(fixture.model->queuedAnalysisRequestsByProjectID.get().empty());
  EXPECT_TRUE(fixture.stages->runs.empty());

  // A project that is not open: nothing at all.
  auto closed = spawn(fixture.main, fixture.model->analyzeSources(Uuid::random(), false, Scope::automatic(), false));
  fixture.main.runUntilIdle();
  // None tells a project that is not open from a refused one, which returns the project.
  EXPECT_EQ(closed.result(), std::nullopt);
}

// A run must not process a file that another run is working on, so it waits, and the wait can end
// in three ways: the other run finishes, the limit of 15 minutes is reached, or the waiting
// project is cancelled.
TEST(AnalysisRequests, RecordingsHeldByAnotherRunAreWaitedFor) {
  enum class Other { finishes, neverEnds, neverEndsAndWeCancel };
  for (Other other : {Other::finishes, Other::neverEnds, Other::neverEndsAndWeCancel}) {
    SCOPED_TRACE(static_cast<int>(other));
    RequestFixture fixture;
    testing::CapturedLog log;
    // Another project's run holds the same file.
    auto held = recording("A.mp4", MediaFile::Kind::video);
    auto a = recording("A.mp4", MediaFile::Kind::video);
    const Project elsewhere = testing::projectOf({held});
    const Project project = testing::projectOf({a});
    // The two records belong to different projects; what makes one wait for the other is the file
    // they share.
    fixture.model->projects.set({elsewhere, project});
    std::optional<Job<std::optional<Project>>> otherRun;
    if (other == Other::finishes) {
      otherRun = fixture.request(elsewhere, true, Scope::assetPhases({{held.id, {Phase::transcribe}}}));
    } else {
      // An entry made by hand with no run behind it, so nothing will ever take it out.
      fixture.model->inFlight.set({{a.url, "A.mp4", DedavaMiningPipeline::Phase::transcribing(0.5)}});
    }
    fixture.main.advance(1s);
    auto job = fixture.request(project, true, Scope::assetPhases({{a.id, {Phase::transcribe}}}));
    fixture.main.advance(5s);
    EXPECT_FALSE(job.isDone());
    // A project that is only waiting already counts as being analyzed.
    EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().contains(project.id));
    if (other == Other::finishes) {
      // The other run ends at 10 s; the wait sees it at its next poll.
      fixture.main.advance(4250ms);
      ASSERT_TRUE(job.isDone());
      EXPECT_TRUE(otherRun->isDone());
      // The waiting request ends without a stage run of its own, although it was forced.
      EXPECT_EQ(fixture.stages->runs.size(), 1u) << "only the other project's run";
      EXPECT_TRUE(fixture.model->problems.get().empty());
      EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().empty());
      continue;
    }
    if (other == Other::neverEndsAndWeCancel) {
      fixture.model->cancelAnalysis(project.id);
      // A quarter of a second is enough for the wait to notice the cancelling. It ends quietly,
      // with neither a problem nor a log line, unlike the time-out below.
      fixture.main.advance(250ms);
      EXPECT_TRUE(job.isDone());
      EXPECT_TRUE(fixture.model->problems.get().empty());
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    // With the 5 s above the wait has now lasted 899 s, one second less than the limit of 900 s.
    fixture.main.advance(894s);
    EXPECT_FALSE(job.isDone());
    fixture.main.advance(1s);
    ASSERT_TRUE(job.isDone());
    // Giving up is reported twice, for the user as a problem of the project and for the log with
    // the project's id.
    ASSERT_EQ(fixture.model->problems.get().size(), 1u);
    EXPECT_EQ(fixture.model->problems.get()[0].message,
              "Processing for A.mp4 has been marked as running for over 15 minutes without finishing, so this run "
              "stopped waiting for it. Retry this recording.");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR: AppModel.waitForInFlightAnalysis: gave up after 900s "
                                                     "waiting for A.mp4 (project=" +
                                                     project.id.text() + ")\n"}));
    // After the time-out the recording is left alone and not processed beside the run that seems
    // to hold it.
    EXPECT_TRUE(fixture.stages->runs.empty());
    EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().empty());
  }
}

// Cancelling depends on whether the project is being served. If it is not, even the resume mark
// stays, so the interrupted work can still be resumed; if it is, the marks go together with the
// queue.
TEST(AnalysisRequests, CancellingChangesNothingForAProjectNotServed) {
  RequestFixture fixture;
  auto a = recording("A.mp4", MediaFile::Kind::video);
  a.automaticResumePhase = Phase::identifySpeakers;
  const Project project = fixture.open({a});
  fixture.model->cancelAnalysis(project.id);
  EXPECT_EQ(fixture.model->projects.get()[0], project);
  EXPECT_TRUE(fixture.model->cancelledAnalysisProjectIDs.get().empty());

  // Served: the run stops, the queue goes, every resume mark is cleared.
  auto served = fixture.request(project, true, Scope::phases({Phase::transcribe}));
  fixture.main.advance(1s);
  // This request waits behind the running one and has to vanish with the cancelling instead of
  // being served next.
  auto queued = fixture.request(project, false, Scope::automatic());
  fixture.main.runUntilIdle();
  fixture.model->cancelAnalysis(project.id);
  // Checked before the clock moves again: the mark and the queue are cleared by the call itself,
  // while the run needs the executor to come to its end.
  EXPECT_FALSE(fixture.model->projects.get()[0].sourceAssets[0].automaticResumePhase);
  EXPECT_TRUE(fixture.model->queuedAnalysisRequestsByProjectID.get().empty());
  fixture.settle(served);
  // The stage ends at second 1, the moment of the cancelling, and no other stage starts after it.
  EXPECT_EQ(fixture.stages->log, (std::vector<std::string>{"0 start transcribe A.mp4", "1 end transcribe A.mp4"}));
  // The cancelling must not outlast the run it was meant for.
  EXPECT_TRUE(fixture.model->cancelledAnalysisProjectIDs.get().empty());
  EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().empty());
  EXPECT_TRUE(fixture.model->problems.get().empty());
}

// A retry first forces the failed work again and then asks, without force, for what is still
// incomplete. The second scope is worked out after the first request has run, which the test shows
// by making the video incomplete in between.
TEST(AnalysisRequests, RetryMakesAForcedThenAnUnforcedRequest) {
  RequestFixture fixture;
  auto failed = recording("A.wav");
  // Transcription failed, so the forced request covers it and the speaker identification that
  // builds on it. A sound recording gets no audio selection.
  failed.analysisState = State::failed;
  failed.failedProcessingPhase = Phase::transcribe;
  auto video = recording("W.mp4", MediaFile::Kind::video);
  video.analysisState = State::noSpeech;  // complete until the first request changes it
  const Project project = fixture.open({failed, video});
  fixture.model->reportProblem(ProjectProblem::Category::analysis, "earlier problem", project.id);
  bool changed = false;
  // Changes the video during the first stage only; the exchange turns later calls into no-ops.
  // Once transcribed and identified, the video lacks just its audio selection, and that is the
  // whole second request.
  fixture.stages->onStage = [&] {
    if (std::exchange(changed, true)) return;
    fixture.model->mutateSourceAsset(video.id, project.id, [](SourceAsset& asset) {
      asset.analysisState = State::transcribed;
      asset.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
      return true;
    });
  };
  auto job = spawn(fixture.main, fixture.model->retryIncompleteAnalysis(project.id, {}));
  fixture.settle(job);
  const std::vector<std::pair<bool, Scope>> expected{
      {true, Scope::assetPhases({{failed.id, {Phase::transcribe, Phase::identifySpeakers}}})},
      {false, Scope::assetPhases({{video.id, {Phase::selectAudioSource}}})}};
  // The video is missing from the forced request because it was complete when that one was built.
  EXPECT_EQ(fixture.stages->runs, expected);
  EXPECT_TRUE(fixture.model->problems.get().empty());

  // Nothing incomplete: no request, and problems stay.
  RequestFixture complete;
  auto done = recording("B.wav");
  done.analysisState = State::noSpeech;
  const Project completeProject = complete.open({done});
  complete.model->reportProblem(ProjectProblem::Category::analysis, "earlier problem", completeProject.id);
  auto none = spawn(complete.main, complete.model->retryIncompleteAnalysis(completeProject.id, {}));
  complete.settle(none);
  EXPECT_TRUE(complete.stages->runs.empty());
  // The earlier problem is dismissed by a request, not by the call to retry, so without a request
  // it remains.
  EXPECT_EQ(complete.model->problems.get().size(), 1u);
}

// A mark holds the phase at which work stopped and how far to go from there. A was in a full
// analysis, so it gets identification and the selection after it; B was in a single phase and gets
// only that one; C has no mark and is left out.
TEST(AnalysisRequests, ResumeBuildsItsScopeFromTheMarks) {
  RequestFixture fixture;
  auto a = recording("A.mp4", MediaFile::Kind::video);
  a.automaticResumePhase = Phase::identifySpeakers;
  a.automaticResumeScope = SourceAsset::AutomaticResumeScope::fullAnalysis;
  auto b = recording("B.mp4", MediaFile::Kind::video);
  b.automaticResumePhase = Phase::transcribe;
  b.automaticResumeScope = SourceAsset::AutomaticResumeScope::singlePhase;
  auto c = recording("C.mp4", MediaFile::Kind::video);
  const Project project = fixture.open({a, b, c});
  auto job = spawn(fixture.main, fixture.model->resumeInterruptedAnalysis(project.id));
  fixture.settle(job);
  const std::vector<std::pair<bool, Scope>> expected{
      {false, Scope::assetPhases({{a.id, {Phase::identifySpeakers, Phase::selectAudioSource}},
                                  {b.id, {Phase::transcribe}}})}};
  // One unforced run serves both marked recordings, each with phases of its own.
  EXPECT_EQ(fixture.stages->runs, expected);

  RequestFixture unmarked;
  const Project plain = unmarked.open({recording("D.mp4", MediaFile::Kind::video)});
  auto none = spawn(unmarked.main, unmarked.model->resumeInterruptedAnalysis(plain.id));
  unmarked.settle(none);
  // Without any mark, resuming starts no run.
  EXPECT_TRUE(unmarked.stages->runs.empty());
}

// The speakers are already identified, so the unforced request finds nothing to run, yet it must
// still clear the mark. Otherwise a later resume would again ask for a phase that is complete.
TEST(AnalysisRequests, AResumeMarkOfACompletePhaseIsClearedWhenAnAssetPhasesRequestStarts) {
  RequestFixture fixture;
  auto a = recording("A.wav");
  a.analysisState = State::transcribed;
  a.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
  a.automaticResumePhase = Phase::identifySpeakers;
  const Project project = fixture.open({a});
  fixture.model->reportProblem(ProjectProblem::Category::analysis, "earlier problem", project.id);
  auto job = fixture.request(project, false, Scope::assetPhases({{a.id, {Phase::identifySpeakers}}}));
  fixture.settle(job);
  EXPECT_FALSE(fixture.model->projects.get()[0].sourceAssets[0].automaticResumePhase);
  EXPECT_TRUE(fixture.stages->runs.empty());
  // A request with nothing to plan still dismisses the analysis problems.
  EXPECT_TRUE(fixture.model->problems.get().empty());
}

// A rematch goes through the normal request path with a scope of one recording and one phase, so
// the recorder beside it is not processed again.
TEST(AnalysisRequests, AnAudioRematchAsksForAForcedSelectionOfThatRecordingAlone) {
  RequestFixture fixture;
  auto recorder = recording("R.wav");
  auto video = recording("V.mp4", MediaFile::Kind::video);
  // Both recordings are complete up to the selection, and the video's is made as well, so only
  // force can cause a run here.
  for (auto* asset : {&recorder, &video}) {
    asset->analysisState = State::transcribed;
    asset->speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
  }
  video.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
  const Project project = fixture.open({recorder, video});
  auto job = spawn(fixture.main, fixture.model->rematchAudio(video.id, project.id));
  fixture.settle(job);
  const std::vector<std::pair<bool, Scope>> expected{
      {true, Scope::assetPhases({{video.id, {Phase::selectAudioSource}}})}};
  EXPECT_EQ(fixture.stages->runs, expected);
  // The log holds a single stage, the selection of V.mp4, so neither transcription nor
  // identification was repeated.
  EXPECT_EQ(fixture.stages->log, (std::vector<std::string>{"0 start select V.mp4", "3 end select V.mp4"}));
  EXPECT_TRUE(fixture.model->analyzingProjectIDs.get().empty());
}

}  // namespace
}  // namespace dedava
