// Writes of open projects into their packages: one serial chain, drift, the
// quit flush, failed saves and a package open in another process.
#include "app_model_test_support.h"
#include "appmodel/package_prune.h"
#include "foundation/core_log.h"
#include "project/package_locks.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"
#include "testsupport/presence_lock_holder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>


#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using testing::ModelFixture;
using testing::projectOf;
using testing::recording;

// Runs a real model against package folders in a scratch directory. The tests check the order of
// writes through `events`, the log through `lines`, and the outcome by reading the packages back
// from disk.
class PackagePersistence : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so `TearDown` has to replace it before the fixture is
    // destroyed.
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    // The real writer, watched: every write is bracketed in `events`.
    fixture.model->packageWriter = [this](const Project& project, const std::filesystem::path& url, bool transcripts,
                                          bool prune) {
      note("start " + project.name.value_or("?"));
      // The pause stretches each write, so two writes that overlapped would show as two starts in
      // a row in `events` instead of slipping by unnoticed.
      std::this_thread::sleep_for(30ms);
      try {
        AppModel::writePackage(project, url, transcripts, prune);
      } catch (...) {
        note("fail " + project.name.value_or("?"));
        // Rethrown so that the model meets the same failure it would get from the bare writer; the
        // tests of failed saves depend on it.
        throw;
      }
      note("end " + project.name.value_or("?"));
    };
  }
  void TearDown() override { CoreLog::setSinkForTesting({}); }

  void note(const std::string& event) {
    // Writes may run away from the test's thread, so the list is guarded while an event is added.
    std::lock_guard lock(mutex);
    events.push_back(event);
  }

  // An open project with its document attached to a new package folder.
  Project open(const std::string& name) {
    Project project = projectOf({recording(name + ".wav")}, name);
    const auto url = scratch.path() / (name + ".dedavaproj");
    // The folder has to exist before a save, which otherwise fails with
    // `DedavaPackageMissingError`. It starts empty: project.json appears only with the first
    // write.
    std::filesystem::create_directories(url);
    auto document = std::make_shared<DedavaDocument>(project);
    document->setCurrentFileURL(url);
    fixture.model->projects.modify([&](auto& list) { list.push_back(project); });
    // A save needs both entries under the same id: the project in the list, and a document that
    // knows its package folder. The tests of refused saves leave out one or the other.
    fixture.model->documentsByProjectID.modify([&](auto& map) { map[project.id] = document; });
    // This is a copy. A later `rename` changes the model's project but not this value, so the
    // tests go on using it mainly for its id.
    return project;
  }
  void rename(const Uuid& id, const std::string& name) {
    fixture.model->mutateProject(id, [&](Project& p) {
      p.name = name;
      return true;
    });
  }
  // The job advances with the main executor, so a test drives it with `runUntilIdle` or
  // `fixture.finish` before looking at the outcome.
  Job<void> persist(const Uuid& id) { return spawn(fixture.main, fixture.model->persistAttachedProjectPackage(id, false, false)); }
  // Takes the folder's name, which stays the same when the project is renamed: after A becomes A2,
  // `storedName("A")` reads A.dedavaproj and returns "A2". A project stored without a name gives
  // an empty string.
  std::string storedName(const std::string& package) {
    return DedavaProjectPackage::readMetadataOnly(scratch.path() / (package + ".dedavaproj")).name.value_or("");
  }

  // Declared before the model's fixture and so destroyed after it: the folder outlasts the model
  // that writes into it.
  testing::ScratchFolder scratch{"package-persistence"};
  ModelFixture fixture;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

TEST_F(PackagePersistence, WritesLandOneAtATimeInTheOrderAskedAndTheLastSnapshotWins) {
  const Project a = open("A");
  const Project b = open("B");
  auto first = persist(a.id);
  fixture.main.runUntilIdle();  // the first persist has taken its snapshot
  // Renamed between the two requests, so the first write still carries A and the second carries
  // A2.
  rename(a.id, "A2");
  auto second = persist(a.id);
  auto third = persist(b.id);
  fixture.finish(first);
  fixture.finish(second);
  fixture.finish(third);
  // No start falls between another write's start and end. B waits for both writes of A although it
  // goes to a different package, so the chain is shared by the projects and not kept per package.
  EXPECT_EQ(events, (std::vector<std::string>{"start A", "end A", "start A2", "end A2", "start B", "end B"}));
  EXPECT_EQ(storedName("A"), "A2");
  EXPECT_EQ(storedName("B"), "B");
}

