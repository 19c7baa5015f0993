// The export sheet's view-model over stand-in services on the manual
// executor: the texts derived from the snapshot, the caption-fix counts, the
// previous-export row, and the run from Ready through Exporting to Exported,
// Failed (with the retry note) or the recovery sheet, and closing mid-run.
#include "exportscreens/dezuza_export_sheet_model.h"

#include "exportscreens/tests/export_sheet_stand_ins.h"
#include "library/dezuza_recording_availability.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = DezuzaExportSheetModel::Phase;

using testing::standInClip;
using testing::standInSnapshot;

// Each call draws new random IDs, so two clips with the same title and the same cut from 10 to 40
// seconds are still different moments. Tests that need one moment keep it in a variable.
DezuzaMoment clip(std::optional<std::string> title = "The best part") { return standInClip(std::move(title)); }
// Takes the moment's candidate ID and a trim of 10 to 40 seconds, which equals the default cut, so
// a fresh snapshot counts as untrimmed.
DezuzaMomentEditSnapshot snapshotOf(const DezuzaMoment& moment, ExportPreset::ID preset = ExportPreset::ID::source) {
  return standInSnapshot(moment, preset);
}

class ExportSheetModelTest : public ::testing::Test, public testing::ExportSheetStandIns {
 protected:
  // Hides the base's function of the same name, hence the qualified call inside. It adds the
  // counter to onChange, which holds a pointer to the fixture, so the model must not report
  // changes after the test has ended.
  std::shared_ptr<DezuzaExportSheetModel> sheet(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot) {
    auto model = ExportSheetStandIns::sheet(std::move(moment), std::move(snapshot));
    model->onChange = [this] { ++changes; };
    return model;
  }
  // A sheet whose run has started and waits at the gate.
  std::shared_ptr<DezuzaExportSheetModel> sheetWaitingAtTheGate() {
    remember(folder);
    gate = std::make_shared<FirstResume>();
    auto moment = clip();
    auto model = sheet(moment, snapshotOf(moment));
    model->appear();
    model->startExport();
    main.runUntilIdle();
    return model;
  }
  // Counts onChange calls. The closing tests compare it before and after to show that a closed
  // sheet reports nothing.
  int changes = 0;
};

TEST_F(ExportSheetModelTest, ShapeCaptionsAndPromiseFollowTheRecordingAndThePreset) {
  using ID = ExportPreset::ID;
  // The first four fields are what goes in, the last three what the sheet should say.
  struct Case {
    bool audio;
    ID preset;
    DezuzaMomentFrameChoice frame;
    bool burn;
    std::string aspect;
    bool burned;
    std::string promiseFile;
  };
  const auto square = DezuzaMomentFrameChoice::square11;
  const auto plain = DezuzaMomentFrameChoice::source;
  // The rows fix which input wins. Audio with the vertical preset becomes a video with burned
  // captions even though burn is false, while audio with the source preset stays an .m4a file. A
  // square frame choice turns the x preset into 1:1, and the vertical preset gives 9:16 although
  // the frame choice is left at source.
  const std::vector<Case> cases{
      {true, ID::vertical, plain, false, "9:16 caption video", true, "a video"},
      {true, ID::source, plain, false, "Audio only", false, "an audio file (.m4a)"},
      {false, ID::x, square, true, "1:1, framed shot by shot", true, "a video"},
      {false, ID::x, plain, false, "Original", false, "a video"},
      {false, ID::youtube, plain, false, "Original", false, "a video"},
      {false, ID::source, plain, false, "Original", false, "a video"},
      {false, ID::vertical, plain, true, "9:16, framed shot by shot", true, "a video"},
  };
  for (const auto& one : cases) {
    audio = one.audio;
    auto moment = clip();
    auto snapshot = snapshotOf(moment, one.preset);
    snapshot.edit.frameChoice = one.frame;
    snapshot.edit.burnCaptions = one.burn;
    snapshot.edit.captionStyleID = CaptionStyle::ID::boldBlock;
    auto model = sheet(moment, snapshot);
    SCOPED_TRACE(one.aspect);
    EXPECT_EQ(model->aspectLabel(), one.aspect);
    EXPECT_EQ(model->captionsLabel(), one.burned
                                          ? "Burned into the video \u00B7 " +
                                                CaptionStyle::preset(CaptionStyle::ID::boldBlock).displayName + " style"
                                          : "Separate .srt file \u2014 not burned into the video");
    EXPECT_EQ(model->exportPromise(), "Saves the clip as " + one.promiseFile +
                                          ", plus a caption file (.srt) you can upload with it and a small .json file "
                                          "noting which recording it came from.");
  }
}

