// Export All over the real session model in mock mode: its rules over a
// stand-in single-clip run on the manual executor's virtual clock, and one
// real pass over a generated session whose recording is made with ffmpeg.

#include "clipexport/tests/export_all_rig.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "library/dezuza_export_ledger.h"
#include "media/media_file.h"
#include "testsupport/camera_media.h"
#include "testsupport/captured_log.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::clipOf;
using testing::recording;
using testing::SessionFixture;
using Rig = testing::ExportAllRig;
using State = DezuzaBatchExport::State;
using Kind = DezuzaBatchExport::State::Kind;
using Stage = DezuzaExportProgress::Stage;

// Each case changes a fresh rig of four clips in a complete session, and an empty reason means
// Export All may start. Where two reasons hold at once, the expected text fixes which of them
// comes first.
TEST(ExportAll, BlockedReasonsInOrder) {
  const struct {
    std::string name;
    std::function<void(Rig&)> change;
    std::optional<std::string> reason;
  } cases[] = {
      {"no session", [](Rig& r) { r.s.model->flow.set(nullptr); }, "Open a recording first."},
      {"still clipping, no clips yet",
       [](Rig& r) {
         // Both obstacles hold here, an unfinished search and no clips. The unfinished search has
         // to win, or the user would be told there is nothing to export while clips are still
         // being found.
         r.flow->setPhase(DezuzaFlow::Phase::clipping);
         r.flow->moments.set({});
       },
       "Export All is available once every clip has been found."},
      {"complete without clips", [](Rig& r) { r.flow->moments.set({}); }, "There are no clips to export."},
      {"closing with an unsaved edit",
       [](Rig& r) {
         // The session is closing and also has an unsaved edit; the closing is the reason that
         // must be given.
         r.s.model->isLeavingSession.set(true);
         auto editor = std::make_shared<testing::StandInEditor>(r.id(0), r.s.container, r.s.log);
         editor->failSave();
         r.s.model->adoptMomentEditor(editor);
       },
       "This recording is closing."},
      {"no container", [](Rig& r) { r.flow->packageURL.set(std::nullopt); },
       "The edit store is unavailable because this session has no container."},
      {"a pass running",
       [](Rig& r) {
         // Running until idle takes the pass into its first clip, where it waits for virtual time.
         // The rig's destructor cancels it afterwards.
         r.exportAll->startExportAll(r.out);
         r.s.main.runUntilIdle();
       },
       "Export All is already running."},
      {"a failed session with clips", [](Rig& r) { r.flow->setPhase(DezuzaFlow::Phase::failed); }, std::nullopt},
      {"an unsaved edit with its reason",
       [](Rig& r) {
         auto editor = std::make_shared<testing::StandInEditor>(r.id(0), r.s.container, r.s.log);
         editor->failSave();
         // The editor's own explanation is passed through word for word. The next case leaves it
         // out and gets the general sentence.
         editor->blockedReason = "The latest edit is not saved yet: the disk is full";
         r.s.model->adoptMomentEditor(editor);
       },
       "The latest edit is not saved yet: the disk is full"},
      {"an unsaved edit without a reason",
       [](Rig& r) {
         auto editor = std::make_shared<testing::StandInEditor>(r.id(0), r.s.container, r.s.log);
         editor->failSave();
         r.s.model->adoptMomentEditor(editor);
       },
       "The latest clip edit is not saved yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.change(rig);
    EXPECT_EQ(rig.exportAll->exportAllBlockedReason(), c.reason);
  }
}

// The wording follows the saved edits: of three audio clips, none set to Source file promises
// video, one gives the mixed sentence with its count of 1, and three give the audio sentence.
TEST(ExportAll, OutputPromiseCountsAudioClipsSetToSourceFile) {
  const std::string video = "Each clip gets a video, a caption file (.srt) and a note of which recording it came from.";
  const std::string audio =
      "Each clip gets an audio file (.m4a), a caption file (.srt) and a note of which recording it came from.";
  const std::string mixed =
      "Each clip gets a video, or an audio file (.m4a) for the 1 set to Source file, plus a caption file (.srt) and "
      "a note of which recording it came from.";
  Rig rig(0);
  EXPECT_EQ(rig.exportAll->exportAllOutputPromise(), video) << "no clips";
  const SourceAsset chat = recording("Chat.m4a", MediaFile::Kind::audio);
  // A clip carries its recording's id but not its kind, so the audio recording has to be in the
  // session for the clips to be known as audio.
  rig.s.setRecordings({rig.video, chat});
  rig.flow->moments.set({clipOf(chat, 0, "A"), clipOf(chat, 30, "B"), clipOf(chat, 60, "C")});
  DezuzaMomentEdit source;
  source.exportPresetID = ExportPreset::ID::source;
  EXPECT_EQ(rig.exportAll->exportAllOutputPromise(), video) << "audio clips without saved edits count as video";
  // One of three is set to Source file. The other two still count as video, which is why the
  // sentence mentions both.
  rig.flow->presentationEdits.set({{rig.id(0), source}});
  EXPECT_EQ(rig.exportAll->exportAllOutputPromise(), mixed);
  rig.flow->presentationEdits.set({{rig.id(0), source}, {rig.id(1), source}, {rig.id(2), source}});
  EXPECT_EQ(rig.exportAll->exportAllOutputPromise(), audio);
}

TEST(ExportAll, APassExportsEveryClipInOrderAsATrackedExport) {
  Rig rig(3);
  rig.exportAll->startExportAll(rig.out);
  ASSERT_TRUE(rig.record());
  EXPECT_TRUE(rig.record()->isRunning.get()) << "running from the launch, before its task runs";
  // The list of clips to run is fixed at the start, before any rendering.
  EXPECT_EQ(rig.record()->runMomentIDs.get(), (std::vector<Uuid>{rig.id(0), rig.id(1), rig.id(2)}));
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::exported, Kind::exported}));
  EXPECT_EQ(rig.stateOf(0).mediaURL, rig.out / "Clip 1.mp4");
  // The media file, the captions and the provenance note, as render returns them.
  EXPECT_EQ(rig.stateOf(0).outputURLs.size(), 3u);
  EXPECT_EQ(rig.rendered(), (std::vector<Uuid>{rig.id(0), rig.id(1), rig.id(2)}));
  for (const auto& call : rig.renders) {
    EXPECT_EQ(call.destination, rig.out);
    EXPECT_TRUE(call.recordInLibrary);
  }
  // The whole pass is one tracked export, not one for each clip, and it asks for the computer to
  // be kept awake.
  EXPECT_EQ(rig.tracked, (std::vector<std::pair<bool, DezuzaModel::TrackedExportKind>>{
                             {true, DezuzaModel::TrackedExportKind::exportFiles}}));
  EXPECT_EQ(rig.record()->summary(), "All 3 clips exported");
  EXPECT_EQ(rig.record()->retryTitle(), std::nullopt);
}

