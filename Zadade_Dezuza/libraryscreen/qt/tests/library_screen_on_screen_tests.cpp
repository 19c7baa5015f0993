// The library screen as a real window on a private X server, over a library
// of eight sessions whose posters are made from generated videos by the real
// thumbnail queue, read off the UI thread and drawn: the grab of the screen
// itself shows the list, its sections and every card. And while a session
// analyses (its entry changes twice a second, and moves to another section),
// a person scrolls the list and clicks: the list stays where it was scrolled
// to, the card under the pointer stays the same, and the clicks land.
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
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono;
using namespace testing;

TEST(LibraryScreenOnScreen, EightSessionsWithRealPostersAreShown) {
  screenApplication();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  DezuzaTheme::apply(Appearance::light);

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
  const std::pair<const char*, hours> sessions[] = {{"Team Talk", hours(0)},          {"Pep Talk", hours(0)},
                                                    {"Keynote", hours(30)},           {"Interview", hours(50)},
                                                    {"Podcast", hours(80)},           {"Lecture", hours(24 * 10)},
                                                    {"Product Demo", hours(24 * 20)}, {"Town Hall", hours(24 * 40)}};
  std::vector<DezuzaLibraryEntry> entries;
  for (const auto& [name, age] : sessions) {
    DezuzaLibraryEntry entry = testing::sessionNamed(name, now - age);
    entry.containerURL = library.path() / name;
    entry.packageURL = entry.containerURL / (std::string(name) + ".dedava");
    std::filesystem::create_directories(entry.containerURL);
    entry.thumbnailSource = DezuzaLibraryEntry::ThumbnailSource{video, 1.0};
    entry.momentCount = 3;
    entries.push_back(entry);
  }
  entries[1].pendingSourceCount = 1;
  entries[2].exports = {testing::exportRecord()};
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
    return !grabbed.isNull() && colorsClose(sampledColor(grabbed, &screen, QPoint(3, 3)), DezuzaTheme::canvas(), 0);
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

TEST(LibraryScreenOnScreen, ScrollAndClicksHoldWhileASessionAnalyses) {
  screenApplication();
  DezuzaTheme::apply(Appearance::light);
  dedava::testing::ScratchFolder library("library-while-analysing");
  ManualMainExecutor ui;
  ui.advance(hours(12));  // noon of the manual clock's first day, UTC
  const TimePoint now = ui.wallNow();

  // Two today, six this week (one of them analysing), eight this month and
  // eight older: the list runs well below the window.
  std::vector<DezuzaLibraryEntry> entries;
  const auto add = [&](const std::string& name, hours age) {
    DezuzaLibraryEntry entry = testing::sessionNamed(name, now - age);
    entry.containerURL = library.path() / name;
    entry.packageURL = entry.containerURL / (name + ".dedava");
    std::filesystem::create_directories(entry.containerURL);
    entry.momentCount = 3;
    entries.push_back(entry);
  };
  for (int i = 1; i <= 2; ++i) add("Today " + std::to_string(i), hours(i));
  for (int i = 1; i <= 6; ++i) add("Week " + std::to_string(i), hours(24 + 12 * i));
  for (int i = 1; i <= 8; ++i) add("Month " + std::to_string(i), hours(24 * (8 + i)));
  for (int i = 1; i <= 8; ++i) add("Older " + std::to_string(i), hours(24 * (40 + i)));
  const std::size_t analysing = 2;  // "Week 1"
  entries[analysing].pendingSourceCount = 1;
  entries[analysing].momentCount = 0;

  Observable<DezuzaLibraryBrowsing::State> browsing;
  std::vector<std::string> opened;
  DezuzaLibraryScreenModel::Actions actions;
  actions.onOpen = [&](const DezuzaLibraryEntry& entry) { opened.push_back(entry.name); };
  DezuzaLibraryScreenModel model(entries, std::nullopt, browsing, std::move(actions), ui,
                                 [] { return DezuzaCalendar("UTC"); });
  DezuzaLibraryScreen::Services services;
  services.cards.poster.ui = &ui;
  services.cards.poster.background = &ui;
  services.cards.poster.decode = &DezuzaLibraryPoster::decode;
  services.cards.poster.generate = [](const DezuzaLibraryEntry::ThumbnailSource&, const std::filesystem::path&,
                                      DezuzaLibraryPosterModel::Generated done) -> std::shared_ptr<void> {
    done(std::nullopt);
    return nullptr;
  };
  DezuzaLibraryScreen screen(model, services);
  screen.setGeometry(20, 20, 1180, 760);
  screen.show();
  ASSERT_TRUE(pumpUntil([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }, seconds(10), &ui));
  pump(&ui);
  ASSERT_EQ(screen.sectionTitles(), (QStringList{"Today", "Last 7 days", "Last 30 days", "Older"}));

  // Half a second of the analysis: the session is saved with one clip more.
  int reports = 0;
  const auto halfASecondOfAnalysis = [&] {
    ui.advance(milliseconds(500));
    ++reports;
    entries[analysing].momentCount = reports;
    entries[analysing].modifiedAt = ui.wallNow();
    model.setEntries(entries);
    pump(&ui);
    QTest::qWait(20);
  };

  QScrollArea* list = screen.list();
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list does not run below the window";
  DezuzaLibraryCardCell* target = screen.cell(entries[12].id());  // "Month 5"
  ASSERT_NE(target, nullptr);
  const QPoint targetPoint = target->face()->rect().center();
  auto cardUnder = [&]() -> DezuzaLibraryCardCell* {
    for (QWidget* under = widgetUnder(target->face(), QPointF(targetPoint)); under; under = under->parentWidget()) {
      if (auto* card = dynamic_cast<DezuzaLibraryCardCell*>(under)) return card;
    }
    return nullptr;
  };
  // Down with the wheel, a notch at a time, until the card is in view.
  for (int notch = 0; notch < 60 && cardUnder() != target; ++notch) {
    wheelOn(list->viewport(), 1);
    pump(&ui);
  }
  ASSERT_GT(bar->value(), 0) << "the wheel did not scroll the list";
  ASSERT_EQ(cardUnder(), target) << "Month 5 never came into view";
  const int scrolledTo = bar->value();
  QTest::mouseMove(screen.windowHandle(), windowPoint(target->face()));
  pump(&ui);

  // The first save moves the session from this week to today; the later
  // ones change its card alone.
  for (int half = 1; half <= 10; ++half) {
    halfASecondOfAnalysis();
    ASSERT_EQ(bar->value(), scrolledTo) << "the list moved after " << half / 2.0 << " s";
    ASSERT_EQ(screen.cell(entries[12].id()), target) << "the card was made anew";
    ASSERT_EQ(cardUnder(), target) << "another card came under the pointer after " << half / 2.0 << " s";
  }
  EXPECT_EQ(screen.sectionTitles(), (QStringList{"Today", "Last 7 days", "Last 30 days", "Older"}));
  EXPECT_TRUE(target->isHovered()) << "the card under the pointer lost its hover";
  keepScreenshot(grabScreen(), QStringLiteral("LibraryScreenOnScreen.ScrolledWhileAnalysing"));

  // A double click on the card opens it; a filter chip pressed before a save
  // and released after it is chosen.
  QTest::mouseDClick(screen.windowHandle(), Qt::LeftButton, {}, windowPoint(target->face()));
  pump(&ui);
  EXPECT_EQ(opened, std::vector<std::string>{"Month 5"});
  QWidget* unfinished = findByName(QStringLiteral("dezuza.library.filter.unfinished"), &screen);
  ASSERT_NE(unfinished, nullptr);
  ASSERT_EQ(widgetUnder(unfinished), unfinished);
  pressOn(unfinished);
  halfASecondOfAnalysis();
  releaseOn(unfinished);
  pump(&ui);
  EXPECT_EQ(model.browsing().filter, DezuzaLibraryFilter::unfinished) << "the click on the chip was lost";
}

}  // namespace
}  // namespace dedava::dezuza
