/*
 * Writes real session folders into a scratch library, then checks what DezuzaLibraryScanner
 * reports about them. Tests first build recordings and packages with LibraryFixture, then damage,
 * move or date the files, and scan last, since writing a file afterwards would undo a date set on
 * it. The flag passed to the scanner decides whether recordings are verified against their stored
 * content or just looked up. The last two tests run the separate library-scan program and read the
 * JSON it prints instead of calling the scanner.
 */
#include "foundation/json_codec.h"
#include "library/dezuza_library_scanner.h"

#include "library/dezuza_curation.h"
#include "library/dezuza_export_ledger.h"
#include "library/tests/library_fixture.h"
#include "foundation/process.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

// The id is new on each call, so two sessions may hold the same recordings and still be different
// projects.
Project projectOf(const std::string& name, std::vector<SourceAsset> recordings) {
  return dedava::testing::sampleProject(Uuid::random(), name, std::move(recordings));
}

// A 20 second clip: modelClip(30) runs from 30 to 50. Clips made this way count towards pending
// ordering work, unlike those from ClipCandidate::manual.
ClipCandidate modelClip(double start) {
  return ClipCandidate::llm(Uuid::random(), start, start + 20, std::nullopt, "reason", "quote", "Title");
}

// The pointer leads into `scan.entries`, so the scan must outlive it. A missing name records a
// failure and returns null, which callers have to check before they read the entry.
const DezuzaLibraryEntry* named(const DezuzaLibraryScanner::Scan& scan, const std::string& name) {
  for (const auto& entry : scan.entries) {
    if (entry.name == name) return &entry;
  }
  ADD_FAILURE() << "no session named " << name;
  return nullptr;
}

class LibraryScannerTests : public ::testing::Test {
 protected:
  LibraryFixture library;
  // Must stay below `library`: members are initialized in declaration order and this value needs
  // the scratch path. It points the user's data folder, and with it the Trash, into the scratch
  // folder, so the real Trash plays no part in the results.
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (library.scratch() / "data").string()};
};

TEST_F(LibraryScannerTests, FindsSessionsOnlyInFoldersThatHoldAPackage) {
  library.session("Talk", projectOf("Talk", {}));
  // This one holds a complete package, so the leading dot is what keeps it out of the list.
  library.session(".Hidden", projectOf("Hidden", {}));
  LibraryFixture::writeFile(library.root() / "notes.txt", "not a session");
  fs::create_directories(library.root() / "Empty");
  // The extension is matched with its case. An empty package folder is no reason to be left out:
  // "Undated" in the next test is one and is listed.
  fs::create_directories(library.root() / "Shouting" / "Shouting.DEDAVAPROJ");
  const auto scan = DezuzaLibraryScanner::scan(library.root(), false);
  EXPECT_EQ(scan.problem, std::nullopt);
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(scan.entries[0].name, "Talk");
  EXPECT_EQ(scan.entries[0].containerURL, library.root() / "Talk");
  EXPECT_EQ(scan.entries[0].packageURL, library.root() / "Talk" / "Talk.dedavaproj");
  EXPECT_TRUE(scan.entries[0].isOpenable());

  // A root that does not exist is an empty library without a problem; a root that exists but is
  // not a folder has a problem to report.
  EXPECT_EQ(DezuzaLibraryScanner::scan(library.scratch() / "Nowhere", true), DezuzaLibraryScanner::Scan{});
  const auto unreadable = DezuzaLibraryScanner::scan(library.root() / "notes.txt", true);
  EXPECT_TRUE(unreadable.entries.empty());
  ASSERT_TRUE(unreadable.problem);
  // Only the start is compared, because the reason that follows the colon is not fixed here.
  EXPECT_TRUE(unreadable.problem->starts_with("The clip library at " + (library.root() / "notes.txt").string() +
                                              " could not be read: "))
      << *unreadable.problem;
}