TEST(ExportAll, AClipWithoutSavedEditGoesWithTheDefaultEditAndASavedOneWithItsOwn) {
  Rig rig(2);
  DezuzaMomentEdit saved;
  // The trim of 12 to 18 lies inside the second clip's 10 to 30, and both trim and preset differ
  // from the defaults, so a mix-up of the two edits would show.
  saved.trimStart = 12;
  saved.trimEnd = 18;
  saved.exportPresetID = ExportPreset::ID::youtube;
  // Saved through the store rather than set on the flow, so the pass has to read the session's
  // container to find it.
  DezuzaMomentEditStore::save(saved, rig.id(1), rig.s.container);
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  ASSERT_EQ(rig.renders.size(), 2u);
  const DezuzaMomentEdit& first = rig.renders[0].edit;
  // The default edit trims to the clip's full range, here 0 to 20.
  EXPECT_EQ(first.trimStart, rig.clips()[0].candidate.start);
  EXPECT_EQ(first.trimEnd, rig.clips()[0].candidate.end);
  EXPECT_EQ(first.exportPresetID, ExportPreset::ID::vertical);
  EXPECT_TRUE(first.burnCaptions);
  EXPECT_EQ(first.captionStyleID, CaptionStyle::ID::electricBlue);
  EXPECT_EQ(first.frameChoice, DezuzaMomentFrameChoice::source);
  EXPECT_TRUE(first.captionWordEdits.empty());
  EXPECT_TRUE(first.framing.empty());
  EXPECT_EQ(rig.renders[1].edit, saved);
}

