// The clip view's model over the real session model, clip editor and edit
// store in temporary session folders, the real preview controller (silent
// output) and preview-copy store on recordings made by ffmpeg, and the
// manual executor's virtual clock.
#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

namespace {

using namespace testing;
using State = DezuzaPreviewMediaState;

TEST(MomentDetailView, AFailedSaveKeepsTheUserOnItsClipUntilItLeavesTheSession) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  auto editorA = rig.view->editor();
  ASSERT_TRUE(editorA);
  EXPECT_TRUE(rig.view->editorIsReady());
  EXPECT_FALSE(rig.model->editorSheetShown.get());

  // Without the container folder the next save cannot succeed, so the new start of 1.5 lives only
  // in the editor. That is the state hasUnsavedEdits reports and the rest of the test depends on.
  fs::remove_all(rig.container);
  editorA->setTrimStart(1.5);
  ASSERT_TRUE(rig.model->hasUnsavedEdits());

  // B while A is in the session: straight back to A, no editor for B.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  // The rig records which clips the view asks to have selected. One entry, A, means that asking
  // for B was answered with one request to go back.
  EXPECT_EQ(rig.selected, std::vector<Uuid>{rig.a.id()});
  EXPECT_EQ(rig.model->activeMomentEditor.get()->momentID(), rig.a.id());
  // Having no editor or having A's editor are both accepted here. The one forbidden outcome is an
  // editor for B while A still has an unsaved edit.
  EXPECT_NE(rig.view->editor() ? rig.view->editor()->momentID() : Uuid(), rig.b.id());

  // A reselected in a new view: its unsaved editor is taken over, not reloaded.
  rig.view.reset();
  // The first view is gone before this one opens, so the editor must come back through the model's
  // activeMomentEditor. The check below compares identity, not just equal values.
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->editor(), editorA);
  // The 1.5 was never written to disk, so a reload would have shown the proposed start of 1. The
  // end of 4 was not edited.
  EXPECT_EQ(rig.view->trim().start(), 1.5);
  EXPECT_EQ(rig.view->trim().end(), 4);
  EXPECT_TRUE(rig.view->editorIsReady());

  // With A gone from the session, B loads but the session refuses its editor.
  rig.flow->moments.set({rig.b});
  // A is no longer among the session's moments, so there is no clip to send the user back to. The
  // selection count stays at 1 and B keeps its proposed range of 5 to 8, but the model still holds
  // A's editor, so the unsaved edit is not thrown away to make room for B.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.selected.size(), 1u);
  EXPECT_EQ(rig.view->editor(), nullptr);
  EXPECT_FALSE(rig.view->editorIsReady());
  EXPECT_EQ(rig.view->trim().start(), 5);
  EXPECT_EQ(rig.view->trim().end(), 8);
  EXPECT_EQ(rig.model->activeMomentEditor.get()->momentID(), rig.a.id());
}

TEST(MomentDetailView, AStoredEditsTrimIsAppliedAndThePlayerCuedAgainAtItsStart) {
  DetailRig rig;
  auto stored = DezuzaMomentEdit::make(2, 3.5, {}, ExportPreset::ID::x, DezuzaMomentFrameChoice::source, false,
                                       CaptionStyle::ID::boldBlock, {});
  // The edit is on disk before the view opens, so the view's load finds it. Each stored value
  // differs from the defaults checked for clip B below, which shows whether the load took it over.
  DezuzaMomentEditStore::save(stored, rig.a.id(), rig.container);
  rig.view = rig.open(rig.a);
  // The load and the cue end separately, so both are awaited. A finished load task alone does not
  // mean that the player already holds the recording.
  rig.settle([&] { return rig.view->loadTask()->isDone() && rig.preview->currentURL.get().has_value(); },
             "the player was cued");
  EXPECT_EQ(rig.view->trim().start(), 2);
  EXPECT_EQ(rig.view->trim().end(), 3.5);
  ASSERT_TRUE(rig.view->transcriptReveal());
  // The pair holds the stored start in seconds and the running number of the reveal. The number is
  // 2 because opening the clip had already revealed once before the stored edit arrived.
  EXPECT_EQ(*rig.view->transcriptReveal(), (DezuzaTranscriptReveal{2, 2})) << "a second reveal at the stored start";
  EXPECT_EQ(rig.preview->currentURL.get(), rig.video.url);
  // Player positions are compared with a small tolerance throughout these tests, because a seek
  // need not land on exactly the requested second.
  EXPECT_NEAR(rig.preview->position.get(), 2, 0.04);
  EXPECT_EQ(rig.view->editor()->edit.get().exportPresetID, ExportPreset::ID::x);

  // A clip without a stored edit keeps its proposed range and the default edit.
  rig.view->show(rig.b);
  // The same view now shows another clip, so these checks also prove that nothing of A's stored
  // edit (preset, caption style, captions off) carries over to B.
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->trim().start(), 5);
  EXPECT_EQ(rig.view->editor()->edit.get().exportPresetID, ExportPreset::ID::vertical);
  EXPECT_EQ(rig.view->editor()->edit.get().captionStyleID, CaptionStyle::ID::electricBlue);
  EXPECT_TRUE(rig.view->editor()->edit.get().burnCaptions);
}

