/*
 * Checks how a model file is opened, refused, hashed and cached, with the system's sha256sum as
 * the independent reference for digests. The tests write small files into a scratch folder, call
 * the static functions of GGUFFileDigest and compare either a refusal text or a digest. Cache
 * behaviour is seen through completedFileReads, a running count that tests compare with a value
 * taken earlier. A last test runs the same checks on a generated model whose path comes from the
 * environment.
 */
#include "llmserving/gguf_file_digest.h"
#include "llmserving/model_bytes.h"
#include "llmserving/tests/test_files.h"

#include "foundation/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dedava {
namespace {

using testing::ScratchFolder;
namespace fs = std::filesystem;

// Maps success to the word "opened", so one table can hold both refusals and successes as plain
// strings.
std::string refusalOf(const GGUFFileDigest::OpenOutcome& outcome) {
  if (const auto* refused = std::get_if<GGUFFileDigest::Refused>(&outcome)) return refused->text;
  return "opened";
}

std::string sha256sumOf(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "sha256sum";
  spec.arguments = {file.string()};
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded());
  // sha256sum prints 64 hex digits followed by the file name; only the digits are kept.
  return result.standardOutput.substr(0, 64);
}

void touchModifiedTime(const fs::path& file, long seconds) {
  // The first element is the access time and the second the modification time; both get the same
  // whole second.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(GGUFFileDigestTest, RefusalTexts) {
  ScratchFolder folder("digest");
  const auto plain = folder.write("plain.bin", "not a model").string();
  const auto fifo = (folder.path() / "pipe").string();
  // Opening a pipe for reading normally blocks until a writer appears, so an open that waited
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto missing = (folder.path() / "missing.gguf").string();
  const auto folderPath = folder.path().string();
  const auto magic = std::optional<std::string_view>(GGUFFileDigest::magic);

  struct Case {
    std::string path;
    std::int64_t limit;
    std::optional<std::string_view> magic;
    std::string expected;
  };
  // The text "not a model" is 11 bytes long. A limit of 10 refuses it for size before the magic is
  // looked at, a limit of 11 lets it through to the magic check, and without a magic the same file
  // opens.
  const std::vector<Case> cases{
      {"model.gguf", 1 << 20, magic,
       "model path 'model.gguf' is relative; bytes can only be attested through an absolute path"},
      {missing, 1 << 20, magic, "model file unreadable at " + missing},
      {folderPath, 1 << 20, magic, "model_path is not a regular file (" + folderPath + ")"},
      {fifo, 1 << 20, magic, "model_path is not a regular file (" + fifo + ")"},
      {plain, 10, magic, "model file exceeds the forensic hash bound (" + plain + ")"},
      {plain, 11, magic, "model_path is not a GGUF (" + plain + ")"},
      {plain, 11, std::nullopt, "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(refusalOf(GGUFFileDigest::openForHashing(c.path, c.limit, c.magic)), c.expected);
    // A digest must exist exactly when the open succeeds, so both entry points apply the same
    // refusals.
    EXPECT_EQ(GGUFFileDigest::sha256Hex(c.path, c.limit, std::nullopt, c.magic).has_value(), c.expected == "opened");
  }
  // The pipe is refused without waiting for a writer, by the plain open as well.
  EXPECT_EQ(refusalOf(GGUFFileDigest::openRegularFile(fifo)), "model_path is not a regular file (" + fifo + ")");
}

TEST(GGUFFileDigestTest, DigestEqualsSha256sumAcrossChunks) {
  ScratchFolder folder("digest");
  std::string bytes = "GGUF";
  // One chunk plus 12345 bytes makes the hash span a chunk boundary and end in a partly filled
  // chunk.
  bytes.resize(GGUFFileDigest::chunkBytes + 12345);
  // Starts at 4 to keep the magic intact. The pattern repeats every 251 bytes; index 4, for
  // example, gives 524 % 251 = 22.
  for (std::size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const auto file = folder.write("model.gguf", bytes);
  const auto expected = sha256sumOf(file);

  const auto size = static_cast<std::int64_t>(bytes.size());
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, size, std::nullopt, GGUFFileDigest::magic), expected);
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, size, std::nullopt, std::nullopt), expected);
  EXPECT_FALSE(GGUFFileDigest::sha256Hex(file.string() + "x", size, std::nullopt, std::nullopt));
  // One byte over the bound is refused, even with a cached digest for the file.
  EXPECT_FALSE(GGUFFileDigest::sha256Hex(file, size - 1, std::nullopt, GGUFFileDigest::magic));
}

