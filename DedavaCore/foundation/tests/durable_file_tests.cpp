/*
 * Exercises DurableFile on a real file system: replacing and exclusive writes, moves, bounded
 * reads, and the sweep of temporary files whose writers are gone. The fixture gives its tests a
 * fresh folder, and many of them list it at the end to show that no temporary file stayed behind.
 * Reads are steered by a ReadRule, and failures are checked through the operation, error number
 * and reason in DurableFileError. Several tests change state of the whole process, such as the
 * umask, the file-size limit, the log sink or the folder sync, and put it back before later tests
 * run.
 */
#include "foundation/durable_file.h"

#include "foundation/core_log.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "testsupport/bytes_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// The rule of a head read, which follows a link unless told otherwise.
DurableFile::ReadRule headOf(std::size_t limit, DurableFile::Links links = DurableFile::Links::follow) {
  // With the head extent the limit cuts the result short; a longer file is not an error. The kinds
  // stay at their default, which refuses FIFOs and devices.
  return {.limit = limit, .links = links, .extent = DurableFile::Extent::head};
}

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random UUID keeps runs that share the temporary folder out of each other's way.
    folder_ = Locations::privateTemporary() / ("durable-" + Uuid::random().text());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Goes through a plain stream and not through DurableFile, so a write is checked by code
  // independent of it. A missing file gives an empty string here, so a test that expects empty
  // content should also check names().
  std::string read(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }
  // Sorted because a directory iterator promises no order. Hidden names are listed too, which is
  // how a temporary file left behind would show up.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path folder_;
};

TEST_F(DurableFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
  fs::path target = folder_ / "project.json";
  DurableFile::write("{\"a\":1}", target);
  EXPECT_EQ(read(target), "{\"a\":1}");
  // No access is passed, and the new file comes out as 0600, the private mode.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Empty content is a real write: the target becomes an empty file and does not keep its old
  // text.
  DurableFile::write("", target);
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"project.json"});
}

TEST_F(DurableFileTest, AnExclusiveWriteNeverReplacesAFile) {
  const fs::path target = folder_ / "record.json";
  EXPECT_TRUE(DurableFile::writeNew("first", target));
  // A target that already exists is reported by the return value, not by an exception, so callers
  // can tell a lost race from a failure.
  EXPECT_FALSE(DurableFile::writeNew("second", target));
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"record.json"});  // no temporary file left
}

TEST_F(DurableFileTest, ReplacingKeepsTheTargetsMode) {
  fs::path target = folder_ / "shared.json";
  // The unnamed stream is closed at the end of this statement, so the old text is in the file
  // before the mode changes and the write replaces it.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  // The old file's 0640 must win over the 0600 that a new file would get from the same call.
  DurableFile::write("new", target);
  EXPECT_EQ(read(target), "new");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// New files: private ones 0600 whatever the umask; published ones get the
// ordinary mode of a new file, 0666 less the umask, so other users and
// programs may open them. Kept modes stay as they were.
TEST_F(DurableFileTest, NewFilesGetTheModeOfTheirAccess) {
  struct Case {
    mode_t umask;
    DurableFile::Access access;
    mode_t mode;
  };
  // Published files get 0666 with the umask bits taken out: 022 gives 0644, 077 gives 0600 and 002
  // gives 0664. A private file stays at 0600 even under umask 0, where nothing is masked.
  for (const Case& c : {Case{022, DurableFile::Access::published, 0644}, Case{077, DurableFile::Access::published, 0600},
                        Case{002, DurableFile::Access::published, 0664}, Case{0, DurableFile::Access::privateToUser, 0600},
                        Case{022, DurableFile::Access::privateToUser, 0600}}) {
    // The umask belongs to the whole process, so it is put back right after the two writes, before
    // an assertion can leave the test.
    const mode_t earlier = ::umask(c.umask);
    const fs::path written = folder_ / "written.txt";
    const fs::path made = folder_ / "made.txt";
    DurableFile::write("x", written, c.access);
    EXPECT_TRUE(DurableFile::writeNew("x", made, c.access));
    ::umask(earlier);
    for (const fs::path& file : {written, made}) {
      struct stat status {};
      ASSERT_EQ(::stat(file.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.mode) << file.filename() << " under umask 0" << std::oct << c.umask;
      // Both names must be free for the next case: writeNew would return false for an existing
      // file, and write would keep its old mode.
      fs::remove(file);
    }
  }
}

TEST_F(DurableFileTest, MissingFolderFailsToCreateTheTemporaryFile) {
  fs::path target = folder_ / "missing" / "project.json";
  try {
    DurableFile::write("x", target);
    FAIL() << "the write succeeded";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_EQ(error.operation(), "create");
    std::string text = error.what();
    // The error names the temporary file, not the target. The middle of that name holds the
    // process id and a random UUID, so just its start and its end can be compared.
    EXPECT_TRUE(text.starts_with("Could not create " + (folder_ / "missing" / ".project.json.").string())) << text;
    EXPECT_TRUE(text.ends_with(std::string(".tmp: ") + std::strerror(ENOENT))) << text;
  }
}

TEST_F(DurableFileTest, FailedWriteLeavesTheOldTargetWholeAndNoTemporaryFile) {
  fs::path target = folder_ / "transcript.json";
  std::ofstream(target) << "old content";
  // A file-size limit gives EFBIG even to root; the signal it raises is ignored.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. Once it is ignored, the oversized write returns EFBIG
  // and the error path can run.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  // Starting from the saved limits keeps the hard limit as it was. Lowering the soft limit alone
  // can be undone without privileges.
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The failure is noted here and judged after the limit is restored, because the limit applies to
  // whatever the process writes to files, a redirected test report included.
  std::string error;
  int errorNumber = 0;
  try {
    // 65536 bytes against a limit of 4096: the write must fail part of the way. The partial bytes
    // are in the temporary file, so the target still holds its old content.
    DurableFile::write(std::string(64 * 1024, 'n'), target);
  } catch (const DurableFileError& failure) {
    error = failure.what();
    errorNumber = failure.errorNumber();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(errorNumber, EFBIG);
  EXPECT_TRUE(error.starts_with("Could not write ")) << error;
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"transcript.json"});
}

TEST_F(DurableFileTest, ConcurrentWritesLeaveOneWholeVersion) {
  fs::path target = folder_ / "edits.json";
  std::vector<std::thread> writers;
  for (char c = 'a'; c < 'a' + 8; ++c) {
    // The letter is captured by value because the loop goes on changing c while the threads run.
    // The target is shared by reference and outlives them, as they are joined below.
    writers.emplace_back([&, c] { DurableFile::write(std::string(100000, c), target); });
  }
  for (auto& writer : writers) writer.join();
  std::string content = read(target);
  ASSERT_EQ(content.size(), 100000u);
  // Content made of one repeated letter at full length came from a single writer. Which of the
  // eight wins is left open.
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"edits.json"});
}