TEST(MomentDetailView, ASessionWithoutAPackageGetsNoEditor) {
  DetailRig rig;
  // The package is removed before the view opens, so the load never has a place to keep edits. The
  // trim still shows the clip's proposed 1 to 4, and the reason text explains why it cannot be
  // changed.
  rig.flow->packageURL.set(std::nullopt);
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->editor(), nullptr);
  EXPECT_FALSE(rig.view->editorIsReady());
  EXPECT_EQ(rig.view->trimDisabledReason(), "The clip can\u2019t be trimmed because this session has no container.");
  EXPECT_EQ(rig.view->trim().start(), 1);
  EXPECT_EQ(rig.view->trim().end(), 4);
  EXPECT_EQ(rig.model->activeMomentEditor.get(), nullptr);
}

TEST(MomentDetailView, TheRevisionFollowerRunsAfterEachEditAndWhenTheEditorIsRemovedOrAttached) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  int told = 0;
  // The follower is set after opening but before the load is awaited, so it is in place when the
  // load attaches the editor.
  rig.view->onEditorRevisionChanged = [&] { ++told; };
  rig.loaded(rig.view);
  // Loading may tell the follower more than once, so a minimum is checked. The single edit below
  // must tell it exactly once.
  EXPECT_GE(told, 1) << "the load task attached an editor";
  told = 0;
  rig.view->setTrimStart(1.5);
  EXPECT_EQ(told, 1) << "one edit";

  told = 0;
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  ASSERT_TRUE(rig.view->editorIsReady());
  EXPECT_GE(told, 2) << "the editor was removed, and the other clip's attached";
  told = 0;
  // Showing the clip that is already open must not remove and attach its editor again. Running the
  // executor until idle gives any queued work its chance, so the count of 0 means something.
  rig.view->show(rig.b);
  rig.main.runUntilIdle();
  EXPECT_EQ(told, 0) << "nothing changed";
}

TEST(MomentDetailView, ATranscriptLoadForAnOldKeyIsDropped) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  // The handle is copied because the view replaces its transcript task when the recording changes.
  // The copy lets the test follow the old load after that.
  const auto first = *rig.view->transcriptTask();
  rig.changeRecording([](SourceAsset& recording) {
    // The audio selection state is part of what the transcript load depends on, so this change
    // cancels the running load and starts another. The view therefore reports its load as not done
    // again.
    recording.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::skipped;
  });
  EXPECT_TRUE(first.isCancelled());
  EXPECT_FALSE(rig.view->transcriptLoad().isDone);
  // Both loads are run to their end, including the cancelled one, so a late result from it would
  // have had time to arrive before the final check.
  rig.settle([&] { return rig.view->transcriptTask()->isDone() && first.isDone(); }, "both loads ended");
  EXPECT_TRUE(rig.view->transcriptLoad().isDone);
}

TEST(MomentDetailView, UndoRestorationsApplyOnlyToTheOpenFlowWhileNotLeaving) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  auto editor = rig.view->editor();
  editor->setTrimStart(2);
  // This number goes up when the view applies a restoration, so it tells apart an undo the view
  // followed from one that reached the editor alone.
  const auto generation = rig.view->trim().restorationGeneration();

  // While the session is being left, undo still changes the editor back from 2 to 1, but the view
  // leaves its trim mirror alone.
  rig.model->isLeavingSession.set(true);
  rig.undo->undo();
  EXPECT_EQ(editor->edit.get().trimStart, 1) << "the editor did restore";
  EXPECT_EQ(rig.view->trim().restorationGeneration(), generation);
  rig.model->isLeavingSession.set(false);

  // Redo takes the editor from 1 to 2 again, this time with the view following. It counts one
  // restoration, returns to the clip scope and cues the player at the restored start.
  rig.undo->redo();
  EXPECT_EQ(rig.view->trim().restorationGeneration(), generation + 1);
  EXPECT_EQ(rig.view->trim().start(), 2);
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::clip);
  rig.settle([&] { return std::abs(rig.preview->position.get() - 2) < 0.04; }, "cued at the restored start");

  // Another flow becomes the open one, so the view no longer belongs to it. The undo sets the
  // editor back to 1 while the view's mirror stays at 2.
  rig.model->flow.set(rig.model->makeFlow({}));
  rig.undo->undo();
  EXPECT_EQ(rig.view->trim().restorationGeneration(), generation + 1);
  EXPECT_EQ(rig.view->trim().start(), 2);
  // The view's own flow is opened again, because the drag below needs its undo to be followed.
  rig.model->flow.set(rig.flow);

  // A drag of the out-point: the mirror follows each step, the end is one undo step.
  const auto beforeDrag = rig.view->trim().restorationGeneration();
  rig.view->beginTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint);
  // The two updates belong to one drag. Had each become a step of its own, a single undo would
  // give 3.2 instead of 4.
  rig.view->updateTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint, 3.2);
  rig.view->updateTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint, 3.4);
  EXPECT_EQ(rig.view->trim().end(), 3.4);
  rig.view->endTrim(DezuzaMomentEditor::TrimBoundary::outPoint);
  rig.undo->undo();
  EXPECT_EQ(rig.view->trim().end(), 4) << "restored by one undo";
  EXPECT_EQ(rig.view->trim().restorationGeneration(), beforeDrag + 1);
}

