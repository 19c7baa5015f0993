// The clip view's live shot analysis over the real session model, editor,
// preview copies and analysis cache, with a stand-in analyzer that the test
// holds or fails, on the manual executor's virtual clock; and Export All
// framing with that cache while the view's prefetch moves on.
#include "clipdetail/dezuza_live_framing_plan.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipexport/dezuza_export_all.h"
#include "session/dezuza_batch_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace dedava::dezuza {

namespace {

using namespace testing;
using Kind = DezuzaLiveFraming::ShotAnalysis::Kind;
using FramingKind = DezuzaLiveFraming::Framing::Kind;

// The tests here share one rhythm: open a clip, let its request appear, move the virtual clock
// past the wait, then settle until the pool's result has come back to the main executor. A state
// checked before the clock moves is the state during the wait.
struct LiveRig : DetailRig {
  LiveRig() {
    // The picture size is set twice, on the session's recording and on the rig's own copy in
    // video, so that clips and states built from either agree. At 1920 by 1080 the picture is
    // landscape, and a vertical export has to be reframed.
    changeRecording(
        [](SourceAsset& recording) { recording.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30); });
    video.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30);
  }
  DezuzaLiveShotAnalysis& live() { return view->surface().liveFraming(); }
  // Empty means that the view has no shot analysis state at all, which differs from Kind::finding,
  // where one is on its way.
  std::optional<Kind> shown() {
    const auto state = live().currentShotAnalysis();
    return state ? std::optional(state->kind) : std::nullopt;
  }
  // Opens the clip and waits until its request exists (the editor is ready
  // and the recording plays).
  void openReady(const DezuzaMoment& moment) {
    // A new view is opened here, while showReady moves the existing one to another clip. Tests
    // about cached results or the prefetch need the second, since the counters they compare belong
    // to the view's live analysis.
    view = open(moment);
    loaded(view);
    settle([&] { return live().liveAnalysisRequest().has_value(); }, "the clip has its request");
  }
  void showReady(const DezuzaMoment& moment) {
    view->show(moment);
    loaded(view);
    settle([&] { return live().liveAnalysisRequest().has_value(); }, "the clip has its request");
  }
  // Moves the clock by exactly the wait and runs what became due on the main executor. The
  // analysis itself may still be running on the pool afterwards, so callers follow this with a
  // settle on the state they expect.
  void passSettleDelay() {
    main.advance(DezuzaLiveShotAnalysis::settleDelay);
    main.runUntilIdle();
  }
  void settleShown(Kind kind, const char* what) {
    settle([&] { return shown() == kind; }, what);
  }
};

TEST(LiveShotAnalysis, AClipIsAnalysedAfterTheWaitAndACachedOneIsReadyAtOnce) {
  LiveRig rig;
  rig.openReady(rig.a);
  EXPECT_EQ(rig.shown(), Kind::finding);
  EXPECT_EQ(rig.live().liveFramingPlan()->framing.kind, FramingKind::findingShots);
  EXPECT_TRUE(rig.analyzer->started().empty()) << "nothing runs before the wait";

  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the analysis is ready");
  // Held by reference on purpose: the address is compared below with that of a later call, which
  // shows that the stored plan itself comes back and not an equal copy.
  const auto& plan = rig.live().liveFramingPlan();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->framing.kind, FramingKind::framed);
  ASSERT_TRUE(plan->framing.reframe && plan->framing.reframe->plan());
  // The 1920 by 1080 recording gives a 1080 by 1920 result, and the range is the clip's own, 1 to
  // 4 s of the recording.
  EXPECT_EQ(plan->framing.reframe->plan()->outputSize, (FrameSize{1080, 1920}));
  EXPECT_EQ(plan->rangeStart, 1);
  EXPECT_EQ(plan->rangeEnd, 4);
  const auto computed = rig.live().memo().computations();
  EXPECT_EQ(&rig.live().liveFramingPlan(), &plan);
  EXPECT_EQ(rig.live().memo().computations(), computed) << "equal inputs return the stored plan";

  // B's analysis, then back to A: ready at once, no finding, no new run.
  rig.showReady(rig.b);
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "B is ready");
  // Counted once B is ready, so that B's run is included whether it was made ahead or on show.
  // Whatever raised the count after this would be a second run for A.
  const auto runs = rig.analyzer->started().size();
  rig.showReady(rig.a);
  // The clock has not been moved past the wait since A was shown again, so ready can only come
  // from the stored analysis.
  EXPECT_EQ(rig.shown(), Kind::ready);
  ASSERT_TRUE(rig.live().shotAnalysis());
  EXPECT_EQ(rig.live().shotAnalysis()->state.kind, Kind::ready);
  EXPECT_EQ(rig.analyzer->started().size(), runs);
}

