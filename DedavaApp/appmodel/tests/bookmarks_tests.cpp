// Bookmarked locations and relinking recordings whose files were renamed,
// replaced or trashed.
#include "app_model_test_support.h"
#include "foundation/file_url.h"
#include "media/media_cache.h"
#include "project/source_access.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava {
namespace {

using Location = AppModel::BookmarkedLocation;
namespace fs = std::filesystem;

// Makes a bookmark for a file that is still in place, so call it before renaming or removing the
// file. A failure is reported with the path and gives empty bytes, and the test goes on.
std::vector<std::uint8_t> bookmarkOf(const fs::path& file) {
  const auto data = SourceBookmark::make(file);
  EXPECT_TRUE(data) << file;
  return data ? std::vector<std::uint8_t>(data->begin(), data->end()) : std::vector<std::uint8_t>{};
}

// Takes the hash and the bookmark from the file as it is now. Later changes on disk do not reach
// the returned recording, which is how the tests create outdated ones.
SourceAsset recordingAt(const fs::path& file, bool withHash) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = file;
  asset.displayName = lastPathComponent(file);
  if (withHash) asset.contentHash = MediaContentHash::compute(file);
  asset.referenceBookmark = bookmarkOf(file);
  return asset;
}

TEST(BookmarkedLocation, FoundStaleOrInTrash) {
  testing::ScratchFolder folder;
  // The desktop trash lives in the Trash folder under this directory, so the test uses one inside
  // the scratch folder and leaves the user's own trash alone.
  testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (folder.path() / "data").string());
  // A missing bookmark and bytes that are not a bookmark both give no location instead of an
  // error.
  EXPECT_EQ(AppModel::bookmarkedLocation(std::optional<std::vector<std::uint8_t>>{}), std::nullopt);
  EXPECT_EQ(AppModel::bookmarkedLocation(std::vector<std::uint8_t>{'x'}), std::nullopt);

  const auto file = folder.write("talk.wav", "talk bytes");
  const auto bookmark = bookmarkOf(file);
  // The flag says whether the bookmark is stale: false while the file is at its bookmarked path,
  // true once it is found under another name.
  EXPECT_EQ(AppModel::bookmarkedLocation(bookmark), Location::found(file, false));
  const auto renamed = folder.path() / "talk-final.wav";
  fs::rename(file, renamed);
  EXPECT_EQ(AppModel::bookmarkedLocation(bookmark), Location::found(renamed, true));

  // A ".Trash" folder on the way counts as trash too.
  fs::create_directories(folder.path() / ".Trash");
  const auto inMacTrash = folder.write(".Trash/old.wav", "old bytes");
  EXPECT_EQ(AppModel::bookmarkedLocation(bookmarkOf(inMacTrash)), Location::inTrash(inMacTrash));

  // The trash keeps the files in one folder and a matching .trashinfo record for each in the
  // other, so both are needed.
  fs::create_directories(folder.path() / "data" / "Trash" / "files");
  fs::create_directories(folder.path() / "data" / "Trash" / "info");
  const auto trashed = folder.path() / "data" / "Trash" / "files" / "talk-final.wav";
  fs::rename(renamed, trashed);
  std::ofstream(folder.path() / "data" / "Trash" / "info" / "talk-final.wav.trashinfo")
      << "[Trash Info]\nPath=" << fileURLText(file).substr(7) << "\nDeletionDate=2026-01-01T10:00:00\n";
  EXPECT_EQ(AppModel::bookmarkedLocation(bookmark), Location::inTrash(trashed));
  // With the file gone from the trash too, the same bookmark leads nowhere and gives no location.
  fs::remove(trashed);
  EXPECT_EQ(AppModel::bookmarkedLocation(bookmark), std::nullopt);
}

