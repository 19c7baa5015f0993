// Deleting library sessions: refusals, the move of a real session folder to
// the Trash with its record, and the cached media that only goes with the
// last session using it.
#include "leave_test_support.h"

#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Phase = DezuzaFlow::Phase;

// The escape is an em dash. Both refusals below are compared with this whole line, so any
// rewording in the model has to be matched here.
std::string isOpenText(const std::string& name) {
  return name + " is open \u2014 start a new recording before moving it to Trash.";
}

TEST(SessionRemoval, TheOpenSessionOrOneBeingReopenedIsRefused) {
  testing::SessionFixture s;
  s.attachSession("Talk");
  DezuzaLibraryEntry entry;
  entry.name = "Talk";
  entry.packageURL = s.package;
  entry.containerURL = s.container;
  s.model->deleteLibrarySession(entry);
  EXPECT_EQ(s.model->libraryProblem.get(), isOpenText("Talk"));
  // The refusal is decided inside the call itself: no removal job is created, so the problem can
  // be read without driving anything.
  EXPECT_FALSE(s.model->libraryRemovalTask);

  // A reopening that failed still holds its package.
  s.model->tearDownCurrentFlow();
  auto reopening = s.model->makeFlow({}, s.package, std::string("Talk"));
  reopening->setPhase(Phase::failed);
  s.model->flow.set(reopening);
  // Cleared first, so the next check cannot pass on the text left by the first refusal.
  s.model->libraryProblem.set(std::nullopt);
  s.model->deleteLibrarySession(entry);
  EXPECT_EQ(s.model->libraryProblem.get(), isOpenText("Talk"));
  EXPECT_TRUE(fs::exists(s.package));
}

TEST(SessionRemoval, ASessionOutsideTheLibraryStaysWhereItIs) {
  testing::RunFixture r;
  // The desktop Trash lives under XDG_DATA_HOME, so pointing it into the scratch folder keeps a
  // removal away from the user's real Trash.
  dedava::testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (r.s.folder.path() / "data").string());
  DezuzaLibraryEntry entry;
  entry.name = "Elsewhere";
  entry.containerURL = r.s.folder.path() / "elsewhere" / "S";
  entry.packageURL = entry.containerURL / "Elsewhere.dedavaproj";
  fs::create_directories(entry.packageURL);
  r.s.model->deleteLibrarySession(entry);
  // Unlike the open session's refusal, this one comes out of the removal job, so it has to finish
  // before the problem is read.
  r.drive([&] { return r.s.model->libraryRemovalTask->isDone(); });
  EXPECT_EQ(r.s.model->libraryProblem.get(),
            "Could not move Elsewhere to Trash: This session is outside the clip library, so it cannot be removed "
            "here.");
  EXPECT_TRUE(fs::exists(entry.packageURL));
}

TEST(SessionRemoval, ARealSessionGoesWholeToTheTrashAndSharedMediaStaysUntilTheLastOneGoes) {
  testing::RunFixture r;
  dedava::testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (r.s.folder.path() / "data").string());
  const fs::path recording = r.dropped(testing::recordingClip("session-remove-a.mp4", 440), "shared.mp4");
  // Running the same recording twice makes two sessions that list the same media, which the shared
  // cache check needs.
  for (int i = 0; i < 2; ++i) {
    const auto flow = r.start({recording});
    r.driveRun();
    ASSERT_EQ(flow->phase(), Phase::complete);
  }
  // The last run is still the current flow here, and a session that is open would be refused
  // instead of removed.
  r.s.model->reset();
  ASSERT_FALSE(r.s.model->flow.get());
  auto refreshed = [&] {
    r.s.model->refreshLibrary();
    r.drive([&] { return r.s.model->libraryScanTask->isDone(); });
    return r.s.model->libraryEntries.get();
  };
  const auto entries = refreshed();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries[0].sourceMedia.at(0).contentHash);

  const MediaCache& cache = r.s.appModel->mediaCache;
  cache.location(recording).createDirectory(MediaCache::Kind::preview);
  // The cached file is found by the recording's content hash, not by session, so one preview
  // serves both sessions. The hash is dereferenced here, hence the assertion above.
  const fs::path cached =
      cache.location(recording).file(MediaCache::Kind::preview, *entries[0].sourceMedia[0].contentHash);
  DurableFile::write("preview", cached);

  auto remove = [&](const DezuzaLibraryEntry& entry) {
    r.s.model->deleteLibrarySession(entry);
    // The removal is followed by a new scan, and the list is read right after, so both jobs must
    // be done.
    r.drive([&] { return r.s.model->libraryRemovalTask->isDone() && r.s.model->libraryScanTask->isDone(); });
  };
  remove(entries[0]);
  EXPECT_FALSE(r.s.model->libraryProblem.get()) << *r.s.model->libraryProblem.get();
  const fs::path trash = r.s.folder.path() / "data" / "Trash";
  const std::string folderName = entries[0].containerURL.filename().string();
  EXPECT_FALSE(fs::exists(entries[0].containerURL));
  // In the Trash layout the folder goes under files and its record under info, with the same name
  // plus .trashinfo.
  EXPECT_TRUE(fs::exists(trash / "files" / folderName / entries[0].packageURL.filename()));
  EXPECT_TRUE(fs::exists(trash / "info" / (folderName + ".trashinfo")));
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_TRUE(fs::exists(cached));  // the other session uses it
  ASSERT_EQ(r.s.model->libraryEntries.get().size(), 1u);

  // With no session left that lists the recording, its cached preview goes too.
  remove(r.s.model->libraryEntries.get().front());
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(r.s.model->libraryEntries.get().empty());
}

}  // namespace
}  // namespace dedava::dezuza
