// The library list, reopening a session by a drop or from the library, and
// resuming what a reopened session owes, over the application model in mock
// mode, real session packages and generated recordings.
#include "run_test_support.h"

#include "library/dezuza_curation.h"
#include "readings/record_store.h"
#include "runtime/package_folder.h"
#include "testsupport/scratch_folder.h"

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::RunFixture;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// Parts appear in the order analysis, clipping, ordering, joined by semicolons, and an empty part
// is left out. Three names are spelled out in full; five become two names and a count, so A to E
// reads "A, B and 3 more recordings". The verb follows the number: one recording "owes", several
// "owe".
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
      {{"A", "B", "C"},
       {"D"},
       true,
       "A, B and C still owe analysis; D has not been clipped; strongest-first ordering is unfinished"},
      {{}, {}, true, "strongest-first ordering is unfinished"},
  };
  for (const Case& c : cases) EXPECT_EQ(DezuzaModel::owedWork(c.analysis, c.clipping, c.ordering), c.text);
}

// The scripted scanner: counts its scans by kind and answers a fixed result.
struct ScriptedScans {
  std::mutex lock;
  // Holds one flag per scan in the order they ran: false for a quick scan, true for one that
  // verifies content.
  std::vector<bool> verified;
  DezuzaLibraryScanner::Scan answer;
  void install(DezuzaModel& model) {
    // The callback keeps a pointer to this object, so it must outlive the scans the model starts.
    // The answer is copied under the lock, at the moment the scan runs.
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
  // An empty list gets the quick scan first, so something can be shown early, and the verifying
  // scan after it.
  EXPECT_EQ(scans.verified, (std::vector<bool>{false, true}));
  EXPECT_TRUE(r.s.model->libraryScanned.get());
  EXPECT_EQ(notices, 1);  // the full scan found what the quick one did

  // Not empty now: the full scan only. A second refresh cancels the first,
  // whose result is never published.
  scans.answer.entries.back().name = "Older";
  r.s.model->refreshLibrary();
  // Keeps a handle to the first job, because the second refresh replaces libraryScanTask and the
  // test has to wait for both.
  const Job<void> first = *r.s.model->libraryScanTask;
  scans.answer.entries.back().name = "Newer";
  r.s.model->refreshLibrary();
  r.drive([&] { return first.isDone() && r.s.model->libraryScanTask->isDone(); });
  EXPECT_EQ(r.s.model->libraryEntries.get().front().name, "Newer");
  // The one quick scan is from the first refresh. Later refreshes found a list with entries and
  // went straight to the full scan.
  EXPECT_EQ(std::count(scans.verified.begin(), scans.verified.end(), false), 1);
}

TEST(SessionLibraryList, AnUnlistableRootIsAProblem) {
  RunFixture r;
  fs::create_directories(r.s.projectsRoot().parent_path());
  // A plain file at the projects path makes listing it as a folder fail, whereas a folder that is
  // merely absent would be another case.
  r.s.folder.write("Library/Projects", "a file where the folder goes");
  r.s.model->refreshLibrary();
  r.drive([&] { return r.s.model->libraryScanTask->isDone(); });
  // A failed scan still counts as scanned, with the reason carried by libraryProblem.
  EXPECT_TRUE(r.s.model->libraryScanned.get());
  EXPECT_TRUE(r.s.model->libraryProblem.get().has_value());
}

// A session over one recording, run to its end.
std::shared_ptr<DezuzaFlow> finishedOneRecordingSession(RunFixture& r) {
  const auto first = r.start({r.dropped(testing::recordingClip("session-reopen-a.mp4", 440), "a.mp4")});
  r.driveRun();
  return first;
}

// A finished session over two recordings, and the library listing it.
struct FinishedSession : RunFixture {
  FinishedSession() {
    a = dropped(testing::recordingClip("session-reopen-a.mp4", 440), "a.mp4");
    b = dropped(testing::recordingClip("session-reopen-b.mp4", 660), "b.mp4");
    *worker.clips = 1;
    first = start({a, b});
    driveRun();
    // A fatal assertion returns from the function it is in, which a constructor does not allow, so
    // this has to be a non-fatal check.
    EXPECT_EQ(first->phase(), Phase::complete);
    refresh();
  }
  // The scripted worker writes no reading records, so the scanner counts
  // every recording as pending; the list is made to say what the real
  // clip finder leaves.
  void refresh() {
    // The scan publishes a fresh list, so entries a test has set by hand are lost when this is
    // called.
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
  // The drop is compared as a set: order does not matter and the repeated b counts once, so b, a,
  // b matches a session over a and b.
  const auto finished = f.s.model->finishedLibrarySession({f.b, f.a, f.b});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->packageURL, package);
  // One file too few, one too many, and the folder in place of its files: none of them is exactly
  // the session's set.
  for (const auto& urls :
       std::vector<std::vector<fs::path>>{{f.a}, {f.a, f.b, f.a.parent_path() / "c.mp4"}, {f.a.parent_path()}}) {
    EXPECT_FALSE(f.s.model->finishedLibrarySession(urls));
  }