TEST_F(ExportSheetModelTest, TheRecutNoteNamesTheFirstCutOnlyWhenTheTrimMovedVisibly) {
  struct Case {
    std::optional<std::string> title;
    double trimStart;
    double trimEnd;
    std::optional<std::string> note;
  };
  // The clip was cut at 10 to 40 seconds. Without a title there is nothing to note, and shifts of
  // 0.0005 and 0.001 seconds are no move. A start of 10.4 still reads 0:10, so it gives no note
  // either. A start of 12 reads 0:12, and the note then names the first cut, 0:10 to 0:40.
  const std::vector<Case> cases{
      {std::nullopt, 20, 40, std::nullopt},
      {"Title", 10.0005, 40.001, std::nullopt},
      {"Title", 10.4, 40, std::nullopt},  // moved, but reads the same
      {"Title", 12, 40, "Title written for the original cut, 0:10\u20130:40. It also names the exported file."},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(DezuzaExportSheetModel::recutTitleNote(clip(one.title), one.trimStart, one.trimEnd), one.note)
        << one.trimStart << "\u2013" << one.trimEnd;
  }
  auto untitled = sheet(clip(std::nullopt), snapshotOf(clip(std::nullopt)));
  EXPECT_EQ(untitled->titleText(), "No title");
}

TEST_F(ExportSheetModelTest, StaleCaptionFixesDisableExportButNotCancel) {
  // With a folder remembered, the stale caption fixes are the one thing left that can disable the
  // export here.
  remember(folder);
  // Takes the text for one fix and for several. Each turn builds a new clip and sheet, so no count
  // is carried over from the turn before.
  for (std::int64_t count : {1, 3}) {
    staleEdits = count;
    editsInClip = 2;
    auto moment = clip();
    auto model = sheet(moment, snapshotOf(moment));
    model->appear();
    // The counts come from tasks on the manual executor, which has not run yet. An unknown count
    // must not block the export; the known one does so after the next line.
    EXPECT_TRUE(model->actionEnabled()) << "not blocked until the count arrives";
    main.runUntilIdle();
    EXPECT_EQ(model->warning(), DezuzaExportSheetModel::staleCaptionText(count));
    EXPECT_FALSE(model->actionEnabled());
    EXPECT_EQ(model->closeTitle(), "Cancel");
    // The caption-text row comes last. Its 2 is editsInClip, which is separate from the stale
    // count in the warning.
    EXPECT_EQ(model->summaryRows().back(), (DezuzaExportSheetModel::Row{"Caption text", "2 words edited by you"}));
  }
  EXPECT_EQ(DezuzaExportSheetModel::staleCaptionText(3).substr(0, 2), "3 ");
  EXPECT_EQ(DezuzaExportSheetModel::captionTextValue(1), "1 word edited by you");
}

TEST_F(ExportSheetModelTest, WithoutAFolderTheSheetAsksForOneAndCannotExport) {
  // No remember() call comes before this, so the settings hold no folder for the sheet to start
  // with.
  auto moment = clip();
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  main.runUntilIdle();
  EXPECT_EQ(model->folderText(), "No folder chosen yet");
  EXPECT_EQ(model->chooseTitle(), "Choose\u2026");
  EXPECT_EQ(model->warning(), "Choose where to save it first.");
  EXPECT_FALSE(model->actionEnabled());
  EXPECT_EQ(model->summaryRows().size(), 4u) << "no caption-text row while the count is unknown";

  model->chooseDestination();  // cancelled
  EXPECT_EQ(model->destination(), std::nullopt);
  panel->answer = folder;
  model->chooseDestination();
  EXPECT_EQ(model->destination(), folder);
  // The folder is stored by the choice itself; no export has run in this test.
  EXPECT_EQ(settings.string("dezuza.lastExportFolderPath"), folder.string()) << "remembered at once";
  EXPECT_EQ(model->chooseTitle(), "Change\u2026");
  EXPECT_TRUE(model->actionEnabled());
}

