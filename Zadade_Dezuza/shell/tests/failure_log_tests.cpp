#include "shell/dezuza_failure_log.h"

#include "foundation/durable_file.h"
#include "testsupport/bounded_child.h"
#include "testsupport/bytes_read.h"
#include "testsupport/captured_log.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

TimePoint at(std::int64_t secondsSince1970) { return TimePoint(std::chrono::seconds(secondsSince1970)); }

BuildIdentity fixedBuild() {
  BuildIdentity build;
  build.executableName = "zareve-veduri";
  build.marketingVersion = "1.2";
  build.buildNumber = "77";
  build.gitCommit = "0123456789abcdef0123";
  build.gitDirty = false;
  return build;
}

TEST(DezuzaFailureLog, WritesOneCompactSortedLineWithSlashesAndUtf8AsTheyAre) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "Library" / "failures.log"};
  const mode_t previousMask = ::umask(022);
  // 1740821400 is 2025-03-01T09:30:00Z; the half second is dropped.
  log.append(DezuzaFailure::Stage::persistence, fs::path("/home/ana/Sessions/Talk é.dedavaproj"),
             "Couldn't write \"project.json\" in C:\\temp: café", fixedBuild(),
             at(1740821400) + std::chrono::milliseconds(500));
  ::umask(previousMask);

  EXPECT_EQ(dedava::testing::fileContents(log.url),
            "{\"at\":\"2025-03-01T09:30:00Z\","
            "\"build\":\"zareve-veduri 1.2 (77), commit 0123456789ab\","
            "\"message\":\"Couldn't write \\\"project.json\\\" in C:\\\\temp: café\","
            "\"package\":\"/home/ana/Sessions/Talk é.dedavaproj\","
            "\"stage\":\"persistence\"}\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.url.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(DezuzaFailureLog, NoPackageLeavesTheKeyOutAndLinesAreAddedAtTheEnd) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  log.append(DezuzaFailure::Stage::importing, std::nullopt, "First.", fixedBuild(), at(0));
  log.append(DezuzaFailure::Stage::sessionGone, fs::path("/s/p"), "Second.", fixedBuild(), at(60));

  const std::string text = dedava::testing::fileContents(log.url);
  EXPECT_EQ(text.find("package"), text.rfind("package"));
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "{\"at\":\"1970-01-01T00:00:00Z\",\"build\":\"zareve-veduri 1.2 (77), commit 0123456789ab\","
            "\"message\":\"First.\",\"stage\":\"importing\"}\n");

  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stage, "importing");
  EXPECT_EQ(entries[0].package, std::nullopt);
  EXPECT_EQ(entries[1], (DezuzaFailureLog::Entry{.at = at(60),
                                                 .build = fixedBuild().summary(),
                                                 .stage = "sessionGone",
                                                 .package = "/s/p",
                                                 .message = "Second."}));
}

TEST(DezuzaFailureLog, ReadsBackSkippingBlankLinesAndFailsOnAnyBadLine) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog missing{folder.path() / "none" / "failures.log"};
  EXPECT_TRUE(missing.entries().empty());
  EXPECT_FALSE(fs::exists(missing.url.parent_path()));

  const std::string good = "{\"at\":\"2025-03-01T09:30:00Z\",\"build\":\"b\",\"message\":\"m\",\"stage\":\"analysis\"}";
  const DezuzaFailureLog spaced{folder.write("spaced.log", "\n" + good + "\n\n\n" + good + "\n")};
  EXPECT_EQ(spaced.entries().size(), 2u);

  const std::string badLines[] = {
      "{\"at\":\"2025-03-01T09:30:00Z\",\"build\":\"b\",\"stage\":\"analysis\"}",  // no message
      "{\"at\":\"2025-03-01 09:30\",\"build\":\"b\",\"message\":\"m\",\"stage\":\"analysis\"}",
      "{\"at\":\"2025-03-01T09:30:00Z\",\"build\":\"b\",\"message\":\"m\",\"stage\":\"analysis\"",
      "not json",
  };
  for (const auto& bad : badLines) {
    SCOPED_TRACE(bad);
    const DezuzaFailureLog broken{folder.write("broken.log", good + "\n" + bad + "\n" + good + "\n")};
    try {
      broken.entries();
      ADD_FAILURE() << "a bad line was read";
    } catch (const JsonDecodeError& error) {
      EXPECT_NE(std::string(error.what()).find(broken.url.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("line 2"), std::string::npos) << error.what();
    }
  }
}

