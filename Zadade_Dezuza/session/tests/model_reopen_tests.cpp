// The library list, reopening a session by a drop or from the library, and
// resuming what a reopened session owes, over the application model in mock
// mode, real session packages and generated recordings.
#include "run_test_support.h"

#include "library/dezuza_export_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::RunFixture;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

TEST(SessionOwedWork, NamesTheRecordingsAndTheWork) {
  struct Case {
    std::vector<std::string> analysis;
    std::vector<std::string> clipping;
    bool ordering;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"A"}, {}, false, "A still owes analysis"},
      {{}, {"A", "B"}, false, "A and B have not been clipped"},
      {{"A", "B", "C", "D", "E"}, {}, false, "A, B and 3 more recordings still owe analysis"},
      {{"A", "B", "C"}, {"D"}, true,
       "A, B and C still owe analysis; D has not been clipped; strongest-first ordering is unfinished"},
      {{}, {}, true, "strongest-first ordering is unfinished"},
  };
  for (const Case& c : cases) EXPECT_EQ(DezuzaModel::owedWork(c.analysis, c.clipping, c.ordering), c.text);
}

// The scripted scanner: counts its scans by kind and answers a fixed result.
struct ScriptedScans {
  std::mutex lock;
  std::vector<bool> verified;
  DezuzaLibraryScanner::Scan answer;
  void install(DezuzaModel& model) {
    model.libraryScan = [this](const fs::path&, bool verifyContent) {
      std::lock_guard guard(lock);
      verified.push_back(verifyContent);
      return answer;
    };
  }
};

TEST(SessionLibraryList, QuickThenFullWhileEmptyAndOnlyTheNewestPublishes) {
  RunFixture r;
  ScriptedScans scans;
  scans.answer.entries.push_back(DezuzaLibraryEntry{});
  scans.answer.entries.back().name = "Talk";
  scans.install(*r.s.model);
  int notices = 0;
  const auto token = r.s.model->libraryEntries.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) ++notices;
  });
  r.s.model->refreshLibrary();
  r.drive([&] { return r.s.model->libraryScanTask->isDone(); });
  EXPECT_EQ(scans.verified, (std::vector<bool>{false, true}));
  EXPECT_TRUE(r.s.model->libraryScanned.get());
  EXPECT_EQ(notices, 1);  // the full scan found what the quick one did

  // Not empty now: the full scan only. A second refresh cancels the first,
  // whose result is never published.
  scans.answer.entries.back().name = "Older";
  r.s.model->refreshLibrary();
  const Job<void> first = *r.s.model->libraryScanTask;
  scans.answer.entries.back().name = "Newer";
  r.s.model->refreshLibrary();
  r.drive([&] { return first.isDone() && r.s.model->libraryScanTask->isDone(); });
  EXPECT_EQ(r.s.model->libraryEntries.get().front().name, "Newer");
  EXPECT_EQ(std::count(scans.verified.begin(), scans.verified.end(), false), 1);
}

TEST(SessionLibraryList, AnUnlistableRootIsAProblem) {
  RunFixture r;
  fs::create_directories(r.s.projectsRoot().parent_path());
  r.s.folder.write("Library/Projects", "a file where the folder goes");
  r.s.model->refreshLibrary();
  r.drive([&] { return r.s.model->libraryScanTask->isDone(); });
  EXPECT_TRUE(r.s.model->libraryScanned.get());
  EXPECT_TRUE(r.s.model->libraryProblem.get().has_value());
}

// A finished session over two recordings, and the library listing it.
struct FinishedSession : RunFixture {
  FinishedSession() {
    a = dropped(testing::recordingClip("session-reopen-a.mp4", 440), "a.mp4");
    b = dropped(testing::recordingClip("session-reopen-b.mp4", 660), "b.mp4");
    *worker.clips = 1;
    first = start({a, b});
    driveRun();
    EXPECT_EQ(first->phase(), Phase::complete);
    refresh();
  }
  // The scripted worker writes no reading records, so the scanner counts
  // every recording as pending; the list is made to say what the real
  // clip finder leaves.
  void refresh() {
    s.model->refreshLibrary();
    drive([&] { return s.model->libraryScanTask->isDone(); });
    auto entries = s.model->libraryEntries.get();
    for (auto& entry : entries) entry.pendingSourceCount = 0;
    s.model->libraryEntries.set(entries);
  }
  fs::path a, b;
  std::shared_ptr<DezuzaFlow> first;
};

