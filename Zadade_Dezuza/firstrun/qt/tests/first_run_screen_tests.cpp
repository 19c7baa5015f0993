// The first-run screen in a window on a private X server while the model
// download reports its progress twice a second: the person's wheel over the
// screen scrolls it and the reports leave it where it was scrolled to, and a
// click on Cancel, sent through the window, cancels.
#include "firstrun/qt/tests/screen_rig.h"

#include "firstrun/qt/dezuza_first_run_view.h"
#include "remotellm/openrouter_keychain.h"

#include "look/qt/dezuza_theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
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
// Shorter than the downloading screen's content (480 points): the content
// scrolls by a little more than one notch of the wheel.
constexpr int shortHeight = 360;

TEST(FirstRunOnScreen, TheDownloadKeepsTheScreenStillAndCancelLandsWhileItReports) {
  testing::ScreenRig rig(testing::ScreenRig::Application::screen);
  DezuzaTheme::apply(Appearance::light);
  rig.gate.machine.llmBytes = someBytes;
  // The run reports nothing itself and never ends; the test reports for it.
  rig.gate.machine.runBody = [](const auto&) { throw CancelledError(); };
  DezuzaFirstRunView view(rig.gate.gate, rig.settings, rig.keyFactory());
  // As on a screen shorter than the window's least height: the window is
  // shorter than its content, which scrolls.
  view.setMinimumHeight(shortHeight);
  view.setGeometry(20, 20, DezuzaFirstRunView::minimumWidth, shortHeight);
  view.show();
  ASSERT_TRUE(pumpUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); },
                        std::chrono::seconds(10), &rig.gate.main));
  rig.settle();

  auto shown = [&](const char* name) {
    QWidget* found = findByName(QString::fromUtf8(name), &view);
    return found && found->isVisible() ? found : nullptr;
  };
  auto* scroll = view.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  QWidget* start = shown("dezuza.firstRun.download");
  ASSERT_NE(start, nullptr);
  // The person scrolls down to the download button and clicks it.
  for (int notch = 0; notch < 12 && widgetUnder(start) != start; ++notch) {
    wheelOn(scroll->viewport(), 1);
    rig.pump();
  }
  ASSERT_EQ(widgetUnder(start), start) << "the download button is covered";
  ASSERT_TRUE(clickAt(start));
  rig.pump();
  rig.settle();
  ASSERT_EQ(rig.gate.state(), State::downloading(0, 0, "Starting download\u2026"));

  // The reports of ten seconds, twice a second; the person turns the wheel
  // back to the top and one notch down between them.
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
  ASSERT_GT(bar->maximum(), bar->minimum()) << "the screen has nothing to scroll";
  wheelOn(scroll->viewport(), -12);
  rig.pump();
  ASSERT_EQ(bar->value(), bar->minimum()) << "the wheel did not scroll back to the top";
  wheelOn(scroll->viewport(), 1);
  rig.pump();
  const int scrolledTo = bar->value();
  ASSERT_GT(scrolledTo, bar->minimum()) << "the wheel did not scroll the screen";
  // Short of the end, so that a jump either way shows.
  ASSERT_LT(scrolledTo, bar->maximum()) << "one notch scrolled to the end";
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

// Whether a shown label of the view reads exactly `text`.
bool showsLabel(QWidget* view, const QString& text) {
  for (auto* label : view->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return true;
  }
  return false;
}