  // Entries that never reopen, and of two the newest unchanged one.
  const DezuzaLibraryEntry listed = f.s.model->libraryEntries.get().front();
  // Works on a copy, so each case differs from the listed entry in its one change and cases do not
  // add up.
  auto with = [&](const std::function<void(DezuzaLibraryEntry&)>& change) {
    DezuzaLibraryEntry changed = listed;
    change(changed);
    return changed;
  };
  // Each change alone is enough to rule the entry out: a source without a hash, a failed, pending
  // or missing source, or a package that could not be loaded.
  const std::vector<std::function<void(DezuzaLibraryEntry&)>> never = {
      [](auto& e) { e.sourceMedia[0].contentHash.reset(); },
      [](auto& e) { e.failedSourceCount = 1; },
      [](auto& e) { e.pendingSourceCount = 1; },
      [](auto& e) { e.missingSourceCount = 1; },
      [](auto& e) { e.loadFailure = "unreadable"; },
  };
  for (const auto& change : never) {
    f.s.model->libraryEntries.set({with(change)});
    EXPECT_FALSE(f.s.model->finishedLibrarySession({f.a, f.b}));
  }
  // Given a package path of its own, so the result shows which of two matching entries was picked,
  // and a folder on disk at that path.
  const DezuzaLibraryEntry older = with([](auto& e) {
    e.packageURL = e.packageURL.parent_path() / "Older.dedavaproj";
    fs::create_directories(e.packageURL);
    e.modifiedAt -= std::chrono::hours(1);
  });
  // The newest of the three, but one source's hash no longer agrees with the file on disk.
  const DezuzaLibraryEntry newerChanged = with([](auto& e) {
    e.modifiedAt += std::chrono::hours(1);
    e.sourceMedia[1].contentHash = std::string(64, '0');
  });
  // Both entries match the files, so the later modifiedAt decides: the listed session wins over
  // the one an hour older.
  f.s.model->libraryEntries.set({older, listed});
  EXPECT_EQ(f.s.model->finishedLibrarySession({f.a, f.b})->packageURL, package);
  // Being newest does not help an entry whose content differs. The choice falls back to the older
  // one that still matches.
  f.s.model->libraryEntries.set({older, newerChanged});
  EXPECT_EQ(f.s.model->finishedLibrarySession({f.a, f.b})->packageURL, older.packageURL);
  // The older package was made inside the real session's folder. It is taken away, and the list
  // put back, before that session is really reopened.
  fs::remove_all(older.packageURL);
  f.s.model->libraryEntries.set({listed});

  // The same drop through the normal start path now gives a reopening flow: it carries the package
  // to resume and no dropped files, and no second session folder appears.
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
    // Path and name stay the same and only the content grows, so it is the hash comparison that
    // has to notice.
    std::ofstream out(f.a, std::ios::binary | std::ios::app);
    out << "more bytes";
  }
  EXPECT_FALSE(f.s.model->finishedLibrarySession({f.a, f.b}));
}

TEST(SessionReopen, FailuresWhileOpening) {
  FinishedSession f;
  const fs::path package = *f.first->packageURL.get();
  const fs::path container = package.parent_path();
  // Takes the flow before driving the run, so the caller can examine the very flow this opening
  // created, whether it completes or fails.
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
  // Neither this opening nor the successful one before it leaves a write lock behind.
  EXPECT_FALSE(f.s.model->writeLock);
}

// The session folder's clip removals are this program's own file: one linked
// from another session is not read through, and the opening fails with the
// refusal, which says what to do; the other session's file is left alone.
TEST(SessionReopen, ClipRemovalsLinkedFromElsewhereFailTheOpeningWithWhatToDo) {
  FinishedSession f;
  const fs::path package = *f.first->packageURL.get();
  const fs::path container = package.parent_path();
  const fs::path elsewhere = f.s.folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The linked file is a properly saved one, so the refusal can come only from its being a link,
  // not from bad content.
  DezuzaCurationStore::save(DezuzaCuration{}, elsewhere);
  const std::string before = dedava::testing::fileContents(DezuzaCurationStore::url(elsewhere));
  // Creating a symlink fails when something already has that name, so any removals file of this
  // session is taken away first.
  fs::remove(DezuzaCurationStore::url(container));
  fs::create_symlink(DezuzaCurationStore::url(elsewhere), DezuzaCurationStore::url(container));

  f.s.model->openLibrarySession(package, "Talk");
  const auto flow = f.s.model->flow.get();
  f.driveRun();
  ASSERT_TRUE(flow->failure.get()) << "the session opened through the link";
  EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
  // The expected text is built from the same error type, so the message must be the opening's
  // prefix followed by the refusal unchanged, with the path and container it names.
  EXPECT_EQ(flow->failure.get()->message,
            "Could not open Talk: " + std::string(PackageRecordRefusedError(DezuzaCurationStore::url(container),
                                                                            "it is a link, and only what lies inside " +
                                                                                container.string() + " is read")
                                                      .what()));
  EXPECT_FALSE(f.s.model->writeLock);
  EXPECT_EQ(dedava::testing::fileContents(DezuzaCurationStore::url(elsewhere)), before);
}