TEST(MomentDetailView, TheExportPreviewIsDroppedOnEditRecordingClipChangeAndQuit) {
  DetailRig rig;
  // The flag is set before the view opens to stand for a sheet left over from earlier. Appearing
  // must clear it, as a new view has no sheet open.
  rig.model->editorSheetShown.set(true);
  rig.view = rig.open(rig.a);
  EXPECT_FALSE(rig.model->editorSheetShown.get()) << "cleared on appearance";
  rig.loaded(rig.view);
  auto snapshot = rig.view->editor()->exportSnapshot();
  ASSERT_TRUE(snapshot);
  rig.view->exports().setPreview(View::ExportConfirmation{*snapshot});
  EXPECT_TRUE(rig.model->editorSheetShown.get());

  // The counter is raised inside each check below, so each event must add exactly one reset. A
  // missed reset and a double one both fail, for example 2 or 4 where 3 is expected.
  auto resets = rig.view->exports().previewResets();
  rig.view->editor()->setTrimEnd(3.5);
  // One trim edit drops the open preview, and with the last sheet gone the model's flag goes down
  // too.
  EXPECT_EQ(rig.view->exports().previewResets(), ++resets);
  EXPECT_FALSE(rig.view->exports().preview());
  EXPECT_FALSE(rig.model->editorSheetShown.get()) << "follows the sheets";

  rig.changeRecording([](SourceAsset& recording) { recording.displayName = "Talk (edited)"; });
  EXPECT_EQ(rig.view->exports().previewResets(), ++resets);

  // The copy keeps A's id and changes just the title. The reset therefore depends on the clip's
  // content, and not only on which clip is shown.
  auto retitled = rig.a;
  retitled.displayTitle = "A better title";
  rig.view->show(retitled);
  EXPECT_EQ(rig.view->exports().previewResets(), ++resets);

  rig.view->applicationWillTerminate();
  EXPECT_EQ(rig.view->exports().previewResets(), ++resets);
}

TEST(MomentDetailView, AVideoWithASeparateRecorderIsCuedWithItsSoundAndAChoiceChangeRecuesInPlace) {
  DetailRig rig;
  SourceAsset recorder;
  recorder.id = Uuid::random();
  recorder.url = rig.folder.path() / "Recorder.wav";
  fs::copy_file(recorderSound(), recorder.url);
  recorder.kind = MediaFile::Kind::audio;
  recorder.displayName = "Recorder";
  recorder.duration = 12;
  // The video names the recorder as its sound, with an offset and a drift. These must reach the
  // player unchanged as one ProductionAudioSource together with the recorder's id and file.
  rig.video.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
  rig.video.defaultAudioSourceAssetID = recorder.id;
  rig.video.defaultAudioSourceOffset = 0.75;
  rig.video.defaultAudioSourceDriftRate = 1e-05;
  rig.setRecordings({rig.video, recorder});

  rig.view = rig.open(rig.a);
  rig.settle([&] { return rig.preview->currentURL.get().has_value(); }, "the video was cued");
  rig.settle([&] { return rig.view->loadTask()->isDone(); }, "loaded");
  EXPECT_EQ(rig.preview->currentURL.get(), rig.video.url);
  EXPECT_EQ(rig.preview->currentProductionAudio.get(), ProductionAudioSource(recorder.id, recorder.url, 0.75, 1e-05));

  // Only the drift changes: the player is cued again at the same point.
  rig.run(rig.preview->cue(rig.video.url, 2.5, rig.preview->currentProductionAudio.get()));
  rig.changeRecording([](SourceAsset& recording) { recording.defaultAudioSourceDriftRate = 2e-05; });
  rig.settle(
      [&] {
        // The new drift is the signal to wait for, since the video's URL is the same before and
        // after the second cue and could not show that it happened.
        return rig.preview->currentProductionAudio.get() &&
               rig.preview->currentProductionAudio.get()->driftRate == 2e-05;
      },
      "cued with the new drift");
  EXPECT_NEAR(rig.preview->position.get(), 2.5, 0.04);

  // Still deciding: the player shows the text, nothing plays.
  rig.changeRecording([](SourceAsset& recording) {
    recording.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selecting;
  });
  rig.settle([&] { return rig.preview->lastError.get().has_value(); }, "the player failed");
  const std::string stillDeciding =
      "Audio matching is still deciding which recording Talk is heard through. Try again when it finishes.";
  EXPECT_EQ(*rig.preview->lastError.get(), stillDeciding);
  EXPECT_FALSE(rig.view->canPlay());
  // A transport control's resolution reports it under the trim card instead.
  const auto resolved = rig.view->resolveProductionAudio();
  EXPECT_FALSE(resolved.succeeded());
  EXPECT_EQ(rig.view->transport().feedback(), stillDeciding);
}

TEST(MomentDetailView, ARecordingMovedAwayIsFoundAtTheNextCheckAndPlaysAgainOnceBack) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the recording was cued");
  EXPECT_EQ(rig.view->media().previewMediaState(), State::original());

  const fs::path away = rig.folder.path() / "elsewhere.mp4";
  // Renaming keeps the file intact, so the same recording can be put back below.
  fs::rename(rig.video.url, away);
  // The view notices a missing file at its periodic check. Advancing the virtual clock by one
  // interval triggers that check without real waiting.
  rig.main.advance(View::presenceCheckInterval);
  rig.settle([&] { return !rig.view->canPlay(); }, "the recording was found missing");
  const auto state = rig.view->media().previewMediaState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, State::Kind::failed);
  EXPECT_FALSE(state->message.empty());
  // The player lets go of the missing recording, so a URL that appears after the file returns can
  // only come from a new cue.
  EXPECT_EQ(rig.preview->currentURL.get(), std::nullopt);

  fs::rename(away, rig.video.url);
  rig.main.advance(View::presenceCheckInterval);
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the recording plays again");
  EXPECT_TRUE(rig.view->canPlay());
  // After the recording returns, the player is cued at the clip's start, which is 1.
  EXPECT_NEAR(rig.preview->position.get(), 1, 0.04);
}

