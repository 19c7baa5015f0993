/*
 * Checks the lines CoreLog hands to its sink, the gate in front of debug messages, the escaping of
 * control characters, and the test for a live process id. The log tests collect lines in memory
 * through a sink that the fixture sets before a test and clears after it.
 */
#include "foundation/core_log.h"
#include "foundation/process_liveness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace dedava {
namespace {

class CoreLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds this, so TearDown has to clear it before the fixture goes away.
    CoreLog::setSinkForTesting([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    CoreLog::setSinkForTesting({});
    unsetenv("ZAREVE_TEST_GATE");
  }
  std::vector<std::string> lines_;
};

TEST_F(CoreLogTest, LinesAndErrorPrefix) {
  CoreLog::info("DedavaProjectPackage.prunePackageArtifacts: kept sources/ \xE2\x80\x94 in use");
  CoreLog::error("");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "DedavaProjectPackage.prunePackageArtifacts: kept sources/ \xE2\x80\x94 in use\n");
  EXPECT_EQ(lines_[1], "ERROR: \n");
}

TEST_F(CoreLogTest, DebugGateNeedsExactlyOne) {
  int built = 0;
  // The text is made by a callable, so built shows that a closed gate does not even build it.
  auto message = [&] {
    ++built;
    return std::string("gated");
  };
  for (const char* value : {"", "true", "01", "1 ", "yes"}) {
    setenv("ZAREVE_TEST_GATE", value, 1);
    CoreLog::debug(message, "ZAREVE_TEST_GATE");
  }
  unsetenv("ZAREVE_TEST_GATE");
  CoreLog::debug(message, "ZAREVE_TEST_GATE");
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(lines_.empty());
  setenv("ZAREVE_TEST_GATE", "1", 1);
  CoreLog::debug(message, "ZAREVE_TEST_GATE");
  EXPECT_EQ(built, 1);
  EXPECT_EQ(lines_, std::vector<std::string>{"gated\n"});
}

TEST_F(CoreLogTest, EscapedValuesCannotForgeLines) {
  std::string peer = "ok\nERROR: forged\r\x1b[31m\\";
  CoreLog::info("reply: " + CoreLog::escaped(peer));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "reply: ok\\nERROR: forged\\r\\x1b[31m\\\\\n");
  // The two bytes of the UTF-8 letter pass through unescaped.
  EXPECT_EQ(CoreLog::escaped("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(ProcessLiveness, SignalZeroTest) {
  EXPECT_FALSE(processIsAlive(0));
  EXPECT_FALSE(processIsAlive(-1));
  EXPECT_TRUE(processIsAlive(getpid()));
  EXPECT_TRUE(processIsAlive(1));  // init: alive, even where we may not signal it
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Reaping must come first: an exited child nobody has waited for still answers signal 0.
  waitpid(child, &status, 0);
  EXPECT_FALSE(processIsAlive(child));
}

}  // namespace
}  // namespace dedava
