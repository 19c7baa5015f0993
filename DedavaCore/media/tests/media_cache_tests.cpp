/*
 * Checks how a recording is identified by a hash, which folder its cached files go to, and what
 * creating and removing those files touches on disk. The quick hash covers the size, the first MiB
 * and the last MiB, and the cache uses such hashes as file names. Most tests work in a scratch
 * folder and replace the drive lookup with a fixed root or a lambda; the linked-recording test
 * needs the real /dev/shm. The log sink and XDG_CACHE_HOME are shared by the whole process, so the
 * tests that change them put them back.
 */
#include "media/media_cache.h"

#include "foundation/cancellation.h"
#include "foundation/digest.h"
#include "testsupport/scratch_folder.h"
#include "foundation/core_log.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

constexpr std::size_t MiB = 1024 * 1024;

// The generator's sequence is fixed by the C++ standard, so the same seed gives the same bytes in
// every run.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The quick hash written out independently: size (little-endian), head, tail.
std::string expectedQuickHash(const std::string& content, std::size_t window) {
  std::string fed;
  std::uint64_t size = content.size();
  // Lowest byte first: a size of 258 becomes 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) fed += static_cast<char>((size >> (8 * i)) & 0xFF);
  fed += content.substr(0, window);
  // Content no longer than the window is fed once, as the head. One byte more and the tail is
  // added as well, overlapping the head by all but one byte of the window.
  if (window < content.size()) fed += content.substr(content.size() - window);
  return hexString(Sha256::of(fed));
}

TEST(MediaContentHash, QuickHashMatchesAnIndependentDigestTable) {
  ScratchFolder scratch;
  // The sizes sit around the 1 MiB window: just below, exact and just above, then one where head
  // and tail overlap by half, and one with a middle part that the quick hash does not see.
  const std::vector<std::size_t> sizes = {0, 1, MiB - 1, MiB, MiB + 1, MiB + MiB / 2, 3 * MiB + 17};
  for (std::size_t size : sizes) {
    std::string content = randomBytes(size, static_cast<unsigned>(size));
    fs::path file = scratch.write("r.bin", content);
    EXPECT_EQ(MediaContentHash::compute(file), expectedQuickHash(content, MiB)) << size;
    EXPECT_EQ(MediaContentHash::fullDigest(file), hexString(Sha256::of(content))) << size;
  }
  // An empty file still feeds its eight zero size bytes, so its hash is not the digest of no
  // input.
  EXPECT_EQ(MediaContentHash::compute(scratch.write("empty", "")),
            hexString(Sha256::of(std::string(8, '\0'))));
}

TEST(MediaContentHash, DifferentSizesNeverShareAHash) {
  ScratchFolder scratch;
  std::string content = randomBytes(3 * MiB, 7);
  auto longer = scratch.write("a", content);
  // Joins the first MiB to the last MiB plus one byte. Head and tail windows are the same as in
  // the longer file, so only the size that is hashed with them can tell the two apart.
  auto shorter = scratch.write("b", content.substr(0, MiB) + content.substr(content.size() - MiB - 1));
  EXPECT_NE(MediaContentHash::compute(longer), MediaContentHash::compute(shorter));
}

TEST(MediaContentHash, FullDigestReportsProgressAndHonoursCancellation) {
  ScratchFolder scratch;
  auto file = scratch.write("big", randomBytes(20 * MiB, 3));
  std::vector<double> fractions;
  MediaContentHash::fullDigest(file, [&](double f) { fractions.push_back(f); });
  // Fixes how often progress comes: three reports for 20 MiB, the last one exactly 1. A different
  // read block size can change this count.
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  std::vector<double> none;
  MediaContentHash::fullDigest(scratch.write("empty", ""), [&](double f) { none.push_back(f); });
  // An empty file brings no report at all, so callers must not wait for a final 1.0.
  EXPECT_TRUE(none.empty());
  std::stop_source stop;
  // The stop comes from inside the first progress call, so it has to be noticed while the file is
  // being read, not just at the start.
  EXPECT_THROW(MediaContentHash::fullDigest(file, [&](double) { stop.request_stop(); }, stop.get_token()),
               CancelledError);
}

