// The program's parts in its window offscreen, over the session model in mock
// mode, used as a person uses them (testsupport/person.h): a recording made
// by ffmpeg dropped onto the shown drop zone starts a session, and nothing
// starts while the session is being left, neither from a drop the veil over
// the zone stops nor from one that reaches the zone as the leaving begins;
// Open Recording… in the drop zone and on the toolbar runs intake's open
// panel, a path typed into it, and the toolbar's choice goes through the
// session model's leave confirmation, which the window shows; the library
// screen lists the session library and its card's menu moves a session to
// the Trash once the confirmation's button is clicked; the model's reveal
// reaches the file manager (a stand-in on a private session bus).
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "session/tests/run_test_support.h"

#include "app/qt/dezuza_program_parts.h"
#include "app/dezuza_program_wiring.h"
#include "libraryscreen/qt/dezuza_library_card.h"
#include "libraryscreen/qt/dezuza_library_screen.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_main_window.h"
#include "testsupport/person.h"
#include "testsupport/private_session_bus.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

using Content = DezuzaRootViewModel::Content;

// The program's window over a run fixture's session model.
struct ProgramWindow {
  explicit ProgramWindow(RunFixture& r) : r(r) {
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
    DezuzaProgramParts::fillDropZone(parts, r.s.model);
    DezuzaProgramParts::fillLibrary(parts, r.s.model, r.s.main, r.s.pool);
    DezuzaProgramWiring::fillLibrarySeams(seams, r.s.model);
  }

  DezuzaMainWindow& window() {
    if (!made) {
      root = std::make_shared<DezuzaRootViewModel>(r.s.model, seams);
      // The window's alerts as the program shows them: message boxes over it.
      made = std::make_unique<DezuzaMainWindow>(root, parts, DezuzaWindowPresenter::messageBoxes());
      made->show();
      EXPECT_TRUE(pumpUntil([&] { return made->windowHandle() && made->windowHandle()->isExposed(); }))
          << "the window never showed";
    }
    pump(&r.s.main);
    return *made;
  }

  // The file dragged from outside onto the drop zone where it shows, and
  // dropped there; whether the shown zone took it.
  ::testing::AssertionResult drop(const std::filesystem::path& file) {
    auto dropped = dropFiles(QStringLiteral("dezuza.dropZone"), &window(), {file});
    pump(&r.s.main);
    return dropped;
  }

  RunFixture& r;
  DezuzaRootViewModel::Seams seams;
  DezuzaRootViewParts parts;
  std::shared_ptr<DezuzaRootViewModel> root;
  std::unique_ptr<DezuzaMainWindow> made;
};

TEST(ProgramParts, ARecordingDroppedOnTheDropZoneStartsASession) {
  RunFixture r;
  ProgramWindow w(r);
  r.s.model->libraryScanned.set(true);
  w.window();
  ASSERT_EQ(w.root->content(), Content::dropZone);

  const auto recording = r.dropped(recordingClip("program-drop.mp4", 440), "talk.mp4");
  EXPECT_TRUE(w.drop(recording));
  const auto flow = r.s.model->flow.get();
  ASSERT_NE(flow, nullptr);
  // The picks are counted once the run has looked at them.
  r.drive([&] { return flow->recordingCount() > 0 || flow->isTerminal(); });
  EXPECT_EQ(flow->recordingCount(), 1);
  EXPECT_EQ(w.root->content(), Content::session);
  r.driveRun();
}

TEST(ProgramParts, NothingStartsWhileTheSessionIsBeingLeft) {
  RunFixture r;
  ProgramWindow w(r);
  r.s.model->libraryScanned.set(true);
  w.window();
  r.s.model->isLeavingSession.set(true);
  pump(&r.s.main);
  // The veil the window shows while the session is left lies over the drop
  // zone: a recording dropped there reaches no zone, and nothing starts.
  QWidget* veil = shownByName(QStringLiteral("dezuza.leavingSession"), &w.window());
  ASSERT_NE(veil, nullptr) << "no veil shows while the session is being left";
  QWidget* zone = shownByName(QStringLiteral("dezuza.dropZone"), &w.window());
  ASSERT_NE(zone, nullptr);
  QWidget* under = widgetUnder(zone);
  EXPECT_TRUE(under == veil || veil->isAncestorOf(under)) << "the veil does not cover the drop zone";
  EXPECT_FALSE(w.drop(r.dropped(recordingClip("program-drop.mp4", 440), "talk.mp4")))
      << "the drop reached the zone under the veil";
  EXPECT_EQ(r.s.model->flow.get(), nullptr);
  EXPECT_EQ(w.root->content(), Content::dropZone);
}