TEST_F(DurableFileTest, MoveIntoReplacesTheTargetAndLeavesNoSource) {
  fs::path finished = folder_ / "model.partial";
  fs::path target = folder_ / "model";
  { std::ofstream(finished, std::ios::binary) << "new bytes"; }
  { std::ofstream(target, std::ios::binary) << "old"; }
  DurableFile::moveInto(finished, target);
  EXPECT_EQ(read(target), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"model"});
  try {
    // The first move took the source away, so this one fails on opening it, and the check below
    // shows that the target was not touched by then.
    DurableFile::moveInto(finished, target);
    FAIL() << "moved a file that is not there";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.operation(), "open");
  }
  EXPECT_EQ(read(target), "new bytes");
}

TEST_F(DurableFileTest, ReadsWholeFilesOrReportsWhy) {
  fs::path target = folder_ / "big.bin";
  std::string bytes(200'000, '\0');
  // The bytes run through i * 7 modulo 256. As 7 is odd, 256 steps in a row give 256 different
  // values, zero bytes and line ends among them, so a read that treats content as text would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  DurableFile::write(bytes, target);
  // The limit equals the size of the file, which a whole read must still accept.
  const DurableFile::ReadRule rule{.limit = bytes.size()};
  EXPECT_EQ(DurableFile::read(target, rule), bytes);
  EXPECT_EQ(DurableFile::readIfReadable(target, rule), bytes);
  DurableFile::write("", target);
  EXPECT_EQ(DurableFile::read(target, rule), "");

  struct Case {
    fs::path file;
    std::string operation;
    int errorNumber;
  };
  fs::create_directories(folder_ / "folder.json");
  // A folder can be opened for reading, and the failure comes with the read itself: hence the
  // operation read with EISDIR, while an absent file already fails at open.
  const Case cases[] = {{folder_ / "absent.json", "open", ENOENT}, {folder_ / "folder.json", "read", EISDIR}};
  for (const auto& c : cases) {
    try {
      DurableFile::read(c.file, rule);
      ADD_FAILURE() << c.file;
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(std::string(error.what()), "Could not " + c.operation + " " + c.file.string() + ": " +
                                               std::strerror(c.errorNumber));
    }
    // The same failures become an empty optional here, for callers that can go on without the
    // file.
    EXPECT_EQ(DurableFile::readIfReadable(c.file, rule), std::nullopt);
  }
}

TEST_F(DurableFileTest, ReadsTheHeadOfAFileWithoutWaitingOnAFifoOrFollowingARefusedLink) {
  const fs::path target = folder_ / "owner";
  DurableFile::write("0123456789", target);
  // On ten bytes, limits of 4, 10 and 100000 give 4, 10 and 10 bytes. A limit of 0 gives an empty
  // string and not an error, and refusing links makes no difference to a plain file.
  EXPECT_EQ(DurableFile::read(target, headOf(4)), "0123");
  EXPECT_EQ(DurableFile::read(target, headOf(10)), "0123456789");
  EXPECT_EQ(DurableFile::read(target, headOf(100'000)), "0123456789");
  EXPECT_EQ(DurableFile::read(target, headOf(0)), "");
  EXPECT_EQ(DurableFile::readIfReadable(target, headOf(3, DurableFile::Links::refuse)), "012");

  const fs::path link = folder_ / "link";
  fs::create_symlink(target, link);
  EXPECT_EQ(DurableFile::readIfReadable(link, headOf(3)), "012");
  EXPECT_EQ(DurableFile::readIfReadable(link, headOf(3, DurableFile::Links::refuse)), std::nullopt);
  try {
    DurableFile::read(link, headOf(3, DurableFile::Links::refuse));
    ADD_FAILURE() << "a refused link was read";
  } catch (const DurableFileError& error) {
    // A refusal, told by the link's status before anything is opened.
    EXPECT_EQ(error.operation(), "open");
    // No system call failed, so there is no error number to report. Zero marks a refusal by the
    // rule, and the message then carries the rule's own reason in place of the system's text.
    EXPECT_EQ(error.errorNumber(), 0);
    EXPECT_EQ(std::string(error.what()), "Could not open " + link.string() + ": it is a link, not a file");
  }

  // A FIFO is refused with or without a writer: neither waits.
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  EXPECT_EQ(DurableFile::readIfReadable(fifo, headOf(16)), std::nullopt);
  // On Linux, opening a FIFO for both reading and writing succeeds at once without a partner. The
  // descriptor then counts as a writer, which covers the second half of the check.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  EXPECT_EQ(DurableFile::readIfReadable(fifo, headOf(16)), std::nullopt);
  ::close(writer);
  EXPECT_EQ(DurableFile::readIfReadable(folder_ / "absent", headOf(16)), std::nullopt);
}

// What is not a file is refused before anything is read from it, with the
// refusal's reason in the message; a folder fails as read() fails it.
TEST_F(DurableFileTest, TheHeadOfWhatIsNoFileIsRefusedSayingWhatItIs) {
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const fs::path written = folder_ / "written fifo";
  ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0) << std::strerror(errno);
  const int writer = ::open(written.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  // Four bytes now wait in this FIFO, so a reader that tried would get data. A refusal here must
  // come from the kind of file, not from an empty stream.
  ASSERT_EQ(::write(writer, "0123", 4), 4);
  fs::create_directories(folder_ / "folder");
  struct Case {
    fs::path file;
    int errorNumber;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, 0, "it is a FIFO, not a file"},
      {written, 0, "it is a FIFO, not a file"},
      {"/dev/null", 0, "it is a character device, not a file"},
      {folder_ / "folder", EISDIR, std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      const std::string head = DurableFile::read(c.file, headOf(16));
      ADD_FAILURE() << "read \"" << head << "\"";
    } catch (const DurableFileError& error) {
      // A wrong kind is reported under read, while a refused link is reported under open.
      EXPECT_EQ(error.operation(), "read");
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(std::string(error.what()), "Could not read " + c.file.string() + ": " + c.reason);
    }
    EXPECT_EQ(DurableFile::readIfReadable(c.file, headOf(16)), std::nullopt);
  }
  ::close(writer);
}

// A file read whole that another program writes meanwhile is refused rather
// than handed back torn; the head of a growing file (a recording still being
// copied) is still read.
TEST_F(DurableFileTest, AFileReadWholeThatChangesMeanwhileIsRefused) {
  const fs::path file = folder_ / "growing";
  const std::string chunk(4096, 'x');
  // 16 MiB is where the writer empties the file and starts again. This bounds the disk space, and
  // the file shrinks as well as grows while it is read.
  constexpr std::size_t largest = 16 << 20;
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    // Append mode matters after the truncation: the next write then starts at the new end,
    // position 0. Without it the old offset would stay and leave a hole of zero bytes in front.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    for (std::size_t size = 0; writing; size += chunk.size()) {
      if (size >= largest) {
        ASSERT_EQ(::ftruncate(fd, 0), 0) << std::strerror(errno);
        size = 0;
      }
      ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    ::close(fd);
  });
  while (!fs::exists(file) || fs::file_size(file) < chunk.size()) std::this_thread::yield();
  EXPECT_EQ(DurableFile::read(file, headOf(16)), std::string(16, 'x'));
  std::optional<std::string> refusal;
  // A single read may fall between two writes and succeed, so reads are repeated until one is
  // refused, for 20 seconds at the longest.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !refusal && std::chrono::steady_clock::now() < deadline;) {
    try {
      // 32 MiB is twice the largest size the file reaches, so this head takes in the whole file
      // and must notice a change. The head of 16 bytes above ends long before the end of the file
      // and does not.
      DurableFile::read(file, headOf(2 * largest));
    } catch (const DurableFileError& error) {
      refusal = error.what();
      EXPECT_EQ(error.operation(), "read");
      EXPECT_EQ(error.errorNumber(), 0);
    }
  }
  // The writer has to stop before the last check, which compares a read with the file's size. It
  // also refers to locals of this test, so it is joined before they go.
  writing = false;
  writer.join();
  EXPECT_EQ(refusal, "Could not read " + file.string() + ": it changed while it was read");
  // Left alone, it reads whole.
  EXPECT_EQ(DurableFile::read(file, headOf(2 * largest)).size(), fs::file_size(file));
}

