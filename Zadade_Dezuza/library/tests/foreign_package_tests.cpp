// Sessions whose package was changed outside the program: a record linked to
// a device or to a file elsewhere, a FIFO in a record's place, a folder
// linked out of the package, a record larger than it may be, a recording
// that is a FIFO. Each is read by the library's scan, by the library-scan
// tool and by opening the session, every read in a child process of its own
// that is stopped when it waits or its memory grows, so a read that freezes
// or fills the memory fails the test instead of taking the machine with it.
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"
#include "library/dezuza_curation.h"
#include "library/dezuza_export_ledger.h"
#include "library/dezuza_library_scanner.h"
#include "library/dezuza_recording_hash_memo.h"
#include "library/tests/library_fixture.h"
#include "remotellm/llm_reasoning_journal.h"
#include "testsupport/bounded_child.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

// What a session's read gave: the refusal's text, or what was found.
Json openedSession(const fs::path& package) {
  // The project, its metadata, the curation and the journal's spend share one try block, so a
  // refusal in one of them is the whole result. The curation lies in the session folder, hence
  // parent_path; the others are read from the package.
  try {
    const Project project = DedavaProjectPackage::read(package);
    // The results of this call and of the curation's load are dropped; the calls are made for the
    // refusals they may throw.
    DedavaProjectPackage::readMetadataOnly(package);
    DezuzaCurationStore::load(package.parent_path());
    const auto spend = LLMReasoningJournal::recordedSpend(package);
    Json fingerprints = Json::array();
    for (const auto& recording : project.sourceAssets) {
      // A recording has a try block of its own, so a file that cannot be hashed leaves a "refused:
      // " entry in the list and the session still opens.
      try {
        TranscriptReader::RecordStore::load(package, recording.id);
        fingerprints.push_back(DezuzaRecordingHashMemo().hash(recording.url));
      } catch (const std::exception& error) {
        fingerprints.push_back(std::string("refused: ") + error.what());
      }
    }
    Json opened =
        JsonObjectWriter()
            .set("failedSources", static_cast<std::int64_t>(std::count_if(
                                      project.sourceAssets.begin(), project.sourceAssets.end(),
                                      [](const SourceAsset& recording) { return recording.hasFailedAnalysis(); })))
            .set("spentUSD", spend.usd)
            .take();
    opened["fingerprints"] = std::move(fingerprints);
    return opened;
  } catch (const std::exception& error) {
    return JsonObjectWriter().set("refused", std::string(error.what())).take();
  }
}

// Gives each test its own library and points XDG_DATA_HOME into its scratch folder. execl hands
// the environment on, so the library-scan tool sees the same value. library has to stay declared
// before dataHome, whose initial value is built from the library's scratch path.
class ForeignPackageTests : public ::testing::Test {
 protected:
  LibraryFixture library;
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (library.scratch() / "data").string()};

  // A session of one transcribed recording with its reading record and one
  // journal record; returns its package.
  fs::path session(const std::string& name, SourceAsset& recording) {
    // recording is filled in for the caller, who needs its id and url to find the files to change
    // and its contentHash to check the fingerprint.
    recording = LibraryFixture::transcribed(library.recording(name + ".mov"));
    const auto package = LibraryFixture::packageOf(
        library.session(name, dedava::testing::sampleProject(Uuid::random(), name, {recording})));
    LibraryFixture::readingRecord(package, recording.id, false);
    LLMReasoningJournal::Record record;
    record.stage = "clip-reader";
    record.transportOutcome = "completed";
    // Sixty-four characters, the length of a SHA-256 written in hex.
    record.requestBodySHA256 = std::string(64, 'a');
    // A quarter has an exact binary form, so the spend can be compared for equality after its way
    // through JSON.
    record.costUSD = 0.25;
    LLMReasoningJournal::write(record, LLMReasoningJournal::directory(package) / "clip-reader");
    return package;
  }

  // Lies in the scratch folder but outside the packages; the cases move things here and link back
  // to them.
  fs::path outside(const std::string& name) const { return library.scratch() / "Outside" / name; }
};

