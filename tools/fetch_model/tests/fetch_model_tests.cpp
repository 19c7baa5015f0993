// The fetch-model program against a fake hub: killed mid-transfer and run
// again, two runs on one destination, and the texts of its failures.
#include "foundation/digest.h"
#include "foundation/process.h"
#include "modelinstall/resumable_downloader.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using Fault = FakeModelHub::Fault;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr const char* repo = "owner/tool";
constexpr const char* revision = "fedcba9876543210fedcba9876543210fedcba98";

class FetchModel : public ::testing::Test {
 protected:
  // The destination's folder is there: a file to write goes into a folder that is.
  void SetUp() override {
    hub.addFile(repo, revision, "model.gguf", content);
    fs::create_directories(destination.parent_path());
  }

  std::vector<std::string> arguments() const {
    return {hub.url() + "/" + repo + "/resolve/" + revision + "/model.gguf", destination.string(), "--bytes",
            std::to_string(content.size()), "--sha256", hexString(Sha256::of(content))};
  }
  ProcessSpec spec(std::vector<std::string> words) const {
    ProcessSpec spec;
    spec.executable = ZAREVE_FETCH_MODEL;
    spec.arguments = std::move(words);
    return spec;
  }
  // Waits until the partial file holds at least this many bytes.
  bool partialReaches(std::int64_t bytes) const {
    for (int i = 0; i < 1000; ++i) {
      if (ResumableDownloader::fileSize(ResumableDownloader::partialURL(destination)).value_or(0) >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void expectInstalled() const {
    EXPECT_EQ(testing::fileContents(destination), content);
    EXPECT_FALSE(fs::exists(ResumableDownloader::partialURL(destination)));
    EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination)));
  }

  const std::string content = FakeModelHub::generated(4 * MiB + 321, 7);
  FakeModelHub hub;
  testing::ScratchFolder scratch{"fetch-model"};
  fs::path destination = scratch.path() / "models" / "model.gguf";
};

TEST_F(FetchModel, AKilledRunIsResumedByTheNextOne) {
  hub.script(repo, revision, "model.gguf", {Fault::holdingAfter(3 * MiB + 100)});
  {
    ChildProcess run(spec(arguments()));
    ASSERT_TRUE(hub.waitUntilHeld());
    ASSERT_TRUE(partialReaches(3 * MiB));
    run.sendSignal(SIGKILL);
    EXPECT_TRUE(run.wait().signaled);
  }
  EXPECT_TRUE(fs::exists(ResumableDownloader::lockURL(destination)));  // left behind, but holds no lock
  hub.release();
  auto result = runProcess(spec(arguments()));
  EXPECT_EQ(result.exit.exitCode, 0) << result.standardErrorTail;
  EXPECT_EQ(hub.ranges(repo, revision, "model.gguf").back(), "bytes=" + std::to_string(3 * MiB) + "-");
  EXPECT_NE(result.standardOutput.find("downloaded 4194625 of 4194625 bytes"), std::string::npos)
      << result.standardOutput;
  expectInstalled();
}

// Its progress and its last line printed into /dev/full: the download is
// whole, and the run still fails with the write error, as the system's
// tools do, rather than reporting success with its lines lost.
TEST_F(FetchModel, WhatItPrintsThatCannotBeWrittenFailsTheRun) {
  ProcessSpec run = spec(arguments());
  run.standardOutput = {OutputMode::file, "/dev/full"};
  const auto result = runProcess(run);
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_EQ(result.standardErrorTail, "fetch-model: write error: No space left on device\n");
  expectInstalled();
}

TEST_F(FetchModel, ASecondRunOnTheSameDestinationIsRefused) {
  hub.script(repo, revision, "model.gguf", {Fault::holdingAfter(MiB)});
  ChildProcess first(spec(arguments()));
  ASSERT_TRUE(hub.waitUntilHeld());
  auto second = runProcess(spec(arguments()));
  EXPECT_EQ(second.exit.exitCode, 1);
  EXPECT_EQ(second.standardErrorTail,
            "fetch-model: model.gguf is already being downloaded by another copy of the app. Quit the other copy, then "
            "retry; the download resumes where it left off.\n");
  hub.release();
  EXPECT_EQ(first.wait().exitCode, 0) << first.standardErrorTail();
  expectInstalled();
}

TEST_F(FetchModel, FailuresPrintTheirTextAndExitNonZero) {
  auto missing = arguments();
  missing[0] = hub.url() + "/" + repo + "/resolve/" + revision + "/absent.gguf";
  auto result = runProcess(spec(missing));
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_EQ(result.standardErrorTail, "fetch-model: Download failed: HTTP 404 for " + missing[0] + "\n");
  EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination)));

  auto usage = runProcess(spec({"only-one"}));
  EXPECT_EQ(usage.exit.exitCode, 2);
  EXPECT_NE(usage.standardErrorTail.find("usage: fetch-model"), std::string::npos);
}

