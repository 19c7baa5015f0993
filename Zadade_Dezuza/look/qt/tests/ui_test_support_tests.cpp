// The widget tests' helpers themselves: what every interface test leans on.
#include "async/loop_executors.h"
#include "foundation/process.h"
#include "look/qt/dezuza_accessibility.h"
#include "testsupport/stack_watch.h"
#include "testsupport/temporary_leftovers.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QDBusError>
#include <QFontInfo>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace dedava::dezuza::testing {
namespace {

// Qt widgets can be built only once a QApplication exists, so SetUp asks for it before the body of
// each test on this fixture runs.
class UiTestSupport : public ::testing::Test {
 protected:
  void SetUp() override { offscreenApplication(); }
};

TEST_F(UiTestSupport, OffersOnlyDejaVuFonts) {
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  for (const char* family : {"Helvetica", "sans-serif", "Liberation Sans", "Noto Sans"}) {
    // QFont keeps the family it was asked for; QFontInfo tells which font was really matched.
    // Asking the QFont would give back "Helvetica" and prove nothing.
    const QFontInfo resolved(QFont(QString::fromUtf8(family)));
    EXPECT_TRUE(resolved.family().startsWith(QStringLiteral("DejaVu")))
        << family << " became " << resolved.family().toStdString();
  }
}

TEST_F(UiTestSupport, FindsByIdentifierOrAccessibleName) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* identified = new QLabel(QStringLiteral("Drop here"));
  // One label gets two names, so the lookups below can show that the identifier and the accessible
  // name each lead to it.
  dezuzaIdentify(identified, QStringLiteral("dezuza.dropZone"), QStringLiteral("Drop zone"));
  auto* named = new QLabel(QStringLiteral("Other"));
  named->setAccessibleName(QStringLiteral("dezuza.other"));
  // Adding to the layout makes both labels children of the window: a search that starts at the
  // window can reach them, and the window deletes them when the test ends.
  layout->addWidget(identified);
  layout->addWidget(named);
  EXPECT_EQ(findByName(QStringLiteral("dezuza.dropZone"), &window), identified);
  EXPECT_EQ(findByName<QLabel>(QStringLiteral("Drop zone"), &window), identified);
  EXPECT_EQ(findByName(QStringLiteral("dezuza.other"), &window), named);
  EXPECT_EQ(findByName(QStringLiteral("dezuza.missing"), &window), nullptr);
  // The search without a root goes through the top-level widgets, so the window is shown first.
  window.show();
  EXPECT_EQ(findByName(QStringLiteral("dezuza.dropZone")), identified) << "among the top-level widgets";
}

TEST_F(UiTestSupport, ExpectShownFailsABlankOrHiddenWidget) {
  QLabel hidden(QStringLiteral("Not shown"));
  hidden.resize(hidden.sizeHint());
  // The macro catches the failure that expectShown records and itself fails unless there is
  // exactly one, nonfatal, with this text in it. That keeps the expected failure from failing the
  // test.
  EXPECT_NONFATAL_FAILURE(expectShown(&hidden, QStringLiteral("UiTestSupport.Hidden")), "is not visible");
  QWidget blank;
  blank.resize(40, 40);
  // With the background filled and no content, the picture has one colour, which is the case the
  // next check wants.
  blank.setAutoFillBackground(true);
  blank.show();
  // Showing a widget only queues its events; the pump lets Qt handle them before the picture is
  // taken.
  pump();
  EXPECT_NONFATAL_FAILURE(expectShown(&blank, QStringLiteral("UiTestSupport.Blank")), "shows a single colour");
  QLabel text(QStringLiteral("Some words"));
  text.show();
  pump();
  const QImage picture = expectShown(&text);
  EXPECT_FALSE(picture.isNull());
  // The call above passes no name, and the picture is looked for under suite and test name.
  // Renaming this test means renaming the file here too.
  EXPECT_TRUE(std::filesystem::exists(screenshotFolder() / "UiTestSupport.ExpectShownFailsABlankOrHiddenWidget.png"));
}

// A job posts a Qt event whose handler posts a job, and so on: one pump runs them all.
TEST_F(UiTestSupport, PumpDrainsTheExecutorAndQtTogether) {
  // The lambdas hold the executor and the order by reference, so the whole chain has to run while
  // this test's locals live. A pump that emptied the executor once and Qt once would stop after
  // "event 1", with job 2 still waiting.
  ManualMainExecutor executor;
  std::vector<std::string> order;
  executor.post([&] {
    order.push_back("job 1");
    QTimer::singleShot(0, [&] {
      order.push_back("event 1");
      executor.post([&] {
        order.push_back("job 2");
        // The queued connection makes this a posted event. A direct call on the same thread would
        // run inside job 2 and never go through Qt's queue.
        QMetaObject::invokeMethod(
            qApp, [&] { order.push_back("event 2"); }, Qt::QueuedConnection);
      });
    });
  });
  pump(&executor);
  EXPECT_EQ(order, (std::vector<std::string>{"job 1", "event 1", "job 2", "event 2"}));

  bool late = false;
  // The timer needs 50 ms and the wait allows 10 s, so a slow machine does not fail the test. The
  // second wait has a condition that is never true, and so must give up at its limit and return
  // false.
  QTimer::singleShot(50, [&] { late = true; });
  EXPECT_TRUE(pumpUntil([&] { return late; }, std::chrono::seconds(10)));
  EXPECT_FALSE(pumpUntil([] { return false; }, std::chrono::milliseconds(60)));
}

