// The login manager's sleep inhibitor when there is no system bus.
#include "shell/qt/dezuza_logind_keep_awake.h"

#include "testsupport/captured_log.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

namespace dedava::dezuza {
namespace {

TEST(LogindKeepAwakeWithoutBus, SaysSoOnceAtStartUpAndHoldsNothing) {
  dedava::testing::ScratchFolder folder("no-bus");
  // Names a socket in a fresh folder where nothing listens, so connecting fails whatever the
  // machine offers. It has to be in the environment before this process first uses the system bus.
  const std::string address = "unix:path=" + (folder.path() / "no-bus-here").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // QCoreApplication keeps references to `argc` and `argv`, so both must outlive it.
  int argc = 1;
  char name[] = "logind_no_bus_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);

  dedava::testing::CapturedLog log;
  installLogindKeepAwake();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("there is no system bus"), std::string::npos) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("it may sleep during model downloads, analysis and exports"), std::string::npos)
      << log.lines()[0];

  const auto keepAwake = DezuzaKeepAwake::system();
  auto token = keepAwake.begin("Exporting clips");
  EXPECT_EQ(token, nullptr);
  // Without a bus begin() gives a null token, and end() has to accept it.
  keepAwake.end(token);
  QCoreApplication::processEvents();
  // One more line for the whole begin and end, this time with the reason that was asked for.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("no system bus"), std::string::npos) << log.lines()[1];
  EXPECT_NE(log.lines()[1].find("Exporting clips"), std::string::npos) << log.lines()[1];
  // The installed keep-awake is shared by the process, so it is taken out again.
  DezuzaKeepAwake::installSystem(std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