TEST_F(LibraryScannerTests, DatesASessionByItsLatestChangeAndListsUndatedOnesLast) {
  const auto edited = library.recording("edited.mov");
  const auto editedSession = library.session("Edited", projectOf("Edited", {edited}), 1740000000);
  // This file lies beside the package, not in it, and still moves the session's date. By package
  // files alone "Edited" would be at 1740000000, behind "Plain" at 1740100000.
  LibraryFixture::writeFile(editedSession / "moment-edits.json", "{}");
  LibraryFixture::date(editedSession / "moment-edits.json", 1740500000);

  const auto read = LibraryFixture::transcribed(library.recording("read.mov"));
  const auto readSession = library.session("Read", projectOf("Read", {read}), 1740000000);
  LibraryFixture::readingRecord(LibraryFixture::packageOf(readSession), read.id, false);
  // Saving the record stamped it with the current time, so it has to be dated after the save. It
  // lies apart from the files session() dated and makes "Read" the newest.
  LibraryFixture::date(TranscriptReader::RecordStore::url(LibraryFixture::packageOf(readSession), read.id), 1740600000);

  library.session("Plain", projectOf("Plain", {}), 1740100000);
  // A package folder without files has nothing to take a date from. The folder's own fresh
  // modification time is not used, or this session would come first instead of last.
  fs::create_directories(library.root() / "Undated" / "Undated.dedavaproj");

  const auto scan = DezuzaLibraryScanner::scan(library.root(), false);
  std::vector<std::string> order;
  for (const auto& entry : scan.entries) order.push_back(entry.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Read", "Edited", "Plain", "Undated"}));
  EXPECT_EQ(scan.entries[0].modifiedAt, dedava::testing::sampleTime(1740600000));
  EXPECT_EQ(scan.entries[1].modifiedAt, dedava::testing::sampleTime(1740500000));
  EXPECT_EQ(scan.entries[3].modifiedAt, DezuzaLibraryEntry::distantPast);
  ASSERT_TRUE(scan.entries[3].loadFailure);
  EXPECT_TRUE(scan.entries[3].loadFailure->starts_with("This session could not be read: "))
      << *scan.entries[3].loadFailure;
  EXPECT_FALSE(scan.entries[3].isOpenable());
  EXPECT_EQ(scan.entries[3].sourceCount, 0);
}

TEST_F(LibraryScannerTests, DamagedSideFilesAreReportedWithoutStoppingTheScan) {
  auto audio = library.recording("intro.m4a", MediaFile::Kind::audio);
  auto video = library.recording("talk.mov", MediaFile::Kind::video, 400);
  // The two clips give the moment count of 2 expected below. The earlier one is on the audio file,
  // which has no picture to offer as a thumbnail.
  audio.clips = {modelClip(30)};
  video.clips = {modelClip(60)};
  const auto history = library.session("History", projectOf("History", {audio, video}));
  LibraryFixture::writeFile(DezuzaExportLedger::url(history), "not json");
  const auto curation = library.session("Curation", projectOf("Curation", {audio, video}));
  // Well-formed JSON with a version the store does not accept, so the message names the version
  // instead of calling the file damaged.
  LibraryFixture::writeFile(DezuzaCurationStore::url(curation), R"({"excludedMoments": {}, "schemaVersion": 2})");

  const auto scan = DezuzaLibraryScanner::scan(library.root(), true);
  const auto* damagedHistory = named(scan, "History");
  ASSERT_TRUE(damagedHistory);
  EXPECT_EQ(damagedHistory->exportsLoadFailure, "The file is damaged.");
  EXPECT_TRUE(damagedHistory->exports.empty());
  // A lost export history leaves the session usable, while unreadable curation, checked below,
  // hides the moment count and blocks opening.
  EXPECT_TRUE(damagedHistory->isOpenable());
  EXPECT_EQ(damagedHistory->momentCount, 2);
  // The first clip is on an audio recording: the first video at a quarter of its length.
  EXPECT_EQ(damagedHistory->thumbnailSource, (DezuzaLibraryEntry::ThumbnailSource{video.url, 100}));

  const auto* damagedCuration = named(scan, "Curation");
  ASSERT_TRUE(damagedCuration);
  EXPECT_EQ(damagedCuration->momentLoadFailure, "Unsupported Dezuza curation schema version 2.");
  EXPECT_EQ(damagedCuration->momentCount, 0);
  EXPECT_FALSE(damagedCuration->isOpenable());
  // The thumbnail does not depend on the curation file: a quarter of 400 seconds is still 100.
  EXPECT_EQ(damagedCuration->thumbnailSource, (DezuzaLibraryEntry::ThumbnailSource{video.url, 100}));
}

TEST_F(LibraryScannerTests, CountsRecordingsThatAreNotAvailable) {
  const auto present = library.recording("present.mov");
  const auto missing = library.recording("missing.mov");
  // The file is removed after the asset was made, so the asset keeps the hash and bookmark of a
  // recording that once existed.
  fs::remove(missing.url);
  const auto replaced = library.recording("replaced.mov");
  // New content under the old path: the file is there, but it no longer matches the hash taken at
  // import.
  LibraryFixture::writeFile(replaced.url, "another file");
  const auto trashed = library.recording("trashed.mov");
  const fs::path trash = library.scratch() / "data" / "Trash";
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  fs::rename(trashed.url, trash / "files" / "trashed.mov");
  // The Trash keeps the file under files and a note of the same name plus .trashinfo under info,
  // whose Path line tells where the file came from.
  LibraryFixture::writeFile(trash / "info" / "trashed.mov.trashinfo",
                            "[Trash Info]\nPath=" + trashed.url.string() + "\nDeletionDate=2025-03-01T09:30:00\n");
  auto relinked = library.recording("old name.mov");
  // A rename keeps the file itself, and the asset still holds the old path. The scan has to follow
  // the file to its new name and not call it missing.
  fs::rename(relinked.url, library.recordings() / "new name.mov");

  library.session("Recordings", projectOf("Recordings", {present, missing, replaced, trashed, relinked}));
  const auto verified = DezuzaLibraryScanner::scan(library.root(), true);
  ASSERT_EQ(verified.entries.size(), 1u);
  const auto& entry = verified.entries[0];
  EXPECT_EQ(entry.sourceCount, 5);
  // Trashed and replaced recordings are counted as missing too: missing.mov, trashed.mov and
  // replaced.mov make 3. The two counts below say how many of these have a known cause.
  EXPECT_EQ(entry.missingSourceCount, 3);
  EXPECT_EQ(entry.trashedSourceCount, 1);
  EXPECT_EQ(entry.replacedSourceCount, 1);
  EXPECT_EQ(entry.unreadableSourceCount, 0);
  EXPECT_EQ(entry.recordingNames,
            (std::vector<std::string>{"present.mov", "missing.mov", "replaced.mov", "trashed.mov", "new name.mov"}));
  // Names shown to the user follow the renamed file, while the media list keeps the path stored in
  // the project.
  EXPECT_EQ(entry.sourceMedia[4], (DezuzaLibraryEntry::SourceMedia{relinked.url, relinked.contentHash}));
  EXPECT_EQ(entry.thumbnailSource, (DezuzaLibraryEntry::ThumbnailSource{present.url, 150}));

  // Unverified: the replaced file counts as there, and no recording may give a frame.
  const auto quick = DezuzaLibraryScanner::scan(library.root(), false);
  EXPECT_EQ(quick.entries[0].missingSourceCount, 2);
  EXPECT_EQ(quick.entries[0].replacedSourceCount, 0);
  EXPECT_EQ(quick.entries[0].thumbnailSource, (DezuzaLibraryEntry::ThumbnailSource{std::nullopt, 150}));
}

TEST_F(LibraryScannerTests, CountsWorkLeftFailedAndOutdated) {
  // Clips start 30 seconds apart and last 20, so they do not overlap: two clips are 0 to 20 and 30
  // to 50.
  auto model = [&](const std::string& name, int clips) {
    auto asset = library.recording(name);
    for (int i = 0; i < clips; ++i) asset.clips.push_back(modelClip(30.0 * i));
    return asset;
  };
  auto failed = model("failed.mov", 0);
  failed.analysisState = SourceAsset::AnalysisState::failed;
  auto imported = model("imported.mov", 0);
  imported.analysisState = SourceAsset::AnalysisState::imported;
  auto importedToo = model("imported too.mov", 0);
  importedToo.analysisState = SourceAsset::AnalysisState::inspected;
  // Transcribed but without a reading record, which counts as pending.
  const auto unread = LibraryFixture::transcribed(model("unread.mov", 0));
  const auto cancelled = LibraryFixture::transcribed(model("cancelled.mov", 0));
  const auto outdated = LibraryFixture::transcribed(model("outdated.mov", 0));

  struct Case {
    const char* name;
    std::vector<SourceAsset> recordings;
    std::optional<ClipOrdering::Record> ordering;
    // In the order failed, pending, outdated.
    DezuzaLibraryScanner::SourceCounts counts;
  };
  ClipOrdering::Record complete;
  complete.isComplete = true;
  const auto twoClips = model("two.mov", 2);
  // Clip ids are random, so the ordering has to be built from the same asset that goes into the
  // case.
  complete.orderedIDs = {twoClips.clips[0].id, twoClips.clips[1].id};
  auto manualClips = model("manual.mov", 0);
  manualClips.clips = {ClipCandidate::manual(Uuid::random(), 1, 9, std::nullopt, "", "", std::nullopt),
                       ClipCandidate::manual(Uuid::random(), 11, 19, std::nullopt, "", "", std::nullopt)};
  // Two or more model clips without a complete ordering count as one piece of pending work, but
  // only when nothing else is pending: in the last case two imported recordings already give 2,
  // and the ordering does not make it 3. A cancelled reading is not pending, even with a section
  // left.
  const std::vector<Case> cases{
      {"states", {failed, imported, unread}, std::nullopt, {1, 2, 0}},
      {"cancelled with a section left to read", {cancelled}, std::nullopt, {0, 0, 0}},
      {"an older prompt", {outdated}, std::nullopt, {0, 0, 1}},
      {"two model clips, no ordering", {twoClips}, std::nullopt, {0, 1, 0}},
      {"two model clips, ordered", {twoClips}, complete, {0, 0, 0}},
      {"one model clip", {model("one.mov", 1)}, std::nullopt, {0, 0, 0}},
      {"manual clips", {manualClips}, std::nullopt, {0, 0, 0}},
      {"pending above one stays", {imported, importedToo, twoClips}, std::nullopt, {0, 2, 0}},
  };
  for (const auto& c : cases) {
    // Clears the package and reading records of the previous case. The recordings live outside
    // this folder and survive, and session() creates the root again.
    fs::remove_all(library.root());
    auto project = projectOf("Counts", c.recordings);
    project.clipOrdering = c.ordering;
    const auto container = library.session("Counts", project);
    const auto package = LibraryFixture::packageOf(container);
    // Both records are written in each case, also where the project does not hold these
    // recordings. Such leftover records must not add to the counts.
    LibraryFixture::readingRecord(package, cancelled.id, true);
    LibraryFixture::readingRecord(package, outdated.id, false, "transcript-reader-boundaries-v9");
    const auto entry = DezuzaLibraryScanner::entry(container, false);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(DezuzaLibraryScanner::SourceCounts(
                  {entry->failedSourceCount, entry->pendingSourceCount, entry->outdatedSourceCount}),
              c.counts)
        << c.name;
    // Pending work alone makes a session resumable: {0, 0, 1}, an outdated reading, does not.
    EXPECT_EQ(entry->isResumable(), c.counts.pending > 0) << c.name;
  }
}

struct ToolRun {
  // Stays -1 when the program was ended by a signal, which no normal exit code can be confused
  // with.
  int status = -1;
  Json printed;
};

// Runs the program and waits for its result. A missing variable is reported with EXPECT, since
// ASSERT cannot be used in a function that returns a value; the run then goes on with a plain
// program name, because a string must not be made from a null pointer.
ToolRun libraryScan(std::vector<std::string> arguments, const fs::path& folder = {}) {
  const char* tool = std::getenv("ZAREVE_LIBRARY_SCAN");
  EXPECT_NE(tool, nullptr) << "ZAREVE_LIBRARY_SCAN names the library-scan program; build it with the tests";
  ProcessSpec spec;
  spec.executable = tool != nullptr ? tool : "library-scan";
  spec.arguments = std::move(arguments);
  spec.workingDirectory = folder;
  spec.standardOutput.mode = OutputMode::capture;
  const auto result = runProcess(spec);
  ToolRun run{result.exit.signaled ? -1 : result.exit.exitCode, nullptr};
  // Without output `printed` stays null, which is how a test can tell that nothing was printed.
  if (!result.standardOutput.empty()) run.printed = parseJson(result.standardOutput);
  return run;
}

TEST_F(LibraryScannerTests, TheToolPrintsTheScanAndVerifiesOnlyWhenAsked) {
  const auto video = library.recording("talk.mov");
  library.session("Talk", projectOf("Talk", {video}), 1740000000);
  fs::create_directories(library.root() / "Undated" / "Undated.dedavaproj");

  const auto quick = libraryScan({library.root().string()});
  EXPECT_EQ(quick.status, 0);
  const Json& talk = quick.printed.at("entries").at(0);
  EXPECT_EQ(talk.at("name"), "Talk");
  // 1740000000 seconds after 1970, written in UTC.
  EXPECT_EQ(talk.at("modifiedAt"), "2025-02-19T21:20:00Z");
  // Without --verify the time is still given, a quarter of 600 seconds, but there is no mediaURL
  // key. An undated session likewise prints null as its date, not a made-up early one.
  EXPECT_EQ(talk.at("thumbnailSource"), parseJson(R"({"time": 150.0})"));
  EXPECT_EQ(talk.at("sourceMedia").at(0).at("contentHash"), *video.contentHash);
  EXPECT_EQ(quick.printed.at("entries").at(1).at("modifiedAt"), nullptr);
  EXPECT_FALSE(quick.printed.contains("problem"));

  const auto verified = libraryScan({"--verify", library.root().string()});
  EXPECT_EQ(verified.printed.at("entries").at(0).at("thumbnailSource").at("mediaURL"), video.url.string());

  // A file given as the root exits with 1 and still prints JSON with the problem; a call without a
  // root exits with 2.
  const auto unreadable = libraryScan({(library.root() / "Talk" / "Talk.dedavaproj" / "project.json").string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(unreadable.printed.at("problem").get<std::string>().starts_with("The clip library at "));
  EXPECT_EQ(libraryScan({}).status, 2);

  // A relative root is taken from the current folder, and the paths printed are whole.
  const auto relative = libraryScan({library.root().lexically_relative(library.scratch()).string()}, library.scratch());
  EXPECT_EQ(relative.status, 0);
  EXPECT_EQ(relative.printed.at("entries").at(0).at("packageURL"),
            (library.root() / "Talk" / "Talk.dedavaproj").string());
}

// A root that is not there is refused with the command line (before, it
// printed no sessions and exit 0). A link named with a byte that is not
// UTF-8 inside a package ends nothing: the other sessions are printed, the
// name with U+FFFD for its bad byte.
TEST_F(LibraryScannerTests, TheToolRefusesAMissingRootAndPrintsWhatItCanOfNamesThatAreNotUtf8) {
  // The program is stricter here than DezuzaLibraryScanner::scan, which returns an empty result
  // for a missing root.
  const fs::path missing = library.root() / "no-such-root";
  ToolRun absent = libraryScan({missing.string()});
  EXPECT_EQ(absent.status, 2);
  EXPECT_TRUE(absent.printed.is_null()) << absent.printed;

  const auto video = library.recording("talk.mov");
  library.session("Talk", projectOf("Talk", {video}), 1740000000);
  const auto odd = library.session("Odd", projectOf("Odd", {library.recording("odd.mov")}), 1740000100);
  // The byte FF never occurs in UTF-8. The link's target is relative to the package, so it leads
  // to the project file beside it.
  fs::create_symlink("project.json", LibraryFixture::packageOf(odd) / "bad-\xFF-name");
  ToolRun scanned = libraryScan({library.root().string()});
  EXPECT_NE(scanned.status, -1) << "the tool died of a signal";
  ASSERT_TRUE(scanned.printed.is_object()) << "nothing was printed";
  // Sessions are looked up by name, so this test does not depend on their order.
  std::vector<std::string> names;
  for (const auto& entry : scanned.printed.at("entries")) names.push_back(entry.at("name").get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "Talk"), names.end()) << scanned.printed;
  EXPECT_NE(std::find(names.begin(), names.end(), "Odd"), names.end()) << scanned.printed;
  // EF BF BD is U+FFFD in UTF-8: one replacement for the one bad byte, with the rest of the name
  // kept.
  EXPECT_NE(scanned.printed.dump().find("bad-\xEF\xBF\xBD-name"), std::string::npos) << scanned.printed;
}

}  // namespace
}  // namespace dedava::dezuza