// The disk filled while the last failure was appended: the record ends in a
// line cut short, without its line feed. Every whole entry before it is
// read, and the cut is said once in the log; a bad last line that has its
// line feed was written whole, and fails the read as any bad line does.
TEST(DezuzaFailureLog, ALastLineCutShortIsLeftOutAndEveryWholeEntryIsRead) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, "First.", fixedBuild(), at(0));
  log.append(DezuzaFailure::Stage::persistence, fs::path("/s/p"), "Second.", fixedBuild(), at(60));
  const std::string whole = dedava::testing::fileContents(log.url);
  const std::string last = DezuzaFailureLog::line(DezuzaFailureLog::Entry{
      .at = at(120), .build = fixedBuild().summary(), .stage = "persistence", .message = "Third."});

  for (const std::size_t kept : {std::size_t(1), last.size() / 2, last.size() - 2}) {
    SCOPED_TRACE(kept);
    dedava::testing::CapturedLog said;
    DurableFile::write(whole + last.substr(0, kept), log.url);
    std::vector<DezuzaFailureLog::Entry> entries;
    ASSERT_NO_THROW(entries = log.entries());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "First.");
    EXPECT_EQ(entries[1].message, "Second.");
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_EQ(said.lines()[0], "DezuzaFailureLog: the last line of " + log.url.string() + " was cut short (" +
                                   std::to_string(kept) +
                                   " bytes without their line end, an append the disk did not take whole) and is "
                                   "left out; the 2 whole entries before it are read.\n");
  }

  DurableFile::write(whole + last.substr(0, last.size() / 2) + "\n", log.url);
  EXPECT_THROW(log.entries(), JsonDecodeError) << "a bad line ended by its line feed was read";
}

// The disk filled during an append and was freed again: the next append
// cuts the torn line off before it adds its own, so the entries before and
// the new one are all read back, and what was cut is said in the log.
TEST(DezuzaFailureLog, AnAppendAfterALineCutShortKeepsEveryWholeEntryReadable) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, "First.", fixedBuild(), at(0));
  const std::string first = dedava::testing::fileContents(log.url);
  const std::string cut = DezuzaFailureLog::line(DezuzaFailureLog::Entry{
      .at = at(60), .build = fixedBuild().summary(), .stage = "persistence", .package = {}, .message = "Cut short."});
  const DezuzaFailureLog::Entry next{.at = at(120),
                                     .build = fixedBuild().summary(),
                                     .stage = "clipping",
                                     .package = "/s/p",
                                     .message = "After the disk was freed."};

  struct Case {
    std::string name;
    std::string before;  // the whole entries the log holds before the cut line
  };
  const std::vector<Case> cases{{"after one whole entry", first}, {"as the log's only line", ""}};
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    const std::string torn = cut.substr(0, cut.size() / 2);
    DurableFile::write(before + torn, log.url);
    dedava::testing::CapturedLog said;
    log.append(DezuzaFailure::Stage::clipping, fs::path("/s/p"), next.message, fixedBuild(), next.at);

    EXPECT_EQ(dedava::testing::fileContents(log.url), before + DezuzaFailureLog::line(next));
    std::vector<DezuzaFailureLog::Entry> entries;
    ASSERT_NO_THROW(entries = log.entries());
    ASSERT_EQ(entries.size(), before.empty() ? 1u : 2u);
    if (!before.empty()) {
      EXPECT_EQ(entries.front().message, "First.");
    }
    EXPECT_EQ(entries.back(), next);
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_EQ(said.lines()[0], "DezuzaFailureLog: the last line of " + log.url.string() + " was cut short (" +
                                   std::to_string(torn.size()) +
                                   " bytes without their line end, an append the disk did not take whole) and is "
                                   "cut off before the next entry is added, so that every whole entry stays "
                                   "readable; the bytes cut off: " +
                                   torn + "\n");
  }
}