// The old entry must go first, since create_symlink fails when the name is taken. remove_all
// accepts a missing entry, so a link can also be put where the session had no file yet.
void replaceWithLink(const fs::path& entry, const fs::path& target) {
  fs::remove_all(entry);
  fs::create_symlink(target, entry);
}

// Opening a FIFO for reading normally waits until someone opens it for writing, which no test here
// does, so a reader that does not look at the kind of file first would hang.
void replaceWithFifo(const fs::path& entry) {
  fs::remove_all(entry);
  dedava::testing::makeFifo(entry);
}

// A file of `bytes` bytes that takes no room on the disk.
void replaceWithSparse(const fs::path& entry, std::size_t bytes) {
  fs::remove_all(entry);
  // resize_file needs an existing file, so an empty one is made first; growing it leaves a hole
  // that reads as zeros.
  std::ofstream(entry, std::ios::binary).close();
  fs::resize_file(entry, bytes);
}

// Spells out the refusal in one place, so that the scan, the tool and the opening are all held to
// the same words.
std::string refusedText(const fs::path& entry, const std::string& reason) {
  return "The session file " + entry.string() + " was not read: " + reason + ".";
}

// The folder named is the package, as the entry must lie inside it. For files beside the package,
// sideLinkText below names the session folder instead.
std::string linkRefusedText(const fs::path& entry, const fs::path& package) {
  return refusedText(entry, "it is a link, and only what lies inside " + package.string() + " is read");
}

