// Every file and folder panel the program's window opens, given a folder as
// a person types it: the whole path of a folder inside the one the panel
// shows, typed key by key from the moment the panel appears, then Return or
// the panel's accept button. Each door takes the folder typed: the clip's
// export sheet and Export All's sheet show it as their folder (and the
// clip's export lands in it), Send to Editor writes its timeline there,
// Open Recording… in the File menu and on the library's header opens it,
// and Locate Missing Recordings… searches it and finds the recording moved
// into it.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "exportscreens/dezuza_export_folder_chooser.h"
#include "testsupport/caption_fonts.h"
#include "testsupport/stand_in_desktop_program.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// In a namespace of its own: the suite's files are built together.
namespace dedava::dezuza::testing::choosers {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

// The folder the open panel shows: the user's videos.
fs::path videos() { return home() / "Videos"; }

// The folder the export panels show: the remembered export folder.
fs::path exportsStart() { return home() / "Choosers" / "Exports"; }

// The files in the folder (none when it is not there).
int filesIn(const fs::path& folder) {
  std::error_code error;
  int files = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) ++files;
  }
  return files;
}

struct Way {
  const char* name;
  bool byTheButton;
};

// A door to a panel: what is made ready before, the input that opens the
// panel, the folder the panel shows, and what shows that the folder typed was
// taken (the file manager the program may open afterwards stands in).
struct Door {
  const char* name;
  std::function<::testing::AssertionResult(ProgramWindow&)> ready;
  std::function<::testing::AssertionResult(ProgramWindow&)> open;
  std::function<fs::path()> shows;
  std::function<void(ProgramWindow&, const fs::path& typed, const StandInDesktopProgram& fileManager)> took;
};

// A recording of its own content (one content is imported once) in `folder`.
fs::path recordingIn(const fs::path& folder, int tone) {
  fs::create_directories(folder);
  const fs::path recording = folder / ("take " + std::to_string(tone) + ".mp4");
  fs::copy_file(ProgramWindow::toneRecording(tone), recording, fs::copy_options::overwrite_existing);
  return recording;
}

::testing::AssertionResult libraryShows(ProgramWindow& w) {
  if (pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the library never showed";
}

// The sheet's button clicked once it shows enabled.
::testing::AssertionResult clickEnabled(QWidget* sheet, const QString& identifier) {
  QAbstractButton* button = enabledButton(sheet, identifier, 10s);
  if (!button) return ::testing::AssertionFailure() << identifier.toStdString() << " never showed enabled";
  return clickAt(button);
}

// The sheet's folder, as its tooltip holds it whole, once it is `typed`.
void sheetShowsFolder(const QString& sheetName, const QString& folderName, const fs::path& typed) {
  QWidget* sheet = waitForShown(sheetName);
  ASSERT_NE(sheet, nullptr);
  QString shown;
  pumpUntil(
      [&] {
        QWidget* folder = shownByName(folderName, sheet);
        shown = folder ? folder->toolTip() : QString();
        return shown.toStdString() == typed.string();
      },
      10s);
  EXPECT_EQ(shown.toStdString(), typed.string()) << "the sheet took another folder than the one typed";
}

// Closed by its button, or by Escape without one.
void closeSheet(const QString& sheetName, const QString& closeName = {}) {
  QPointer<QWidget> sheet = waitForShown(sheetName);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(closeName.isEmpty() ? pressKey(Qt::Key_Escape) : clickEnabled(sheet, closeName));
  ASSERT_TRUE(pumpUntil([&] { return !sheet || !sheet->isVisible(); })) << "the sheet stayed open";
}

// The window's alert of that name, once it shows, answered by its OK.
void answerAlert(const QString& name) {
  QWidget* alert = waitForShown(name, nullptr, withinTestTime(60s));
  ASSERT_NE(alert, nullptr) << name.toStdString() << " never showed";
  QAbstractButton* ok = nullptr;
  for (auto* button : alert->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == QStringLiteral("OK")) ok = button;
  }
  ASSERT_NE(ok, nullptr) << name.toStdString() << " has no OK";
  ASSERT_TRUE(clickAt(ok));
  EXPECT_TRUE(pumpUntil([&] { return !shownByName(name); }, 10s)) << name.toStdString() << " stayed";
}