// The disk filled at the very byte of an entry's line feed: the entry is
// whole and reads back, so the next append ends it with its line feed rather
// than cutting it, and both entries read back.
TEST(DezuzaFailureLog, AnAppendAfterAWholeEntryWithoutItsLineFeedEndsItAndKeepsIt) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, "First.", fixedBuild(), at(0));
  const std::string first = dedava::testing::fileContents(log.url);
  const DezuzaFailureLog::Entry unended{
      .at = at(60), .build = fixedBuild().summary(), .stage = "persistence", .package = {}, .message = "Whole."};
  std::string whole = DezuzaFailureLog::line(unended);
  whole.pop_back();
  const DezuzaFailureLog::Entry next{
      .at = at(120), .build = fixedBuild().summary(), .stage = "clipping", .package = "/s/p", .message = "Next."};

  struct Case {
    std::string name;
    std::string before;  // the whole lines the log holds before the entry without its line feed
  };
  const std::vector<Case> cases{{"after one whole entry", first}, {"as the log's only line", ""}};
  for (const auto& [name, before] : cases) {
    SCOPED_TRACE(name);
    DurableFile::write(before + whole, log.url);
    ASSERT_EQ(log.entries().back(), unended) << "the entry without its line feed does not read back";
    dedava::testing::CapturedLog said;
    log.append(DezuzaFailure::Stage::clipping, fs::path("/s/p"), next.message, fixedBuild(), next.at);

    EXPECT_EQ(dedava::testing::fileContents(log.url), before + whole + "\n" + DezuzaFailureLog::line(next));
    std::vector<DezuzaFailureLog::Entry> entries;
    ASSERT_NO_THROW(entries = log.entries());
    ASSERT_EQ(entries.size(), before.empty() ? 2u : 3u);
    EXPECT_EQ(entries[entries.size() - 2], unended) << "the whole entry was cut";
    EXPECT_EQ(entries.back(), next);
    ASSERT_EQ(said.lines().size(), 1u);
    EXPECT_EQ(said.lines()[0], "DezuzaFailureLog: the last entry of " + log.url.string() +
                                   " lacked only its line end (an append the disk did not take whole), which is added "
                                   "before the next entry, so that the entry stays\n");
  }
}

// A last line of 40 MB without its line feed (an append the disk did not
// take, or bytes put there by something else): the next append reads back
// from the end once, each byte of the line at most once, never reads it to
// tell whether it is an entry (no entry is that long), and the program's log
// names how many bytes were cut and shows only their head.
TEST(DezuzaFailureLog, AnAppendAfterAHugeTornLineReadsItOnceAndShowsOnlyItsHead) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, "First.", fixedBuild(), at(0));
  const std::string first = dedava::testing::fileContents(log.url);
  constexpr std::size_t tornBytes = std::size_t{40} << 20;
  // The torn line: its first bytes, then zeros the file system keeps as a hole.
  const std::string head = "{\"at\":\"1970-01-01T00:01:00Z\",\"build\":\"" + std::string(600, 'b');
  dedava::testing::writeOversized(log.url, first.size() + tornBytes, first + head, '\0');
  const DezuzaFailureLog::Entry next{
      .at = at(120), .build = fixedBuild().summary(), .stage = "clipping", .package = {}, .message = "Next."};

  dedava::testing::CapturedLog said;
  const std::uint64_t before = dedava::testing::bytesReadSoFar();
  log.append(DezuzaFailure::Stage::clipping, std::nullopt, next.message, fixedBuild(), next.at);
  const std::uint64_t read = dedava::testing::bytesReadSoFar() - before;

  EXPECT_LE(read, tornBytes + (std::size_t{1} << 20)) << "the torn line was read more than once";
  EXPECT_EQ(dedava::testing::fileContents(log.url), first + DezuzaFailureLog::line(next));
  ASSERT_EQ(said.lines().size(), 1u);
  const std::string line = said.lines()[0];
  EXPECT_LT(line.size(), 2048u);
  EXPECT_EQ(line, "DezuzaFailureLog: the last line of " + log.url.string() + " was cut short (" +
                      std::to_string(tornBytes) +
                      " bytes without their line end, an append the disk did not take whole) and is cut off before "
                      "the next entry is added, so that every whole entry stays readable; the first 512 bytes cut "
                      "off: " +
                      head.substr(0, 512) + "\n");
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back(), next);
}

