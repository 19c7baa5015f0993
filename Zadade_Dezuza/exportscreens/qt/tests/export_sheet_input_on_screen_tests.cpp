// The export sheet of one clip in a window on a private X server, over
// stand-in services whose run reports its progress when the test says: while
// it reports twice a second, the person's clicks through the window land and
// the controls under the pointer stay the same widgets; with the program's
// focus ring, a run after an earlier export that fails leaves the summary
// whole.
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_export_sheet.h"
#include "exportscreens/tests/export_sheet_stand_ins.h"
#include "look/qt/dezuza_focus_ring.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::dezuza {

namespace {

using namespace testing;

// The stand-ins remember their folder; a sheet is shown at the top left.
class ExportSheetOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    screenApplication();
    DezuzaTheme::apply(Appearance::light);
    standIns.remember(standIns.folder);
  }
  ::testing::AssertionResult showOnScreen(DezuzaExportSheet& sheet) {
    sheet.move(60, 60);
    sheet.show();
    if (!pumpUntil([&] { return sheet.windowHandle() && sheet.windowHandle()->isExposed(); }, std::chrono::seconds(10),
                   &standIns.main)) {
      return ::testing::AssertionFailure() << "the sheet never showed";
    }
    pump(&standIns.main);
    return ::testing::AssertionSuccess();
  }

  ExportSheetStandIns standIns;
};

TEST_F(ExportSheetOnScreen, ClicksLandWhileTheExportReports) {
  standIns.gate = std::make_shared<FirstResume>();
  const auto moment = standInClip();
  auto snapshot = standInSnapshot(moment, ExportPreset::ID::vertical, 10, 200);
  DezuzaExportSheet sheet(standIns.sheet(moment, snapshot));
  ASSERT_TRUE(showOnScreen(sheet));
  auto shown = [&](const char* name) {
    QWidget* found = findByName(QString::fromUtf8(name), &sheet);
    return found && found->isVisible() ? found : nullptr;
  };

  // Another folder, chosen with the button in the summary.
  const auto elsewhere = standIns.scratch.path() / "Elsewhere";
  std::filesystem::create_directories(elsewhere);
  standIns.panel->answer = elsewhere;
  QWidget* choose = shown("dezuza.exportSheet.chooseDestination");
  ASSERT_NE(choose, nullptr);
  ASSERT_EQ(widgetUnder(choose), choose) << "Choose is covered";
  ASSERT_TRUE(clickAt(choose));
  pump(&standIns.main);
  EXPECT_EQ(standIns.panel->openings, 1) << "the click on Choose was lost";
  auto* destination = findByName<QLabel>(QStringLiteral("dezuza.exportSheet.destination"), &sheet);
  ASSERT_NE(destination, nullptr);
  EXPECT_EQ(destination->text(), QStringLiteral("Elsewhere"));
  EXPECT_EQ(shown("dezuza.exportSheet.chooseDestination"), choose) << "choosing a folder made the summary anew";

  QWidget* start = shown("dezuza.exportSheet.export");
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(widgetUnder(start), start);
  ASSERT_TRUE(clickAt(start));
  pump(&standIns.main);
  ASSERT_EQ(standIns.exportedTo, std::vector<std::filesystem::path>{elsewhere});
  ASSERT_TRUE(standIns.reportProgress);

  auto* line = findByName<DezuzaExportProgressLine>(QStringLiteral("dezuza.exportSheet.progress"), &sheet);
  ASSERT_NE(line, nullptr);
  QWidget* cancel = shown("dezuza.exportSheet.cancel");
  ASSERT_NE(cancel, nullptr);
  const QPoint cancelAt = cancel->mapToGlobal(QPoint(0, 0));
  double fraction = 0.5;
  const auto halfASecondOfRender = [&] {
    fraction += 0.02;
    standIns.reportProgress({DezuzaExportProgress::Stage::rendering, fraction});
    standIns.main.advance(std::chrono::milliseconds(500));
    pump(&standIns.main);
    QTest::qWait(20);
  };
  for (int half = 1; half <= 20; ++half) {
    halfASecondOfRender();
    ASSERT_EQ(shown("dezuza.exportSheet.cancel"), cancel) << "Cancel was made anew";
    ASSERT_EQ(cancel->mapToGlobal(QPoint(0, 0)), cancelAt) << "Cancel moved after " << half / 2.0 << " s";
    ASSERT_EQ(findByName(QStringLiteral("dezuza.exportSheet.chooseDestination"), &sheet), choose)
        << "the summary was made anew";
  }
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->percentLabel()->text(), QStringLiteral("90%"));
  keepScreenshot(grabScreen(), QStringLiteral("ExportSheetOnScreen.Exporting"));

  // Cancel pressed, a report while it is held, released: the sheet closes,
  // the run is cancelled and ends.
  const auto task = *sheet.model()->exportTask();
  ASSERT_EQ(widgetUnder(cancel), cancel) << "Cancel is covered";
  QTest::mouseMove(sheet.windowHandle(), windowPoint(cancel));
  pressOn(cancel);
  halfASecondOfRender();
  releaseOn(cancel);
  pump(&standIns.main);
  EXPECT_FALSE(sheet.isVisible()) << "the click on Cancel was lost";
  EXPECT_TRUE(task.isCancelled());
  EXPECT_TRUE(task.isDone()) << "the cancelled run is still waiting";
  EXPECT_EQ(standIns.main.liveJobCount(), 0u);
}

