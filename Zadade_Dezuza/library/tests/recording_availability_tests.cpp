/*
 * Checks how a recording is judged to be present, replaced, unreadable, in the Trash or missing,
 * and the sentences users read about it. The verdict comes from the saved path, the bookmark and a
 * fingerprint of the bytes, which a memo remembers by file identity so that unchanged files are
 * opened but not read again. The fixture gives that memo a counted file access that can refuse
 * chosen paths, so tests can tell an open from a read. The files themselves are real and lie in a
 * scratch folder, as does the Trash.
 */
#include "library/dezuza_recording_availability.h"

#include "async/background_pool.h"
#include "async/job.h"
#include "async/loop_executors.h"
#include "library/dezuza_recording_hash_memo.h"
#include "library/dezuza_trash.h"
#include "media/media_cache.h"
#include "project/source_access.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Availability = DezuzaRecordingAvailability;

// Truncating keeps the inode of a file that is already there; a test that needs a new inode must
// use replaceFile. The stream is a temporary, so it is closed before the function returns and the
// next stat sees the full size.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Puts a new file in the place of an existing one: written beside it, then
// renamed over it, so it surely has another inode.
void replaceFile(const fs::path& file, const std::string& bytes) {
  // Both files exist at the moment of the rename, so the new one cannot be given the inode number
  // of the old one. Staying in the same folder keeps the rename within one file system.
  const fs::path beside = file.string() + ".new";
  writeFile(beside, bytes);
  fs::rename(beside, file);
}

// A bookmark that can't be made fails the test but doesn't stop it; the empty bytes let the caller
// go on.
std::vector<std::uint8_t> bookmarkOf(const fs::path& file) {
  const auto made = SourceBookmark::make(file);
  EXPECT_TRUE(made) << file;
  return made ? std::vector<std::uint8_t>(made->begin(), made->end()) : std::vector<std::uint8_t>{};
}

// The real file access, counted, with files that cannot be opened or read
// (as root, permissions would not stop a read).
struct CountedFileAccess {
  // The counters are atomic because checks may run on a pool thread. The set and the hook below
  // are plain members, so change them only while no check is running.
  std::atomic<int> reads{0};
  std::atomic<int> opens{0};
  std::set<fs::path> unreadable;
  std::function<void(const fs::path&)> afterRead;  // runs inside the read, before it returns

  // The returned functions keep a pointer to this object, so it must outlive the memo built from
  // them and must not be moved. Identity lookups go straight to the real access and are not
  // counted.
  DezuzaRecordingHashMemo::FileAccess access() {
    auto real = DezuzaRecordingHashMemo::FileAccess::real();
    return {real.identity,
            [this, real](const fs::path& file) {
              // Counted before the refusal, so a refused open counts as well; the same holds for
              // reads below.
              ++opens;
              if (unreadable.contains(file)) throw MediaContentHashError(file, EACCES);
              real.open(file);
            },
            [this, real](const fs::path& file) {
              ++reads;
              if (unreadable.contains(file)) throw MediaContentHashError(file, EACCES);
              // The fingerprint is taken before the hook runs. A change made by the hook therefore
              // comes too late for the fingerprint but before the memo gets it back, as if the
              // file were written to during the read.
              std::string fingerprint = real.fingerprint(file);
              if (afterRead) afterRead(file);
              return fingerprint;
            }};
  }
};

// The order of the members matters: the paths and the environment value are built from scratch,
// and the memo from files. Each test gets a fresh fixture, so its counters start at zero and its
// memo is empty.
class RecordingAvailabilityTests : public ::testing::Test {
 protected:
  dedava::testing::ScratchFolder scratch{"availability"};
  // Sends the Trash into the scratch folder, so a test doesn't fill the one of the user who runs
  // it.
  dedava::testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (scratch.path() / "data").string()};
  const fs::path saved = scratch.path() / "Card" / "talk.mov";
  const fs::path moved = scratch.path() / "Moved" / "talk.mov";
  const fs::path renamed = scratch.path() / "Card" / "talk (final).mov";
  const std::string original = "the recording this session analysed";
  CountedFileAccess files;
  DezuzaRecordingHashMemo memo{files.access()};

  SourceAsset recording(bool withHash = true) {
    SourceAsset asset;
    asset.id = Uuid::random();
    asset.url = saved;
    asset.displayName = "talk.mov";
    // Taken from the untouched copy and not from the saved path, so the asset expects the original
    // bytes whatever a test puts there. It bypasses the counted access and adds nothing to the
    // read count.
    if (withHash) asset.contentHash = MediaContentHash::compute(scratch.path() / "original");
    return asset;
  }

  void SetUp() override { writeFile(scratch.path() / "original", original); }
};

