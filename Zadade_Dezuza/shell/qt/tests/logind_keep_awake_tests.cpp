// The login manager's sleep inhibitor, against a stand-in login manager on a
// private bus (dbus-run-session) that this program takes as its system bus.
#include "shell/qt/dezuza_logind_keep_awake.h"

#include "foundation/process.h"
#include "testsupport/ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dedava {
namespace {

using dezuza::testing::pumpUntil;

// The lines the stand-in prints, gathered on the process runner's thread.
class StandInLines {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LogindKeepAwake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<dezuza::testing::PrivateSessionBus>();
    // Before the first use of the system bus in this process.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    dezuza::testing::offscreenApplication();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    ProcessSpec spec;
    spec.executable = (QCoreApplication::applicationDirPath() + "/login1_stand_in").toStdString();
    spec.arguments = {bus_->address()};
    spec.onStandardOutputLine = [this](const std::string& line) { standIn_.add(line); };
    standInProcess_ = std::make_unique<ChildProcess>(spec);
    ASSERT_TRUE(pumpUntil([this] { return !standIn_.lines().empty(); })) << standInProcess_->standardErrorTail();
    ASSERT_EQ(standIn_.lines().front(), "ready") << standInProcess_->standardErrorTail();
  }

  static inline std::unique_ptr<dezuza::testing::PrivateSessionBus> bus_;
  StandInLines standIn_;
  std::unique_ptr<ChildProcess> standInProcess_;
};

TEST_F(LogindKeepAwake, HoldsOneSleepInhibitorFromBeginToEnd) {
  const auto keepAwake = logindKeepAwake();
  auto token = keepAwake.begin("Exporting clips");
  ASSERT_NE(token, nullptr);
  ASSERT_TRUE(pumpUntil([this] { return standIn_.lines().size() >= 2; }));
  EXPECT_EQ(standIn_.lines()[1], "inhibit sleep:idle|Zareve Veduri|Exporting clips|block");

  // Held while the token lives: nothing released after a while of events.
  EXPECT_FALSE(pumpUntil([this] { return standIn_.lines().size() > 2; }, std::chrono::milliseconds(500)));

  keepAwake.end(token);
  ASSERT_TRUE(pumpUntil([this] { return standIn_.lines().size() >= 3; }));
  EXPECT_EQ(standIn_.lines(), (std::vector<std::string>{"ready", "inhibit sleep:idle|Zareve Veduri|Exporting clips|block",
                                                        "released 1"}));
}

TEST_F(LogindKeepAwake, AnEndBeforeTheAnswerReleasesTheInhibitorWhenItComes) {
  DezuzaKeepAwake::installSystem(logindKeepAwake());
  const auto keepAwake = DezuzaKeepAwake::system();
  keepAwake.end(keepAwake.begin("Downloading the AI models"));
  ASSERT_TRUE(pumpUntil([this] { return standIn_.lines().size() >= 3; }));
  EXPECT_EQ(standIn_.lines()[1], "inhibit sleep:idle|Zareve Veduri|Downloading the AI models|block");
  EXPECT_EQ(standIn_.lines()[2], "released 1");
  DezuzaKeepAwake::installSystem(std::nullopt);
}

}  // namespace
}  // namespace dedava
