// The session's notes of choices the settings file refuses, read from the
// program's window as a person reads them: a choice the file cannot take
// (it is not JSON) is noted; once the file is mended and the next choice
// saves the held one with it, that note leaves; a later refusal for
// another cause (the disk is full) is the one note the session then shows.
// A settings file that cannot be read at all is said once, as the export
// sheet finds no remembered folder in it, and the clip is exported all the
// same into the folder the person chooses.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "exportscreens/dezuza_export_folder_chooser.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/caption_fonts.h"
#include "testsupport/scratch_folder.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session's problems as the sidebar shows them: their title and, unfolded
// by a click on it when they are folded, their lines. None while none shows.
struct ShownProblems {
  std::string title;
  std::vector<std::string> lines;
};
std::optional<ShownProblems> shownProblems(ProgramWindow& w) {
  auto* title = qobject_cast<QToolButton*>(shownByName(QStringLiteral("dezuza.flowProblems"), w.window()));
  if (!title) return std::nullopt;
  QWidget* lines = shownByName(QStringLiteral("dezuza.flowProblems.lines"), w.window());
  if (!lines) {
    EXPECT_TRUE(clickAt(title));
    pump();
    lines = waitForShown(QStringLiteral("dezuza.flowProblems.lines"), w.window());
    if (!lines) return std::nullopt;
    // The click may have redrawn the strip: the title shown now.
    title = qobject_cast<QToolButton*>(shownByName(QStringLiteral("dezuza.flowProblems"), w.window()));
  }
  ShownProblems shown{title ? title->text().toStdString() : std::string(), {}};
  for (auto* label : lines->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) shown.lines.push_back(label->text().toStdString());
  }
  return shown;
}

// The problems once they show `count` lines; none when they never do.
std::optional<ShownProblems> problemsOnceThey(ProgramWindow& w, std::size_t count) {
  std::optional<ShownProblems> shown;
  pumpUntil(
      [&] {
        shown = shownProblems(w);
        return shown && shown->lines.size() == count;
      },
      10s);
  return shown && shown->lines.size() == count ? shown : std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += (all.empty() ? "" : " | ") + line;
  return all;
}

// The segment of the control named so that is not the chosen one, clicked.
::testing::AssertionResult clickTheOtherSegment(ProgramWindow& w, const QString& control) {
  QWidget* segments = shownByName(control, w.window());
  if (!segments) return ::testing::AssertionFailure() << control.toStdString() << " does not show";
  for (auto* segment : segments->findChildren<QAbstractButton*>()) {
    if (segment->isVisible() && !segment->isChecked()) return clickAt(segment);
  }
  return ::testing::AssertionFailure() << control.toStdString() << " shows no other segment";
}

// The program's settings file as it is when the test starts, put back in
// place of whatever lies there when the test ends.
struct SettingsFileKept {
  const fs::path file = SettingsStore::standard().file();
  const std::string bytes = DurableFile::read(file, dedava::testing::anyTestFile());
  ~SettingsFileKept() {
    fs::remove_all(file);
    DurableFile::write(bytes, file);
  }
};