TEST_F(DurableFileTest, ReadsASmallFileWholeAndRefusesALongerOne) {
  // No extent is given, and the default is to read whole: a file over the limit is refused, where
  // headOf would cut it.
  const auto whole = [](std::size_t limit) {
    return DurableFile::ReadRule{.limit = limit, .links = DurableFile::Links::follow};
  };
  const fs::path file = folder_ / "marker";
  DurableFile::write("0123456789", file);
  // The limit is the largest size accepted, so ten bytes pass at 10 and are refused at 9. The next
  // check uses npos, the largest size_t, where adding one would wrap to 0.
  EXPECT_EQ(DurableFile::read(file, whole(10)), "0123456789");
  EXPECT_EQ(DurableFile::read(file, whole(std::string::npos)), "0123456789");
  struct Case {
    fs::path file;
    std::size_t limit;
    std::string operation;
    int errorNumber;
    std::string reason;
  };
  const Case cases[] = {
      {file, 9, "read", 0, "it holds more than 9 bytes"},
      {file, 0, "read", 0, "it holds more than 0 bytes"},
      {folder_ / "absent", 9, "open", ENOENT, std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      const std::string read = DurableFile::read(c.file, whole(c.limit));
      ADD_FAILURE() << "read \"" << read << "\"";
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(std::string(error.what()), "Could not " + c.operation + " " + c.file.string() + ": " + c.reason);
    }
  }

  // A reader that goes on without the file logs only a refusal.
  std::vector<std::string> logged;
  // The sink refers to the local vector, and this fixture's TearDown does not clear sinks, so it
  // has to be cleared before the test ends.
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  EXPECT_EQ(DurableFile::readIfReadable(file, whole(10), "Test: the marker", "it is left alone"), "0123456789");
  EXPECT_EQ(DurableFile::readIfReadable(file, whole(9), "Test: the marker", "it is left alone"), std::nullopt);
  // An absent file also gives no value, but it adds no line to the log, as the comparison below
  // shows.
  EXPECT_EQ(DurableFile::readIfReadable(folder_ / "absent", whole(9), "Test: the marker", "it is left alone"),
            std::nullopt);
  CoreLog::setSinkForTesting({});
  // The line is put together from the caller's label, the path, the reason of the refusal and the
  // caller's note on what follows from it.
  EXPECT_EQ(logged, std::vector<std::string>{"ERROR: Test: the marker " + file.string() +
                                             " was not read: it holds more than 9 bytes; it is left alone\n"});
}

