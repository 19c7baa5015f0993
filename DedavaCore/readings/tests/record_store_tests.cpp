/*
 * Tests how a record is saved to, loaded from and discarded from a package folder on disk. Each
 * test gets its own fresh package, plants bytes directly or through the store, and then checks
 * both the answer and the file left behind. A load reports the record as absent, stale or current,
 * or throws. The write tests check that a refused or failed save keeps the earlier file and that a
 * deleted package is not brought back. The golden file is compared byte by byte, so a change in
 * JSON formatting also fails here.
 */
#include "foundation/json_codec.h"
#include "readings/record_store.h"

#include "foundation/durable_file.h"
#include "readings/tests/fixture_folder.h"
#include "readings/tests/golden_record.h"
#include "readings/tests/reading_fixtures.h"
#include "runtime/package_folder.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/test_folder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava::TranscriptReader {
namespace {

namespace fs = std::filesystem;
using fixtures::fixtureFolder;
using fixtures::goldenRecord;
using fixtures::goldenSource;

std::string readFile(const fs::path& file) { return DurableFile::read(file, dedava::testing::anyTestFile()); }

// Writes past the store, so a test can plant content that the store would not write. The stream is
// a temporary that closes at the end of its statement, so the bytes are in the file before the
// next load.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { package_ = dedava::testing::freshTestFolder("reading-store") / "Talk.dedava"; fs::create_directories(package_); }
  // Removes the parent, which is the whole test folder, and not just the package inside it.
  void TearDown() override { fs::remove_all(package_.parent_path()); }

  // Asks the store for the path; the literal path is pinned once, in the test of absent and stale
  // records.
  fs::path file() const { return RecordStore::url(package_, goldenSource()); }

  // The message of the store error a load of `bytes` throws.
  std::string loadError(const std::string& bytes) {
    writeFile(file(), bytes);
    // Only a RecordStoreError is caught. A JsonDecodeError leaves this helper and fails the test,
    // which keeps the two kinds of load failure apart.
    try {
      RecordStore::load(package_, goldenSource());
    } catch (const RecordStoreError& error) {
      EXPECT_EQ(error.kind(), RecordStoreError::Kind::corruptData);
      return error.what();
    }
    // Reached only when the load returns. The empty string then fails the caller's comparison as
    // well.
    ADD_FAILURE() << "the load succeeded";
    return {};
  }

  fs::path package_;
};

// Checks the saved file and the record built in code against each other, then shows that save and
// commit both reproduce the file exactly. A change to the record therefore needs a matching change
// to the saved file.
TEST_F(RecordStoreTest, GoldenRecordRoundTripsAndSavesToIdenticalBytes) {
  const std::string golden = readFile(fixtureFolder / "golden-record.json");
  writeFile(file(), golden);
  const auto loaded = RecordStore::load(package_, goldenSource());
  ASSERT_NE(loaded.currentRecord(), nullptr);
  EXPECT_EQ(*loaded.currentRecord(), goldenRecord());
  EXPECT_EQ(loaded, RecordStore::Loaded::current(goldenRecord()));

  RecordStore::save(*loaded.currentRecord(), package_);
  EXPECT_EQ(readFile(file()), golden);
  RecordStore::commit(*loaded.currentRecord(), package_);
  EXPECT_EQ(readFile(file()), golden);
}