// Sets up nine recordings, each with a different fate on disk, and relinks them in one call. A
// recording is either updated together with its bookmark or returned exactly as it was.
TEST(RelinkingMovedSources, FollowsOnlyWhatIsVerified) {
  testing::ScratchFolder folder;
  testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (folder.path() / "data").string());
  auto file = [&](const std::string& name, const std::string& bytes) { return folder.write(name, bytes); };

  const auto unmoved = recordingAt(file("unmoved.wav", "unmoved"), true);
  const auto renamedHashed = recordingAt(file("a.wav", "a bytes"), true);
  fs::rename(folder.path() / "a.wav", folder.path() / "a (take 2).wav");
  // Has no hash, yet is followed: the bookmark leads to the same file under a new name, so no
  // content check is needed.
  const auto renamedUnhashed = recordingAt(file("b.wav", "b bytes"), false);
  fs::rename(folder.path() / "b.wav", folder.path() / "b2.wav");
  // Another file now at the recording's path: followed only with the same content.
  const auto replacedOther = recordingAt(file("c.wav", "c bytes"), true);
  fs::remove(folder.path() / "c.wav");
  // Moves another file onto the old path, so the path still exists while the file behind it is a
  // different one.
  fs::rename(file("c-new.wav", "different bytes"), folder.path() / "c.wav");
  // The replacement holds the same bytes, so the hash confirms it and the recording gets a fresh
  // bookmark for the unchanged path.
  const auto replacedSame = recordingAt(file("d.wav", "d bytes"), true);
  fs::remove(folder.path() / "d.wav");
  fs::rename(file("d-copy.wav", "d bytes"), folder.path() / "d.wav");
  // Without a hash nothing can show that the new file at this path is the same recording, so it is
  // left as it was.
  const auto replacedUnhashed = recordingAt(file("e.wav", "e bytes"), false);
  fs::remove(folder.path() / "e.wav");
  fs::rename(file("e-new.wav", "other e"), folder.path() / "e.wav");
  // Renamed in place but with other content than the recording's hash.
  auto renamedChanged = recordingAt(file("f.wav", "f bytes"), true);
  // Changed after the bookmark was made, so the bookmark still finds the renamed file but the hash
  // contradicts it, and the rename is not followed.
  renamedChanged.contentHash = "not this content";
  fs::rename(folder.path() / "f.wav", folder.path() / "f2.wav");
  fs::create_directories(folder.path() / ".Trash");
  const auto trashed = recordingAt(file(".Trash/g.wav", "g bytes"), true);
  auto unbookmarked = recordingAt(file("h.wav", "h bytes"), true);
  unbookmarked.referenceBookmark.reset();
  fs::remove(folder.path() / "h.wav");

  // The order matters: the checks below address the recordings by their position in this list.
  const Project project = testing::projectOf({unmoved, renamedHashed, renamedUnhashed, replacedOther, replacedSame,
                                              replacedUnhashed, renamedChanged, trashed, unbookmarked});
  const auto result = AppModel::relinkingMovedSources(project);
  const auto& assets = result.project.sourceAssets;
  EXPECT_EQ(assets[0], unmoved);
  EXPECT_EQ(assets[1].url, folder.path() / "a (take 2).wav");
  EXPECT_EQ(assets[1].displayName, "a (take 2).wav");
  // Shows that the bookmark was renewed along with the path; the old one would be reported as
  // stale.
  EXPECT_EQ(AppModel::bookmarkedLocation(assets[1]), Location::found(assets[1].url, false));
  EXPECT_EQ(assets[2].url, folder.path() / "b2.wav");
  EXPECT_EQ(assets[3], replacedOther);
  EXPECT_EQ(assets[4].url, replacedSame.url);
  EXPECT_EQ(AppModel::bookmarkedLocation(assets[4]), Location::found(replacedSame.url, false));
  EXPECT_EQ(assets[5], replacedUnhashed);
  EXPECT_EQ(assets[6], renamedChanged);
  // A trashed recording is not relinked to its place in the trash. It stays unchanged and is
  // reported separately in `inTrash`.
  EXPECT_EQ(assets[7], trashed);
  EXPECT_EQ(assets[8], unbookmarked);
  ASSERT_EQ(result.inTrash.size(), 1u);
  EXPECT_EQ(result.inTrash[0].id, trashed.id);
}

}  // namespace
}  // namespace dedava