TEST(LiveShotAnalysis, ATrimChangeDuringARunStartsANewRequestAndTheLateResultNeverLands) {
  LiveRig rig;
  // Held before the clip opens, so the first run starts but cannot finish until the trim has
  // changed.
  rig.analyzer->hold();
  rig.openReady(rig.a);
  // A copy, because the live request is replaced when the trim changes and the two are compared
  // afterwards.
  const auto first = *rig.live().liveAnalysisRequest();
  rig.passSettleDelay();
  rig.settle([&] { return !rig.analyzer->started().empty(); }, "the first run started");

  rig.view->editor()->setTrimEnd(3.5);
  rig.main.runUntilIdle();
  const auto second = *rig.live().liveAnalysisRequest();
  ASSERT_FALSE(second == first);
  rig.analyzer->release();
  // The order matters: the pool must finish the released run first, and only then can the main
  // executor take its completion. The other way round, the late result might not have arrived yet
  // and the check below would prove nothing.
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.shown(), Kind::finding) << "the old result does not show for the new trim";
  ASSERT_TRUE(rig.live().shotAnalysis());
  // The state belongs to the second request and is still finding, as the clock has not moved past
  // that request's wait.
  EXPECT_EQ(rig.live().shotAnalysis()->request, second);
  EXPECT_EQ(rig.live().shotAnalysis()->state.kind, Kind::finding);

  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the new trim is analysed");
  EXPECT_EQ(rig.live().liveFramingPlan()->rangeEnd, 3.5);
}

TEST(LiveShotAnalysis, RetryRunsAFailedAnalysisAgainAndAFailedPreviewCopyIsPreparedAgain) {
  LiveRig rig;
  rig.analyzer->failWith("The picture could not be read.");
  rig.openReady(rig.a);
  rig.passSettleDelay();
  rig.settleShown(Kind::failed, "the analysis failed");
  // The analyzer's message reaches the framing unchanged, so the whole value is compared and not
  // just its kind.
  EXPECT_EQ(rig.live().liveFramingPlan()->framing,
            DezuzaLiveFraming::Framing::failed("The picture could not be read."));

  rig.analyzer->failWith(std::nullopt);
  // A retry does not run at once. It raises the counter to 1 and returns the state to finding, and
  // the new run starts only after another full wait.
  rig.live().retryLiveAnalysis();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.live().analysisRetry(), 1);
  EXPECT_EQ(rig.shown(), Kind::finding);
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the retry is ready");

  // The preview copy failed: no request, the preview is unavailable, and
  // retry asks for the copy again without raising the counter.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  // Preview copies are stored by the recording's file, which A and B share, so this one state
  // makes the copy fail for the clip on show.
  rig.store->setState(rig.video.url, DezuzaPreviewMediaState::failed("The copy could not be made."));
  rig.main.runUntilIdle();
  EXPECT_FALSE(rig.live().liveAnalysisRequest());
  EXPECT_EQ(rig.shown(), Kind::previewUnavailable);
  EXPECT_EQ(rig.live().liveFramingPlan()->framing.kind, FramingKind::previewUnavailable);
  rig.live().retryLiveAnalysis();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.live().analysisRetry(), 1) << "the copy is asked for again instead";
  // The state stays failed here because nothing in this test makes a new copy. The next test calls
  // wirePreviewCopies and follows the same retry through to a playable one.
  EXPECT_EQ(rig.shown(), Kind::previewUnavailable);
}

