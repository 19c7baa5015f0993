#include "testsupport/ui_application.h"

#include "testsupport/private_x_server.h"
#include "testsupport/stack_watch.h"

#include "async/loop_executors.h"
#include "look/qt/dezuza_theme.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QStyleFactory>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace dedava::dezuza::testing {
namespace {

constexpr const char* dejaVuFolder = "/usr/share/fonts/truetype/dejavu";

struct ApplicationHolder {
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<QApplication> application;
};

ApplicationHolder*& holder() {
  static ApplicationHolder* instance = nullptr;
  return instance;
}

// Without a runtime folder Qt makes /tmp/runtime-$USER and the sound
// client a /tmp/pulse-… folder, and both stay: the test program gets one of
// its own in the build tree (private, as the base-directory rules want it),
// unless its environment names one.
void useOwnRuntimeFolder() {
  const QByteArray named = qgetenv("XDG_RUNTIME_DIR");
  if (named.startsWith('/')) return;
  const std::filesystem::path folder = screenshotFolder().parent_path() / "runtime";
  makePrivateDirectory(folder);
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder.string()));
}

// The offscreen platform says on every window shown that it cannot raise it,
// grab the keyboard or pass on size hints: hundreds of lines a program that
// bury what a failing test printed. Those lines are dropped; the rest go on.
QtMessageHandler& forwardedMessages() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void dropPlatformLimits(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
  if (forwardedMessages()) forwardedMessages()(type, context, message);
}

QApplication& startApplication(const char* platform, std::unique_ptr<PrivateXServer> server) {
  watchForHalfTheTimeout();
  forwardedMessages() = qInstallMessageHandler(dropPlatformLimits);
  useOnlyDejaVuFonts();
  useOwnRuntimeFolder();
  // The desktop's own theme plug-ins would make pictures differ between machines.
  qunsetenv("QT_QPA_PLATFORMTHEME");
  qunsetenv("QT_STYLE_OVERRIDE");
  qunsetenv("QT_SCALE_FACTOR");
  qputenv("QT_QPA_PLATFORM", platform);
  static int argc = 1;
  static char programName[] = "dezuza-ui-test";
  static char* argv[] = {programName, nullptr};
  auto* made = new ApplicationHolder{std::move(server), nullptr};
  made->application = std::make_unique<QApplication>(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  DezuzaTheme::apply(Appearance::light);
  // Kept until the process ends: deleting a QApplication during exit races Qt's
  // own statics.
  holder() = made;
  return *made->application;
}

// The application already made, which must be on the platform asked for.
QApplication& existingApplication(const char* platform) {
  if (QGuiApplication::platformName() != QString::fromUtf8(platform)) {
    ADD_FAILURE() << "This test program already runs a QApplication on "
                  << QGuiApplication::platformName().toStdString()
                  << "; offscreen and screen tests go in separate programs.";
  }
  return *holder()->application;
}

}  // namespace

void useOnlyDejaVuFonts() {
  if (!std::filesystem::exists(std::filesystem::path(dejaVuFolder) / "DejaVuSans.ttf")) {
    throw std::runtime_error(std::string("The DejaVu fonts are missing from ") + dejaVuFolder +
                             "; install them with apt-get install fonts-dejavu-core (scripts/setup.sh does).");
  }
  const std::filesystem::path folder = screenshotFolder().parent_path() / "fontconfig-dejavu";
  std::filesystem::create_directories(folder / "cache");
  const std::string configuration =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
      "  <dir>" +
      std::string(dejaVuFolder) +
      "</dir>\n"
      "  <cachedir>" +
      (folder / "cache").string() +
      "</cachedir>\n"
      "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
      "  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
      "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>\n"
      "  <config><rescan><int>0</int></rescan></config>\n"
      "</fontconfig>\n";
  const std::filesystem::path file = folder / "fonts.conf";
  DurableFile::write(configuration, file);
  qputenv("FONTCONFIG_FILE", QByteArray::fromStdString(file.string()));
}

QApplication& offscreenApplication() {
  if (holder()) return existingApplication("offscreen");
  return startApplication("offscreen", nullptr);
}

QApplication& offscreenApplication(QSize screen) {
  if (holder()) {
    QApplication& existing = existingApplication("offscreen");
    const QSize shown = QGuiApplication::primaryScreen()->size();
    if (shown != screen) {
      ADD_FAILURE() << "This test wants an offscreen screen of " << screen.width() << " x " << screen.height()
                    << " but its program's has one of " << shown.width() << " x " << shown.height()
                    << "; run it in a process of its own (ctest runs each suite alone).";
    }
    return existing;
  }
  const std::filesystem::path file = screenshotFolder().parent_path() / "offscreen-screens.json";
  const Json one = JsonObjectWriter()
                       .set("name", "offscreen")
                       .set("x", 0)
                       .set("y", 0)
                       .set("width", screen.width())
                       .set("height", screen.height())
                       .set("logicalDpi", 96)
                       .set("logicalBaseDpi", 96)
                       .set("dpr", 1)
                       .take();
  Json screens = Json::object();
  screens["screens"] = Json::array({one});
  DurableFile::write(dumpJsonCompact(screens), file);
  const std::string platform = "offscreen:configfile=" + file.string();
  return startApplication(platform.c_str(), nullptr);
}

QApplication& screenApplication() {
  if (holder()) return existingApplication("xcb");
  return screenApplication(QSize(PrivateXServer::screenWidth, PrivateXServer::screenHeight));
}

QApplication& screenApplication(QSize screen) {
  if (holder()) {
    QApplication& existing = existingApplication("xcb");
    if (holder()->server && holder()->server->screenSize() != screen) {
      const QSize shown = holder()->server->screenSize();
      ADD_FAILURE() << "This test wants a screen of " << screen.width() << " x " << screen.height()
                    << " but its program's X server has one of " << shown.width() << " x " << shown.height()
                    << "; run it in a process of its own (ctest runs each suite alone).";
    }
    return existing;
  }
  auto server = std::make_unique<PrivateXServer>(screen);
  qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
  qputenv("XAUTHORITY", QByteArray::fromStdString(server->authorityFile().string()));
  QApplication& application = startApplication("xcb", std::move(server));
  // The server is asked to stop as the program ends (the reaper would kill
  // it, leaving its socket behind).
  std::atexit([] {
    if (holder()) holder()->server.reset();
  });
  return application;
}

PrivateXServer& screenServer() {
  screenApplication();
  return *holder()->server;
}

void pump(ManualMainExecutor* executor) {
  // Two quiet rounds in a row: a job may post an event whose handler posts a job.
  int quietRounds = 0;
  for (int round = 0; round < 10000 && quietRounds < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const std::size_t jobs = executor ? executor->runUntilIdle() : 0;
    quietRounds = jobs == 0 ? quietRounds + 1 : 0;
  }
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit, ManualMainExecutor* executor) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    pump(executor);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wait a little for what other threads and processes send, serving it as it comes.
    QEventLoop waiting;
    QTimer::singleShot(20, &waiting, &QEventLoop::quit);
    waiting.exec();
  }
}

std::filesystem::path screenshotFolder() {
  // The test program's folder in the build tree.
  const QString programFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  std::filesystem::path folder = programFolder.isEmpty() ? std::filesystem::read_symlink("/proc/self/exe").parent_path()
                                                         : std::filesystem::path(programFolder.toStdString());
  return folder / "screenshots";
}

}  // namespace dedava::dezuza::testing