// The sheet opened by the window's button, then its Choose… clicked.
std::function<::testing::AssertionResult(ProgramWindow&)> chooseInSheet(const char* button, const char* sheetName,
                                                                        const char* choose) {
  return [=](ProgramWindow& w) {
    if (auto clicked = clickOn(QString::fromUtf8(button), w.window()); !clicked) return clicked;
    QWidget* sheet = waitForShown(QString::fromUtf8(sheetName));
    if (!sheet) return ::testing::AssertionFailure() << button << " opened no sheet";
    return clickEnabled(sheet, QString::fromUtf8(choose));
  };
}

std::vector<Door> doors() {
  const auto rememberExportsStart = [](ProgramWindow&) {
    fs::create_directories(exportsStart());
    SettingsStore::standard().setString(std::string(DezuzaExportFolderChooser::lastFolderKey), exportsStart().string());
    return ::testing::AssertionSuccess();
  };
  const auto readyClip = [rememberExportsStart](int tone) {
    return [rememberExportsStart, tone](ProgramWindow& w) {
      rememberExportsStart(w);
      return w.openFirstClip(ProgramWindow::toneRecording(tone));
    };
  };
  return {
      {"Choose… in the clip's export sheet", readyClip(1510),
       chooseInSheet("dezuza.detail.export", "dezuza.exportSheet", "dezuza.exportSheet.chooseDestination"),
       exportsStart,
       [](ProgramWindow&, const fs::path& typed, const StandInDesktopProgram&) {
         sheetShowsFolder(QStringLiteral("dezuza.exportSheet"), QStringLiteral("dezuza.exportSheet.destination"),
                          typed);
         QWidget* sheet = waitForShown(QStringLiteral("dezuza.exportSheet"));
         ASSERT_TRUE(clickEnabled(sheet, QStringLiteral("dezuza.exportSheet.export")));
         ASSERT_TRUE(pumpUntil([&] { return shownByName(QStringLiteral("dezuza.exportSheet.result"), sheet); },
                               withinTestTime(180s)))
             << "the export did not end with its files";
         EXPECT_EQ(exportedClips(typed), 1);
         EXPECT_EQ(exportedClips(exportsStart()), 0) << "the clip went to the folder the panel showed";
         closeSheet(QStringLiteral("dezuza.exportSheet"), QStringLiteral("dezuza.exportSheet.cancel"));
       }},
      {"Choose… in Export All's sheet", readyClip(1530),
       chooseInSheet("dezuza.exportAll", "dezuza.exportAll.sheet", "dezuza.exportAll.chooseDestination"), exportsStart,
       [](ProgramWindow&, const fs::path& typed, const StandInDesktopProgram&) {
         sheetShowsFolder(QStringLiteral("dezuza.exportAll.sheet"), QStringLiteral("dezuza.exportAll.destination"),
                          typed);
         closeSheet(QStringLiteral("dezuza.exportAll.sheet"));
       }},
      {"Send to Editor…", readyClip(1550),
       [](ProgramWindow& w) { return clickOn(QStringLiteral("dezuza.exportTimeline"), w.window()); }, exportsStart,
       [](ProgramWindow&, const fs::path& typed, const StandInDesktopProgram& fileManager) {
         EXPECT_TRUE(pumpUntil([&] { return filesIn(typed) > 0; }, withinTestTime(120s)))
             << "no timeline was written into the folder typed";
         EXPECT_EQ(filesIn(exportsStart()), 0) << "the timeline went to the folder the panel showed";
         // A folder chosen as the export runs is shown in the file manager.
         EXPECT_EQ(fileManager.arguments(),
                   std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(typed.string()))
                                                .toString(QUrl::FullyEncoded)
                                                .toStdString()});
         answerAlert(QStringLiteral("dezuza.timelineExportAlert"));
       }},
      {"File › Open Recording…", libraryShows,
       [](ProgramWindow& w) {
         return chooseFromMenuBar(w.window(), {"File", "Open Recording\u2026"});
       },
       videos,
       [](ProgramWindow& w, const fs::path& typed, const StandInDesktopProgram&) {
         ASSERT_TRUE(pumpUntil([&] { return w.model().flow.get() != nullptr; }, withinTestTime(30s)))
             << "the folder typed opened nothing";
         EXPECT_EQ(w.model().flow.get()->droppedURLs, std::vector<fs::path>{typed});
       }},
      {"Open Recording… on the library's header", libraryShows,
       [](ProgramWindow& w) { return clickOn(QStringLiteral("dezuza.chooseRecording"), w.libraryScreen()); }, videos,
       [](ProgramWindow& w, const fs::path& typed, const StandInDesktopProgram&) {
         ASSERT_TRUE(pumpUntil([&] { return w.model().flow.get() != nullptr; }, withinTestTime(30s)))
             << "the folder typed opened nothing";
         EXPECT_EQ(w.model().flow.get()->droppedURLs, std::vector<fs::path>{typed});
       }},
      {"File › Locate Missing Recordings…",
       [](ProgramWindow& w) -> ::testing::AssertionResult {
         // The session's recording, then moved into the folder that will be typed.
         const fs::path recording = recordingIn(home() / "Choosers" / "Shot", 1570);
         if (auto finished = w.finishSession({recording}); !finished) return finished;
         fs::create_directories(videos() / "Typed" / "Moved here");
         fs::rename(recording, videos() / "Typed" / "Moved here" / recording.filename());
         if (!pumpUntil([&] { return w.model().canLocateRecordings(); }, withinTestTime(60s))) {
           return ::testing::AssertionFailure() << "the moved recording was never missed";
         }
         return ::testing::AssertionSuccess();
       },
       [](ProgramWindow& w) {
         return chooseFromMenuBar(w.window(), {"File", "Locate Missing Recordings\u2026"});
       },
       videos,
       [](ProgramWindow& w, const fs::path&, const StandInDesktopProgram&) {
         const fs::path moved = videos() / "Typed" / "Moved here" / "take 1570.mp4";
         EXPECT_TRUE(pumpUntil(
             [&] {
               const Project* project = w.model().currentProject();
               return project && !project->sourceAssets.empty() && project->sourceAssets.front().url == moved;
             },
             withinTestTime(60s)))
             << "the search did not find the recording in the folder typed";
         answerAlert(QStringLiteral("dezuza.locateSummary"));
       }},
  };
}