// A reopening with no work left goes to complete by itself, and the status line explains the empty
// result.
TEST(SessionReopen, NothingOwedAndNoClips) {
  RunFixture r;
  const auto first = finishedOneRecordingSession(r);
  ASSERT_EQ(first->phase(), Phase::complete);
  r.s.model->openLibrarySession(*first->packageURL.get(), std::nullopt);
  const auto flow = r.s.model->flow.get();
  r.driveRun();
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->statusDetail.get(), "This session produced no clips.");
}

TEST(SessionOwedWork, AnalysisAndClippingOwedByState) {
  testing::SessionFixture s;
  s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    neighbours.readerInputDigest = [](const Uuid&, const Uuid&) { return std::string("digest"); };
  });
  s.attachSession();
  using State = SourceAsset::AnalysisState;
  // The flag says whether analysis is still owed. Imported and inspected are stops on the way;
  // failed, unreadable and no speech are outcomes, which a reopening does not try again.
  const std::vector<std::pair<State, bool>> states = {{State::imported, true},
                                                      {State::inspected, true},
                                                      {State::failed, false},
                                                      {State::unreadable, false},
                                                      {State::noSpeech, false}};
  std::vector<SourceAsset> recordings;
  std::vector<Uuid> owed;
  for (const auto& [state, owes] : states) {
    SourceAsset recording;
    recording.id = Uuid::random();
    recording.analysisState = state;
    recordings.push_back(recording);
    if (owes) owed.push_back(recording.id);
  }
  // Transcribed: no reading record and an older record owe clipping.
  for (int index = 0; index < 2; ++index) {
    SourceAsset recording;
    recording.id = Uuid::random();
    recording.analysisState = State::transcribed;
    recordings.push_back(recording);
  }
  // The last of the two transcribed recordings, at index 6, gets an outdated record. The one at
  // index 5 gets none.
  const Uuid stale = recordings.back().id;
  fs::create_directories(TranscriptReader::RecordStore::url(s.package, stale).parent_path());
  DurableFile::write(R"({"schemaVersion": 3})", TranscriptReader::RecordStore::url(s.package, stale));
  s.setRecordings(recordings);
  auto ids = [](const std::vector<SourceAsset>& list) {
    std::vector<Uuid> result;
    for (const SourceAsset& recording : list) result.push_back(recording.id);
    return result;
  };
  const auto analysis = ids(s.model->owedAnalysis(*s.model->currentProject()));
  for (const Uuid& id : owed) EXPECT_NE(std::find(analysis.begin(), analysis.end(), id), analysis.end());
  // Indexes 2 to 4 are the failed, unreadable and no speech rows of the table above.
  for (std::size_t index = 2; index < 5; ++index) {
    EXPECT_EQ(std::find(analysis.begin(), analysis.end(), recordings[index].id), analysis.end());
  }
  // Compared as a whole list, so this also fixes the order, which is the project's, and shows that
  // the five recordings without a transcript owe no clipping.
  EXPECT_EQ(ids(s.model->owedClipping(*s.model->currentProject(), s.package)),
            (std::vector<Uuid>{recordings[5].id, stale}));
}

TEST(SessionReopen, ALockHeldElsewhereFailsTheOpening) {
  RunFixture r;
  const auto first = finishedOneRecordingSession(r);
  ASSERT_EQ(first->phase(), Phase::complete);
  const fs::path package = *first->packageURL.get();
  r.s.model->tearDownCurrentFlow();
  r.s.model->flow.set(nullptr);
  // Tearing a flow down may leave a job draining in the background. It is waited for, so that the
  // finished session is no longer at work on the package when its lock is let go.
  r.drive([&] { return !r.s.model->flowDrainTask || r.s.model->flowDrainTask->isDone(); });
  // The child asks for the lock without blocking, so it would fail at once if the model still held
  // it.
  r.s.model->writeLock.reset();

  // The child reports over this pipe when it has tried the lock. Without that the opening could
  // run first and find the lock free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const std::string lockPath = (package / DedavaPackageWriteLock::filename).string();
    // Opened after the fork, so the child has its own open file description. An flock belongs to
    // that description, which is why it conflicts with the model's attempt on the same file.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Sends 1 when the lock is held and 0 when it is not. The child then sleeps, keeping the lock
    // until it is killed.
    const char byte = held ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  r.s.model->openLibrarySession(package, "Talk");
  const auto flow = r.s.model->flow.get();
  r.driveRun();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Checked after the child is killed and reaped, because a failed assertion returns at once and
  // would skip that.
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
  EXPECT_TRUE(flow->failure.get()->message.starts_with("Could not open Talk: ")) << flow->failure.get()->message;
  EXPECT_FALSE(r.s.model->writeLock);
}

