// The clip view's model over the real session model, clip editor and edit
// store in temporary session folders, the real preview controller (silent
// output) and preview-copy store on recordings made by ffmpeg, and the
// manual executor's virtual clock.
#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/tests/detail_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"

#include <gtest/gtest.h>

namespace dedava {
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

  fs::remove_all(rig.container);
  editorA->setTrimStart(1.5);
  ASSERT_TRUE(rig.model->hasUnsavedEdits());

  // B while A is in the session: straight back to A, no editor for B.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.selected, std::vector<Uuid>{rig.a.id()});
  EXPECT_EQ(rig.model->activeMomentEditor.get()->momentID(), rig.a.id());
  EXPECT_NE(rig.view->editor() ? rig.view->editor()->momentID() : Uuid(), rig.b.id());

  // A reselected in a new view: its unsaved editor is taken over, not reloaded.
  rig.view.reset();
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->editor(), editorA);
  EXPECT_EQ(rig.view->trimStart(), 1.5);
  EXPECT_EQ(rig.view->trimEnd(), 4);
  EXPECT_TRUE(rig.view->editorIsReady());

  // With A gone from the session, B loads but the session refuses its editor.
  rig.flow->moments.set({rig.b});
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.selected.size(), 1u);
  EXPECT_EQ(rig.view->editor(), nullptr);
  EXPECT_FALSE(rig.view->editorIsReady());
  EXPECT_EQ(rig.view->trimStart(), 5);
  EXPECT_EQ(rig.view->trimEnd(), 8);
  EXPECT_EQ(rig.model->activeMomentEditor.get()->momentID(), rig.a.id());
}

TEST(MomentDetailView, AStoredEditsTrimIsAppliedAndThePlayerCuedAgainAtItsStart) {
  DetailRig rig;
  auto stored = DezuzaMomentEdit::make(2, 3.5, {}, ExportPreset::ID::x, DezuzaMomentFrameChoice::source, false,
                                       CaptionStyle::ID::boldBlock, {});
  DezuzaMomentEditStore::save(stored, rig.a.id(), rig.container);
  rig.view = rig.open(rig.a);
  rig.settle([&] { return rig.view->loadTask()->isDone() && rig.preview->currentURL.get().has_value(); },
             "the player was cued");
  EXPECT_EQ(rig.view->trimStart(), 2);
  EXPECT_EQ(rig.view->trimEnd(), 3.5);
  ASSERT_TRUE(rig.view->transcriptReveal());
  EXPECT_EQ(*rig.view->transcriptReveal(), (DezuzaTranscriptReveal{2, 2})) << "a second reveal at the stored start";
  EXPECT_EQ(rig.preview->currentURL.get(), rig.video.url);
  EXPECT_NEAR(rig.preview->position.get(), 2, 0.04);
  EXPECT_EQ(rig.view->editor()->edit.get().exportPresetID, ExportPreset::ID::x);

  // A clip without a stored edit keeps its proposed range and the default edit.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->trimStart(), 5);
  EXPECT_EQ(rig.view->editor()->edit.get().exportPresetID, ExportPreset::ID::vertical);
  EXPECT_EQ(rig.view->editor()->edit.get().captionStyleID, CaptionStyle::ID::electricBlue);
  EXPECT_TRUE(rig.view->editor()->edit.get().burnCaptions);
}

TEST(MomentDetailView, ASessionWithoutAPackageGetsNoEditor) {
  DetailRig rig;
  rig.flow->packageURL.set(std::nullopt);
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  EXPECT_EQ(rig.view->editor(), nullptr);
  EXPECT_FALSE(rig.view->editorIsReady());
  EXPECT_EQ(rig.view->trimStart(), 1);
  EXPECT_EQ(rig.view->trimEnd(), 4);
  EXPECT_EQ(rig.model->activeMomentEditor.get(), nullptr);
}