TEST(ExportAll, AStartDuringAPassIsRefusedAndThePassGoesOn) {
  Rig rig(2);
  rig.exportAll->startExportAll(rig.out);
  // Stops inside the first clip's render, so the second start and the dismissal below both meet a
  // pass in progress.
  rig.runUntilExporting(0);
  const auto running = rig.record();
  try {
    // The refusal arrives as an exception. Reaching the next line means that a second pass was
    // accepted.
    rig.exportAll->startExportAll("/out/Other");
    ADD_FAILURE() << "started";
  } catch (const DezuzaBatchExportRefusal& refusal) {
    EXPECT_EQ(refusal, DezuzaBatchExportRefusal("Export All is already running."));
    EXPECT_EQ(refusal.errorDescription(), "Export All is already running.");
  }
  // The same record object, so the refused start has touched neither the states shown nor the
  // folder of the running pass.
  EXPECT_EQ(rig.record(), running);
  rig.exportAll->dismissExportAll();
  EXPECT_EQ(rig.record(), running) << "not dismissed while running";
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::exported}));
  rig.exportAll->startExportAll("/out/Other");
  EXPECT_NE(rig.record(), running) << "a start after the pass replaces the record";
  rig.finishPass();
  // With the pass over, the same call that was ignored above clears the record.
  rig.exportAll->dismissExportAll();
  EXPECT_EQ(rig.record(), nullptr);
}

TEST(ExportAll, CancellingDuringTheSecondOfFourClips) {
  Rig rig(4);
  rig.exportAll->startExportAll(rig.out);
  // The first clip is done by now, the second is rendering and the last two are waiting.
  rig.runUntilExporting(1);
  rig.exportAll->cancelExportAll();
  EXPECT_TRUE(rig.record()->isRunning.get()) << "cancelling only asks";
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::cancelled, Kind::cancelled, Kind::cancelled}));
  EXPECT_FALSE(rig.record()->isRunning.get());
  // The interrupted second clip counts as a render; the third and fourth are marked cancelled
  // without one being called.
  EXPECT_EQ(rig.renders.size(), 2u);
  // The 3 is the interrupted clip plus the two that had not begun.
  EXPECT_EQ(rig.record()->retryTitle(), "Retry 3 Not Exported");
}

// The quit (the scripted one, a signal, Ctrl+Q: all stop the session's work
// the same way) ends a pass midway: the log names the clips it leaves
// unexported, once, the one being exported first; a pass that has ended is
// named by none.
TEST(ExportAll, AQuitDuringAPassNamesTheClipsItStopsInTheLog) {
  Rig rig(4);
  rig.exportAll->startExportAll(rig.out);
  rig.runUntilExporting(1);
  // Captured from here on, so lines logged by the start of the pass are left out.
  dedava::testing::CapturedLog log;
  // Must come before the cancel: it is what makes the log speak of the quit. The second rig below
  // omits it and gets the wording for leaving the session.
  rig.s.model->markProgramEnding();
  rig.s.model->cancelFlowWork();
  // A repeated stop must not add a second line, which the comparison with exactly one line checks.
  rig.s.model->cancelFlowWork();
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::cancelled, Kind::cancelled, Kind::cancelled}));
  // Clip 1 is finished, so 3 of 4 are named, with their places in the pass and their ids. The
  // order starts with the clip being exported, then the waiting ones.
  const std::string named = "Export All: the quit stops it before it exported 3 of 4 clips: 2 \u201CClip 2\u201D (" +
                            rig.id(1).text() + ", being exported), 3 \u201CClip 3\u201D (" + rig.id(2).text() +
                            "), 4 \u201CClip 4\u201D (" + rig.id(3).text() + ") into /out/Exports\n";
  // Other parts may write to the log as well, so just the lines of Export All are compared.
  std::vector<std::string> exportLines;
  for (const auto& line : log.lines()) {
    if (line.starts_with("Export All")) exportLines.push_back(line);
  }
  EXPECT_EQ(exportLines, std::vector<std::string>{named});

  // Leaving the session says so; a finished pass names nothing.
  Rig left(2);
  left.exportAll->startExportAll(left.out);
  left.runUntilExporting(0);
  dedava::testing::CapturedLog leaving;
  // Stopped without marking the program's end. The first clip is still rendering, so both clips
  // count as unexported.
  left.s.model->cancelFlowWork();
  left.finishPass();
  ASSERT_FALSE(leaving.lines().empty());
  EXPECT_TRUE(
      leaving.lines().front().starts_with("Export All: leaving the session stops it before it exported 2 of 2 "
                                          "clips: 1 \u201CClip 1\u201D ("))
      << leaving.lines().front();
  Rig finished(1);
  finished.exportAll->startExportAll(finished.out);
  finished.finishPass();
  dedava::testing::CapturedLog quiet;
  // The same two steps as a quit during a pass, but the only clip is already exported, so there is
  // nothing to name.
  finished.s.model->markProgramEnding();
  finished.s.model->cancelFlowWork();
  for (const auto& line : quiet.lines()) EXPECT_FALSE(line.starts_with("Export All")) << line;
}

