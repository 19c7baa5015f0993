// The program's own window (the real DezuzaProgramSession in mock mode, in
// the program's window with its menu bar) on a private X server, over a
// library of three sessions, used from the keyboard: Tab walks the library
// screen in reading order with a focus ring drawn around every control it
// reaches, Space presses the focused filter chip, and Return opens the
// focused card's session. The same window switched to View › Appearance ›
// Dark draws its symbols, check box and placeholder light on dark, and turns
// dark when the settings file cannot keep the choice, and light again when
// the file is then edited to say so. Every step is a
// person's input through the window (testsupport/person.h).
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/tests/program_window.h"

#include "look/qt/dezuza_focus_ring.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::dezuza::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Content = DezuzaRootViewModel::Content;

// Whether the picture holds at least `count` pixels close to the colour.
int pixelsCloseTo(const QImage& picture, const QColor& color, int tolerance = 24) {
  int close = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (colorsClose(picture.pixelColor(x, y), color, tolerance)) ++close;
    }
  }
  return close;
}

// The control's surroundings as the screen shows them: its rectangle grown
// by the ring's room.
QImage aroundOnScreen(const QImage& screen, QWidget* control) {
  const int margin = DezuzaFocusRing::outset + 3;
  return screen.copy(screenRectangle(control).adjusted(-margin, -margin, margin, margin));
}

TEST(ProgramWindowKeys, TabWalksTheLibraryInReadingOrderWithARingAndReturnOpensTheFocusedCard) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil(
      [&] {
        if (w.root().content() != Content::library || !w.libraryScreen() || !w.libraryScreen()->isVisible())
          return false;
        // Both ends from one list: two calls would make two lists.
        const auto shown = w.cardsInOrder();
        return shown.size() == 3 && std::all_of(shown.begin(), shown.end(), [](auto* card) { return card != nullptr; });
      },
      withinTestTime(60s)))
      << "the library of three sessions never showed";
  const auto cards = w.cardsInOrder();

  // Tab from the start of the window: every stop is ringed on the screen.
  std::vector<QWidget*> stops;
  for (int press = 0; press < 24 && stops.size() < 24; ++press) {
    w.press(Qt::Key_Tab);
    QWidget* ringed = DezuzaFocusRing::ringed();
    ASSERT_NE(ringed, nullptr) << "no ring after Tab " << press + 1 << " (focus on "
                               << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                               : std::string("nothing"))
                               << ")";
    auto* ring = findByName("dezuza.focusRing", w.window());
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    stops.push_back(ringed);
    if (ringed == cards[1]->face()) break;
  }
  ASSERT_EQ(stops.back(), cards[1]->face()) << "Tab never reached the second card";
  const auto at = [&](QWidget* control) { return std::find(stops.begin(), stops.end(), control) - stops.begin(); };
  const auto chip = [&](const char* name) { return findByName(QString("dezuza.library.filter.") + name, w.window()); };
  // Reading order: the filter chips left to right, the sort menu, the search
  // field, then the first card, its menu button and the second card.
  const std::vector<QWidget*> order = {chip("all"),
                                       chip("unfinished"),
                                       chip("exported"),
                                       findByName("dezuza.library.sort", w.window()),
                                       findByName("dezuza.library.search", w.window())->parentWidget(),
                                       cards[0]->face(),
                                       cards[0]->actionsButton(),
                                       cards[1]->face()};
  for (std::size_t index = 0; index + 1 < order.size(); ++index) {
    ASSERT_NE(order[index], nullptr) << index;
    EXPECT_LT(at(order[index]), at(order[index + 1])) << "stop " << index << " comes after stop " << index + 1;
  }
  EXPECT_EQ(at(cards[0]->actionsButton()) + 1, at(cards[1]->face()));

  // The ring shows on the screen around the second card, in the accent colour.
  QImage screen;
  ASSERT_TRUE(pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull() && pixelsCloseTo(aroundOnScreen(screen, cards[1]->face()), DezuzaTheme::accent()) >
                                   2 * cards[1]->face()->height();
  })) << "no accent ring around the second card on the screen";
  keepScreenshot(screen, QStringLiteral("ProgramWindowKeys.SecondCardFocused"));

  // Shift+Tab goes back to the first card's menu button, Tab forward again.
  w.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(DezuzaFocusRing::ringed(), cards[0]->actionsButton());
  w.press(Qt::Key_Tab);
  EXPECT_EQ(DezuzaFocusRing::ringed(), cards[1]->face());

  // A click moves the focus without a ring.
  QWidget* search = findByName("dezuza.library.search", w.window());
  ASSERT_TRUE(clickAt(search));
  pump();
  EXPECT_EQ(DezuzaFocusRing::ringed(), nullptr);

  // From the search field Tab reaches the second card again; Return opens its session.
  for (int press = 0; press < 6 && DezuzaFocusRing::ringed() != cards[1]->face(); ++press) {
    w.press(Qt::Key_Tab);
  }
  ASSERT_EQ(DezuzaFocusRing::ringed(), cards[1]->face());
  const std::string opened = cards[1]->face()->accessibleName().toStdString();
  w.press(Qt::Key_Return);
  ASSERT_TRUE(
      pumpUntil([&] { return w.root().content() == Content::session && w.model().flow.get(); }, withinTestTime(30s)))
      << "Return on the focused card opened nothing";
  EXPECT_EQ(w.model().flow.get()->resumedSessionName, std::optional<std::string>("Panel"))
      << "the focused card reads " << opened;
}

