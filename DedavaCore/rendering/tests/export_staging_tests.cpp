// Export staging on a real folder: claims, collisions, publishing, discards,
// refused destinations (injected, as tests may run as root), the reaper and
// the clean-up at process exit.
#include "rendering/export_staging.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

const ExportStaging::Reaper kNoReaper = [](const fs::path&) {};
const std::vector<std::string> kSuffixes{".mp4", ".srt", ".provenance.json"};

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> stagingFolders(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : names(folder)) {
    if (name.rfind(ExportStaging::directoryPrefix, 0) == 0) found.push_back(name);
  }
  return found;
}

TEST(ExportStaging, ClaimsOneStemForEverySuffix) {
  ScratchFolder scratch("staging-claim");
  const fs::path destination = scratch.path() / "new" / "Exports";
  auto staging = ExportStaging::begin(destination, kNoReaper);
  EXPECT_TRUE(fs::is_directory(staging.directory()));
  EXPECT_EQ(staging.directory().filename().string().size(), ExportStaging::directoryPrefix.size() + 36);
  const auto claimed = staging.claim("Talk", kSuffixes);
  EXPECT_EQ(claimed.at(".mp4"), destination / "Talk.mp4");
  EXPECT_EQ(claimed.at(".provenance.json"), destination / "Talk.provenance.json");
  EXPECT_EQ(fs::file_size(destination / "Talk.srt"), 0u);
  EXPECT_THROW(staging.claim("Again", kSuffixes), std::logic_error);

  // Talk.srt alone is taken: the whole stem moves on.
  auto second = ExportStaging::begin(destination, kNoReaper);
  fs::remove(destination / "Talk.mp4");
  fs::remove(destination / "Talk.provenance.json");
  const auto moved = second.claim("Talk", kSuffixes);
  EXPECT_EQ(moved.at(".mp4"), destination / "Talk 2.mp4");
  EXPECT_EQ(moved.at(".srt"), destination / "Talk 2.srt");
  EXPECT_FALSE(fs::exists(destination / "Talk.mp4"));
  second.discard();
  // The first staging's folder and placeholder.
  EXPECT_EQ(names(destination), (std::vector<std::string>{staging.directory().filename().string(), "Talk.srt"}));
  staging.discard();
  EXPECT_TRUE(names(destination).empty());
  EXPECT_THROW(ExportStaging::begin(destination, kNoReaper).claim("Talk", {}), std::logic_error);
}

TEST(ExportStaging, NoFreeNameAfterFiveHundredStems) {
  ScratchFolder scratch("staging-full");
  const fs::path destination = scratch.path();
  fs::create_directories(destination / "out");
  for (int n = 1; n <= 500; ++n) {
    scratch.write("out/" + (n == 1 ? std::string("Talk") : "Talk " + std::to_string(n)) + (n % 2 ? ".srt" : ".mp4"), "");
  }
  auto staging = ExportStaging::begin(destination / "out", kNoReaper);
  try {
    staging.claim("Talk", kSuffixes);
    ADD_FAILURE() << "expected noFreeName";
  } catch (const StagingError& error) {
    EXPECT_EQ(error.kind(), StagingError::Kind::noFreeName);
    EXPECT_EQ(std::string(error.what()), "Couldn't find an unused name for \"Talk\" in " +
                                             (destination / "out").string() +
                                             ". Move or rename some of the files already there and try again.");
  }
  staging.discard();
  EXPECT_EQ(names(destination / "out").size(), 500u);
}