// A cancel that comes after the files are delivered must not turn the clip into a cancelled one,
// because a retry would then render it again instead of just recording it.
TEST(ExportAll, CancellingWhenOnlyTheLibraryRecordingFailsKeepsTheClipUnrecorded) {
  Rig rig(2);
  rig.outcomes[rig.id(0)] = [&] { throw rig.ledgerFailure(0); };
  rig.exportAll->startExportAll(rig.out);
  rig.runUntilExporting(0);
  rig.s.main.advance(1s);  // the render ends (its history append failing) before the cancel
  rig.exportAll->cancelExportAll();
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::unrecorded, Kind::cancelled}));
}

TEST(ExportAll, AReplacedSessionFailsTheRest) {
  Rig rig(3);
  rig.exportAll->startExportAll(rig.out);
  rig.runUntilExporting(0);
  // The model gets another flow while the rig keeps the old one, so rig.id still names the clips
  // the pass began with.
  auto replacement = rig.s.model->makeFlow({});
  rig.s.model->flow.set(replacement);
  rig.finishPass();
  // The clip already rendering is allowed to finish. The other two fail without a render, as the
  // count of one below confirms.
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed, Kind::failed}));
  EXPECT_EQ(rig.stateOf(1).message, "This clip is no longer in the session.");
  EXPECT_EQ(rig.renders.size(), 1u);
}

TEST(ExportAll, AClipRemovedFromTheSessionFailsWhileLaterClipsGoOn) {
  Rig rig(3);
  rig.exportAll->startExportAll(rig.out);
  rig.runUntilExporting(0);
  // Drops the middle clip while the first is rendering. From here rig.id(1) is the former third
  // clip, whereas stateOf(1) still means the removed one.
  rig.flow->moments.set({rig.clips()[0], rig.clips()[2]});
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed, Kind::exported}));
  EXPECT_EQ(rig.stateOf(1).message, "This clip is no longer in the session.");
}

TEST(ExportAll, AMovedRecordingFailsItsClipsUnrenderedAndNamesTheRetry) {
  Rig rig(2);
  const SourceAsset other = recording("Other.mov", MediaFile::Kind::video);
  rig.s.setRecordings({rig.video, other});
  // The second clip belongs to a recording that the availability check will report missing, the
  // first to one that is present.
  rig.flow->moments.set({rig.clips()[0], clipOf(other, 5, "Elsewhere")});
  rig.missingRecordings.insert(other.id);
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed}));
  EXPECT_EQ(rig.rendered(), std::vector<Uuid>{rig.id(0)});
  // The text names the retry button with its count. One clip is left unexported, hence Retry 1.
  const std::string expected =
      *DezuzaRecordingAvailability::missing().problem("Other.mov", other.url, "click Retry 1 Not Exported");
  EXPECT_EQ(rig.stateOf(1).message, expected);
  EXPECT_TRUE(expected.ends_with("click Retry 1 Not Exported.")) << expected;
  // The verdict is also kept on the flow, so the session knows about the missing recording beyond
  // this pass.
  EXPECT_TRUE(rig.flow->recordingStatuses.get().contains(other.id));
  EXPECT_FALSE(rig.record()->offersAnotherFolder()) << "another folder would not help";
}

TEST(ExportAll, ARenderThatMeetsAnUnavailableRecordingCountsAsARecordingFailure) {
  Rig rig(2);
  const DezuzaRecordingStatus status{"Talk.mov", rig.video.url, DezuzaRecordingAvailability::inTrash()};
  // Here the availability check finds the recording and the render itself meets it in the trash.
  // The message must still read like one from the check.
  rig.outcomes[rig.id(0)] = [status] { throw DezuzaRecordingUnavailableError(status); };
  rig.outcomes[rig.id(1)] = [] { throw DezuzaExportError(DezuzaExportError::Kind::transcriptMissing); };
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  // The count is 2 although this clip failed before the second one did, so it has to cover the
  // whole pass and not just the failures up to that moment.
  EXPECT_EQ(rig.stateOf(0).message,
            *status.availability.problem("Talk.mov", rig.video.url, "click Retry 2 Not Exported"));
  EXPECT_EQ(rig.stateOf(1).message, DezuzaExportError(DezuzaExportError::Kind::transcriptMissing).what());
  // The second clip failed for a reason other than its recording, and one such failure is enough
  // to offer another folder.
  EXPECT_TRUE(rig.record()->offersAnotherFolder());
}

