// The fetch-model program against a fake hub: killed mid-transfer and run
// again, two runs on one destination, and the texts of its failures.
#include "foundation/digest.h"
#include "foundation/process.h"
#include "modelinstall/resumable_downloader.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <csignal>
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
  void SetUp() override { hub.addFile(repo, revision, "model.gguf", content); }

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

TEST_F(FetchModel, ASecondRunOnTheSameDestinationIsRefused) {
  hub.script(repo, revision, "model.gguf", {Fault::holdingAfter(MiB)});
  ChildProcess first(spec(arguments()));
  ASSERT_TRUE(hub.waitUntilHeld());
  auto second = runProcess(spec(arguments()));
  EXPECT_EQ(second.exit.exitCode, 1);
  EXPECT_EQ(second.standardErrorTail,
            "model.gguf is already being downloaded by another copy of the app. Quit the other copy, then retry; the "
            "download resumes where it left off.\n");
  hub.release();
  EXPECT_EQ(first.wait().exitCode, 0) << first.standardErrorTail();
  expectInstalled();
}

TEST_F(FetchModel, FailuresPrintTheirTextAndExitNonZero) {
  auto missing = arguments();
  missing[0] = hub.url() + "/" + repo + "/resolve/" + revision + "/absent.gguf";
  auto result = runProcess(spec(missing));
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_EQ(result.standardErrorTail, "Download failed: HTTP 404 for " + missing[0] + "\n");
  EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination)));

  auto usage = runProcess(spec({"only-one"}));
  EXPECT_EQ(usage.exit.exitCode, 2);
  EXPECT_NE(usage.standardErrorTail.find("usage: fetch-model"), std::string::npos);
}

}  // namespace
}  // namespace dedava