// One row per case of the saved place and where the bookmark leads, over real
// files: moved, renamed in its folder, replaced, trashed the way file
// managers do, and unreadable.
TEST_F(RecordingAvailabilityTests, ClassifiesTheSavedPlaceAndWhereTheBookmarkLeads) {
  // The two flags stand in each row in this order: follow the bookmark, then verify the content.
  // The callables run inside the loop, after the folders have been emptied.
  struct Case {
    const char* name;
    std::function<void(SourceAsset&)> arrange;
    bool followBookmark;
    bool verifyContent;
    std::function<Availability()> expected;
  };
  // The bookmark is made while the original is still there, so it refers to a file that is then
  // replaced; the path stays occupied, by a new inode.
  auto bookmarkThenReplace = [&](SourceAsset& a, const fs::path& file, const std::string& bytes) {
    writeFile(file, original);
    a.referenceBookmark = bookmarkOf(file);
    replaceFile(file, bytes);
  };
  // Together the rows fix an order of precedence. A good file at the saved path wins. If that file
  // is wrong or unreadable, the bookmark's file is taken only when it holds the recorded bytes;
  // otherwise the verdict stays with the saved path. Only when nothing is at the saved path does
  // the verdict describe a bad file the bookmark finds.
  const std::vector<Case> cases{
      {"the recorded file at its place", [&](SourceAsset&) { writeFile(saved, original); }, true, true,
       [&] { return Availability::present(saved); }},
      {"a copy with a new inode and the same bytes", [&](SourceAsset& a) { bookmarkThenReplace(a, saved, original); },
       true, true, [&] { return Availability::present(saved); }},
      {"any file when no fingerprint is recorded",
       [&](SourceAsset& a) {
         // Without a recorded fingerprint there is nothing to compare with, so even other bytes
         // count as present.
         writeFile(saved, "another file");
         a.contentHash.reset();
       },
       true, true, [&] { return Availability::present(saved); }},
      {"replaced, unverified", [&](SourceAsset& a) { bookmarkThenReplace(a, saved, "another file"); }, true, false,
       [&] { return Availability::present(saved); }},
      {"replaced, the bookmark finds the moved recording",
       [&](SourceAsset& a) {
         writeFile(saved, "another file");
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::present(moved); }},
      {"unreadable, the bookmark finds the moved recording",
       [&](SourceAsset& a) {
         writeFile(saved, original);
         files.unreadable.insert(saved);
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::present(moved); }},
      {"replaced in place", [&](SourceAsset& a) { bookmarkThenReplace(a, saved, "another file"); }, true, true,
       [&] { return Availability::differentFile(saved); }},
      {"replaced, the bookmark finds another file",
       [&](SourceAsset& a) {
         writeFile(saved, "another file");
         // Both places now hold wrong bytes, and the expected verdict names the saved path, not
         // the one the bookmark finds.
         bookmarkThenReplace(a, moved, "a third file");
       },
       true, true, [&] { return Availability::differentFile(saved); }},
      {"replaced, no bookmark", [&](SourceAsset&) { writeFile(saved, "another file"); }, true, true,
       [&] { return Availability::differentFile(saved); }},
      {"unreadable at its place",
       [&](SourceAsset& a) {
         writeFile(saved, original);
         a.referenceBookmark = bookmarkOf(saved);
         files.unreadable.insert(saved);
       },
       true, true, [&] { return Availability::unreadable(saved); }},
      {"renamed in its folder",
       [&](SourceAsset& a) {
         writeFile(saved, original);
         // The bookmark has to be made before the rename, while the file still has its saved name.
         a.referenceBookmark = bookmarkOf(saved);
         fs::rename(saved, renamed);
       },
       true, true, [&] { return Availability::present(renamed); }},
      {"renamed in its folder, bookmark not followed",
       [&](SourceAsset& a) {
         writeFile(saved, original);
         a.referenceBookmark = bookmarkOf(saved);
         fs::rename(saved, renamed);
       },
       false, true, [] { return Availability::missing(); }},
      {"gone, the bookmark finds another file", [&](SourceAsset& a) { bookmarkThenReplace(a, moved, "another file"); },
       true, true, [&] { return Availability::differentFile(moved); }},
      {"gone, the bookmark finds an unreadable file",
       [&](SourceAsset& a) {
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
         files.unreadable.insert(moved);
       },
       true, true, [&] { return Availability::unreadable(moved); }},
      {"gone, no bookmark", [](SourceAsset&) {}, true, true, [] { return Availability::missing(); }},
  };
  for (const auto& c : cases) {
    // The memo is not reset between rows, so each verdict must also hold with the fingerprints of
    // earlier rows remembered. The copy called original lies outside both folders and survives.
    fs::remove_all(saved.parent_path());
    fs::remove_all(moved.parent_path());
    files.unreadable.clear();
    // A new asset per row, without a bookmark unless the row sets one.
    SourceAsset asset = recording();
    c.arrange(asset);
    EXPECT_EQ(Availability::check(asset, c.followBookmark, c.verifyContent, memo), c.expected()) << c.name;
  }
}