TEST_F(ExportSheetModelTest, ThePreviousExportIsTheLatestOfThisClipWhoseFileIsStillThere) {
  auto moment = clip();
  const fs::path earlierMedia = folder / "earlier.mp4";
  std::ofstream(earlierMedia) << "movie";
  const auto now = main.wallNow();
  auto other = clip();
  // This file has to exist. Otherwise the last two records below would be passed over for a
  // missing file, and the test would not show that the moment and the kind are checked.
  std::ofstream(folder / "other.mp4") << "movie";
  // Each newer record fails for one reason: its file is gone, it belongs to another moment, or it
  // is a timeline. That leaves the first, although it is 72 hours old and the oldest.
  records = {
      record(moment, earlierMedia, now - 72h),
      record(moment, scratch.path() / "Gone" / "later.mp4", now - 1h),
      record(other, folder / "other.mp4", now),
      record(moment, folder / "other.mp4", now, DezuzaExportRecord::Kind::timeline),
  };
  // Spells the same folder in a roundabout way, with dot parts and a trailing separator. The note
  // about saving another copy beside it appears below only if the model sees that this is the
  // folder of the earlier export.
  remember(scratch.path() / "." / "Clips" / ".." / "Clips" / "");
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  const auto row = model->previousRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text, "3 days ago to Clips");
  EXPECT_EQ(row->tooltip, earlierMedia.string());
  EXPECT_EQ(row->revealURLs, records[0].outputURLs());
  EXPECT_EQ(row->againNote, "Exporting again to this folder saves another copy beside it.");

  // The parent of the export folder is close by but is not the same folder, so the note has to go
  // while the row itself stays.
  panel->answer = scratch.path();
  model->chooseDestination();
  EXPECT_EQ(model->previousRow()->againNote, std::nullopt);
}

TEST_F(ExportSheetModelTest, ASecondFailureShowsTheRetryNoteAndAnotherFolderClearsIt) {
  remember(folder);
  // No gate is set, so the run reports its progress and then throws this as soon as the executor
  // takes it there.
  failure = std::make_exception_ptr(DezuzaExportError(DezuzaExportError::Kind::transcriptMissing));
  auto moment = clip();
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  model->startExport();
  // The phase has changed by the time startExport() returns, before the executor is told to run.
  EXPECT_EQ(model->phase(), Phase::exporting);
  main.runUntilIdle();
  EXPECT_EQ(model->phase(), Phase::failed);
  EXPECT_EQ(model->errorMessage(), DezuzaExportError(DezuzaExportError::Kind::transcriptMissing).what());
  EXPECT_EQ(model->actionTitle(), "Retry Export");
  // One failure is not yet a failed retry, so there is no note. It takes the second run below to
  // bring it up.
  EXPECT_EQ(model->retryNote(), std::nullopt);

  model->startExport();
  main.runUntilIdle();
  EXPECT_EQ(model->retryNote(), "Still failing after the Retry at 12:00 AM.");
  EXPECT_EQ(trackedExports, 2);

  // The note speaks of failures in the old folder, so the choice of a different one takes it away.
  const fs::path another = scratch.path() / "Other";
  fs::create_directories(another);
  panel->answer = another;
  model->chooseDestination();
  EXPECT_EQ(model->retryNote(), std::nullopt);
}

TEST_F(ExportSheetModelTest, ASuccessfulExportStoresTheFolderAndLeavesOnlyDone) {
  remember(folder);
  auto moment = clip();
  // This record and its file would give a previous-export row. The empty row checked after the run
  // therefore means that success hides it, not that there was nothing to show.
  records = {record(moment, folder / "earlier.mp4", main.wallNow())};
  std::ofstream(folder / "earlier.mp4") << "movie";
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  // Empties the stored folder after the sheet has read it. The model still holds its destination,
  // so the path found in the settings at the end can only have been written by the run.
  settings.setString("dezuza.lastExportFolderPath", "");
  gate = std::make_shared<FirstResume>();
  model->startExport();
  main.runUntilIdle();
  EXPECT_EQ(model->progress()->current.get(), (DezuzaExportProgress{DezuzaExportProgress::Stage::rendering, 0.5}));
  EXPECT_FALSE(model->actionEnabled());
  EXPECT_FALSE(model->chooseEnabled());
  // Opening the gate makes the wait return true; the run finishes during the executor's next turn.
  gate->resume(true);
  main.runUntilIdle();

  EXPECT_EQ(model->phase(), Phase::exported);
  EXPECT_EQ(exportedTo, std::vector<fs::path>{folder});
  EXPECT_EQ(settings.string("dezuza.lastExportFolderPath"), folder.string());
  EXPECT_EQ(model->closeTitle(), "Done");
  EXPECT_EQ(model->previousRow(), std::nullopt);
  EXPECT_FALSE(model->chooseEnabled());
  EXPECT_FALSE(model->actionEnabled());
  EXPECT_EQ(model->resultMediaName(), "talk 0m10s The best part.mp4");
  EXPECT_EQ(model->resultCompanions(),
            "+ talk 0m10s The best part.srt \u00B7 talk 0m10s The best part.provenance.json");
}

