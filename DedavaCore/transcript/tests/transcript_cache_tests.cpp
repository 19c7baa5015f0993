/*
 * Exercises an on-disk transcript cache that keeps one JSON file per pair of identity and quick
 * hash, together with a digest of the source bytes. A load first reads and decodes the entry, and
 * then calls the supplied digest function to confirm that the source is the same. Trouble reaches
 * the caller as a missing result or an unwritten entry plus a log line, not as an exception. The
 * fixture therefore captures the log and counts digest calls, so that tests can tell how far a
 * load got.
 */
#include "transcript/transcript_cache.h"

#include "foundation/cancellation.h"
#include "foundation/json_codec.h"
#include "foundation/core_log.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Keys must be 64 lower-case hexadecimal characters, so these constants are built to that length.
// The different last character leaves room for a second valid hash with the same first 63.
const std::string hashA = std::string(63, 'a') + "1";
const std::string identityX = std::string(64, 'c');
const std::string identityY = std::string(64, 'd');
const std::string digestOne = std::string(64, 'e');
const std::string digestTwo = std::string(64, 'f');

// The text marks which save a later load has read. The word list stays the same whatever text is
// passed.
Transcript sampleTranscript(std::string text = "hello there") {
  TranscriptSegment segment{1, 0.5, 2.25, std::move(text), {}, {}, std::vector<TranscriptWord>{{0.5, 1, "hello", 0.9}}};
  return Transcript({segment}, "en", "speech-model", std::string(64, 'b'));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the caller goes on to load it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test its own root folder and its own list of log lines. The helpers build entry paths
// and digest functions; members are fresh for every test because GoogleTest makes a new fixture
// object each time.
class TranscriptCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::freshTestFolder("zareve-transcript-cache");
    // The root must not exist yet, so that tests can see the cache create it.
    fs::remove_all(root_);
    // The sink holds a pointer to this fixture, which is why TearDown has to remove it: a line
    // logged later would be appended to a destroyed vector.
    CoreLog::setSinkForTesting([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    CoreLog::setSinkForTesting({});
    fs::remove_all(root_);
  }

  // Repeats the layout the cache uses on disk. If that layout changes, this must change with it,
  // or the tests that plant or inspect files will look in the wrong place.
  fs::path entry(const std::string& identity, const std::string& hash) const {
    return root_ / identity / (hash + ".json");
  }

  // A digest function that counts its calls.
  std::function<std::string()> digest(std::string value) {
    // The value is copied but the counter is reached through this, so the function may be called
    // only while the fixture is alive.
    return [this, value] {
      ++digestCalls_;
      return value;
    };
  }

  fs::path root_;
  std::vector<std::string> lines_;
  int digestCalls_ = 0;
};

TEST_F(TranscriptCacheTest, GivenRootIsUsedAsIsAndCreatedAtOnce) {
  TranscriptCache cache(root_ / "nested" / "root");
  EXPECT_EQ(cache.rootURL(), root_ / "nested" / "root");
  EXPECT_TRUE(fs::is_directory(root_ / "nested" / "root"));
}

TEST_F(TranscriptCacheTest, DefaultRootIsDedavaTranscriptsInApplicationSupport) {
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // run. Afterwards the pointer is just compared with null, to tell an unset variable from an
  // empty one.
  std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(TranscriptCache::defaultRoot(), root_ / "data" / "zareve-veduri" / "transcripts");
  if (previous) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// With no entry there is nothing to confirm, so the source is not hashed. A miss is normal and
// must not fill the log.
TEST_F(TranscriptCacheTest, MissIsSilentAndNeverAsksForTheDigest) {
  TranscriptCache cache(root_);
  EXPECT_FALSE(cache.load(hashA, identityX, digest(digestOne)));
  EXPECT_EQ(digestCalls_, 0);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TranscriptCacheTest, SavedEntryLoadsBackWithTheSameDigest) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  auto loaded = cache.load(hashA, identityX, digest(digestOne));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, sampleTranscript());
  // One confirmation per load is enough; a higher count would mean that the source is hashed again
  // for nothing.
  EXPECT_EQ(digestCalls_, 1);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TranscriptCacheTest, FileIsOneLineWithSourceDigestFirstAndSortedTranscriptKeys) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  std::string bytes = readFile(entry(identityX, hashA));
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(bytes.rfind("{\"sourceDigest\":\"" + digestOne + "\",\"transcript\":{", 0), 0u) << bytes;
  Json json = parseJson(bytes);
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(dumpJsonCompact(json["transcript"]), dumpJsonCompact(sampleTranscript().toJson()));
  // Alphabetical order of the keys keeps the bytes the same for the same transcript.
  EXPECT_LT(bytes.find("\"language\""), bytes.find("\"modelIdentifier\""));
}