TEST_F(RecordStoreTest, LowerCaseIdentifiersAreWrittenBackUpperCase) {
  std::string golden = readFile(fixtureFolder / "golden-record.json");
  std::string lower(fixtures::goldenSourceText);
  // tolower needs a value in the range of unsigned char, and a plain char may be negative, hence
  // the inner cast.
  for (auto& character : lower) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  const auto clipText = goldenRecord().sections[1].clips[0].id.text();
  std::string lowerClip = clipText;
  for (auto& character : lowerClip) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  std::string edited = golden;
  for (const auto& [from, to] : {std::pair{std::string(fixtures::goldenSourceText), lower}, std::pair{clipText, lowerClip}}) {
    // Both texts have the same length, so replacing in place shifts nothing and the search can go
    // on from the next character.
    for (auto at = edited.find(from); at != std::string::npos; at = edited.find(from, at + 1)) edited.replace(at, from.size(), to);
  }
  // Makes sure the edit changed something; otherwise the rest would only repeat the plain round
  // trip.
  ASSERT_NE(edited, golden);
  writeFile(file(), edited);
  const auto loaded = RecordStore::load(package_, goldenSource());
  ASSERT_NE(loaded.currentRecord(), nullptr);
  EXPECT_EQ(*loaded.currentRecord(), goldenRecord());
  RecordStore::save(*loaded.currentRecord(), package_);
  EXPECT_EQ(readFile(file()), golden);
}

TEST_F(RecordStoreTest, DecodingRefusesBrokenStoredValues) {
  const Json golden = parseJson(readFile(fixtureFolder / "golden-record.json"));
  // Each edit damages one place in the valid record. A disposition or outcome must have exactly
  // one case, so none and two are both refused; a range may not run backwards, as 13 to 12 does;
  // and a whole-number parameter does not accept 600.5.
  const struct {
    const char* name;
    void (*edit)(Json&);
  } cases[] = {
      {"a disposition with no case member", [](Json& json) { json["sections"][0]["proposals"][1]["events"][0]["disposition"] = Json::object(); }},
      {"a disposition with two case members",
       [](Json& json) { json["sections"][0]["proposals"][1]["events"][0]["disposition"]["unresolved"] = Json::object(); }},
      {"a kept outcome holding a note", [](Json& json) { json["sections"][0]["endingChecks"][0]["outcome"] = {{"kept", {{"note", 1}}}, {"moved", Json::object()}}; }},
      {"owned rows [13, 12]", [](Json& json) { json["sections"][1]["section"]["ownedRows"] = {13, 12}; }},
      {"a boundary without a quote", [](Json& json) { json["sections"][0]["proposals"][0]["entry"]["ending"].erase("quote"); }},
      {"an upper-case failure class",
       [](Json& json) { json["sections"][0]["proposals"][2]["events"][0]["disposition"]["unresolved"]["_0"]["failureClass"] = "FocusNotOwned"; }},
      {"600.5 owned units", [](Json& json) { json["parameters"]["maximumOwnedUnits"] = 600.5; }},
      {"a missing parameter", [](Json& json) { json["parameters"].erase("correctionReserveTokens"); }},
      {"a missing member", [](Json& json) { json.erase("isCancelled"); }},
  };
  for (const auto& broken : cases) {
    // Starts from a fresh copy, so one edit cannot hide or cause the result of the next.
    Json json = golden;
    broken.edit(json);
    EXPECT_THROW(decodeJson<Record>(json), JsonDecodeError) << broken.name;
  }

  // What decodes: a stray member of a case object, a range with a third
  // element, null for an absent count, whole seconds.
  const struct {
    const char* name;
    void (*edit)(Json&);
  } tolerated[] = {
      {"a kept outcome with a note beside it", [](Json& json) { json["sections"][0]["endingChecks"][0]["outcome"]["note"] = 1; }},
      {"[3, 9, 20]", [](Json& json) { json["sections"][1]["section"]["ownedRows"] = {5, 9, 20}; }},
      {"a null match count",
       [](Json& json) { json["sections"][0]["proposals"][2]["events"][0]["disposition"]["unresolved"]["_0"]["matchCount"] = nullptr; }},
      {"a hand-added clip member", [](Json& json) { json["sections"][1]["clips"][0]["note"] = "mine"; }},
      {"whole seconds", [](Json& json) { json["parameters"]["leadingContextSeconds"] = 90; }},
  };
  // These edits must give a record equal to the golden one. For example, {5, 9, 20} decodes as 5
  // to 9 because the third element is ignored, and a whole 90 is accepted where seconds may have a
  // fraction.
  for (const auto& edit : tolerated) {
    Json json = golden;
    edit.edit(json);
    EXPECT_EQ(decodeJson<Record>(json), goldenRecord()) << edit.name;
  }
  // A note inside the kept object is ignored, just like the note beside it above. It is a second
  // case member that gets an outcome refused.
  Json kept = golden;
  kept["sections"][0]["endingChecks"][0]["outcome"] = {{"kept", {{"note", 1}}}};
  EXPECT_EQ(decodeJson<Record>(kept), goldenRecord());
  Json wide = golden;
  // Changes the lower bound as well, to show that the first two elements are really read from the
  // file: the result is 3 to 9.
  wide["sections"][1]["section"]["ownedRows"] = {3, 9, 20};
  EXPECT_EQ(decodeJson<Record>(wide).sections[1].section.ownedRows, (IndexRange{3, 9}));
}

