// Saves killed at random moments: a child process opens a session package
// the way the application does (its document holding the presence lock) and
// saves it again and again through the application model's own save path
// (project.json and a transcript sidecar, under the package's write lock),
// until it is killed with SIGKILL. After each kill the package must read
// whole, each file wholly one version, and the next save through the same
// path must leave no temporary file behind.
// DEDAVA_CRASH_TEST_KILLS sets the number of kills (50 by default).
#include "app_model_test_support.h"
#include "foundation/durable_file.h"
#include "project/project_package.h"
#include "testsupport/sample_records.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

namespace dedava {
namespace {

namespace fs = std::filesystem;

constexpr int segmentsPerTranscript = 60;  // large enough that a kill often lands inside a write
constexpr int timedSaves = 3;

std::string mark(int generation) { return "generation " + std::to_string(generation); }

int configuredKills() {
  const char* text = std::getenv("DEDAVA_CRASH_TEST_KILLS");
  int kills = text != nullptr ? std::atoi(text) : 0;
  return kills > 0 ? kills : 50;
}

int generationIn(const std::string& text) { return std::atoi(text.c_str() + std::string("generation ").size()); }

// The generation of the transcript's segments, or -1 when they disagree.
int transcriptGeneration(const Transcript& transcript) {
  int generation = -1;
  for (const auto& segment : transcript.segments()) {
    int found = generationIn(segment.text);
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

class PackageSaveCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-save-crash");
    package_ = root_ / "Session.dedavaproj";
    fs::create_directories(package_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Project generation(int number) const {
    auto recording = testing::sampleRecording(recordingID_, "talk.mp4", MediaFile::Kind::video,
                                              testing::sampleTranscript(mark(number), segmentsPerTranscript));
    return testing::sampleProject(projectID_, mark(number), {recording});
  }

  // In a forked child: opens the package as the application does and saves
  // generation after generation from `first` on, `count` of them (forever
  // when negative); exits 0 after the last, 3 when a save fails.
  [[noreturn]] void saveInChild(int first, int count) const {
    ManualMainExecutor main;
    BackgroundPool pool{1};
    auto model = AppModel::make(main, pool, AppLaunchConfig{});
    Project project = generation(first);
    auto document = std::make_shared<DedavaDocument>(project);
    document->setCurrentFileURL(package_);
    model->projects.set({project});
    model->documentsByProjectID.set({{project.id, document}});
    for (int number = first; count < 0 || number < first + count; ++number) {
      model->mutateProject(project.id, [&](Project& stored) {
        stored = generation(number);
        return true;
      });
      auto save = spawn(main, model->persistAttachedProjectPackage(project.id, true, false));
      main.pumpUntil([&] { return save.isDone(); });
      try {
        save.result();
      } catch (...) {
        ::_exit(3);
      }
    }
    ::_exit(0);
  }

  // The time from start to exit of a child that saves a few times.
  std::chrono::microseconds timedChild() const {
    auto started = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) saveInChild(1, timedSaves);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the timed saves failed";
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  }

  Uuid projectID_ = Uuid::random();
  Uuid recordingID_ = Uuid::random();
  fs::path root_;
  fs::path package_;
};

TEST_F(PackageSaveCrashTest, KilledSavesLeaveWholeFilesAndTheNextSaveLeavesNoDebris) {
  const int kills = configuredKills();
  // Kills land anywhere from the child's start to a few saves in.
  const auto startAndSaves = timedChild();
  std::random_device seedSource;
  const unsigned seed = seedSource();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> delayMicroseconds(0, startAndSaves.count());
  int newest = timedSaves;
  int killsWithDebris = 0;
  int tornReads = 0;
  int leftAfterSave = 0;
  for (int kill = 0; kill < kills; ++kill) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) saveInChild(newest + 1, -1);
    ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed by itself (exit " << WEXITSTATUS(status)
                                     << "), seed " << seed;

    if (!temporaryFiles(package_).empty()) ++killsWithDebris;
    try {
      Project read = DedavaProjectPackage::read(package_);
      int projectGeneration = generationIn(read.name.value_or(""));
      ASSERT_EQ(read.sourceAssets.size(), 1u);
      const auto& recording = read.sourceAssets[0];
      ASSERT_TRUE(recording.transcript) << recording.failureMessage.value_or("") << ", seed " << seed;
      int sidecarGeneration = transcriptGeneration(*recording.transcript);
      // Each file is wholly one version. The sidecar is written before
      // project.json, so it may be ahead (by more than one when saves were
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

    // The next save, through the same writer the application's saves use.
    ++newest;
    AppModel::writePackage(generation(newest), package_, true, false);
    auto left = temporaryFiles(package_);
    if (!left.empty()) ++leftAfterSave;
    EXPECT_TRUE(left.empty()) << left.size() << " temporary file(s) left after the next save, the first "
                              << (left.empty() ? fs::path() : left.front()) << ", seed " << seed;
  }
  std::cout << kills << " kills: " << killsWithDebris << " left temporary files, " << leftAfterSave
            << " of them after the next save; " << tornReads << " torn reads; newest generation " << newest << "\n";
}

}  // namespace
}  // namespace dedava
