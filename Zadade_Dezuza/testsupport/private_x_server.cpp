#include "testsupport/private_x_server.h"

#include "foundation/locations.h"
#include "foundation/process.h"
#include "foundation/secure_random.h"
#include "foundation/durable_file.h"
#include "runtime/child_process_reaper.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "testsupport/widget_checks.h"

namespace dezuza::testing {
namespace {

constexpr std::chrono::seconds startLimit{30};

// One authority entry of family "wild" (any address, any display) holding the
// cookie, as the X authority file format lays it out: big-endian lengths
// before each field.
std::string authorityEntry(const std::vector<std::uint8_t>& cookie) {
  std::string bytes;
  const auto field = [&bytes](std::string_view value) {
    bytes.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    bytes.push_back(static_cast<char>(value.size() & 0xFF));
    bytes.append(value);
  };
  bytes.push_back(static_cast<char>(0xFF));  // FamilyWild, 65535
  bytes.push_back(static_cast<char>(0xFF));
  field("");  // address
  field("");  // display number
  field("MIT-MAGIC-COOKIE-1");
  field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
  return bytes;
}

}  // namespace

struct PrivateXServer::State {
  std::filesystem::path folder;
  std::filesystem::path authority;
  std::string display;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> announcedDisplay;
  std::unique_ptr<dedava::ChildProcess> server;
};

PrivateXServer::PrivateXServer() : state_(std::make_unique<State>()) {
  if (!dedava::findExecutable("Xvfb")) {
    throw std::runtime_error("Xvfb is not installed; screen tests need it: apt-get install xvfb xauth (scripts/setup.sh does).");
  }
  // Children of the runner are killed by the reaper when this process ends or crashes.
  dedava::ChildProcessReaper::attachToProcessRunner();
  state_->folder = dedava::Locations::privateTemporary();
  state_->authority = dedava::createPrivateFile(state_->folder, "dezuza-xauth-", "");
  dedava::DurableFile::write(authorityEntry(dedava::secureRandomBytes(16)), state_->authority);

  dedava::ProcessSpec spec;
  spec.executable = "Xvfb";
  spec.arguments = {"-displayfd", "1",     "-screen", "0", "1600x1000x24", "-dpi", "96", "-nolisten", "tcp",
                    "-auth",      state_->authority.string(), "-terminate"};
  spec.standardOutput.mode = dedava::OutputMode::capture;
  State* state = state_.get();
  spec.onStandardOutputLine = [state](const std::string& line) {
    std::lock_guard lock(state->mutex);
    if (!state->announcedDisplay && !line.empty()) state->announcedDisplay = line;
    state->changed.notify_all();
  };
  spec.onStandardOutputEnd = [state] {
    std::lock_guard lock(state->mutex);
    state->changed.notify_all();
  };
  state_->server = std::make_unique<dedava::ChildProcess>(spec);

  std::unique_lock lock(state_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  while (!state_->announcedDisplay && std::chrono::steady_clock::now() < deadline) {
    state_->changed.wait_for(lock, std::chrono::milliseconds(200));
    if (!state_->announcedDisplay && !state_->server->isRunning()) break;
  }
  if (!state_->announcedDisplay) {
    lock.unlock();
    state_->server->terminate();
    throw std::runtime_error("Xvfb did not start within 30 s; it said: " + state_->server->standardErrorTail());
  }
  state_->display = ":" + *state_->announcedDisplay;
}

PrivateXServer::~PrivateXServer() {
  if (state_->server) state_->server->terminate(std::chrono::milliseconds(2000));
  std::error_code ignored;
  std::filesystem::remove(state_->authority, ignored);
}

const std::string& PrivateXServer::display() const { return state_->display; }

const std::filesystem::path& PrivateXServer::authorityFile() const { return state_->authority; }

QImage grabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    ADD_FAILURE() << "There is no screen to grab.";
    return {};
  }
  return screen->grabWindow(0).toImage();
}

QRect screenRectangle(const QWidget* widget) {
  const qreal ratio = widget->devicePixelRatioF();
  const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
  return {QPoint(qRound(topLeft.x() * ratio), qRound(topLeft.y() * ratio)),
          QSize(qRound(widget->width() * ratio), qRound(widget->height() * ratio))};
}

QImage expectPainted(const QImage& screen, const QWidget* widget) {
  const QRect area = screenRectangle(widget);
  const QString label = widget->objectName();
  if (!screen.rect().contains(area)) {
    ADD_FAILURE() << label.toStdString() << " lies outside the screen.";
    return {};
  }
  const QImage part = screen.copy(area);
  EXPECT_GT(distinctColorCount(part, 2), 1) << label.toStdString() << " is blank on the screen.";
  return part;
}

QColor sampledColor(const QImage& screen, const QWidget* widget, const QPoint& point) {
  const QRect area = screenRectangle(widget);
  const qreal ratio = widget->devicePixelRatioF();
  return screen.pixelColor(area.topLeft() + QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio)));
}

}  // namespace dezuza::testing
