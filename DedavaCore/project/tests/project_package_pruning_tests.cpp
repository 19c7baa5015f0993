// Pruning the folders of removed recordings, and saves into a package that
// disappears while they run.
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "project_package_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace dedava {
namespace {

// Adds a record of log lines to the package fixture, so a test can check what a pruning write
// reported as well as what it deleted. The sink points at the running test and must be taken out
// before that test is destroyed.
class PruningTest : public ProjectPackageTest {
 protected:
  void SetUp() override {
    ProjectPackageTest::SetUp();
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    });
  }
  // The log sink and the presence check hook are set through static functions and would outlive
  // the test. Both are cleared before the base class tears down, so no later log line reaches a
  // dead fixture.
  void TearDown() override {
    CoreLog::setSinkForTesting({});
    DedavaProjectPackage::setPresenceCheckHookForTesting({});
    ProjectPackageTest::TearDown();
  }

  // Empties the list while returning it, so each expectation covers only the lines logged since
  // the previous call.
  std::vector<std::string> takeLines() {
    std::lock_guard lock(linesMutex_);
    return std::exchange(lines_, {});
  }
  fs::path folderOf(const Uuid& id) const { return package_ / "sources" / id.text(); }
  static std::string keptLine(const Uuid& id) {
    return "DedavaProjectPackage.prunePackageArtifacts: kept sources/" + id.text() +
           " — not in the manifest, but its removal was never durably recorded (suspected manifest damage or "
           "transient leftover)\n";
  }

  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(PruningTest, APruningWriteRemovesTheFolderOfARemovedRecording) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true, true);
  SourceAsset removedAsset = project.sourceAssets[1];
  Uuid removed = removedAsset.id;
  project.sourceAssets.erase(project.sourceAssets.begin() + 1);

  // The third argument asks for transcript files and the fourth for pruning. With both false the
  // folder stays, but project.json is replaced by a list of two recordings, and the next write
  // compares against that list.
  DedavaProjectPackage::write(project, package_, false, false);
  EXPECT_TRUE(fs::exists(folderOf(removed) / "transcript.json"));
  // The file on disk no longer lists it, so its removal was never recorded
  // as far as the next pruning write can tell.
  DedavaProjectPackage::write(project, package_, false, true);
  EXPECT_TRUE(fs::exists(folderOf(removed)));
  EXPECT_EQ(takeLines(), std::vector<std::string>{keptLine(removed)});

  // Listed again, then removed again: now the record on disk says so.
  Project restored = project;
  restored.sourceAssets.insert(restored.sourceAssets.begin() + 1, removedAsset);
  // Puts three IDs in project.json without pruning. The next write finds the removed ID in the
  // stored list and not in the new one, and that pairing is what lets it delete the folder without
  // a log line.
  DedavaProjectPackage::write(restored, package_, true, false);
  DedavaProjectPackage::write(project, package_, true, true);
  EXPECT_FALSE(fs::exists(folderOf(removed)));
  for (const auto& asset : project.sourceAssets) EXPECT_TRUE(fs::exists(folderOf(asset.id) / "transcript.json"));
  EXPECT_TRUE(takeLines().empty());
  EXPECT_EQ(DedavaProjectPackage::persistedSourceIDs(package_),
            (std::set<Uuid>{project.sourceAssets[0].id, project.sourceAssets[1].id}));
}

TEST_F(PruningTest, LeavesUnknownFoldersFilesOtherNamesAndLinks) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  Project smaller = project;
  smaller.sourceAssets.pop_back();
  Uuid removed = project.sourceAssets[2].id;
  Uuid unknown = Uuid::random();
  Uuid linked = Uuid::random();

  fs::create_directories(folderOf(unknown));
  writeText(package_ / "sources" / "notes.txt", "x");
  writeText(package_ / "sources" / Uuid::random().text(), "a file with a UUID name");
  fs::create_directories(package_ / "sources" / "thumbnails");
  // A link named like a removable recording, to a folder outside the package.
  fs::remove_all(folderOf(removed));
  writeText(root_ / "elsewhere" / "keep.txt", "keep");
  // The removed ID is in the stored list and missing from the new one, so a real folder here would
  // be deleted. Only its being a link protects it; deleting through the link would destroy
  // keep.txt outside the package.
  fs::create_directory_symlink(root_ / "elsewhere", folderOf(removed));
  fs::create_directory_symlink(root_ / "elsewhere", folderOf(linked));

  DedavaProjectPackage::write(smaller, package_, false, true);
  // Only the unknown UUID folder is reported. The files, the thumbnails folder and both links are
  // passed over silently.
  EXPECT_EQ(takeLines(), std::vector<std::string>{keptLine(unknown)});
  EXPECT_TRUE(fs::is_directory(folderOf(unknown)));
  EXPECT_TRUE(fs::exists(package_ / "sources" / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(package_ / "sources" / "thumbnails"));
  EXPECT_TRUE(fs::is_symlink(folderOf(removed)));
  EXPECT_TRUE(fs::is_symlink(folderOf(linked)));
  EXPECT_EQ(readText(root_ / "elsewhere" / "keep.txt"), "keep");
  // Two recordings still listed, the unknown folder, two files, thumbnails and two links make 8.
  EXPECT_EQ(std::distance(fs::directory_iterator(package_ / "sources"), fs::directory_iterator()), 8);
}

