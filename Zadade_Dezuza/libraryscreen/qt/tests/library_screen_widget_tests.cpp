/*
 * Drives the library screen's widgets on an offscreen application and checks what they show and
 * which callbacks they reach. The fixture supplies a scratch folder, two manual executors, the
 * browsing state and vectors that record calls. Each test builds its entries, then the model, then
 * the screen, shows it and calls settle() before looking at anything, since work posted to the
 * executors waits until they are run. Input then goes in through clicks, events, menu actions or
 * the model, and the result is read back from widgets, the browsing state or the recording
 * vectors. The model is declared before the screen in each test, so it is destroyed after it.
 */
#include "look/qt/dezuza_clamped_label.h"
#include "libraryscreen/qt/dezuza_library_card.h"
#include "libraryscreen/qt/dezuza_library_poster.h"
#include "libraryscreen/qt/dezuza_library_screen.h"
#include "libraryscreen/tests/library_fixtures.h"

#include "async/loop_executors.h"
#include "look/qt/dezuza_search_field.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono;
using testing::expectShown;
using testing::findAllByName;
using testing::findByName;
using testing::pump;
using testing::sessionNamed;

// Flattens one level of a menu so that a single list comparison covers the items, their order and
// the dividers. A menu with Open, a separator and a trash item gives three strings, the middle one
// "--". Submenu contents are not followed.
QStringList actionTexts(const QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
  return texts;
}

// Matches the whole text exactly and returns the first hit, or null if none matches. Only direct
// items are searched, so a submenu has to be passed in by itself.
QAction* actionTitled(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Makes the bytes of a two-coloured picture whose colour change marks its vertical middle. For
// height 160, rows 0 to 79 get the top colour and rows 80 to 159 the bottom one. JPEG is lossy, so
// callers should compare colours with a tolerance.
std::string jpegOf(int width, int height, QColor top, QColor bottom) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const QColor ink = y < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, ink);
  }
  QByteArray bytes;
  // The buffer writes into bytes through a pointer, so bytes has to be declared first and outlive
  // it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  return bytes.toStdString();
}

// A screen with its model on the manual executors; thumbnail files read from
// a scratch library, the thumbnail queue left out (it answers nothing).
class LibraryScreenWidgets : public ::testing::Test {
 protected:
  // The application has to exist before any widget is made. The fixed light theme keeps colours
  // independent of the desktop, and starting at noon lets a session a few hours old still fall on
  // the same UTC day: two hours earlier is 10:00 today.
  void SetUp() override {
    testing::offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
    ui.advance(hours(12));  // noon of the manual clock's first day, UTC
  }

  // Gives the entry a real folder in the scratch library, so a test can put a thumbnail file
  // there. "Team Talk" gets the folder "Team Talk" and the package path "Team Talk/Team
  // Talk.dedava"; the package itself is not created. The name is the folder name, so two sessions
  // of one name in a test would share files.
  DezuzaLibraryEntry session(const std::string& name, TimePoint modifiedAt) {
    DezuzaLibraryEntry entry = sessionNamed(name, modifiedAt);
    entry.containerURL = library.path() / name;
    entry.packageURL = entry.containerURL / (name + ".dedava");
    std::filesystem::create_directories(entry.containerURL);
    return entry;
  }

  // The lambdas and executor pointers refer to the fixture, so a screen built from these services
  // must not outlive it. Sharing does nothing here, while revealing records the paths it was
  // handed.
  DezuzaLibraryScreen::Services services() {
    DezuzaLibraryScreen::Services made;
    made.cards.poster.ui = &ui;
    made.cards.poster.background = &background;
    made.cards.poster.decode = &DezuzaLibraryPoster::decode;
    // Replies inside the call with no image and returns an empty handle, as nothing is left
    // running. The counter tells a poster that read its own file from one that had to ask for a
    // picture.
    made.cards.poster.generate = [this](const DezuzaLibraryEntry::ThumbnailSource&, const std::filesystem::path&,
                                        DezuzaLibraryPosterModel::Generated done) -> std::shared_ptr<void> {
      ++thumbnailRequests;
      done(std::nullopt);
      return nullptr;
    };
    made.cards.menu.reveal = [this](const std::vector<std::filesystem::path>& files) { revealed = files; };
    made.cards.menu.share = [](const std::vector<std::filesystem::path>&, QWidget*, const QRect&) {};
    return made;
  }