TEST(ProgramWindowKeys, SpacePressesTheFocusedFilterChip) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  QWidget* unfinished = findByName("dezuza.library.filter.unfinished", w.window());
  ASSERT_NE(unfinished, nullptr);
  for (int press = 0; press < 12 && DezuzaFocusRing::ringed() != unfinished; ++press) w.press(Qt::Key_Tab);
  ASSERT_EQ(DezuzaFocusRing::ringed(), unfinished);
  w.press(Qt::Key_Space);
  EXPECT_EQ(w.libraryScreen()->model().browsing().filter, DezuzaLibraryFilter::unfinished);
}

// The open panel of "Choose…" starts in the user's videos folder, not the
// folder the program was started in, and its "All files" choice shows media
// whose name says nothing, which the import then takes by its content.
TEST(ProgramWindowPanels, TheOpenPanelStartsInTheVideosFolderAndTakesMediaOfAnyName) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  const fs::path videos = fs::path(std::getenv("HOME")) / "Videos";
  fs::create_directories(videos);
  const fs::path take = videos / "interview.take1";
  const fs::path media = dedava::testing::testMedia(
      "panel-take.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-f", "lavfi", "-i",
                         "sine=f=440:d=1", "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  fs::copy_file(media, take, fs::copy_options::overwrite_existing);
  // Beside it, a recording whose name the media filter knows: once the
  // panel lists it, the panel has read the folder.
  fs::copy_file(media, videos / "interview.mp4", fs::copy_options::overwrite_existing);

  QString startedIn;
  QStringList filters;
  bool readTheFolder = false;
  bool listedUnderMedia = true;
  bool listedUnderAllFiles = false;
  const auto listed = [](QFileDialog* panel, const QString& name) {
    auto* list = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!list || !list->model()) return false;
    const QModelIndex folder = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(folder); ++row) {
      if (list->model()->index(row, 0, folder).data().toString() == name) return true;
    }
    return false;
  };
  // The person looks at the panel, picks "All files" in its type list and
  // types the recording's name.
  bool panelShown = false;
  answerNextFilePanel(
      [&](QFileDialog* panel) {
        startedIn = panel->directory().absolutePath();
        filters = panel->nameFilters();
        readTheFolder = pumpUntil([&] { return listed(panel, QStringLiteral("interview.mp4")); }, 10s);
        listedUnderMedia = listed(panel, QStringLiteral("interview.take1"));
        auto* types = findByName<QComboBox>(QStringLiteral("fileTypeCombo"), panel);
        const bool chosen = [&] {
          if (!types) return false;
          EXPECT_TRUE(clickAt(types));
          if (!pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5s)) return false;
          EXPECT_TRUE(pressKey(Qt::Key_Down));
          EXPECT_TRUE(pressKey(Qt::Key_Return));
          return pumpUntil([&] { return types->currentIndex() == 1; }, 5s);
        }();
        EXPECT_TRUE(chosen) << "the panel's type list did not take \"All files\"";
        pumpUntil([&] { return listed(panel, QStringLiteral("interview.take1")); }, 10s);
        listedUnderAllFiles = listed(panel, QStringLiteral("interview.take1"));
        EXPECT_TRUE(typeIntoPanel(panel, QStringLiteral("interview.take1")));
        if (pumpUntil([&] { return !panel->isVisible(); }, 5s)) return;
        ADD_FAILURE() << "Return did not take the typed name";
        EXPECT_TRUE(pressKey(Qt::Key_Escape));
      },
      &panelShown, withinTestTime(60s));
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.chooseRecording"), w.libraryScreen()));
  pump();
  EXPECT_TRUE(panelShown) << "Choose… opened no panel";

  EXPECT_EQ(startedIn.toStdString(), videos.string());
  ASSERT_EQ(filters.size(), 2);
  EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Audio and video (")));
  EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
  EXPECT_TRUE(readTheFolder) << "the panel never listed interview.mp4 under the media filter";
  EXPECT_FALSE(listedUnderMedia) << "the media filter should hide a name it does not know";
  EXPECT_TRUE(listedUnderAllFiles) << "\"All files\" did not show the recording";
  ASSERT_TRUE(pumpUntil([&] { return w.model().flow.get() != nullptr; }, withinTestTime(30s)))
      << "the chosen recording started nothing";
  EXPECT_EQ(w.model().flow.get()->droppedURLs, std::vector<fs::path>{take});
}

