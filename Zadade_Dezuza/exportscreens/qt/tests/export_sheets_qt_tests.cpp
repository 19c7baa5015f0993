// The export sheet and the recovery sheet drawn offscreen over stand-in
// services: each state's pictures are kept (ready, no folder, exporting,
// failed after Retry, exported, recovery), the identified controls carry the
// model's texts and enabled states, and Escape closes the sheet and cancels
// a run.
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_export_recording_recovery_sheet.h"
#include "exportscreens/qt/dezuza_export_sheet.h"
#include "exportscreens/tests/export_sheet_stand_ins.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

class ExportSheetWidgetTest : public ::testing::Test, public testing::ExportSheetStandIns {
 protected:
  static void SetUpTestSuite() { offscreenApplication(); }
  void SetUp() override { DezuzaTheme::apply(Appearance::light); }

  // Puts a new clip into moment, so a record that must belong to the clip on show can't be made
  // from moment beforehand. The test with an earlier export therefore makes its record and its
  // sheet itself. The pump lets the sheet's first queued work finish before the caller reads any
  // text.
  std::unique_ptr<DezuzaExportSheet> open(std::optional<std::string> title = "The best part") {
    moment = testing::standInClip(std::move(title));
    auto snapshot = testing::standInSnapshot(moment, ExportPreset::ID::vertical, 10, 200);
    snapshot.edit.burnCaptions = true;
    auto dialog = std::make_unique<DezuzaExportSheet>(sheet(moment, snapshot));
    dialog->show();
    pump(&main);
    return dialog;
  }
  // Gives null when no push button has the name. Callers that use the result at once need the name
  // to be there.
  QPushButton* button(const char* name, QWidget* root) {
    return findByName<QPushButton>(QString::fromUtf8(name), root);
  }
  QString text(const char* name, QWidget* root) {
    auto* label = findByName<QLabel>(QString::fromUtf8(name), root);
    return label ? label->text() : QStringLiteral("<none>");
  }

  DezuzaMoment moment;
};

TEST_F(ExportSheetWidgetTest, ReadyWithARememberedFolderAndAnEarlierExport) {
  remember(folder);
  editsInClip = 2;
  const fs::path earlier = folder / "earlier.mp4";
  std::ofstream(earlier) << "movie";
  moment = testing::standInClip();
  records = {record(moment, earlier, main.wallNow() - 72h)};
  auto snapshot = testing::standInSnapshot(moment, ExportPreset::ID::vertical, 12, 200);
  snapshot.edit.burnCaptions = true;
  DezuzaExportSheet dialog(sheet(moment, snapshot));
  dialog.show();
  pump(&main);

  EXPECT_TRUE(button("dezuza.exportSheet.export", &dialog)->isEnabled());
  EXPECT_EQ(button("dezuza.exportSheet.chooseDestination", &dialog)->text(), QStringLiteral("Change\u2026"));
  EXPECT_EQ(text("dezuza.exportSheet.destination", &dialog), QStringLiteral("Clips"));
  EXPECT_TRUE(findByName<QLabel>("dezuza.exportSheet.recutTitleNote", &dialog)->isVisible());
  EXPECT_NE(button("dezuza.exportSheet.revealPrevious", &dialog), nullptr);
  // Null means the label was not made at all; a hidden one would still be found, as the progress
  // line is after an export.
  EXPECT_EQ(findByName<QLabel>("dezuza.exportSheet.staleCaptionEdits", &dialog), nullptr);
  expectShown(&dialog);
}

TEST_F(ExportSheetWidgetTest, WithoutAFolderExportIsDisabled) {
  // No remember() comes before this, so the sheet starts without a folder, and that is what keeps
  // Export disabled.
  auto dialog = open(std::nullopt);
  EXPECT_FALSE(button("dezuza.exportSheet.export", dialog.get())->isEnabled());
  EXPECT_EQ(button("dezuza.exportSheet.chooseDestination", dialog.get())->text(), QStringLiteral("Choose\u2026"));
  EXPECT_EQ(text("dezuza.exportSheet.noDestination", dialog.get()), QStringLiteral("Choose where to save it first."));
  expectShown(dialog.get());
}