// Builds one session per case in a single library and reads them in three ways. The changes are
// all made before the first scan, because a scan covers the whole library, and the openings follow
// one session at a time. Each way goes through the same case table, so a new case is checked in
// all three.
TEST_F(ForeignPackageTests, EachChangedPackageIsRefusedWithItsReasonAndTheOthersStillShow) {
  // refused and sideFailure are separate because the scan and the opening differ. A changed export
  // history only adds a field to the scan's entry, and the session still opens, so refused stays
  // empty. A changed curation also adds just a field in the scan, but there the opening is
  // refused.
  struct Case {
    std::string name;
    std::function<void(const fs::path& package, const SourceAsset& recording)> change;
    // What the scan and the opening say; empty for a session that opens.
    std::function<std::string(const fs::path& package, const SourceAsset& recording)> refused;
    // A file beside the package that the scan reports, and what it says.
    std::string sideFailure = {};
    std::function<std::string(const fs::path& container)> side = {};
  };
  // Takes the text from the exception itself. The scan's field for a side file must equal it
  // exactly, whereas the refusals of package files are compared by their beginning.
  auto sideFifoText = [](const fs::path& file) {
    return std::string(PackageRecordRefusedError(file, "it is a FIFO, not a file").what());
  };
  auto sideLinkText = [](const fs::path& file, const fs::path& container) {
    return std::string(
        PackageRecordRefusedError(file, "it is a link, and only what lies inside " + container.string() + " is read")
            .what());
  };
  auto transcriptOf = [](const fs::path& package, const SourceAsset& recording) {
    return DedavaProjectPackage::transcriptURL(package, recording.id);
  };
  auto readingOf = [](const fs::path& package, const SourceAsset& recording) {
    return TranscriptReader::RecordStore::url(package, recording.id);
  };
  auto projectOf = [](const fs::path& package, const SourceAsset&) { return package / "project.json"; };
  // The functions run later, once their session exists. Healthy changes nothing and shows that an
  // untouched session passes the same checks. Links to /dev/zero stand for input without an end: a
  // read that followed one would grow until the child is stopped.
  const std::vector<Case> cases = {
      {"Healthy", [](const fs::path&, const SourceAsset&) {}, {}},
      {"ProjectToZero", [&](const fs::path& p, const SourceAsset& r) { replaceWithLink(projectOf(p, r), "/dev/zero"); },
       [&](const fs::path& p, const SourceAsset& r) { return linkRefusedText(projectOf(p, r), p); }},
      {"TranscriptToZero",
       [&](const fs::path& p, const SourceAsset& r) { replaceWithLink(transcriptOf(p, r), "/dev/zero"); },
       [&](const fs::path& p, const SourceAsset& r) { return linkRefusedText(transcriptOf(p, r), p); }},
      {"ReadingToZero", [&](const fs::path& p, const SourceAsset& r) { replaceWithLink(readingOf(p, r), "/dev/zero"); },
       [&](const fs::path& p, const SourceAsset& r) { return linkRefusedText(readingOf(p, r), p); }},
      {"ProjectFifo", [&](const fs::path& p, const SourceAsset& r) { replaceWithFifo(projectOf(p, r)); },
       [&](const fs::path& p, const SourceAsset& r) {
         return refusedText(projectOf(p, r), "it is a FIFO, not a file");
       }},
      {"TranscriptFifo", [&](const fs::path& p, const SourceAsset& r) { replaceWithFifo(transcriptOf(p, r)); },
       [&](const fs::path& p, const SourceAsset& r) {
         return refusedText(transcriptOf(p, r), "it is a FIFO, not a file");
       }},
      {"JournalOutside",
       [&](const fs::path& p, const SourceAsset&) {
         // The journal folder is moved out whole and linked back under the name the move set free.
         // Its records are still intact and can be reached through the link, so only the link
         // itself can be the ground for refusal.
         fs::create_directories(outside("journal"));
         fs::rename(LLMReasoningJournal::directory(p), outside("journal") / "llm-reasoning");
         fs::create_directory_symlink(outside("journal") / "llm-reasoning", LLMReasoningJournal::directory(p));
       },
       [&](const fs::path& p, const SourceAsset&) { return linkRefusedText(LLMReasoningJournal::directory(p), p); }},
      {"SourcesOutside",
       [&](const fs::path& p, const SourceAsset& r) {
         // Here the transcript is still a plain file and the folder above it is the link, so the
         // refusal must name that folder and not the transcript.
         fs::create_directories(outside("sources"));
         fs::rename(transcriptOf(p, r).parent_path(), outside("sources") / r.id.text());
         fs::create_directory_symlink(outside("sources") / r.id.text(), transcriptOf(p, r).parent_path());
       },
       [&](const fs::path& p, const SourceAsset& r) { return linkRefusedText(transcriptOf(p, r).parent_path(), p); }},
      {"ProjectToPasswd",
       [&](const fs::path& p, const SourceAsset& r) { replaceWithLink(projectOf(p, r), "/etc/passwd"); },
       [&](const fs::path& p, const SourceAsset& r) { return linkRefusedText(projectOf(p, r), p); }},
      {"ProjectTooLarge",
       [&](const fs::path& p, const SourceAsset& r) { replaceWithSparse(projectOf(p, r), (64u << 20) + 1); },
       [&](const fs::path& p, const SourceAsset& r) {
         // 64u << 20 is 67108864, and the sparse file is one byte longer, the smallest size for
         // which this text is true.
         return refusedText(projectOf(p, r), "it holds more than 67108864 bytes");
       }},
      // Recordings may be links and may be missing; a FIFO in a recording's
      // place is only unreadable, and the session opens.
      {"RecordingFifo", [](const fs::path&, const SourceAsset& r) { replaceWithFifo(r.url); }, {}},
      // What people do link: a recording, and the package folder itself.
      {"RecordingLinked",
       [&](const fs::path&, const SourceAsset& r) {
         // The move keeps the recording's contents, so the fingerprint read through the link must
         // still equal its contentHash.
         fs::create_directories(outside("media"));
         fs::rename(r.url, outside("media") / r.url.filename());
         fs::create_symlink(outside("media") / r.url.filename(), r.url);
       },
       {}},
      {"PackageLinked",
       [&](const fs::path& p, const SourceAsset&) {
         // Records in this package are plain files whose path runs through a linked folder. The
         // session must open, and the scan must list it under this path and not under the place
         // the link leads to.
         fs::create_directories(outside("packages"));
         fs::rename(p, outside("packages") / p.filename());
         fs::create_directory_symlink(outside("packages") / p.filename(), p);
       },
       {}},
      // Beside the package: the export history and the clip removals, the
      // session folder's own files, refused as the package's are.
      {"ExportsFifo",
       [](const fs::path& p, const SourceAsset&) { replaceWithFifo(DezuzaExportLedger::url(p.parent_path())); },
       {},
       "exportsLoadFailure",
       [&](const fs::path& container) { return sideFifoText(DezuzaExportLedger::url(container)); }},
      {"CurationFifo",
       [](const fs::path& p, const SourceAsset&) { replaceWithFifo(DezuzaCurationStore::url(p.parent_path())); },
       [&](const fs::path& p, const SourceAsset&) { return sideFifoText(DezuzaCurationStore::url(p.parent_path())); },
       "momentLoadFailure",
       [&](const fs::path& container) { return sideFifoText(DezuzaCurationStore::url(container)); }},
      {"ExportsToPasswd",
       [](const fs::path& p, const SourceAsset&) {
         // Unlike /dev/zero this is an ordinary file with an end, so reading it would neither hang
         // nor fill the memory; the expected text is what shows that the link was refused.
         replaceWithLink(DezuzaExportLedger::url(p.parent_path()), "/etc/passwd");
       },
       {},
       "exportsLoadFailure",
       [&](const fs::path& container) { return sideLinkText(DezuzaExportLedger::url(container), container); }},
      {"CurationToZero",
       [](const fs::path& p, const SourceAsset&) {
         replaceWithLink(DezuzaCurationStore::url(p.parent_path()), "/dev/zero");
       },
       [&](const fs::path& p, const SourceAsset&) {
         // The folder named is the session folder, since the curation lies beside the package and
         // not in it.
         return sideLinkText(DezuzaCurationStore::url(p.parent_path()), p.parent_path());
       },
       "momentLoadFailure",
       [&](const fs::path& container) { return sideLinkText(DezuzaCurationStore::url(container), container); }},
  };
  // Keeps what each case made, because its text functions need the package and recording again
  // during the checks. The case name is the key and also names the session and its recording file,
  // so it must be unique.
  std::map<std::string, std::pair<fs::path, SourceAsset>> made;
  for (const auto& c : cases) {
    SourceAsset recording;
    const auto package = session(c.name, recording);
    c.change(package, recording);
    made[c.name] = {package, recording};
  }

  // A child hands back only text, so the scan comes as JSON and can be checked by the same code as
  // the tool's output. The true here goes with --verify below, as false goes with the plain call
  // in the next test.
  const auto scanned = dedava::testing::runInBoundedChild(
      [&] { return dumpJsonCompact(DezuzaLibraryScanner::scan(library.root(), true).toJson()); });
  const char* tool = std::getenv("ZAREVE_LIBRARY_SCAN");
  // Fails the test when the variable is not set, so the tool's part cannot drop out unnoticed.
  ASSERT_NE(tool, nullptr) << "ZAREVE_LIBRARY_SCAN names the library-scan program; build it with the tests";
  const auto printed = dedava::testing::runInBoundedChild([&]() -> std::string {
    // On success execl replaces the child and what comes back is the tool's output. The text after
    // the call is reached only when execl fails; it is no JSON, so the parsing below fails on it.
    const std::string root = library.root().string();
    ::execl(tool, tool, "--verify", root.c_str(), static_cast<char*>(nullptr));
    return "exec failed";
  });
  std::cout << "scan " << scanned.took.count() << " ms, library-scan --verify " << printed.took.count() << " ms\n";
  for (const auto& [how, run] : {std::pair{"the scan", &scanned}, std::pair{"library-scan --verify", &printed}}) {
    SCOPED_TRACE(how);
    // A stopped run has no text to parse. Going on with the loop lets the other way of scanning
    // still be checked.
    if (!run->printed) {
      ADD_FAILURE() << how << " was stopped: " << run->stopped;
      continue;
    }
    const Json scan = parseJson(*run->printed);
    ASSERT_EQ(scan.at("entries").size(), cases.size());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto& [package, recording] = made.at(c.name);
      const auto entry = std::find_if(scan.at("entries").begin(), scan.at("entries").end(),
                                      [&](const Json& e) { return e.at("packageURL") == package.string(); });
      ASSERT_NE(entry, scan.at("entries").end());
      // This branch has to come first: the curation cases have a refused text too, but it belongs
      // to the opening. In a scan, a bad file beside the package must not set loadFailure.
      if (!c.sideFailure.empty()) {
        // value() gives null for an absent field, so a failure that was not reported shows as a
        // mismatch and not as an exception.
        EXPECT_EQ(entry->value(c.sideFailure, Json()), c.side(package.parent_path())) << *entry;
        EXPECT_FALSE(entry->contains("loadFailure")) << *entry;
      } else if (c.refused) {
        ASSERT_TRUE(entry->contains("loadFailure"));
        const std::string failure = entry->at("loadFailure").get<std::string>();
        EXPECT_TRUE(failure.starts_with("This session could not be read: " + c.refused(package, recording))) << failure;
        // /etc/passwd commonly starts with "root:", so finding it would mean that contents of the
        // linked file had got into the message.
        EXPECT_EQ(failure.find("root:"), std::string::npos) << failure;
        EXPECT_FALSE(entry->at("isOpenable").get<bool>());
      } else {
        // The streamed part runs only when the expectation fails, and then the field exists, so
        // at() does not throw here.
        EXPECT_FALSE(entry->contains("loadFailure")) << entry->at("loadFailure");
        EXPECT_EQ(entry->at("name"), c.name);
        // A recording that is a FIFO counts as one unreadable source, while a linked recording
        // counts as readable.
        EXPECT_EQ(entry->at("unreadableSourceCount"), c.name == "RecordingFifo" ? 1 : 0);
      }
    }
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& [package, recording] = made.at(c.name);
    const auto run = dedava::testing::runInBoundedChild([&] { return dumpJsonCompact(openedSession(package)); });
    std::cout << c.name << ": opened in " << run.took.count() << " ms\n";
    if (!run.printed) {
      ADD_FAILURE() << "the opening was stopped: " << run.stopped;
      continue;
    }
    const Json opened = parseJson(*run.printed);
    // The curation cases come here as well: the scan listed them without a loadFailure, but
    // opening the session has to refuse them.
    if (c.refused) {
      if (!opened.contains("refused")) {
        ADD_FAILURE() << "opened: " << opened;
        continue;
      }
      const std::string message = opened.at("refused").get<std::string>();
      // The opening passes on the exception's own text, so the scan's lead-in "This session could
      // not be read: " is missing here.
      EXPECT_TRUE(message.starts_with(c.refused(package, recording))) << message;
      EXPECT_EQ(message.find("root:"), std::string::npos) << message;
      continue;
    }
    ASSERT_FALSE(opened.contains("refused")) << opened;
    // This holds for RecordingFifo too: its media cannot be read, but that does not count as a
    // failed analysis.
    EXPECT_EQ(opened.at("failedSources"), 0);
    EXPECT_EQ(opened.at("spentUSD"), 0.25);
    // Each session was made with one recording, so the first entry is its fingerprint.
    const std::string fingerprint = opened.at("fingerprints").at(0).get<std::string>();
    if (c.name == "RecordingFifo") {
      EXPECT_EQ(fingerprint, "refused: Couldn't read " + recording.url.string() + ": it is a FIFO, not a file.");
    } else {
      EXPECT_EQ(fingerprint, *recording.contentHash);
    }
  }
}