// A message longer than any entry is kept cut after a character, so every
// line the log holds is short enough to be told whole.
TEST(DezuzaFailureLog, AMessageLongerThanAnEntryIsKeptCutAfterACharacter) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  std::string message;
  while (message.size() < (std::size_t{2} << 20)) message += "é\"\n";
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, message, fixedBuild(), at(0));
  const std::string text = dedava::testing::fileContents(log.url);
  EXPECT_LE(text.size(), std::size_t{1} << 20);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& kept = entries[0].message;
  const std::size_t cut = (std::size_t{1} << 17) / 4 * 4;  // whole "é\"\n" groups, each of four bytes
  const std::string expected =
      message.substr(0, cut) + " … (" + std::to_string(message.size() - cut) + " more bytes were not kept)";
  // Compared whole but not printed whole: each is megabytes long.
  EXPECT_TRUE(kept == expected) << "kept " << kept.size() << " bytes ending \""
                                << kept.substr(kept.size() - std::min<std::size_t>(kept.size(), 60)) << "\"";
}

// The log is this program's own file: a link (to a file elsewhere or to a
// device), a FIFO or a device in its place is refused by the append and by
// the read, neither waits, nothing is written through it, and the refusal
// names the file and what to do.
TEST(DezuzaFailureLog, ALinkAFifoOrADeviceInTheLogsPlaceIsRefusedAndNeverWrittenThrough) {
  dedava::testing::ScratchFolder folder("failure-log");
  const fs::path outside = folder.write("outside.txt", "someone else's file\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    std::string reason;
  };
  const Case cases[] = {
      {"a link out", [&](const fs::path& log) { fs::create_symlink(outside, log); }, "it is a link, not a file"},
      {"a link to /dev/zero", [](const fs::path& log) { fs::create_symlink("/dev/zero", log); },
       "it is a link, not a file"},
      {"a FIFO", [](const fs::path& log) { dedava::testing::makeFifo(log); }, "it is a FIFO, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DezuzaFailureLog log{folder.path() / c.name / "failures.log"};
    fs::create_directories(log.url.parent_path());
    c.place(log.url);
    const std::string refusal = c.reason + "; move it away, and the next failure starts a new log";
    // Each in a child process of its own, stopped when it waits or grows.
    const auto appended = dedava::testing::runInBoundedChild([&]() -> std::string {
      try {
        log.append(DezuzaFailure::Stage::analysis, std::nullopt, "Stopped.", fixedBuild(), at(0));
        return "appended";
      } catch (const DurableFileError& error) {
        return error.what();
      }
    });
    EXPECT_TRUE(appended.printed) << "the append was stopped: " << appended.stopped;
    if (appended.printed) EXPECT_EQ(*appended.printed, "Could not open " + log.url.string() + ": " + refusal);
    const auto read = dedava::testing::runInBoundedChild([&]() -> std::string {
      try {
        return std::to_string(log.entries().size()) + " entries";
      } catch (const DurableFileError& error) {
        return error.what();
      }
    });
    EXPECT_TRUE(read.printed) << "the read was stopped: " << read.stopped;
    if (read.printed)
      EXPECT_EQ(*read.printed, "Could not " +
                                   std::string(c.reason.find("link") != std::string::npos ? "open " : "read ") +
                                   log.url.string() + ": " + refusal);
    EXPECT_EQ(fs::symlink_status(log.url).type(), c.name == "a FIFO" ? fs::file_type::fifo : fs::file_type::symlink);
  }
  EXPECT_EQ(dedava::testing::fileContents(outside), "someone else's file\n");
}

TEST(DezuzaFailureLog, TheFirstFailureCreatesTheFolderBesideTheLibrary) {
  dedava::testing::ScratchFolder folder("failure-log");
  const auto log = DezuzaFailureLog::production(folder.path() / "new" / "Projects");
  EXPECT_EQ(log.url, folder.path() / "new" / "failures.log");
  EXPECT_FALSE(fs::exists(folder.path() / "new"));
  log.append(DezuzaFailure::Stage::analysis, std::nullopt, "Stopped.", fixedBuild(), at(0));
  const std::string text = dedava::testing::fileContents(log.url);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(fs::exists(folder.path() / "new" / "Projects"));
}

TEST(DezuzaFailureLog, LivesInTheParentOfTheLibraryFolder) {
  EXPECT_EQ(DezuzaFailureLog::production("/Volumes/Work/Sessions").url, fs::path("/Volumes/Work/failures.log"));
  EXPECT_EQ(DezuzaFailureLog::production("/Volumes/Work/Sessions/").url, fs::path("/Volumes/Work/failures.log"));
  EXPECT_EQ(DezuzaFailureLog::production("/home/ana/.local/share/zareve-veduri/Projects").url,
            fs::path("/home/ana/.local/share/zareve-veduri/failures.log"));
}

TEST(DezuzaFailureLog, AFailedAppendSaysWhichStepAndPathFailed) {
  dedava::testing::ScratchFolder folder("failure-log");
  folder.write("blocked", "a file where the log's folder should be");
  const DezuzaFailureLog blocked{folder.path() / "blocked" / "failures.log"};
  try {
    blocked.append(DezuzaFailure::Stage::analysis, std::nullopt, "m", fixedBuild(), at(0));
    ADD_FAILURE() << "the append went through a file";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.operation(), "create");
    EXPECT_EQ(error.path(), folder.path() / "blocked");
  }

  fs::create_directories(folder.path() / "folder-as-log");
  const DezuzaFailureLog folderAsLog{folder.path() / "folder-as-log"};
  try {
    folderAsLog.append(DezuzaFailure::Stage::analysis, std::nullopt, "m", fixedBuild(), at(0));
    ADD_FAILURE() << "the append wrote into a folder";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.operation(), "open");
    EXPECT_EQ(error.errorNumber(), EISDIR);
  }
}