// The folder typed for the door and way: a folder inside the one shown, with
// a recording in it for the open panel's doors.
fs::path typedFolder(const Door& door, const Way& way, int index) {
  const fs::path shown = door.shows();
  if (std::string(door.name) == "File › Locate Missing Recordings…") return shown / "Typed" / "Moved here";
  const fs::path folder = shown / ("Typed " + std::to_string(index) + (way.byTheButton ? " button" : " return"));
  fs::create_directories(folder);
  if (shown == videos()) recordingIn(folder, 1600 + 10 * index + (way.byTheButton ? 5 : 0));
  return folder;
}

TEST(ProgramWindowChoosers, EachPanelTakesTheFolderWhosePathIsTypedAsItAppears) {
  addCaptionFonts();
  const Way ways[] = {{"Return", false}, {"the accept button", true}};
  int index = 0;
  for (const Door& door : doors()) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(door.name) + ", accepted by " + way.name);
      ++index;
      ProgramWindow w;
      // Its own, as no file manager answers in the test's desktop.
      const StandInDesktopProgram fileManager(home() / "Choosers" / ("Desktop " + std::to_string(index)), "xdg-open");
      ASSERT_TRUE(door.ready(w));
      const fs::path typed = typedFolder(door, way, index);
      fs::path shownFolder;
      bool shown = false;
      answerNextFilePanelAsItShows(
          [&](QFileDialog* panel) {
            shownFolder = panel->directory().absolutePath().toStdString();
            EXPECT_TRUE(typeIntoPanelWindow(panel, QString::fromStdString(typed.string())));
            EXPECT_TRUE(acceptPanel(panel, way.byTheButton));
            if (pumpUntil([&] { return !panel->isVisible(); }, 10s)) return;
            ADD_FAILURE() << "the panel did not take the folder typed";
            EXPECT_TRUE(pressKey(Qt::Key_Escape));
          },
          &shown);
      ASSERT_TRUE(door.open(w));
      ASSERT_TRUE(pumpUntil([&] { return shown; }, 10s)) << "no panel showed";
      // The panel runs its own loop inside the input that opened it.
      pump();
      EXPECT_EQ(shownFolder, door.shows()) << "the panel did not show the folder the typed one lies in";
      door.took(w, typed, fileManager);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing::choosers
