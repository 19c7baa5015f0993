// The login manager's sleep inhibitor, against a stand-in login manager on a
// private bus (dbus-run-session) that this program takes as its system bus.
#include "shell/qt/dezuza_logind_keep_awake.h"

#include "foundation/process.h"
#include "testsupport/captured_log.h"
#include "testsupport/ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace dedava::dezuza {

namespace {

using testing::pumpUntil;

class LogindKeepAwake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<testing::PrivateSessionBus>();
    // Before the first use of the system bus in this process.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    testing::offscreenApplication();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    ProcessSpec spec;
    spec.executable = (QCoreApplication::applicationDirPath() + "/login1_stand_in").toStdString();
    spec.arguments = {bus_->address()};
    standIn_ = std::make_unique<testing::LineReadingChild>(spec);
    ASSERT_EQ(standIn_->waitForAnyLine(std::chrono::seconds(20)), "ready") << standIn_->process().standardErrorTail();
  }

  // The stand-in's next line, while this program's events run (the call to
  // the login manager is made from them); none within `limit`.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<std::string> line;
    pumpUntil(
        [&] {
          line = standIn_->waitForAnyLine(std::chrono::milliseconds(10));
          return line.has_value();
        },
        limit);
    return line;
  }

  static inline std::unique_ptr<testing::PrivateSessionBus> bus_;
  std::unique_ptr<testing::LineReadingChild> standIn_;
};

TEST_F(LogindKeepAwake, HoldsOneSleepInhibitorFromBeginToEnd) {
  const auto keepAwake = logindKeepAwake();
  auto token = keepAwake.begin("Exporting clips");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(nextLine(), "inhibit sleep:idle|Zareve Veduri|Exporting clips|block");

  // Held while the token lives: nothing released after a while of events.
  EXPECT_EQ(nextLine(std::chrono::milliseconds(500)), std::nullopt);

  keepAwake.end(token);
  EXPECT_EQ(nextLine(), "released 1");
  EXPECT_EQ(nextLine(std::chrono::milliseconds(200)), std::nullopt) << "one call, one release";
}

TEST_F(LogindKeepAwake, AnEndBeforeTheAnswerReleasesTheInhibitorWhenItComes) {
  dedava::testing::CapturedLog log;
  installLogindKeepAwake();
  EXPECT_TRUE(log.lines().empty()) << "the login manager is there: " << log.lines().front();
  const auto keepAwake = DezuzaKeepAwake::system();
  keepAwake.end(keepAwake.begin("Downloading the AI models"));
  EXPECT_EQ(nextLine(), "inhibit sleep:idle|Zareve Veduri|Downloading the AI models|block");
  EXPECT_EQ(nextLine(), "released 1");
  DezuzaKeepAwake::installSystem(std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