TEST(MomentDetailView, MenuCommandsReachTheViewWhileItIsShown) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  // The feedback text serves as a probe: a command the view handles clears it, and a command that
  // no longer reaches the view leaves it as it was.
  rig.view->transport().setFeedback("before");
  rig.commands.post(DezuzaEditorKeyAction::pause());
  EXPECT_FALSE(rig.view->transport().feedback()) << "the command was handled";
  rig.view->disappear();
  rig.view->transport().setFeedback("before");
  rig.commands.post(DezuzaEditorKeyAction::pause());
  EXPECT_EQ(rig.view->transport().feedback(), "before");
}

// Waits until the player holds the clip's recording, paused at a time.
void cuedAt(DetailRig& rig, double seconds) {
  rig.settle(
      [&] {
        // The URL rules out a player that holds nothing yet, and the paused state rules out one
        // that merely plays past the wanted time.
        return rig.preview->currentURL.get() == rig.video.url && !rig.preview->isPlaying.get() &&
               std::abs(rig.preview->position.get() - seconds) < 0.04;
      },
      "the player was cued");
}

// Opens clip A and waits until the player is cued at its start.
void openCued(DetailRig& rig) {
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  // loaded waits for the view's load, and the player can be cued later than that. Tests that read
  // the position or play need both.
  cuedAt(rig, 1);
}

// Seeks the player through the view and waits for the seek.
void seeked(DetailRig& rig, double seconds) {
  // The seek is a task that has to run on the rig's executor. Its handle is kept so the caller
  // continues after the seek has ended, not just after it was requested.
  auto seeking = spawn(rig.main, rig.view->seekPreview(seconds));
  rig.settle([&] { return seeking.isDone(); }, "the seek ended");
}

TEST(MomentDetailViewTransport, TheMainButtonPlaysTheClipResumesAndPlaysOnInTheRecording) {
  DetailRig rig;
  openCued(rig);
  EXPECT_EQ(rig.view->transportState(), DezuzaTransportState::playFromIn);
  // The clock counts from the clip's start: A runs from 1 to 4, so a playhead at 1 shows 0:00 of
  // 0:03.
  EXPECT_EQ(rig.view->clipClock(), "0:00 / 0:03");
  EXPECT_TRUE(rig.view->playheadIsLive());

  rig.view->toggleClipPlayback();
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "the clip plays");
  EXPECT_EQ(rig.view->transportState(), DezuzaTransportState::pause);
  ASSERT_TRUE(rig.preview->stopBoundary());
  EXPECT_EQ(rig.preview->stopBoundary()->seconds, 4) << "stops at the clip's end";

  rig.view->transport().setFeedback("old");
  // The same button pauses a playing clip, and using it also clears older feedback.
  rig.view->toggleClipPlayback();
  EXPECT_FALSE(rig.view->transport().feedback());
  EXPECT_FALSE(rig.preview->isPlaying.get());

  // Outside the clip: the source scope, and playing on to the recording's end.
  seeked(rig, 6.5);
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::source);
  EXPECT_EQ(rig.view->transportState(), DezuzaTransportState::playFromHead);
  // Outside the clip the clock counts in the whole recording. The position 6.5 is shown rounded
  // down as 0:06, against the recording's length of 10 seconds.
  EXPECT_EQ(rig.view->clipClock(), "0:06 / 0:10 in source");
  rig.view->toggleClipPlayback();
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "the recording plays on");
  // The stop boundary follows the scope: 10, the recording's end, in the source scope and 4, the
  // clip's end, in the clip scope.
  EXPECT_EQ(rig.preview->stopBoundary()->seconds, 10);
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::source);

  // "From Start" takes over: back to the clip.
  rig.view->restartClipFromIn();
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::clip);
  // The boundary changing from 10 to 4 shows that the clip's playback has replaced the
  // recording's. The position may already have moved a little past 1, so the next check allows up
  // to 1.5.
  rig.settle([&] { return rig.preview->stopBoundary() && rig.preview->stopBoundary()->seconds == 4; },
             "the clip plays from its start");
  EXPECT_LT(rig.preview->position.get(), 1.5);
}

TEST(MomentDetailViewTransport, ARefusedSpeedShowsTheControllersTextAndKeepsTheSpeed) {
  DetailRig rig;
  openCued(rig);
  // The capabilities are replaced by a function the controller asks, so the refusal does not
  // depend on what the test recording can really do.
  rig.preview->rateCapabilities = [](const preview::PreviewItem&) { return preview::RateCapabilities{}; };
  rig.view->choosePlaybackRate(2);
  EXPECT_EQ(rig.view->transport().feedback(), "Fast playback is unavailable for this item in the system player.");
  EXPECT_EQ(rig.preview->playbackRate.get(), 1);
  rig.preview->rateCapabilities = [](const preview::PreviewItem&) {
    return preview::RateCapabilities{true, true, true, true, true};
  };
  // The same request is now accepted, which also removes the refusal text left from the first
  // attempt.
  rig.view->choosePlaybackRate(2);
  EXPECT_FALSE(rig.view->transport().feedback());
  EXPECT_EQ(rig.preview->playbackRate.get(), 2);
}