// The session starts being left while a recording is dragged over the drop
// zone, before the veil shows: the drop reaches the zone itself, and the
// session model's own check refuses to start anything from it.
TEST(ProgramParts, ADropThatReachesTheZoneAsTheSessionIsLeftStartsNothing) {
  RunFixture r;
  ProgramWindow w(r);
  r.s.model->libraryScanned.set(true);
  w.window();
  const auto recording = r.dropped(recordingClip("program-drop.mp4", 440), "talk.mp4");
  EXPECT_TRUE(dropFiles(QStringLiteral("dezuza.dropZone"), &w.window(), {recording}, [&] {
    r.s.model->isLeavingSession.set(true);
  })) << "the drop did not reach the zone";
  pump(&r.s.main);
  EXPECT_EQ(r.s.model->flow.get(), nullptr) << "the drop started a session while the session was being left";
  EXPECT_EQ(w.root->content(), Content::dropZone);
}

// Types the path of `file` into the next open panel once it shows, as a
// person types it into the panel's file-name field, and takes it with Return.
void chooseInNextOpenPanel(const std::filesystem::path& file, bool* shown) {
  answerNextFilePanel(
      [file](QFileDialog* panel) {
        EXPECT_TRUE(typeIntoPanel(panel, QString::fromStdString(file.string())));
        if (pumpUntil([&] { return !panel->isVisible(); }, std::chrono::seconds(5))) return;
        ADD_FAILURE() << "Return did not take the typed path";
        EXPECT_TRUE(pressKey(Qt::Key_Escape));
      },
      shown);
}

TEST(ProgramParts, OpenRecordingRunsTheOpenPanelAndTheChoiceGoesThroughTheSessionModel) {
  RunFixture r;
  r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    r.worker.install(neighbours);
    DezuzaProgramParts::fillNeighbours(neighbours, [&r] { return std::weak_ptr<DezuzaModel>(r.s.model); }, {});
  });
  ProgramWindow w(r);
  DezuzaProgramWiring::fillNavigationSeams(w.seams, r.s.model);
  r.s.model->libraryScanned.set(true);
  w.window();
  const auto first = r.dropped(recordingClip("program-open-a.mp4", 440), "first.mp4");
  const auto second = r.dropped(recordingClip("program-open-b.mp4", 660), "second.mp4");

  // No session: the drop zone's Open Recording…, and the recording typed
  // into the panel starts one.
  bool shown = false;
  chooseInNextOpenPanel(first, &shown);
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.chooseRecording"), &w.window()));
  ASSERT_TRUE(shown) << "Open Recording… opened no panel";
  pump(&r.s.main);
  const auto firstFlow = r.s.model->flow.get();
  ASSERT_NE(firstFlow, nullptr) << "the chosen recording started nothing";
  r.drive([&] { return firstFlow->recordingCount() > 0 || firstFlow->isTerminal(); });
  EXPECT_EQ(firstFlow->recordingCount(), 1);
  EXPECT_EQ(firstFlow->droppedURLs, std::vector<std::filesystem::path>{first});
  EXPECT_EQ(w.root->content(), Content::session);
  pump(&r.s.main);
  EXPECT_NE(shownByName(QStringLiteral("dezuza.session"), &w.window()), nullptr) << "the session does not show";

  // The toolbar's Open Recording while the session works: the choice waits
  // for the leave confirmation, which the window shows.
  shown = false;
  chooseInNextOpenPanel(second, &shown);
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.openRecording"), &w.window()));
  ASSERT_TRUE(shown) << "the toolbar's Open Recording… opened no panel";
  r.drive([&] { return r.s.model->pendingNavigation.get().has_value() || firstFlow->isTerminal(); });
  if (!firstFlow->isTerminal()) {
    EXPECT_EQ(*r.s.model->pendingNavigation.get(), DezuzaModel::NavigationDestination::recordings({second}));
    EXPECT_TRUE(w.root->leaveDialogShown());
    pump(&r.s.main);
    EXPECT_NE(shownByName(QStringLiteral("dezuza.leaveConfirmation")), nullptr)
        << "the window shows no leave confirmation";
  }
  // Once the run settles the leave goes ahead by itself and the second recording opens.
  r.drive([&] {
    const auto& current = r.s.model->flow.get();
    return current && current != firstFlow && !r.s.model->isLeavingSession.get();
  });
  EXPECT_FALSE(w.root->leaveDialogShown());
  EXPECT_EQ(r.s.model->flow.get()->droppedURLs, std::vector<std::filesystem::path>{second});
  pump(&r.s.main);
  EXPECT_EQ(shownByName(QStringLiteral("dezuza.leaveConfirmation")), nullptr) << "the leave confirmation stays";
  r.driveRun();
}