  // Wires the model to the fixture: its actions write to the recording vectors, and its state
  // lives in browsing, where tests can read it directly. The calendar is fixed to UTC so that day
  // sections do not shift with the machine's time zone.
  std::unique_ptr<DezuzaLibraryScreenModel> makeModel(std::vector<DezuzaLibraryEntry> entries) {
    DezuzaLibraryScreenModel::Actions actions;
    actions.onOpen = [this](const DezuzaLibraryEntry& entry) { opened.push_back(entry.name); };
    // Deleting only records the name; this callback touches no file.
    actions.onDelete = [this](const DezuzaLibraryEntry& entry) { deleted.push_back(entry.name); };
    actions.onChoose = [this](const std::vector<std::filesystem::path>& files) { chosen = files; };
    return std::make_unique<DezuzaLibraryScreenModel>(std::move(entries), std::nullopt, browsing, std::move(actions),
                                                      ui, [] { return DezuzaCalendar("UTC"); });
  }

  // Runs background work first, then the main executor, then Qt's events, so a result can travel
  // from a decode to the widgets within one round. Handling it may start further work, hence the
  // repeated rounds. Four is a fixed limit: a longer chain would be left half done. Changes that
  // need time to pass, such as the hover fade, are awaited with pumpUntil instead.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      background.runUntilIdle();
      ui.runUntilIdle();
      pump();
    }
  }

  // Declared first, so the scratch folder is destroyed after the other members.
  dedava::testing::ScratchFolder library{"library-screen"};
  ManualMainExecutor ui;
  ManualMainExecutor background;
  Observable<DezuzaLibraryBrowsing::State> browsing;
  // Names are appended on each call, so the size of this vector also shows how often opening was
  // requested.
  std::vector<std::string> opened;
  std::vector<std::string> deleted;
  // Replaced on each reveal, so it holds the files of the latest call only.
  std::vector<std::filesystem::path> revealed;
  std::vector<std::filesystem::path> chosen;
  int thumbnailRequests = 0;
};

// Follows one search from no text, through some matches, to none, and back again by the "show all"
// button.
TEST_F(LibraryScreenWidgets, ChipsCountAndThePanelFollowTheSearch) {
  std::vector<DezuzaLibraryEntry> entries;
  for (const char* name : {"Team Talk", "Pep Talk", "Keynote", "Interview"}) {
    entries.push_back(session(name, ui.wallNow() - hours(2)));
  }
  auto model = makeModel(entries);
  DezuzaLibraryScreen screen(*model, services());
  screen.resize(1100, 800);
  screen.show();
  settle();

  EXPECT_NE(findByName(QStringLiteral("dezuza.library"), &screen), nullptr);
  // Without a search there is nothing to narrow, so neither the count nor the empty panel may
  // appear. All four sessions are two hours old at noon, which puts them in the single section
  // "Today".
  EXPECT_FALSE(screen.countLabel()->isVisible());
  EXPECT_FALSE(screen.emptyPanel()->isVisible());
  EXPECT_EQ(screen.sectionTitles(), QStringList{QStringLiteral("Today")});
  EXPECT_EQ(findAllByName(QString::fromLatin1(DezuzaLibraryCard::identifier), &screen).size(), 4);

  // Lower-case "talk" has to find "Team Talk" and "Pep Talk", so case is ignored. The chip counts
  // the matches, 2, while the label sets them against the whole library: "2 of 4".
  screen.searchField()->setText(QStringLiteral("talk"));
  settle();
  EXPECT_EQ(screen.chips()[0]->accessibleName(), QStringLiteral("All, 2"));
  EXPECT_TRUE(screen.countLabel()->isVisible());
  EXPECT_EQ(screen.countLabel()->text(), QStringLiteral("2 of 4"));

  screen.searchField()->setText(QStringLiteral("nothing like it"));
  settle();
  ASSERT_TRUE(screen.emptyPanel()->isVisible());
  EXPECT_TRUE(screen.sectionTitles().isEmpty());
  // A filter is added on top of the failed search so that both are narrowing the list. The button
  // must then clear both; clearing the text alone would leave the exported filter on.
  QTest::mouseClick(screen.chips()[2], Qt::LeftButton);
  settle();
  EXPECT_EQ(browsing.get().filter, DezuzaLibraryFilter::exported);
  auto* showAll = findByName<QPushButton>(QString::fromLatin1(DezuzaLibraryScreen::showAllIdentifier), &screen);
  ASSERT_NE(showAll, nullptr);
  QTest::mouseClick(showAll, Qt::LeftButton);
  settle();
  // The stored state and the text field are checked separately, because resetting one without the
  // other would leave the field showing a search that no longer applies.
  EXPECT_EQ(browsing.get().searchText, "");
  EXPECT_EQ(browsing.get().filter, DezuzaLibraryFilter::all);
  EXPECT_EQ(screen.searchField()->text(), QString());
  EXPECT_FALSE(screen.emptyPanel()->isVisible());
  expectShown(screen.list(), QStringLiteral("library-screen"));
}