// A file read inside a folder is read only where it lies in the folder:
// no link below the folder is followed, nothing that is no file is opened
// to wait on, and a file larger than its limit is refused by its size.
TEST_F(DurableFileTest, AFileInsideAFolderIsReadOnlyAsAPlainFileThatLiesThere) {
  const fs::path inside = folder_ / "package";
  const fs::path outside = folder_ / "outside";
  fs::create_directories(inside / "sources" / "one");
  fs::create_directories(outside);
  DurableFile::write("0123456789", inside / "sources" / "one" / "record.json");
  DurableFile::write("outside", outside / "record.json");
  ASSERT_EQ(::mkfifo((inside / "fifo.json").c_str(), 0600), 0) << std::strerror(errno);
  fs::create_symlink("/dev/zero", inside / "zero.json");
  fs::create_symlink(outside / "record.json", inside / "elsewhere.json");
  // This link leads to a file inside the folder and is refused all the same: the rule looks at the
  // link, not at where it ends.
  fs::create_symlink("sources/one/record.json", inside / "within.json");
  fs::create_directory_symlink(outside, inside / "sources" / "linked");
  ASSERT_EQ(::truncate((inside / "sources" / "one" / "record.json").c_str(), 10), 0);
  fs::create_directories(inside / "folder.json");

  EXPECT_EQ(DurableFile::read(inside / "sources/one/record.json", {.limit = 10, .inside = inside}), "0123456789");
  // The bounding folder may be one further down, and the path may mix joined parts with slashes
  // inside a part.
  EXPECT_EQ(DurableFile::read(inside / "sources" / "one/record.json",
                              {.limit = std::string::npos, .inside = inside / "sources"}),
            "0123456789");
  // The folder itself may be reached through a link.
  fs::create_directory_symlink(inside, folder_ / "package link");
  EXPECT_EQ(DurableFile::read(folder_ / "package link" / "sources/one/record.json",
                              {.limit = 10, .inside = folder_ / "package link"}),
            "0123456789");

  // The reason names the bounding folder as the caller gave it, so it is built here from the same
  // path that the rule gets.
  const std::string link = "it is a link, and only what lies inside " + inside.string() + " is read";
  struct Case {
    fs::path relative;
    std::size_t limit;
    fs::path refused;  // the path the error names
    std::string operation;
    int errorNumber;
    std::string reason;
  };
  // The path is checked part by part and the error names the part that failed: for
  // sources/linked/record.json that is the link sources/linked, not the file behind it. A FIFO
  // used as a folder gives ENOTDIR. The path with two dots would reach an existing file in
  // outside, yet it is refused by its name.
  const Case cases[] = {
      {"fifo.json", 16, inside / "fifo.json", "read", 0, "it is a FIFO, not a file"},
      {"zero.json", 16, inside / "zero.json", "open", 0, link},
      {"elsewhere.json", 16, inside / "elsewhere.json", "open", 0, link},
      {"within.json", 16, inside / "within.json", "open", 0, link},
      {"sources/linked/record.json", 16, inside / "sources" / "linked", "open", 0, link},
      {"sources/one/record.json", 9, inside / "sources" / "one" / "record.json", "read", 0,
       "it holds more than 9 bytes"},
      {"folder.json", 16, inside / "folder.json", "read", EISDIR, std::strerror(EISDIR)},
      {"absent.json", 16, inside / "absent.json", "open", ENOENT, std::strerror(ENOENT)},
      {"fifo.json/record.json", 16, inside / "fifo.json", "open", ENOTDIR, std::strerror(ENOTDIR)},
      {"sources/../../outside/record.json", 16, inside / "sources/../../outside/record.json", "open", 0,
       "its name does not lead inside " + inside.string()},
      {outside / "record.json", 16, outside / "record.json", "open", 0,
       "its name does not lead inside " + inside.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    try {
      // Joining with an absolute path drops the left side, so the last case really asks for the
      // file in outside and not for something below inside.
      const std::string read = DurableFile::read(inside / c.relative, {.limit = c.limit, .inside = inside});
      ADD_FAILURE() << "read \"" << read << "\"";
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_EQ(std::string(error.what()), "Could not " + c.operation + " " + c.refused.string() + ": " + c.reason);
    }
  }

  // The walk over the folder names the first entry that is no folder and no
  // plain file, without following a link.
  const fs::path clean = folder_ / "clean";
  fs::create_directories(clean / "a" / "b");
  DurableFile::write("x", clean / "a" / "b" / "record.json");
  EXPECT_NO_THROW(DurableFile::refuseAllButFilesBelow(clean));
  // A folder that does not exist holds nothing to refuse, so the walk passes it without an error.
  EXPECT_NO_THROW(DurableFile::refuseAllButFilesBelow(folder_ / "absent"));
  struct Walk {
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Walk walks[] = {
      {[](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, "it is a FIFO, not a file"},
      {[&](const fs::path& entry) { fs::create_directory_symlink(outside, entry); },
       "it is a link, and only what lies inside " + clean.string() + " is read"},
      {[](const fs::path& entry) { fs::create_symlink("/dev/zero", entry); },
       "it is a link, and only what lies inside " + clean.string() + " is read"},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.reason);
    // The entry lies two folders below the start, so the walk has to go down to find it.
    const fs::path entry = clean / "a" / "b" / "entry";
    walk.make(entry);
    try {
      DurableFile::refuseAllButFilesBelow(clean);
      ADD_FAILURE() << "nothing was refused";
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.errorNumber(), 0);
      // The error carries the full path of the offending entry, not the folder where the walk
      // began.
      EXPECT_EQ(error.path(), entry);
      EXPECT_EQ(error.reason(), walk.reason);
    }
    // Each round must meet its own entry alone. Removing a link takes the link away and leaves its
    // target, so outside and /dev/zero stay as they are.
    fs::remove(entry);
  }
}

// The program's own files are read by the rule's defaults: a link in the
// file's place is refused, though folders above it may be links, and a
// file larger than its kind holds is refused by its size, before a byte of
// it is read.
TEST_F(DurableFileTest, TheProgramsOwnFileIsReadOnlyWhereItLiesAndOnlyAsLargeAsItsKindHolds) {
  const fs::path record = folder_ / "record.json";
  DurableFile::write("{}", record);
  // 1 << 20 is the 1048576 that the refusal of the sparse file names below. Links, kinds and
  // extent are left at their defaults: no links, plain files, read whole.
  const DurableFile::ReadRule rule{.limit = 1 << 20};
  EXPECT_EQ(DurableFile::read(record, rule), "{}");
  fs::create_directory_symlink(folder_, folder_ / "folder link");
  EXPECT_EQ(DurableFile::read(folder_ / "folder link" / "record.json", rule), "{}");

  const fs::path sparse = folder_ / "sparse.json";
  { std::ofstream make(sparse); }
  // Extending an empty file this way sets its size to 2147483648 bytes without writing them. The
  // shift is done in 64 bits because the result does not fit a 32-bit int.
  ASSERT_EQ(::truncate(sparse.c_str(), std::int64_t{2} << 30), 0) << std::strerror(errno);
  fs::create_symlink(record, folder_ / "to record.json");
  fs::create_symlink("/dev/zero", folder_ / "zero.json");
  fs::create_symlink("/etc/passwd", folder_ / "passwd.json");
  ASSERT_EQ(::mkfifo((folder_ / "fifo.json").c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    fs::path file;
    std::string operation;
    std::string reason;
  };
  const Case cases[] = {
      {folder_ / "to record.json", "open", "it is a link, not a file"},
      {folder_ / "zero.json", "open", "it is a link, not a file"},
      {folder_ / "passwd.json", "open", "it is a link, not a file"},
      {folder_ / "fifo.json", "read", "it is a FIFO, not a file"},
      {sparse, "read", "it holds more than 1048576 bytes"},
  };
  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Taken before both reads, so the difference covers read and readIfReadable together. The
    // 65536 bytes allowed below are far fewer than the limit of 1048576, so a reader that went up
    // to the limit before refusing would fail the check.
    const std::uint64_t before = dedava::testing::bytesReadSoFar();
    try {
      const std::string read = DurableFile::read(c.file, rule);
      ADD_FAILURE() << "read " << read.size() << " bytes";
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.errorNumber(), 0);
      EXPECT_EQ(std::string(error.what()), "Could not " + c.operation + " " + c.file.string() + ": " + c.reason);
    }
    EXPECT_EQ(DurableFile::readIfReadable(c.file, rule, "Test: the record", "it is made again"), std::nullopt);
    // Nothing of it was read (the count also takes this process's reads of /proc).
    EXPECT_LT(dedava::testing::bytesReadSoFar() - before, 64u << 10);
    // One line per case, although the file is tried twice: read reports by throwing, and the log
    // line comes from readIfReadable.
    expected.push_back("ERROR: Test: the record " + c.file.string() + " was not read: " + c.reason +
                       "; it is made again\n");
  }
  CoreLog::setSinkForTesting({});
  EXPECT_EQ(logged, expected);
}