TEST_F(RecordingAvailabilityTests, ARecordingInTheTrashIsSeenThroughItsBookmarkOnly) {
  SourceAsset asset = recording();
  writeFile(saved, original);
  asset.referenceBookmark = bookmarkOf(saved);
  const fs::path inTrash = DezuzaTrash::move(saved);
  // Two levels up from Trash/files/talk.mov is the Trash folder itself, where info holds the
  // record that belongs to the file.
  ASSERT_TRUE(fs::exists(inTrash.parent_path().parent_path() / "info" / "talk.mov.trashinfo"));
  EXPECT_EQ(Availability::check(asset, true, true, memo), Availability::inTrash());
  EXPECT_EQ(Availability::check(asset, false, true, memo), Availability::missing());

  writeFile(saved, "another file");  // what is wrong at the saved place wins over the Trash
  EXPECT_EQ(Availability::check(asset, true, true, memo), Availability::differentFile(saved));
}

TEST_F(RecordingAvailabilityTests, TheBatchRunsInTheBackgroundAndKeepsTheFirstVerdictOfAnIdSeenTwice) {
  ManualMainExecutor main;
  BackgroundPool background{1};
  // The job is finished only once the main executor has been pumped; the limit of one minute turns
  // a job that hangs into a failure.
  auto run = [&](std::vector<SourceAsset> recordings) {
    auto job = spawn(main, Availability::checked(background, std::move(recordings), memo));
    EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, std::chrono::minutes(1)));
    return job.result();
  };
  EXPECT_TRUE(run({}).empty());

  writeFile(saved, original);
  SourceAsset present = recording();
  SourceAsset again = present;
  // Same id, but a path where nothing exists: judged alone it would be missing. Three recordings
  // go in and two verdicts come out, with the first one, present, kept for the shared id.
  again.url = scratch.path() / "nowhere.mov";
  SourceAsset gone = recording();
  gone.url = scratch.path() / "gone.mov";
  const auto verdicts = run({present, again, gone});
  EXPECT_EQ(verdicts, (std::map<Uuid, Availability>{{present.id, Availability::present(saved)},
                                                    {gone.id, Availability::missing()}}));
}

TEST_F(RecordingAvailabilityTests, TheMemoOpensAnUnchangedFileWithoutReadingIt) {
  writeFile(saved, original);
  const std::string fingerprint = memo.hash(saved);
  EXPECT_EQ(fingerprint, MediaContentHash::compute(saved));
  EXPECT_EQ(memo.hash(saved), fingerprint);
  EXPECT_EQ(memo.hash(saved), fingerprint);
  // The first call reads the file and makes no separate open; the two repeats only open it. That
  // gives one read and two opens.
  EXPECT_EQ(files.reads, 1);
  EXPECT_EQ(files.opens, 2);

  // Once it can no longer be opened, the remembered fingerprint is no proof.
  files.unreadable.insert(saved);
  // The identity is unchanged, yet the memo must not answer from memory when the open fails.
  EXPECT_THROW(memo.hash(saved), MediaContentHashError);
  EXPECT_EQ(Availability::check(recording(), true, true, memo), Availability::unreadable(saved));
  EXPECT_EQ(files.reads, 1) << "only opened";
  files.unreadable.clear();

  // A copy of the same bytes under a new inode is read again, and matches.
  replaceFile(saved, original);
  EXPECT_EQ(Availability::check(recording(), true, true, memo), Availability::present(saved));
  // The new inode changes the identity, so the bytes are read a second time even though they are
  // the same.
  EXPECT_EQ(files.reads, 2);

  fs::remove(saved);
  EXPECT_THROW(memo.hash(saved), fs::filesystem_error) << "the stat error";
}