// The focus ring at work, as in the program's window: after an earlier
// export of the clip, Export is clicked and the run fails at once. The
// disabled Export hands the focus to the earlier export's button with a
// ring, the progress line comes and goes and the failure shows; every text
// of the summary stays as high as it asks, inside the summary.
TEST_F(ExportSheetOnScreen, TheSummaryStaysWholeWhenAnExportAfterAnEarlierOneFails) {
  DezuzaFocusRing::install();
  const auto moment = standInClip();
  const auto earlier = standIns.folder / "earlier.mp4";
  std::ofstream(earlier) << "movie";
  standIns.records = {standIns.record(moment, earlier, standIns.main.wallNow())};
  // A failure of four lines, as a folder's long path gives.
  standIns.failure = std::make_exception_ptr(std::runtime_error(
      "The export folder /home/ana/Videos/Interviews 2024/Spring season/Second day/Exports can't be made: a file "
      "named \u201CExports\u201D is in the way in /home/ana/Videos/Interviews 2024/Spring season/Second day. Move "
      "or rename that file, or choose another folder."));
  standIns.gate = std::make_shared<FirstResume>();
  auto snapshot = standInSnapshot(moment, ExportPreset::ID::vertical, 10, 200);
  DezuzaExportSheet sheet(standIns.sheet(moment, snapshot));
  ASSERT_TRUE(showOnScreen(sheet));
  QWidget* start = findByName(QStringLiteral("dezuza.exportSheet.export"), &sheet);
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(clickAt(start));
  pump(&standIns.main);
  ASSERT_TRUE(findByName(QStringLiteral("dezuza.exportSheet.progress"), &sheet)->isVisible());
  standIns.gate->resume(true);
  ASSERT_TRUE(pumpUntil([&] { return findByName(QStringLiteral("dezuza.exportSheet.failure"), &sheet)->isVisible(); },
                        std::chrono::seconds(10), &standIns.main));
  pump(&standIns.main);
  keepScreenshot(grabScreen(), QStringLiteral("ExportSheetOnScreen.FailedAfterAnEarlierExport"));
  EXPECT_EQ(DezuzaFocusRing::ringed(), findByName(QStringLiteral("dezuza.exportSheet.revealPrevious"), &sheet));
  QWidget* summary = findByName(QStringLiteral("dezuza.exportSheet.summary"), &sheet);
  ASSERT_NE(summary, nullptr);
  for (auto* label : summary->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const int asked = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height(), asked) << label->text().toStdString() << " is cut";
    EXPECT_TRUE(summary->rect().contains(QRect(label->mapTo(summary, QPoint(0, 0)), label->size())))
        << label->text().toStdString() << " lies past the summary";
  }
}

}  // namespace
}  // namespace dedava::dezuza