// A rule that takes streams reads a FIFO, a pipe or a character device as
// it comes, waiting for its writer, and still no more than one byte past
// its limit when read whole.
TEST_F(DurableFileTest, AStreamIsReadAsItComesWhenTheRuleTakesStreams) {
  // Links are followed because the pipe further down is reached through one. The extent stays
  // whole, so 1000 is a size not to be passed and not a place to cut.
  const DurableFile::ReadRule streams{
      .limit = 1000, .links = DurableFile::Links::follow, .kinds = DurableFile::Kinds::alsoStreams};
  const fs::path fifo = folder_ / "input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // The writer comes once the reader waits (a FIFO opened for writing
  // without waiting fails until then).
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "the reader never opened the FIFO";
    EXPECT_EQ(::write(fd, "written later", 13), 13);
    ::close(fd);
  });
  // A FIFO has no size to go by, so the read ends when the writer closes its end. It has to wait
  // both for the writer to come and for that close.
  EXPECT_EQ(DurableFile::read(fifo, streams), "written later");
  writer.join();

  // A pipe, as a process substitution or /dev/stdin gives it, reached through /proc's link.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
  // Five bytes fit into the pipe's buffer, so this write needs no reader. The writing end is
  // closed next, as the reader would otherwise wait for more and never see the end.
  ASSERT_EQ(::write(ends[1], "piped", 5), 5);
  ::close(ends[1]);
  const fs::path piped = "/proc/self/fd/" + std::to_string(ends[0]);
  try {
    // The refusal must not take a byte out of the pipe: what is read from a pipe is gone, and the
    // next read expects all five.
    DurableFile::read(piped, {.limit = 1000, .links = DurableFile::Links::follow});
    ADD_FAILURE() << "a pipe was read as a plain file";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(error.reason(), "it is a FIFO, not a file");
  }
  EXPECT_EQ(DurableFile::read(piped, streams), "piped");
  ::close(ends[0]);

  // /dev/zero never ends, so here the limit ends the read and gives exactly 1000 zero bytes.
  EXPECT_EQ(DurableFile::read("/dev/zero", {.limit = 1000,
                                            .links = DurableFile::Links::follow,
                                            .kinds = DurableFile::Kinds::alsoStreams,
                                            .extent = DurableFile::Extent::head}),
            std::string(1000, '\0'));
  // Read whole, the same device must be refused once it proves longer than 1000 bytes. The byte
  // count shows that the reader stops soon after the limit.
  const std::uint64_t before = dedava::testing::bytesReadSoFar();
  try {
    DurableFile::read("/dev/zero", streams);
    ADD_FAILURE() << "/dev/zero was read whole";
  } catch (const DurableFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Could not read /dev/zero: it holds more than 1000 bytes");
    EXPECT_EQ(error.errorNumber(), 0);
  }
  EXPECT_LT(dedava::testing::bytesReadSoFar() - before, 64u << 10);
  // Links are the rule's to follow or refuse, as for files.
  fs::create_symlink("/dev/zero", folder_ / "zero");
  // Links are not mentioned in this rule, so the default refuses them: accepting streams does not
  // loosen the rule on links.
  EXPECT_EQ(DurableFile::readIfReadable(folder_ / "zero", {.limit = 1000, .kinds = DurableFile::Kinds::alsoStreams}),
            std::nullopt);
}