// A session folder named with a byte that is no UTF-8 (a name another
// system gave it), whose record is a link: the scan and library-scan print
// the session with its refusal, the byte shown as U+FFFD, and end well; the
// session beside it shows as it is.
TEST_F(ForeignPackageTests, ASessionNamedWithBytesThatAreNoUtf8IsPrintedWithItsRefusal) {
  SourceAsset recording;
  // In UTF-8 the byte E9 opens a sequence of three bytes. Here the name ends after it, so the
  // sequence is cut short and the byte is replaced by a single U+FFFD.
  const std::string name = "Caf\xE9";
  // The project gets a readable name of its own, different from the folder's. Its record is about
  // to be replaced by a link, so the entry is expected to show the folder's name instead.
  const auto package = LibraryFixture::packageOf(
      library.session(name, dedava::testing::sampleProject(Uuid::random(), "Named elsewhere", {})));
  replaceWithLink(package / "project.json", "/dev/zero");
  const auto healthy = session("Healthy", recording);
  // JSON text has to be UTF-8, so the entry is looked up by the path in its replaced form, while
  // the files themselves are still reached by the real bytes.
  const std::string shown = replacingInvalidUtf8(package.string());
  const std::string refusal =
      "This session could not be read: " +
      refusedText(shown + "/project.json",
                  "it is a link, and only what lies inside " + replacingInvalidUtf8(package.string()) + " is read");

  const auto scanned = dedava::testing::runInBoundedChild(
      [&] { return dumpJsonCompact(DezuzaLibraryScanner::scan(library.root(), false).toJson()); });
  const char* tool = std::getenv("ZAREVE_LIBRARY_SCAN");
  ASSERT_NE(tool, nullptr) << "ZAREVE_LIBRARY_SCAN names the library-scan program; build it with the tests";
  const auto printed = dedava::testing::runInBoundedChild([&]() -> std::string {
    const std::string root = library.root().string();
    ::execl(tool, tool, root.c_str(), static_cast<char*>(nullptr));
    return "exec failed";
  });
  for (const auto& [how, run] : {std::pair{"the scan", &scanned}, std::pair{"library-scan", &printed}}) {
    SCOPED_TRACE(how);
    if (!run->printed) {
      ADD_FAILURE() << how << " was stopped: " << run->stopped;
      continue;
    }
    Json scan;
    // A raw byte left in the output would make the parse throw. Catching that here fails the test
    // with the printed text and still lets the other run be checked.
    try {
      scan = parseJson(*run->printed);
    } catch (const std::exception& error) {
      ADD_FAILURE() << how << " printed no JSON: " << *run->printed;
      continue;
    }
    ASSERT_EQ(scan.at("entries").size(), 2u) << scan;
    const auto entry = std::find_if(scan.at("entries").begin(), scan.at("entries").end(),
                                    [&](const Json& e) { return e.at("packageURL") == shown; });
    ASSERT_NE(entry, scan.at("entries").end()) << scan;
    EXPECT_EQ(entry->at("containerURL"), replacingInvalidUtf8(package.parent_path().string()));
    EXPECT_EQ(entry->at("name"), replacingInvalidUtf8(name));
    ASSERT_TRUE(entry->contains("loadFailure")) << *entry;
    EXPECT_TRUE(entry->at("loadFailure").get<std::string>().starts_with(refusal)) << *entry;
    // The healthy session is found by its own path and must carry no loadFailure, so the
    // neighbour's name and refusal have not touched it.
    EXPECT_TRUE(std::any_of(scan.at("entries").begin(), scan.at("entries").end(), [&](const Json& e) {
      return e.at("packageURL") == healthy.string() && !e.contains("loadFailure");
    })) << scan;
  }
}

}  // namespace
}  // namespace dedava::dezuza