TEST(SessionReopen, DroppingExactlyAFinishedSessionsFilesReopensIt) {
  FinishedSession f;
  const fs::path package = *f.first->packageURL.get();
  ASSERT_EQ(f.s.model->libraryEntries.get().size(), 1u);
  const auto finished = f.s.model->finishedLibrarySession({f.b, f.a, f.b});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->packageURL, package);
  for (const auto& urls : std::vector<std::vector<fs::path>>{{f.a}, {f.a, f.b, f.a.parent_path() / "c.mp4"},
                                                             {f.a.parent_path()}}) {
    EXPECT_FALSE(f.s.model->finishedLibrarySession(urls));
  }

  // Entries that never reopen, and of two the newest unchanged one.
  const DezuzaLibraryEntry listed = f.s.model->libraryEntries.get().front();
  auto with = [&](const std::function<void(DezuzaLibraryEntry&)>& change) {
    DezuzaLibraryEntry changed = listed;
    change(changed);
    return changed;
  };
  const std::vector<std::function<void(DezuzaLibraryEntry&)>> never = {
      [](auto& e) { e.sourceMedia[0].contentHash.reset(); }, [](auto& e) { e.failedSourceCount = 1; },
      [](auto& e) { e.pendingSourceCount = 1; },            [](auto& e) { e.missingSourceCount = 1; },
      [](auto& e) { e.loadFailure = "unreadable"; },
  };
  for (const auto& change : never) {
    f.s.model->libraryEntries.set({with(change)});
    EXPECT_FALSE(f.s.model->finishedLibrarySession({f.a, f.b}));
  }
  const DezuzaLibraryEntry older = with([](auto& e) {
    e.packageURL = e.packageURL.parent_path() / "Older.dedavaproj";
    fs::create_directories(e.packageURL);
    e.modifiedAt -= std::chrono::hours(1);
  });
  const DezuzaLibraryEntry newerChanged = with([](auto& e) {
    e.modifiedAt += std::chrono::hours(1);
    e.sourceMedia[1].contentHash = std::string(64, '0');
  });
  f.s.model->libraryEntries.set({older, listed});
  EXPECT_EQ(f.s.model->finishedLibrarySession({f.a, f.b})->packageURL, package);
  f.s.model->libraryEntries.set({older, newerChanged});
  EXPECT_EQ(f.s.model->finishedLibrarySession({f.a, f.b})->packageURL, older.packageURL);
  fs::remove_all(older.packageURL);
  f.s.model->libraryEntries.set({listed});

  const auto reopened = f.start({f.b, f.a, f.b});
  EXPECT_EQ(reopened->resumedPackageURL, package);
  EXPECT_TRUE(reopened->droppedURLs.empty());
  f.driveRun();
  EXPECT_FALSE(reopened->failure.get()) << reopened->failure.get()->message;
  EXPECT_EQ(reopened->phase(), Phase::complete);
  EXPECT_EQ(testing::sessionFolders(f.s.projectsRoot()).size(), 1u);
  ASSERT_EQ(testing::stageRecords(package, "flow.reopen").size(), 1u);

  // A changed file: the session is no longer the drop's.
  {
    std::ofstream out(f.a, std::ios::binary | std::ios::app);
    out << "more bytes";
  }
  EXPECT_FALSE(f.s.model->finishedLibrarySession({f.a, f.b}));
}

TEST(SessionReopen, FailuresWhileOpening) {
  FinishedSession f;
  const fs::path package = *f.first->packageURL.get();
  const fs::path container = package.parent_path();
  auto open = [&] {
    f.s.model->openLibrarySession(package, "Talk");
    const auto flow = f.s.model->flow.get();
    f.driveRun();
    return flow;
  };

  // A damaged export history opens with a note.
  DurableFile::write("{ not json", container / "exports.json");
  auto flow = open();
  EXPECT_EQ(flow->phase(), Phase::complete);
  const auto& lines = flow->problemMessages.get();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("The export history (exports.json) could not be read") &&
           line.ends_with("The file is damaged.");
  })) << ::testing::PrintToString(lines);

  // A vanished package fails before any lock is taken.
  fs::rename(container, container.string() + "-gone");
  flow = open();
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::sessionGone);
  EXPECT_EQ(flow->failure.get()->message,
            "Talk can't be opened: its folder was moved or deleted outside Zareve Veduri. Click Back to Library.");
  EXPECT_FALSE(f.s.model->writeLock);
}

TEST(SessionReopen, NothingOwedAndNoClips) {
  RunFixture r;
  const fs::path a = r.dropped(testing::recordingClip("session-reopen-a.mp4", 440), "a.mp4");
  const auto first = r.start({a});
  r.driveRun();
  ASSERT_EQ(first->phase(), Phase::complete);
  r.s.model->openLibrarySession(*first->packageURL.get(), std::nullopt);
  const auto flow = r.s.model->flow.get();
  r.driveRun();
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->statusDetail.get(), "This session produced no clips.");
}

}  // namespace
}  // namespace dedava
