/*
 * Checks that removing a session moves its whole folder to the Trash, and takes cached media along
 * only when no remaining session needs it. Tests build sessions in a scratch library, read them
 * back through the scanner and remove the resulting entries, either by the move alone or together
 * with the media. A move is refused for a session outside the library or one whose package another
 * process holds, and the session must then be left where it was. The Trash is redirected into the
 * same scratch folder, so its files and info records can be looked at directly.
 */
#include "library/dezuza_library_scanner.h"

#include "foundation/file_url.h"
#include "library/dezuza_trash.h"
#include "library/tests/library_fixture.h"
#include "project/package_locks.h"
#include "testsupport/presence_lock_holder.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::LibraryFixture;

const std::string outsideText = "This session is outside the clip library, so it cannot be removed here.";

// Each project gets a random id, so two sessions of the same name are still different projects.
Project libraryProjectOf(const std::string& name, std::vector<SourceAsset> recordings) {
  return dedava::testing::sampleProject(Uuid::random(), name, std::move(recordings));
}

class SessionRemovalTests : public ::testing::Test {
 protected:
  // Declared before the environment value, which is built from its scratch path.
  LibraryFixture library;
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (library.scratch() / "data").string()};
  fs::path trash() const { return library.scratch() / "data" / "Trash"; }

  // A container that can't be read fails the test without ending it; the caller goes on with an
  // empty entry.
  DezuzaLibraryEntry entryOf(const fs::path& container) {
    auto entry = DezuzaLibraryScanner::entry(container, false);
    EXPECT_TRUE(entry) << container;
    return entry.value_or(DezuzaLibraryEntry{});
  }

  // Gives the error's text, or "moved" when nothing was thrown, so a removal that wrongly succeeds
  // shows up in the comparison.
  std::string refusal(const DezuzaLibraryEntry& entry, const fs::path& root) {
    try {
      entry.moveToTrash(root);
      return "moved";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
};

TEST_F(SessionRemovalTests, MovesTheWholeSessionFolderToTheTrash) {
  const auto container = library.session("Team Talk", libraryProjectOf("Team Talk", {}));
  LibraryFixture::writeFile(container / "moment-edits.json", "{}");
  const auto entry = entryOf(container);

  // Given through a link, the root still holds its sessions.
  const fs::path rootLink = library.scratch() / "Library link";
  fs::create_directory_symlink(library.root(), rootLink);
  const auto placed = entry.moveToTrash(rootLink);

  EXPECT_EQ(placed, trash() / "files" / "Team Talk");
  EXPECT_FALSE(fs::exists(container));
  EXPECT_TRUE(fs::exists(trash() / "files" / "Team Talk" / "moment-edits.json"));
  EXPECT_TRUE(fs::exists(trash() / "files" / "Team Talk" / "Team Talk.dedavaproj" / "project.json"));
  const std::string info = dedava::testing::fileContents(trash() / "info" / "Team Talk.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + fileURLText(container).substr(7) + "\nDeletionDate=")) << info;

  // A second session of the same name takes the next name.
  const auto again = entryOf(library.session("Team Talk", libraryProjectOf("Team Talk", {})));
  // "Team Talk" is already taken in the Trash, so both the folder and its info record get the
  // suffix .2 and stay a pair.
  EXPECT_EQ(again.moveToTrash(library.root()), trash() / "files" / "Team Talk.2");
  EXPECT_TRUE(fs::exists(trash() / "info" / "Team Talk.2.trashinfo"));
}

TEST_F(SessionRemovalTests, RefusesSessionsOutsideTheLibrary) {
  const fs::path foreign = library.scratch() / "Elsewhere" / "Foreign";
  fs::create_directories(LibraryFixture::packageOf(foreign));
  DedavaProjectPackage::write(libraryProjectOf("Foreign", {}), LibraryFixture::packageOf(foreign), false);
  // The link lies in the library but the session behind it doesn't. Being listed by the scan is
  // therefore not enough to be removable.
  fs::create_directory_symlink(foreign, library.root() / "Linked");

  const auto scan = DezuzaLibraryScanner::scan(library.root(), false);
  ASSERT_EQ(scan.entries.size(), 1u);  // the linked folder is listed
  EXPECT_EQ(refusal(scan.entries[0], library.root()), outsideText);
  EXPECT_EQ(refusal(entryOf(foreign), library.root()), outsideText);

  auto nested = entryOf(foreign);
  // The entry now names the whole library as its container, while its package is still the one
  // under Elsewhere. A move that went by the container alone would take every session with it.
  nested.containerURL = library.root();
  EXPECT_EQ(refusal(nested, library.scratch()), outsideText);
  EXPECT_TRUE(fs::exists(LibraryFixture::packageOf(foreign) / "project.json"));
  // The refusal comes before the Trash is prepared, so not even its files folder exists.
  EXPECT_FALSE(fs::exists(trash() / "files"));
}

TEST_F(SessionRemovalTests, APackageAnotherProcessHoldsStaysAndItsMediaToo) {
  const auto recording = library.recording("talk.mov");
  const auto container = library.session("Locked", libraryProjectOf("Locked", {recording}));
  const auto entry = entryOf(container);
  const MediaCache cache = MediaCache::fixed(library.scratch() / "Cache");
  const auto cached = cache.location(recording.url).file(MediaCache::Kind::preview, *recording.contentHash);
  cache.location(recording.url).createDirectory(MediaCache::Kind::preview);
  LibraryFixture::writeFile(cached, "preview");
  // Both the kind and the exact text are compared, because the two locks are refused for different
  // reasons. An error of another type is not caught here and fails the test.
  auto refusalOf = [&](DedavaPackageWriteLockError::Kind kind, std::string_view text) {
    try {
      DezuzaLibraryScanner::removeSession(entry, library.root(), cache);
      ADD_FAILURE() << "moved a session held elsewhere";
    } catch (const DedavaPackageWriteLockError& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_EQ(error.what(), text);
    }
  };

  {
    // Each holder lives only to the end of its block. The second refusal thus has the presence
    // lock as its only cause, and the removal at the end finds both locks free.
    dedava::testing::PresenceLockHolder otherWriter(entry.packageURL, std::string(DedavaPackageWriteLock::filename));
    ASSERT_TRUE(otherWriter.holds());
    refusalOf(DedavaPackageWriteLockError::Kind::contended, DedavaPackageWriteLock::contendedText);
  }
  {
    dedava::testing::PresenceLockHolder openInAnotherCopy(entry.packageURL);
    ASSERT_TRUE(openInAnotherCopy.holds());
    refusalOf(DedavaPackageWriteLockError::Kind::message, DedavaPackageWriteLock::openInAppText);
  }
  EXPECT_TRUE(fs::exists(container));
  // Media must not be deleted before the move has succeeded, or a refused removal would cost the
  // session its previews.
  EXPECT_TRUE(fs::exists(cached));

  DezuzaLibraryScanner::removeSession(entry, library.root(), cache);
  EXPECT_FALSE(fs::exists(container));
  EXPECT_FALSE(fs::exists(cached));
}

// A session open in this program holds its presence lock and keeps the write
// lock its saves share: the removal joins that lock instead of refusing it.
TEST_F(SessionRemovalTests, ASessionOpenInThisProgramIsRemoved) {
  const auto container = library.session("Open", libraryProjectOf("Open", {}));
  const auto entry = entryOf(container);
  // Both locks stay held until the test ends, so the move runs while the session is open.
  const auto presence = DedavaGUIPresenceLock::acquire(entry.packageURL);
  const auto sessionLock = SharedPackageWriteLock::join(entry.packageURL);

  EXPECT_EQ(entry.moveToTrash(library.root()), trash() / "files" / "Open");
  EXPECT_FALSE(fs::exists(container));
  // The count is asked for at the new path: the session's hold goes along with the moved package
  // and is the only one left.
  EXPECT_EQ(SharedPackageWriteLock::holdersInThisProcess(trash() / "files" / "Open" / "Open.dedavaproj"), 1)
      << "the session's own hold stays; the removal's is gone";
}

TEST_F(SessionRemovalTests, RemovesOnlyMediaNoRemainingSessionUses) {
  const MediaCache cache = MediaCache::fixed(library.scratch() / "Cache");
  cache.location(library.recordings()).createDirectory(MediaCache::Kind::preview);
  auto cachedFor = [&](const std::string& hash) {
    const auto file = cache.location(library.recordings()).file(MediaCache::Kind::preview, hash);
    LibraryFixture::writeFile(file, "preview");
    return file;
  };
  const auto shared = library.recording("shared.mov");
  const auto own = library.recording("own.mov");
  auto hashless = library.recording("hashless.mov");
  // The hash is copied before it is cleared, as it is needed to place the cached file. With the
  // recording deleted too, the hash can't be worked out again from its bytes.
  const std::string hashlessContent = *hashless.contentHash;
  hashless.contentHash.reset();
  fs::remove(hashless.url);
  const auto sharedCache = cachedFor(*shared.contentHash);
  const auto ownCache = cachedFor(*own.contentHash);
  const auto hashlessCache = cachedFor(hashlessContent);

  // The entry is read before anything is removed and keeps the list of recordings, which the later
  // calls rely on.
  const auto removed = entryOf(library.session("Removed", libraryProjectOf("Removed", {shared, own, hashless})));
  const auto keeper = library.session("Keeper", libraryProjectOf("Keeper", {shared}));

  // While a session of the library cannot be read, its recordings are unknown: nothing goes.
  const auto damaged = library.session("Damaged", libraryProjectOf("Damaged", {}));
  LibraryFixture::writeFile(LibraryFixture::packageOf(damaged) / "project.json", "not json");
  DezuzaLibraryScanner::removeSession(removed, library.root(), cache);
  EXPECT_TRUE(fs::exists(sharedCache));
  EXPECT_TRUE(fs::exists(ownCache));

  fs::remove_all(damaged);
  // The session's removal has already run, so only the media step is repeated, now that all
  // remaining sessions can be read.
  DezuzaLibraryScanner::removeUnsharedMedia(removed, library.root(), cache);
  EXPECT_TRUE(fs::exists(sharedCache));
  EXPECT_FALSE(fs::exists(ownCache));
  // Nothing links this cached file to the session any more, so it is left alone.
  EXPECT_TRUE(fs::exists(hashlessCache));

  // The last session using the shared recording takes its media along.
  DezuzaLibraryScanner::removeSession(entryOf(keeper), library.root(), cache);
  EXPECT_FALSE(fs::exists(sharedCache));
}

TEST(TrashTests, ATrashThatCannotBeUsedLeavesTheItemInPlace) {
  dedava::testing::ScratchFolder scratch("trash");
  dedava::testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (scratch.path() / "data").string());
  // A plain file at this path keeps the Trash from creating its folder of that name.
  LibraryFixture::writeFile(scratch.path() / "data" / "Trash" / "files", "a file where the folder belongs");
  LibraryFixture::writeFile(scratch.path() / "item.txt", "keep me");
  try {
    DezuzaTrash::move(scratch.path() / "item.txt");
    ADD_FAILURE() << "moved into a broken trash";
  } catch (const DezuzaTrashError& error) {
    // Only the start is compared, because the reason that follows depends on the system.
    EXPECT_TRUE(std::string(error.what()).starts_with("Couldn't move item.txt to the Trash: ")) << error.what();
  }
  EXPECT_EQ(dedava::testing::fileContents(scratch.path() / "item.txt"), "keep me");
  // An item that doesn't exist is reported with the same error type as an unusable Trash, so
  // callers need one handler.
  EXPECT_THROW(DezuzaTrash::move(scratch.path() / "missing.txt"), DezuzaTrashError);
}

}  // namespace
}  // namespace dedava::dezuza