// Pixels of the widget's rectangle as light as a light-theme fill (lightness
// at least 200): none belong on a dark control.
int paleFillPixels(const QImage& screen, QWidget* widget) {
  const QImage area = screen.copy(screenRectangle(widget));
  int pale = 0;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      const QColor pixel = area.pixelColor(x, y);
      if (pixel.lightness() >= 200 && pixel.hslSaturation() < 40) ++pale;
    }
  }
  return pale;
}

// View › Appearance › Dark chosen in the menu bar while the window shows:
// the library's sort symbol and search prompt, then in the session of a
// dropped recording, its first clip clicked, the toolbar's symbols, the clip
// screen's Play All and its segmented controls are drawn light on dark.
TEST(ProgramWindowDark, SymbolsCheckBoxesPromptsAndSegmentsAreLegibleOnDark) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  pump();
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Dark"}));
  pump();
  ASSERT_EQ(DezuzaTheme::appearance(), Appearance::dark) << "View › Appearance › Dark left it light";
  QImage screen = grabbedScreen();
  ASSERT_FALSE(screen.isNull()) << "the screen could not be grabbed";
  keepScreenshot(screen, QStringLiteral("ProgramWindowDark.Library"));
  auto* sort = findByName("dezuza.library.sort", w.window());
  auto* search = findByName("dezuza.library.search", w.window());
  ASSERT_NE(sort, nullptr);
  ASSERT_NE(search, nullptr);
  EXPECT_GT(lightPixels(screen, sort), 20) << "the sort menu is dark on dark";
  EXPECT_GT(lightPixels(screen, search), 20) << "the search prompt is dark on dark";
  // The prompt is in the dark appearance's secondary ink, not the one it was made in.
  const QColor prompt = static_cast<QLineEdit*>(search)->palette().color(QPalette::PlaceholderText);
  const QColor secondary = DezuzaTheme::color(ThemeColor::secondaryLabel);
  EXPECT_TRUE(colorsClose(prompt, secondary) && prompt.alpha() == secondary.alpha())
      << colorText(prompt).toStdString() << " for " << colorText(secondary).toStdString();

  ASSERT_TRUE(w.openFirstClip());
  QWidget* playAll = findByName("dezuza.detail.playAll", w.window());
  // The clip screen laid out and drawn whole (slow on a loaded machine).
  const auto drawn = [&] {
    for (const char* name : {"dezuza.detail.timelineScope", "dezuza.inspector.section"}) {
      auto* control = findByName(name, w.window());
      if (!control || !control->isVisible()) return false;
    }
    screen = grabScreen();
    return !screen.isNull() && lightPixels(screen, playAll) > 20;
  };
  EXPECT_TRUE(pumpUntil(drawn, withinTestTime(60s)))
      << "Play All is dark on dark, or the clip screen never showed whole";
  keepScreenshot(screen, QStringLiteral("ProgramWindowDark.Clip"));
  for (const char* toolbar :
       {"dezuza.exportTimeline", "dezuza.exportAll", "dezuza.sessionDetails", "dezuza.inspectorToggle"}) {
    SCOPED_TRACE(toolbar);
    auto* button = findByName<QToolButton>(toolbar, w.window());
    ASSERT_NE(button, nullptr);
    // The symbol alone: the button's icon drawn as its button draws it.
    const QPixmap symbol = button->icon().pixmap(button->iconSize(), QIcon::Normal);
    int lightInk = 0;
    const QImage drawn = symbol.toImage();
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const QColor pixel = drawn.pixelColor(x, y);
        if (pixel.alpha() > 128 && pixel.lightness() >= 150) ++lightInk;
      }
    }
    EXPECT_GT(lightInk, 10) << "the symbol is drawn dark";
    EXPECT_GT(lightPixels(screen, button), 10);
  }
  EXPECT_GT(lightPixels(screen, playAll), 20) << "Play All is dark on dark";
  for (const char* segmented : {"dezuza.detail.timelineScope", "dezuza.inspector.section"}) {
    SCOPED_TRACE(segmented);
    auto* control = findByName(segmented, w.window());
    ASSERT_NE(control, nullptr);
    EXPECT_GT(lightPixels(screen, control), 20) << "its labels are dark on dark";
    EXPECT_LT(paleFillPixels(screen, control), screenRectangle(control).width() * 2) << "it keeps a light fill";
  }
  EXPECT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Light"}));
}

