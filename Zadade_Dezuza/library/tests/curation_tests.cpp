/*
 * Checks how a session's clip removals are read and written through DezuzaCurationStore, with a
 * scratch folder in the place of the session folder. Damaged or unusual bytes are written straight
 * into the store's file for load to meet, while save is judged by the file's contents or by
 * loading them back. A removal maps a UUID to a reason, and both load and save refuse a reason
 * that is only white space.
 */
#include "library/dezuza_curation.h"

#include "foundation/durable_file.h"
#include "project/project_package.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// One UUID in two spellings: a load error quotes the key as the file has it, while saved files and
// save errors use upper case.
const char* const lowerID = "6f1c2b3a-4d5e-4f60-8a71-92b3c4d5e6f7";
const char* const upperID = "6F1C2B3A-4D5E-4F60-8A71-92B3C4D5E6F7";

// Only a JsonDecodeError is turned into text. Another exception type escapes and fails the test,
// so the type is checked along with the wording.
std::string loadFailure(const fs::path& container) {
  try {
    DezuzaCurationStore::load(container);
    return "none";
  } catch (const JsonDecodeError& error) {
    return error.what();
  }
}

TEST(CurationTests, RefusesWhatItCannotTrust) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"excludedMoments": {}, "schemaVersion": 2})", "Unsupported Dezuza curation schema version 2."},
      {R"({"excludedMoments": {"clip-7": "Removed by the user."}, "schemaVersion": 1})",
       "Curation has a non-UUID exclusion key: clip-7"},
      {std::string(R"({"excludedMoments": {")") + lowerID + R"(": " \n\t "}, "schemaVersion": 1})",
       std::string("Curation exclusion ") + lowerID + " has no reason."},
  };
  for (const auto& [bytes, text] : cases) {
    dedava::testing::ScratchFolder session("curation");
    session.write(DezuzaCurationStore::filename, bytes);
    EXPECT_EQ(loadFailure(session.path()), text);
  }
  // A missing schemaVersion must be refused too, but the wording is left open: whatever text the
  // JsonDecodeError carries will do.
  dedava::testing::ScratchFolder session("curation");
  session.write(DezuzaCurationStore::filename, R"({"excludedMoments": {}})");
  EXPECT_NE(loadFailure(session.path()), "none");
}

TEST(CurationTests, ReadsLowerCaseIdsAndTrimmedReasonsAndWritesUpperCase) {
  dedava::testing::ScratchFolder session("curation");
  // A session without the file simply has no curation; that is not an error.
  EXPECT_EQ(DezuzaCurationStore::load(session.path()), std::nullopt);

  session.write(DezuzaCurationStore::filename, std::string(R"({"excludedMoments": {")") + lowerID +
                                                   R"(": "  Removed by the user.\n"}, "schemaVersion": 1})");
  const auto curation = DezuzaCurationStore::load(session.path());
  ASSERT_TRUE(curation);
  EXPECT_EQ(curation->excludedMoments, (std::map<Uuid, std::string>{{*Uuid::parse(upperID), "Removed by the user."}}));

  DezuzaCurationStore::save(*curation, session.path());
  const std::string written = dedava::testing::fileContents(DezuzaCurationStore::url(session.path()));
  EXPECT_NE(written.find(upperID), std::string::npos) << written;
  EXPECT_LT(written.find("excludedMoments"), written.find("schemaVersion"));
  EXPECT_EQ(DezuzaCurationStore::load(session.path()), curation);
}

TEST(CurationTests, SavingIntoADeletedSessionFolderCreatesNothing) {
  dedava::testing::ScratchFolder library("curation");
  const fs::path gone = library.path() / "Deleted session";
  // The parent folder exists and only the session folder is missing, so a save that made its own
  // folder would succeed and bring a deleted session back.
  EXPECT_THROW(DezuzaCurationStore::save(DezuzaCuration({{Uuid::random(), "Removed by the user."}}), gone),
               DedavaPackageMissingError);
  EXPECT_FALSE(fs::exists(gone));
}

TEST(CurationTests, ABlankReasonIsRefusedBeforeAnythingIsWritten) {
  dedava::testing::ScratchFolder session("curation");
  const Uuid kept = Uuid::random();
  DezuzaCurationStore::save(DezuzaCuration({{kept, "Removed by the user."}}), session.path());
  const std::string before = dedava::testing::fileContents(DezuzaCurationStore::url(session.path()));

  const Uuid blank = *Uuid::parse(lowerID);
  try {
    // The good entry beside the blank one shows that save refuses the whole set and does not write
    // the part that would pass.
    DezuzaCurationStore::save(DezuzaCuration({{kept, "Removed by the user."}, {blank, " \n"}}), session.path());
    ADD_FAILURE() << "saved a blank reason";
  } catch (const JsonEncodeError& error) {
    EXPECT_EQ(std::string(error.what()), std::string("Curation exclusion ") + upperID + " has no reason.");
  }
  EXPECT_EQ(dedava::testing::fileContents(DezuzaCurationStore::url(session.path())), before);
  EXPECT_NO_THROW(DezuzaCurationStore::load(session.path()));
}

TEST(CurationTests, NotesRemovedClipsThatAreGone) {
  EXPECT_EQ(DezuzaCuration::missingClipsNote(1), "1 clip you removed is no longer in this session.");
  EXPECT_EQ(DezuzaCuration::missingClipsNote(2), "2 clips you removed are no longer in this session.");
}

}  // namespace
}  // namespace dedava::dezuza
