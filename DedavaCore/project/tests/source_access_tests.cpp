/*
 * Checks how a source file is found again after it changes place, and how one computation of its
 * digest is shared. A bookmark made from a file is resolved after that file is rewritten,
 * replaced, renamed, moved, trashed or removed, and the result gives the present path and whether
 * the bookmark is stale. The digest tests put a gated computation behind SourceDigest, so that
 * threads can be held waiting, cancelled and released in a known order. Counting the calls shows
 * that waiters share a computation rather than start their own.
 */
#include "project/source_access.h"

#include "foundation/file_url.h"
#include "media/media_cache.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace dedava {
namespace {

using testing::ScratchFolder;
using namespace std::chrono_literals;

TEST(SourceBookmark, ResolvesTheSameFileAndNoticesAReplacement) {
  ScratchFolder folder;
  const auto file = folder.write("talk.wav", "first bytes");
  const auto bookmark = SourceBookmark::make(file);
  ASSERT_TRUE(bookmark);

  auto resolved = SourceBookmark::resolve(*bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->url, file);
  EXPECT_FALSE(resolved->isStale);

  // New content in place keeps the inode: not stale.
  folder.write("talk.wav", "other bytes, longer");
  EXPECT_FALSE(SourceBookmark::resolve(*bookmark)->isStale);

  // Another file renamed onto the path has another inode: stale.
  const auto other = folder.write("other.wav", "replacement");
  std::filesystem::rename(other, file);
  resolved = SourceBookmark::resolve(*bookmark);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->isStale);

  // With nothing left at the path and no match beside it, resolving gives no value. Making a
  // bookmark for an absent file likewise gives none instead of throwing.
  std::filesystem::remove(file);
  EXPECT_FALSE(SourceBookmark::resolve(*bookmark));
  EXPECT_FALSE(SourceBookmark::make(folder.path() / "missing.wav"));
}

// Moves the file into the trash as a file manager does: the file under
// "files", a record of its original place under "info".
std::filesystem::path trash(const std::filesystem::path& file, const std::filesystem::path& trashFolder,
                            const std::string& name, const std::string& recordedPath) {
  std::filesystem::create_directories(trashFolder / "files");
  std::filesystem::create_directories(trashFolder / "info");
  const auto trashed = trashFolder / "files" / name;
  // A rename inside one file system keeps the inode, so the trashed file is still the one the
  // bookmark was made from. A copy followed by a delete would put a different file there.
  std::filesystem::rename(file, trashed);
  std::ofstream(trashFolder / "info" / (name + ".trashinfo"))
      << "[Trash Info]\nPath=" << recordedPath << "\nDeletionDate=2026-01-01T10:00:00\n";
  return trashed;
}

TEST(SourceBookmark, FindsAFileRenamedInPlaceAsStale) {
  ScratchFolder folder;
  const auto file = folder.write("talk.wav", "bytes of the talk");
  const auto bookmark = SourceBookmark::make(file);
  ASSERT_TRUE(bookmark);
  // A second file in the folder means that the renamed one has to be recognised, not just taken as
  // the one file left.
  folder.write("neighbour.wav", "other bytes");
  const auto renamed = folder.path() / "talk (final).wav";
  std::filesystem::rename(file, renamed);

  // The result carries the new path, is stale because the stored path no longer fits, and has its
  // last flag false. That flag is true for a file found in the trash.
  EXPECT_EQ(SourceBookmark::resolve(*bookmark), (SourceBookmark::Resolved{renamed, true, false}));

  // Moved to another folder: not found here (the relink search finds it).
  std::filesystem::create_directories(folder.path() / "moved");
  std::filesystem::rename(renamed, folder.path() / "moved" / "talk.wav");
  EXPECT_FALSE(SourceBookmark::resolve(*bookmark));
}

