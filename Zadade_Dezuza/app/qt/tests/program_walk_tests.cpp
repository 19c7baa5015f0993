// A person's walk through a finished session in the built program's window
// on the private X server (person_session_walk.cpp): mock services, a
// canned reader answer of two clips, a recording made by ffmpeg, and a
// desktop whose browser takes no page (a stand-in xdg-open on the PATH that
// refuses web addresses and opens anything else). What the person sees is
// told line by line; at each pause the test looks at the screen (the
// pictures are kept) and at the session's curation file, and may change the
// files, before the walk goes on:
// - while the run goes on, the empty clip list turns a busy indicator above
//   its text;
// - the Details popover closes on Escape, on its button, on a clip row
//   (which the click then selects), on an empty place and on Alt+F (which
//   opens the File menu);
// - Edit › Remove Clip, Undo, Redo and Undo again: the list, the selection
//   and the curation file after each;
// - with every clip removed the list and Details say the AI found nothing to
//   clip, and one Undo brings "1 clip" back to both;
// - Post to › YouTube with a browser that cannot open the page says so in
//   the hand-over alert, and Post to › TikTok where neither a browser nor a
//   file manager opens anything says in one alert where the clip is;
// - an export, and Export All, into a folder whose place a file has taken
//   say in words which file is in the way, and the export sheet's summary
//   keeps every row whole under the failure.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "library/dezuza_curation.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include "app/qt/tests/program_folders.h"
#include "testsupport/line_reading_child.h"
#include "testsupport/test_time.h"
#include "testsupport/ui_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

// The clip ids of the session's record by title.
std::map<std::string, Uuid> clipIDs(const fs::path& record) {
  std::map<std::string, Uuid> ids;
  const Json project = parseJson(DurableFile::read(record, dedava::testing::anyTestFile()));
  for (const Json& recording : project.at("sourceAssets")) {
    for (const Json& clip : recording.at("clips")) {
      if (clip.contains("title") && clip.at("title").is_string()) {
        if (const auto id = Uuid::parse(clip.at("id").get<std::string>()))
          ids[clip.at("title").get<std::string>()] = *id;
      }
    }
  }
  return ids;
}

// What the person has told since the last pause, by what it saw; every line
// kept for the failure messages.
struct Told {
  std::map<std::string, std::string> seen;
  std::string lines;
  std::string operator[](const std::string& what) const {
    const auto found = seen.find(what);
    return found == seen.end() ? "(not told)" : found->second;
  }
};

class Walk {
 public:
  Walk(ProcessSpec spec, fs::path go)
      : go_(std::move(go)), program_(std::make_unique<LineReadingChild>(std::move(spec))) {}

  // The lines up to "pause <name>"; fails the test, with a picture, when it never comes.
  Told until(const std::string& pause) {
    Told told;
    const auto limit = timeLeftBeforeTheTimeout(60s);
    while (true) {
      const auto line = program_->waitForAnyLine(limit);
      if (!line) {
        keepScreenshot(grabScreen(), QStringLiteral("ProgramWalk.NoPause"));
        ADD_FAILURE() << "the person never reached \"" << pause << "\"; told:\n"
                      << told.lines << "\nthe program's log:\n"
                      << program_->process().standardErrorTail();
        return told;
      }
      told.lines += *line + "\n";
      if (*line == "pause " + pause) return told;
      const auto colon = line->find(": ");
      if (colon != std::string::npos) told.seen[line->substr(0, colon)] = line->substr(colon + 2);
    }
  }
  // The screen as the person sees it now, kept as ProgramWalk.<name>.png.
  void picture(const std::string& name) { keepScreenshot(grabScreen(), QString::fromStdString("ProgramWalk." + name)); }
  // The walk goes on past the pause.
  void go(const std::string& pause) { std::ofstream(go_, std::ios::app) << pause << "\n"; }

  LineReadingChild& program() { return *program_; }

 private:
  fs::path go_;
  std::unique_ptr<LineReadingChild> program_;
};

