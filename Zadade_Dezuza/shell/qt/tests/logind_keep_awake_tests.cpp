// The login manager's sleep inhibitor, against a stand-in login manager on a
// private bus that this program takes as its system bus.
#include "shell/qt/dezuza_logind_keep_awake.h"

#include "foundation/process.h"
#include "testsupport/captured_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dedava {
namespace {

// Lines a child prints, gathered on the runner's thread.
struct Lines {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;

  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Runs Qt's events until `done` answers true or 20 s have passed.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

class LogindKeepAwake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ProcessSpec daemon;
    daemon.executable = "dbus-daemon";
    daemon.arguments = {"--session", "--nofork", "--print-address=1"};
    daemon.onStandardOutputLine = [](const std::string& line) { busLines().add(line); };
    bus_ = std::make_unique<ChildProcess>(daemon);
    std::unique_lock lock(busLines().mutex);
    ASSERT_TRUE(busLines().changed.wait_for(lock, std::chrono::seconds(20), [] { return !busLines().lines.empty(); }))
        << "dbus-daemon printed no address (Debian package dbus)";
    address_ = busLines().lines.front();
    // Before the first use of the system bus in this process.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    static int argc = 1;
    static char name[] = "logind_keep_awake_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  static void TearDownTestSuite() {
    application_.reset();
    if (bus_) bus_->terminate();
    bus_.reset();
  }

  static Lines& busLines() {
    static Lines lines;
    return lines;
  }

  void startStandIn() {
    ProcessSpec spec;
    spec.executable = (QCoreApplication::applicationDirPath() + "/login1_stand_in").toStdString();
    spec.arguments = {address_};
    spec.onStandardOutputLine = [this](const std::string& line) { standIn_.add(line); };
    standInProcess_ = std::make_unique<ChildProcess>(spec);
    ASSERT_TRUE(pumpUntil([this] { return !standIn_.snapshot().empty(); }));
    ASSERT_EQ(standIn_.snapshot().front(), "ready") << standInProcess_->standardErrorTail();
  }

  static inline std::unique_ptr<ChildProcess> bus_;
  static inline std::string address_;
  static inline std::unique_ptr<QCoreApplication> application_;
  Lines standIn_;
  std::unique_ptr<ChildProcess> standInProcess_;
};

TEST_F(LogindKeepAwake, HoldsOneSleepInhibitorFromBeginToEnd) {
  startStandIn();
  const auto keepAwake = logindKeepAwake();
  auto token = keepAwake.begin("Exporting clips");
  ASSERT_NE(token, nullptr);
  ASSERT_TRUE(pumpUntil([this] { return standIn_.snapshot().size() >= 2; }));
  EXPECT_EQ(standIn_.snapshot()[1], "inhibit sleep:idle|Zareve Veduri|Exporting clips|block");

  // Held while the token lives: nothing released after a while of events.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(standIn_.snapshot().size(), 2u);

  keepAwake.end(token);
  ASSERT_TRUE(pumpUntil([this] { return standIn_.snapshot().size() >= 3; }));
  EXPECT_EQ(standIn_.snapshot()[2], "released 1");
  EXPECT_EQ(standIn_.snapshot().size(), 3u);
}

TEST_F(LogindKeepAwake, AnEndBeforeTheAnswerReleasesTheInhibitorWhenItComes) {
  startStandIn();
  DezuzaKeepAwake::installSystem(logindKeepAwake());
  const auto keepAwake = DezuzaKeepAwake::system();
  keepAwake.end(keepAwake.begin("Downloading the AI models"));
  ASSERT_TRUE(pumpUntil([this] { return standIn_.snapshot().size() >= 3; }));
  EXPECT_EQ(standIn_.snapshot()[1], "inhibit sleep:idle|Zareve Veduri|Downloading the AI models|block");
  EXPECT_EQ(standIn_.snapshot()[2], "released 1");
  DezuzaKeepAwake::installSystem(std::nullopt);
}

}  // namespace
}  // namespace dedava