TEST(ExportAll, RetryRecordsUnrecordedClipsWithoutRenderingThem) {
  Rig rig(2);
  // The files are delivered but the Library entry is not written, which gives the clip its own
  // state between exported and failed.
  rig.outcomes[rig.id(0)] = [&] { throw rig.ledgerFailure(0); };
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  ASSERT_EQ(rig.kinds(), (std::vector<Kind>{Kind::unrecorded, Kind::exported}));
  EXPECT_EQ(rig.stateOf(0).message,
            "Exported, but recording it in the Library failed: The disk is full. Retry records it without exporting "
            "the files again.");
  // With no clip left to render, the title speaks of recording alone and carries no count.
  EXPECT_EQ(rig.record()->retryTitle(), "Retry Library Recording");
  // An unrecorded clip counts as delivered too; its path comes from the failure's record, the
  // other from the render's result.
  EXPECT_EQ(rig.record()->deliveredMediaURLs(),
            (std::vector<fs::path>{"/out/Exports/Clip 1.mp4", rig.out / "Clip 2.mp4"}));

  rig.ledgerRetryFailure = "The Library is read-only.";
  // The state is checked right after the call, without running the executor, so recording has to
  // happen within the call itself.
  rig.exportAll->retryExportAll();
  EXPECT_EQ(rig.stateOf(0).kind, Kind::unrecorded);
  EXPECT_EQ(rig.stateOf(0).message,
            "The files are still saved. Recording them in the Library failed again: The Library is read-only.");
  // Compared for equality, so the model's clock must not move between the retry and this check.
  EXPECT_EQ(rig.record()->retriedAt.get(), rig.s.model->now());

  rig.ledgerRetryFailure.reset();
  rig.exportAll->retryExportAll();
  rig.s.main.runUntilIdle();
  // A newly built failure has the same paths as the one thrown, so its outputs can be compared
  // with what the successful retry kept.
  EXPECT_EQ(rig.stateOf(0), State::exported("/out/Exports/Clip 1.mp4", rig.ledgerFailure(0).record().outputURLs()));
  EXPECT_EQ(rig.ledgerRetries.size(), 2u);
  // Both renders come from the first pass.
  EXPECT_EQ(rig.renders.size(), 2u) << "nothing rendered again";
  EXPECT_FALSE(rig.record()->isRunning.get());
}

TEST(ExportAll, ARetryBlockedByAnUnsavedEditRendersNothing) {
  Rig rig(3);
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  rig.exportAll->startExportAll(rig.out);
  // Stops at the third clip so that the pass ends with one clip exported, one failed and one
  // cancelled, and the retry has two kinds of clip to take up.
  rig.runUntilExporting(2);
  rig.exportAll->cancelExportAll();
  rig.finishPass();
  ASSERT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed, Kind::cancelled}));
  // The edit can't be saved: its file's place is taken by a folder.
  auto editor = std::make_shared<testing::StandInEditor>(rig.id(0), rig.s.container, rig.s.log);
  editor->blockedReason = "The latest edit is not saved yet: the disk is full";
  rig.s.model->adoptMomentEditor(editor);
  // Made after the first pass on purpose: the pass reads the saved edits from this place and would
  // fail all its clips if the folder were already there.
  fs::create_directories(rig.s.container / "moment-edits.json");
  editor->persistCurrentRevision();
  // Checks the setup. Without an unsaved edit the retry would go ahead and render.
  ASSERT_TRUE(rig.s.model->hasUnsavedEdits());
  rig.exportAll->retryExportAll();
  rig.finishPass();
  // The cancelled clip becomes a failed one, so it can show the reason the retry was blocked. The
  // exported clip is left alone.
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed, Kind::failed}));
  EXPECT_EQ(rig.stateOf(1).message, "The latest edit is not saved yet: the disk is full");
  EXPECT_EQ(rig.stateOf(2).message, "The latest edit is not saved yet: the disk is full");
  // Still the three of the first pass, including the cancelled third.
  EXPECT_EQ(rig.renders.size(), 3u);
  // The retry is dated even though it was blocked, so the record shows that an attempt was made.
  EXPECT_TRUE(rig.record()->retriedAt.get().has_value());
  EXPECT_EQ(rig.tracked.size(), 1u) << "no pass started";
}