TEST(LiveShotAnalysis, RetryRestartsAFailedPreviewCopyThroughTheSessionWithoutRaisingTheCounter) {
  LiveRig rig;
  rig.wirePreviewCopies();
  rig.openReady(rig.a);
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the shots were found");
  // The whole state is kept, so that the test can later require the same playable state again and
  // not merely one that has not failed.
  const auto playable = rig.store->state(rig.video.url);
  ASSERT_TRUE(playable);

  rig.store->setState(rig.video.url, DezuzaPreviewMediaState::failed("The copy could not be made."));
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.shown(), Kind::previewUnavailable);
  rig.live().retryLiveAnalysis();
  // Two steps: first the state has to leave failed, which shows that the retry asked for a copy,
  // then it has to equal the earlier playable state.
  rig.settle(
      [&] {
        const auto state = rig.store->state(rig.video.url);
        return state && state->kind != DezuzaPreviewMediaState::Kind::failed;
      },
      "the copy was asked for again");
  rig.settle([&] { return rig.store->state(rig.video.url) == playable; }, "the copy plays again");
  EXPECT_EQ(rig.live().analysisRetry(), 0) << "the counter stays";
  // The request is back and its analysis, cached, shows at once.
  rig.settle([&] { return rig.live().liveAnalysisRequest().has_value(); }, "the request is back");
  EXPECT_EQ(rig.shown(), Kind::ready);
  const auto started = rig.analyzer->started();
  // Counts the runs for the request as it stands now. One means that the request that came back
  // equals the earlier one and was answered from the cache; a changed request would count 0 and a
  // repeated run 2.
  EXPECT_EQ(std::count(started.begin(), started.end(), *rig.live().liveAnalysisRequest()), 1) << "analysed once";
}

TEST(LiveShotAnalysis, ThePrefetchWorksThroughTheClipsAheadAndPreparesTheNextRecordingOnce) {
  LiveRig rig;
  SourceAsset other;
  other.id = Uuid::random();
  other.url = rig.folder.path() / "Other.mp4";
  // A second file at its own path gives the other recording a preview copy state of its own. With
  // the same path, C would count as already playing.
  fs::copy_file(cameraVideo(), other.url);
  other.kind = MediaFile::Kind::video;
  other.displayName = "Other";
  other.duration = 10;
  other.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30);
  rig.setRecordings({rig.video, other});
  const DezuzaMoment c = clip(other, 2, 6);
  // The list order is the order of the clips ahead: from A it goes on to B and C, from B to C
  // alone.
  rig.flow->moments.set({rig.a, rig.b, c});

  rig.openReady(rig.a);
  EXPECT_EQ(rig.live().analysisRequestsAhead().size(), 2u) << "A and B; C's recording has no playback file yet";
  EXPECT_EQ(rig.live().preparedAhead(), 0) << "B is on the same recording";
  rig.passSettleDelay();
  rig.settle([&] { return rig.live().cache().cachedRequests().size() == 2; }, "A and B were analysed");

  // Taken before B is shown, as the bound for the preparations below. preparedAhead was 0 up to
  // here, so its total is also the number made since.
  const auto runsBefore = rig.live().prefetchRuns();
  rig.showReady(rig.b);
  // The two requests are now B's own and C's. C's joins only once its recording has a playback
  // file, so this waits for that.
  rig.settle([&] { return rig.live().analysisRequestsAhead().size() == 2; }, "C's recording plays");
  EXPECT_GE(rig.live().preparedAhead(), 1);
  EXPECT_LE(rig.live().preparedAhead(), rig.live().prefetchRuns() - runsBefore)
      << "C's recording is prepared at most once per prefetch run";
  EXPECT_TRUE(rig.store->state(other.url));
  rig.passSettleDelay();
  // The third cached analysis is C's, made while B is still the clip on show.
  rig.settle([&] { return rig.live().cache().cachedRequests().size() == 3; }, "C was analysed ahead");

  rig.view->show(c);
  rig.loaded(rig.view);
  rig.settle([&] { return rig.live().liveAnalysisRequest().has_value(); }, "C has its request");
  EXPECT_EQ(rig.live().analysisRequestsAhead().size(), 1u) << "the last clip has only its own";
  // No wait has been passed since C was shown, so ready here is the work done ahead.
  EXPECT_EQ(rig.shown(), Kind::ready);

  // C is still on show but no longer in the list. Without a place in it there is nothing to go
  // ahead from, and even C's own request is left out.
  rig.flow->moments.set({rig.a, rig.b});
  EXPECT_TRUE(rig.live().analysisRequestsAhead().empty()) << "a clip not listed has none";
}

}  // namespace
}  // namespace dedava::dezuza