TEST(MediaContentHash, SameBytesTable) {
  ScratchFolder scratch;
  std::string content = randomBytes(9 * MiB, 11);
  std::string changedAtEnd = content;
  // Flips one bit of the last byte and keeps the length, so the comparison has to read to the very
  // end to see it.
  changedAtEnd.back() ^= 1;
  auto a = scratch.write("a", content);
  EXPECT_TRUE(MediaContentHash::sameBytes(a, scratch.write("b", content)));
  EXPECT_FALSE(MediaContentHash::sameBytes(a, scratch.write("c", changedAtEnd)));
  EXPECT_FALSE(MediaContentHash::sameBytes(a, scratch.write("d", content.substr(1))));
  EXPECT_TRUE(MediaContentHash::sameBytes(scratch.write("e", ""), scratch.write("f", "")));
}

TEST(MediaContentHash, UnreadableFileNamesThePath) {
  try {
    MediaContentHash::compute("/nonexistent/recording.mov");
    FAIL();
  } catch (const MediaContentHashError& error) {
    EXPECT_STREQ(error.what(), "Couldn't read /nonexistent/recording.mov.");
  }
  // For an unreadable file the hash stored earlier is returned instead of an error, so a recording
  // that is out of reach keeps its identity. With nothing stored the result is empty.
  EXPECT_EQ(MediaCache::contentHash("/nonexistent/recording.mov", "stored"), "stored");
  EXPECT_EQ(MediaCache::contentHash("/nonexistent/recording.mov", std::nullopt), std::nullopt);
}

TEST(MediaCache, LocationTable) {
  ScratchFolder scratch;
  fs::path home = scratch.path() / "home-cache";
  fs::path drive = scratch.path() / "drive";
  fs::create_directories(drive);
  // The second member of Location is false when the home cache stands in for a drive that cannot
  // be used. With a fixed root or a usable drive it is true.
  EXPECT_EQ(MediaCache::fixed(home).location("/any/where.mov"), (MediaCache::Location{home, true}));
  MediaCache onDrive(home, [&](const fs::path&) { return std::optional<fs::path>(drive); });
  EXPECT_EQ(onDrive.location(drive / "a.mov"), (MediaCache::Location{drive / "Zareve Veduri Cache", true}));
  EXPECT_FALSE(fs::exists(drive / "Zareve Veduri Cache"));  // nothing is created by asking
  MediaCache unmounted(home, [&](const fs::path&) { return std::optional<fs::path>(scratch.path() / "gone"); });
  EXPECT_EQ(unmounted.location("/x.mov"), (MediaCache::Location{home, false}));
  // A plain file in place of the cache folder makes the drive unusable.
  std::ofstream(drive / "Zareve Veduri Cache") << "x";
  EXPECT_EQ(onDrive.location(drive / "a.mov"), (MediaCache::Location{home, false}));
}

TEST(MediaCache, OtherVolumeRoot) {
  EXPECT_EQ(MediaCache::otherVolumeRoot(Locations::home() / "Movies" / "not-yet" / "a.mov"), std::nullopt);
  struct stat proc {}, home {};
  ASSERT_EQ(::stat("/proc", &proc), 0);
  ASSERT_EQ(::stat(Locations::home().c_str(), &home), 0);
  // Skipped where /proc is not a separate file system. The expected answer is the mount point, not
  // the folder that holds the file.
  if (proc.st_dev != home.st_dev) {
    EXPECT_EQ(MediaCache::otherVolumeRoot("/proc/self/status"), fs::path("/proc"));
  }
}