TEST(MomentDetailView, ATranscriptLoadForAnOldKeyIsDropped) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  const auto first = *rig.view->transcriptTask();
  rig.changeRecording([](SourceAsset& recording) {
    recording.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::skipped;
  });
  EXPECT_TRUE(first.isCancelled());
  EXPECT_FALSE(rig.view->transcriptLoad().isDone);
  rig.settle([&] { return rig.view->transcriptTask()->isDone() && first.isDone(); }, "both loads ended");
  EXPECT_TRUE(rig.view->transcriptLoad().isDone);
}

TEST(MomentDetailView, UndoRestorationsApplyOnlyToTheOpenFlowWhileNotLeaving) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.loaded(rig.view);
  auto editor = rig.view->editor();
  editor->setTrimStart(2);
  const auto generation = rig.view->trimRestorationGeneration();

  rig.model->isLeavingSession.set(true);
  rig.undo->undo();
  EXPECT_EQ(editor->edit.get().trimStart, 1) << "the editor did restore";
  EXPECT_EQ(rig.view->trimRestorationGeneration(), generation);
  rig.model->isLeavingSession.set(false);

  rig.undo->redo();
  EXPECT_EQ(rig.view->trimRestorationGeneration(), generation + 1);
  EXPECT_EQ(rig.view->trimStart(), 2);
  EXPECT_EQ(rig.view->playbackScope(), DezuzaPlaybackScope::clip);
  rig.settle([&] { return std::abs(rig.preview->position.get() - 2) < 0.04; }, "cued at the restored start");

  rig.model->flow.set(rig.model->makeFlow({}));
  rig.undo->undo();
  EXPECT_EQ(rig.view->trimRestorationGeneration(), generation + 1);
  EXPECT_EQ(rig.view->trimStart(), 2);
  rig.model->flow.set(rig.flow);

  // A drag of the out-point: the mirror follows each step, the end is one undo step.
  const auto beforeDrag = rig.view->trimRestorationGeneration();
  rig.view->beginTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint);
  rig.view->updateTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint, 3.2);
  rig.view->updateTimelineTrim(DezuzaMomentEditor::TrimBoundary::outPoint, 3.4);
  EXPECT_EQ(rig.view->trimEnd(), 3.4);
  rig.view->endTrim(DezuzaMomentEditor::TrimBoundary::outPoint);
  rig.undo->undo();
  EXPECT_EQ(rig.view->trimEnd(), 4) << "restored by one undo";
  EXPECT_EQ(rig.view->trimRestorationGeneration(), beforeDrag + 1);
}