TEST(MomentDetailViewTransport, AClipUnderOneSecondGetsTheExportNote) {
  DetailRig rig;
  // This clip lasts 0.9 seconds, just under the one second an export needs. Moving the end to 3.5
  // makes it 1.5 seconds long and the note disappears.
  auto shortClip = clip(rig.video, 2, 2.9);
  rig.flow->moments.set({shortClip});
  rig.view = rig.open(shortClip);
  rig.loaded(rig.view);
  EXPECT_TRUE(rig.view->transportNotes().exportBlocked);
  EXPECT_EQ(DezuzaTransport::exportBlockedText,
            "To export, the clip must be at least 1 second long and inside the recording.");
  rig.view->setTrimEnd(3.5);
  EXPECT_FALSE(rig.view->transportNotes().shown());
}

TEST(MomentDetailViewTrim, TypedBoundsAreClampedAndEachIsOneNamedStep) {
  DetailRig rig;
  openCued(rig);
  struct Case {
    const char* what;
    bool start;
    double typed, trimStart, trimEnd;
    const char* lastStep;
  };
  // The rows run in order on one editor, so each starts from the trim the row before it left.
  // Bounds stay within 0 to 10 and at least 0.1 apart, and the typed bound gives way: a start of
  // 12 with the end at 10 becomes 9.9. An end of 5 with the start at 9.9 is held at 10, which
  // changes nothing, so the last step's name stays "Set Start".
  const Case cases[] = {
      {"negative start", true, -3, 0, 4, "Set Start"},
      {"end past the recording", false, 25, 0, 10, "Set End"},
      {"start crossing the end", true, 12, 9.9, 10, "Set Start"},
      {"end crossing the start (no change, no step)", false, 2, 9.9, 10, "Set Start"},
      {"end back", false, 5, 9.9, 10, "Set Start"},
      {"start back", true, 1, 1, 10, "Set Start"},
      {"end back again", false, 5, 1, 5, "Set End"},
  };
  for (const Case& c : cases) {
    if (c.start) {
      rig.view->setTrimStart(c.typed);
    } else {
      rig.view->setTrimEnd(c.typed);
    }
    EXPECT_DOUBLE_EQ(rig.view->trim().start(), c.trimStart) << c.what;
    EXPECT_DOUBLE_EQ(rig.view->trim().end(), c.trimEnd) << c.what;
    EXPECT_DOUBLE_EQ(rig.view->editor()->edit.get().trimStart, c.trimStart) << c.what;
    EXPECT_EQ(rig.undo->undoActionName(), c.lastStep) << c.what;
    // Typing a bound puts the transport in the clip scope, even when clamping left the trim
    // unchanged.
    EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::clip);
  }
}

TEST(MomentDetailViewTrim, ARangeIsOneUndoStepWithNoEmptyStepLeft) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  rig.view->setTrimStart(1.5);
  // Both bounds change in one call, from 1.5 and 4 to 2 and 3. The last argument chooses the
  // step's name: false gives "Set Clip Range", true gives "Reset Trim".
  rig.view->setTrim(2, 3, false);
  EXPECT_EQ(rig.undo->undoActionName(), "Set Clip Range");
  EXPECT_EQ(rig.view->trim().start(), 2);
  rig.undo->undo();
  EXPECT_EQ(rig.view->editor()->edit.get().trimStart, 1.5) << "one Undo restores the previous trim";
  EXPECT_EQ(rig.view->editor()->edit.get().trimEnd, 4);
  // The start's own step is next on the stack, so the range left exactly one step and no empty one
  // beside it.
  EXPECT_EQ(rig.undo->undoActionName(), "Set Start") << "no step that undoes nothing";
  rig.undo->undo();
  EXPECT_FALSE(rig.undo->canUndo.get());

  rig.view->setTrim(2, 3.5, true);
  EXPECT_EQ(rig.undo->undoActionName(), "Reset Trim");
  rig.undo->undo();
  EXPECT_EQ(rig.view->editor()->edit.get().trimStart, 1);
  EXPECT_FALSE(rig.undo->canUndo.get());
}

TEST(MomentDetailViewTrim, RestoringAnUntrimmedClipLeavesNoStepButRecentresAndSeeks) {
  DetailRig rig;
  openCued(rig);
  // The playhead is moved away from the start, so that finding it at 1 at the end proves that
  // restoring also seeks.
  seeked(rig, 3);
  const auto generation = rig.view->trim().restorationGeneration();
  rig.view->restoreOriginalTrim();
  EXPECT_FALSE(rig.undo->canUndo.get());
  // The count rises although the trim was already 1 to 4. Restoring recentres the timeline even
  // when there is nothing to change or undo.
  EXPECT_EQ(rig.view->trim().restorationGeneration(), generation + 1);
  cuedAt(rig, 1);
}

TEST(MomentDetailViewTrim, AHandleDragIsOneStepAndADragBackToItsStartNone) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  using B = DezuzaMomentEditor::TrimBoundary;
  rig.view->beginTimelineTrim(B::inPoint);
  // Twenty updates of 0.05 each take the start from 1 to 2. The single undo below then has to take
  // back the whole drag.
  for (int step = 1; step <= 20; ++step) rig.view->updateTimelineTrim(B::inPoint, 1 + step * 0.05);
  rig.view->endTrim(B::inPoint);
  EXPECT_DOUBLE_EQ(rig.view->trim().start(), 2);
  EXPECT_EQ(rig.undo->undoActionName(), "Set Start");
  rig.undo->undo();
  EXPECT_FALSE(rig.undo->canUndo.get()) << "one step for the whole drag";

  rig.view->beginTimelineTrim(B::outPoint);
  rig.view->updateTimelineTrim(B::outPoint, 3);
  // The drag passes through 3 and returns to the end it began with. What counts is the difference
  // between begin and end, so no step is recorded.
  rig.view->updateTimelineTrim(B::outPoint, 4);
  rig.view->endTrim(B::outPoint);
  EXPECT_FALSE(rig.undo->canUndo.get()) << "a drag back to its start changes nothing";
}