TEST_F(PackagePersistence, AMissingPackageFailsItsWriteAndTheNextWriteStillRuns) {
  const Project a = open("A");
  const Project b = open("B");
  // The document stays attached to the removed folder, so the save is accepted and fails only when
  // it is carried out.
  std::filesystem::remove_all(scratch.path() / "A.dedavaproj");
  auto gone = persist(a.id);
  auto next = persist(b.id);
  // The error reaches only the job that asked for this write. The write queued behind it must
  // neither inherit the error nor be held up.
  EXPECT_THROW(fixture.finish(gone), DedavaPackageMissingError);
  fixture.finish(next);
  EXPECT_EQ(storedName("B"), "B");
}

TEST_F(PackagePersistence, DriftIsLoggedOnceReportedOnceAndTheLiveValueIsWritten) {
  const Project a = open("A");
  Project stale = a;
  stale.name = "copy";
  // Only the document's copy gets the new name. The project in the model's list is still called A,
  // and that difference under one id is the drift.
  fixture.model->documentsByProjectID.get().at(a.id)->apply(stale);
  // Lets work set off by `apply` finish before the log is cleared, so the single line expected
  // below belongs to the save.
  fixture.main.runUntilIdle();
  lines.clear();
  fixture.finish(persist(a.id));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: Project state drift detected (package write) project=" + a.id.text() + "\n");
  ASSERT_EQ(fixture.model->problems.get().size(), 1u);
  EXPECT_EQ(fixture.model->problems.get()[0].category, ProjectProblem::Category::dataLoss);
  EXPECT_EQ(fixture.model->problems.get()[0].message, AppModel::driftText);
  // The list's value goes to disk, not the document's: A is stored while the document still says
  // copy.
  EXPECT_EQ(storedName("A"), "A");
  EXPECT_EQ(fixture.model->documentsByProjectID.get().at(a.id)->project().name, "copy") << "the copy is left as it is";
}

TEST_F(PackagePersistence, TheQuitFlushEndsAfterThePendingWrites) {
  const Project a = open("A");
  const Project b = open("B");
  auto pendingA = persist(a.id);
  auto pendingB = persist(b.id);
  // Lets both saves take their snapshots before the rename, so A-final can reach the disk only
  // through the flush.
  fixture.main.runUntilIdle();
  rename(a.id, "A-final");
  auto flush = fixture.model->prepareQuitManifestFlush(a.id);
  // The result is empty when there is nothing to flush, so it is checked before being
  // dereferenced.
  ASSERT_TRUE(flush);
  fixture.finish(*flush);
  // The flush is a background job: it can be seen done before the main thread
  // has served the resumptions its two predecessors posted on their way out.
  fixture.main.runUntilIdle();
  EXPECT_TRUE(pendingA.isDone() && pendingB.isDone());
  // The flush is asked for last and must also write last. If the earlier save of A landed after
  // it, the package would end up with the old name.
  EXPECT_EQ(events.back(), "end A-final");
  EXPECT_EQ(storedName("A"), "A-final");

  EXPECT_FALSE(fixture.model->prepareQuitManifestFlush(Uuid::random()));
  Project loose = projectOf({recording("loose.wav")}, "loose");
  fixture.model->projects.modify([&](auto& list) { list.push_back(loose); });
  EXPECT_FALSE(fixture.model->prepareQuitManifestFlush(loose.id)) << "no package to flush into";
}

TEST_F(PackagePersistence, PersistRefusesUnknownProjectsAndProjectsWithoutAPackage) {
  Project loose = projectOf({recording("loose.wav")}, "loose");
  fixture.model->projects.modify([&](auto& list) { list.push_back(loose); });
  // This document has no file URL. The project is therefore found, and the save fails on the
  // missing package instead of the unknown id.
  fixture.model->documentsByProjectID.modify(
      [&](auto& map) { map[loose.id] = std::make_shared<DedavaDocument>(loose); });
  const Uuid unknown = Uuid::random();
  try {
    fixture.finish(persist(unknown));
    // Without this line a save that threw nothing would skip the catch block and the test would
    // pass.
    ADD_FAILURE() << "no error";
  } catch (const AppModel::AttachedPackagePersistenceError& error) {
    EXPECT_EQ(error.kind(), AppModel::AttachedPackagePersistenceError::Kind::projectNotFound);
    EXPECT_EQ(std::string(error.what()), "The project (" + unknown.text() + ") no longer exists in this session.");
  }
  try {
    fixture.finish(persist(loose.id));
    ADD_FAILURE() << "no error";
  } catch (const AppModel::AttachedPackagePersistenceError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The project (" + loose.id.text() + ") has no attached package file to save into.");
  }
  // Both refusals come before the writer is called; a write that began and failed would have left
  // a start and a fail event.
  EXPECT_TRUE(events.empty());
}