TEST_F(TranscriptCacheTest, EachIdentitySeesOnlyItsOwnEntry) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript("for x"), hashA, identityX, digestOne);
  cache.save(sampleTranscript("for y"), hashA, identityY, digestOne);
  EXPECT_TRUE(fs::exists(entry(identityX, hashA)));
  EXPECT_TRUE(fs::exists(entry(identityY, hashA)));
  EXPECT_EQ(cache.load(hashA, identityX, digest(digestOne))->segments()[0].text, "for x");
  EXPECT_EQ(cache.load(hashA, identityY, digest(digestOne))->segments()[0].text, "for y");
}

// An entry is the cache's own file: one linked from elsewhere (another
// identity's entry, say) or a FIFO is not reused and not waited on, and the
// log says why; the next save writes an entry of its own in its place.
TEST_F(TranscriptCacheTest, AnEntryThatIsALinkOrAFifoIsNotReused) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript("for y"), hashA, identityY, digestOne);
  fs::create_directories(entry(identityX, hashA).parent_path());
  // Following this link would return the transcript of identity Y to a caller asking for identity
  // X.
  fs::create_symlink(entry(identityY, hashA), entry(identityX, hashA));
  EXPECT_FALSE(cache.load(hashA, identityX, digest(digestOne)));
  const std::string fifoHash = std::string(63, 'a') + "2";
  testing::makeFifo(entry(identityX, fifoHash));
  // Opening a FIFO for reading normally blocks until a writer appears, so the load runs inside a
  // helper that notices waiting.
  EXPECT_FALSE(testing::readsWithoutWaiting(entry(identityX, fifoHash),
                                            [&] { return cache.load(fifoHash, identityX, digest(digestOne)); }));
  EXPECT_EQ(digestCalls_, 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "ERROR: TranscriptCache.load: the entry " + entry(identityX, hashA).string() +
                            " was not read: it is a link, not a file; it is not reused\n",
                        "ERROR: TranscriptCache.load: the entry " + entry(identityX, fifoHash).string() +
                            " was not read: it is a FIFO, not a file; it is not reused\n"}));
  // The save has to replace the link itself. Writing through it would overwrite the entry of
  // identity Y, which the last check would show as "for x".
  cache.save(sampleTranscript("for x"), hashA, identityX, digestOne);
  EXPECT_EQ(cache.load(hashA, identityX, digest(digestOne))->segments()[0].text, "for x");
  EXPECT_EQ(cache.load(hashA, identityY, digest(digestOne))->segments()[0].text, "for y");
}