TEST(ExportAll, RetryExportsOnlyFailedAndCancelledClipsIntoAnotherFolder) {
  Rig rig(3);
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  ASSERT_EQ(rig.kinds(), (std::vector<Kind>{Kind::exported, Kind::failed, Kind::exported}));
  EXPECT_TRUE(rig.record()->offersAnotherFolder());
  // Removes the scripted failure, so the second clip succeeds when it is rendered again.
  rig.outcomes.clear();
  rig.exportAll->retryExportAll(fs::path("/out/Elsewhere"));
  EXPECT_EQ(rig.record()->destination.get(), "/out/Elsewhere");
  // The run is narrowed to the clip being retried, while the record keeps the items of all three.
  EXPECT_EQ(rig.record()->runMomentIDs.get(), std::vector<Uuid>{rig.id(1)});
  rig.finishPass();
  // Each clip remembers the folder it was delivered to. Changing the record's destination must not
  // move the first clip's path.
  EXPECT_EQ(rig.stateOf(0).mediaURL, rig.out / "Clip 1.mp4");
  EXPECT_EQ(rig.stateOf(1).mediaURL, fs::path("/out/Elsewhere/Clip 2.mp4"));
  EXPECT_EQ(rig.record()->folderLine(), "Saved to Exports and Elsewhere");
  EXPECT_EQ(rig.record()->retryNote(), std::nullopt) << "the retry got every clip through";
}

TEST(ExportAll, UnreadableSavedEditsFailEveryClipUnrendered) {
  Rig rig(2);
  // A folder in place of the file makes reading the edits fail, which differs from having no saved
  // edits, where clips go with the default edit.
  fs::create_directories(rig.s.container / "moment-edits.json");
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::failed, Kind::failed}));
  EXPECT_TRUE(rig.stateOf(0).message.starts_with("The saved clip edits could not be read, so nothing was exported: "))
      << rig.stateOf(0).message;
  // Longer than the fixed sentence, so the cause of the failure has been added to it.
  EXPECT_GT(rig.stateOf(0).message.size(), DezuzaExportAll::unreadableEditsText.size());
  EXPECT_EQ(rig.stateOf(1).message, rig.stateOf(0).message);
  // Rendering with default edits here would silently ignore what the user had saved, so nothing is
  // rendered at all.
  EXPECT_TRUE(rig.renders.empty());
}

TEST(ExportAll, ShownProgressNeverGoesBackAndStaleReportsAreDropped) {
  Rig rig(2);
  rig.exportAll->startExportAll(rig.out);
  rig.runUntilExporting(0);
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::rendering, 0.25}));
  // A copy, because the vector grows when the second clip begins and a reference into it could
  // dangle.
  const auto report = rig.progressCallbacks[0];
  report({Stage::rendering, 0.6});
  report({Stage::cutting, 0.9});    // an earlier stage
  report({Stage::rendering, 0.4});  // a lower fraction
  // Reports are looked at once the executor has run. Of the three, just the 0.6 may count: the
  // stage may not go back, and within a stage the fraction may not.
  rig.s.main.runUntilIdle();
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::rendering, 0.6}));
  // From another thread.
  std::thread([report] { report({Stage::saving, 1.0}); }).join();
  // The thread has been joined, so its report was sent before the executor runs.
  rig.s.main.runUntilIdle();
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::saving, 1.0}));
  rig.runUntilExporting(1);
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::rendering, 0.25})) << "reset per clip";
  // Saving at 1.0 would rank above the second clip's rendering at 0.25, so the order of stages
  // alone would let it through; it has to be dropped for belonging to another clip.
  report({Stage::saving, 1.0});  // late: the first clip is done
  rig.s.main.runUntilIdle();
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::rendering, 0.25}));
  rig.finishPass();
  EXPECT_EQ(rig.record()->currentProgress.get(), (DezuzaExportProgress{Stage::rendering, 0.25}))
      << "kept after the pass";
}

TEST(ExportAll, AFailedAvailabilityCheckLeavesNoClipWaiting) {
  Rig rig(2);
  // The lambda contains no co_await or co_return, so it is a plain function and throws when
  // called, before there is a task to await.
  rig.seams.checkRecordings = [](std::vector<SourceAsset>) -> Task<std::map<Uuid, DezuzaRecordingAvailability>> {
    throw std::runtime_error("The recordings could not be checked.");
  };
  // Built again so that it takes the changed seam.
  rig.exportAll = std::make_shared<DezuzaExportAll>(rig.s.model, rig.seams);
  rig.exportAll->startExportAll(rig.out);
  rig.finishPass();
  // The check comes before the first render, so its failure must be passed on to every clip;
  // otherwise they would stay waiting in a pass that has ended.
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::failed, Kind::failed}));
  EXPECT_EQ(rig.stateOf(0).message, "The recordings could not be checked.");
  EXPECT_TRUE(rig.renders.empty());
}