TEST_F(PackagePersistence, AFailedAnalysisSaveBecomesADataLossProblem) {
  const Project a = open("A");
  const auto folder = scratch.path() / "A.dedavaproj";
  std::filesystem::remove_all(folder);
  // Where `persistAttachedProjectPackage` throws, this save returns false and turns the error into
  // a problem the user can see.
  EXPECT_FALSE(fixture.finish(spawn(fixture.main, fixture.model->saveDocumentDuringAnalysis(a.id))));
  ASSERT_EQ(fixture.model->problems.get().size(), 1u);
  EXPECT_EQ(fixture.model->problems.get()[0].message,
            "Automatic save failed: The session folder " + folder.string() +
                " was moved or deleted, so nothing can be saved into it. Recent analysis results are not saved yet; "
                "saving will be retried.");
  EXPECT_EQ(fixture.model->problems.get()[0].projectID, a.id);

  // An empty folder at the same path is enough for the next save to succeed; the document need not
  // be attached again.
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(fixture.finish(spawn(fixture.main, fixture.model->saveDocumentDuringAnalysis(a.id))));
  Project loose = projectOf({recording("loose.wav")}, "loose");
  fixture.model->projects.modify([&](auto& list) { list.push_back(loose); });
  EXPECT_FALSE(fixture.finish(spawn(fixture.main, fixture.model->saveDocumentDuringAnalysis(loose.id))));
  // The one problem is still the first failure's: neither the later successful save nor the
  // refused one changed the list.
  EXPECT_EQ(fixture.model->problems.get().size(), 1u) << "no package: nothing logged, no problem";
}