// A library with no entries is a different case from a search with no matches: the empty panel
// stays hidden here, though the search field and sort button remain.
TEST_F(LibraryScreenWidgets, AnEmptyLibraryShowsTheHeaderAndZeroChipsOnly) {
  auto model = makeModel({});
  DezuzaLibraryScreen::Services withChooser = services();
  // The screen takes its choose button from this factory and hands it a callback. The button is
  // also the context object of the connection, so the connection ends when the button is
  // destroyed.
  withChooser.chooseButton = [](QWidget* parent, auto choose) {
    auto* button = new QPushButton(QStringLiteral("Choose Recording\u2026"), parent);
    button->setObjectName(QStringLiteral("chooser"));
    QObject::connect(button, &QPushButton::clicked, button, [choose] { choose({"/recordings/a.mov"}); });
    return button;
  };
  DezuzaLibraryScreen screen(*model, withChooser);
  screen.resize(900, 600);
  screen.show();
  settle();
  for (DezuzaLibraryFilterChip* chip : screen.chips()) EXPECT_EQ(chip->chip().count, 0);
  EXPECT_FALSE(screen.emptyPanel()->isVisible());
  EXPECT_FALSE(screen.countLabel()->isVisible());
  EXPECT_TRUE(screen.sectionTitles().isEmpty());
  EXPECT_TRUE(screen.searchField()->isVisible());
  EXPECT_TRUE(screen.sortButton()->isVisible());
  auto* chooser = findByName<QPushButton>(QStringLiteral("chooser"), &screen);
  ASSERT_NE(chooser, nullptr);
  // The click has to pass from the button through the supplied callback to the model's onChoose,
  // which stores the path in chosen.
  chooser->click();
  EXPECT_EQ(chosen, std::vector<std::filesystem::path>{"/recordings/a.mov"});
}

// Uses a session with a load failure, which shows that such a session can still be moved to the
// Trash although it cannot be opened.
TEST_F(LibraryScreenWidgets, TheMenuOffersOpenAndMoveToTrashWhichOnlyAsks) {
  DezuzaLibraryEntry broken = session("Team Talk", ui.wallNow() - hours(1));
  broken.loadFailure = "The project file is damaged.";
  auto model = makeModel({broken});
  DezuzaLibraryScreen screen(*model, services());
  screen.resize(900, 600);
  screen.show();
  settle();
  DezuzaLibraryCardCell* card = screen.cell(broken.id());
  ASSERT_NE(card, nullptr);

  // The caller owns the returned menu. Being declared after the screen, the pointer is destroyed
  // first, so a menu parented to the screen is not deleted twice.
  std::unique_ptr<QMenu> menu(card->makeActionsMenu(&screen));
  // The separator counts as an action, which is why the trash item is at index 2 below.
  EXPECT_EQ(actionTexts(*menu), (QStringList{"Open", "--", "Move to Trash\u2026"}));
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  // Triggering the disabled item directly must not reach onOpen either.
  menu->actions()[0]->trigger();
  EXPECT_TRUE(opened.empty());

  menu->actions()[2]->trigger();
  settle();
  ASSERT_NE(screen.deleteConfirmation(), nullptr);
  EXPECT_EQ(screen.deleteConfirmation()->text(), QStringLiteral("Move Team Talk to Trash?"));
  EXPECT_TRUE(deleted.empty()) << "the menu only opens the dialog";
  // Cancelling has to drop the pending deletion from the model as well as close the dialog, with
  // nothing recorded in deleted.
  screen.deleteConfirmation()->button(QMessageBox::Cancel)->click();
  settle();
  EXPECT_TRUE(deleted.empty());
  EXPECT_FALSE(model->pendingDelete());

  // Goes through the dialog a second time from a new menu, which also shows that cancelling does
  // not block a later request.
  menu.reset(card->makeActionsMenu(&screen));
  menu->actions()[2]->trigger();
  settle();
  ASSERT_NE(screen.deleteConfirmation(), nullptr);
  // The button is looked up by object name inside the dialog, so the test does not depend on its
  // caption or position.
  auto* move =
      findByName<QPushButton>(QStringLiteral("dezuza.library.confirmMoveToTrash"), screen.deleteConfirmation());
  ASSERT_NE(move, nullptr);
  move->click();
  settle();
  EXPECT_EQ(deleted, std::vector<std::string>{"Team Talk"});
  EXPECT_EQ(screen.deleteConfirmation(), nullptr);
}