// The address is kept outside the inner block because it is needed after the bus object is gone.
// Within the block the connection is declared after the bus and so is destroyed before it.
TEST_F(UiTestSupport, PrivateSessionBusEndsWithItsObject) {
  std::string address;
  {
    PrivateSessionBus bus;
    address = bus.address();
    QDBusConnection connection = bus.connect(QStringLiteral("support-test"));
    ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    EXPECT_FALSE(connection.baseService().isEmpty());
  }
  // The connection name must be a new one: for a name already in use Qt hands back the existing
  // connection and does not try the address.
  const QDBusConnection again = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("after"));
  EXPECT_FALSE(again.isConnected()) << "the bus still runs";
  // Qt keeps a named connection in a table of the process until it is told to drop it, even one
  // that failed to connect.
  QDBusConnection::disconnectFromBus(QStringLiteral("after"));
}

// Half of ctest's timeout, from the variable every registered test sees.
// A widget test of a program whose environment names no runtime folder
// leaves nothing in the temporary folder: Qt and the sound client would make
// their runtime folders there and keep them.
TEST(UiTestSupportFolders, AWidgetTestWithoutARuntimeFolderLeavesNothingInTheTemporaryFolder) {
  // The filter, two test names with a colon between them, picks what the run executes. Its length
  // and the count in the "PASSED" line below have to be changed together.
  const auto leftovers = dedava::testing::leftInTheTemporaryFolder(
      "UiTestSupport.OffersOnlyDejaVuFonts:UiTestSupport.PumpDrainsTheExecutorAndQtTogether", {"XDG_RUNTIME_DIR"});
  EXPECT_TRUE(leftovers.run.exit.succeeded()) << leftovers.run.standardOutput << leftovers.run.standardErrorTail;
  // A run whose filter matches no test can succeed as well, so the exit alone does not show that
  // both tests ran.
  EXPECT_NE(leftovers.run.standardOutput.find("[  PASSED  ] 2 tests."), std::string::npos)
      << leftovers.run.standardOutput;
  EXPECT_EQ(leftovers.names, std::vector<std::string>{});
}

TEST(StackWatch, WritesTheStacksAtHalfTheTimeout) {
  // Halves are whole seconds, rounded down: 901 gives 450. A missing, empty, zero or negative
  // value, or one with trailing text such as "12s", gives no time at all.
  const std::vector<std::pair<const char*, std::optional<std::chrono::seconds>>> cases{
      {"300", std::chrono::seconds(150)},
      {"901", std::chrono::seconds(450)},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-4", std::nullopt},
      {"12s", std::nullopt},
  };
  for (const auto& [value, half] : cases) EXPECT_EQ(halfTheTimeout(value), half) << (value ? value : "(none)");
}

// Every thread shows with its stack, a sleeping one in its sleep.
TEST(StackWatch, TheStacksShowEveryThreadWhereItWaits) {
  std::atomic<bool> released = false;
  std::atomic<bool> sleeping = false;
  // Short sleeps in a loop, not one long sleep, let the thread notice the release soon and be
  // joined.
  std::thread blocked([&] {
    sleeping = true;
    while (!released) ::usleep(1000);
  });
  while (!sleeping) std::this_thread::yield();
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // Where Linux restricts tracing to a process's ancestors, the prctl call above lifts that for
  // this process, so that another tracer may attach.
  const std::string stacks = threadStacks(static_cast<int>(::getpid()));
  // The thread is released and joined before anything is checked: destroying a std::thread that is
  // still joinable ends the whole program.
  released = true;
  blocked.join();
  EXPECT_NE(stacks.find("Thread 1 "), std::string::npos) << stacks;
  EXPECT_NE(stacks.find("Thread 2 "), std::string::npos) << stacks;
  // The C library sleeps through nanosleep or clock_nanosleep; this shorter text is found in both
  // names.
  EXPECT_NE(stacks.find("nanosleep"), std::string::npos) << stacks;
}

// A program the test started shows with its own stacks, under its pid and name.
TEST(StackWatch, TheStacksOfTheProgramsTheTestStartedFollow) {
  ProcessSpec spec;
  spec.executable = "sleep";
  // A minute is far longer than the test needs, so the child is still asleep when its stacks are
  // taken; terminate() below ends it early.
  spec.arguments = {"60"};
  ChildProcess sleeper(spec);
  const int pid = static_cast<int>(sleeper.pid());
  const auto children = childProcesses(static_cast<int>(::getpid()));
  EXPECT_NE(std::find(children.begin(), children.end(), std::pair<int, std::string>(pid, "sleep")), children.end());
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string stacks = threadStacksWithChildren(static_cast<int>(::getpid()));
  // The child is ended before the assertion, which can leave the test at once.
  sleeper.terminate();
  const auto heading = stacks.find("=== The stack of every thread of process " + std::to_string(pid) + " (sleep):");
  // The position found here is where the next search starts, so without a heading the test has to
  // stop.
  ASSERT_NE(heading, std::string::npos) << stacks;
  // Searching from the heading on keeps a sleep in the test program's own stacks, printed earlier,
  // from counting as the child's.
  EXPECT_NE(stacks.find("nanosleep", heading), std::string::npos) << stacks;
}

}  // namespace
}  // namespace dedava::dezuza::testing