TEST(ProgramParts, TheLibraryScreenListsTheSessionLibraryAndMovesACardToTheTrash) {
  RunFixture r;
  dedava::testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (r.s.folder.path() / "data").string());
  *r.worker.clips = 1;
  r.start({r.dropped(recordingClip("program-library.mp4", 440), "talk.mp4")});
  r.driveRun();
  r.s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours&) {});
  ProgramWindow w(r);
  auto& window = w.window();
  r.drive([&] { return r.s.model->libraryScanned.get() && r.s.model->libraryScanTask->isDone(); });
  pump(&r.s.main);
  ASSERT_EQ(w.root->content(), Content::library);
  auto* screen = window.findChild<DezuzaLibraryScreen*>();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->isVisible());
  ASSERT_EQ(r.s.model->libraryEntries.get().size(), 1u);
  const DezuzaLibraryEntry entry = r.s.model->libraryEntries.get().front();
  EXPECT_NE(screen->cell(entry.id()), nullptr);
  EXPECT_FALSE(findByName("dezuza.dropZone", &window)->isVisible());
  expectShown(&window, "ProgramParts.Library");

  // The card's Move to Trash…, confirmed, moves the session to this user's Trash.
  auto* card = screen->cell(entry.id());
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(chooseFromButtonMenu(card->actionsButton(), QStringLiteral("Move to Trash\u2026")));
  pump(&r.s.main);
  EXPECT_FALSE(r.s.model->libraryRemovalTask) << "the menu only asks";
  QWidget* confirmation = waitForShown(QStringLiteral("dezuza.library.deleteConfirmation"));
  ASSERT_NE(confirmation, nullptr) << "Move to Trash\u2026 asked nothing";
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.library.confirmMoveToTrash"), confirmation));
  pump(&r.s.main);
  ASSERT_TRUE(r.s.model->libraryRemovalTask);
  r.drive([&] { return r.s.model->libraryRemovalTask->isDone() && r.s.model->libraryScanTask->isDone(); });
  EXPECT_FALSE(r.s.model->libraryProblem.get());
  EXPECT_FALSE(std::filesystem::exists(entry.containerURL));
  EXPECT_TRUE(std::filesystem::exists(r.s.folder.path() / "data" / "Trash" / "files" / entry.containerURL.filename()));
  EXPECT_TRUE(r.s.model->libraryEntries.get().empty());
  pump(&r.s.main);
  EXPECT_EQ(screen->cell(entry.id()), nullptr) << "the card still shows";
  EXPECT_EQ(shownByName(QStringLiteral("dezuza.library.deleteConfirmation")), nullptr);
}

TEST(ProgramParts, TheSessionModelRevealsFilesInTheFileManager) {
  testing::PrivateSessionBus bus;
  // Before the first use of the session bus in this process.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  offscreenApplication();
  QDBusConnection standIn = bus.connect(QStringLiteral("file-manager"));
  StandInFileManager manager;
  ASSERT_TRUE(standIn.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(standIn.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  SessionFixture s;
  s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    DezuzaProgramParts::fillNeighbours(neighbours, [] { return std::weak_ptr<DezuzaModel>(); }, {});
  });
  const auto clip = s.folder.write("Talk 0m02s.mp4", "movie");
  s.model->neighbours().revealFiles({clip, s.folder.path() / "gone.srt"}, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return !manager.shown.isEmpty(); }, std::chrono::seconds(20)));
  const QUrl shown = QUrl::fromLocalFile(QString::fromStdString(clip.string()));
  EXPECT_EQ(manager.shown, QStringList{shown.toString(QUrl::FullyEncoded)});
  standIn.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

}  // namespace
}  // namespace dedava::dezuza::testing
