// The export sheet of a clip and Export All's sheet in the program's own
// window, maximised on screens of 1600 × 1000 and of 1280 × 720 (one suite
// each: a suite's process has one X server), used as a person uses them
// after a first export of the clip: each state's picture is kept, and in
// each the sheet lies on the screen, every text and button in it is as high
// as it asks at its width, and no two parts one layout places overlap.
// The clip's sheet: ready, exporting, exported, ready again with the earlier
// export in its summary, failed with a file where the export folder was,
// failed again after Retry Export, and closed by Cancel while a retry runs
// (which stops it). Export All's sheet over the same session: ready, failed
// into the file, running its retry, stopped by Cancel, and every clip
// exported by the next retry.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "exportscreens/dezuza_export_folder_chooser.h"
#include "testsupport/caption_fonts.h"

#include <QAbstractButton>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ExportSheetsPerson {
 public:
  ExportSheetsPerson(ProgramWindow& window, QSize size) : w_(window), size_(size) {}

  // The sheet as it shows now: its picture kept as "<sheet>.<state>", and
  // everything in it whole.
  void look(QWidget* sheet, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    pump();
    keptScreen(name, size_);
    expectShownWhole(sheet);
  }
  // The sheets are deleted once they close: kept as QPointer.
  QPointer<QWidget> openClipSheet() {
    EXPECT_TRUE(clickOn(QStringLiteral("dezuza.detail.export"), w_.window()));
    QPointer<QWidget> sheet = waitForShown(QStringLiteral("dezuza.exportSheet"));
    EXPECT_NE(sheet, nullptr) << "Export Clip… opened no sheet";
    return sheet;
  }
  // Clicks the sheet's button once it is enabled.
  ::testing::AssertionResult press(QWidget* sheet, const char* identifier, std::chrono::milliseconds limit = 10s) {
    QAbstractButton* button = enabledButton(sheet, QString::fromUtf8(identifier), limit);
    if (!button) return ::testing::AssertionFailure() << identifier << " never showed enabled";
    return clickAt(button);
  }
  ::testing::AssertionResult waitShown(QWidget* sheet, const char* identifier, std::chrono::milliseconds limit) {
    if (pumpUntil([&] { return shownByName(QString::fromUtf8(identifier), sheet) != nullptr; }, limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << identifier << " never showed";
  }
  ::testing::AssertionResult waitClosed(const QPointer<QWidget>& sheet) {
    if (pumpUntil([&] { return !sheet || !sheet->isVisible(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sheet->objectName().toStdString() << " stayed open";
  }
  bool noExportRuns() const { return w_.model().exportTasks.get().empty(); }

 private:
  ProgramWindow& w_;
  QSize size_;
};

// A file where the folder was: the folder's content moved beside it.
void fileInPlaceOf(const fs::path& folder) {
  const fs::path moved = folder.string() + " moved";
  fs::remove_all(moved);
  fs::rename(folder, moved);
  LibraryFixture::writeFile(folder, "not a folder");
}

void folderBack(const fs::path& folder) {
  fs::remove(folder);
  fs::rename(folder.string() + " moved", folder);
}

void clipSheetStates(ExportSheetsPerson& person, const fs::path& exports) {
  // Ready, then exporting and exported.
  QPointer<QWidget> sheet = person.openClipSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s), nullptr);
  person.look(sheet, QStringLiteral("ExportSheet.Ready"));
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.export"));
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.progress", 10s));
  person.look(sheet, QStringLiteral("ExportSheet.Exporting"));
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.result", withinTestTime(180s)))
      << "the export did not end with its files";
  person.look(sheet, QStringLiteral("ExportSheet.Exported"));
  ASSERT_EQ(exportedClips(exports), 1);
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.cancel"));
  ASSERT_TRUE(person.waitClosed(sheet));

  // Again: the earlier export in the summary; then a file where the folder
  // was, Export and Retry Export.
  sheet = person.openClipSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.revealPrevious", 10s));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s), nullptr);
  person.look(sheet, QStringLiteral("ExportSheet.ExportedBefore"));
  fileInPlaceOf(exports);
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.export"));
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.errorMessage", withinTestTime(60s)));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s), nullptr);
  person.look(sheet, QStringLiteral("ExportSheet.Failed"));
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.export"));
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.retryNote", withinTestTime(60s)));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s), nullptr);
  person.look(sheet, QStringLiteral("ExportSheet.FailedAfterRetry"));

  // The folder back, Retry Export, and Cancel while it runs: the sheet
  // closes and the run stops without a clip.
  folderBack(exports);
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.export"));
  ASSERT_TRUE(person.waitShown(sheet, "dezuza.exportSheet.progress", 10s));
  ASSERT_TRUE(person.press(sheet, "dezuza.exportSheet.cancel"));
  ASSERT_TRUE(person.waitClosed(sheet));
  EXPECT_TRUE(pumpUntil([&] { return person.noExportRuns(); }, withinTestTime(60s))) << "the cancelled run goes on";
  EXPECT_EQ(exportedClips(exports), 1) << "the cancelled run left a clip";
}

void exportAllStates(ProgramWindow& w, ExportSheetsPerson& person, const fs::path& exports) {
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.exportAll"), w.window()));
  const QPointer<QWidget> sheet = waitForShown(QStringLiteral("dezuza.exportAll.sheet"));
  ASSERT_NE(sheet, nullptr) << "Export All Clips… opened no sheet";
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportAll.start"), 10s), nullptr)
      << "the sheet did not start in the folder of the last export";
  person.look(sheet, QStringLiteral("ExportAll.Ready"));

  fileInPlaceOf(exports);
  ASSERT_TRUE(person.press(sheet, "dezuza.exportAll.start"));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportAll.retry"), withinTestTime(120s)), nullptr)
      << "the run into the file offered no retry";
  person.look(sheet, QStringLiteral("ExportAll.Failed"));

  // The folder back and the retry cancelled while it runs.
  folderBack(exports);
  ASSERT_TRUE(person.press(sheet, "dezuza.exportAll.retry"));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportAll.cancel"), 10s), nullptr);
  person.look(sheet, QStringLiteral("ExportAll.Running"));
  ASSERT_TRUE(person.press(sheet, "dezuza.exportAll.cancel"));
  ASSERT_NE(enabledButton(sheet, QStringLiteral("dezuza.exportAll.retry"), withinTestTime(120s)), nullptr)
      << "the cancelled run offered no retry";
  person.look(sheet, QStringLiteral("ExportAll.Cancelled"));

  // Retried to the end: every clip exported.
  ASSERT_TRUE(person.press(sheet, "dezuza.exportAll.retry"));
  ASSERT_TRUE(pumpUntil([&] { return exportAllEndedWithNothingToRetry(w, sheet); }, withinTestTime(240s)))
      << "the retry did not export every clip";
  person.look(sheet, QStringLiteral("ExportAll.Exported"));
  ASSERT_TRUE(person.press(sheet, "dezuza.exportAll.done"));
  ASSERT_TRUE(person.waitClosed(sheet));
}

void exportSheetsAfterAnEarlierExport(QSize size) {
  addCaptionFonts();
  ProgramWindow w({size, true});
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(size.height() >= 1000 ? 1760 : 1870)));
  // The folder the last export went to, as the program's settings remember it.
  const fs::path exports = fs::path(std::getenv("HOME")) / QString("Sheets %1").arg(size.width()).toStdString();
  fs::remove_all(exports);
  fs::remove_all(exports.string() + " moved");
  fs::create_directories(exports);
  SettingsStore::standard().setString(std::string(DezuzaExportFolderChooser::lastFolderKey), exports.string());
  ExportSheetsPerson person(w, size);
  {
    SCOPED_TRACE("the clip's sheet");
    clipSheetStates(person, exports);
  }
  if (::testing::Test::HasFatalFailure()) return;
  SCOPED_TRACE("Export All's sheet");
  exportAllStates(w, person, exports);
}

TEST(ExportSheetsAt1600x1000, EachStateShowsWholeAfterAnEarlierExport) {
  exportSheetsAfterAnEarlierExport({1600, 1000});
}

TEST(ExportSheetsAt1280x720, EachStateShowsWholeAfterAnEarlierExport) { exportSheetsAfterAnEarlierExport({1280, 720}); }

}  // namespace
}  // namespace dedava::dezuza::testing