TEST(MomentDetailViewTrim, ATypedBoundKeepsTheLivePlayheadInsideTheClip) {
  DetailRig rig;
  openCued(rig);
  seeked(rig, 3.5);
  rig.view->setTrimStart(2);
  rig.main.runUntilIdle();
  EXPECT_NEAR(rig.preview->position.get(), 3.5, 0.04) << "a playhead inside stays";
  // The start passes the playhead at 3.5, so the player moves forward to the new start.
  rig.view->setTrimStart(3.8);
  cuedAt(rig, 3.8);
  rig.view->setTrimStart(1);
  // The playhead at 3.8 is now past the end. The player is cued two seconds before a new end, but
  // not before the clip's start: an end of 2.5 would give 0.5, so it goes to 1, while the end of 6
  // below gives 4.
  rig.view->setTrimEnd(2.5);
  cuedAt(rig, 1);
  rig.view->setTrimEnd(9);
  seeked(rig, 9.5);
  rig.view->setTrimEnd(6);
  cuedAt(rig, 4);
}

TEST(MomentDetailViewKeys, ShuttleKeysPlayPauseAndRaiseTheForwardSpeed) {
  DetailRig rig;
  openCued(rig);
  // Faster speeds must be allowed before the keys are tried, or the forward key would be refused
  // at 2 and show a text instead.
  rig.preview->rateCapabilities = [](const preview::PreviewItem&) {
    return preview::RateCapabilities{true, true, true, true, true};
  };
  using Action = DezuzaEditorKeyAction;
  rig.view->handleEditorKeyAction(Action::playPause());
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "Space plays");
  rig.view->handleEditorKeyAction(Action::pause());
  EXPECT_FALSE(rig.preview->isPlaying.get()) << "K pauses";
  rig.view->handleEditorKeyAction(Action::shuttleReverse());
  rig.settle([&] { return rig.preview->isPlaying.get() && rig.preview->playbackDirection.get() == -1; },
             "J plays backwards");
  // The first forward press after reverse play starts at normal speed. Further presses go to 2 and
  // 4, and the next one wraps round to 1.
  for (double rate : {1.0, 2.0, 4.0, 1.0}) {
    rig.view->handleEditorKeyAction(Action::shuttleForward());
    rig.settle(
        [&] {
          return rig.preview->isPlaying.get() && rig.preview->playbackDirection.get() == 1 &&
                 rig.preview->shownRate() == rate;
        },
        "L plays forwards at the next speed");
    EXPECT_EQ(rig.view->transport().feedback(), std::nullopt);
  }
}

TEST(MomentDetailViewKeys, SettingTheStartFromThePlayheadPausesFirstAndNeedsALivePlayhead) {
  DetailRig rig;
  openCued(rig);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::playPause());
  rig.settle([&] { return rig.preview->isPlaying.get(); }, "the clip plays");
  // Playback has to move on from the start at 1, or setting the start there would change nothing
  // and leave no undo step to check.
  rig.main.advance(500ms);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::setIn());
  EXPECT_FALSE(rig.preview->isPlaying.get());
  // The player is already paused, so this position can no longer move. The new start must equal it
  // exactly, which holds because the command pauses before it reads the playhead.
  const double paused = rig.preview->position.get();
  EXPECT_DOUBLE_EQ(rig.view->trim().start(), paused);
  EXPECT_DOUBLE_EQ(rig.view->editor()->edit.get().trimStart, paused);
  EXPECT_EQ(rig.undo->undoActionName(), "Set Start");

  // With an error in the player the playhead is no longer live. The three commands below then
  // change nothing, and each reports its own text.
  rig.preview->lastError.set("The recording could not be read.");
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::setIn());
  EXPECT_EQ(rig.view->transport().feedback(),
            "The playhead isn’t available. Set the start from the transcript or Precise Timing.");
  EXPECT_DOUBLE_EQ(rig.view->trim().start(), paused);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::setOut());
  EXPECT_EQ(rig.view->transport().feedback(),
            "The playhead isn’t available. Set the end from the transcript or Precise Timing.");
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::stepFrame(1));
  EXPECT_EQ(rig.view->transport().feedback(), "The playhead isn’t available to step from.");
  EXPECT_EQ(rig.view->trim().end(), 4);
}