TEST_F(ExportSheetWidgetTest, ExportingShowsTheProgressLineAndDisablesTheActions) {
  remember(folder);
  // The run waits at this gate, which holds the sheet in its exporting state while the checks look
  // at it. Without a gate the single pump after the click would carry the run to its end, as in
  // the test of the exported state.
  gate = std::make_shared<FirstResume>();
  auto dialog = open();
  button("dezuza.exportSheet.export", dialog.get())->click();
  pump(&main);
  auto* line = findByName<DezuzaExportProgressLine>("dezuza.exportSheet.progress", dialog.get());
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->phaseLabel()->text(), QStringLiteral("Rendering the video\u2026"));
  EXPECT_EQ(line->percentLabel()->text(), QStringLiteral("50%"));
  EXPECT_FALSE(button("dezuza.exportSheet.export", dialog.get())->isEnabled());
  EXPECT_FALSE(button("dezuza.exportSheet.chooseDestination", dialog.get())->isEnabled());
  EXPECT_TRUE(button("dezuza.exportSheet.cancel", dialog.get())->isEnabled());
  expectShown(dialog.get());

  // Copied out before the sheet closes, so the check for the cancel doesn't depend on the model
  // still holding its task.
  const auto task = *dialog->model()->exportTask();
  QApplication::setActiveWindow(dialog.get());
  // The key goes to a child of the dialog, so the sheet closes only if Escape is passed up from
  // the focused button.
  QTest::keyClick(button("dezuza.exportSheet.cancel", dialog.get()), Qt::Key_Escape);
  pump(&main);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(task.isCancelled()) << "closing the sheet cancels the tracked task";
  // Opened after the checks: opened earlier, the gate would let the run go on to its end, and the
  // cancel would no longer be tested on a run in progress.
  gate->resume(true);
  pump(&main);
}

TEST_F(ExportSheetWidgetTest, FailedAfterRetryShowsTheRetryNote) {
  remember(folder);
  // The failure stays set across both clicks. The first run turns the button into Retry Export,
  // and the second, failing the same way, brings up the note about the Retry.
  failure = std::make_exception_ptr(DezuzaExportError(DezuzaExportError::Kind::transcriptMissing));
  auto dialog = open();
  button("dezuza.exportSheet.export", dialog.get())->click();
  pump(&main);
  EXPECT_EQ(button("dezuza.exportSheet.export", dialog.get())->text(), QStringLiteral("Retry Export"));
  button("dezuza.exportSheet.export", dialog.get())->click();
  pump(&main);
  EXPECT_EQ(text("dezuza.exportSheet.retryNote", dialog.get()),
            QStringLiteral("Still failing after the Retry at 12:00 AM."));
  EXPECT_TRUE(findByName("dezuza.exportSheet.failure", dialog.get())->isVisible());
  expectShown(dialog.get());
}

TEST_F(ExportSheetWidgetTest, ExportedShowsTheFilesAndLeavesOnlyDone) {
  remember(folder);
  auto dialog = open();
  button("dezuza.exportSheet.export", dialog.get())->click();
  pump(&main);
  // The button keeps its object name, cancel, when its text changes to Done, so it is looked up by
  // the old name here.
  EXPECT_EQ(button("dezuza.exportSheet.cancel", dialog.get())->text(), QStringLiteral("Done"));
  EXPECT_FALSE(button("dezuza.exportSheet.export", dialog.get())->isEnabled());
  EXPECT_FALSE(button("dezuza.exportSheet.chooseDestination", dialog.get())->isEnabled());
  // The last part of the name is open()'s default title, so a change to that default changes this
  // text as well.
  EXPECT_EQ(text("dezuza.exportSheet.mediaName", dialog.get()), QStringLiteral("talk 0m10s The best part.mp4"));
  EXPECT_NE(findByName("dezuza.exportSheet.share", dialog.get()), nullptr);
  EXPECT_NE(findByName("dezuza.exportSheet.post", dialog.get()), nullptr);
  EXPECT_FALSE(findByName("dezuza.exportSheet.progress", dialog.get())->isVisible());
  expectShown(dialog.get());
}