TEST_F(ExportSheetModelTest, AnUnavailableRecordingAsksForRetryExport) {
  remember(folder);
  // The error carries the recording's status. The sheet's message has to name the file and end by
  // telling the user to click its own button.
  failure = std::make_exception_ptr(DezuzaRecordingUnavailableError(
      DezuzaRecordingStatus{"talk.mov", "/recordings/talk.mov", DezuzaRecordingAvailability::missing()}));
  auto moment = clip();
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  model->startExport();
  main.runUntilIdle();
  // The assertion stops the test here when there is no message, since the next lines dereference
  // it.
  ASSERT_TRUE(model->errorMessage());
  EXPECT_TRUE(model->errorMessage()->ends_with("click Retry Export.")) << *model->errorMessage();
  EXPECT_NE(model->errorMessage()->find("talk.mov"), std::string::npos);
}

TEST_F(ExportSheetModelTest, ALedgerFailureShowsTheRecoverySheetAndStoresTheFolder) {
  remember(folder);
  auto moment = clip();
  // This error means that the files were written and only their entry in the ledger failed. It
  // must lead to the recovery sheet and not to the failed phase, so errorMessage() stays empty.
  failure = std::make_exception_ptr(
      DezuzaExportLedgerRecordError(record(moment, folder / "a.mp4", main.wallNow()), scratch.path(), "disk full"));
  auto model = sheet(moment, snapshotOf(moment));
  model->appear();
  // Emptied after the sheet has read it, so the check at the end proves that the folder is stored
  // even when the ledger entry fails.
  settings.setString("dezuza.lastExportFolderPath", "");
  model->startExport();
  main.runUntilIdle();
  EXPECT_EQ(model->phase(), Phase::recordingFailed);
  ASSERT_TRUE(model->recovery());
  EXPECT_EQ(model->recovery()->failure().underlying(), "disk full");
  EXPECT_EQ(model->result(), std::nullopt);
  EXPECT_EQ(model->errorMessage(), std::nullopt);
  EXPECT_EQ(settings.string("dezuza.lastExportFolderPath"), folder.string());
}

TEST_F(ExportSheetModelTest, ClosingMidRunCancelsTheTrackedTaskAndShowsNothingMore) {
  auto model = sheetWaitingAtTheGate();
  ASSERT_TRUE(model->exportTask());
  // A copy of the task handle, taken before close(), so the checks below don't depend on what the
  // model still holds afterwards.
  const auto task = *model->exportTask();
  // Taken once the run has reported its progress and stands at the gate. Neither close() nor the
  // end of the run may add to it.
  const int before = changes;
  model->close();
  EXPECT_TRUE(task.isCancelled());
  // This comes too late: the stop has already ended the wait with false, so the run leaves with
  // CancelledError and makes no result.
  gate->resume(true);
  main.runUntilIdle();
  EXPECT_EQ(model->phase(), Phase::closed);
  EXPECT_EQ(model->result(), std::nullopt);
  EXPECT_EQ(changes, before);
  EXPECT_TRUE(task.isDone()) << "the cancelled run is still waiting";
  // Nothing of the cancelled run may be left on the executor.
  EXPECT_EQ(main.liveJobCount(), 0u);
}

// The render was done just before the sheet closed: the closed sheet shows
// neither its files nor an error, and the run ends.
TEST_F(ExportSheetModelTest, ARunThatFinishesAsTheSheetClosesShowsNothingMore) {
  auto model = sheetWaitingAtTheGate();
  ASSERT_TRUE(model->exportTask());
  const auto task = *model->exportTask();
  const int before = changes;
  // The reverse of the test above: the gate opens first, so the wait ends with true and the run
  // goes on to a result. The executor isn't run between the two calls, so that result reaches a
  // sheet that is already closed.
  gate->resume(true);
  model->close();
  main.runUntilIdle();
  EXPECT_TRUE(task.isDone()) << "the run is still waiting";
  EXPECT_EQ(model->phase(), Phase::closed);
  EXPECT_EQ(model->result(), std::nullopt);
  EXPECT_EQ(model->errorMessage(), std::nullopt);
  EXPECT_EQ(changes, before);
}

}  // namespace
}  // namespace dedava::dezuza
