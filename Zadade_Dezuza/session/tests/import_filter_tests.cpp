// What a drop offers to import, and the texts about the picks left out.
#include "session/import_filter.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

TEST(ImportFilter, SortsTheDropIntoRecordingsSetAsideFilesAndSkippedPicks) {
  testing::ScratchFolder folder("import-filter");
  fs::create_directories(folder.path() / "Shoot" / "PROXY");
  const fs::path camera = folder.write("Shoot/cam.mp4", "video");
  const fs::path cameraSound = folder.write("Shoot/cam.wav", "audio");
  folder.write("Shoot/readme.txt", "inside a folder, never a skipped pick");
  const fs::path proxy = folder.write("Shoot/PROXY/cam.mp4", "proxy");
  const fs::path voice = folder.write("voice.m4a", "audio");
  const fs::path notes = folder.write("notes.txt", "notes");
  const fs::path sheet = folder.write("sheet.csv", "a,b");

  const auto selection =
      DezuzaImportFilter::select({folder.path() / "Shoot", notes, voice, notes, sheet, folder.path() / "gone.txt"});
  EXPECT_EQ(selection.media, (std::vector<fs::path>{camera, voice}));
  ASSERT_EQ(selection.audioSidecars.size(), 1u);
  EXPECT_EQ(selection.audioSidecars[0].audio, cameraSound);
  EXPECT_EQ(selection.audioSidecars[0].video, camera);
  EXPECT_EQ(selection.cardProxies, (std::vector<fs::path>{proxy}));
  EXPECT_EQ(selection.skippedPicks, (std::vector<fs::path>{notes, sheet, folder.path() / "gone.txt"}));
}

TEST(ImportFilter, TextsNameThePicks) {
  testing::ScratchFolder folder("import-filter-texts");
  fs::create_directories(folder.path() / "Holiday");
  const std::string canRead = "Zareve Veduri can read.";
  struct Row {
    std::vector<fs::path> picks;
    std::string nothing;
    std::string skipped;
  };
  const Row rows[] = {
      {{"/a/notes.txt"},
       "notes.txt isn't an audio or video file " + canRead,
       "Not imported, as it isn't an audio or video file: notes.txt."},
      {{"/a/notes.txt", "/b/sheet.csv"},
       "notes.txt and sheet.csv aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: notes.txt, sheet.csv."},
      {{"/a/1.txt", "/a/2.txt", "/a/3.txt", "/a/4.txt", "/a/5.txt"},
       "1.txt, 2.txt, 3.txt, 2 more aren't audio or video files " + canRead,
       "Not imported, as they aren't audio or video files: 1.txt, 2.txt, 3.txt, 2 more."},
      {{folder.path() / "Holiday/", "/a/notes.txt"},
       "No audio or video files Zareve Veduri can read were found in Holiday, notes.txt.",
       "Not imported, as they aren't audio or video files: Holiday, notes.txt."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DezuzaImportFilter::nothingToImportMessage(row.picks), row.nothing);
    EXPECT_EQ(DezuzaImportFilter::skippedPicksNote(row.picks), row.skipped);
  }
}

}  // namespace
}  // namespace dedava