// Each argument is checked before anything is asked of the hub: a
// destination that is a folder, a digest that is not 64 hex digits and a
// negative size are refused, naming the argument and what it takes, and
// nothing is written beside the destination.
TEST_F(FetchModel, RefusesBadArgumentsBeforeAnyTransfer) {
  const fs::path folder = scratch.path() / "models";
  fs::create_directories(folder);
  struct Case {
    std::vector<std::string> arguments;
    fs::path destination;
    std::string message;
  };
  auto with = [&](std::size_t index, std::string value) {
    auto words = arguments();
    words[index] = std::move(value);
    return words;
  };
  const std::string digest = hexString(Sha256::of(content));
  const std::vector<Case> cases = {
      {with(1, folder.string()), folder,
       "<destination> \"" + folder.string() +
           "\" is a folder, which is never replaced; give the path of the file to write, such as models/model.gguf."},
      {with(5, "abc"), destination, "--sha256 takes the file's SHA-256 as 64 hex digits, not \"abc\"."},
      {with(5, "g" + digest.substr(1)), destination,
       "--sha256 takes the file's SHA-256 as 64 hex digits, not \"g" + digest.substr(1) + "\"."},
      {with(5, digest + "0"), destination,
       "--sha256 takes the file's SHA-256 as 64 hex digits, not \"" + digest + "0\"."},
      {with(3, "-1"), destination, "--bytes takes a whole number of bytes, 0 or more, not \"-1\"."},
      {{arguments()[0], destination.string(), "--sha256"},
       destination,
       "--sha256 needs a value: the file's SHA-256 as 64 hex digits."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = runProcess(spec(c.arguments));
    EXPECT_EQ(result.exit.exitCode, 2) << result.standardErrorTail;
    EXPECT_TRUE(result.standardErrorTail.starts_with("fetch-model: " + c.message + "\nusage: fetch-model "))
        << result.standardErrorTail;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(ResumableDownloader::partialURL(c.destination)));
    EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(c.destination)));
    EXPECT_TRUE(fs::is_empty(folder));
  }

  // The digest's letters may be capitals.
  std::string upper = digest;
  for (char& letter : upper) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  auto result = runProcess(spec(with(5, upper)));
  EXPECT_EQ(result.exit.exitCode, 0) << result.standardErrorTail;
  expectInstalled();
}

// A destination is a new or a plain file in a folder that is there: a
// device, a FIFO or a link in its place is never replaced, and an empty path
// or a folder that is not there is refused, each before anything is asked of
// the hub and with nothing written (no .partial, no folder); so is an
// address that is not https (plain http only from this computer), with the
// usage. The devices are made in the test's folder, never the machine's.
TEST_F(FetchModel, RefusesADestinationThatIsNotANewOrPlainFileBeforeAnyRequest) {
  const fs::path place = scratch.path() / "place";
  fs::create_directories(place);
  testing::makeCharacterDevice(place / "null");
  ASSERT_EQ(::mknod((place / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0) << std::strerror(errno);
  testing::makeFifoAt(place / "fifo");
  testing::makeDanglingLink(place / "dangling");
  struct Case {
    std::string url;
    std::string destination;
    std::string refusal;  // after "fetch-model: "
  };
  const std::string url = arguments()[0];
  const std::string give = "; give the path of the file to write, such as models/model.gguf.";
  const std::vector<Case> cases = {
      {url, "null", "<destination> \"null\" is a character device, which is never replaced" + give},
      {url, "zero", "<destination> \"zero\" is a character device, which is never replaced" + give},
      {url, "fifo", "<destination> \"fifo\" is a FIFO, which is never replaced" + give},
      {url, "dangling", "<destination> \"dangling\" is a link, which is never replaced" + give},
      {url, "", "<destination> \"\" is an empty path" + give},
      {url, "newdir/", "<destination> \"newdir/\" ends in a slash, which names a folder that does not exist" + give},
      {url, "newdir/model.gguf",
       "<destination> \"newdir/model.gguf\" lies in a folder that does not exist (newdir)" + give},
      {"http://example.com/model.gguf", "model.gguf",
       "<url> takes the file's https address (plain http only from this computer), not "
       "\"http://example.com/model.gguf\"."},
  };
  const std::string before = testing::folderState(place);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    ProcessSpec run = spec({c.url, c.destination, "--bytes", std::to_string(content.size())});
    run.workingDirectory = place;
    auto result = runProcess(run);
    EXPECT_EQ(result.exit.exitCode, 2) << result.standardOutput;
    EXPECT_TRUE(result.standardErrorTail.starts_with("fetch-model: " + c.refusal + "\nusage: fetch-model "))
        << result.standardErrorTail;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_EQ(testing::folderState(place), before);
  }
}

}  // namespace
}  // namespace dedava
