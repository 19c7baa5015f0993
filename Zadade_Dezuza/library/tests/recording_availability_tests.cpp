#include "library/dezuza_recording_availability.h"

#include "library/dezuza_recording_hash_memo.h"
#include "media/media_cache.h"
#include "project/source_access.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Availability = DezuzaRecordingAvailability;

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::uint8_t> bookmarkOf(const fs::path& file) {
  const auto made = SourceBookmark::make(file);
  EXPECT_TRUE(made) << file;
  return made ? std::vector<std::uint8_t>(made->begin(), made->end()) : std::vector<std::uint8_t>{};
}

// Moves the file into the user's trash the way file managers do.
void trash(const fs::path& file, const fs::path& dataHome) {
  const fs::path trash = dataHome / "Trash";
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  fs::rename(file, trash / "files" / file.filename());
  std::ofstream(trash / "info" / (file.filename().string() + ".trashinfo"))
      << "[Trash Info]\nPath=" << file.string() << "\nDeletionDate=2025-03-01T09:30:00\n";
}

class RecordingAvailabilityTests : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch{"availability"};
  testing::ScopedEnvironmentValue dataHome{"XDG_DATA_HOME", (scratch.path() / "data").string()};
  const fs::path saved = scratch.path() / "Card" / "talk.mov";
  const fs::path moved = scratch.path() / "Moved" / "talk.mov";
  const std::string original = "the recording this session analysed";

  SourceAsset recording(bool withHash = true) {
    SourceAsset asset;
    asset.id = Uuid::random();
    asset.url = saved;
    asset.displayName = "talk.mov";
    if (withHash) asset.contentHash = MediaContentHash::compute(moved.parent_path() / "original");
    return asset;
  }

  void SetUp() override { writeFile(moved.parent_path() / "original", original); }
};