TEST_F(TranscriptCacheTest, DifferentBytesWithTheSameQuickHashAreNotReused) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  EXPECT_FALSE(cache.load(hashA, identityX, digest(digestTwo)));
  ASSERT_EQ(lines_.size(), 1u);
  // This line has no ERROR prefix: two sources sharing a quick hash is an expected case, not a
  // failure.
  EXPECT_EQ(lines_[0], "TranscriptCache.load: entry " + hashA +
                           " was made from different bytes with the same size, head and tail; transcribing again\n");
  // The mismatching entry stays on disk until the next save replaces it.
  EXPECT_TRUE(fs::exists(entry(identityX, hashA)));

  // The caller transcribes again and its save replaces the entry.
  cache.save(sampleTranscript("again"), hashA, identityX, digestTwo);
  EXPECT_EQ(cache.load(hashA, identityX, digest(digestTwo))->segments()[0].text, "again");
}

// Exceptions from the digest function are caught inside load, cancellation included. The caller
// sees a plain miss and the log carries the reason.
TEST_F(TranscriptCacheTest, DigestThatCannotBeComputedLeavesTheEntryUnused) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  struct Case {
    std::function<std::string()> digest;
    std::string description;
  };
  std::vector<Case> cases{
      {[]() -> std::string { throw std::runtime_error("The recording could not be read."); },
       "The recording could not be read."},
      {[]() -> std::string { throw CancelledError(); }, "The operation was cancelled."},
  };
  for (const auto& c : cases) {
    lines_.clear();
    EXPECT_FALSE(cache.load(hashA, identityX, c.digest));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "ERROR: TranscriptCache.load: couldn't confirm entry " + hashA +
                             " against its source, so it isn't reused: " + c.description + "\n");
  }
}

TEST_F(TranscriptCacheTest, UnreadableEntriesAreDiscardedWithTheDecoderText) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  Json stale = parseJson(readFile(entry(identityX, hashA)));
  // The schema in use is 11, as the expected message for the newer file shows, so 10 is too old
  // and 12 is too new.
  stale["transcript"]["schemaVersion"] = 10;
  Json newer = stale;
  newer["transcript"]["schemaVersion"] = 12;
  // This copy still carries schema version 10, yet the error expected for it is the missing
  // digest. It thus also fixes the order of checks: the digest field is read before the
  // transcript.
  Json noDigest = stale;
  noDigest.erase("sourceDigest");

  struct Case {
    std::string bytes;
    std::string description;
  };
  std::vector<Case> cases{
      {dumpJsonCompact(stale), std::string(TranscriptStaleSchemaError::message)},
      {dumpJsonCompact(newer), SchemaVersionError::fileFromNewerApp("TranscriptCache", 12, 11).description()},
      {dumpJsonCompact(noDigest), "The value at \"transcript cache entry.sourceDigest\" is missing."},
  };
  for (const auto& c : cases) {
    writeFile(entry(identityX, hashA), c.bytes);
    lines_.clear();
    EXPECT_FALSE(cache.load(hashA, identityX, digest(digestOne)));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "ERROR: TranscriptCache.load: discarding unreadable entry " + hashA + " under " +
                             identityX + ": " + c.description + "\n");
    // Discarding means that the entry is ignored, not deleted.
    EXPECT_TRUE(fs::exists(entry(identityX, hashA)));
  }
  writeFile(entry(identityX, hashA), "{not json");
  lines_.clear();
  EXPECT_FALSE(cache.load(hashA, identityX, digest(digestOne)));
  ASSERT_EQ(lines_.size(), 1u);
  // The rest of the line is the JSON parser's own text, so just the beginning is compared.
  EXPECT_EQ(lines_[0].rfind("ERROR: TranscriptCache.load: discarding unreadable entry " + hashA, 0), 0u);
  EXPECT_EQ(digestCalls_, 0);
}

TEST_F(TranscriptCacheTest, SaveDuringTheDigestWaitRunsAndLoadKeepsWhatItRead) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript("first"), hashA, identityX, digestOne);
  auto loaded = cache.load(hashA, identityX, [&] {
    // Saves the same entry while load is waiting for the digest. If load held a lock that save
    // also needs, this would hang; if it read the file after the digest, it would return "second".
    cache.save(sampleTranscript("second"), hashA, identityX, digestOne);
    return digestOne;
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->segments()[0].text, "first");
  EXPECT_EQ(cache.load(hashA, identityX, digest(digestOne))->segments()[0].text, "second");
}

