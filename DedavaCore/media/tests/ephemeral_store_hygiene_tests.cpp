/*
 * Tests the sweep that removes working folders and half-written files left by processes that have
 * ended. A store records its owner's process id in a marker file, and the sweep asks whether that
 * process still lives; without a usable marker it goes by the folder's age. Release,
 * releaseAllOwned and normal process exit remove a process's own stores. The tests use real child
 * processes for dead owners and pass a later "now" in place of waiting.
 */
#include "media/ephemeral_store_hygiene.h"

#include "testsupport/captured_log.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using Hygiene = EphemeralStoreHygiene;
using namespace std::chrono_literals;

// Returns the id of a process that has just ended. The waitpid call matters: until it is
// collected, an ended child still holds its id and would look alive. The child leaves with _exit,
// so it runs none of the exit handlers copied from the test process.
std::int32_t deadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(EphemeralStoreHygiene, OwnerMarkerTable) {
  // Surrounding blanks and a plus sign are accepted. Zero and negative numbers are refused because
  // they stand for process groups and not for one process, and 99999999999 doesn't fit in 32 bits.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"4711\n", 4711}, {"  4711  \n", 4711}, {"+12", 12}, {"0\n", std::nullopt}, {"-4", std::nullopt},
      {"abc", std::nullopt}, {"\n", std::nullopt}, {"", std::nullopt}, {"12 13", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Hygiene::parseOwnerMarker(text), expected) << text;
}

TEST(EphemeralStoreHygiene, KilledOwnersStoreIsReapedLiveOneKept) {
  ScratchFolder scratch;
  fs::path dead = scratch.path() / "DedavaEphemeral-dead";
  fs::path live = scratch.path() / "DedavaEphemeral-live";
  // Claiming also creates the folder, so no test makes it first.
  Hygiene::claim(dead, deadPid());
  Hygiene::claim(live, getpid());
  std::ofstream(live / "work.wav") << "x";
  auto reaped = Hygiene::reapStaleStores(scratch.path(), Hygiene::directoryPrefix);
  EXPECT_EQ(reaped, std::vector<fs::path>{dead});
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live / "work.wav"));
  // A live owner keeps even a very old store.
  auto farFuture = Hygiene::Clock::now() + std::chrono::hours(24 * 365);
  // The arguments are the age limit in seconds and the time to take as now. A year is far past the
  // 86400 s, so only the live owner keeps the store.
  EXPECT_TRUE(Hygiene::reapStaleStores(scratch.path(), Hygiene::directoryPrefix, 86400, farFuture).empty());
  Hygiene::release(live);
  EXPECT_FALSE(fs::exists(live));
}

TEST(EphemeralStoreHygiene, StartUpSweepRemovesAbandonedWritesInTheCaches) {
  ScratchFolder scratch;
  fs::path caches = scratch.path() / "caches";
  fs::path settings = scratch.path() / "config";
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  auto temporary = [&](const std::string& name, std::int32_t writer) {
    // The writer's process id is part of the temporary name, which lets the sweep tell an
    // abandoned write from one still under way.
    return "." + name + ".pid" + std::to_string(writer) + "." + uuid + ".tmp";
  };
  std::int32_t ended = deadPid();
  fs::path manifestFolder = caches / "Media" / "joined" / std::string(64, 'c');
  fs::create_directories(manifestFolder);
  fs::create_directories(settings);
  // Listed in path order, caches before config, because the result is sorted before it is
  // compared.
  const std::vector<fs::path> abandoned{manifestFolder / temporary("chapters.json", ended),
                                        settings / temporary("settings.json", ended)};
  const fs::path live = manifestFolder / temporary("chapters.json", getpid());
  for (const auto& file : abandoned) std::ofstream(file) << "partial";
  std::ofstream(live) << "partial";
  std::ofstream(manifestFolder / "chapters.json") << "whole";

  // The sweep must reach files several folders down, and a folder that doesn't exist must not stop
  // it.
  auto removed = Hygiene::reapAbandonedWrites({caches, settings, scratch.path() / "missing"});
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, abandoned);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(manifestFolder / "chapters.json"));
}

TEST(EphemeralStoreHygiene, UnmarkedStoresGoByAge) {
  ScratchFolder scratch;
  fs::path unmarked = scratch.path() / ".dedava-export-A";
  fs::create_directories(unmarked);
  auto now = Hygiene::Clock::now();
  auto noneAlive = [](std::int32_t) { return false; };
  // The folder was modified just now and the limit is 86400 s, or 24 hours, so it is kept at 23
  // hours and goes at 25.
  EXPECT_TRUE(Hygiene::reapStaleStores(scratch.path(), ".dedava-export-", 86400, now + 23h, noneAlive).empty());
  // Modified an hour before "now": kept however old its creation.
  EXPECT_TRUE(Hygiene::reapStaleStores(scratch.path(), ".dedava-export-", 86400, now + 1h, noneAlive).empty());
  auto reaped = Hygiene::reapStaleStores(scratch.path(), ".dedava-export-", 86400, now + 25h, noneAlive);
  EXPECT_EQ(reaped, std::vector<fs::path>{unmarked});
}

