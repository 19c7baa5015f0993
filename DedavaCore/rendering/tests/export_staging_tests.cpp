// Export staging on a real folder: claims, collisions, publishing, discards,
// refused destinations (injected, as tests may run as root), the reaper and
// the clean-up at process exit, after the process's children have ended.
#include "rendering/export_staging.h"

#include "foundation/process.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/death_test_folder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

// What a test leaves to the end of the process on purpose: never destroyed,
// and kept where the leak check finds it still referenced.
template <typename Kept>
const Kept* keptToTheEnd(Kept* kept) {
  static auto* everything = new std::vector<const void*>();
  everything->push_back(kept);
  return kept;
}

// Started through the one runner, so the reaper knows it; its output goes nowhere.
const ChildProcess* startLeftRunning(std::string executable, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = std::move(executable);
  spec.arguments = std::move(arguments);
  spec.standardOutput.mode = OutputMode::discard;
  spec.standardError.mode = OutputMode::discard;
  return keptToTheEnd(new ChildProcess(spec));  // still running at the end, on purpose
}

std::size_t entriesIn(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  return error ? 0 : static_cast<std::size_t>(std::distance(entries, fs::directory_iterator()));
}

// A process ends while a render child still writes new files into an
// unfinished export's staging folder. Its scratch folder was claimed first,
// then a helper child started, then the export begun: the order in which a
// program first needs the three things it undoes at exit. On either end the
// children are ended first, and only then are the staging and scratch
// folders removed: no child, staging folder or scratch folder is left.
TEST(ExportStaging, AProcessEndingWhileAChildWritesIntoItsStagingLeavesNoChildAndNoFolderOnEitherEnd) {
  // The child starts this program again rather than forking it with the
  // threads of the tests before: what it registers at exit is its own.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    bool endsAtOnce;
  };
  const std::vector<Case> cases{{"the normal end (std::exit)", false}, {"the quick end (std::quick_exit)", true}};

  const testing::DeathTestFolder shared("ZAREVE_STAGING_EXIT_FOLDER", "staging-exit-order");
  const fs::path& base = shared.path();
  struct Left {
    fs::path exports, scratch, childPids;
  };
  const auto leftBy = [&](std::size_t index) {
    const fs::path folder = base / std::to_string(index);
    return Left{folder / "Exports", folder / (std::string(EphemeralStoreHygiene::directoryPrefix) + "exit-order"),
                folder / "children.pids"};
  };

  // The children the ending process leaves behind come to this process, which
  // can then tell whether each had ended (a zombie) or still ran.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const bool endsAtOnce = cases[index].endsAtOnce;
    const Left left = leftBy(index);
    const auto endTheProcess = [&] {
      // The children take none of this process's descriptors (GoogleTest's
      // pipe among them): one left running would keep the test waiting.
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ::fcntl(std::stoi(entry.path().filename().string()), F_SETFD, FD_CLOEXEC);
      }
      EphemeralStoreHygiene::claim(left.scratch, static_cast<std::int32_t>(::getpid()));
      ChildProcessReaper::attachToProcessRunner();
      const ChildProcess* helper = startLeftRunning("sleep", {"600"});
      const auto* staging =
          keptToTheEnd(new ExportStaging(ExportStaging::begin(left.exports, kNoReaper)));  // never finished
      // A new file after another in the folder it is given, until it is killed.
      const std::string writeParts = "i=0; while :; do i=$((i+1)); echo $i > \"$1/part-$i\"; done";
      const ChildProcess* render = startLeftRunning("sh", {"-c", writeParts, "sh", staging->directory().string()});
      std::ofstream(left.childPids) << helper->pid() << " " << render->pid() << "\n";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (entriesIn(staging->directory()) < 100) {
        if (std::chrono::steady_clock::now() > deadline) ::_exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (endsAtOnce) std::quick_exit(3);
      std::exit(3);
    };
    EXPECT_EXIT(endTheProcess(), ::testing::ExitedWithCode(3), "");
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);

  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const Left left = leftBy(index);
    std::ifstream pids(left.childPids);
    pid_t helper = 0;
    pid_t render = 0;
    ASSERT_TRUE(pids >> helper >> render) << "the process started no children";
    for (const pid_t child : {helper, render}) {
      int status = 0;
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      EXPECT_EQ(ended, child) << "child " << child << " outlived the process";
      if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      }
    }
    EXPECT_TRUE(stagingFolders(left.exports).empty())
        << "the staging folder is left with " << entriesIn(left.exports / stagingFolders(left.exports).front())
        << " files the render wrote";
    EXPECT_FALSE(fs::exists(left.scratch)) << "the scratch folder is left";
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace dedava