TEST_F(RecordingAvailabilityTests, ClassifiesTheSavedPlaceAndWhereTheBookmarkLeads) {
  struct Case {
    const char* name;
    std::function<void(SourceAsset&)> arrange;
    bool followBookmark;
    bool verifyContent;
    std::function<Availability()> expected;
  };
  const auto& savedURL = saved;
  const auto& movedURL = moved;
  const std::vector<Case> cases{
      {"the recorded file at its place", [&](SourceAsset&) { writeFile(saved, original); }, true, true,
       [&] { return Availability::present(savedURL); }},
      {"any file when no fingerprint is recorded",
       [&](SourceAsset& a) {
         writeFile(saved, "another file");
         a.contentHash.reset();
       },
       true, true, [&] { return Availability::present(savedURL); }},
      {"another file, unverified", [&](SourceAsset&) { writeFile(saved, "another file"); }, true, false,
       [&] { return Availability::present(savedURL); }},
      {"another file, the bookmark finds the moved recording",
       [&](SourceAsset& a) {
         writeFile(saved, "another file");
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::present(movedURL); }},
      {"another file, the bookmark finds another", 
       [&](SourceAsset& a) {
         writeFile(saved, "another file");
         writeFile(moved, "a third file");
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::differentFile(savedURL); }},
      {"another file, no bookmark", [&](SourceAsset&) { writeFile(saved, "another file"); }, true, true,
       [&] { return Availability::differentFile(savedURL); }},
      {"something unreadable at its place", [&](SourceAsset&) { fs::create_directories(saved); }, true, true,
       [&] { return Availability::unreadable(savedURL); }},
      {"nothing there, the bookmark finds it", 
       [&](SourceAsset& a) {
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::present(movedURL); }},
      {"nothing there, the bookmark finds another file",
       [&](SourceAsset& a) {
         writeFile(moved, "another file");
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::differentFile(movedURL); }},
      {"nothing there, the bookmark finds something unreadable",
       [&](SourceAsset& a) {
         fs::create_directories(moved);
         a.referenceBookmark = bookmarkOf(moved);
       },
       true, true, [&] { return Availability::unreadable(movedURL); }},
      {"nothing there, bookmark not followed",
       [&](SourceAsset& a) {
         writeFile(moved, original);
         a.referenceBookmark = bookmarkOf(moved);
       },
       false, true, [] { return Availability::missing(); }},
      {"nothing there, no bookmark", [](SourceAsset&) {}, true, true, [] { return Availability::missing(); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(saved.parent_path());
    fs::remove_all(moved);
    SourceAsset asset = recording();
    c.arrange(asset);
    EXPECT_EQ(Availability::check(asset, c.followBookmark, c.verifyContent), c.expected()) << c.name;
  }
}

TEST_F(RecordingAvailabilityTests, ARecordingInTheTrashIsSeenThroughItsBookmarkOnly) {
  SourceAsset asset = recording();
  writeFile(saved, original);
  asset.referenceBookmark = bookmarkOf(saved);
  trash(saved, scratch.path() / "data");
  EXPECT_EQ(Availability::check(asset, true, true), Availability::inTrash());
  EXPECT_EQ(Availability::check(asset, false, true), Availability::missing());

  writeFile(saved, "another file");  // what was wrong at the saved place wins over the Trash
  EXPECT_EQ(Availability::check(asset, true, true), Availability::differentFile(saved));
}

TEST_F(RecordingAvailabilityTests, TheBatchKeepsTheFirstVerdictOfAnIdSeenTwice) {
  EXPECT_TRUE(Availability::checked({}).empty());
  writeFile(saved, original);
  SourceAsset present = recording();
  SourceAsset again = present;
  again.url = scratch.path() / "nowhere.mov";
  const auto verdicts = Availability::checked({present, again});
  EXPECT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts.at(present.id), Availability::present(saved));
}

TEST_F(RecordingAvailabilityTests, TheMemoReadsAFileAgainOnlyWhenItsIdentityChanged) {
  auto& memo = DezuzaRecordingHashMemo::shared();
  writeFile(saved, original);
  const std::string first = memo.hash(saved);
  EXPECT_EQ(first, MediaContentHash::compute(saved));

  // The same size and modification time, other bytes: only a changed identity
  // (here the birth or status-change time) makes the memo read it again.
  struct stat before {};
  ASSERT_EQ(::stat(saved.c_str(), &before), 0);
  const DezuzaFileIdentity identityBefore = DezuzaFileIdentity::of(saved);
  std::string same(original.size(), 'x');
  std::ofstream(saved, std::ios::binary | std::ios::in | std::ios::out) << same;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, saved.c_str(), times, 0), 0);
  const bool unchanged = DezuzaFileIdentity::of(saved) == identityBefore;
  EXPECT_EQ(memo.hash(saved), unchanged ? first : MediaContentHash::compute(saved));

  // A copy with the original bytes under a new inode is read again and matches.
  fs::remove(saved);
  writeFile(saved, original);
  EXPECT_EQ(memo.hash(saved), first);
  SourceAsset asset = recording();
  EXPECT_EQ(Availability::check(asset, true, true), Availability::present(saved));

  // Something that can no longer be read is unreadable, memo or not.
  fs::remove(saved);
  fs::create_directories(saved);
  EXPECT_THROW(memo.hash(saved), std::exception);
  EXPECT_EQ(Availability::check(asset, true, true), Availability::unreadable(saved));
  fs::remove_all(saved);
  EXPECT_THROW(memo.hash(saved), std::filesystem::filesystem_error);
}

TEST(RecordingProblemTests, SaysWhatHappenedAndWhatToDo) {
  const fs::path savedURL = "/Volumes/Card/Clips/Interview.mov";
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
    EXPECT_EQ(verdict.problem("Interview.mov", savedURL, "click Retry"), sentence + ", then click Retry.");
  }
  EXPECT_EQ(Availability::present(savedURL).problem("Interview.mov", savedURL), std::nullopt);

  const DezuzaRecordingUnavailableError missing({"Interview.mov", savedURL, Availability::missing()});
  EXPECT_EQ(missing.errorDescription(), cases[2].second + ".");
  const DezuzaRecordingUnavailableError present({"Interview.mov", savedURL, Availability::present(savedURL)});
  EXPECT_EQ(present.errorDescription(), "Interview.mov");
}

}  // namespace
}  // namespace dedava