TEST(FirstRunOnScreen, TheKeyFormKeepsWhatASaveLeftThroughTheCheckItStarts) {
  testing::ScreenRig rig(testing::ScreenRig::Application::screen);
  DezuzaTheme::apply(Appearance::light);
  rig.gate.machine.llmBytes = someBytes;
  rig.gate.machine.speechBytes = someBytes;
  // Keys whose account has no credits.
  auto keys = [&rig] {
    return DezuzaOpenRouterKeyModel::make(
        rig.gate.main, rig.gate.background,
        {.save = [&rig](const std::string&) { rig.gate.machine.key = true; },
         .remove = [&rig] { rig.gate.machine.key = false; },
         .hasKey = [&rig] { return rig.gate.machine.key; }},
        [](const std::string&, const std::stop_token&) { return std::optional<OpenRouterError>(); },
        [](const std::string&, const std::stop_token&) { return std::optional<double>(0.0); });
  };
  DezuzaFirstRunView view(rig.gate.gate, rig.settings, keys);
  view.setGeometry(20, 20, DezuzaFirstRunView::minimumWidth, DezuzaFirstRunView::minimumHeight);
  view.show();
  ASSERT_TRUE(pumpUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); },
                        std::chrono::seconds(10), &rig.gate.main));
  view.activateWindow();
  QApplication::setActiveWindow(&view);
  ASSERT_TRUE(pumpUntil([&] { return view.isActiveWindow(); }, std::chrono::seconds(10), &rig.gate.main))
      << "the window has no keyboard";
  rig.settle();
  ASSERT_EQ(rig.gate.state().kind, State::Kind::confirmingDownload);

  // OpenRouter chosen on its card; its key form shows.
  rig.gate.machine.chosen = LLMBackend::openRouter;
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.aiMode.openrouter"), &view));
  rig.settle();
  auto* field = qobject_cast<QLineEdit*>(waitForShown(QStringLiteral("dezuza.openRouterKey.field"), &view));
  ASSERT_NE(field, nullptr);

  // A key with a space: refused, and the text stays for correcting.
  ASSERT_TRUE(clickAt(field));
  ASSERT_TRUE(typeText(QStringLiteral("a b")));
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.openRouterKey.save"), &view));
  rig.settle();
  ASSERT_NE(view.chooser(), nullptr) << "the check did not come back to the chooser";
  auto* shownField = qobject_cast<QLineEdit*>(shownByName(QStringLiteral("dezuza.openRouterKey.field"), &view));
  ASSERT_NE(shownField, nullptr);
  EXPECT_EQ(shownField, field) << "the check made the key form anew";
  EXPECT_EQ(shownField->text(), QStringLiteral("a b")) << "the refused key was not kept for correcting";
  const QString refusal = QString::fromUtf8(
      OpenRouterKeychain::KeyFormatError(OpenRouterKeychain::KeyFormatError::Kind::containsWhitespace).what());
  EXPECT_TRUE(showsLabel(&view, refusal)) << "the refusal does not show";
  EXPECT_FALSE(rig.gate.machine.key);

  // The key without its space: saved, the field emptied, and the warning
  // that the account has no credits.
  ASSERT_TRUE(clickAt(shownField));
  ASSERT_TRUE(pressKey(Qt::Key_A, Qt::ControlModifier));
  ASSERT_TRUE(typeText(QStringLiteral("sk-or-v1-test")));
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.openRouterKey.save"), &view));
  rig.settle();
  EXPECT_TRUE(rig.gate.machine.key);
  shownField = qobject_cast<QLineEdit*>(shownByName(QStringLiteral("dezuza.openRouterKey.field"), &view));
  ASSERT_NE(shownField, nullptr);
  EXPECT_TRUE(shownField->text().isEmpty());
  EXPECT_TRUE(showsLabel(&view, QStringLiteral("An OpenRouter API key is saved.")));
  EXPECT_FALSE(showsLabel(&view, refusal));
  bool warned = false;
  for (auto* label : view.findChildren<QLabel*>()) {
    warned = warned || (label->isVisible() && label->text().contains(QStringLiteral("credits")) &&
                        label->palette().color(QPalette::WindowText) == DezuzaTheme::color(ThemeColor::orange));
  }
  EXPECT_TRUE(warned) << "the warning of a key without credits does not show";
  auto* start = findByName(QStringLiteral("dezuza.firstRun.download"), &view);
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->isEnabled()) << "the saved key does not let the download start";
  keepScreenshot(grabScreen(), QStringLiteral("FirstRunOnScreen.KeySavedWithoutCredits"));
}

}  // namespace
}  // namespace dedava::dezuza