TEST(DezuzaFailureLog, ProcessesAppendingAtOnceLoseAndMixNoLine) {
  dedava::testing::ScratchFolder folder("failure-log");
  const DezuzaFailureLog log{folder.path() / "failures.log"};
  constexpr int processes = 8;
  constexpr int appendsEach = 50;
  // Long lines make a torn or overwritten line likely if appends were not whole.
  const std::string padding(3000, 'x');

  std::vector<pid_t> children;
  for (int writer = 0; writer < processes; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        for (int number = 0; number < appendsEach; ++number) {
          log.append(DezuzaFailure::Stage::analysis, std::nullopt,
                     std::to_string(writer) + ":" + std::to_string(number) + ":" + padding, fixedBuild(), at(0));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(processes * appendsEach));
  std::map<int, std::set<int>> seen;
  for (const auto& entry : entries) {
    const auto firstColon = entry.message.find(':');
    const auto secondColon = entry.message.find(':', firstColon + 1);
    ASSERT_EQ(entry.message.substr(secondColon + 1), padding);
    seen[std::stoi(entry.message.substr(0, firstColon))].insert(
        std::stoi(entry.message.substr(firstColon + 1, secondColon - firstColon - 1)));
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(processes));
  for (const auto& [writer, numbers] : seen) EXPECT_EQ(numbers.size(), static_cast<std::size_t>(appendsEach));
}

}  // namespace
}  // namespace dedava::dezuza