// A recording reached through a link on one file system whose file lies on
// another: its cache goes to the drive the file is on. /dev/shm (a tmpfs of
// its own) holds the file; the link lies in the scratch folder.
TEST(MediaCache, ALinkedRecordingCachesOnTheDriveOfItsFile) {
  const fs::path drive = "/dev/shm";
  ScratchFolder scratch;
  struct stat onDrive {}, home {}, linkFolder {};
  ASSERT_EQ(::stat(drive.c_str(), &onDrive), 0) << "this test needs /dev/shm, the tmpfs every Linux system mounts";
  ASSERT_EQ(::stat(Locations::home().c_str(), &home), 0);
  ASSERT_EQ(::stat(scratch.path().c_str(), &linkFolder), 0);
  // On a shared file system the test would prove nothing, so these checks stop it instead of
  // letting it pass.
  ASSERT_NE(onDrive.st_dev, home.st_dev) << "/dev/shm must be a file system apart from the home folder's";
  ASSERT_NE(onDrive.st_dev, linkFolder.st_dev) << "/dev/shm must be a file system apart from the temporary folder's";
  const fs::path recordingFolder = drive / ("zareve-test-" + Uuid::random().text());
  fs::create_directories(recordingFolder);
  // Used as a scope guard: it points at a local variable, and its deleter removes the folder
  // instead of freeing memory. It also runs when an ASSERT leaves the test early. The error_code
  // overload keeps a failed removal from throwing during cleanup.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(&recordingFolder, [](const fs::path* path) {
    std::error_code ignored;
    fs::remove_all(*path, ignored);
  });
  std::ofstream(recordingFolder / "talk.mov") << randomBytes(4096, 5);
  const fs::path link = scratch.path() / "talk.mov";
  fs::create_symlink(recordingFolder / "talk.mov", link);

  // The link itself lies in the scratch folder, so looking at the link's own location would give
  // the wrong drive.
  EXPECT_EQ(MediaCache::otherVolumeRoot(link), drive);
  const MediaCache::Location location = MediaCache::production().location(link);
  EXPECT_EQ(location, (MediaCache::Location{drive / MediaCache::driveFolderName, true}));
  // The preview copy's folder can be made there (and goes again when this test made it).
  const bool wasThere = fs::exists(location.root);
  const fs::path previews = location.createDirectory(MediaCache::Kind::preview);
  EXPECT_TRUE(fs::is_directory(previews));
  EXPECT_TRUE(fs::is_regular_file(link));
  if (!wasThere) {
    std::error_code ignored;
    fs::remove_all(location.root, ignored);
  }
}

