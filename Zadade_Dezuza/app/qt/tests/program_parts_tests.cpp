// The program's parts in its window offscreen, over the session model in mock
// mode: a recording made by ffmpeg dropped onto the drop zone starts a
// session, and nothing starts while the session is being left; Open
// Recording runs intake's open panel through the session model; the library
// screen lists the session library; the model's reveal reaches the file
// manager (a stand-in on a private session bus).
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "session/tests/run_test_support.h"

#include "app/qt/dezuza_program_parts.h"
#include "app/dezuza_program_wiring.h"
#include "intake/qt/dezuza_drop_zone.h"
#include "intake/qt/dezuza_open_panel.h"
#include "libraryscreen/qt/dezuza_library_screen.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_main_window.h"
#include "testsupport/private_session_bus.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDropEvent>
#include <QMimeData>
#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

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
    presenter.present = [](QWidget*, const DezuzaWindowAlert&) {};
    presenter.dismiss = [](QWidget*) {};
  }

  DezuzaMainWindow& window() {
    if (!made) {
      root = std::make_shared<DezuzaRootViewModel>(r.s.model, seams);
      made = std::make_unique<DezuzaMainWindow>(root, parts, presenter);
      made->show();
    }
    pump(&r.s.main);
    return *made;
  }

  // Drags the file over the drop zone and drops it there; whether the drop was taken.
  bool drop(const std::filesystem::path& file) {
    auto* zone = findByName<DezuzaDropZone>("dezuza.dropZone", &window());
    EXPECT_NE(zone, nullptr);
    if (!zone) return false;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPointF centre(zone->width() / 2.0, zone->height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDropEvent dropped(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &dropped);
    pump(&r.s.main);
    return dropped.isAccepted();
  }

  RunFixture& r;
  DezuzaRootViewModel::Seams seams;
  DezuzaRootViewParts parts;
  DezuzaWindowPresenter presenter;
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
  w.drop(r.dropped(recordingClip("program-drop.mp4", 440), "talk.mp4"));
  EXPECT_EQ(r.s.model->flow.get(), nullptr);
}

// Chooses `file` in the open panel once it shows: selected in the panel's
// list once the list has it, as a user's click does, then confirmed. A
// warning the panel raises is dismissed and the choice made again (looking
// for a minute).
void chooseInOpenPanel(const std::filesystem::path& file, bool* shown, int looks = 1200) {
  QTimer::singleShot(50, [file, shown, looks] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* warning = qobject_cast<QMessageBox*>(modal)) {
      warning->reject();
    } else if (auto* panel = qobject_cast<DezuzaOpenPanel*>(modal)) {
      *shown = true;
      const QString folder = QString::fromStdString(file.parent_path().string());
      if (panel->directory().absolutePath() != folder) panel->setDirectory(folder);
      auto* list = panel->findChild<QAbstractItemView*>("listView");
      const auto* model = list ? qobject_cast<const QFileSystemModel*>(list->model()) : nullptr;
      const QModelIndex item = model ? model->index(QString::fromStdString(file.string())) : QModelIndex();
      if (item.isValid()) {
        list->selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        panel->accept();
        if (!panel->isVisible()) return;
      }
    }
    if (looks > 1) chooseInOpenPanel(file, shown, looks - 1);
  });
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

  // No session: the chosen recording starts one.
  bool shown = false;
  chooseInOpenPanel(first, &shown);
  r.s.model->openRecordingPicker();
  EXPECT_TRUE(shown);
  const auto firstFlow = r.s.model->flow.get();
  ASSERT_NE(firstFlow, nullptr);
  r.drive([&] { return firstFlow->recordingCount() > 0 || firstFlow->isTerminal(); });
  EXPECT_EQ(firstFlow->recordingCount(), 1);
  EXPECT_EQ(w.root->content(), Content::session);

  // The toolbar's Open Recording while the session works: the choice waits
  // for the leave confirmation, which the window shows.
  shown = false;
  chooseInOpenPanel(second, &shown);
  w.root->trigger(DezuzaRootViewModel::ToolbarAction::openRecording);
  EXPECT_TRUE(shown);
  r.drive([&] { return r.s.model->pendingNavigation.get().has_value() || firstFlow->isTerminal(); });
  if (!firstFlow->isTerminal()) {
    EXPECT_EQ(*r.s.model->pendingNavigation.get(), DezuzaModel::NavigationDestination::recordings({second}));
    EXPECT_TRUE(w.root->leaveDialogShown());
  }
  // Once the run settles the leave goes ahead by itself and the second recording opens.
  r.drive([&] {
    const auto& current = r.s.model->flow.get();
    return current && current != firstFlow && !r.s.model->isLeavingSession.get();
  });
  EXPECT_FALSE(w.root->leaveDialogShown());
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
  screen->model().requestDelete(entry);
  screen->model().confirmDelete();
  ASSERT_TRUE(r.s.model->libraryRemovalTask);
  r.drive([&] { return r.s.model->libraryRemovalTask->isDone() && r.s.model->libraryScanTask->isDone(); });
  EXPECT_FALSE(r.s.model->libraryProblem.get());
  EXPECT_FALSE(std::filesystem::exists(entry.containerURL));
  EXPECT_TRUE(std::filesystem::exists(r.s.folder.path() / "data" / "Trash" / "files" / entry.containerURL.filename()));
  EXPECT_TRUE(r.s.model->libraryEntries.get().empty());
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