namespace dedava::dezuza {

namespace {

using namespace testing;

Transcript spokenClip() {
  std::vector<TranscriptWord> words{{1.2, 1.6, "Hello", {}}, {1.6, 2.1, "there", {}}, {2.3, 3.0, "friends", {}}};
  return Transcript({TranscriptSegment{1, 1.2, 3.0, "Hello there friends", std::nullopt, std::nullopt, words}}, "en",
                    "m");
}

struct CaptionRig : LiveRig {
  CaptionRig() {
    changeRecording([](SourceAsset& recording) {
      recording.transcript = spokenClip();
      recording.analysisState = SourceAsset::AnalysisState::transcribed;
    });
    // The transcript is also put in the app model's cache under the recording's ID, in addition to
    // the recording's own field.
    appModel->cacheResidentTranscript(spokenClip(), video.id);
  }
  DezuzaLiveCaptions& captions() { return view->surface().captionPreview(); }
  // Ends with shots and transcript in place, the two inputs captions need. Callers still have to
  // pass the captions' own wait.
  void framed() {
    openReady(a);
    passSettleDelay();
    settleShown(Kind::ready, "the shots were found");
    settle([&] { return view->transcriptLoad().isDone; }, "the transcript loaded");
  }
};

TEST(LiveCaptions, CaptionsAppearOnceTheShotsAreFoundLaidOutForTheVerticalPicture) {
  CaptionRig rig;
  rig.openReady(rig.a);
  rig.settle([&] { return rig.view->transcriptLoad().isDone; }, "the transcript loaded");
  ASSERT_TRUE(rig.view->transcriptLoad().transcript) << "the recording's transcript reaches the view";
  // The captions' wait is passed with the transcript loaded, so the shots are the one input still
  // lacking when no captions appear.
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  EXPECT_FALSE(rig.view->surface().liveCaptions()) << "no captions while the shots are being found";

  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the shots were found");
  // The finished shots change the captions' inputs, so the captions' wait has to be passed once
  // more.
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.settle([&] { return rig.view->surface().liveCaptions().has_value(); }, "the captions appeared");
  const auto& captions = *rig.view->surface().liveCaptions();
  ASSERT_EQ(captions.kind, DezuzaLiveFraming::Captions::Kind::track) << captions.message;
  EXPECT_EQ(captions.track->renderSize, (FFmpegTool::PictureSize{1080, 1920}));
  EXPECT_TRUE(captions.track->cue(0.5)) << "a cue at the clip's first word";
}

TEST(LiveCaptions, ABurstOfTrimsComputesOnceAndALateResultIsDropped) {
  CaptionRig rig;
  rig.framed();
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.settle([&] { return rig.view->surface().liveCaptions().has_value(); }, "the first captions");
  const auto first = *rig.view->surface().liveCaptions();
  const auto before = rig.captions().computations();

  // Two trims within the wait: one computation, for the second; the
  // captions stay until it ends (none then: the new range's shots are
  // being found).
  rig.view->editor()->setTrimEnd(3.6);
  rig.main.runUntilIdle();
  // Half a wait after each trim: by the second half a whole wait has gone by since the first trim,
  // but only half of one since the second. If the wait did not start again with each change, a
  // computation would run for 3.6.
  rig.main.advance(DezuzaLiveCaptions::settleDelay / 2);
  rig.view->editor()->setTrimEnd(3.8);
  rig.main.runUntilIdle();
  rig.main.advance(DezuzaLiveCaptions::settleDelay / 2);
  EXPECT_EQ(rig.view->surface().liveCaptions(), first) << "the previous captions stay during the wait";
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.captions().computations() - before, 1);
  EXPECT_FALSE(rig.view->surface().liveCaptions());

