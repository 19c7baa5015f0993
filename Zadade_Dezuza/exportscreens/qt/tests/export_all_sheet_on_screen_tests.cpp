// The Export All sheet on a private X server, over a session in mock mode
// and a stand-in single-clip export: its summary and its rows are drawn on
// the screen, and a person scrolls its list and clicks its buttons while the
// run reports its progress (the stand-in's work is the only thing the test
// drives besides the input).

#include "clipexport/tests/export_all_rig.h"
#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/private_x_server.h"
#include "testsupport/ui_test_support.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The sheet over the rig in the light appearance, shown on the private X
// server; it saves into "Exports" in the rig's folder. None when it never showed.
std::unique_ptr<DezuzaExportAllSheet> sheetOnScreen(ExportAllRig& rig) {
  screenApplication();
  DezuzaTheme::apply(Appearance::light);
  DezuzaExportAllSheetModel::Hooks hooks;
  hooks.chooseFolder = [&rig](const std::optional<fs::path>&, const std::string&, const std::optional<std::string>&) {
    return std::optional<fs::path>(rig.s.folder.path() / "Exports");
  };
  auto sheet = std::make_unique<DezuzaExportAllSheet>(rig.s.model, rig.exportAll, hooks);
  sheet->move(40, 40);
  sheet->show();
  if (!pumpUntil([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); })) {
    ADD_FAILURE() << "the sheet never showed";
    return nullptr;
  }
  return sheet;
}

TEST(ExportAllSheetOnScreen, ShowsTheSummaryAndTheRowsOfARun) {
  testing::ExportAllRig rig(3);
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  const auto shownSheet = sheetOnScreen(rig);
  ASSERT_TRUE(shownSheet);
  DezuzaExportAllSheet& sheet = *shownSheet;
  sheet.sheetModel().chooseDestination();
  sheet.sheetModel().start();
  rig.finishPass();
  pump(&rig.s.main);

  QImage grabbed;
  ASSERT_TRUE(pumpUntil([&] {
    grabbed = grabScreen();
    return !grabbed.isNull() && findByName(QStringLiteral("dezuza.exportAll.summary"), &sheet) &&
           colorsClose(sampledColor(grabbed, &sheet, QPoint(3, 3)), DezuzaTheme::canvas(), 0);
  })) << "the sheet never showed on the screen";
  keepScreenshot(grabbed, QStringLiteral("ExportAllSheetOnScreen"));
  for (const QString& name : {QStringLiteral("dezuza.exportAll.summary"), QStringLiteral("dezuza.exportAll.item.1"),
                              QStringLiteral("dezuza.exportAll.item.2"), QStringLiteral("dezuza.exportAll.item.3"),
                              QStringLiteral("dezuza.exportAll.retry")}) {
    QWidget* shown = findByName(name, &sheet);
    ASSERT_NE(shown, nullptr) << name.toStdString();
    SCOPED_TRACE(name.toStdString());
    expectPainted(grabbed, shown);
  }
}

// Half a second of the run: the clock moves on and the clip being exported
// reports how far it is, as a render does about twice a second.
void halfASecondOfWork(ExportAllRig& rig, double fraction) {
  rig.s.main.advance(std::chrono::milliseconds(500));
  rig.s.main.runUntilIdle();
  if (!rig.progressCallbacks.empty()) {
    rig.progressCallbacks.back()({DezuzaExportProgress::Stage::rendering, fraction});
  }
  pump(&rig.s.main);
}

std::size_t exportedCount(const ExportAllRig& rig) {
  std::size_t count = 0;
  for (const auto kind : rig.kinds()) count += kind == DezuzaBatchExport::State::Kind::exported ? 1 : 0;
  return count;
}