TEST(ProgramWindowSettingsNotes, ANoteOfARefusedChoiceLeavesOnceTheChoicesAreSaved) {
  ProgramWindow w;
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1430)));
  const QSize screen(PrivateXServer::screenWidth, PrivateXServer::screenHeight);
  const SettingsFileKept kept;
  const fs::path& settings = kept.file;
  const std::string notSaved = "Your choices could not be saved. The settings file " + settings.string();

  // The file is not JSON: View › Appearance › Dark is held, and noted.
  DurableFile::write("{", settings);
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Dark"}));
  const auto refused = problemsOnceThey(w, 1);
  keptScreen(QStringLiteral("ProgramWindowSettingsNotes.NotJson"), screen);
  ASSERT_TRUE(refused) << "the session noted no refusal";
  EXPECT_EQ(refused->title, "1 problem reported for this session");
  EXPECT_TRUE(refused->lines[0].starts_with(notSaved + " is not valid JSON")) << refused->lines[0];

  // Mended by hand, the next choice (the timeline's other scope) saves the held one with it.
  DurableFile::write("{}", settings);
  ASSERT_TRUE(clickTheOtherSegment(w, QStringLiteral("dezuza.detail.timelineScope")));
  pump();
  const Json stored = parseJson(DurableFile::read(settings, dedava::testing::anyTestFile()));
  EXPECT_EQ(stored.value("dezuza.appearance", ""), "dark") << stored.dump();
  EXPECT_TRUE(stored.contains("dezuza.timeline.fullRecording")) << stored.dump();
  const bool left = pumpUntil([&] { return !shownProblems(w); }, 10s);
  keptScreen(QStringLiteral("ProgramWindowSettingsNotes.Saved"), screen);
  EXPECT_TRUE(left) << "the note stays after the choices were saved: "
                    << joined(shownProblems(w).value_or(ShownProblems{}).lines);

  // The disk full: View › Appearance › Light is held, and the one note says why.
  dedava::testing::underFileSizeLimit(1, [&] {
    EXPECT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Light"}));
  });
  const auto full = problemsOnceThey(w, 1);
  keptScreen(QStringLiteral("ProgramWindowSettingsNotes.Unwritable"), screen);
  ASSERT_TRUE(full) << "the session does not show one note: "
                    << joined(shownProblems(w).value_or(ShownProblems{}).lines);
  EXPECT_EQ(full->title, "1 problem reported for this session");
  EXPECT_TRUE(full->lines[0].starts_with(notSaved + " could not be written")) << full->lines[0];
}