TEST(MomentDetailView, TheExportPreviewIsDroppedOnEditRecordingClipChangeAndQuit) {
  DetailRig rig;
  rig.model->editorSheetShown.set(true);
  rig.view = rig.open(rig.a);
  EXPECT_FALSE(rig.model->editorSheetShown.get()) << "cleared on appearance";
  rig.loaded(rig.view);
  auto snapshot = rig.view->editor()->exportSnapshot();
  ASSERT_TRUE(snapshot);
  rig.view->setExportPreview(View::ExportConfirmation{*snapshot});
  EXPECT_TRUE(rig.model->editorSheetShown.get());

  auto resets = rig.view->exportPreviewResets();
  rig.view->editor()->setTrimEnd(3.5);
  EXPECT_EQ(rig.view->exportPreviewResets(), ++resets);
  EXPECT_FALSE(rig.view->exportPreview());
  EXPECT_FALSE(rig.model->editorSheetShown.get()) << "follows the sheets";

  rig.changeRecording([](SourceAsset& recording) { recording.displayName = "Talk (edited)"; });
  EXPECT_EQ(rig.view->exportPreviewResets(), ++resets);

  auto retitled = rig.a;
  retitled.displayTitle = "A better title";
  rig.view->show(retitled);
  EXPECT_EQ(rig.view->exportPreviewResets(), ++resets);

  rig.view->applicationWillTerminate();
  EXPECT_EQ(rig.view->exportPreviewResets(), ++resets);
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
  rig.video.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
  rig.video.defaultAudioSourceAssetID = recorder.id;
  rig.video.defaultAudioSourceOffset = 0.75;
  rig.video.defaultAudioSourceDriftRate = 1e-05;
  rig.setRecordings({rig.video, recorder});

  rig.view = rig.open(rig.a);
  rig.settle([&] { return rig.preview->currentURL.get().has_value(); }, "the video was cued");
  rig.settle([&] { return rig.view->loadTask()->isDone(); }, "loaded");
  EXPECT_EQ(rig.preview->currentURL.get(), rig.video.url);
  EXPECT_EQ(rig.preview->currentProductionAudio.get(),
            ProductionAudioSource(recorder.id, recorder.url, 0.75, 1e-05));

  // Only the drift changes: the player is cued again at the same point.
  rig.run(rig.preview->cue(rig.video.url, 2.5, rig.preview->currentProductionAudio.get()));
  rig.changeRecording([](SourceAsset& recording) { recording.defaultAudioSourceDriftRate = 2e-05; });
  rig.settle([&] { return rig.preview->currentProductionAudio.get() &&
                          rig.preview->currentProductionAudio.get()->driftRate == 2e-05; },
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
  EXPECT_EQ(rig.view->transportFeedback(), stillDeciding);
}

TEST(MomentDetailView, ARecordingMovedAwayIsFoundAtTheNextCheckAndPlaysAgainOnceBack) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the recording was cued");
  EXPECT_EQ(rig.view->media().previewMediaState(), State::original());

  const fs::path away = rig.folder.path() / "elsewhere.mp4";
  fs::rename(rig.video.url, away);
  rig.main.advance(View::presenceCheckInterval);
  rig.settle([&] { return !rig.view->canPlay(); }, "the recording was found missing");
  const auto state = rig.view->media().previewMediaState();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, State::Kind::failed);
  EXPECT_FALSE(state->message.empty());
  EXPECT_EQ(rig.preview->currentURL.get(), std::nullopt);

  fs::rename(away, rig.video.url);
  rig.main.advance(View::presenceCheckInterval);
  rig.settle([&] { return rig.preview->currentURL.get() == rig.video.url; }, "the recording plays again");
  EXPECT_TRUE(rig.view->canPlay());
  EXPECT_NEAR(rig.preview->position.get(), 1, 0.04);
}

TEST(MomentDetailView, MenuCommandsReachTheViewWhileItIsShown) {
  DetailRig rig;
  rig.view = rig.open(rig.a);
  std::vector<DezuzaEditorKeyAction> handled;
  rig.view->handleEditorKeyAction = [&](const DezuzaEditorKeyAction& action) { handled.push_back(action); };
  rig.commands.post(DezuzaEditorKeyAction::setIn());
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], DezuzaEditorKeyAction::setIn());
  rig.view->disappear();
  rig.commands.post(DezuzaEditorKeyAction::setOut());
  EXPECT_EQ(handled.size(), 1u);
}

Task<void> counted(int& checks) {
  ++checks;
  co_return;
}

TEST(MomentDetailView, ThePresenceLoopChecksEveryTwoSecondsAndOnceMoreAfterACancel) {
  ManualMainExecutor main;
  int checks = 0;
  auto loop = spawn(main, View::presenceLoop([&] { return counted(checks); }));
  main.runUntilIdle();
  EXPECT_EQ(checks, 0);
  main.advance(2s);
  EXPECT_EQ(checks, 1);
  main.advance(1900ms);
  EXPECT_EQ(checks, 1);
  main.advance(100ms);
  EXPECT_EQ(checks, 2);
  main.advance(500ms);
  loop.cancel();
  main.runUntilIdle();
  EXPECT_EQ(checks, 3);
  EXPECT_TRUE(loop.isDone());
}

}  // namespace
}  // namespace dedava