TEST(ExportAll, NoSessionPackageFailsEveryClipOfThePass) {
  Rig rig(2);
  rig.exportAll->startExportAll(rig.out);
  // The start itself was accepted with the container present, so the pass has to check again when
  // it begins. Its failure text differs from the reason given for refusing a start.
  rig.flow->packageURL.set(std::nullopt);  // before the pass's task runs
  rig.finishPass();
  EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::failed, Kind::failed}));
  EXPECT_EQ(rig.stateOf(0).message, "Export is available once there are clips.");
}

TEST(ExportAll, AModelGoneBeforeThePassBeginsLeavesTheClipsWaiting) {
  Rig rig(2);
  rig.exportAll->startExportAll(rig.out);
  // Held here because the model that owns the record is about to go.
  const auto record = rig.record();
  // Both owners go before the executor runs, so the pass begins with no model to work on. It must
  // still clear its running flag, or anything watching the record would wait for ever.
  rig.exportAll.reset();
  rig.s.model.reset();
  rig.s.main.runUntilIdle();
  EXPECT_FALSE(record->isRunning.get());
  for (const auto& item : record->items.get()) EXPECT_EQ(item.state.kind, Kind::waiting);
  EXPECT_TRUE(rig.renders.empty());
}

// A complete session over a generated recording named `name`, with a plain
// cut of each range as its clip (titled "Idea 1", "Idea 2", ...; each saved
// as the clip's edit) and a transcript of these segments.
std::pair<std::shared_ptr<DezuzaFlow>, std::vector<DezuzaMoment>> plainCutSession(
    SessionFixture& s, const fs::path& media, const std::string& name,
    const std::vector<std::pair<double, double>>& ranges, std::vector<TranscriptSegment> segments) {
  auto flow = s.attachSession();
  flow->generatedWorkIsAuthorized = true;
  // Read from the real file, since the real export works on it.
  SourceAsset asset = SourceAsset::fromMedia(MediaFile::inspect(media), std::nullopt);
  // The exported file names begin with this name rather than with that of the generated file.
  asset.displayName = name;
  for (const auto& [start, end] : ranges) {
    ClipCandidate clip;
    clip.id = Uuid::random();
    clip.start = start;
    clip.end = end;
    // The size is read before the clip is added, so the first one gets "Idea 1".
    clip.title = "Idea " + std::to_string(asset.clips.size() + 1);
    asset.clips.push_back(clip);
  }
  s.setRecordings({asset});
  s.appModel->cacheResidentTranscript(Transcript(std::move(segments), "en", "model", "generation-1"), asset.id);
  std::vector<DezuzaMoment> clips;
  for (const ClipCandidate& clip : asset.clips) {
    clips.emplace_back(asset.id, asset.displayName, asset.duration, clip);
    DezuzaMomentEdit plain;  // a plain cut of the clip's range
    plain.trimStart = clip.start;
    plain.trimEnd = clip.end;
    // Saved for each clip so that the pass takes this edit instead of the default one it gives to
    // clips without any.
    DezuzaMomentEditStore::save(plain, clip.id, s.container);
  }
  flow->moments.set(clips);
  flow->setPhase(DezuzaFlow::Phase::complete);
  return {flow, clips};
}