// Checks how the export submenu is built for a clip and for a timeline, then again after the
// clip's file has been removed.
TEST_F(LibraryScreenWidgets, ExportsAreOfferedWhileTheirFilesAreThere) {
  DezuzaLibraryEntry entry = session("Team Talk", ui.wallNow() - hours(1));
  DezuzaExportRecord clip;
  // The media files have to exist on disk, because the menu offers an export only while its file
  // is found.
  clip.mediaPath = library.write("clip.mp4", "media").string();
  clip.momentTitle = "The big reveal";
  clip.preset = "vertical";
  clip.exportedAt = ui.wallNow();
  DezuzaExportRecord timeline;
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  timeline.mediaPath = library.write("timeline.mov", "media").string();
  timeline.momentTitle = "All clips";
  timeline.preset = "timeline";
  timeline.exportedAt = ui.wallNow();
  entry.exports = {clip, timeline};
  auto model = makeModel({entry});
  DezuzaLibraryScreen screen(*model, services());
  screen.show();
  settle();

  std::unique_ptr<QMenu> menu(screen.cell(entry.id())->makeActionsMenu(&screen));
  // value(1) gives an empty string if the list is too short, so a missing item fails the
  // comparison instead of reading past the end.
  ASSERT_EQ(actionTexts(*menu).value(1), QStringLiteral("Exports (2)"));
  QMenu* exports = menu->actions()[1]->menu();
  ASSERT_NE(exports, nullptr);
  // A title joins the moment title, the preset and the age of the export. Both were exported at
  // the clock's current time, hence "just now".
  const QString clipTitle = QStringLiteral("The big reveal \u2014 vertical \u00B7 just now");
  const QString timelineTitle = QStringLiteral("All clips \u2014 timeline \u00B7 just now");
  EXPECT_EQ(actionTexts(*exports), (QStringList{clipTitle, timelineTitle}));
  QMenu* clipMenu = actionTitled(*exports, clipTitle)->menu();
  ASSERT_NE(clipMenu, nullptr);
  EXPECT_EQ(actionTexts(*clipMenu), (QStringList{"Show in File Manager", "Share\u2026", "Post to\u2026"}));
  EXPECT_EQ(clipMenu->actions()[0]->toolTip(),
            QStringLiteral("Reveal this export and its sidecars in the file manager"));
  EXPECT_EQ(clipMenu->actions()[1]->toolTip(), QStringLiteral("Copy the clip, email it or open it in another app"));
  // The timeline has no submenu; triggering its item reveals the file straight away, whereas a
  // clip opens a list of three choices.
  QAction* reveal = actionTitled(*exports, timelineTitle);
  EXPECT_EQ(reveal->menu(), nullptr) << "a timeline export is one item";
  reveal->trigger();
  EXPECT_FALSE(revealed.empty());

  // The file goes away after the first menu was built, so only a newly built menu can report it.
  // Resetting the pointer deletes the old menu, and pointers taken from it must not be used
  // afterwards; exports is fetched again for that reason.
  std::filesystem::remove(clip.mediaPath);
  menu.reset(screen.cell(entry.id())->makeActionsMenu(&screen));
  exports = menu->actions()[1]->menu();
  QAction* gone = actionTitled(*exports, clipTitle + QStringLiteral(" \u2014 file moved or deleted"));
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(gone->isEnabled());
  EXPECT_EQ(gone->menu(), nullptr);
}

