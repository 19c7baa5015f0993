// The gallery as a real window on a private X server: grabbed from the screen
// itself, so what the window system shows (not only what the widgets paint
// into a picture) is checked.
#include "look_gallery.h"

#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace dezuza::testing {
namespace {

class OnScreen : public ::testing::TestWithParam<Appearance> {};

TEST_P(OnScreen, GalleryWidgetsArePaintedOnTheScreen) {
  screenApplication();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  const QSize screenSize = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(screenSize, QSize(PrivateXServer::screenWidth, PrivateXServer::screenHeight));
  DezuzaTheme::apply(GetParam());

  LookGallery gallery;
  gallery.setGeometry(40, 40, 980, 760);
  gallery.show();
  ASSERT_TRUE(pumpUntil([&] { return gallery.isVisible() && gallery.windowHandle() && gallery.windowHandle()->isExposed(); }));
  gallery.setStates();
  pump();
  // The server shows the window once it has drawn it: wait for the canvas.
  const QColor canvas = DezuzaTheme::canvas();
  QImage screen;
  ASSERT_TRUE(pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull() && colorsClose(sampledColor(screen, &gallery, QPoint(3, 3)), canvas, 0);
  })) << "the window's canvas never showed on the screen";
  keepScreenshot(screen, QStringLiteral("OnScreen.Gallery.") + QString::fromUtf8(appearanceName(GetParam()).data()));

  for (const char* name : {"gallery.mark", "gallery.section", "gallery.card", "gallery.card.tinted", "gallery.chip",
                           "gallery.chip.tinted", "gallery.primary.regular.normal", "gallery.strong.large.hovered",
                           "gallery.quiet.regular.disabled", "dezuza.transcript.search", "gallery.message"}) {
    QWidget* widget = findByName(QString::fromUtf8(name), &gallery);
    ASSERT_NE(widget, nullptr) << name;
    SCOPED_TRACE(name);
    expectPainted(screen, widget);
  }
  QWidget* primary = findByName(QStringLiteral("gallery.primary.large.normal"), &gallery);
  EXPECT_TRUE(colorsClose(sampledColor(screen, primary, QPoint(5, primary->height() / 2)), DezuzaTheme::accent(), 0))
      << colorText(sampledColor(screen, primary, QPoint(5, primary->height() / 2))).toStdString();
  // Outside the window: the server's own black root window.
  EXPECT_EQ(screen.pixelColor(PrivateXServer::screenWidth - 5, PrivateXServer::screenHeight - 5), QColor(Qt::black));
}

INSTANTIATE_TEST_SUITE_P(Appearances, OnScreen, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return std::string(appearanceName(info.param)); });

}  // namespace
}  // namespace dezuza::testing