// The real single-clip run, three clips of a generated recording.
TEST(ExportAll, ARealPassExportsThreeClipsIntoOneFolderAndRetriesTheRestElsewhere) {
  SessionFixture s;
  // Twelve seconds of picture at 25 fps with a tone, long enough for the last range, which ends at
  // 9.
  const fs::path media = dedava::testing::testMedia(
      "export-all-640x360.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=12", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  // Each segment lies inside its clip's range, such as 1.2 to 2.5 in 1 to 3, so every clip has
  // words for its caption file.
  const auto [flow, clips] =
      plainCutSession(s, media, "Talk", {{1, 3}, {4, 6}, {7, 9}},
                      {testing::segment(0, 1.2, 2.5, "one"), testing::segment(1, 4.2, 5.5, "two"),
                       testing::segment(2, 7.2, 8.5, "three")});
  // No seams are given, so the pass runs the real single-clip export.
  DezuzaExportAll exportAll(s.model);

  // The test does not create this folder; the export has to.
  const fs::path first = s.folder.path() / "First";
  exportAll.startExportAll(first);
  const auto record = s.model->batchExport.get();
  EXPECT_EQ(s.model->exportTasks.get().size(), 1u) << "the pass is one of the session's export tasks";
  // These renders take real time, so the executor is pumped against a limit of three minutes
  // instead of a virtual clock being advanced.
  ASSERT_TRUE(s.main.pumpUntil([&] { return !record->isRunning.get(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(s.main.pumpUntil([&] { return s.model->exportTasks.get().empty(); }, std::chrono::seconds(30)))
      << "the export task ends with its pass";
  for (const auto& item : record->items.get()) EXPECT_EQ(item.state.kind, Kind::exported) << item.state.message;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(first)) names.insert(entry.path().filename().string());
  // Three clips with three files each.
  EXPECT_EQ(names.size(), 9u);
  // The name joins the recording's name, the clip's start and its title, so a start of 1 gives
  // 0m01s.
  EXPECT_TRUE(names.contains("Talk 0m01s Idea 1.mp4"));
  EXPECT_TRUE(names.contains("Talk 0m07s Idea 3.provenance.json"));
  EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 3u);
  // The open session notes the records as they are written (the program's
  // Export All runs the single-clip export with its own defaults, as here).
  EXPECT_EQ(flow->exportRecords.get().size(), 3u);
  EXPECT_EQ(record->folderLine(), "Saved to First");

  // The last two again after a cancelled pass, into another folder.
  record->setState(State::cancelled(), clips[1].id());
  record->setState(State::failed("The disk is full."), clips[2].id());
  const fs::path second = s.folder.path() / "Second";
  exportAll.retryExportAll(second);
  ASSERT_TRUE(s.main.pumpUntil([&] { return !record->isRunning.get(); }, std::chrono::minutes(3)));
  // The first clip was not retried, so it still points to the first folder.
  EXPECT_EQ(record->items.get()[0].state.mediaURL.parent_path(), first);
  EXPECT_EQ(record->items.get()[1].state.mediaURL.parent_path(), second);
  EXPECT_EQ(record->items.get()[2].state.mediaURL.parent_path(), second);
  // Two clips with three files each.
  EXPECT_EQ(std::distance(fs::directory_iterator(second), fs::directory_iterator()), 6);
  // The retry neither removed nor added anything in the first folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(first), fs::directory_iterator()), 9);
  // Three records from the pass and two from the retry. A retried clip gets a further record
  // rather than replacing its earlier one.
  EXPECT_EQ(DezuzaExportLedger::load(s.container).size(), 5u);
  EXPECT_EQ(flow->exportRecords.get().size(), 5u);
  EXPECT_EQ(record->folderLine(), "Saved to First and Second");
}

// A real pass over a phone's recording whose frame rate goes from 24 to
// 30 fps: each clip, in the first rate, across the change and in the
// second, holds every frame the recording has in its range and shows each
// flash within a frame of its beep.
TEST(ExportAll, ARealPassKeepsAChangingFrameRateInStep) {
  SessionFixture s;
  const fs::path media = dedava::testing::camera::markedSources()[0].file;
  // The bounds lie between frames rather than on one: counted at a steady 24 fps, 0.495 is frame
  // 11.88. The middle range overlaps both others.
  const std::vector<std::pair<double, double>> ranges = {{0.495, 3.495}, {2.495, 6.495}, {4.495, 7.495}};
  const auto [flow, clips] =
      plainCutSession(s, media, "Phone", ranges,
                      {testing::segment(0, 1.2, 2.4, "one"), testing::segment(1, 3.6, 4.4, "two"),
                       testing::segment(2, 5.2, 6.2, "three")});
  DezuzaExportAll exportAll(s.model);

  exportAll.startExportAll(s.folder.path() / "Exports");
  const auto record = s.model->batchExport.get();
  ASSERT_TRUE(s.main.pumpUntil([&] { return !record->isRunning.get(); }, std::chrono::minutes(3)));
  const auto& items = record->items.get();
  // Ends the test on a wrong count, because the loop uses the same index for the ranges and the
  // clips.
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t index = 0; index < items.size(); ++index) {
    SCOPED_TRACE(*clips[index].displayTitle);
    // A clip that was not exported has no file to compare, so the test stops here and shows its
    // message.
    ASSERT_EQ(items[index].state.kind, Kind::exported) << items[index].state.message;
    // The range is given in the recording's own time, so the exported file is checked against that
    // stretch of the original.
    dedava::testing::camera::expectFramesAndMarksOf(media, ranges[index].first, ranges[index].second,
                                                    items[index].state.mediaURL);
  }
}

}  // namespace
}  // namespace dedava::dezuza