TEST_F(RecordStoreTest, AbsentStaleAndRefusedEnvelopes) {
  fs::remove_all(package_ / "clip-reader");
  // Loading a missing record is not an error, and it must not create the folder; the save below
  // does that.
  EXPECT_TRUE(RecordStore::load(package_, goldenSource()).isAbsent());
  EXPECT_FALSE(fs::exists(package_ / "clip-reader"));
  RecordStore::save(goldenRecord(), package_);
  EXPECT_EQ(file(), package_ / "clip-reader" / (std::string(fixtures::goldenSourceText) + ".json"));
  EXPECT_TRUE(fs::is_regular_file(file()));

  writeFile(file(), R"({"schemaVersion":3})");
  EXPECT_EQ(RecordStore::load(package_, goldenSource()), RecordStore::Loaded::stale(3));
  // The version is judged before the rest is decoded, so an older record counts as stale even when
  // its sections could not be read.
  writeFile(file(), R"({"schemaVersion":6,"sections":"nonsense"})");
  EXPECT_EQ(RecordStore::load(package_, goldenSource()).staleVersion(), 6);

  const std::string name = std::string(fixtures::goldenSourceText) + ".json";
  // Zero and negative versions are refused as corrupt and not reported as stale, although they are
  // lower than 7.
  EXPECT_EQ(loadError(R"({"schemaVersion":0})"), name + " has invalid clip-reader schema 0; schema versions must be positive.");
  EXPECT_EQ(loadError(R"({"schemaVersion":-2})"), name + " has invalid clip-reader schema -2; schema versions must be positive.");
  // A newer version is an error too, so only versions 1 to 6 count as stale.
  EXPECT_EQ(loadError(R"({"schemaVersion":8})"),
            name + " is clip-reader schema 8, written by a newer build; this build speaks 7.");
  EXPECT_EQ(loadError("[1, 2]"),
            name + " is not a clip-reader record: The value at \"document\" should be an object but is a list.");
  EXPECT_EQ(loadError(R"({"version":7})"),
            name + " is not a clip-reader record: The value at \"document.schemaVersion\" is missing.");
  // The version must be a whole JSON number: "7" as text and 7.5 are both refused. Only the start
  // of the message is compared, because the rest depends on the input.
  for (const char* notRecord : {"not json", R"({"schemaVersion":"7"})", R"({"schemaVersion":7.5})"}) {
    const std::string message = loadError(notRecord);
    EXPECT_TRUE(message.starts_with(name + " is not a clip-reader record: The ")) << message;
  }
}

// Once the version is the current one, a fault in the body arrives as the decoder's own error and
// not as a RecordStoreError. The message must still name the missing member.
TEST_F(RecordStoreTest, MissingRecordMemberPassesTheDecoderErrorThrough) {
  Json json = goldenRecord().toJson();
  json.erase("inputDigest");
  writeFile(file(), dumpJsonPretty(json));
  try {
    RecordStore::load(package_, goldenSource());
    ADD_FAILURE() << "the load succeeded";
  } catch (const JsonDecodeError& error) {
    EXPECT_NE(std::string(error.what()).find("inputDigest"), std::string::npos) << error.what();
  }
}