// Puts an openable and an unreadable session side by side and sends both the same input, to show
// where they differ.
TEST_F(LibraryScreenWidgets, CardsOpenHoverAndSpeakAsOneButton) {
  DezuzaLibraryEntry good = session("Team Talk", ui.wallNow() - hours(1));
  good.momentCount = 2;
  DezuzaLibraryEntry broken = session("Keynote", ui.wallNow() - hours(1));
  broken.loadFailure = "The project file is damaged.";
  auto model = makeModel({good, broken});
  DezuzaLibraryScreen screen(*model, services());
  screen.resize(1000, 700);
  screen.show();
  settle();
  DezuzaLibraryCardCell* a = screen.cell(good.id());
  DezuzaLibraryCardCell* b = screen.cell(broken.id());
  ASSERT_TRUE(a && b);

  // Both faces get a double click, but only the readable session may reach onOpen.
  QTest::mouseDClick(a->face(), Qt::LeftButton);
  QTest::mouseDClick(b->face(), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"Team Talk"});

  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);
  // The second card is entered before the first one is left. The late leave must not clear the
  // hover that has already moved on, so the second card has to stay hovered.
  QApplication::sendEvent(a->face(), &enter);
  QApplication::sendEvent(b->face(), &enter);
  QApplication::sendEvent(a->face(), &leave);
  settle();
  EXPECT_EQ(model->hoveredEntryID(), broken.id());
  EXPECT_FALSE(a->isHovered());
  EXPECT_TRUE(b->isHovered());
  // The hover look fades in over time, so the event loop has to run until the progress is complete
  // before the overlay is checked.
  ASSERT_TRUE(testing::pumpUntil([&] { return b->hoverProgress() == 1.0; }));
  EXPECT_FALSE(b->poster()->playMark()->isVisible()) << "no play mark on a session that cannot open";
  EXPECT_TRUE(b->actionsButton()->isVisible());
  EXPECT_EQ(b->actionsButton()->accessibleName(), QStringLiteral("Actions for Keynote"));
  EXPECT_EQ(b->poster()->shownSymbol()->text(), "exclamationmark.triangle");

  QMenu* buttonMenu = b->actionsButton()->menu();
  ASSERT_NE(buttonMenu, nullptr);
  // Stands in for opening the menu, without putting a popup on the screen that would have to be
  // closed again.
  emit buttonMenu->aboutToShow();
  EXPECT_EQ(actionTexts(*buttonMenu), (QStringList{"Open", "--", "Move to Trash\u2026"}))
      << "the \u2026 button shows the context menu's items";
  EXPECT_FALSE(buttonMenu->actions()[0]->isEnabled());

  // Moves the hover to the readable card, which has to show the play mark that the unreadable one
  // withheld.
  QApplication::sendEvent(b->face(), &leave);
  QApplication::sendEvent(a->face(), &enter);
  settle();
  ASSERT_TRUE(testing::pumpUntil([&] { return a->hoverProgress() == 1.0; }));
  EXPECT_TRUE(a->poster()->playMark()->isVisible());
  EXPECT_EQ(a->borderColor(), DezuzaTheme::color(DezuzaLibraryCardLook::hovered().border));
  EXPECT_DOUBLE_EQ(a->borderWidth(), 1.5);

  // Assistive technology should meet the face as one button: the title is its name, the clip count
  // and age are its value, and opening is a named action.
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(a->face());
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->role(), QAccessible::Button);
  EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Team Talk"));
  EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("2 clips \u00B7 1 hour ago"));
  QAccessibleActionInterface* actions = spoken->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("Open")));
  // The double click gave the first entry in opened and this action gives the second. The same
  // action on the unreadable card must leave the count at 2.
  actions->doAction(QStringLiteral("Open"));
  EXPECT_EQ(opened.size(), 2u);
  QAccessible::queryAccessibleInterface(b->face())->actionInterface()->doAction(QStringLiteral("Open"));
  EXPECT_EQ(opened.size(), 2u);
}