TEST(SourceBookmark, FindsAFileInTheUsersTrashThroughItsRecord) {
  ScratchFolder folder;
  // The trash is looked up under XDG_DATA_HOME, so this has to be set before resolving. Otherwise
  // the lookup would go to the real trash of whoever runs the test.
  testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (folder.path() / "data").string());
  const auto trashFolder = folder.path() / "data" / "Trash";
  std::filesystem::create_directories(folder.path() / "talks");
  const auto file = folder.write("talks/day one.wav", "bytes of day one");
  const auto other = folder.write("talks/day two.wav", "bytes of day two");
  const auto first = SourceBookmark::make(file);
  const auto second = SourceBookmark::make(other);
  ASSERT_TRUE(first && second);

  const auto trashed = trash(file, trashFolder, "day one.wav", fileURLText(file).substr(7));
  EXPECT_EQ(SourceBookmark::resolve(*first), (SourceBookmark::Resolved{trashed, true, true}));

  // A record naming another place, or another file under the trashed name
  // (even one given the freed inode), is not it.
  trash(other, trashFolder, "day two.wav", (folder.path() / "elsewhere.wav").string());
  EXPECT_FALSE(SourceBookmark::resolve(*second));
  std::filesystem::remove(trashed);
  // The record of day one is still there and still names the right origin, so the refusal has to
  // come from looking at the file itself.
  folder.write("data/Trash/files/day one.wav", "new bytes under the old name");
  EXPECT_FALSE(SourceBookmark::resolve(*first));
}

// Any program may write into the Trash: a FIFO in place of a file's record
// names nothing and is not waited on, so the file is not found there.
TEST(SourceBookmark, ATrashRecordThatIsAFifoIsNotWaitedOn) {
  ScratchFolder folder;
  testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (folder.path() / "data").string());
  const auto trashFolder = folder.path() / "data" / "Trash";
  std::filesystem::create_directories(folder.path() / "talks");
  const auto file = folder.write("talks/day one.wav", "bytes of day one");
  const auto bookmark = SourceBookmark::make(file);
  ASSERT_TRUE(bookmark);
  trash(file, trashFolder, "day one.wav", fileURLText(file).substr(7));
  const auto record = trashFolder / "info" / "day one.wav.trashinfo";
  // The trashed file stays in place and its record was right until now, so the FIFO alone accounts
  // for the file not being found.
  std::filesystem::remove(record);
  testing::makeFifo(record);
  // Opening a FIFO for reading normally blocks until some program opens it for writing, so a plain
  // open of the record would hang here.
  EXPECT_FALSE(testing::readsWithoutWaiting(record, [&] { return SourceBookmark::resolve(*bookmark); }));
}

TEST(SourceBookmark, DataThatIsNotABookmarkGivesNone) {
  // The last two entries have the right kind and all their fields, and each breaks one rule: a
  // relative path, and a negative device number. The earlier ones fail sooner, as empty text, as
  // text that is not JSON, or as JSON of the wrong shape or kind.
  for (std::string_view data : {"", "not json", "{}", "[1,2]", "{\"kind\":\"other\"}",
                                "{\"kind\":\"dedava-file-bookmark-v1\",\"path\":\"relative\",\"device\":1,\"inode\":2,"
                                "\"size\":3,\"modifiedNanoseconds\":4}",
                                "{\"kind\":\"dedava-file-bookmark-v1\",\"path\":\"/\",\"device\":-1,\"inode\":2,"
                                "\"size\":3,\"modifiedNanoseconds\":4}"})
    EXPECT_FALSE(SourceBookmark::resolve(data)) << data;
}

TEST(PlaybackResourceLease, PlainFileNeedsNoGrant) {
  // The path does not exist, and the lease still keeps it as its url without reporting a started
  // access.
  auto lease = std::make_shared<PlaybackResourceLease>("/nonexistent/recording.mov");
  EXPECT_FALSE(lease->didStart());
  EXPECT_EQ(lease->url(), "/nonexistent/recording.mov");
}

// A digest that counts its reads and waits until released, so that waiters
// are surely waiting while it runs.
struct GatedDigest {
  // Counts calls of the computation, not bytes. It is atomic because the computation may run on
  // another thread than the test's.
  std::atomic<int> reads{0};
  // Must be declared before opened, whose initialiser takes its future from this promise. Members
  // are initialised in the order of declaration.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();

