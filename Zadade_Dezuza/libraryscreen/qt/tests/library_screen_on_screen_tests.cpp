// The library screen as a real window on a private X server, over a library
// of eight sessions whose posters are made from generated videos by the real
// thumbnail queue, read off the UI thread and drawn: the grab of the screen
// itself shows the list, its sections and every card.
#include "libraryscreen/qt/dezuza_library_poster.h"
#include "libraryscreen/qt/dezuza_library_screen.h"
#include "libraryscreen/tests/library_fixtures.h"

#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QScrollArea>
#include <QWindow>

#include <gtest/gtest.h>

namespace dezuza {
using dedava::BackgroundPool;
using dedava::Observable;
using dedava::RunLoopMainExecutor;
using dedava::TimePoint;

namespace {

using namespace std::chrono;
using namespace dezuza::testing;

TEST(LibraryScreenOnScreen, EightSessionsWithRealPostersAreShown) {
  screenApplication();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  dezuza::DezuzaTheme::apply(dezuza::Appearance::light);

  const std::filesystem::path video = dedava::testing::testMedia(
      "library-screen-poster.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  dedava::testing::ScratchFolder library("library-on-screen");
  RunLoopMainExecutor ui;
  ui.adoptCurrentThread();
  BackgroundPool background(2);

  // Two today (changed now, so a run near midnight keeps them there), three
  // this week, three older; one unfinished, one exported, one unreadable.
  const TimePoint now = ui.wallNow();
  const std::pair<const char*, hours> sessions[] = {
      {"Team Talk", hours(0)},       {"Pep Talk", hours(0)},       {"Keynote", hours(30)},
      {"Interview", hours(50)},      {"Podcast", hours(80)},       {"Lecture", hours(24 * 10)},
      {"Product Demo", hours(24 * 20)}, {"Town Hall", hours(24 * 40)}};
  std::vector<DezuzaLibraryEntry> entries;
  for (const auto& [name, age] : sessions) {
    DezuzaLibraryEntry entry = dezuza::testing::sessionNamed(name, now - age);
    entry.containerURL = library.path() / name;
    entry.packageURL = entry.containerURL / (std::string(name) + ".dedava");
    std::filesystem::create_directories(entry.containerURL);
    entry.thumbnailSource = DezuzaLibraryEntry::ThumbnailSource{video, 1.0};
    entry.momentCount = 3;
    entries.push_back(entry);
  }
  entries[1].pendingSourceCount = 1;
  entries[2].exports = {dezuza::testing::exportRecord()};
  entries[3].loadFailure = "The project file could not be read.";

  Observable<DezuzaLibraryBrowsing::State> browsing;
  DezuzaLibraryScreenModel model(entries, std::nullopt, browsing, {}, ui);
  DezuzaLibraryScreen::Services services;
  services.cards.poster.ui = &ui;
  services.cards.poster.background = &background;
  services.cards.poster.decode = &DezuzaLibraryPoster::decode;
  DezuzaLibraryScreen screen(model, services);
  screen.setGeometry(20, 20, 1180, 900);
  screen.show();
  ASSERT_TRUE(pumpUntil([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }));

  const auto posterShown = [&](const DezuzaLibraryEntry& entry) {
    DezuzaLibraryCardCell* cell = screen.cell(entry.id());
    return cell && (entry.loadFailure || cell->poster()->shownImage());
  };
  ASSERT_TRUE(pumpUntil(
      [&] {
        ui.pumpUntil([] { return false; }, milliseconds(5));  // the jobs posted to the model's executor
        return std::all_of(entries.begin(), entries.end(), posterShown);
      },
      seconds(60)))
      << "the posters were not made";
  for (const DezuzaLibraryEntry& entry : entries) {
    if (!entry.loadFailure) EXPECT_TRUE(std::filesystem::exists(entry.containerURL / DezuzaLibraryThumbnail::filename));
  }
  EXPECT_EQ(screen.sectionTitles(), (QStringList{"Today", "Last 7 days", "Last 30 days", "Older"}));

  QImage grabbed;
  ASSERT_TRUE(pumpUntil([&] {
    ui.pumpUntil([] { return false; }, milliseconds(5));  // the jobs posted to the model's executor
    grabbed = grabScreen();
    return !grabbed.isNull() &&
           colorsClose(sampledColor(grabbed, &screen, QPoint(3, 3)), dezuza::DezuzaTheme::canvas(), 0);
  })) << "the window never showed on the screen";
  keepScreenshot(grabbed, QStringLiteral("LibraryScreenOnScreen"));

  QWidget* list = findByName(QStringLiteral("dezuza.library"), &screen);
  ASSERT_NE(list, nullptr);
  expectPainted(grabbed, list);
  for (const QString& section : {QStringLiteral("Today"), QStringLiteral("Last 7 days")}) {
    QWidget* block = findByName(QStringLiteral("dezuza.library.section.") + section, &screen);
    ASSERT_NE(block, nullptr) << section.toStdString();
    SCOPED_TRACE(section.toStdString());
    expectPainted(grabbed, block);
  }
  for (const DezuzaLibraryEntry& entry : entries) {
    DezuzaLibraryCardCell* cell = screen.cell(entry.id());
    if (!cell->visibleRegion().isEmpty() && cell->visibleRegion().boundingRect() == cell->rect()) {
      SCOPED_TRACE(entry.name);
      expectPainted(grabbed, cell->face());
    }
  }
}

}  // namespace
}  // namespace dezuza