// Covers three poster sources: a readable thumbnail file, an unreadable one, and a session with
// neither file nor source.
TEST_F(LibraryScreenWidgets, PostersShowTheFileCutToTheirBoxOrAskTheQueueOnce) {
  DezuzaLibraryEntry portrait = session("Portrait", ui.wallNow() - hours(1));
  portrait.thumbnailSource = DezuzaLibraryEntry::ThumbnailSource{std::filesystem::path("/recordings/a.mov"), 1};
  library.write(std::string("Portrait/") + std::string(DezuzaLibraryThumbnail::filename),
                jpegOf(90, 160, Qt::red, Qt::blue));
  DezuzaLibraryEntry corrupt = session("Corrupt", ui.wallNow() - hours(1));
  corrupt.thumbnailSource = portrait.thumbnailSource;
  library.write(std::string("Corrupt/") + std::string(DezuzaLibraryThumbnail::filename), "not a picture");
  DezuzaLibraryEntry audio = session("Audio", ui.wallNow() - hours(1));
  auto model = makeModel({portrait, corrupt, audio});
  DezuzaLibraryScreen screen(*model, services());
  screen.resize(1200, 800);
  screen.show();
  settle();

  DezuzaLibraryPoster* poster = screen.cell(portrait.id())->poster();
  ASSERT_NE(poster->shownImage(), nullptr);
  // The 90 by 160 picture changes colour at half its height. Cut evenly at top and bottom, it
  // keeps that edge at the centre of the box, so a point 4 pixels above is red and one 4 pixels
  // below is blue. The limit of 150 leaves room for JPEG and scaling losses.
  const QImage drawn = poster->grab().toImage();
  const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2 - 4);
  EXPECT_GT(middle.red(), 150) << "the middle of the portrait fills the box: red above its centre";
  const QColor below = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2 + 4);
  EXPECT_GT(below.blue(), 150);

  // The unreadable file with a source falls back to "film" once the request brings no image. The
  // session without a source gets "waveform" and makes no request, so the total is 1.
  EXPECT_EQ(screen.cell(corrupt.id())->poster()->shownSymbol()->text(), "film");
  EXPECT_EQ(screen.cell(audio.id())->poster()->shownSymbol()->text(), "waveform");
  EXPECT_EQ(thumbnailRequests, 1) << "only the corrupt file with a source asks the queue";

  // Only the name changes; the folder and thumbnail source are the same, so the poster has no
  // reason to load again. Index 1 relies on the model returning the entries in the order they were
  // given.
  DezuzaLibraryEntry renamed = corrupt;
  renamed.name = "Corrupt, renamed";
  std::vector<DezuzaLibraryEntry> entries = model->entries();
  entries[1] = renamed;
  model->setEntries(entries);
  settle();
  EXPECT_EQ(thumbnailRequests, 1) << "a rename does not load again";
}

// Pictures of cards for review: plain, hovered, unreadable, unfinished with
// recordings missing.
TEST_F(LibraryScreenWidgets, CardPictures) {
  DezuzaLibraryEntry plain = session("Team Talk", ui.wallNow() - minutes(5));
  plain.momentCount = 7;
  // A default record is enough here, since this test needs an export to be present and not its
  // details.
  plain.exports = {DezuzaExportRecord{}};
  plain.thumbnailSource = DezuzaLibraryEntry::ThumbnailSource{std::filesystem::path("/recordings/a.mov"), 1};
  library.write(std::string("Team Talk/") + std::string(DezuzaLibraryThumbnail::filename),
                jpegOf(320, 180, QColor(40, 90, 160), QColor(200, 140, 60)));
  DezuzaLibraryEntry hovered = session("Keynote rehearsal with a long name that runs on", ui.wallNow() - hours(3));
  hovered.momentCount = 1;
  DezuzaLibraryEntry broken = session("Damaged", ui.wallNow() - days(2));
  broken.loadFailure = "The project file could not be read: unexpected end of data.";
  DezuzaLibraryEntry unfinished = session("Interview", ui.wallNow() - days(3));
  unfinished.sourceCount = 4;
  unfinished.pendingSourceCount = 2;
  unfinished.missingSourceCount = 2;
  auto model = makeModel({plain, hovered, broken, unfinished});
  DezuzaLibraryScreen screen(*model, services());
  screen.resize(1400, 900);
  screen.show();
  settle();
  // Hover is set through the model instead of a mouse event. Waiting for full progress keeps the
  // picture from catching the card halfway through its fade.
  model->pointerEntered(hovered.id());
  ASSERT_TRUE(testing::pumpUntil([&] { return screen.cell(hovered.id())->hoverProgress() == 1.0; }));

  // The pointers refer to the local entries above, whose ids find the matching cells.
  const std::pair<const DezuzaLibraryEntry*, const char*> pictures[] = {
      {&plain, "library-card-plain"},
      {&hovered, "library-card-hovered"},
      {&broken, "library-card-load-failure"},
      {&unfinished, "library-card-unfinished-missing"},
  };
  for (const auto& [entry, name] : pictures) {
    SCOPED_TRACE(name);
    expectShown(screen.cell(entry->id()), QString::fromLatin1(name));
  }
  // With 2 recordings pending and 2 missing out of 4, the missing ones decide the fact line,
  // followed by the session's age.
  EXPECT_EQ(screen.cell(unfinished.id())->card().factLine, "2 of 4 recordings missing \u00B7 3 days ago");
  // The unreadable session is two days old, yet its fact label stays hidden.
  EXPECT_EQ(screen.cell(broken.id())->factLabel()->isVisible(), false);
  expectShown(&screen, QStringLiteral("library-screen-cards"));
}

}  // namespace
}  // namespace dedava::dezuza