TEST(MediaCache, CreateDirectoryMarksTheRootAsCache) {
  ScratchFolder scratch;
  MediaCache::Location location{scratch.path() / "Zareve Veduri Cache", true};
  EXPECT_EQ(location.createDirectory(MediaCache::Kind::preview), location.root / "preview");
  EXPECT_TRUE(fs::is_directory(location.root / "preview"));
  std::ifstream tag(location.root / "CACHEDIR.TAG");
  std::string firstLine;
  std::getline(tag, firstLine);
  // The fixed first line by which backup programs recognise a cache folder they may skip.
  EXPECT_EQ(firstLine, "Signature: 8a477f597d28d172789f06886806bc55");
  const std::string hash(64, 'a');
  EXPECT_EQ(location.file(MediaCache::Kind::joined, hash), location.root / "joined" / (hash + ".mp4"));
  // The hash becomes a file name, so it must be exactly 64 lowercase hex digits. Empty text, a
  // path, capitals and 63 digits are refused before a path is built from them.
  for (const std::string& bad : std::vector<std::string>{"", "../../etc", std::string(64, 'A'), std::string(63, 'a')}) {
    EXPECT_THROW(location.file(MediaCache::Kind::preview, bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(MediaCache::kindFromRawValue("joined"), MediaCache::Kind::joined);
  EXPECT_EQ(MediaCache::kindFromRawValue("Joined"), std::nullopt);
}

// The cache's tag and its folders replaced by links: the tag is written
// through none (a dangling link leaves its target unmade, a link to a file
// leaves that file as it was), and a folder of the program's own cache that
// is a link is refused rather than made or written through.
TEST(MediaCache, TheCachesFilesAndFoldersAreNeverWrittenThroughALink) {
  ScratchFolder scratch;
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";
  MediaCache::Location location{scratch.path() / "cache", true};
  fs::create_directories(location.root);
  // A dangling link: opening it for writing in the ordinary way would create the file it points
  // to.
  fs::create_symlink(outside / "made-through-the-link", location.root / "CACHEDIR.TAG");
  EXPECT_EQ(location.createDirectory(MediaCache::Kind::preview), location.root / "preview");
  EXPECT_FALSE(fs::exists(outside / "made-through-the-link"));
  fs::remove(location.root / "CACHEDIR.TAG");
  fs::create_symlink(outside / "kept", location.root / "CACHEDIR.TAG");
  // The second call meets a link to an existing file, whose content must survive.
  location.createDirectory(MediaCache::Kind::joined);
  std::ifstream kept(outside / "kept");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");

  const char* previous = std::getenv("XDG_CACHE_HOME");
  // Copied at once, because a later setenv may invalidate the pointer from getenv. After this,
  // previous just tells whether the variable was set, since unset and empty are restored
  // differently.
  const std::string before = previous ? previous : "";
  ::setenv("XDG_CACHE_HOME", (scratch.path() / "caches").c_str(), 1);
  fs::create_directories(scratch.path() / "caches" / "zareve-veduri");
  // standardRoot has to be asked after the variable is changed, or the link would be placed in the
  // real cache folder.
  fs::create_directory_symlink(outside, MediaCache::standardRoot());
  MediaCache::Location own{MediaCache::standardRoot(), true};
  // This check lets the test go on when it fails, so the environment is restored either way.
  EXPECT_ANY_THROW(own.createDirectory(MediaCache::Kind::preview));
  if (previous) {
    ::setenv("XDG_CACHE_HOME", before.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  EXPECT_FALSE(fs::exists(outside / "preview"));
  EXPECT_FALSE(fs::exists(outside / "CACHEDIR.TAG"));
}

TEST(MediaCache, RemoveDeletesOnlyTheRecordingsEntries) {
  ScratchFolder scratch;
  MediaCache cache = MediaCache::fixed(scratch.path());
  auto location = cache.location("/r.mov");
  location.createDirectory(MediaCache::Kind::preview);
  location.createDirectory(MediaCache::Kind::joined);
  const std::string hash = hexString(Sha256::of("recording"));
  const std::string other = hexString(Sha256::of("other"));
  auto preview = location.directory(MediaCache::Kind::preview);
  auto joined = location.directory(MediaCache::Kind::joined);
  // The first two names belong to the recording. The third merely begins with its hash, so a match
  // needs the dot that follows. The hidden file is there for the empty hash, where hash plus dot
  // would match its name.
  for (const auto& name :
       std::vector<std::string>{hash + ".mp4", hash + ".partial.mp4", hash + "x.mp4", other + ".mp4", ".hidden"}) {
    std::ofstream(preview / name) << "x";
  }
  fs::create_directories(joined / "chapters-1");
  std::ofstream(joined / "chapters-1" / "joined.mp4") << "x";

  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  // A hash that is empty or cut short is refused: the call logs one line and deletes nothing, not
  // even the joined file named in the second argument.
  cache.remove("", joined / "chapters-1" / "joined.mp4");
  cache.remove(hash.substr(0, 10), "/r.mov");
  // Clears the sink before the local vector that it writes to goes out of scope.
  CoreLog::setSinkForTesting({});
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(fs::exists(preview / ".hidden"));
  EXPECT_TRUE(fs::exists(joined / "chapters-1"));

  // With a valid hash, the folder in the joined cache that holds the given file goes as a whole,
  // along with the finished and the partial preview.
  cache.remove(hash, joined / "chapters-1" / "joined.mp4");
  EXPECT_FALSE(fs::exists(joined / "chapters-1"));
  EXPECT_FALSE(fs::exists(preview / (hash + ".mp4")));
  EXPECT_FALSE(fs::exists(preview / (hash + ".partial.mp4")));
  EXPECT_TRUE(fs::exists(preview / (hash + "x.mp4")));
  EXPECT_TRUE(fs::exists(preview / (other + ".mp4")));
}

}  // namespace
}  // namespace dedava