TEST(MomentDetailViewKeys, StepsAndJumpsMoveTheScopeAndStayInTheRecording) {
  DetailRig rig;
  openCued(rig);
  // The clip's end at 4 still counts as inside the clip. One frame further is outside and changes
  // the scope to the source, and one frame back returns to the clip.
  seeked(rig, 4);
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::clip);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::stepFrame(1));
  rig.settle([&] { return rig.view->transport().scope() == DezuzaPlaybackScope::source; }, "→ left the clip");
  EXPECT_GT(rig.preview->position.get(), 4);
  EXPECT_EQ(rig.view->transportState(), DezuzaTransportState::playFromHead);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::stepFrame(-1));
  rig.settle([&] { return rig.view->transport().scope() == DezuzaPlaybackScope::clip; }, "← came back");

  // A jump back from 0.4 would end at -0.6 and is held at 0. That lies before the clip's start at
  // 1, so the scope is the source.
  seeked(rig, 0.4);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::jumpSeconds(-1));
  cuedAt(rig, 0);
  EXPECT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::source);
  // A jump forward from 9.5 would end at 10.5, past the 10-second recording, so the player stops
  // near its end.
  seeked(rig, 9.5);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::jumpSeconds(1));
  rig.settle([&] { return rig.preview->position.get() > 9.9; }, "⇧→ stops at the recording's end");
}

TEST(MomentDetailViewKeys, NothingHappensWhileLeavingOrWithAnExportSheetOpen) {
  DetailRig rig;
  openCued(rig);
  // The pending hand-over and the feedback text are probes. A key that is ignored must leave both
  // alone, and a key that is handled clears both.
  rig.model->playAllNextMomentID.set(rig.b.id());
  rig.view->transport().setFeedback("kept");
  rig.view->exports().setConfirmation(View::ExportConfirmation{*rig.view->editor()->exportSnapshot()});
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::seekToOut());
  EXPECT_EQ(rig.view->transport().feedback(), "kept");
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), rig.b.id());
  rig.view->exports().setConfirmation(std::nullopt);
  rig.model->isLeavingSession.set(true);
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::seekToOut());
  EXPECT_EQ(rig.view->transport().feedback(), "kept");
  rig.model->isLeavingSession.set(false);
  // The same key is sent a third time with the sheet closed and the session no longer being left,
  // so the two refusals above came from those states and not from the key.
  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::seekToOut());
  EXPECT_EQ(rig.view->transport().feedback(), std::nullopt);
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt) << "a key cancels a pending hand-over";
  cuedAt(rig, 4);
}

TEST(MomentDetailViewHeader, TheExportReasonsComeInOrderAndTheSheetsFreezeTheSavedEdit) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  EXPECT_TRUE(rig.view->exportDisabledReason()) << "nothing to export before the editor loads";
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->exportDisabledReason(), std::nullopt);
  EXPECT_EQ(rig.view->headerSubtitle(), "0:03 long · 0:01–0:04");

  // Unsaved: the editor's reason, and neither sheet opens.
  const auto container = rig.container;
  const auto away = container.parent_path() / "moved-away";
  // The container is moved aside and not deleted, so it can be put back for the retry to succeed.
  fs::rename(container, away);
  rig.view->setTrimEnd(3.5);
  ASSERT_TRUE(rig.view->exportDisabledReason());
  EXPECT_EQ(rig.view->exportDisabledReason(), rig.view->editor()->exportBlockedReason());
  rig.view->exportClip();
  EXPECT_FALSE(rig.view->exports().confirmation());
  fs::rename(away, container);
  // Putting the folder back does not save by itself here; the retry writes the waiting edit and so
  // removes the reason.
  rig.view->editor()->retrySave();
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.view->exportDisabledReason(), std::nullopt);

  // No package comes before an unsaved edit; too short comes first of all.
  auto package = rig.flow->packageURL.get();
  rig.flow->packageURL.set(std::nullopt);
  EXPECT_EQ(rig.view->exportDisabledReason(), "The edit store is unavailable because this session has no container.");
  // The clip is now 1 to 1.5, half a second long, while the package is still missing. Both reasons
  // apply and the length is the one shown.
  rig.view->setTrimEnd(1.5);
  EXPECT_EQ(rig.view->exportDisabledReason(),
            "To export, the clip must be at least 1 second long and inside the recording.");
  rig.flow->packageURL.set(package);
  rig.view->setTrimEnd(3.5);

  // The preview sheet holds the saved edit, and a later edit closes it.
  rig.view->previewExport();
  ASSERT_TRUE(rig.view->exports().preview());
  // The sheet's snapshot carries the editor's current revision, so what is previewed is the edit
  // as it stands now.
  EXPECT_EQ(rig.view->exports().preview()->snapshot.revision, rig.view->editor()->revision.get());
  EXPECT_TRUE(rig.model->editorSheetShown.get());
  rig.view->setTrimEnd(3.4);
  EXPECT_FALSE(rig.view->exports().preview());
  rig.view->exportClip();
  EXPECT_TRUE(rig.view->exports().confirmation());
}

TEST(MomentDetailViewTrim, TheTimelineMarksTheRecordingsOtherClipsAtTheirSavedTrim) {
  DetailRig rig;
  SourceAsset other = rig.video;
  // The copy gets its own id and so counts as a different recording. Its clip must not be marked,
  // and neither must A, which is the clip being edited.
  other.id = Uuid::random();
  auto elsewhere = clip(other, 1, 2);
  rig.flow->moments.set({rig.a, elsewhere, rig.b});
  rig.view = rig.open(rig.a);
  EXPECT_EQ(rig.view->timelineClipMarks(), (std::vector<DezuzaTimelineClipMark>{{rig.b.id(), 5, 8}}));
  auto edits = rig.flow->presentationEdits.get();
  edits[rig.b.id()] = DezuzaMomentEdit::make(6, 7.5, {}, ExportPreset::ID::vertical, DezuzaMomentFrameChoice::source,
                                             true, CaptionStyle::ID::electricBlue, {});
  // The saved trim of 6 to 7.5 replaces B's proposed 5 to 8 in the marks, without the view being
  // opened again.
  rig.flow->presentationEdits.set(edits);
  EXPECT_EQ(rig.view->timelineClipMarks(), (std::vector<DezuzaTimelineClipMark>{{rig.b.id(), 6, 7.5}}));
}