TEST_F(RecordStoreTest, DiscardDeletesOnlyAStaleRecord) {
  // Returns the message of the refusal. If the discard goes through, "no error" is returned and
  // the comparison fails.
  const auto refused = [&] {
    try {
      RecordStore::discardStale(package_, goldenSource());
    } catch (const RecordStoreError& error) {
      EXPECT_EQ(error.kind(), RecordStoreError::Kind::writeNotPermitted);
      return std::string(error.what());
    }
    return std::string("no error");
  };
  // Nothing is stored yet, and a missing record is refused with the same words as a current one.
  EXPECT_EQ(refused(), "Only a stale clip-reader record can be discarded.");
  RecordStore::save(goldenRecord(), package_);
  EXPECT_EQ(refused(), "Only a stale clip-reader record can be discarded.");
  EXPECT_TRUE(fs::exists(file()));

  // A record from a newer build must survive as well, so the file has to be there after the
  // refusal.
  writeFile(file(), R"({"schemaVersion":8})");
  EXPECT_THROW(RecordStore::discardStale(package_, goldenSource()), RecordStoreError);
  EXPECT_TRUE(fs::exists(file()));

  // Version 2 is stale, so this discard succeeds, and a later load finds no record.
  writeFile(file(), R"({"schemaVersion":2})");
  RecordStore::discardStale(package_, goldenSource());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(RecordStore::load(package_, goldenSource()).isAbsent());
}

TEST_F(RecordStoreTest, DeletedPackageIsReportedAndNotRecreated) {
  fs::remove_all(package_);
  // Save and commit must both notice the missing package. Creating parent folders while writing
  // would bring the deleted package back as a folder with only a record in it.
  for (const bool committed : {false, true}) {
    try {
      committed ? RecordStore::commit(goldenRecord(), package_) : RecordStore::save(goldenRecord(), package_);
      ADD_FAILURE() << "the save succeeded";
    } catch (const DedavaPackageMissingError& error) {
      EXPECT_EQ(error.folderURL(), package_);
    }
    EXPECT_FALSE(fs::exists(package_));
  }
}

TEST_F(RecordStoreTest, UnencodableRecordWritesNothing) {
  RecordStore::save(goldenRecord(), package_);
  const std::string before = readFile(file());
  auto record = goldenRecord();
  // JSON has no way to write infinity, so encoding fails. It has to fail before the file is
  // touched, which the unchanged bytes below confirm.
  record.sections[1].clips[0].end = std::numeric_limits<double>::infinity();
  EXPECT_THROW(RecordStore::save(record, package_), JsonEncodeError);
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(RecordStoreTest, FailedWriteLeavesThePreviousFileWhole) {
  auto small = goldenRecord();
  // Without sections the record fits under the limit of 4096 bytes, while the full golden record
  // does not, so the second save fails during the write.
  small.sections.clear();
  RecordStore::save(small, package_);
  const std::string before = readFile(file());
  ASSERT_LT(before.size(), 4096u);
  std::string error;
  dedava::testing::underFileSizeLimit(4096, [&] {
    // The error is caught inside the callback and its text kept outside, so it does not have to
    // pass through the helper that sets the limit.
    try {
      RecordStore::save(goldenRecord(), package_);
    } catch (const DurableFileError& failure) {
      error = failure.what();
    }
  });
  EXPECT_TRUE(error.starts_with("Could not write ")) << error;
  EXPECT_EQ(readFile(file()), before);
  // Exactly one entry may remain in the folder, so the failed write must not leave a partial file
  // beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(package_ / "clip-reader"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace dedava::TranscriptReader
