// Sessions whose folders were changed outside the program, on the side of
// the whole-package walk and of the writes. A package nested far deeper than
// this program nests its folders is refused by the library's scan with the
// walk's memory bounded by its depth; a folder the walk cannot list, or one
// whose entries it cannot look at, is refused rather than passed over, with
// what lies behind it. And every write into a folder of a session that was
// replaced by a link to a folder outside is refused with a message, the
// folder outside left as it was.
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "library/dezuza_library_scanner.h"
#include "library/tests/library_fixture.h"
#include "project/processing_timeline.h"
#include "remotellm/llm_draw_ledger.h"
#include "remotellm/llm_reasoning_journal.h"
#include "testsupport/bounded_child.h"
#include "testsupport/captured_log.h"
#include "testsupport/folder_trees.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

class ChangedSessionFolderTests : public ::testing::Test {
 protected:
  LibraryFixture library;

  // A session of one transcribed recording with its reading record and a
  // journal record; returns its package.
  fs::path session(const std::string& name) {
    const SourceAsset recording = LibraryFixture::transcribed(library.recording(name + ".mov"));
    const fs::path package = LibraryFixture::packageOf(
        library.session(name, dedava::testing::sampleProject(Uuid::random(), name, {recording})));
    LibraryFixture::readingRecord(package, recording.id, false);
    LLMReasoningJournal::write(journalRecord(), LLMReasoningJournal::directory(package) / "clip-reader");
    return package;
  }
  static LLMReasoningJournal::Record journalRecord() {
    LLMReasoningJournal::Record record;
    record.stage = "clip-reader";
    record.transportOutcome = "completed";
    record.requestBodySHA256 = std::string(64, 'a');
    return record;
  }
  // What the library's scan says of each session, by its package: the load
  // failure, or "opens".
  static std::map<fs::path, std::string> scanned(const std::string& printed) {
    std::map<fs::path, std::string> said;
    const Json scan = parseJson(printed);
    for (const Json& entry : scan.at("entries")) {
      said[entry.at("packageURL").get<std::string>()] =
          entry.contains("loadFailure") ? entry.at("loadFailure").get<std::string>() : "opens";
    }
    return said;
  }
  std::string scanInChild(bool asOwner = false) const {
    const auto run = dedava::testing::runInBoundedChild(
        [&] {
          if (asOwner && !dedava::testing::meetPermissionsAsTheirOwner()) return std::string("no owner's permissions");
          return dumpJsonCompact(DezuzaLibraryScanner::scan(library.root(), false).toJson());
        },
        std::chrono::seconds(30));
    if (!run.printed) ADD_FAILURE() << "the scan was stopped: " << run.stopped;
    return run.printed.value_or(R"({"entries":[]})");
  }
};

std::string refusal(const fs::path& file, const std::string& reason) {
  return "This session could not be read: The session file " + file.string() + " was not read: " + reason + ".";
}

// Folders nested 4,000 deep cost a walk that keeps every level's whole path
// close to a gigabyte; the walk refuses them at its bound, its memory that of the
// folders it holds open.
TEST_F(ChangedSessionFolderTests, APackageNestedThousandsDeepIsRefusedByTheScanWithItsMemoryBounded) {
  const fs::path deep = session("Deep");
  const fs::path healthy = session("Healthy");
  ASSERT_TRUE(dedava::testing::makeNestedFolders(deep, "nested", 4000));
  struct RemoveTheNest {
    const fs::path& package;
    ~RemoveTheNest() { HeldFolder::open(package).remove("nested"); }
  } removeTheNest{deep};

  const auto said = scanned(scanInChild());
  fs::path refused = deep;
  for (int level = 0; level < 33; ++level) refused /= "nested";
  ASSERT_TRUE(said.contains(deep)) << ::testing::PrintToString(said);
  EXPECT_TRUE(said.at(deep).starts_with(refusal(refused, "it lies more than 32 folders deep inside " + deep.string())))
      << said.at(deep);
  EXPECT_EQ(said.at(healthy), "opens");
}

// As an ordinary user meets them (root's reading of any folder dropped): a
// folder that cannot be listed, and a folder whose entries cannot be looked
// at, each with a link to a file outside behind it.
TEST_F(ChangedSessionFolderTests, AFolderTheWalkCannotListOrLookIntoIsRefusedNotPassedOver) {
  struct Case {
    std::string session;
    mode_t mode;
    std::function<std::string(const fs::path& folder)> refused;
  };
  const Case cases[] = {
      {"Unlistable", 0311,
       [](const fs::path& folder) { return refusal(folder, "it cannot be listed: Permission denied"); }},
      {"Unsearchable", 0444,
       [](const fs::path& folder) {
         return refusal(folder / "passwd",
                        "it is a link, and only what lies inside " + folder.parent_path().string() + " is read");
       }},
  };
  std::map<std::string, fs::path> folders;
  for (const Case& c : cases) {
    const fs::path folder = session(c.session) / "kept";
    fs::create_directories(folder);
    fs::create_symlink("/etc/passwd", folder / "passwd");
    ::chmod(folder.c_str(), c.mode);
    folders[c.session] = folder;
  }
  const fs::path healthy = session("Healthy");
  const auto said = scanned(scanInChild(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const fs::path package = folders.at(c.session).parent_path();
    ASSERT_TRUE(said.contains(package));
    EXPECT_TRUE(said.at(package).starts_with(c.refused(folders.at(c.session)))) << said.at(package);
    ::chmod(folders.at(c.session).c_str(), 0755);
  }
  EXPECT_EQ(said.at(healthy), "opens");
}

// The names and bytes of every file below a folder, and its folders.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    found[name] = entry.is_regular_file() ? dedava::testing::fileContents(entry.path()) : "(folder)";
  }
  return found;
}