// The counter is held by reference, so it must outlive the loop. Both tests declare it before the
// loop for that reason.
Task<void> counted(int& checks) {
  ++checks;
  co_return;
}

TEST(MomentDetailView, ThePresenceLoopChecksEveryTwoSecondsAndOnceMoreAfterACancel) {
  ManualMainExecutor main;
  int checks = 0;
  auto store = std::make_unique<Lifetime>();
  auto loop = spawn(main, View::presenceLoop(store->watch(), [&] { return counted(checks); }));
  main.runUntilIdle();
  // The loop sleeps before its first check, so nothing has been checked at time zero.
  EXPECT_EQ(checks, 0);
  main.advance(2s);
  EXPECT_EQ(checks, 1);
  // At 1.9 seconds after the first check there must be no second one. The next 0.1 seconds
  // complete the interval.
  main.advance(1900ms);
  EXPECT_EQ(checks, 1);
  main.advance(100ms);
  EXPECT_EQ(checks, 2);
  main.advance(500ms);
  // The cancel comes half a second into a sleep. It wakes the loop, which checks one last time and
  // then ends.
  loop.cancel();
  main.runUntilIdle();
  EXPECT_EQ(checks, 3);
  EXPECT_TRUE(loop.isDone());
}

TEST(MomentDetailView, ThePresenceLoopChecksNothingOnceItsStoreHasGone) {
  ManualMainExecutor main;
  int checks = 0;
  auto store = std::make_unique<Lifetime>();
  auto loop = spawn(main, View::presenceLoop(store->watch(), [&] { return counted(checks); }));
  main.advance(2s);
  EXPECT_EQ(checks, 1);
  // The session closes: its store goes and the view cancels the loop while it sleeps.
  store.reset();
  loop.cancel();
  main.runUntilIdle();
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(loop.isDone());
}

// Counts what each concern of a view tells its observers.
struct ConcernCounts {
  std::map<std::string, int> told;
  // The callbacks refer to this object, so it must stay where it is while they are registered. The
  // tokens are declared after the counts and are therefore destroyed before them.
  std::vector<ObservationToken> tokens;
  explicit ConcernCounts(DezuzaMomentDetailView& view) {
    const std::vector<std::pair<std::string, DezuzaDetailConcern*>> concerns{
        {"loaded", &view.loaded()},       {"transcript", &view.transcript()}, {"trim", &view.trim()},
        {"transport", &view.transport()}, {"surface", &view.surface()},       {"exports", &view.exports()}};
    for (const auto& [name, concern] : concerns) {
      told[name] = 0;
      // The name is copied into the callback because the list it comes from ends with the
      // constructor.
      tokens.push_back(concern->observe([this, name = name] { ++told[name]; }));
    }
  }
  // The concerns told since the last call.
  std::vector<std::string> take() {
    // The names come out of a std::map and so in alphabetical order, which the expected lists must
    // follow. A concern told several times appears once, since the count is cleared as it is read.
    std::vector<std::string> names;
    for (auto& [name, count] : told) {
      if (count > 0) names.push_back(name);
      count = 0;
    }
    return names;
  }
};

TEST(MomentDetailView, EachConcernTellsOnlyItsOwnObservers) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  ASSERT_TRUE(rig.view->editorIsReady());
  // Counting starts after the load has ended, so what the load tells its observers does not show
  // up in the first check.
  ConcernCounts counts(*rig.view);
  using Names = std::vector<std::string>;

  rig.view->transport().setFeedback("a refusal");
  EXPECT_EQ(counts.take(), Names{"transport"});
  rig.view->transport().setPlayAll(true);
  EXPECT_EQ(counts.take(), Names{"transport"});
  rig.view->surface().setBoxHeight(321);
  EXPECT_EQ(counts.take(), Names{"surface"});
  // The drag and its end are two calls on one concern. They are read together and give a single
  // name.
  rig.view->surface().dividerDragChanged(40);
  rig.view->surface().dividerDragEnded();
  EXPECT_EQ(counts.take(), Names{"surface"});
  rig.view->trim().setPreciseShown(true);
  EXPECT_EQ(counts.take(), Names{"trim"});
  rig.view->reveal(2);
  EXPECT_EQ(counts.take(), Names{"transcript"});

  // Opening and closing the export sheet tells the export alone.
  rig.view->exportClip();
  ASSERT_TRUE(rig.view->exports().confirmation());
  EXPECT_TRUE(rig.model->editorSheetShown.get());
  EXPECT_EQ(counts.take(), Names{"exports"});
  rig.view->exports().setConfirmation(std::nullopt);
  EXPECT_FALSE(rig.model->editorSheetShown.get());
  EXPECT_EQ(counts.take(), Names{"exports"});

  // A typed bound is an edit (what the view loaded, the export preview it
  // drops, and the framing the saved edit gives the picture), the trim
  // mirror, and the clip's scope for the transport.
  rig.view->setTrimEnd(3.5);
  EXPECT_EQ(counts.take(), (Names{"exports", "loaded", "surface", "transport", "trim"}));
}

}  // namespace
}  // namespace dedava::dezuza