// A stand-in xdg-open: notes every address it is given in `opened` and
// refuses those that match the shell pattern, as xdg-open does where no
// program opens them; it opens anything else.
void writeDesktopOpener(const fs::path& program, const fs::path& opened, const std::string& refusedPattern) {
  DurableFile::write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\ncase \"$1\" in\n  " +
                         refusedPattern +
                         ") echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3;;\nesac\nexit 0\n",
                     program);
  fs::permissions(program, fs::perms::owner_all);
}

TEST(ProgramWalk, DetailsUndoOfARemovalCountsAndRefusalsReadAsAPersonMeetsThem) {
  screenApplication();
  ProgramFolders folders("program-walk");
  const fs::path exportFolder = folders.rememberedExportFolder();
  // A desktop whose browser opens no page: its opener refuses web addresses
  // as xdg-open does without one, and notes every address it is given.
  const fs::path desktopPrograms = folders.folder.path() / "bin";
  const fs::path opened = folders.folder.path() / "opened.txt";
  fs::create_directories(desktopPrograms);
  writeDesktopOpener(desktopPrograms / "xdg-open", opened, "http:*|https:*");
  const fs::path recording = dedava::testing::testMedia(
      "program-walk.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=40", "-f", "lavfi", "-i",
                           "sine=f=520:d=40", "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  const fs::path go = folders.folder.path() / "go.txt";
  const fs::path pictures = folders.folder.path() / "pictures";
  fs::create_directories(pictures);

  auto environment = folders.onScreen();
  environment.merge(ProgramFolders::person("walk the session", 2));
  environment["ZAREVE_PERSON_GO"] = go.string();
  environment["ZAREVE_PERSON_PICTURES"] = pictures.string();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  environment["PATH"] = desktopPrograms.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // No session bus: no file manager answers, and the opener shows the folder.
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folders.folder.path() / "no-bus").string();
  ProcessSpec spec = folders.spec(environment);
  spec.arguments = {recording.string()};
  spec.standardErrorTailBytes = 1024 * 1024;
  Walk walk(spec, go);

  Told told = walk.until("listed");
  walk.picture("Listed");
  // The run showed the busy indicator above the empty list's text.
  EXPECT_EQ(told["busy"], "Clips show up here as the AI works through the recording.") << told.lines;
  EXPECT_TRUE(fs::exists(pictures / "busy-clip-list.png")) << told.lines;
  std::error_code ignored;
  fs::copy_file(pictures / "busy-clip-list.png", screenshotFolder() / "ProgramWalk.BusyClipList.png",
                fs::copy_options::overwrite_existing, ignored);
  const auto record = sessionRecord(folders.library());
  ASSERT_TRUE(record) << "no session was saved under " << folders.library();
  const fs::path session = record->parent_path().parent_path();
  const auto ids = clipIDs(*record);
  ASSERT_EQ(ids.size(), 2u) << DurableFile::read(*record, dedava::testing::anyTestFile());
  // The rows in the order the session's ordering gave them.
  const std::string listed = told["clips listed"];
  const auto divider = listed.find(" | ");
  const auto end = listed.find("; selected ");
  ASSERT_TRUE(divider != std::string::npos && end != std::string::npos) << told.lines;
  const std::string first = listed.substr(0, divider);
  const std::string secondRow = listed.substr(divider + 3, end - divider - 3);
  ASSERT_EQ(first.rfind("Clip 1, ", 0), 0u) << told.lines;
  ASSERT_EQ(secondRow.rfind("Clip 2, ", 0), 0u) << told.lines;
  const std::string firstTitle = first.substr(8);
  const std::string secondTitle = secondRow.substr(8);
  ASSERT_TRUE(ids.contains(secondTitle)) << told.lines;
  const Uuid second = ids.at(secondTitle);
  EXPECT_EQ(listed, first + " | " + secondRow + "; selected " + first);
  walk.go("listed");

  // Details: open, then closed each way a popover closes; the rows take clicks after each.
  told = walk.until("details open");
  walk.picture("DetailsOpen");
  EXPECT_NE(told["details"].find("2 clips"), std::string::npos) << told.lines;
  EXPECT_EQ(told["details scroll"], "none") << "the details scroll though they fit";
  walk.go("details open");
  told = walk.until("file menu");
  walk.picture("FileMenuAfterDetails");
  // Closed each way, and after each the rows take a click.
  const auto selecting = [&](const std::string& row) { return first + " | " + secondRow + "; selected " + row; };
  for (const auto& [way, selected] :
       std::vector<std::pair<std::string, std::string>>{{"after escape", secondRow},
                                                        {"after their button", first},
                                                        {"after a clip row", secondRow},
                                                        {"after an empty place", first}}) {
    EXPECT_EQ(told["details " + way], "closed") << way << "\n" << told.lines;
    EXPECT_EQ(told["list " + way], selecting(selected)) << way << "\n" << told.lines;
  }
  // Alt+F closes them and opens the File menu.
  EXPECT_EQ(told["details after alt+f"], "closed") << told.lines;
  EXPECT_EQ(told["menu after alt+f"].find("Open Recording"), 0u) << told.lines;
  walk.go("file menu");
  told = walk.until("removed");
  EXPECT_EQ(told["list after alt+f"], selecting(secondRow)) << told.lines;

  // Remove Clip, Undo, Redo, Undo again, all through the Edit menu.
  const auto curation = [&] { return DezuzaCurationStore::load(session).value_or(DezuzaCuration{}).excludedMoments; };
  const std::map<Uuid, std::string> removed{{second, "Removed by the user."}};
  walk.picture("Removed");
  EXPECT_EQ(told["after removal"], first + "; selected " + first) << told.lines;
  EXPECT_EQ(told["Edit menu"].find("Undo Remove \u201C" + secondTitle + "\u201D"), 0u) << told.lines;
  EXPECT_NE(told["Edit menu"].find("Redo (off)"), std::string::npos) << told.lines;
  EXPECT_EQ(curation(), removed);
  walk.go("removed");
  told = walk.until("undone");
  walk.picture("Undone");
  EXPECT_EQ(told["after undo"], first + " | " + secondRow + "; selected " + secondRow) << told.lines;
  EXPECT_NE(told["Edit menu"].find("Undo (off)"), std::string::npos) << told.lines;
  EXPECT_NE(told["Edit menu"].find("Redo Remove \u201C" + secondTitle + "\u201D"), std::string::npos) << told.lines;
  EXPECT_TRUE(curation().empty());
  walk.go("undone");
  told = walk.until("redone");
  EXPECT_EQ(told["after redo"], first + "; selected " + first) << told.lines;
  EXPECT_EQ(told["Edit menu"].find("Undo Remove \u201C" + secondTitle + "\u201D"), 0u) << told.lines;
  EXPECT_EQ(curation(), removed);
  walk.go("redone");
  told = walk.until("undone again");
  EXPECT_EQ(told["after undo again"], first + " | " + secondRow + "; selected " + secondRow) << told.lines;
  EXPECT_TRUE(curation().empty());
  walk.go("undone again");

  // Every clip removed: the list and the details count none; one undo brings one back to both.
  const std::string nothingFound = "The AI found nothing to clip in this recording";
  told = walk.until("all removed");
  walk.picture("AllRemoved");
  EXPECT_EQ(told["after removing every clip"], "no clips; No clips could be made. | " + nothingFound) << told.lines;
  EXPECT_NE(told["details after removing every clip"].find(nothingFound), std::string::npos) << told.lines;
  EXPECT_EQ(told["details after removing every clip"].find("2 clips"), std::string::npos) << told.lines;
  EXPECT_EQ(curation().size(), 2u);
  walk.go("all removed");
  told = walk.until("one back");
  walk.picture("OneBack");
  EXPECT_NE(told["after one undo"].find("; header 1 clip"), std::string::npos) << told.lines;
  EXPECT_NE(told["details after one undo"].find("| 1 clip"), std::string::npos) << told.lines;
  EXPECT_EQ(told["details after one undo"].find(nothingFound), std::string::npos) << told.lines;
  walk.go("one back");

  // Post to › YouTube: the browser opens nothing, and the alert says so.
  told = walk.until("posted");
  walk.picture("Posted");
  EXPECT_EQ(told["post alert"],
            "Couldn't hand over the clip | Your browser didn't open https://www.youtube.com/upload. Open it yourself; "
            "the clip is selected in the file manager and its title is copied.")
      << told.lines;
  EXPECT_NE(dedava::testing::fileContents(opened).find("https://www.youtube.com/upload"), std::string::npos);
  // From now on the opener opens nothing: neither the page nor the clip's folder.
  writeDesktopOpener(desktopPrograms / "xdg-open", opened, "*");
  walk.go("posted");

  // Post to › TikTok where nothing opens: one alert says where the clip is,
  // and none says that it is selected in the file manager.
  told = walk.until("posted where nothing opens");
  walk.picture("PostedWhereNothingOpens");
  const std::string alerts = told["post alerts when nothing opens"];
  const std::string nowhere =
      "Couldn't hand over the clip | Your browser didn't open https://www.tiktok.com/tiktokstudio/upload, and no file "
      "manager showed the clip. Open the page yourself; ";
  EXPECT_EQ(alerts.rfind(nowhere, 0), 0u) << told.lines;
  EXPECT_EQ(alerts.find(" || "), std::string::npos) << "more than one alert: " << told.lines;
  EXPECT_NE(alerts.find(".mp4 is in " + exportFolder.string() + " and its title is copied."), std::string::npos)
      << told.lines;
  EXPECT_EQ(alerts.find("selected in the file manager"), std::string::npos) << told.lines;
  EXPECT_NE(dedava::testing::fileContents(opened).find("file://" + exportFolder.string()), std::string::npos);
  walk.go("posted where nothing opens");

  // Where the export folder was, a file of its name: the export says so in words.
  const std::string inTheWay = "The export folder " + exportFolder.string() + " can't be made: a file named \u201C" +
                               exportFolder.filename().string() + "\u201D is in the way in " +
                               exportFolder.parent_path().string() +
                               ". Move or rename that file, or choose another folder.";
  told = walk.until("export sheet open");
  fs::rename(exportFolder, folders.folder.path() / "Exports, moved");
  DurableFile::write("not a folder", exportFolder);
  walk.go("export sheet open");
  told = walk.until("export failed");
  walk.picture("ExportFailed");
  EXPECT_EQ(told["export failed"], inTheWay) << told.lines;
  // Every row of the summary stays whole under the failure.
  const std::string summary = " | " + told["summary after the failure"] + " | ";
  for (const char* row : {"Clip", "Export as", "Shape", "Captions", "Save to", "Exported before"}) {
    EXPECT_NE(summary.find(std::string(" | ") + row + " | "), std::string::npos) << row << " is not shown: " << summary;
  }
  EXPECT_EQ(summary.find("(cut"), std::string::npos) << summary;
  // The folder back for Export All's sheet to start in, and the file again once it shows.
  fs::remove(exportFolder);
  fs::create_directories(exportFolder);
  walk.go("export failed");
  told = walk.until("export all open");
  fs::remove_all(exportFolder);
  DurableFile::write("not a folder", exportFolder);
  walk.go("export all open");
  told = walk.until("export all failed");
  walk.picture("ExportAllFailed");
  const std::string rows = told["export all rows"];
  EXPECT_NE(rows.find(firstTitle + ", " + inTheWay), std::string::npos) << told.lines;
  EXPECT_NE(rows.find(secondTitle + ", " + inTheWay), std::string::npos) << told.lines;
  EXPECT_EQ(rows.find("filesystem error"), std::string::npos) << told.lines;
  walk.go("export all failed");

  const auto done = walk.program().waitForLine([](const std::string& line) { return line == "walk: done"; },
                                               timeLeftBeforeTheTimeout(40s));
  EXPECT_TRUE(done) << "the walk did not end";
  ASSERT_TRUE(walk.program().process().sendSignal(SIGTERM));
  const auto exit = walk.program().process().waitFor(30s);
  ASSERT_TRUE(exit) << "still running 30 s after SIGTERM";
  const std::string log = walk.program().process().standardErrorTail();
  EXPECT_TRUE(exit->succeeded()) << log;
  EXPECT_EQ(log.find(threadsLeftText), std::string::npos) << log;
}

}  // namespace
}  // namespace dedava::dezuza::testing