// The item titled so among the items, or null.
QAction* itemTitled(const QList<QAction*>& items, const QString& title) {
  const auto found =
      std::find_if(items.begin(), items.end(), [&](QAction* item) { return item->text().remove('&') == title; });
  return found == items.end() ? nullptr : *found;
}

// The settings file of the program broken for one test: holding no valid
// settings while it runs, repaired and its held appearance taken back
// afterwards, for the tests after it.
struct BrokenSettingsFile {
  BrokenSettingsFile() { LibraryFixture::writeFile(file, "{"); }
  ~BrokenSettingsFile() {
    LibraryFixture::writeFile(file, "{}");
    SettingsStore::standard().remove(std::string(AppearanceSetting::defaultsKey));
  }
  const fs::path file = SettingsStore::standard().file();
};

// The item of View › Appearance so titled, the View menu opened by a click
// on the menu bar (and left open); null when the menu or item is not there.
QAction* appearanceItemShown(DezuzaAppWindow* window, const QString& title) {
  QMenuBar* bar = window->menuBar();
  QAction* view = itemTitled(bar->actions(), QStringLiteral("View"));
  if (!view || !view->menu() || !clickAt(bar, bar->actionGeometry(view).center())) return nullptr;
  if (!pumpUntil([&] { return view->menu()->isVisible(); })) return nullptr;
  QAction* appearance = itemTitled(view->menu()->actions(), QStringLiteral("Appearance"));
  return appearance && appearance->menu() ? itemTitled(appearance->menu()->actions(), title) : nullptr;
}

// View › Appearance › Dark chosen while the settings file holds no valid
// settings: the window turns dark all the same, the Appearance menu shows
// Dark as the choice when it opens again, and the file is left as it was.
TEST(ProgramWindowDark, DarkTurnsTheWindowDarkWhenTheSettingsFileCannotKeepIt) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  const BrokenSettingsFile broken;
  pump();
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Dark"}));
  pump();
  EXPECT_EQ(DezuzaTheme::appearance(), Appearance::dark) << "View › Appearance › Dark left the window light";
  const QImage screen = grabbedScreen();
  ASSERT_FALSE(screen.isNull()) << "the screen could not be grabbed";
  keepScreenshot(screen, QStringLiteral("ProgramWindowDark.BrokenSettings"));
  const QRect window = screenRectangle(w.window());
  EXPECT_LT(lightPixels(screen, w.window()), window.width() * window.height() / 4) << "the window is drawn light";

  // The View menu opened again reads the choice back from the settings.
  QAction* dark = appearanceItemShown(w.window(), QStringLiteral("Dark"));
  ASSERT_NE(dark, nullptr) << "View › Appearance › Dark is not shown";
  EXPECT_TRUE(dark->isChecked()) << "the Appearance menu does not show Dark as the choice";
  EXPECT_TRUE(pressKey(Qt::Key_Escape));
  pump();
  EXPECT_EQ(DezuzaTheme::appearance(), Appearance::dark);
  EXPECT_EQ(dedava::testing::fileContents(broken.file), "{") << "the settings file was changed";
}