TEST(ExportStaging, PublishingAndDiscarding) {
  ScratchFolder scratch("staging-publish");
  const fs::path destination = scratch.path();
  {
    auto staging = ExportStaging::begin(destination, kNoReaper);
    staging.claim("Talk", kSuffixes);
    scratch.write(staging.staged("clip.mp4").lexically_relative(destination).string(), "movie");
    scratch.write(staging.staged("clip.srt").lexically_relative(destination).string(), "subtitles");
    staging.publish({{".mp4", staging.staged("clip.mp4")}, {".srt", staging.staged("clip.srt")}});
    EXPECT_EQ(names(destination), (std::vector<std::string>{"Talk.mp4", "Talk.srt"}));
    EXPECT_EQ(testing::fileContents(destination / "Talk.mp4"), "movie");
    staging.discard();
    staging.discard();
    EXPECT_EQ(names(destination), (std::vector<std::string>{"Talk.mp4", "Talk.srt"}));
  }
  {
    auto staging = ExportStaging::begin(destination, kNoReaper);
    staging.claim("Empty", kSuffixes);
    staging.publish({});
    EXPECT_EQ(names(destination), (std::vector<std::string>{"Talk.mp4", "Talk.srt"}));
  }
  {
    auto staging = ExportStaging::begin(destination, kNoReaper);
    staging.claim("Never", {".mp4"});
    try {
      staging.publish({{".srt", staging.staged("x.srt")}});
      ADD_FAILURE() << "expected notClaimed";
    } catch (const StagingError& error) {
      EXPECT_STREQ(error.what(), "Internal error: publishing \".srt\", which this export never claimed.");
    }
    EXPECT_EQ(names(destination), (std::vector<std::string>{"Talk.mp4", "Talk.srt"}));
  }
  {
    // The second of three replacements fails: none of the three names stays.
    auto operations = ExportStaging::FileOperations::posix();
    int renames = 0;
    const auto rename = operations.rename;
    operations.rename = [&](const fs::path& from, const fs::path& to) { return ++renames == 2 ? EIO : rename(from, to); };
    auto staging = ExportStaging::begin(destination, kNoReaper, operations);
    staging.claim("Failing", kSuffixes);
    for (const auto& suffix : kSuffixes) {
      scratch.write(staging.staged("f" + suffix).lexically_relative(destination).string(), "x");
    }
    EXPECT_THROW(staging.publish({{".mp4", staging.staged("f.mp4")},
                                  {".srt", staging.staged("f.srt")},
                                  {".provenance.json", staging.staged("f.provenance.json")}}),
                 fs::filesystem_error);
    EXPECT_EQ(names(destination), (std::vector<std::string>{"Talk.mp4", "Talk.srt"}));
  }
}

TEST(ExportStaging, RefusedDestinations) {
  ScratchFolder scratch("staging-refused");
  struct Case {
    int error;
    std::string text;
  };
  const std::string name = scratch.path().filename().string();
  const Case cases[] = {
      {EACCES, "You don\u2019t have permission to save in \u201C" + name + "\u201D. Choose another folder."},
      {EPERM, "You don\u2019t have permission to save in \u201C" + name + "\u201D. Choose another folder."},
      {EROFS, "\u201C" + name + "\u201D is on a disk that can\u2019t be written to. Choose another folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto operations = ExportStaging::FileOperations::posix();
    operations.makeDirectory = [&](const fs::path&) { return c.error; };
    try {
      ExportStaging::begin(scratch.path(), kNoReaper, operations);
      ADD_FAILURE() << "expected DestinationNotWritable";
    } catch (const DestinationNotWritable& error) {
      EXPECT_EQ(error, DestinationNotWritable(scratch.path(), c.error == EROFS));
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
  // A placeholder refused for another reason than an existing name.
  auto operations = ExportStaging::FileOperations::posix();
  operations.createPlaceholder = [](const fs::path& path) {
    return path.extension() == ".srt" ? ENOSPC : ExportStaging::FileOperations::posix().createPlaceholder(path);
  };
  auto staging = ExportStaging::begin(scratch.path(), kNoReaper, operations);
  EXPECT_THROW(staging.claim("Talk", {".mp4", ".srt"}), fs::filesystem_error);
  staging.discard();
  EXPECT_TRUE(names(scratch.path()).empty());
}

TEST(ExportStaging, ReaperRemovesDayOldStagingsOnly) {
  ScratchFolder scratch("staging-reap");
  const fs::path destination = scratch.path();
  fs::create_directories(destination / ".dedava-export-A");
  fs::create_directory_symlink(destination / ".dedava-export-A", destination / ".dedava-export-LINK");
  scratch.write(".dedava-export-FILE", "");
  fs::create_directories(destination / "kept");
  const auto now = std::chrono::system_clock::now();
  ExportStaging::reapStaleStagings(destination, now + std::chrono::hours(23));
  EXPECT_EQ(names(destination),
            (std::vector<std::string>{".dedava-export-A", ".dedava-export-FILE", ".dedava-export-LINK", "kept"}));
  ExportStaging::reapStaleStagings(destination, now + std::chrono::hours(25));
  EXPECT_EQ(names(destination), (std::vector<std::string>{".dedava-export-FILE", ".dedava-export-LINK", "kept"}));

  // The sweep runs beside the export and never holds up its beginning.
  std::promise<void> release;
  std::promise<fs::path> swept;
  auto waiting = release.get_future().share();
  auto staging = ExportStaging::begin(destination, [&, waiting](const fs::path& folder) {
    waiting.wait();
    swept.set_value(folder);
  });
  EXPECT_TRUE(fs::is_directory(staging.directory()));
  release.set_value();
  EXPECT_EQ(swept.get_future().get(), destination);
  staging.discard();
}

TEST(ExportStaging, AnExitingProcessLeavesNoStagingFolder) {
  ScratchFolder scratch("staging-exit");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      ExportStaging::begin(scratch.path(), kNoReaper);
    } catch (...) {
      _exit(3);
    }
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(stagingFolders(scratch.path()).empty());
}

}  // namespace
}  // namespace dedava