TEST_F(PruningTest, ADamagedPreviousRecordDeletesNothing) {
  Project project = threeRecordings();
  Project smaller = project;
  smaller.sourceAssets.erase(smaller.sourceAssets.begin());
  // A cut-off text, JSON of the wrong shape, and a valid record with one bad ID. The last still
  // holds the readable ID of the recording being removed, so using the good IDs of a damaged
  // record would delete its folder.
  const std::string damages[] = {"{\"sourceAssets\": [", "[]", "damaged"};
  for (const auto& damage : damages) {
    DedavaProjectPackage::write(project, package_, true);
    Json stored = parseJson(readText(package_ / "project.json"));
    std::string damaged = damage;
    if (damage == "damaged") {
      stored["sourceAssets"][2]["id"] = "not-a-uuid";
      damaged = stored.dump();
    }
    writeText(package_ / "project.json", damaged);
    EXPECT_TRUE(DedavaProjectPackage::persistedSourceIDs(package_).empty()) << damage;

    DedavaProjectPackage::write(smaller, package_, false, true);
    EXPECT_TRUE(fs::exists(folderOf(project.sourceAssets[0].id))) << damage;
    EXPECT_EQ(takeLines(), std::vector<std::string>{keptLine(project.sourceAssets[0].id)}) << damage;
  }
}

TEST_F(PruningTest, PersistedSourceIDsReadOnlyTheIDs) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Uuid id = Uuid::random();
  // An unknown schema version, a lower-case ID and a wrongly typed field do not matter, so the
  // first case gives 2. One item without an ID voids the whole set: the fifth case holds a good ID
  // and still gives 0.
  const Case cases[] = {
      {R"({"schemaVersion": 99, "sourceAssets": [{"id": ")" + id.text() + R"("}, {"id": ")" +
           asciiLowercased(Uuid::random().text()) + R"(", "kind": 5}]})",
       2},
      {R"({"name": "no recordings"})", 0},
      {R"({"sourceAssets": null})", 0},
      {R"({"sourceAssets": {}})", 0},
      {R"({"sourceAssets": [{"id": ")" + id.text() + R"("}, {}]})", 0},
      {R"({"sourceAssets": [7]})", 0},
  };
  for (const auto& c : cases) {
    writeText(package_ / "project.json", c.text);
    EXPECT_EQ(DedavaProjectPackage::persistedSourceIDs(package_).size(), c.count) << c.text;
  }
  fs::remove(package_ / "project.json");
  EXPECT_TRUE(DedavaProjectPackage::persistedSourceIDs(package_).empty());
}

TEST_F(PruningTest, PruningWithoutAPreviousRecordOnlyReports) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  Project empty = project;
  empty.sourceAssets.clear();
  // Called without the earlier IDs, the pruning cannot tell a removal from a damaged list, so it
  // keeps all three folders and logs a line for each.
  DedavaProjectPackage::prunePackageArtifacts(empty, package_);
  for (const auto& asset : project.sourceAssets) EXPECT_TRUE(fs::exists(folderOf(asset.id)));
  EXPECT_EQ(takeLines().size(), 3u);

  fs::remove_all(package_ / "sources");
  // An earlier ID is given this time, but there is no sources folder to list. The failure is
  // logged once and not thrown.
  DedavaProjectPackage::prunePackageArtifacts(empty, package_, {project.sourceAssets[0].id});
  auto lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: DedavaProjectPackage.prunePackageArtifacts: failed to list source directories at " +
                          (package_ / "sources").string() + ": No such file or directory\n");
}

// The package disappears between the presence check and the first step.
TEST_F(PruningTest, APackageDeletedAfterThePresenceCheckIsNotRecreated) {
  Project project = threeRecordings();
  const std::string missing =
      "The session folder " + package_.string() + " was moved or deleted, so nothing can be saved into it.";
  // Runs inside the save, once the package has been seen to exist. A later step that created
  // missing parent folders would bring the package back, which the last expectation of each round
  // rules out.
  DedavaProjectPackage::setPresenceCheckHookForTesting([](const fs::path& package) { fs::remove_all(package); });

  for (int attempt = 0; attempt < 2; ++attempt) {
    fs::create_directories(package_);
    try {
      if (attempt == 0) {
        DedavaProjectPackage::write(project, package_, true, true);
      } else {
        DedavaProjectPackage::saveTranscript(*project.sourceAssets[0].transcript, package_, project.sourceAssets[0].id);
      }
      ADD_FAILURE() << attempt;
    } catch (const DedavaPackageMissingError& error) {
      EXPECT_EQ(error.what(), missing);
    }
    EXPECT_FALSE(fs::exists(package_)) << attempt;
  }
}

}  // namespace
}  // namespace dedava