TEST_F(PackagePersistence, APackageOpenInAnotherProcessIsNotWritten) {
  const auto url = scratch.path() / "S.dedavaproj";
  std::filesystem::create_directories(url);
  // The lock must be taken before the document gets its URL, since the document finds the package
  // held elsewhere at that point. The assertion on `presenceLock` below confirms it.
  testing::PresenceLockHolder otherProcess(url);
  ASSERT_TRUE(otherProcess.holds());

  Project project = projectOf({recording("s.wav")}, "S");
  auto document = std::make_shared<DedavaDocument>(project);
  document->setCurrentFileURL(url);
  ASSERT_EQ(document->presenceLock(), DedavaDocument::PresenceLock::heldElsewhere);
  fixture.model->projects.set({project});
  fixture.model->documentsByProjectID.set({{project.id, document}});
  try {
    fixture.finish(persist(project.id));
    ADD_FAILURE() << "no refusal";
  } catch (const AppModel::AttachedPackagePersistenceError& error) {
    EXPECT_EQ(std::string(error.what()), AppModel::openElsewhereText);
  }
  EXPECT_FALSE(fixture.finish(spawn(fixture.main, fixture.model->saveDocumentDuringAnalysis(project.id))));
  // The thrown refusal and the one returned as false each report a problem, which makes two.
  ASSERT_EQ(fixture.model->problems.get().size(), 2u) << "one dataLoss problem per refused save";
  for (const auto& problem : fixture.model->problems.get()) {
    EXPECT_EQ(problem.category, ProjectProblem::Category::dataLoss);
    EXPECT_EQ(problem.message, AppModel::openElsewhereText);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(std::filesystem::exists(url / "project.json")) << "nothing was written";
}

// The id of a process that has ended.
pid_t endedProcess() {
  // The child leaves through `_exit`, which skips the exit handlers and buffered output it
  // inherited from the test. The parent's wait reaps it, so the returned id belongs to a process
  // that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(PackagePersistence, SavesHoldThePackageWriteLockAndSweepWhatKilledSavesLeft) {
  const Project a = open("A");
  const auto url = scratch.path() / "A.dedavaproj";
  // The name carries the id of the process that wrote it. With an ended process there, the file
  // looks like the leftover of a killed save, which the next save may remove.
  const auto debris = url / (".project.json.pid" + std::to_string(endedProcess()) + "." + Uuid::random().text() + ".tmp");
  std::ofstream(debris) << "{\"half\": ";
  {
    // The same helper as for the presence lock, here given the write lock's file name. The lock is
    // held until the end of this block, so the save after it can go through.
    testing::PresenceLockHolder otherWriter(url, std::string(DedavaPackageWriteLock::filename));
    ASSERT_TRUE(otherWriter.holds());
    try {
      fixture.finish(persist(a.id));
      ADD_FAILURE() << "saved while another writer held the package";
    } catch (const DedavaPackageWriteLockError& error) {
      EXPECT_EQ(error.kind(), DedavaPackageWriteLockError::Kind::contended);
    }
    // The contended save gave up before writing anything.
    EXPECT_FALSE(std::filesystem::exists(url / "project.json"));
  }
  // A session that keeps its package locked while open shares the lock with
  // the saves, and the model's own presence lock refuses nothing.
  auto session = SharedPackageWriteLock::join(url);
  rename(a.id, "A2");
  fixture.finish(persist(a.id));
  EXPECT_EQ(storedName("A"), "A2");
  EXPECT_FALSE(std::filesystem::exists(debris)) << "the save swept what a killed save left";
  // The save joined the session's lock and let go of its own share. A count of 0 would mean it had
  // released the session's too, and 2 that it had kept its share.
  EXPECT_EQ(SharedPackageWriteLock::holdersInThisProcess(url), 1) << "only the session holds it after the save";
}

// The look over the package's folders after an analysis holds the write lock
// the saves share: a writer of another process at work on the package keeps
// its half-made folder, unlisted and unreported.
TEST_F(PackagePersistence, ThePruneHoldsTheWriteLockAndLeavesAnotherWriterAlone) {
  const Project a = open("A");
  const auto url = scratch.path() / "A.dedavaproj";
  fixture.finish(persist(a.id));
  // The id is random and so unknown to the project, which makes this a folder the prune has to
  // judge.
  const auto othersFolder = url / "sources" / Uuid::random().text();
  const std::string kept = "DedavaProjectPackage.prunePackageArtifacts: kept sources/" + othersFolder.filename().string();
  auto logged = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  {
    testing::PresenceLockHolder otherWriter(url, std::string(DedavaPackageWriteLock::filename));
    ASSERT_TRUE(otherWriter.holds());
    std::filesystem::create_directories(othersFolder);
    std::ofstream(othersFolder / "transcript.json") << "{\"half\": ";
    // A contended lock does not throw here as it does for a save: the prune logs that it left the
    // folders alone and returns.
    prunePackageUnderWriteLock(a, url);
    EXPECT_EQ(logged(kept), 0) << "the other writer's folder was looked over while it wrote";
    EXPECT_EQ(logged("prunePackageUnderWriteLock: project=" + a.id.text() + " left the package's folders alone: " +
                     std::string(DedavaPackageWriteLock::contendedText)),
              1);
    EXPECT_EQ(testing::fileContents(othersFolder / "transcript.json"), "{\"half\": ");
  }
  // The session open here shares its lock with the look, as with the saves.
  {
    auto session = SharedPackageWriteLock::join(url);
    prunePackageUnderWriteLock(a, url);
    // With the other writer gone the prune reaches the folder, and the count goes from 0 to 1. It
    // reports the folder as kept.
    EXPECT_EQ(logged(kept), 1);
    EXPECT_EQ(SharedPackageWriteLock::holdersInThisProcess(url), 1);
  }
  EXPECT_EQ(SharedPackageWriteLock::holdersInThisProcess(url), 0);
}

TEST_F(PackagePersistence, TheQuitFlushOfASecondCopyLeavesTheHoldersNewerProjectAlone) {
  const auto url = scratch.path() / "S.dedavaproj";
  std::filesystem::create_directories(url);
  Project newer = projectOf({recording("s.wav")}, "newer");
  DedavaProjectPackage::write(newer, url, false);  // the other copy's last save
  testing::PresenceLockHolder otherCopy(url);
  ASSERT_TRUE(otherCopy.holds());

  // A copy with the same id and another name, so the name in project.json tells which of the two
  // was written last.
  Project older = newer;
  older.name = "older";
  auto document = std::make_shared<DedavaDocument>(older);
  document->setCurrentFileURL(url);
  fixture.model->projects.set({older});
  fixture.model->documentsByProjectID.set({{older.id, document}});
  // The document already knows that the package is held elsewhere, so no flush job is made and the
  // user gets the message at once.
  EXPECT_FALSE(fixture.model->prepareQuitManifestFlush(older.id));
  EXPECT_EQ(fixture.messages(), std::vector<std::string>{std::string(AppModel::openElsewhereText)});
  EXPECT_EQ(storedName("S"), "newer");

  // Attached before the other copy took the package: the write itself refuses.
  fixture.model->documentsByProjectID.set({{older.id, std::make_shared<DedavaDocument>(older)}});
  fixture.model->documentFileURLs.set({{older.id, url}});
  auto flush = fixture.model->prepareQuitManifestFlush(older.id);
  ASSERT_TRUE(flush);
  try {
    fixture.finish(*flush);
    ADD_FAILURE() << "the flush wrote into a package open in another copy";
  } catch (const AppModel::AttachedPackagePersistenceError& error) {
    EXPECT_EQ(error.kind(), AppModel::AttachedPackagePersistenceError::Kind::openElsewhere);
  }
  EXPECT_EQ(storedName("S"), "newer");
}

}  // namespace
}  // namespace dedava