  // A result computed for inputs that changed meanwhile never lands: the
  // pool is held while the computation waits behind it.
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the new range was analysed");
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  const auto shown = rig.view->surface().liveCaptions();
  ASSERT_TRUE(shown && shown->track);
  // One blocker for each pool thread occupies the whole pool, so the next computation is queued
  // and cannot run. The future is shared because each blocker waits on it, and setting the promise
  // once frees them all.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  for (unsigned thread = 0; thread < rig.poolThreads; ++thread) rig.pool.post([opened] { opened.wait(); });
  rig.view->editor()->setCaptionWordEdits({DezuzaCaptionWordEdit{1, 0, "Hello", "Howdy"}});
  rig.main.runUntilIdle();
  rig.main.advance(DezuzaLiveCaptions::settleDelay);  // computes "Howdy", behind the held pool
  // The count already includes the "Howdy" computation, which has been asked for though it is
  // stuck behind the blockers. The later edit must not raise it before its own wait has passed.
  const auto started = rig.captions().computations();
  rig.view->editor()->setCaptionWordEdits({DezuzaCaptionWordEdit{1, 0, "Hello", "Greetings"}});
  rig.main.runUntilIdle();
  gate.set_value();
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.view->surface().liveCaptions(), shown) << "the late result was dropped";
  EXPECT_EQ(rig.captions().computations(), started);
  rig.main.advance(DezuzaLiveCaptions::settleDelay);
  rig.waitForThePoolsWork();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.captions().computations(), started + 1);
  ASSERT_TRUE(rig.view->surface().liveCaptions() && rig.view->surface().liveCaptions()->track);
  const auto* cue = rig.view->surface().liveCaptions()->track->cue(0.3);
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->lines.front().front().text, "GREETINGS") << "the style writes in capitals";
  const auto& plan = *rig.view->surface().liveFraming().liveFramingPlan();
  // Computes the captions directly from the current transcript, edit, style and framing. Equality
  // shows that the live path with its waits and dropped results ends at the same value.
  EXPECT_EQ(
      *rig.view->surface().liveCaptions(),
      *DezuzaLiveCaptionRules::compute(rig.view->transcriptLoad().transcript.get(), rig.view->editor()->edit.get(),
                                       rig.a.sourceDuration, *plan.captionStyle, plan.framing))
      << "the captions are those of the inputs as they stand";
}

TEST(FramingControls, LayoutChoicesAndBoxDragsAreEachOneChangeFramingStep) {
  LiveRig rig;
  rig.openReady(rig.a);
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the shots were found");
  auto editor = rig.view->editor();
  DezuzaFramingControls& controls = rig.view->surface().framingControls();
  ASSERT_TRUE(controls.content());
  EXPECT_TRUE(controls.content()->preset.text.starts_with("9:16 · ")) << controls.content()->preset.text;

  controls.choose(true, std::nullopt);
  EXPECT_FALSE(rig.undo->canUndo.get()) << "Automatic on no overrides makes no step";
  controls.choose(true, ReframeOverride::Layout::fill);
  // An override without a range applies to the whole clip, and choosing the layout again replaces
  // it.
  EXPECT_EQ(editor->edit.get().framing,
            (std::vector<ReframeOverride>{{std::nullopt, ReframeOverride::Layout::fill, {}}}));
  EXPECT_EQ(rig.undo->undoActionName(), "Change Framing");
  controls.choose(true, std::nullopt);
  EXPECT_TRUE(editor->edit.get().framing.empty());
  // Two undos for two steps, the fill and the return to automatic. That nothing is left to undo
  // shows that the first choice, which changed nothing, was not recorded.
  rig.undo->undo();
  rig.undo->undo();
  EXPECT_TRUE(editor->edit.get().framing.empty());
  EXPECT_FALSE(rig.undo->canUndo.get());

  auto drag = controls.framingDrag();
  ASSERT_TRUE(drag);
  drag->began();
  // Ten moves take the left edge from 0.05 to 0.5. Only the last one, 0.05 times 10, is left in
  // the edit.
  for (int move = 1; move <= 10; ++move) {
    drag->changed({FrameRect(0.05 * move, 0.1, 0.3, 0.8)}, ReframePlan::Kind::fill, 0.5);
  }
  drag->ended();
  ASSERT_EQ(editor->edit.get().framing.size(), 1u);
  EXPECT_EQ(editor->edit.get().framing[0].regions, (std::vector<FrameRect>{FrameRect(0.5, 0.1, 0.3, 0.8)}));
  EXPECT_EQ(rig.undo->undoActionName(), "Change Framing");
  rig.undo->undo();
  EXPECT_TRUE(editor->edit.get().framing.empty()) << "the whole drag is one step";
  EXPECT_FALSE(rig.undo->canUndo.get());

  drag = controls.framingDrag();
  drag->began();
  drag->ended();
  EXPECT_FALSE(rig.undo->canUndo.get()) << "an unchanged drag makes no step";

  controls.toggleFramingView();
  EXPECT_EQ(rig.settings.string(std::string(View::framingViewKey)), "exportedOnly");
  // A second controls object over the same settings reads the choice back, so it is stored and not
  // just held by the first.
  EXPECT_EQ(DezuzaFramingControls(*rig.view, &rig.settings).framingView(), DezuzaFramingView::exportedOnly);
}

