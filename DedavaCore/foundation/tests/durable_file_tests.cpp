#include "foundation/durable_file.h"

#include "foundation/locations.h"
#include "foundation/uuid.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Locations::privateTemporary() / ("durable-" + Uuid::random().text());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string read(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
  }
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
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  DurableFile::write("", target);
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"project.json"});
}

TEST_F(DurableFileTest, ReplacingKeepsTheTargetsMode) {
  fs::path target = folder_ / "shared.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  DurableFile::write("new", target);
  EXPECT_EQ(read(target), "new");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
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
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  int errorNumber = 0;
  try {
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
    writers.emplace_back([&, c] { DurableFile::write(std::string(100000, c), target); });
  }
  for (auto& writer : writers) writer.join();
  std::string content = read(target);
  ASSERT_EQ(content.size(), 100000u);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"edits.json"});
}

TEST_F(DurableFileTest, ReadsWholeFilesOrReportsWhy) {
  fs::path target = folder_ / "big.bin";
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  DurableFile::write(bytes, target);
  EXPECT_EQ(DurableFile::read(target), bytes);
  EXPECT_EQ(DurableFile::readIfReadable(target), bytes);
  DurableFile::write("", target);
  EXPECT_EQ(DurableFile::read(target), "");

  struct Case {
    fs::path file;
    std::string operation;
    int errorNumber;
  };
  fs::create_directories(folder_ / "folder.json");
  const Case cases[] = {{folder_ / "absent.json", "open", ENOENT}, {folder_ / "folder.json", "read", EISDIR}};
  for (const auto& c : cases) {
    try {
      DurableFile::read(c.file);
      ADD_FAILURE() << c.file;
    } catch (const DurableFileError& error) {
      EXPECT_EQ(error.operation(), c.operation);
      EXPECT_EQ(error.errorNumber(), c.errorNumber);
      EXPECT_EQ(std::string(error.what()), "Could not " + c.operation + " " + c.file.string() + ": " +
                                               std::strerror(c.errorNumber));
    }
    EXPECT_EQ(DurableFile::readIfReadable(c.file), std::nullopt);
  }
}

}  // namespace
}  // namespace dedava
