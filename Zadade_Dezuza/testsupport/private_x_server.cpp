/*
 * Starts Xvfb with a fresh cookie and a display number of the server's own choosing, and measures
 * widgets on pictures of its screen. The constructor writes the authority file first, then starts
 * the server and blocks until the line with the display number arrives; a client needs both
 * display() and authorityFile() to connect. The free functions share one mapping:
 * screenRectangle() turns a widget's place into picture pixels, and expectPainted() and
 * sampledColor() look up that area in a grab.
 */
#include "testsupport/private_x_server.h"

#include "testsupport/line_reading_child.h"
#include "testsupport/widget_checks.h"

#include "foundation/locations.h"
#include "foundation/secure_random.h"
#include "foundation/durable_file.h"
#include "runtime/child_process_reaper.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

namespace dedava::dezuza::testing {
namespace {

constexpr std::chrono::seconds startLimit{30};

// One authority entry of family "wild" (any address, any display) holding the
// cookie, as the X authority file format lays it out: big-endian lengths
// before each field.
std::string authorityEntry(const std::vector<std::uint8_t>& cookie) {
  std::string bytes;
  // The length takes two bytes, high byte first: the 18 characters of MIT-MAGIC-COOKIE-1 are
  // preceded by 0x00 0x12, and an empty field is 0x00 0x00 alone.
  const auto field = [&bytes](std::string_view value) {
    bytes.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(value.size() & 0xFF));
    bytes.append(value);
  };
  bytes.push_back(static_cast<char>(0xFF));  // FamilyWild, 65535
  bytes.push_back(static_cast<char>(0xFF));
  field("");  // address
  // The server chooses its display only after this entry is written, so the entry has to fit
  // whichever number it takes.
  field("");  // display number
  field("MIT-MAGIC-COOKIE-1");
  // The size is passed along because the random bytes may include zeros, which would end a C
  // string early.
  field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
  return bytes;
}

}  // namespace

struct PrivateXServer::State {
  std::filesystem::path authority;
  std::string display;
  std::unique_ptr<LineReadingChild> server;
  QSize screen;
};

PrivateXServer::PrivateXServer(QSize screen) : state_(std::make_unique<State>()) {
  state_->screen = screen;
  if (!findExecutable("Xvfb")) {
    throw std::runtime_error(
        "Xvfb is not installed; screen tests need it: apt-get install xvfb xauth (scripts/setup.sh does).");
  }
  // Children of the runner are killed by the reaper when this process ends or crashes.
  ChildProcessReaper::attachToProcessRunner();
  state_->authority = createPrivateFile(Locations::privateTemporary(), "dezuza-xauth-", "");
  DurableFile::write(authorityEntry(secureRandomBytes(16)), state_->authority);

  ProcessSpec spec;
  spec.executable = "Xvfb";
  // With -displayfd 1 the server picks a free display and writes its number to standard output,
  // where the wait below reads it.
  spec.arguments = {"-displayfd",
                    "1",
                    "-screen",
                    "0",
                    std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + "x24",
                    "-dpi",
                    "96",
                    "-nolisten",
                    "tcp",
                    "-auth",
                    state_->authority.string(),
                    "-terminate"};
  state_->server = std::make_unique<LineReadingChild>(spec);
  // It writes its display number once it takes clients.
  const auto number = state_->server->waitForAnyLine(startLimit);
  if (!number) {
    // No destructor runs after a throw from here, so the server is ended before its error text
    // goes into the message.
    state_->server->process().terminate();
    throw std::runtime_error("Xvfb did not start within 30 s; it said: " +
                             state_->server->process().standardErrorTail());
  }
  // The line holds the bare number: "99" becomes ":99".
  state_->display = ":" + *number;
}

PrivateXServer::~PrivateXServer() {
  state_->server->process().terminate(std::chrono::milliseconds(2000));
  // The overload with an error code does not throw on a failed removal, which would end the
  // program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove(state_->authority, ignored);
}

const std::string& PrivateXServer::display() const { return state_->display; }

const std::filesystem::path& PrivateXServer::authorityFile() const { return state_->authority; }

QSize PrivateXServer::screenSize() const { return state_->screen; }

QImage grabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    ADD_FAILURE() << "There is no screen to grab.";
    return {};
  }
  return screen->grabWindow(0).toImage();
}

QRect screenRectangle(const QWidget* widget) {
  // Widget coordinates are device-independent, picture coordinates are pixels. At a ratio of 2, a
  // 100 x 50 widget at (10, 20) covers 200 x 100 pixels from (20, 40).
  const qreal ratio = widget->devicePixelRatioF();
  const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
  return {QPoint(qRound(topLeft.x() * ratio), qRound(topLeft.y() * ratio)),
          QSize(qRound(widget->width() * ratio), qRound(widget->height() * ratio))};
}

QImage expectPainted(const QImage& screen, const QWidget* widget) {
  const QRect area = screenRectangle(widget);
  const QString label = widget->objectName();
  // A null picture, as grabScreen() returns without a screen, contains no rectangle and so fails
  // here too.
  if (!screen.rect().contains(area)) {
    ADD_FAILURE() << label.toStdString() << " lies outside the screen.";
    return {};
  }
  const QImage part = screen.copy(area);
  // EXPECT_GT does not leave the function, so the caller gets the picture of a blank widget as
  // well.
  EXPECT_GT(distinctColorCount(part, 2), 1) << label.toStdString() << " is blank on the screen.";
  return part;
}

QColor sampledColor(const QImage& screen, const QWidget* widget, const QPoint& point) {
  const QRect area = screenRectangle(widget);
  const qreal ratio = widget->devicePixelRatioF();
  // Corner and offset are rounded apart and then added: at a ratio of 1.5, a widget at x 10 and a
  // point at x 3 give 15 + 5 = 20. A point outside the picture gives an invalid colour.
  return screen.pixelColor(area.topLeft() + QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio)));
}

}  // namespace dedava::dezuza::testing