TEST(FramingControls, ALayoutChoiceActsOnTheShotUnderThePlayheadWhenTheMenuWasBuilt) {
  LiveRig rig;
  rig.openReady(rig.a);  // 1–4 s: shots at 1–2.5 and 2.5–4
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the shots were found");
  DezuzaFramingControls& controls = rig.view->surface().framingControls();
  const auto built = controls.content();
  ASSERT_TRUE(built && built->menuBasis);
  const auto first = built->menuBasis->shot;

  // While the menu is open the clip plays on into the second shot.
  rig.view->revealAndSeek(3.5);
  // Both conditions are needed: the position must be the one asked for and no seek may be pending,
  // or the playhead could still move. At 3.5 s it lies in the second shot, 2.5 to 4.
  rig.settle([&] { return rig.preview->position.get() == 3.5 && !rig.preview->pendingSeek(); }, "cued at 3.5 s");
  ASSERT_NE(controls.content()->menuBasis->shot, first);
  // The basis from the earlier menu is passed in. One read now would name the second shot, as the
  // check above shows.
  controls.choose(*built->menuBasis, false, ReframeOverride::Layout::fit);
  const auto& framing = rig.view->editor()->edit.get().framing;
  ASSERT_EQ(framing.size(), 1u);
  EXPECT_TRUE(DezuzaFramingStrip::contains(first, framing.front())) << "This Shot is the shot the menu showed";
  EXPECT_EQ(framing.front().layout, ReframeOverride::Layout::fit);
}

