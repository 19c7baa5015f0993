// The Export All sheet on a private X server, over a session in mock mode
// after a run over a stand-in single-clip export: its summary and its rows
// are drawn on the screen.

#include "clipexport/tests/export_all_rig.h"
#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/private_x_server.h"
#include "testsupport/ui_test_support.h"

#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace dezuza {
namespace {

namespace fs = std::filesystem;
using namespace dezuza::testing;

TEST(ExportAllSheetOnScreen, ShowsTheSummaryAndTheRowsOfARun) {
  screenApplication();
  dezuza::DezuzaTheme::apply(dezuza::Appearance::light);
  dezuza::testing::ExportAllRig rig(3);
  rig.outcomes[rig.id(1)] = [] { throw std::runtime_error("The disk is full."); };
  DezuzaExportAllSheetModel::Hooks hooks;
  hooks.chooseFolder = [&](const std::optional<fs::path>&, const std::string&, const std::optional<std::string>&) {
    return std::optional<fs::path>(rig.s.folder.path() / "Exports");
  };
  DezuzaExportAllSheet sheet(rig.s.model, rig.exportAll, hooks);
  sheet.move(40, 40);
  sheet.show();
  ASSERT_TRUE(pumpUntil([&] { return sheet.windowHandle() && sheet.windowHandle()->isExposed(); }));
  sheet.sheetModel().chooseDestination();
  sheet.sheetModel().start();
  rig.finishPass();
  pump(&rig.s.main);

  QImage grabbed;
  ASSERT_TRUE(pumpUntil([&] {
    grabbed = grabScreen();
    return !grabbed.isNull() && findByName(QStringLiteral("dezuza.exportAll.summary"), &sheet) &&
           colorsClose(sampledColor(grabbed, &sheet, QPoint(3, 3)), dezuza::DezuzaTheme::canvas(), 0);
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

}  // namespace
}  // namespace dezuza