  // The returned function keeps a pointer to this object, so the object has to outlive the
  // SourceDigest using it. The tests declare it first, and so it is destroyed last.
  SourceDigest::Compute compute() {
    return [this](const std::filesystem::path& url, const std::stop_token& stopToken) {
      ++reads;
      // Waits in steps of 10 ms so that a stop request is noticed soon. A plain wait would block
      // until the gate opens, and the cancellation tests open it late or not at all.
      while (opened.wait_for(10ms) != std::future_status::ready) {
        if (stopToken.stop_requested()) throw CancelledError();
      }
      return MediaContentHash::fullDigest(url, {}, stopToken);
    };
  }
};

TEST(SourceDigest, TwoWaitersShareOneRead) {
  ScratchFolder folder;
  const auto file = folder.write("talk.wav", std::string(100000, 'x'));
  GatedDigest gated;
  SourceDigest digest(file, gated.compute());
  auto first = std::async(std::launch::async, [&] { return digest.value(); });
  auto second = std::async(std::launch::async, [&] { return digest.value(); });
  // Gives both threads time to enter value() while the gate is closed. Opened at once, the first
  // could finish before the second asks, and sharing a running read would go untested.
  std::this_thread::sleep_for(50ms);
  gated.gate.set_value();
  const std::string expected = MediaContentHash::fullDigest(file);
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  // A call after completion gets the stored digest, which is why the count below is still 1.
  EXPECT_EQ(digest.value(), expected);
  EXPECT_EQ(gated.reads.load(), 1);
}

TEST(SourceDigest, CancellingOneWaiterLeavesTheOtherItsDigest) {
  ScratchFolder folder;
  const auto file = folder.write("talk.wav", "content");
  GatedDigest gated;
  SourceDigest digest(file, gated.compute());
  std::stop_source cancelled;
  auto leaving = std::async(std::launch::async, [&] { return digest.value(cancelled.get_token()); });
  auto staying = std::async(std::launch::async, [&] { return digest.value(); });
  std::this_thread::sleep_for(50ms);
  // The gate is still closed, so the exception below comes from this waiter's own token, while the
  // shared read goes on for the other one.
  cancelled.request_stop();
  EXPECT_THROW(leaving.get(), CancelledError);
  gated.gate.set_value();
  EXPECT_EQ(staying.get(), MediaContentHash::fullDigest(file));
  EXPECT_EQ(gated.reads.load(), 1);
}

TEST(SourceDigest, CancellingTheOnlyWaiterCancelsTheDigestForGood) {
  ScratchFolder folder;
  const auto file = folder.write("talk.wav", "content");
  GatedDigest gated;
  SourceDigest digest(file, gated.compute());
  std::stop_source cancelled;
  auto only = std::async(std::launch::async, [&] { return digest.value(cancelled.get_token()); });
  std::this_thread::sleep_for(30ms);
  cancelled.request_stop();
  EXPECT_THROW(only.get(), CancelledError);
  // This call brings no stop token and throws all the same: the cancelled state stays, and the
  // count of 1 shows that no second read was started.
  EXPECT_THROW(digest.value(), CancelledError);
  EXPECT_EQ(gated.reads.load(), 1);
}

TEST(SourceDigest, NothingIsReadUntilAsked) {
  std::atomic<int> reads{0};
  {
    SourceDigest digest("/nonexistent", [&](const std::filesystem::path&, const std::stop_token&) {
      ++reads;
      return std::string("x");
    });
    EXPECT_FALSE(digest.hasStarted());
  }
  // The digest is gone by now, so neither creating nor destroying one that nobody asked has run
  // the computation.
  EXPECT_EQ(reads.load(), 0);

  SourceDigest asked("/nonexistent",
                     [](const std::filesystem::path&, const std::stop_token&) { return std::string("x"); });
  EXPECT_EQ(asked.value(), "x");
  EXPECT_TRUE(asked.hasStarted());
}

TEST(SourceDigest, ReadFailureReachesEveryWaiter) {
  ScratchFolder folder;
  SourceDigest digest(folder.path() / "missing.wav");
  EXPECT_THROW(digest.value(), MediaContentHashError);
  // The second call gets the same type of error as the first, so a failure is not turned into an
  // empty digest for later callers.
  EXPECT_THROW(digest.value(), MediaContentHashError);
}

}  // namespace
}  // namespace dedava