TEST_F(RecordingAvailabilityTests, AFileRewrittenWhileItIsReadIsNotRemembered) {
  writeFile(saved, original);
  // The hook clears itself and then appends, so only the first read is disturbed and the second
  // sees a file that stays still.
  files.afterRead = [&](const fs::path& file) {
    files.afterRead = nullptr;
    std::ofstream(file, std::ios::binary | std::ios::app) << " and more";
  };
  EXPECT_EQ(memo.hash(saved), MediaContentHash::compute(scratch.path() / "original")) << "what was read";
  const std::string now = MediaContentHash::compute(saved);
  EXPECT_EQ(memo.hash(saved), now);
  EXPECT_EQ(files.reads, 2) << "read again: the first fingerprint was not remembered";
  EXPECT_EQ(memo.hash(saved), now);
  // The second read was undisturbed, so its fingerprint is remembered and the third call adds no
  // read.
  EXPECT_EQ(files.reads, 2);
}

TEST_F(RecordingAvailabilityTests, AFileIdentityNamesTheDeviceAndABirthTimeOnlyWhereOneIsKept) {
  writeFile(saved, original);
  const DezuzaFileIdentity identity = DezuzaFileIdentity::of(saved);
  struct stat status {};
  ASSERT_EQ(::stat(saved.c_str(), &status), 0);
  EXPECT_EQ(identity.device, static_cast<std::uint64_t>(status.st_dev));
  EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(status.st_ino));
  EXPECT_EQ(identity.size, static_cast<std::int64_t>(original.size()));
  struct statx extended {};
  ASSERT_EQ(::statx(AT_FDCWD, saved.c_str(), 0, STATX_BTIME, &extended), 0);
  // The kernel sets this bit only when it filled in the birth time; a file system that keeps none
  // leaves it clear, and the identity then holds zeros.
  if ((extended.stx_mask & STATX_BTIME) != 0) {
    EXPECT_EQ(identity.createdSeconds, extended.stx_btime.tv_sec);
    EXPECT_EQ(identity.createdNanoseconds, extended.stx_btime.tv_nsec);
  } else {
    EXPECT_EQ(identity.createdSeconds, 0);
    EXPECT_EQ(identity.createdNanoseconds, 0);
  }
  DezuzaFileIdentity elsewhere = identity;
  // Inode numbers are unique only within one device, so without the device two files on different
  // volumes could pass for the same one.
  elsewhere.device = *identity.device + 1;
  EXPECT_NE(elsewhere, identity) << "the same inode on another volume";
}

TEST(RecordingProblemTests, SaysWhatHappenedAndWhatToDo) {
  const fs::path savedURL = "/Volumes/Card/Clips/Interview.mov";
  // The sentences leave out the closing full stop, because what follows depends on whether a next
  // step is given.
  const std::vector<std::pair<Availability, std::string>> cases{
      {Availability::differentFile("/Other/Interview.mov"),
       "Interview.mov has been replaced: the file at /Other/Interview.mov is not the recording this session analysed, "
       "so it isn't used. Put the original back there or locate it with File \u203A Locate Missing Recordings\u2026"},
      {Availability::unreadable("/Other/Interview.mov"),
       "Couldn't read Interview.mov in /Other. Check that this computer can open it"},
      {Availability::missing(),
       "Interview.mov is no longer at /Volumes/Card/Clips, and its new place can't be found. Put it back there, "
       "reconnect its drive, or choose File \u203A Locate Missing Recordings\u2026"},
      {Availability::inTrash(), "Interview.mov is in the Trash. Put it back from the Trash"},
  };
  for (const auto& [verdict, sentence] : cases) {
    EXPECT_EQ(verdict.problem("Interview.mov", savedURL), sentence + ".");
    // The step is joined on before the full stop: "Put it back from the Trash" becomes "Put it
    // back from the Trash, then click Retry."
    EXPECT_EQ(verdict.problem("Interview.mov", savedURL, "click Retry"), sentence + ", then click Retry.");
  }
  EXPECT_EQ(Availability::present(savedURL).problem("Interview.mov", savedURL), std::nullopt);

  const DezuzaRecordingUnavailableError missing({"Interview.mov", savedURL, Availability::missing()});
  EXPECT_EQ(missing.errorDescription(), cases[2].second + ".");
  const DezuzaRecordingUnavailableError present({"Interview.mov", savedURL, Availability::present(savedURL)});
  // A present recording has no problem to describe, so the error's text falls back to the
  // recording's name.
  EXPECT_EQ(present.errorDescription(), "Interview.mov");
}

}  // namespace
}  // namespace dedava::dezuza
