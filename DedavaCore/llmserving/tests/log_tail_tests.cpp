// The server log tail: the 256000-byte window, the 250-line cut, blank ends,
// invalid UTF-8 and the process-wide registration.

#include "llmserving/llama_server_log_tail.h"
#include "llmserving/tests/test_files.h"
#include "testsupport/fifo_reads.h"

#include <gtest/gtest.h>

#include <string>

namespace dedava {
namespace {

using Tail = LlamaServerLogTail;

std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(LogTailTest, WindowsLinesAndBlankEnds) {
  testing::ScratchFolder scratch("log-tail");
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> tail;
  };
  const std::string exact = "first\n" + std::string(Tail::maximumTailBytes - 6 - 5, 'x') + "\nend\n";
  const std::vector<Case> cases{
      {"empty", "", std::nullopt},
      {"blank", " \n\n\t\n", std::nullopt},
      {"ten", numberedLines(10), numberedLines(10).substr(0, numberedLines(10).size() - 1)},
      {"blanks inside", "\n\na\n\n b\n\n\n", "a\n\n b"},
      {"exact window", exact, exact.substr(0, exact.size() - 1)},
      {"one byte over", "!" + exact, exact.substr(6, exact.size() - 7)},
      {"invalid utf8", "ok \xff\xfe end\n", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
  };
  for (const auto& testCase : cases) {
    auto file = scratch.write(testCase.name, testCase.bytes);
    EXPECT_EQ(Tail::tail(file, 250), testCase.tail) << testCase.name;
  }
  ASSERT_EQ(exact.size(), Tail::maximumTailBytes);

  auto thousand = Tail::tail(scratch.write("thousand", numberedLines(1000)), 250);
  ASSERT_TRUE(thousand);
  EXPECT_EQ(thousand->substr(0, 9), "line 751\n");
  EXPECT_EQ(thousand->substr(thousand->size() - 9), "line 1000");
  EXPECT_EQ(std::count(thousand->begin(), thousand->end(), '\n'), 249);
  EXPECT_EQ(Tail::tail(scratch.path() / "missing", 250), std::nullopt);
}

// The server's own log, read back for a failure's message: a FIFO or a link
// in its place is no log, and its tail is none, without waiting and without
// reading through the link.
TEST(LogTailTest, AFifoOrALinkInTheLogsPlaceHasNoTail) {
  testing::ScratchFolder scratch("log-tail-refused");
  const auto elsewhere = scratch.write("elsewhere.log", "someone else's lines\n");
  const auto fifo = testing::makeFifo(scratch.path() / "fifo.log");
  const auto link = scratch.path() / "link.log";
  std::filesystem::create_symlink(elsewhere, link);
  for (const auto& file : {fifo, link}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testing::readsWithoutWaiting(file, [&] { return Tail::tail(file, 250); }), std::nullopt);
  }
}

TEST(LogTailTest, RegistrationAndAttachment) {
  testing::ScratchFolder scratch("log-tail-registration");
  auto first = scratch.write("first.log", "alpha\n");
  auto second = scratch.write("second.log", "");
  if (auto earlier = Tail::registeredLogFile()) Tail::forget(*earlier);
  EXPECT_EQ(Tail::attachment(), std::nullopt);
  Tail::registerLogFile(first);
  EXPECT_EQ(Tail::attachment(), "\n\nllama-server log tail (" + first.string() + ", last 250 lines):\nalpha");
  Tail::forget(second);
  EXPECT_EQ(Tail::registeredLogFile(), first);
  Tail::registerLogFile(second);
  EXPECT_EQ(Tail::registeredLogFile(), second);
  EXPECT_EQ(Tail::attachment(), std::nullopt);  // an empty log adds no heading
  Tail::forget(second);
  EXPECT_EQ(Tail::registeredLogFile(), std::nullopt);
}

}  // namespace
}  // namespace dedava