TEST(EphemeralStoreHygiene, OnlyPrefixedPlainFoldersAreTouched) {
  ScratchFolder scratch;
  // Thirty days on, age protects nothing, so whatever survives was spared for its kind or its
  // name.
  auto future = Hygiene::Clock::now() + std::chrono::hours(24 * 30);
  std::ofstream(scratch.path() / "DedavaEphemeral-file") << "x";
  fs::create_directories(scratch.path() / "target");
  // Following the link would delete a folder outside the store's name, so the target must survive.
  fs::create_directory_symlink(scratch.path() / "target", scratch.path() / "DedavaEphemeral-link");
  fs::create_directories(scratch.path() / "OtherEphemeral-x");
  EXPECT_TRUE(Hygiene::reapStaleStores(scratch.path(), Hygiene::directoryPrefix, 86400, future).empty());
  EXPECT_TRUE(fs::exists(scratch.path() / "DedavaEphemeral-file"));
  EXPECT_TRUE(fs::exists(scratch.path() / "target"));
  EXPECT_TRUE(fs::exists(scratch.path() / "OtherEphemeral-x"));
}

TEST(EphemeralStoreHygiene, ShortPrefixesAreRefused) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / ".hidden-store");
  fs::create_directories(scratch.path() / "store");
  auto future = Hygiene::Clock::now() + std::chrono::hours(24 * 30);
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  // These prefixes would match both folders or one of them, and both are old enough to go. Each
  // refusal writes one log line, which gives the three lines counted below.
  for (std::string_view prefix : {"", ".", "st"}) {
    EXPECT_TRUE(Hygiene::reapStaleStores(scratch.path(), prefix, 86400, future).empty()) << prefix;
  }
  // The sink holds a reference to the local lines, so it must be taken out before the test
  // returns.
  CoreLog::setSinkForTesting({});
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(fs::exists(scratch.path() / ".hidden-store"));
  EXPECT_TRUE(fs::exists(scratch.path() / "store"));
}

// An owner marker that is a FIFO, or far longer than a process id, is no
// marker: neither the read nor the sweep waits on it or trusts it, the log
// says why, and the young folder is kept, swept by its age.
TEST(EphemeralStoreHygiene, AnOwnerMarkerThatIsAFifoOrOversizedIsNoMarker) {
  ScratchFolder scratch;
  // Each in a folder of its own, swept alone.
  const fs::path fifoStore = scratch.path() / "fifo" / "DedavaEphemeral-store";
  const fs::path longStore = scratch.path() / "long" / "DedavaEphemeral-store";
  fs::create_directories(fifoStore);
  fs::create_directories(longStore);
  struct Case {
    fs::path store;
    fs::path marker;
    std::string reason;
  };
  const Case cases[] = {
      {fifoStore, testing::makeFifo(fifoStore / Hygiene::pidFileName), "it is a FIFO, not a file"},
      {longStore, testing::writeOversized(longStore / Hygiene::pidFileName, 1 << 20, std::to_string(deadPid()) + "\n"),
       "it holds more than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    testing::CapturedLog log;
    EXPECT_EQ(testing::readsWithoutWaiting(c.marker, [&] { return Hygiene::ownerPID(c.store); }), std::nullopt);
    const auto reaped = testing::readsWithoutWaiting(
        c.marker, [&] { return Hygiene::reapStaleStores(c.store.parent_path(), Hygiene::directoryPrefix); });
    EXPECT_TRUE(reaped.empty());
    EXPECT_TRUE(fs::exists(c.store));
    const std::string line = "ERROR: EphemeralStoreHygiene: the owner marker " + c.marker.string() +
                             " was not read: " + c.reason + "; the folder counts as unmarked and is swept by its age\n";
    // Two equal lines are expected, one from ownerPID and one from the sweep.
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, line));
  }
}

TEST(EphemeralStoreHygiene, ReleaseNeedsThePrefix) {
  ScratchFolder scratch;
  fs::path plain = scratch.path() / "plain-folder";
  Hygiene::claim(plain, getpid());
  // Claiming works for any folder name, but removal needs the prefix, so a wrong path can't cost a
  // user's folder. The same holds for releaseAllOwned below, which leaves this claimed folder in
  // place.
  Hygiene::release(plain);
  EXPECT_TRUE(fs::exists(plain));
  fs::path store = scratch.path() / "DedavaEphemeral-twice";
  Hygiene::claim(store, 4711);
  // A second claim replaces the owner in the marker, so the store now belongs to this process and
  // is removed with the rest.
  Hygiene::claim(store, getpid());
  EXPECT_EQ(Hygiene::ownerPID(store), getpid());
  Hygiene::releaseAllOwned();
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(fs::exists(plain));
}

TEST(EphemeralStoreHygiene, ExitReleasesOwnedStores) {
  ScratchFolder scratch;
  fs::path store = scratch.path() / "DedavaEphemeral-exit";
  pid_t child = fork();
  if (child == 0) {
    Hygiene::claim(store, getpid());
    // Unlike _exit, std::exit runs the exit handlers, and those are what remove the store. It also
    // keeps the child from going on with the remaining tests.
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(fs::exists(store));
}

}  // namespace
}  // namespace dedava