// Dark chosen while the settings file holds no valid settings, and then the
// file written by hand to say Light: the edit wins, the window turns light
// and the Appearance menu shows Light as the choice.
TEST(ProgramWindowDark, AHandEditOfTheSettingsFileAfterARefusedDarkTurnsTheWindowLight) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  const BrokenSettingsFile broken;
  pump();
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Dark"}));
  ASSERT_TRUE(pumpUntil([] { return DezuzaTheme::appearance() == Appearance::dark; }))
      << "View › Appearance › Dark left the window light";

  LibraryFixture::writeFile(broken.file, R"({"dezuza.appearance": "light"})");
  EXPECT_TRUE(pumpUntil([] { return DezuzaTheme::appearance() == Appearance::light; }, withinTestTime(10s)))
      << "the window stayed dark after the settings file was edited to say Light";
  pump();
  const QImage screen = grabbedScreen();
  ASSERT_FALSE(screen.isNull()) << "the screen could not be grabbed";
  keepScreenshot(screen, QStringLiteral("ProgramWindowDark.EditedToLight"));
  const QRect window = screenRectangle(w.window());
  EXPECT_GT(lightPixels(screen, w.window()), window.width() * window.height() / 2) << "the window is drawn dark";

  QAction* light = appearanceItemShown(w.window(), QStringLiteral("Light"));
  ASSERT_NE(light, nullptr) << "View › Appearance › Light is not shown";
  EXPECT_TRUE(light->isChecked()) << "the Appearance menu does not show the file's Light as the choice";
  EXPECT_TRUE(pressKey(Qt::Key_Escape));
  pump();
}

// Dark chosen and kept in the settings file, then the file saved by hand
// half done (its closing brace missing), as a person does while editing it:
// the file says nothing then, and the window stays dark; the edit finished
// to say Light turns it light.
TEST(ProgramWindowDark, AHalfDoneEditOfTheSettingsFileLeavesTheWindowDark) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  ASSERT_TRUE(chooseFromMenuBar(w.window(), {"View", "Appearance", "Dark"}));
  ASSERT_TRUE(pumpUntil([] { return DezuzaTheme::appearance() == Appearance::dark; }))
      << "View › Appearance › Dark left the window light";
  const fs::path file = SettingsStore::standard().file();
  ASSERT_EQ(SettingsStore::standard().string(std::string(AppearanceSetting::defaultsKey)), "dark");

  LibraryFixture::writeFile(file, "{\n  \"dezuza.appearance\": \"dark\"\n");
  EXPECT_FALSE(pumpUntil([] { return DezuzaTheme::appearance() != Appearance::dark; }, withinTestTime(3s)))
      << "the window turned light while the settings file could not be read";
  pump();
  const QImage screen = grabbedScreen();
  ASSERT_FALSE(screen.isNull()) << "the screen could not be grabbed";
  keepScreenshot(screen, QStringLiteral("ProgramWindowDark.HalfDoneEdit"));
  const QRect window = screenRectangle(w.window());
  EXPECT_LT(lightPixels(screen, w.window()), window.width() * window.height() / 4) << "the window is drawn light";

  LibraryFixture::writeFile(file, R"({"dezuza.appearance": "light"})");
  EXPECT_TRUE(pumpUntil([] { return DezuzaTheme::appearance() == Appearance::light; }, withinTestTime(10s)))
      << "the window stayed dark after the settings file was edited to say Light";
  LibraryFixture::writeFile(file, "{}");
}

}  // namespace
}  // namespace dedava::dezuza::testing
