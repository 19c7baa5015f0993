// The session's notes of choices the settings file refuses, read from the
// program's window as a person reads them: a choice the file cannot take
// (it is not JSON) is noted; once the file is mended and the next choice
// saves the held one with it, that note leaves; a later refusal for
// another cause (the disk is full) is the one note the session then shows.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window_checks.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/scratch_folder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(ProgramWindowSettingsNotes, ANoteOfARefusedChoiceLeavesOnceTheChoicesAreSaved) {
  ProgramWindow w;
  ASSERT_TRUE(w.openFirstClip(ProgramWindow::toneRecording(1430)));
  const QSize screen(PrivateXServer::screenWidth, PrivateXServer::screenHeight);
  const fs::path settings = SettingsStore::standard().file();
  const std::string before = DurableFile::read(settings, dedava::testing::anyTestFile());
  struct Restore {
    const fs::path& file;
    const std::string& bytes;
    ~Restore() { DurableFile::write(bytes, file); }
  } restore{settings, before};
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

}  // namespace
}  // namespace dedava::dezuza::testing