// A finished session whose ordering is said to be owed: it resumes only
// the ordering when its package is of this setup, and refuses to open,
// writing no timing record, when real models made it.
TEST(SessionReopen, OwedOrderingResumesOrIsRefusedUnderAnotherSetup) {
  RunFixture r;
  // Shared with the model's callback, so the answer can change after the model is built: not owed
  // during the first run, owed from then on.
  auto owed = std::make_shared<bool>(false);
  r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    neighbours.orderingOwed = [owed](const Uuid&) { return *owed; };
  });
  const auto first = finishedOneRecordingSession(r);
  ASSERT_EQ(first->phase(), Phase::complete);
  const fs::path package = *first->packageURL.get();
  *owed = true;

  r.s.model->openLibrarySession(package, "Talk");
  auto flow = r.s.model->flow.get();
  std::vector<Phase> phases;
  // Attached after the opening is requested and before the run is driven, so the phases the run
  // passes through are recorded in order.
  const auto token = flow->observePhase([&](ObservedChange change) {
    if (change == ObservedChange::didChange) phases.push_back(flow->phase());
  });
  r.driveRun();
  EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  // Ordering belongs to the clipping phase. No analyzing phase appears, so finished analysis is
  // not repeated.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::clipping, Phase::complete}));
  EXPECT_EQ(testing::stageRecords(package, "flow.reopen").size(), 1u);

  Project madeByRealModels = DedavaProjectPackage::readMetadataOnly(package);
  madeByRealModels.packageProvenance = Project::PackageProvenance::user;
  r.s.model->openLibrarySession(package, "Talk");
  flow = r.s.model->flow.get();
  // Written before the run is driven, so the run finds the changed provenance when it reads the
  // package.
  DedavaProjectPackage::write(madeByRealModels, package, false, false);
  r.driveRun();
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
  EXPECT_EQ(flow->failure.get()->message,
            DezuzaModel::mismatchedOpenMessage(Project::PackageProvenance::user, Project::PackageProvenance::qaMock,
                                               "strongest-first ordering is unfinished"));
  // Still the one record from the successful reopening above.
  EXPECT_EQ(testing::stageRecords(package, "flow.reopen").size(), 1u);
}

// Owed analysis resumes with analysis; when the recording it needs is gone
// the opening fails with its line and marks it unreachable.
TEST(SessionReopen, OwedAnalysisResumesOrNamesTheMissingRecording) {
  RunFixture r;
  const auto first = finishedOneRecordingSession(r);
  ASSERT_EQ(first->phase(), Phase::complete);
  const fs::path package = *first->packageURL.get();
  Project owing = DedavaProjectPackage::readMetadataOnly(package);
  // Puts the recording back to a state that owes analysis, in a copy of the metadata that is
  // written to the package further down.
  owing.sourceAssets[0].analysisState = SourceAsset::AnalysisState::imported;
  const fs::path recording = owing.sourceAssets[0].url;
  // The order matters: the second pass deletes the recording, which the first one needs.
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    r.s.model->openLibrarySession(package, "Talk");
    const auto flow = r.s.model->flow.get();
    std::vector<Phase> phases;
    const auto token = flow->observePhase([&](ObservedChange change) {
      if (change == ObservedChange::didChange) phases.push_back(flow->phase());
    });
    // Written in both passes, since the first completes the analysis and the package would owe
    // nothing in the second.
    DedavaProjectPackage::write(owing, package, false, false);
    if (!present) fs::remove(recording);
    r.driveRun();
    if (present) {
      EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
      ASSERT_FALSE(phases.empty());
      // Only the ends are fixed: the run starts at analysis and reaches completion, whatever
      // phases lie between.
      EXPECT_EQ(phases.front(), Phase::analyzing);
      EXPECT_EQ(phases.back(), Phase::complete);
    } else {
      ASSERT_TRUE(flow->failure.get());
      EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
      EXPECT_TRUE(flow->failure.get()->message.ends_with(", then click Retry.")) << flow->failure.get()->message;
      // The missing recording is marked by its id as well as named in the message.
      EXPECT_EQ(flow->unreachableRecordingIDs.get(), (std::set<Uuid>{owing.sourceAssets[0].id}));
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza
