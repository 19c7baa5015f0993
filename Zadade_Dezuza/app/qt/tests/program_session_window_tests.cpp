// The program's own window with its menu bar over the program's session
// wiring (DezuzaProgramSession) in mock mode, offscreen on Qt's loop: the
// clip list's reveal of files that are gone, the retry strip of a session
// that may not run the AI, the window following a failed clip-edit save, the
// clip rows following a saved trim and Ctrl+Z taking it back, and Play All
// and the framing view that a broken settings file refused holding on the
// clip of another recording, each as a person clicks, drags and presses
// keys: every step is input sent through the window (testsupport/person.h).
// The session schedules no scripted quit of its own: the program does, as
// it starts.
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "session/tests/model_test_support.h"

#include "app/qt/dezuza_app_menus.h"
#include "app/qt/dezuza_app_window.h"
#include "app/qt/dezuza_program_menus.h"
#include "app/qt/dezuza_program_session.h"
#include "clipdetail/dezuza_detail_concerns.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/dezuza_moment_editor_session.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "clipfinding/tests/finding_test_support.h"
#include "exportscreens/dezuza_finder.h"
#include "library/dezuza_export_mark.h"
#include "media/media_cache.h"
#include "look/qt/dezuza_appearance_service.h"
#include "look/qt/dezuza_qt_main_executor.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "session/moment_join.h"
#include "testsupport/person.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/temporary_leftovers.h"
#include "testsupport/test_media.h"
#include "testsupport/test_time.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = DezuzaFlow::Phase;

// The program's window: the session wiring's main window in the program's
// window with its menu bar, of the program's default size, its folders
// (settings, library, caches) in a scratch folder, its services mocked.
// `more` are launch settings given on the command line besides those.
struct ProgramSessionWindow {
  explicit ProgramSessionWindow(const std::vector<std::string>& more = {}) {
    DezuzaTheme::apply(Appearance::light);
    std::vector<std::string> arguments{"zareve-veduri", "--dedava-use-mocks",
                                       "--dedava-library-root=" + (folder.path() / "Projects").string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    session = std::make_unique<DezuzaProgramSession>(main, pool, arguments, [this]() -> QWidget* { return &window; });
    window.setContent(session->mainWindow());
    menus.attach(*session);
    window.resize(1300, 820);
  }
  ~ProgramSessionWindow() {
    window.hide();
    // As the program ends: the menus let the session go, its window goes,
    // its work is stopped and its tasks ended while the session they work on
    // still lives.
    menus.detach();
    session->shutdown();
    pump();
  }

  // A finished session of one ten-minute recording with these clips, shown.
  std::shared_ptr<DezuzaFlow> open(std::vector<ClipCandidate> clips) {
    attached = attachSessionTo(*session->appModel(), *session->model(), folder.path() / "Projects", "Talk");
    recording = talk();
    recording.clips = std::move(clips);
    session->appModel()->mutateProject(attached.project.id, [&](Project& changed) {
      changed.sourceAssets = {recording};
      return true;
    });
    const auto& flow = attached.flow;
    flow->moments.set(DezuzaMomentJoin::moments(*session->model()->currentProject()));
    flow->setPhase(Phase::complete);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(pumpUntil([&] { return window.isActiveWindow(); })) << "the window has no keyboard";
    pump();
    return flow;
  }

  DezuzaMomentListView& list() {
    auto* shown = window.findChild<DezuzaMomentListView*>();
    EXPECT_NE(shown, nullptr);
    return *shown;
  }

  // A click through the window where the list draws that part (a row,
  // "dezuza.momentRow.1", or a chip, "dezuza.momentRow.1.exported").
  ::testing::AssertionResult clickInList(const QString& identifier, std::optional<QPoint> offset = std::nullopt) {
    const QRect at = list().rowRect(identifier);
    if (at.isEmpty()) return ::testing::AssertionFailure() << identifier.toStdString() << " is not drawn";
    return clickAt(list().listView()->viewport(), offset ? at.topLeft() + *offset : at.center());
  }

  // The clip screen's trim track, shown.
  QWidget* trimTrack() {
    auto* timeline = window.findChild<DezuzaTrimTimeline*>();
    EXPECT_NE(timeline, nullptr);
    QWidget* track = timeline ? timeline->track() : nullptr;
    EXPECT_TRUE(track && track->isVisible());
    return track;
  }

  // A handle of the trim track (in or out) dragged by `points` to the right,
  // as a person drags it through the window.
  ::testing::AssertionResult dragTrimHandle(bool in, int points) {
    auto* timeline = window.findChild<DezuzaTrimTimeline*>();
    QWidget* track = trimTrack();
    if (!timeline || !track) return ::testing::AssertionFailure() << "no trim track shows";
    const auto layout = timeline->model().trackLayout(track->width());
    const int y = track->height() / 2;
    const int from = static_cast<int>(in ? layout.inX + 3 : layout.outX - 3);
    return dragAcross(track, QPoint(from, y), QPoint(from + points, y), 4);
  }

  // Selects the first clip with a click on its row; its editor once loaded.
  std::shared_ptr<DezuzaMomentEditor> selectFirstClip() {
    EXPECT_TRUE(clickInList("dezuza.momentRow.1", QPoint(60, 10)));
    std::shared_ptr<DezuzaMomentEditor> editor;
    pumpUntil([&] {
      editor = DezuzaMomentEditorSession::editorOf(session->model()->activeMomentEditor.get());
      return editor && editor->loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready;
    });
    pump();
    return editor;
  }

  // An export of the clip's own cut whose movie and subtitles are in the scratch folder.
  DezuzaExportRecord exportOf(const DezuzaMoment& moment) {
    const auto edit = DezuzaExportMark::defaultEdit(moment);
    DezuzaExportRecord record;
    record.exportedAt = TimePoint(std::chrono::seconds(1740821400));
    record.mediaPath = folder.write("Opening.mp4", "movie").string();
    record.srtPath = folder.write("Opening.srt", "subtitles").string();
    record.provenancePath = (folder.path() / "Opening.provenance.json").string();
    record.preset = std::string(enumName(edit.exportPresetID));
    record.momentID = moment.id();
    record.exportedStart = edit.trimStart;
    record.exportedEnd = edit.trimEnd;
    record.rendering = DezuzaExportRendering(edit);
    return record;
  }

  dedava::testing::ScratchFolder folder{"program-session-window"};
  // The user's folders: the settings store, the library and the caches.
  dedava::testing::ScopedEnvironmentValue home{"HOME", folder.path().string()};
  dedava::testing::ScopedEnvironmentValue config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  dedava::testing::ScopedEnvironmentValue data{"XDG_DATA_HOME", (folder.path() / "data").string()};
  dedava::testing::ScopedEnvironmentValue caches{"XDG_CACHE_HOME", (folder.path() / "cache").string()};
  dedava::testing::ScopedEnvironmentValue state{"XDG_STATE_HOME", (folder.path() / "state").string()};
  // A desktop's screen: the window keeps within it, and its clip screen asks
  // for more than Qt's offscreen 800 × 600.
  bool applicationMade = (offscreenApplication(QSize(1600, 1000)), true);
  QtMainExecutor main;
  BackgroundPool pool{2};
  SettingsStore settings{folder.path() / "config" / "settings.json"};
  DezuzaAppearanceService appearance{settings};
  DezuzaAppWindow window{[] {}};
  DezuzaProgramMenus menus{window, settings, appearance, DezuzaProgramMenus::Program{}};
  std::unique_ptr<DezuzaProgramSession> session;
  AttachedSession attached;
  SourceAsset recording;
};

// The program's settings file is made once per test program, in the folder
// of its first test: a later test that writes that file leaves nothing of
// the folder behind once the first test has removed it.
TEST(ProgramSessionWindowFolders, ALaterTestThatWritesTheProgramsSettingsFileLeavesNothingBehind) {
  const auto leftovers = dedava::testing::leftInTheTemporaryFolder(
      "ProgramSessionWindow.TheSessionSchedulesNoScriptedQuitOfItsOwn:"
      "ProgramSessionWindow.PlayAllAndTheFramingViewTheSettingsFileRefusedHoldOnAClipOfAnotherRecording");
  EXPECT_TRUE(leftovers.run.exit.succeeded()) << leftovers.run.standardOutput << leftovers.run.standardErrorTail;
  EXPECT_NE(leftovers.run.standardOutput.find("[  PASSED  ] 2 tests."), std::string::npos)
      << leftovers.run.standardOutput;
  EXPECT_EQ(leftovers.names, std::vector<std::string>{});
}

TEST(ProgramSessionWindow, TheRevealOfAClipWhoseFilesAreGoneShowsTheAlert) {
  ProgramSessionWindow w;
  const auto flow = w.open({ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "reason", "quote", "Opening")});
  const DezuzaExportRecord record = w.exportOf(flow->moments.get().front());
  flow->exportRecords.set({record});
  ASSERT_TRUE(pumpUntil([&] { return !w.list().rowRect("dezuza.momentRow.1.exported").isEmpty(); }));

  // Gone after the list last looked: the chip still shows, and its click says where they were.
  fs::remove(record.mediaPath);
  fs::remove(*record.srtPath);
  auto alert = dismissNextAlert();
  ASSERT_TRUE(w.clickInList("dezuza.momentRow.1.exported"));
  EXPECT_TRUE(alert->shown);
  EXPECT_EQ(alert->text.toStdString(), DezuzaFinder::revealFailedTitle);
  EXPECT_EQ(alert->informativeText.toStdString(), DezuzaFinder::missingMessage(record.mediaPath));
}

// The scripted quit is the program's own, scheduled as it starts (before
// its first-run gate): the session it makes past the gate, with the
// application model, schedules no second one.
TEST(ProgramSessionWindow, TheSessionSchedulesNoScriptedQuitOfItsOwn) {
  ProgramSessionWindow w({"--dedava-quit-after-seconds=0"});
  EXPECT_FALSE(pumpUntil([&] { return w.main.isTerminationRequested(); }, 2s))
      << "the session's application model asked the loop to end";
}

TEST(ProgramSessionWindow, RetryFailedRecordingsShowsOnlyWhereItCanAct) {
  for (const bool authorized : {true, false}) {
    SCOPED_TRACE(authorized ? "the session's AI setting" : "another AI setting");
    ProgramSessionWindow w;
    const auto flow = w.open({ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "reason", "quote", "Opening")});
    DezuzaSourceReport report;
    report.id = w.recording.id;
    report.displayName = w.recording.displayName;
    report.state = DezuzaSourceReport::State::failed("The reader stopped.");
    flow->generatedWorkIsAuthorized = authorized;
    flow->sourceReports.set({report});
    flow->enrichment.set(
        {{report.id,
          DezuzaSourceEnrichment{DezuzaEnrichmentState::failed("The reader stopped."), std::nullopt, {}, {}}}});
    pump();

    auto* retry = findByName<QPushButton>("dezuza.retryFailedSources", &w.window);
    auto* note = findByName<QLabel>("dezuza.retryFailedSources.note", &w.window);
    if (!authorized) {
      EXPECT_EQ(retry, nullptr);
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text().toStdString(), DezuzaMomentList::rereadNeedsSetting);
      for (const auto& line : flow->failedSourceLines()) EXPECT_EQ(line.find("click Retry"), std::string::npos);
      continue;
    }
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text().toStdString(), "Retry 1 failed recording");
    EXPECT_EQ(retry->toolTip().toStdString(), DezuzaMomentList::retryHelp);
    EXPECT_EQ(retry->property("dezuzaSymbol").toString().toStdString(), "arrow.clockwise");
    // Its click reads the recording again.
    ASSERT_TRUE(clickAt(retry));
    EXPECT_EQ(flow->phase(), Phase::clipping);
  }
}

// The lines of the open session details that read `text`.
int detailsLinesReading(const std::string& text) {
  QWidget* popover = shownByName(QStringLiteral("dezuza.sessionDetailsPopover"));
  if (!popover) return 0;
  int lines = 0;
  for (auto* label : popover->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().toStdString() == text) ++lines;
  }
  return lines;
}

// The open session details follow the notes on what each video plays: a
// note that goes (its audio was chosen) leaves the problems at once, though
// the recordings' reports stay as they were.
TEST(ProgramSessionWindow, TheSessionDetailsFollowTheAudioNotesWhileOpen) {
  ProgramSessionWindow w;
  const auto flow = w.open({ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "reason", "quote", "Opening")});
  DezuzaSourceReport report;
  report.id = w.recording.id;
  report.displayName = w.recording.displayName;
  report.state = DezuzaSourceReport::State::clipped(1);
  flow->sourceReports.set({report});
  const std::string note =
      "Talk.mov plays its own audio, not a recorder: No recorder matched it. Choose its audio in "
      "Details (\u24d8 in the toolbar).";
  flow->audioNotes.set({note});
  pump();
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.sessionDetails"), &w.window));
  ASSERT_TRUE(pumpUntil([&] { return detailsLinesReading(note) == 1; })) << "the details never showed the note";

  flow->audioNotes.set({});
  EXPECT_TRUE(pumpUntil([&] { return detailsLinesReading(note) == 0; })) << "the details still show the note";
  EXPECT_TRUE(shownByName(QStringLiteral("dezuza.sessionDetailsPopover"))) << "and stay open";
}

TEST(ProgramSessionWindow, AFailedClipEditSaveTurnsTheClipListAndSendToEditorOffAtOnce) {
  ProgramSessionWindow w;
  w.open({ClipCandidate::llm(Uuid::random(), 10, 30, std::nullopt, "reason", "quote", "Opening")});
  const auto editor = w.selectFirstClip();
  ASSERT_NE(editor, nullptr);
  auto* sendToEditor = findByName<QToolButton>("dezuza.exportTimeline", &w.window);
  ASSERT_NE(sendToEditor, nullptr);
  EXPECT_TRUE(sendToEditor->isEnabled());
  EXPECT_TRUE(w.list().isEnabled());

  // A folder where the session's edits go: the next save, that of the out
  // handle dragged left, fails.
  fs::create_directories(w.attached.container / "moment-edits.json");
  ASSERT_TRUE(w.dragTrimHandle(false, -30));
  ASSERT_LT(editor->edit.get().trimEnd, 30) << "the drag trimmed nothing";
  ASSERT_EQ(editor->durability.get().kind, DezuzaMomentEditor::Durability::Kind::saveFailed);
  pump();
  EXPECT_FALSE(sendToEditor->isEnabled());
  EXPECT_EQ(sendToEditor->toolTip().toStdString(), editor->exportBlockedReason().value_or(""));
  EXPECT_FALSE(w.list().isEnabled());

  // Saved again with the clip screen's Retry Save: both come back.
  fs::remove_all(w.attached.container / "moment-edits.json");
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.detail.saveFailure.action"), &w.window));
  pump();
  EXPECT_NE(editor->durability.get().kind, DezuzaMomentEditor::Durability::Kind::saveFailed);
  EXPECT_TRUE(sendToEditor->isEnabled());
  EXPECT_TRUE(w.list().isEnabled());
}

TEST(ProgramSessionWindow, ADraggedAndSavedTrimChangesTheClipsRowInTheSameTurn) {
  ProgramSessionWindow w;
  const auto flow = w.open(
      {ClipCandidate::llm(Uuid::random(), 10, 30, ClipCandidate::Category::story, "reason", "the quote", "Opening")});
  flow->exportRecords.set({w.exportOf(flow->moments.get().front())});
  ASSERT_TRUE(pumpUntil([&] { return !w.list().rowRect("dezuza.momentRow.1.exported").isEmpty(); }));
  const auto editor = w.selectFirstClip();
  ASSERT_NE(editor, nullptr);
  const auto item = [&](int role) {
    return w.list().listView()->model()->index(0, 0).data(role).toString().toStdString();
  };
  EXPECT_NE(item(Qt::AccessibleDescriptionRole).find("the quote"), std::string::npos);

  // The in handle dragged right by a few seconds, as a person drags it.
  ASSERT_TRUE(w.dragTrimHandle(true, 40));
  const double start = editor->edit.get().trimStart;
  ASSERT_GT(start, 10);

  // No event served since: the row already shows the saved trim.
  const DezuzaMomentRow row = w.list().moments()->rows(std::nullopt).front();
  EXPECT_EQ(row.shownRange.start, start);
  EXPECT_EQ(item(Qt::ToolTipRole), row.helpTag());
  EXPECT_EQ(item(Qt::AccessibleDescriptionRole).find("the quote"), std::string::npos);
  EXPECT_NE(item(Qt::AccessibleDescriptionRole).find("Edited since export"), std::string::npos);
  EXPECT_TRUE(w.list().rowRect("dezuza.momentRow.1.exported").isEmpty());
  EXPECT_FALSE(w.list().rowRect("dezuza.momentRow.1.editedSinceExport").isEmpty());
}

TEST(ProgramSessionWindow, CtrlZTakesBackADraggedTrimAsOneStep) {
  ProgramSessionWindow w;
  w.open({ClipCandidate::llm(Uuid::random(), 10, 30, std::nullopt, "reason", "quote", "Opening")});
  const auto editor = w.selectFirstClip();
  ASSERT_NE(editor, nullptr);
  ASSERT_FALSE(w.session->undoManager()->canUndo.get());

  ASSERT_TRUE(w.dragTrimHandle(false, -30));
  pump();
  const double end = editor->edit.get().trimEnd;
  ASSERT_LT(end, 30) << "the drag trimmed nothing";
  auto* undo = w.menus.menus().action(DezuzaAppCommands::Command::undo);
  ASSERT_NE(undo, nullptr);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(undo->text().startsWith(QStringLiteral("Undo"))) << undo->text().toStdString();

  ASSERT_TRUE(pressKey(Qt::Key_Z, Qt::ControlModifier));
  pump();
  EXPECT_EQ(editor->edit.get().trimEnd, 30) << "one Ctrl+Z puts the end back";
  EXPECT_FALSE(w.session->undoManager()->canUndo.get()) << "the drag was one step";
  EXPECT_TRUE(w.session->undoManager()->canRedo.get());
}

// A click on a trim handle that does not move it leaves the clip as it was:
// no save, no undo step, nothing to restore, even where the track's points
// do not map back onto the clip's times exactly (12.3 s to 25.7 s of the ten
// minutes on a track 1100 points wide).
TEST(ProgramSessionWindow, AStillClickOnATrimHandleChangesNothing) {
  ProgramSessionWindow w;
  w.open({ClipCandidate::llm(Uuid::random(), 12.3, 25.7, std::nullopt, "reason", "quote", "Opening")});
  const auto editor = w.selectFirstClip();
  ASSERT_NE(editor, nullptr);
  QWidget* track = w.trimTrack();
  ASSERT_NE(track, nullptr);
  w.window.resize(w.window.width() + 1100 - track->width(), w.window.height());
  ASSERT_TRUE(pumpUntil([&] { return track->width() == 1100; })) << "the track is " << track->width() << " wide";
  pump();
  auto* timeline = w.window.findChild<DezuzaTrimTimeline*>();
  ASSERT_NE(timeline, nullptr);
  auto* restore = findByName<QWidget>("dezuza.inspector.resetTrim", &w.window);
  ASSERT_NE(restore, nullptr);
  ASSERT_FALSE(restore->isEnabled());
  for (const bool in : {false, true}) {
    SCOPED_TRACE(in ? "the start handle" : "the end handle");
    const auto layout = timeline->model().trackLayout(track->width());
    const double handle = in ? layout.inX : layout.outX;
    for (const int off : {0, 3}) {
      ASSERT_TRUE(
          clickAt(track, QPoint(static_cast<int>(std::lround(handle)) + (in ? off : -off), track->height() / 2)));
      pump();
      EXPECT_EQ(editor->edit.get().trimStart, 12.3);
      EXPECT_EQ(editor->edit.get().trimEnd, 25.7);
      EXPECT_FALSE(w.session->undoManager()->canUndo.get()) << "the click made an undo step";
      EXPECT_FALSE(restore->isEnabled()) << "the click left something to restore";
    }
  }
  EXPECT_FALSE(w.attached.flow->presentationEdits.get().contains(editor->momentID())) << "the click saved an edit";
}

// The tests' clicks reach only what a person could click: a toolbar button
// under another widget is not clicked, and the step says what covers it.
TEST(ProgramSessionWindow, AClickOnAButtonThatAnotherWidgetCoversFailsAndPressesNothing) {
  ProgramSessionWindow w;
  w.open({ClipCandidate::llm(Uuid::random(), 10, 30, std::nullopt, "reason", "quote", "Opening")});
  auto* exportAll = findByName<QToolButton>("dezuza.exportAll", &w.window);
  ASSERT_TRUE(exportAll && exportAll->isVisible() && exportAll->isEnabled());
  int pressed = 0;
  QObject::connect(exportAll, &QToolButton::clicked, [&] { ++pressed; });
  auto* cover = new QWidget(&w.window);
  cover->setObjectName(QStringLiteral("cover"));
  cover->setGeometry(QRect(exportAll->mapTo(&w.window, QPoint(0, 0)), exportAll->size()));
  cover->show();
  cover->raise();
  const auto clicked = clickAt(exportAll);
  EXPECT_FALSE(clicked);
  EXPECT_NE(std::string(clicked.message()).find("is covered by QWidget \"cover\""), std::string::npos)
      << clicked.message();
  delete cover;
  EXPECT_EQ(pressed, 0);
  EXPECT_TRUE(clickAt(exportAll));
  EXPECT_EQ(pressed, 1) << "uncovered, the same click presses it";
}

TEST(ProgramSessionWindow, TheClipRowsShowTwoLineTitlesTheirMetaLineAndANoTitleWithItsHelp) {
  ProgramSessionWindow w;
  w.open({ClipCandidate::llm(Uuid::random(), 10, 30, ClipCandidate::Category::story, "reason",
                             "a quote long enough to run over the width of the sidebar onto its second line and on",
                             "A title long enough to take two lines of the sidebar's width and then some more words"),
          ClipCandidate::llm(Uuid::random(), 40, 52, ClipCandidate::Category::funny, "reason", "and that was that",
                             std::nullopt)});
  pump();
  const QRect titled = w.list().rowRect("dezuza.momentRow.1");
  const QRect untitled = w.list().rowRect("dezuza.momentRow.2");
  ASSERT_FALSE(titled.isEmpty());
  // Two lines of title and two of quote make the first row the taller.
  EXPECT_GT(titled.height(), untitled.height() + 20);
  const QRect noTitle = w.list().rowRect(QString::fromUtf8(DezuzaMomentRow::noTitleIdentifier.data()));
  ASSERT_FALSE(noTitle.isEmpty());
  EXPECT_TRUE(untitled.contains(noTitle));

  // The pointer rests on "No title": its help shows.
  QWidget* viewport = w.list().listView()->viewport();
  QWindow* handle = w.window.windowHandle();
  const QPoint rest = handle->mapFromGlobal(viewport->mapToGlobal(noTitle.center()));
  QTest::mouseMove(handle, rest - QPoint(4, 0));
  QTest::mouseMove(handle, rest);
  EXPECT_TRUE(pumpUntil([] { return QToolTip::isVisible(); })) << "no help while the pointer rests on it";
  EXPECT_EQ(QToolTip::text().toStdString(), DezuzaMomentRow::noTitleHelp);
  QToolTip::hideText();
  expectShown(&w.list(), "ProgramSessionWindow.ClipRows");
}

// Play All and the framing view chosen on a clip of one recording while the
// program's settings file holds no valid settings: a clip of the other
// recording, whose clip screen is made afresh and reads them from the
// program's settings, shows both as chosen, and the file stays as it was.
TEST(ProgramSessionWindow, PlayAllAndTheFramingViewTheSettingsFileRefusedHoldOnAClipOfAnotherRecording) {
  ProgramSessionWindow w;
  const fs::path settingsFile = SettingsStore::standard().file();
  // The file repaired and the choices taken back afterwards, for the tests
  // after this one. The program's settings file stays where the first test
  // of this program put it, whose folder went with that test: what this test
  // makes of that folder goes again.
  struct Repair {
    fs::path file;
    fs::path made;  // the outermost folder of the file that this test makes; none when all were there
    ~Repair() {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::trunc) << "{}";
      SettingsStore::standard().remove(std::string(DezuzaDetailTransport::playAllKey));
      SettingsStore::standard().remove(std::string(DezuzaMomentDetailView::framingViewKey));
      if (!made.empty()) {
        std::error_code ignored;
        fs::remove_all(made, ignored);
      }
    }
  } repair{settingsFile, {}};
  for (fs::path folder = settingsFile.parent_path(); !folder.empty() && !fs::exists(folder);
       folder = folder.parent_path()) {
    repair.made = folder;
  }

  // Two recordings made by ffmpeg, a clip of each.
  const fs::path camera =
      dedava::testing::testMedia("program-window-camera.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=10", "-f",
                                                               "lavfi", "-i", "sine=f=440:d=10", "-c:v", "libx264",
                                                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  const auto recordingOf = [&](const std::string& name) {
    SourceAsset recording = talk();
    recording.url = w.folder.path() / (name + ".mp4");
    fs::copy_file(camera, recording.url);
    recording.contentHash = MediaContentHash::compute(recording.url);
    recording.displayName = name;
    recording.kind = MediaFile::Kind::video;
    recording.videoProperties = MediaFile::VideoProperties::make(160, 90, 30);
    recording.duration = 10;
    recording.clips = {ClipCandidate::llm(Uuid::random(), 1, 4, std::nullopt, "reason", "quote", name + " opening")};
    return recording;
  };
  w.attached = attachSessionTo(*w.session->appModel(), *w.session->model(), w.folder.path() / "Projects", "Panel");
  const std::vector<SourceAsset> recordings{recordingOf("Talk"), recordingOf("Panel")};
  w.session->appModel()->mutateProject(w.attached.project.id, [&](Project& changed) {
    changed.sourceAssets = recordings;
    return true;
  });
  const auto& flow = w.attached.flow;
  flow->moments.set(DezuzaMomentJoin::moments(*w.session->model()->currentProject()));
  ASSERT_EQ(flow->moments.get().size(), 2u);
  flow->setPhase(Phase::complete);
  fs::create_directories(settingsFile.parent_path());
  std::ofstream(settingsFile, std::ios::trunc) << "{";
  w.window.show();
  pump();

  // The row of the clip of `recording`, clicked; its clip screen's framing
  // view button and Play All once they show.
  struct Controls {
    QAbstractButton* framingView = nullptr;
    QAbstractButton* playAll = nullptr;
  };
  const auto openClipOf = [&](const SourceAsset& recording) -> std::optional<Controls> {
    const auto& moments = flow->moments.get();
    const auto at = std::find_if(moments.begin(), moments.end(),
                                 [&](const DezuzaMoment& moment) { return moment.sourceAssetID == recording.id; });
    if (at == moments.end()) return std::nullopt;
    const QString row = QStringLiteral("dezuza.momentRow.%1").arg(at - moments.begin() + 1);
    if (!w.clickInList(row, QPoint(60, 10))) return std::nullopt;
    Controls shown;
    const bool appeared = pumpUntil(
        [&] {
          const auto editor = DezuzaMomentEditorSession::editorOf(w.session->model()->activeMomentEditor.get());
          shown.framingView = qobject_cast<QAbstractButton*>(shownByName("dezuza.detail.framingView", &w.window));
          shown.playAll = qobject_cast<QAbstractButton*>(shownByName("dezuza.detail.playAll", &w.window));
          return editor && editor->momentID() == at->id() && shown.framingView && shown.playAll;
        },
        withinTestTime(60s));
    if (!appeared) {
      const auto editor = DezuzaMomentEditorSession::editorOf(w.session->model()->activeMomentEditor.get());
      ADD_FAILURE() << "editor "
                    << (editor ? (editor->momentID() == at->id() ? "of the clip" : "of another clip") : "none")
                    << ", framing view " << (shown.framingView ? "shown" : "not shown") << ", Play All "
                    << (shown.playAll ? "shown" : "not shown");
      return std::nullopt;
    }
    return shown;
  };

  auto shown = openClipOf(recordings[0]);
  ASSERT_TRUE(shown) << "the first recording's clip screen shows no framing view button or Play All";
  ASSERT_EQ(shown->framingView->text(), QStringLiteral("Exported Frame Only"));
  ASSERT_FALSE(shown->playAll->isChecked());
  ASSERT_TRUE(clickAt(shown->framingView));
  ASSERT_TRUE(clickAt(shown->playAll));
  pump();
  ASSERT_EQ(shown->framingView->text(), QStringLiteral("Full Frame")) << "the click showed no exported frame";
  ASSERT_TRUE(shown->playAll->isChecked());

  shown = openClipOf(recordings[1]);
  ASSERT_TRUE(shown) << "the other recording's clip screen shows no framing view button or Play All";
  EXPECT_TRUE(shown->playAll->isChecked()) << "Play All is off again on the other recording's clip";
  EXPECT_EQ(shown->framingView->text().toStdString(), "Full Frame")
      << "the other recording's clip is back to the whole frame";
  std::ifstream stored(settingsFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "{") << "the settings file was changed";
}

}  // namespace
}  // namespace dedava::dezuza::testing