TEST(DurableFileNames, TemporaryFilesNameTheirWriter) {
  // The name is a dot, the target's name, pid with the writer's process id, a UUID and .tmp. The
  // checks below read the writer back out of it.
  std::string own = DurableFile::temporaryName("project.json");
  EXPECT_TRUE(own.starts_with(".project.json.pid" + std::to_string(::getpid()) + ".")) << own;
  EXPECT_EQ(DurableFile::temporaryOwner(own), ::getpid());
  EXPECT_TRUE(DurableFile::isTemporaryName(own));

  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  struct Case {
    std::string name;
    bool isTemporary;
    // Empty with isTemporary true means a temporary file whose writer is not known, which the
    // sweep has to judge by age.
    std::optional<std::int32_t> owner;
  };
  // A process id of 0, a negative one, or 99999999999, which is over the 2147483647 of a 32-bit
  // integer, gives no owner but leaves the name a temporary one. A broken UUID, a missing dot or
  // ending, or no target name in front of the UUID makes it an ordinary name, which the sweep must
  // leave alone.
  const Case cases[] = {
      {".project.json.pid4711." + uuid + ".tmp", true, 4711},
      {".a.pid5.pid77." + uuid + ".tmp", true, 77},  // the last mark names the writer
      {".project.json." + uuid + ".tmp", true, std::nullopt},  // written before writers were named
      {".project.json.pid0." + uuid + ".tmp", true, std::nullopt},
      {".project.json.pid-3." + uuid + ".tmp", true, std::nullopt},
      {".project.json.pid99999999999." + uuid + ".tmp", true, std::nullopt},
      {".project.json.pid4711.NOT-A-UUID.tmp", false, std::nullopt},
      {"project.json.pid4711." + uuid + ".tmp", false, std::nullopt},  // not hidden
      {".project.json.pid4711." + uuid, false, std::nullopt},
      {"." + uuid + ".tmp", false, std::nullopt},
      {"project.json", false, std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(DurableFile::isTemporaryName(testCase.name), testCase.isTemporary) << testCase.name;
    EXPECT_EQ(DurableFile::temporaryOwner(testCase.name), testCase.owner) << testCase.name;
  }
}

TEST_F(DurableFileTest, SweepRemovesOnlyWhatNoLiveProcessMayStillRename) {
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // One fixed moment is handed to the sweep, so ages are measured against it and not against a
  // clock that moves on during the test.
  const auto now = DurableFile::Clock::now();
  // Sets the file's time back by the given age. The folder must already exist, so sources is
  // created before the last call.
  auto make = [&](const std::string& name, std::chrono::hours age) {
    std::ofstream(folder_ / name) << "partial";
    fs::last_write_time(folder_ / name, fs::file_time_type::clock::now() - age);
  };
  make("project.json", std::chrono::hours(100));
  // With a named writer its life decides and the age does not count: this file is new and goes,
  // while the next one is 1000 hours old and stays.
  make(".project.json.pid4711." + uuid + ".tmp", std::chrono::hours(0));      // writer gone: removed
  make(".project.json.pid" + std::to_string(::getpid()) + "." + uuid + ".tmp",  // writer alive: kept
       std::chrono::hours(1000));
  // Without a named writer the age decides. 25 hours is old enough and 23 is not, so the border
  // lies between the two.
  make(".transcript.json." + uuid + ".tmp", std::chrono::hours(25));            // unnamed, old: removed
  make(".edits.json." + uuid + ".tmp", std::chrono::hours(23));                 // unnamed, recent: kept
  // A link named like a temporary file is left alone, and so is what it points to.
  fs::create_symlink(folder_ / "project.json", folder_ / (".linked.pid4711." + uuid + ".tmp"));
  // A folder with a matching name stays as well: the sweep takes plain files.
  fs::create_directory(folder_ / (".folder.pid4711." + uuid + ".tmp"));
  fs::create_directory(folder_ / "sources");
  make("sources/.transcript.json.pid4711." + uuid + ".tmp", std::chrono::hours(0));

  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  // Stands in for the real liveness test, so pid 4711 counts as gone whatever runs on this
  // machine, and this process counts as alive.
  auto isAlive = [](std::int32_t pid) { return pid == ::getpid(); };
  auto removed = DurableFile::removeAbandonedTemporaries(folder_, isAlive, now);
  CoreLog::setSinkForTesting({});

  std::vector<std::string> removedNames;
  for (const auto& path : removed) removedNames.push_back(path.filename().string());
  // Sorted so that the check does not depend on the order in which the folder was walked.
  std::sort(removedNames.begin(), removedNames.end());
  EXPECT_EQ(removedNames, (std::vector<std::string>{".project.json.pid4711." + uuid + ".tmp",
                                                    ".transcript.json." + uuid + ".tmp"}));
  EXPECT_EQ(names(), (std::vector<std::string>{".edits.json." + uuid + ".tmp",
                                               ".folder.pid4711." + uuid + ".tmp",
                                               ".linked.pid4711." + uuid + ".tmp",
                                               ".project.json.pid" + std::to_string(::getpid()) + "." + uuid + ".tmp",
                                               "project.json", "sources"}));
  EXPECT_EQ(read(folder_ / "project.json"), "partial");
  EXPECT_TRUE(fs::exists(folder_ / "sources" / (".transcript.json.pid4711." + uuid + ".tmp")));  // not below
  // Two files were removed, but the sweep reports them in one line with their number.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("removed 2 abandoned temporary file(s)"), std::string::npos) << logged[0];

  // The folder walk goes below, as far as it is told, with the real liveness test.
  auto below = DurableFile::removeAbandonedTemporariesBelow(folder_, 1);
  ASSERT_EQ(below.size(), 1u);
  // A depth of 1 reaches sources, which the plain sweep above left out. The top folder was swept
  // already, so this file is the one result.
  EXPECT_EQ(below[0], folder_ / "sources" / (".transcript.json.pid4711." + uuid + ".tmp"));
}

TEST_F(DurableFileTest, FolderThatCannotBeFlushedAfterTheRenameIsLoggedNotThrown) {
  fs::path target = folder_ / "project.json";
  // Written before the sink and the failing sync are in place, so the single log line expected
  // below belongs to the second write.
  DurableFile::write("old", target);
  std::vector<std::string> logged;
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  // The hook replaces the flush of the folder and returns an error number. The file itself is
  // still written and renamed as usual, so the failure falls after the rename.
  DurableFile::setFolderSyncForTesting([](int) { return EIO; });
  // By then the target already holds the new content. An exception would tell the caller that the
  // write failed, so the lost guarantee is reported in the log.
  EXPECT_NO_THROW(DurableFile::write("new", target));
  // An empty function takes the hook out again. It is not tied to this fixture's object and would
  // otherwise go on failing the folder flush in later tests.
  DurableFile::setFolderSyncForTesting({});
  CoreLog::setSinkForTesting({});
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"project.json"});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "ERROR: DurableFile: wrote " + target.string() +
                           "; its folder was not flushed, so a power loss now may bring back the previous version: "
                           "Could not sync " + folder_.string() + ": " + std::strerror(EIO) + "\n");
}

}  // namespace
}  // namespace dedava