TEST_F(TranscriptCacheTest, SaveRecreatesFoldersDeletedAfterStart) {
  TranscriptCache cache(root_);
  // The constructor already made the root, so save has to create the whole path again by itself.
  fs::remove_all(root_);
  cache.save(sampleTranscript(), hashA, identityX, digestOne);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(cache.load(hashA, identityX, digest(digestOne)));
}

TEST_F(TranscriptCacheTest, KeysThatCannotNameAFileAreMisses) {
  TranscriptCache cache(root_ / "cache");
  // In order: a path that climbs out of the cache, upper-case letters, one character too few, an
  // empty key and one too many.
  std::vector<std::string> badKeys{"../../escape", std::string(64, 'A'), std::string(63, 'a'), "", hashA + "0"};
  for (const auto& bad : badKeys) {
    lines_.clear();
    cache.save(sampleTranscript(), bad, identityX, digestOne);
    cache.save(sampleTranscript(), hashA, bad, digestOne);
    EXPECT_FALSE(cache.load(bad, identityX, digest(digestOne)));
    EXPECT_FALSE(cache.load(hashA, bad, digest(digestOne)));
    // The two lines come from the two saves, one with a bad hash and one with a bad identity. The
    // two loads are silent misses.
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_NE(lines_[0].find("TranscriptCache.save: could not write "), std::string::npos);
    EXPECT_NE(lines_[0].find("must each be 64 lower-case hexadecimal characters"), std::string::npos);
  }
  EXPECT_EQ(digestCalls_, 0);
  EXPECT_TRUE(fs::is_empty(root_ / "cache"));
  // "../../escape" under an identity folder would resolve to this path, which is why the cache
  // sits one level below the test root.
  EXPECT_FALSE(fs::exists(root_ / "escape.json"));
}

TEST_F(TranscriptCacheTest, FailedSaveLogsAndKeepsTheEarlierEntry) {
  TranscriptCache cache(root_);
  cache.save(sampleTranscript("kept"), hashA, identityX, digestOne);
  // A folder where the entry file should go makes the replacement fail.
  fs::path blocked = entry(identityY, hashA);
  // The inner folder keeps the blocking one non-empty, so it cannot simply be removed to make way
  // for the file either.
  fs::create_directories(blocked / "occupied");
  cache.save(sampleTranscript(), hashA, identityY, digestOne);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("ERROR: TranscriptCache.save: could not write " + hashA + " under " + identityY + ": ", 0),
            0u);

  // The identity folder is a file: the folder cannot be made; the other entry stays.
  lines_.clear();
  // Made of valid hexadecimal characters, so the key check passes and the failure comes from the
  // file system.
  const std::string identityZ = std::string(64, '9');
  writeFile(root_ / identityZ, "not a folder");
  cache.save(sampleTranscript(), hashA, identityZ, digestOne);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("ERROR: TranscriptCache.save: could not write " + hashA + " under " + identityZ + ": ", 0),
            0u);
  EXPECT_EQ(cache.load(hashA, identityX, digest(digestOne))->segments()[0].text, "kept");
}

TEST_F(TranscriptCacheTest, FailedEncodeWritesNothing) {
  TranscriptCache cache(root_);
  // JSON has no number for infinity, so encoding fails. The missing file shows that no partial
  // entry is left behind.
  TranscriptSegment broken{1, 0, std::numeric_limits<double>::infinity(), "x", {}, {}, {}};
  cache.save(Transcript({broken}, "en", "m"), hashA, identityX, digestOne);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("ERROR: TranscriptCache.save: could not write " + hashA, 0), 0u);
  EXPECT_FALSE(fs::exists(entry(identityX, hashA)));
}

}  // namespace
}  // namespace dedava
