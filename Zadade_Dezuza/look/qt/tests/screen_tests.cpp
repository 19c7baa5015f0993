// The gallery as a real window on a private X server: grabbed from the screen
// itself, so what the window system shows (not only what the widgets paint
// into a picture) is checked.
#include "look_gallery.h"

#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dedava::dezuza::testing {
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
  ASSERT_TRUE(
      pumpUntil([&] { return gallery.isVisible() && gallery.windowHandle() && gallery.windowHandle()->isExposed(); }));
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

INSTANTIATE_TEST_SUITE_P(Appearances, OnScreen, bothAppearances(), appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza::testing

namespace dedava::dezuza::testing {
namespace {

QColor blended(const QColor& top, double opacity, const QColor& bottom) {
  return QColor::fromRgbF(top.redF() * opacity + bottom.redF() * (1 - opacity),
                          top.greenF() * opacity + bottom.greenF() * (1 - opacity),
                          top.blueF() * opacity + bottom.blueF() * (1 - opacity));
}

// The real pointer, moved by the X server: the primary button takes its
// hover fill, and once disabled under the pointer keeps the plain accent at 45 %.
TEST(OnScreenPointer, HoverAndDisabledUnderThePointer) {
  screenApplication();
  DezuzaTheme::apply(Appearance::light);
  QWidget window;
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  auto* button = new DezuzaButton(QStringLiteral("Export All"),
                                  {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large});
  button->setObjectName(QStringLiteral("pointer.primary"));
  layout->addWidget(button, 0, Qt::AlignCenter);
  window.setGeometry(1100, 700, 320, 160);
  window.show();
  ASSERT_TRUE(pumpUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  const QPoint fillPoint(5, button->height() / 2);
  const QColor canvas = DezuzaTheme::canvas();
  const QColor accent = DezuzaTheme::accent();
  const auto showsOnScreen = [&](const QColor& expected) {
    return pumpUntil([&] { return colorsClose(sampledColor(grabScreen(), button, fillPoint), expected, 1); });
  };
  EXPECT_TRUE(showsOnScreen(accent));
  QCursor::setPos(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
  ASSERT_TRUE(pumpUntil([&] { return button->isHovered(); })) << "no enter event came from the X server";
  EXPECT_TRUE(showsOnScreen(blended(accent, 0.88, canvas)))
      << colorText(sampledColor(grabScreen(), button, fillPoint)).toStdString();
  button->setEnabled(false);
  EXPECT_TRUE(showsOnScreen(blended(accent, 0.45, canvas)))
      << colorText(sampledColor(grabScreen(), button, fillPoint)).toStdString();
  keepScreenshot(grabScreen().copy(screenRectangle(&window)),
                 QStringLiteral("OnScreenPointer.DisabledUnderThePointer"));
}

// A server of its own stops with its object: its display's socket goes. Screen
// tests run side by side, and Xvfb takes the lowest free display, so another
// test's server may already have made a socket of the same name: that one is
// a new file, made after ours.
TEST(PrivateXServerTest, StopsWithItsObject) {
  std::filesystem::path socket;
  std::filesystem::path authority;
  struct stat ours {};
  {
    PrivateXServer server;
    ASSERT_EQ(server.display().front(), ':');
    socket = "/tmp/.X11-unix/X" + server.display().substr(1);
    authority = server.authorityFile();
    ASSERT_EQ(::stat(socket.c_str(), &ours), 0) << socket;
    EXPECT_TRUE(std::filesystem::exists(authority));
  }
  struct stat now {};
  if (::stat(socket.c_str(), &now) == 0) {
    const auto madeAfter = [](const timespec& later, const timespec& earlier) {
      return later.tv_sec != earlier.tv_sec ? later.tv_sec > earlier.tv_sec : later.tv_nsec > earlier.tv_nsec;
    };
    EXPECT_TRUE(now.st_ino != ours.st_ino || madeAfter(now.st_ctim, ours.st_ctim)) << "the server still runs";
  }
  EXPECT_FALSE(std::filesystem::exists(authority));
}

}  // namespace
}  // namespace dedava::dezuza::testing
