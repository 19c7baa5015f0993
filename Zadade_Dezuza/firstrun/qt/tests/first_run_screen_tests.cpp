// The first-run screen in a window on a private X server while the model
// download reports its progress twice a second: the person's wheel over the
// screen and a click on Cancel, sent through the window, do what they say.
#include "firstrun/qt/tests/screen_rig.h"

#include "firstrun/qt/dezuza_first_run_view.h"

#include "look/qt/dezuza_theme.h"

#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using State = DezuzaFirstRunModel::State;

constexpr std::int64_t someBytes = 1'070'000'000;

TEST(FirstRunOnScreen, TheDownloadKeepsTheScreenStillAndCancelLandsWhileItReports) {
  testing::ScreenRig rig(testing::ScreenRig::Application::screen);
  DezuzaTheme::apply(Appearance::light);
  rig.gate.machine.llmBytes = someBytes;
  // The run reports nothing itself and never ends; the test reports for it.
  rig.gate.machine.runBody = [](const auto&) { throw CancelledError(); };
  DezuzaFirstRunView view(rig.gate.gate, rig.settings, rig.keyFactory());
  view.setGeometry(20, 20, DezuzaFirstRunView::minimumWidth, DezuzaFirstRunView::minimumHeight);
  view.show();
  ASSERT_TRUE(pumpUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); },
                        std::chrono::seconds(10), &rig.gate.main));
  rig.settle();

  auto shown = [&](const char* name) {
    QWidget* found = findByName(QString::fromUtf8(name), &view);
    return found && found->isVisible() ? found : nullptr;
  };
  QWidget* start = shown("dezuza.firstRun.download");
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(widgetUnder(start), start) << "the download button is covered";
  ASSERT_TRUE(clickAt(start));
  rig.pump();
  rig.settle();
  ASSERT_EQ(rig.gate.state(), State::downloading(0, 0, "Starting download\u2026"));

  // The reports of ten seconds, twice a second; the person turns the wheel
  // over the screen between them.
  auto* scroll = view.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  std::int64_t received = 0;
  const auto halfASecondOfDownload = [&] {
    received += someBytes / 40;
    rig.gate.machine.lastReport(received, someBytes, "Downloading AI model\u2026");
    rig.pump();
    QTest::qWait(20);
  };
  halfASecondOfDownload();
  QWidget* cancel = shown("dezuza.firstRun.cancel");
  ASSERT_NE(cancel, nullptr);
  wheelOn(scroll->viewport(), 3);
  rig.pump();
  const int scrolledTo = bar->value();
  const QPoint cancelAt = cancel->mapToGlobal(QPoint(0, 0));
  for (int half = 2; half <= 20; ++half) {
    halfASecondOfDownload();
    ASSERT_EQ(bar->value(), scrolledTo) << "the screen scrolled by itself after " << half / 2.0 << " s";
    ASSERT_EQ(shown("dezuza.firstRun.cancel"), cancel) << "Cancel was made anew";
    ASSERT_EQ(cancel->mapToGlobal(QPoint(0, 0)), cancelAt) << "Cancel moved after " << half / 2.0 << " s";
  }
  auto* progress = findByName<QProgressBar>(QStringLiteral("dezuza.firstRun.progress"), &view);
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->value(), progress->maximum() / 2) << "the bar did not follow the reports";
  keepScreenshot(grabScreen(), QStringLiteral("FirstRunOnScreen.Downloading"));

  // Cancel pressed, a report while it is held, released: one click cancels.
  ASSERT_EQ(widgetUnder(cancel), cancel) << "Cancel is covered";
  QTest::mouseMove(view.windowHandle(), windowPoint(cancel));
  pressOn(cancel);
  halfASecondOfDownload();
  releaseOn(cancel);
  rig.settle();
  EXPECT_EQ(rig.gate.state(), State::confirmingDownload(someBytes)) << "the click on Cancel was lost";
}

}  // namespace
}  // namespace dedava::dezuza