TEST_F(ExportSheetWidgetTest, ALedgerFailureTurnsTheSheetIntoTheRecoverySheet) {
  remember(folder);
  // Used for the record inside the failure; open() below puts another clip in its place.
  moment = testing::standInClip();
  // The type of the error picks the outcome: a DezuzaExportError leaves the sheet offering Retry
  // Export, while this one, carrying the record that could not be written, brings up the recovery
  // sheet.
  failure = std::make_exception_ptr(
      DezuzaExportLedgerRecordError(record(moment, folder / "talk.mp4", main.wallNow()), scratch.path(), "disk full"));
  // A different error from the first, so the text expected after the retry can't be left over from
  // "disk full".
  retryFailure = std::make_exception_ptr(DezuzaExportError(DezuzaExportError::Kind::flowNotReady));
  auto dialog = open();
  button("dezuza.exportSheet.export", dialog.get())->click();
  pump(&main);
  auto* recovery = findByName("dezuza.export.recoverySheet", dialog.get());
  ASSERT_NE(recovery, nullptr);
  EXPECT_TRUE(recovery->isVisible());
  EXPECT_NE(findByName("dezuza.export.recoveryShare", dialog.get()), nullptr);
  button("dezuza.export.retryLibraryRecording", dialog.get())->click();
  pump(&main);
  EXPECT_TRUE(
      text("dezuza.export.recoveryFailure", dialog.get()).endsWith("Export is available once there are clips."));
  expectShown(dialog.get());
}

TEST_F(ExportSheetWidgetTest, TheRecoverySheetOfATimelineHasNoShareButtonAndEndsRecorded) {
  // The this-> is needed: the new variable is already in scope in its own initializer and hides
  // the inherited method of the same name.
  auto record =
      this->record(testing::standInClip(), folder / "timeline.mov", main.wallNow(), DezuzaExportRecord::Kind::timeline);
  record.momentTitle = "talk.mov timeline";
  record.xmlPath = (folder / "timeline.fcpxml").string();
  // The callback is the retry. It returns without throwing, which the model takes as success, so
  // one click ends in the recorded state.
  auto model = std::make_shared<DezuzaExportRecordingRecoveryModel>(
      DezuzaExportLedgerRecordError(record, scratch.path(), "disk full"), [](const DezuzaExportLedgerRecordError&) {});
  DezuzaExportRecordingRecoverySheet sheet(model);
  sheet.show();
  pump();
  EXPECT_EQ(findByName("dezuza.export.recoveryShare", &sheet), nullptr);
  // Takes a name of its own, to keep this picture apart from the one of the recorded state at the
  // end of the test.
  expectShown(&sheet, currentTestName() + QStringLiteral("_failed"));
  button("dezuza.export.retryLibraryRecording", &sheet)->click();
  pump();
  EXPECT_FALSE(button("dezuza.export.retryLibraryRecording", &sheet)->isVisible());
  EXPECT_TRUE(findByName("dezuza.export.recorded", &sheet)->isVisible());
  expectShown(&sheet);
}

TEST_F(ExportSheetWidgetTest, TheBarFillsTheClampedFraction) {
  // The fraction is held between 0 and 1 before it scales the width: -0.2 gives 0 and not -40,
  // 0.25 of 200 gives 50, and 1.4 counts as 1 and gives 200 and not 280.
  EXPECT_EQ(DezuzaExportProgressBar::fillWidth(-0.2, 200), 0);
  EXPECT_EQ(DezuzaExportProgressBar::fillWidth(0.25, 200), 50);
  EXPECT_EQ(DezuzaExportProgressBar::fillWidth(1.4, 200), 200);
}

}  // namespace
}  // namespace dedava::dezuza
