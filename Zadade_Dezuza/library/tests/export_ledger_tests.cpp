/*
 * Checks a session's export history, a JSON array to which records are appended one at a time and
 * which loads back in append order. Several tests share a pattern: keep the file's bytes, make an
 * append fail through appendOutcome, then compare the bytes again, because a failed append must
 * leave the history as it was. File system errors are injected through the Files argument, whose
 * read and write functions can be replaced.
 */
#include "foundation/json_codec.h"
#include "library/dezuza_export_ledger.h"

#include "foundation/durable_file.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Kind = DezuzaExportLedger::UpdateFailure::Kind;

// The seconds go into both the time and the media path, so a path found in the file tells which
// record it came from. The id stays as DezuzaExportRecord sets it; a test that needs a repeated
// record copies the id across.
DezuzaExportRecord clipRecord(std::int64_t seconds) {
  DezuzaExportRecord record;
  record.exportedAt = TimePoint(std::chrono::seconds(seconds));
  record.mediaPath = "/Clips/talk " + std::to_string(seconds) + ".mp4";
  record.srtPath = "/Clips/talk.srt";
  record.provenancePath = "/Clips/talk.provenance.json";
  record.preset = "vertical";
  record.momentTitle = "Opening";
  record.momentID = Uuid::random();
  record.sourceName = "talk.mov";
  record.exportedStart = 10;
  record.exportedEnd = 25.5;
  return record;
}

// What the append throws, or the text "none".
std::pair<std::optional<Kind>, std::string> appendOutcome(
    const DezuzaExportRecord& record, const fs::path& container,
    const DezuzaExportLedger::Files& files = DezuzaExportLedger::Files::system()) {
  // An exception of another type escapes and fails the test, so the JSON and file errors provoked
  // below must reach the caller wrapped as an UpdateFailure.
  try {
    DezuzaExportLedger::append(record, container, files);
    return {std::nullopt, "none"};
  } catch (const DezuzaExportLedger::UpdateFailure& failure) {
    return {failure.kind(), failure.errorDescription()};
  }
}

const std::string damagedText = "This session's export history in your Library is damaged, so it can't be added to.";

TEST(ExportLedgerTests, AppendsInOrderAndARepeatedRecordChangesNothing) {
  dedava::testing::ScratchFolder session("ledger");
  EXPECT_TRUE(DezuzaExportLedger::load(session.path()).empty());

  const auto first = clipRecord(1740821400);
  DezuzaExportLedger::append(first, session.path());
  const std::string afterFirst = dedava::testing::fileContents(DezuzaExportLedger::url(session.path()));
  EXPECT_EQ(parseJson(afterFirst).size(), 1u);
  // The writer puts a space on each side of the colon and a backslash before each slash, so the
  // text searched for has to have the same form.
  EXPECT_NE(afterFirst.find("\"mediaPath\" : \"\\/Clips\\/talk 1740821400.mp4\""), std::string::npos) << afterFirst;
  EXPECT_LT(afterFirst.find("\"exportedAt\""), afterFirst.find("\"id\""));  // sorted keys

  auto again = clipRecord(1740821999);
  // The id alone makes a record a repeat: time, path and moment differ from the first record here,
  // yet the append reports no failure and the bytes stay the same.
  again.id = first.id;
  EXPECT_EQ(appendOutcome(again, session.path()).second, "none");
  EXPECT_EQ(dedava::testing::fileContents(DezuzaExportLedger::url(session.path())), afterFirst);

  // This record has an earlier time than the first, so the comparison below would fail if the
  // history were sorted by time.
  const auto second = clipRecord(1740000000);
  DezuzaExportLedger::append(second, session.path());
  EXPECT_EQ(DezuzaExportLedger::load(session.path()), (std::vector<DezuzaExportRecord>{first, second}));
}

TEST(ExportLedgerTests, ADamagedHistoryIsNeverOverwritten) {
  Json missingKey = clipRecord(1740821400).toJson();
  missingKey.erase("provenancePath");
  Json unknownKind = clipRecord(1740821400).toJson();
  unknownKind["kind"] = "audio";
  // Five kinds of damage: an empty file, text that is no JSON, an object where the array belongs,
  // and an array whose record lacks a key or has an unknown kind. Note that an empty file is
  // damaged, while an absent one loads as an empty history.
  const std::vector<std::string> damaged{"", "not json", "{}", "[" + dumpJsonCompact(missingKey) + "]",
                                         "[" + dumpJsonCompact(unknownKind) + "]"};
  for (const auto& bytes : damaged) {
    dedava::testing::ScratchFolder session("ledger");
    session.write(DezuzaExportLedger::filename, bytes);
    try {
      DezuzaExportLedger::load(session.path());
      ADD_FAILURE() << "read: " << bytes;
    } catch (...) {
      // The reason is worked out from an exception pointer, so this catch needs no knowledge of
      // which type load threw for each kind of damage.
      EXPECT_EQ(DezuzaExportLedger::loadFailureReason(std::current_exception()), "The file is damaged.");
    }
    EXPECT_EQ(appendOutcome(clipRecord(1740821400), session.path()),
              std::make_pair(std::optional(Kind::damaged), damagedText))
        << bytes;
    EXPECT_EQ(dedava::testing::fileContents(DezuzaExportLedger::url(session.path())), bytes);
  }
}