TEST(GGUFFileDigestTest, SymbolicLinkIsFollowed) {
  ScratchFolder folder("digest");
  const auto target = folder.write("target.gguf", "GGUF and then some");
  const auto link = folder.path() / "link.gguf";
  fs::create_symlink(target, link);
  EXPECT_EQ(GGUFFileDigest::Fingerprint::ofPath(link), GGUFFileDigest::Fingerprint::ofPath(target));
  // The digest through the link has to be that of the target's contents.
  EXPECT_EQ(GGUFFileDigest::sha256Hex(link, 1 << 20, std::nullopt, GGUFFileDigest::magic), sha256sumOf(target));
}

TEST(GGUFFileDigestTest, CacheAnswersUntilTheFileChanges) {
  ScratchFolder folder("digest");
  const auto file = folder.write("model.gguf", "GGUF cached bytes");
  const auto expected = sha256sumOf(file);
  const auto magic = std::optional<std::string_view>(GGUFFileDigest::magic);

  // Other tests in the same process also hash files, so only differences from this value mean
  // anything.
  const auto before = GGUFFileDigest::completedFileReads();
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, magic), expected);
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), before + 1);
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, magic), expected);
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), before + 1) << "second call should come from the cache";

  // Hashing without the magic check keeps its own entry.
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, std::nullopt), expected);
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), before + 2);
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, std::nullopt), expected);
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), before + 2);

  // Same contents, new modification time: read again.
  touchModifiedTime(file, 1000000000);
  // Size and contents are unchanged here, so a cache keyed on those alone would wrongly answer
  // without a read.
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, magic), expected);
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), before + 3);

  // New contents: the new digest.
  folder.write("model.gguf", "GGUF other bytes");
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, std::nullopt, magic), sha256sumOf(file));
}

TEST(GGUFFileDigestTest, ExpectedFingerprintAndStopRequest) {
  ScratchFolder folder("digest");
  const auto file = folder.write("model.gguf", "GGUF fingerprinted");
  auto fingerprint = GGUFFileDigest::Fingerprint::ofPath(file);
  ASSERT_TRUE(fingerprint);
  EXPECT_TRUE(fingerprint->isRegularFile);

  // A fingerprint one byte smaller than the file stands for a file that changed after it was
  // examined; the digest is then withheld.
  auto older = *fingerprint;
  older.size -= 1;
  const auto reads = GGUFFileDigest::completedFileReads();
  EXPECT_FALSE(GGUFFileDigest::sha256Hex(file, 1 << 20, older, GGUFFileDigest::magic));

  std::stop_source stop;
  stop.request_stop();
  // The fingerprint matches this time, so the stop request alone is the cause of the missing
  // digest.
  EXPECT_FALSE(GGUFFileDigest::sha256Hex(file, 1 << 20, fingerprint, GGUFFileDigest::magic, stop.get_token()));
  // Neither refused call may count as a completed read.
  EXPECT_EQ(GGUFFileDigest::completedFileReads(), reads);

  // The same fingerprint without a stop request succeeds, which shows that the refusals left no
  // lasting effect.
  EXPECT_EQ(GGUFFileDigest::sha256Hex(file, 1 << 20, fingerprint, GGUFFileDigest::magic), sha256sumOf(file));
}

TEST(GGUFFileDigestTest, OpenedFileKeepsItsPositionAfterTheMagic) {
  ScratchFolder folder("digest");
  const auto file = folder.write("model.gguf", "GGUFrest");
  auto outcome = GGUFFileDigest::openForHashing(file, 100, GGUFFileDigest::magic);
  auto* opened = std::get_if<GGUFFileDigest::OpenedRegularFile>(&outcome);
  ASSERT_NE(opened, nullptr);
  // The buffer is larger than the remainder on purpose: the file has 8 bytes, the magic took 4,
  // and a read that asks for 8 must return just the 4 that are left.
  char rest[8] = {};
  EXPECT_EQ(::read(opened->fileDescriptor(), rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "rest");
}

}  // namespace
}  // namespace dedava

namespace dedava {
namespace {

// The tiny model the build generates with the project's model tool.
TEST(TinyModelTest, HeaderAndDigestOfTheGeneratedModel) {
  const char* model = std::getenv("ZAREVE_TINY_MODEL");
  // Has to stop the test here, because the calls below would build a path or string from a null
  // pointer.
  ASSERT_NE(model, nullptr) << "ZAREVE_TINY_MODEL is not set; run through ctest";
  EXPECT_EQ(GGUFMetadata::declaredIdentity(model), (GGUFMetadata::DeclaredIdentity{"qwen2", "tiny-qwen2"}));
  EXPECT_EQ(ModelBytes::sha256Hex(model), sha256sumOf(model));
  EXPECT_EQ(ModelBytes::rejection(model), std::nullopt);
}

}  // namespace
}  // namespace dedava