// processing-timeline replaced by a link after the session was opened: the
// next stage's record went into the folder outside. Each write into a folder
// of the package is refused the same way, with the session's refusal.
TEST_F(ChangedSessionFolderTests, EveryWriteIntoAFolderReplacedByALinkToAFolderOutsideIsRefused) {
  struct Case {
    std::string name;
    // The folder of the package (relative to it) that a link replaces.
    std::function<fs::path(const Project& project)> folder;
    // The write, made ready before the folder is replaced; it throws, or
    // leaves its refusal in the log.
    std::function<std::function<void()>(const fs::path& package, const Project& project)> write;
  };
  auto recordingFolder = [](const Project& project) {
    return fs::path(DedavaProjectPackage::sourcesFolderName) / project.sourceAssets[0].id.text();
  };
  const Case cases[] = {
      {"timeline", [](const Project&) { return fs::path(ProcessingTimeline::directoryName); },
       [](const fs::path& package, const Project&) {
         return [package] {
           TaskContext context;
           ProcessingTimeline::recording(context, package, "export.clip", std::nullopt, [](const TaskContext&) {});
         };
       }},
      {"transcript", recordingFolder,
       [](const fs::path& package, const Project& project) {
         return [package, id = project.sourceAssets[0].id] {
           DedavaProjectPackage::saveTranscript(dedava::testing::sampleTranscript("again"), package, id);
         };
       }},
      {"sources", [](const Project&) { return fs::path(DedavaProjectPackage::sourcesFolderName); },
       [](const fs::path& package, const Project& project) {
         Project without = project;
         without.sourceAssets.clear();
         return [package, without] { DedavaProjectPackage::write(without, package, true, true); };
       }},
      {"moved aside", recordingFolder,
       [](const fs::path& package, const Project& project) {
         return [package, id = project.sourceAssets[0].id] {
           DedavaProjectPackage::quarantineTranscriptSidecar(package, id, std::chrono::system_clock::now());
         };
       }},
      {"reading", [](const Project&) { return fs::path(TranscriptReader::RecordStore::directoryName); },
       [](const fs::path& package, const Project& project) {
         TranscriptReader::Record record =
             *TranscriptReader::RecordStore::load(package, project.sourceAssets[0].id).currentRecord();
         record.isCancelled = true;
         return [package, record] { TranscriptReader::RecordStore::save(record, package); };
       }},
      {"journal stage", [](const Project&) { return LLMReasoningJournal::directoryName / fs::path("clip-reader"); },
       [](const fs::path& package, const Project&) {
         return [package] {
           LLMReasoningJournal::write(journalRecord(), LLMReasoningJournal::directory(package) / "clip-reader");
         };
       }},
      {"journal", [](const Project&) { return fs::path(LLMReasoningJournal::directoryName); },
       [](const fs::path& package, const Project&) {
         return [package] {
           LLMReasoningJournal::write(journalRecord(), LLMReasoningJournal::directory(package) / "clip-ordering");
         };
       }},
      {"draw ledger", [](const Project&) { return fs::path(LLMDrawLedgerStore::directoryName); },
       [](const fs::path& package, const Project&) {
         return [package] { LLMDrawLedgerStore::advance({"clip-reader"}, package); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package = session(c.name);
    LLMDrawLedgerStore::advance({"clip-reader"}, package);
    const Project project = DedavaProjectPackage::read(package);
    const fs::path replaced = package / c.folder(project);
    const std::function<void()> write = c.write(package, project);
    // The folder moved out and linked back, as someone might do by hand;
    // with a folder named like a recording the save removes.
    const fs::path outside = library.scratch() / "Outside" / c.name;
    fs::create_directories(outside.parent_path());
    fs::create_directories(replaced);
    fs::rename(replaced, outside);
    fs::create_directories(outside / Uuid::random().text());
    fs::create_directory_symlink(outside, replaced);
    const auto before = contentsBelow(outside);

    dedava::testing::CapturedLog log;
    std::string said;
    try {
      write();
    } catch (const std::exception& error) {
      said = error.what();
    }
    for (const std::string& line : log.lines()) said += line;
    EXPECT_EQ(contentsBelow(outside), before) << "the write reached the folder outside";
    EXPECT_NE(said.find("The session folder " + replaced.string() +
                        " was not written into: it is a link, and only what lies inside " + package.string() +
                        " is written."),
              std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace dedava::dezuza