TEST(ExportAllSheetOnScreen, TheListKeepsItsPlaceAndCancelLandsWhileClipsFinish) {
  ExportAllRig rig(20);
  const auto shownSheet = sheetOnScreen(rig);
  ASSERT_TRUE(shownSheet);
  DezuzaExportAllSheet& sheet = *shownSheet;
  auto shown = [&](const QString& name) {
    QWidget* found = findByName(name, &sheet);
    return found && found->isVisible() ? found : nullptr;
  };
  auto clickShown = [&](const QString& name) {
    QWidget* control = shown(name);
    ASSERT_NE(control, nullptr) << name.toStdString();
    ASSERT_EQ(widgetUnder(control), control) << name.toStdString() << " is covered";
    ASSERT_TRUE(clickAt(control));
    pump(&rig.s.main);
  };
  clickShown(QStringLiteral("dezuza.exportAll.chooseDestination"));
  clickShown(QStringLiteral("dezuza.exportAll.start"));
  ASSERT_EQ(sheet.sheetModel().phase(), DezuzaExportAllSheetModel::Phase::running);

  // Held as the person sees them: a widget made anew is another one.
  QPointer<QScrollArea> list = findByName<QScrollArea>(QStringLiteral("dezuza.exportAll.results"), &sheet);
  ASSERT_NE(list, nullptr);
  QPointer<QScrollBar> bar = list->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return list->isVisible() && bar->maximum() > 0; }, std::chrono::seconds(10), &rig.s.main))
      << "twenty rows never overflowed the list";

  // To the bottom with the wheel over the list.
  wheelOn(list->viewport(), 60);
  pump(&rig.s.main);
  ASSERT_GT(bar->value(), 0) << "the wheel did not scroll the list";
  ASSERT_EQ(bar->value(), bar->maximum());
  QWidget* lastRow = shown(QStringLiteral("dezuza.exportAll.item.20"));
  ASSERT_NE(lastRow, nullptr);
  const QWidget* lastRowWidget = lastRow;

  // Ten seconds of the run: clips finish (each gains its file's name as a
  // second line) and the current one reports every half second. The list
  // stays at its end, with the same row widgets.
  for (int half = 1; half <= 20; ++half) {
    halfASecondOfWork(rig, 0.25 + 0.05 * (half % 10));
    QTest::qWait(25);
    ASSERT_TRUE(list && bar) << "the list was made anew after " << half / 2.0 << " s";
    ASSERT_EQ(bar->value(), bar->maximum()) << "the list left its end after " << half / 2.0 << " s";
    ASSERT_EQ(shown(QStringLiteral("dezuza.exportAll.item.20")), lastRowWidget) << "the rows were made anew";
  }
  pump(&rig.s.main);
  EXPECT_GE(exportedCount(rig), 8u) << "the run did not go on while the list was scrolled";
  QImage atEnd = grabScreen();
  keepScreenshot(atEnd, QStringLiteral("ExportAllSheetOnScreen.ScrolledToTheEndWhileRunning"));
  expectPainted(atEnd, lastRow);

  // Up a little: the row at the top of the view stays there while rows
  // above it gain their second line.
  wheelOn(list->viewport(), -4);
  pump(&rig.s.main);
  ASSERT_LT(bar->value(), bar->maximum());
  QPointer<QWidget> topRow = widgetUnder(list->viewport(), QPointF(list->viewport()->width() / 2.0, 2));
  while (topRow && !topRow->objectName().startsWith(QStringLiteral("dezuza.exportAll.item."))) {
    topRow = topRow->parentWidget();
  }
  ASSERT_NE(topRow, nullptr) << "no row at the top of the list";
  const QPoint topRowOnScreen = topRow->mapToGlobal(QPoint(0, 0));
  for (int half = 1; half <= 4; ++half) {
    halfASecondOfWork(rig, 0.5);
    ASSERT_TRUE(topRow) << "the rows were made anew";
    ASSERT_EQ(topRow->mapToGlobal(QPoint(0, 0)), topRowOnScreen)
        << topRow->objectName().toStdString() << " moved in the view after " << half / 2.0 << " s";
  }

  // Cancel pressed, a report or two while the button is held, released: one
  // click stops the run.
  QPointer<QWidget> cancel = shown(QStringLiteral("dezuza.exportAll.cancel"));
  ASSERT_NE(cancel, nullptr);
  ASSERT_EQ(widgetUnder(cancel), cancel) << "Cancel is covered";
  const QPoint cancelPoint = windowPoint(cancel);
  const std::size_t finishedBefore = exportedCount(rig);
  QWindow* window = sheet.windowHandle();
  QTest::mouseMove(window, cancelPoint);
  QTest::mousePress(window, Qt::LeftButton, {}, cancelPoint);
  halfASecondOfWork(rig, 0.7);
  halfASecondOfWork(rig, 0.8);
  QTest::mouseRelease(window, Qt::LeftButton, {}, cancelPoint);
  pump(&rig.s.main);
  ASSERT_TRUE(rig.record()->task->isCancelled()) << "the click on Cancel was lost";
  rig.finishPass();
  pump(&rig.s.main);
  EXPECT_EQ(sheet.sheetModel().phase(), DezuzaExportAllSheetModel::Phase::finished);
  EXPECT_LE(exportedCount(rig), finishedBefore + 1) << "the run went on after Cancel";
  std::size_t cancelled = 0;
  for (const auto kind : rig.kinds()) cancelled += kind == DezuzaBatchExport::State::Kind::cancelled ? 1 : 0;
  EXPECT_EQ(exportedCount(rig) + cancelled, 20u);
  EXPECT_NE(shown(QStringLiteral("dezuza.exportAll.summary")), nullptr);
  keepScreenshot(grabScreen(), QStringLiteral("ExportAllSheetOnScreen.AfterCancel"));
}

}  // namespace
}  // namespace dedava::dezuza
