// Writers killed at random moments: a child rewrites a package (project.json
// and a transcript sidecar) in a loop under the write lock and is killed with
// SIGKILL. After each kill the package must read whole, each file wholly one
// version, and the next write-open must leave no temporary file behind.
// DEDAVA_CRASH_TEST_KILLS sets the number of kills (50 by default).
#include "foundation/durable_file.h"
#include "project/package_locks.h"
#include "project/project_package.h"
#include "testsupport/sample_records.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <chrono>
#include <random>

namespace dedava {
namespace {

namespace fs = std::filesystem;

constexpr int segmentsPerTranscript = 60;  // large enough that a kill often lands inside a write

std::string mark(int generation) { return "generation " + std::to_string(generation); }

int configuredKills() {
  const char* text = std::getenv("DEDAVA_CRASH_TEST_KILLS");
  int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : 50;
}

// The generation of the transcript's segments, or -1 when they disagree.
int transcriptGeneration(const Transcript& transcript) {
  int generation = -1;
  for (const auto& segment : transcript.segments()) {
    int found = std::atoi(segment.text.c_str() + std::string("generation ").size());
    if (!segment.text.starts_with("generation ") || (generation >= 0 && found != generation)) return -1;
    generation = found;
  }
  return generation;
}

std::vector<fs::path> temporaryFiles(const fs::path& package) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(package)) {
    if (DurableFile::isTemporaryName(entry.path().filename().string())) found.push_back(entry.path());
  }
  return found;
}

class PackageCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-crash");
    package_ = root_ / "Session.dedava";
    DedavaPackageWriteLock::ensurePackageDirectory(package_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Project generation(int number) const {
    auto recording = testing::sampleRecording(recordingID_, "talk.mp4", MediaFile::Kind::video,
                                              testing::sampleTranscript(mark(number), segmentsPerTranscript));
    return testing::sampleProject(projectID_, mark(number), {recording});
  }

  // Rewrites the package from `first` on until killed; never returns.
  [[noreturn]] void rewriteForever(int first) const {
    for (int number = first;; ++number) {
      try {
        auto lock = DedavaPackageWriteLock::acquire(package_);
        DedavaProjectPackage::write(generation(number), package_, true);
      } catch (...) {
        ::_exit(3);
      }
    }
  }

  Uuid projectID_ = Uuid::random();
  Uuid recordingID_ = Uuid::random();
  fs::path root_;
  fs::path package_;
};

TEST_F(PackageCrashTest, KilledWritersLeaveWholeFilesAndNoDebrisAfterTheNextWriteOpen) {
  const int kills = configuredKills();
  // Kills land anywhere from before the first write to a few writes in.
  auto started = std::chrono::steady_clock::now();
  DedavaProjectPackage::write(generation(0), package_, true);
  auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::random_device seedSource;
  const unsigned seed = seedSource();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> delayMicroseconds(0, 2 * oneWrite.count() + 2'000);
  int newest = 0;
  int killsWithDebris = 0;
  int tornReads = 0;
  for (int kill = 0; kill < kills; ++kill) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) rewriteForever(newest + 1);
    ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed by itself (exit " << WEXITSTATUS(status) << "), seed " << seed;

    if (!temporaryFiles(package_).empty()) ++killsWithDebris;
    try {
      Project read = DedavaProjectPackage::read(package_);
      int projectGeneration = std::atoi(read.name.value_or("").c_str() + std::string("generation ").size());
      ASSERT_EQ(read.sourceAssets.size(), 1u);
      const auto& recording = read.sourceAssets[0];
      ASSERT_TRUE(recording.transcript) << recording.failureMessage.value_or("") << ", seed " << seed;
      int sidecarGeneration = transcriptGeneration(*recording.transcript);
      // Each file is wholly one version. The sidecar is written before
      // project.json, so it may be ahead (by more than one when writers were
      // killed between the two files in a row), never behind.
      bool whole = sidecarGeneration >= 0 && sidecarGeneration >= projectGeneration;
      if (!whole) ++tornReads;
      EXPECT_TRUE(whole) << "project.json has " << projectGeneration << ", the sidecar " << sidecarGeneration
                         << ", seed " << seed;
      newest = std::max({newest, projectGeneration, sidecarGeneration});
    } catch (const std::exception& error) {
      ++tornReads;
      ADD_FAILURE() << "the package did not read after kill " << kill << ": " << error.what() << ", seed " << seed;
    }

    { auto lock = DedavaPackageWriteLock::acquire(package_); }
    auto left = temporaryFiles(package_);
    EXPECT_TRUE(left.empty()) << left.size() << " temporary file(s) left after the write-open, the first "
                              << (left.empty() ? fs::path() : left.front()) << ", seed " << seed;
  }
  std::cout << kills << " kills: " << killsWithDebris << " left temporary files, none of them after the next "
            << "write-open; " << tornReads << " torn reads; newest generation " << newest << "\n";
}

}  // namespace
}  // namespace dedava