// The settings file replaced, while the clip screen shows, by what cannot be
// read. Export Clip… opens its sheet without the remembered folder, and the
// session says, while the sheet shows, that the settings could not be read,
// in the words of what lies there; the person chooses a folder in the panel
// and the clip is exported into it; the folder's memory, which the file
// refuses, says nothing more: one note. Once the file is mended, the next
// choice saves the folder with it and the note leaves.
TEST(ProgramWindowSettingsNotes, ASettingsFileThatCannotBeReadIsSaidOnceAndTheClipIsExportedAllTheSame) {
  addCaptionFonts();
  ProgramWindow w;
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1530)));
  const QSize screen(PrivateXServer::screenWidth, PrivateXServer::screenHeight);
  const SettingsFileKept kept;
  const fs::path& settings = kept.file;
  dedava::testing::ScratchFolder elsewhere("settings-unread");
  const std::string outsideText = "{\"a file\": \"of the person's\"}\n";
  const fs::path outside = elsewhere.write("outside.json", outsideText);
  struct Case {
    const char* name;
    std::function<void()> place;
    const char* reason;
    fs::file_type kept;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }, "it is a FIFO, not a file",
       fs::file_type::fifo},
      {"a dangling link", [&] { fs::create_symlink(elsewhere.path() / "gone.json", settings); },
       "it is a link, not a file", fs::file_type::symlink},
      {"a link to a file outside", [&] { fs::create_symlink(outside, settings); }, "it is a link, not a file",
       fs::file_type::symlink},
      {"a link to /dev/full", [&] { fs::create_symlink("/dev/full", settings); }, "it is a link, not a file",
       fs::file_type::symlink},
      {"a folder", [&] { fs::create_directory(settings); }, "it is a folder, not a file", fs::file_type::directory},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exports = elsewhere.path() / ("exports " + std::to_string(++index));
    fs::create_directories(exports);
    fs::remove_all(settings);
    c.place();

    ASSERT_TRUE(clickOn(QStringLiteral("dezuza.detail.export"), w.window()));
    QPointer<QWidget> sheet = waitForShown(QStringLiteral("dezuza.exportSheet"));
    ASSERT_NE(sheet, nullptr) << "Export Clip… opened no sheet";
    auto* choose =
        qobject_cast<QAbstractButton*>(shownByName(QStringLiteral("dezuza.exportSheet.chooseDestination"), sheet));
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), QStringLiteral("Choose\u2026")) << "a folder was offered";
    // Said in the window while the sheet shows: the problems' title over the clip list.
    const bool said = pumpUntil(
        [&] {
          auto* title = qobject_cast<QToolButton*>(shownByName(QStringLiteral("dezuza.flowProblems"), w.window()));
          return title && title->text() == QStringLiteral("1 problem reported for this session");
        },
        10s);
    if (index == 1) keptScreen(QStringLiteral("ProgramWindowSettingsNotes.Unread"), screen);
    EXPECT_TRUE(said) << "the sheet offers no folder, and nothing says that the settings could not be read";

    bool answered = false;
    answerNextFilePanel(
        [&](QFileDialog* panel) { EXPECT_TRUE(typeIntoPanel(panel, QString::fromStdString(exports.string()))); },
        &answered, withinTestTime(60s));
    ASSERT_TRUE(clickAt(choose));
    pump();
    ASSERT_TRUE(answered) << "Choose… opened no folder panel";
    QAbstractButton* exportButton = enabledButton(sheet, QStringLiteral("dezuza.exportSheet.export"), 10s);
    ASSERT_NE(exportButton, nullptr) << "Export never took the chosen folder";
    ASSERT_TRUE(clickAt(exportButton));
    pumpUntil(
        [&] {
          return shownByName(QStringLiteral("dezuza.exportSheet.result"), sheet) ||
                 shownByName(QStringLiteral("dezuza.exportSheet.errorMessage"), sheet);
        },
        withinTestTime(180s));
    auto* failed = qobject_cast<QLabel*>(shownByName(QStringLiteral("dezuza.exportSheet.errorMessage"), sheet));
    ASSERT_EQ(failed, nullptr) << "the export failed: " << failed->text().toStdString();
    ASSERT_NE(shownByName(QStringLiteral("dezuza.exportSheet.result"), sheet), nullptr)
        << "the export did not end with its files";
    EXPECT_EQ(exportedClips(exports), 1);
    QAbstractButton* close = enabledButton(sheet, QStringLiteral("dezuza.exportSheet.cancel"), 10s);
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(clickAt(close));
    ASSERT_TRUE(pumpUntil([&] { return !sheet || !sheet->isVisible(); })) << "the sheet stayed open";

    const auto shown = problemsOnceThey(w, 1);
    if (index == 1) keptScreen(QStringLiteral("ProgramWindowSettingsNotes.UnreadNote"), screen);
    ASSERT_TRUE(shown) << "the session does not show one note: "
                       << joined(shownProblems(w).value_or(ShownProblems{}).lines);
    EXPECT_EQ(shown->lines[0], "Your settings could not be read. The settings file " + settings.string() +
                                   " was not read: " + c.reason +
                                   ". Zareve Veduri goes on with its defaults, and each choice you make holds until "
                                   "it quits. Remove it, or put a plain settings file in its place, to start from "
                                   "defaults.");
    EXPECT_EQ(fs::symlink_status(settings).type(), c.kept) << "what lay in the settings file's place was changed";
    EXPECT_EQ(dedava::testing::fileContents(outside), outsideText);

    // Mended by hand: the next choice (the timeline's other scope) saves the chosen folder with it.
    fs::remove_all(settings);
    DurableFile::write(kept.bytes, settings);
    ASSERT_TRUE(clickTheOtherSegment(w, QStringLiteral("dezuza.detail.timelineScope")));
    pump();
    const Json stored = parseJson(DurableFile::read(settings, dedava::testing::anyTestFile()));
    EXPECT_EQ(stored.value(std::string(DezuzaExportFolderChooser::lastFolderKey), ""), exports.string())
        << stored.dump();
    EXPECT_TRUE(pumpUntil([&] { return !shownProblems(w); }, 10s))
        << "the note stays after the file was mended and the choices saved: "
        << joined(shownProblems(w).value_or(ShownProblems{}).lines);
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