// Export All frames each clip with an analysis of its own: the clip view's
// prefetch, which drops the shared runs it no longer needs whenever the clip
// shown changes, does not cancel the one an export waits for. What the
// export analysed is kept for the view.
TEST(LiveShotAnalysis, AnExportAllPassIsNotCancelledWhenThePrefetchMovesOn) {
  CaptionRig rig;  // its recording has a transcript, for the clips' subtitles
  // Two titled clips of the recording, as a reading leaves them.
  ClipCandidate first = rig.a.candidate;
  ClipCandidate second = rig.b.candidate;
  // A little over the shortest export each, over the transcript's words.
  first.title = "Opening";
  first.start = 1.1;
  first.end = 2.2;
  second.title = "Closing";
  second.start = 1.9;
  second.end = 3;
  rig.changeRecording([&](SourceAsset& recording) { recording.clips = {first, second}; });
  // The moments carry their candidate, so they are built again from the changed ones. The old ones
  // would keep their former ranges and the exported clip would not match the one in the list.
  rig.a = DezuzaMoment(rig.video.id, rig.video.displayName, rig.video.duration, first);
  rig.b = DezuzaMoment(rig.video.id, rig.video.displayName, rig.video.duration, second);
  rig.flow->moments.set({rig.a, rig.b});
  // Framed for the vertical preset; no captions burned, which the framing
  // does not need.
  for (const ClipCandidate& clip : {first, second}) {
    DezuzaMomentEditStore::save(
        DezuzaMomentEdit::make(clip.start, clip.end, {}, ExportPreset::ID::vertical, DezuzaMomentFrameChoice::source,
                               false, CaptionStyle::ID::electricBlue, {}),
        clip.id, rig.container);
  }
  rig.flow->generatedWorkIsAuthorized = true;
  rig.flow->setPhase(DezuzaFlow::Phase::complete);
  rig.openReady(rig.a);
  // Opening the clip did not pass the shots' wait, so no run has started. Holding now makes the
  // export's run the first, and it stays open while the view moves on.
  rig.analyzer->hold();
  // The stand-in's shots in the recording file's own picture size, which
  // the export renders.
  {
    // The analyzer's result is shared with the pool's threads, so it is changed under its mutex,
    // and the block gives the lock up before the export starts.
    std::lock_guard lock(rig.analyzer->mutex);
    rig.analyzer->result.sourceSize = {160, 90};
  }
  DezuzaClipExport::Seams clipSeams;
  // The export and the view share this one cache, which is what lets the prefetch meet the
  // export's run at all and lets the view keep its result.
  clipSeams.reframeAnalyses = rig.analyses;
  clipSeams.picturePlays = [](const fs::path&) { return true; };
  DezuzaExportAll::Seams seams;
  seams.clipExport = std::make_shared<DezuzaClipExport>(rig.model, clipSeams);
  DezuzaExportAll exportAll(rig.model, seams);
  const fs::path folder = rig.folder.path() / "Exported";
  exportAll.startExportAll(folder);
  const auto record = rig.model->batchExport.get();
  ASSERT_NE(record, nullptr);
  rig.settle([&] { return !rig.analyzer->started().empty(); }, "the first clip's analysis started");
  // Nothing else has run yet: this is the export's own request, over the
  // recording itself and the first clip's range.
  const DezuzaLiveFraming::AnalysisRequest exportsOwn = rig.analyzer->started().front();
  EXPECT_EQ(exportsOwn.url, rig.video.url);
  EXPECT_EQ(exportsOwn.start, first.start);
  // The same subtraction as the export's range, so the two doubles can be compared exactly.
  EXPECT_EQ(exportsOwn.duration, first.end - first.start);

  // The person picks the next clip while the export waits for its analysis:
  // the prefetch's key changes and it drops the runs it does not need.
  const auto runsBefore = rig.live().prefetchRuns();
  rig.showReady(rig.b);
  // The analyzer must stay held until the prefetch has run again. Released earlier, the export's
  // analysis could finish before anything had a chance to cancel it.
  rig.settle([&] { return rig.live().prefetchRuns() > runsBefore; }, "the prefetch moved on");
  rig.analyzer->release();
  // The first clip is what this is about; the pass stops before the next.
  rig.settle(
      [&] {
        // Any end counts here, a failure too, so that a failed export shows its message in the
        // check below and does not just time out.
        return record->items.get()[0].state.kind != DezuzaBatchExport::State::Kind::waiting &&
               record->items.get()[0].state.kind != DezuzaBatchExport::State::Kind::exporting;
      },
      "the first clip's export ended");
  exportAll.cancelExportAll();
  // Cancelling is not immediate, so the first clip's state is read only after the pass has
  // stopped.
  rig.settle([&] { return !record->isRunning.get(); }, "the pass ended");
  const DezuzaBatchExport::State& exported = record->items.get()[0].state;
  EXPECT_EQ(exported.kind, DezuzaBatchExport::State::Kind::exported) << exported.message;
  // The clip shown gets its own analysis too, so the cache holds more than
  // the export's.
  rig.passSettleDelay();
  rig.settleShown(Kind::ready, "the clip shown is analysed");
  const auto kept = rig.analyses->cachedRequests();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), exportsOwn), 1) << "the export's analysis is not kept";
}

}  // namespace
}  // namespace dedava::dezuza