TEST(ExportLedgerTests, AMissingSessionFolderIsNotCreated) {
  dedava::testing::ScratchFolder library("ledger");
  const fs::path gone = library.path() / "Deleted session";
  const fs::path plainFile = library.write("Not a folder", "x");
  // A plain file in the folder's place is reported just as a missing folder is, and its one byte
  // must survive the attempt.
  for (const auto& container : {gone, plainFile}) {
    const auto [kind, text] = appendOutcome(clipRecord(1740821400), container);
    EXPECT_EQ(kind, Kind::folderMissing);
    EXPECT_EQ(text,
              "This session's folder was moved or deleted outside Zareve Veduri, so the export can't be added to its "
              "export history.");
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(dedava::testing::fileContents(plainFile), "x");
}

TEST(ExportLedgerTests, ARecordThatCannotBeWrittenLeavesTheFileAsItWas) {
  dedava::testing::ScratchFolder session("ledger");
  DezuzaExportLedger::append(clipRecord(1740821400), session.path());
  const std::string before = dedava::testing::fileContents(DezuzaExportLedger::url(session.path()));
  auto broken = clipRecord(1740821500);
  // JSON has no form for NaN, so this append fails while encoding and not on the disk. It falls
  // under the kind other, with the encoder's message after the colon.
  broken.exportedStart = std::nan("");
  const auto [kind, text] = appendOutcome(broken, session.path());
  EXPECT_EQ(kind, Kind::other);
  EXPECT_EQ(text,
            "Couldn't update this session's export history in your Library: A number that is not finite cannot be "
            "written as JSON.");
  EXPECT_EQ(dedava::testing::fileContents(DezuzaExportLedger::url(session.path())), before);
}

TEST(ExportLedgerTests, FileSystemFailuresGetTheirOwnTexts) {
  const std::string permission =
      "Zareve Veduri doesn't have permission to update this session's export history in your Library.";
  const std::string disk = "There isn't enough disk space to update this session's export history in your Library.";
  // failRead chooses which of the two file functions throws. EACCES is tried both ways, to show
  // that a denied read and a denied write give the same kind and text.
  struct Case {
    bool failRead;
    int errorNumber;
    Kind kind;
    std::string text;
  };
  // EPERM and EROFS share the permission text with EACCES, and EDQUOT, a used-up quota, shares the
  // disk space text with ENOSPC. EIO has no text of its own and passes on the message of the
  // underlying error.
  const std::vector<Case> cases{
      {false, EACCES, Kind::noPermission, permission},
      {false, EPERM, Kind::noPermission, permission},
      {false, EROFS, Kind::noPermission, permission},
      {true, EACCES, Kind::noPermission, permission},
      {false, ENOSPC, Kind::outOfSpace, disk},
      {false, EDQUOT, Kind::outOfSpace, disk},
      {false, EIO, Kind::other,
       "Couldn't update this session's export history in your Library: " +
           std::string(DurableFileError(EIO, "write", "/S/exports.json").what())},
  };
  for (const auto& c : cases) {
    dedava::testing::ScratchFolder session("ledger");
    // This first append uses the real file functions, so there is a history to protect before one
    // of them is replaced.
    DezuzaExportLedger::append(clipRecord(1740821400), session.path());
    const std::string before = dedava::testing::fileContents(DezuzaExportLedger::url(session.path()));
    auto files = DezuzaExportLedger::Files::system();
    auto fail = [&](const fs::path&) -> std::string {
      throw DurableFileError(c.errorNumber, "write", "/S/exports.json");
    };
    if (c.failRead) {
      files.read = fail;
    } else {
      // The wrapper holds fail by reference, so files can only be used within this pass of the
      // loop.
      files.write = [&](std::string_view, const fs::path& file) { fail(file); };
    }
    EXPECT_EQ(appendOutcome(clipRecord(1740821500), session.path(), files),
              std::make_pair(std::optional(c.kind), c.text))
        << c.errorNumber;
    EXPECT_EQ(dedava::testing::fileContents(DezuzaExportLedger::url(session.path())), before);
  }
}

TEST(ExportLedgerTests, TheRecoveryTextNamesTheFolderOfTheMedia) {
  auto record = clipRecord(1740821400);
  // The folder in the text is the parent of mediaPath: /A/B/clip.mp4 gives /A/B and not the
  // session folder /Library/S, because it tells the user where the clip files are.
  record.mediaPath = "/A/B/clip.mp4";
  const DezuzaExportLedgerRecordError error(record, "/Library/S", "T");
  EXPECT_EQ(error.errorDescription(),
            "The clip files are saved in /A/B, but recording this export in the Library failed: T\n\nRetry Library "
            "Recording saves the existing export record without exporting the files again.");
}

}  // namespace
}  // namespace dedava::dezuza
