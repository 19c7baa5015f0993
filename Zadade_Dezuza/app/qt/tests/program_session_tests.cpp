// The program's session as the program makes it (DezuzaProgramSession), in
// mock mode with a canned reader answer, its window shown offscreen: files
// dropped on the empty library's drop zone, on an open session and on the
// library screen each start the session of the dropped recording, with the
// drop overlay shown while the drag hovers; the folder Export All was given
// in one run of the program is where its sheet starts in the next; Export
// All after the clip view's live framing runs no analysis again; the end of
// the session serves the loop once, for its one limit.
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_program_end.h"
#include "app/qt/dezuza_program_session.h"
#include "clipdetail/dezuza_moment_editor_session.h"
#include "readings/record_store.h"
#include "runtime/settings_store.h"
#include "foundation/durable_file.h"
#include "testsupport/captured_log.h"
#include "session/tests/run_test_support.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "foundation/format.h"

#include "exportscreens/dezuza_export_all_sheet_model.h"
#include "session/dezuza_batch_export.h"

#include "app/qt/dezuza_app_window.h"
#include "appmodel/quit_teardown.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "async/background_pool.h"
#include "look/qt/dezuza_qt_main_executor.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "testsupport/caption_fonts.h"
#include "testsupport/person.h"
#include "testsupport/test_time.h"
#include "testsupport/screen_text.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Content = DezuzaRootViewModel::Content;

// The program's session over `library`, in the program's window.
struct Program {
  explicit Program(const fs::path& library) : root("DEDAVA_LIBRARY_ROOT", library.string()), window([] {}) {
    session = std::make_unique<DezuzaProgramSession>(main, pool, std::vector<std::string>{"zareve-veduri"},
                                                     [this]() -> QWidget* { return &window; });
    window.setContent(session->mainWindow());
    window.show();
  }
  ~Program() {
    // As the program ends: its work stopped and its tasks ended while the
    // session they work on still lives.
    if (session) session->shutdown();
    session.reset();
    // What the session posted on its way out runs before the executor goes.
    QCoreApplication::processEvents();
  }
  DezuzaModel& model() const { return *session->model(); }
  DezuzaRootViewModel& rootView() const { return *session->root(); }
  // Serves the program's loop until `done` (at most `limit`, and no longer
  // than the test's ctest entry leaves it room to report).
  bool serve(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s) {
    return pumpUntil(done, withinTestTime(limit));
  }

  dedava::testing::ScopedEnvironmentValue mocks{"DEDAVA_USE_MOCKS", "1"};
  dedava::testing::ScopedEnvironmentValue answer{"DEDAVA_CANNED_LLM_RESPONSE", dedava::testing::twoClipReaderAnswer};
  dedava::testing::ScopedEnvironmentValue memory{"DEDAVA_PHYSICAL_MEMORY_GB", "64"};
  dedava::testing::ScopedEnvironmentValue root;
  QtMainExecutor main;
  BackgroundPool pool{2};
  DezuzaAppWindow window;
  std::unique_ptr<DezuzaProgramSession> session;
};

// The shown drop overlay of the window, if any.
QWidget* shownOverlay(QWidget* window) {
  for (auto* overlay : window->findChildren<QWidget*>("dezuza.dropTargetOverlay")) {
    if (overlay->isVisible()) return overlay;
  }
  return nullptr;
}

class ProgramSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The user's settings file is found once per process: in a folder of this run.
    static dedava::testing::ScratchFolder home("program-session-home");
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
    addCaptionFonts();
  }

  dedava::testing::ScratchFolder scratch{"program-session"};
};

TEST_F(ProgramSessionTest, FilesDroppedOnTheDropZoneOnAnOpenSessionAndOnTheLibraryEachStartTheirSession) {
  Program program(scratch.path() / "Projects");
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::dropZone; }));
  const fs::path first = recordingClip("program-session-a.mp4", 440);
  const fs::path second = recordingClip("program-session-b.mp4", 550);
  const fs::path third = recordingClip("program-session-c.mp4", 660);
  const auto finished = [&](const fs::path& recording) {
    const auto flow = program.model().flow.get();
    return flow && flow->droppedURLs == std::vector<fs::path>{recording} && flow->isTerminal();
  };

  // The empty library's drop zone.
  EXPECT_TRUE(dropFiles("dezuza.dropZone", &program.window, {first}));
  ASSERT_TRUE(program.serve([&] { return finished(first); }));
  EXPECT_EQ(program.rootView().content(), Content::session);

  // The open session's clip list: the overlay while the drag hovers, then
  // the session of the dropped recording in its place.
  const auto opened = program.model().flow.get();
  bool overlaid = false;
  EXPECT_TRUE(dropFiles("dezuza.momentList", &program.window, {second},
                        [&] { overlaid = shownOverlay(&program.window) != nullptr; }));
  EXPECT_TRUE(overlaid) << "no drop overlay while dragging over the session";
  EXPECT_EQ(shownOverlay(&program.window), nullptr) << "the overlay stays after the drop";
  ASSERT_TRUE(program.serve([&] { return finished(second); }));
  EXPECT_NE(program.model().flow.get(), opened);

  // Back to the library, which lists both sessions; a drop on its list.
  auto* back = findByName<QToolButton>("dezuza.backToLibrary", &program.window);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(clickAt(back));
  ASSERT_TRUE(program.serve([&] {
    return program.rootView().content() == Content::library && program.model().libraryEntries.get().size() == 2;
  }));
  overlaid = false;
  EXPECT_TRUE(dropFiles("dezuza.library.screen", &program.window, {third},
                        [&] { overlaid = shownOverlay(&program.window) != nullptr; }));
  EXPECT_TRUE(overlaid) << "no drop overlay while dragging over the library";
  ASSERT_TRUE(program.serve([&] { return finished(third); }));
  EXPECT_EQ(program.model().flow.get()->phase(), DezuzaFlow::Phase::complete);
}

// Answers the folder panel once it shows: `folder` typed in and Return pressed.
void chooseInFolderPanel(const fs::path& folder, bool* shown) {
  answerNextFilePanel(
      [folder](QFileDialog* panel) {
        EXPECT_TRUE(typeIntoPanel(panel, QString::fromStdString(folder.string())));
        if (pumpUntil([&] { return !panel->isVisible(); }, 5s)) return;
        ADD_FAILURE() << "Return did not choose the typed folder";
        EXPECT_TRUE(pressKey(Qt::Key_Escape));
      },
      shown);
}

// Opens the Export All sheet with the toolbar's button; the sheet once shown.
QWidget* openExportAll(Program& program) {
  auto* button = findByName<QToolButton>("dezuza.exportAll", &program.window);
  EXPECT_TRUE(button && button->isEnabled());
  if (!button) return nullptr;
  EXPECT_TRUE(clickAt(button));
  QWidget* sheet = nullptr;
  program.serve([&] {
    sheet = findByName<QWidget>("dezuza.exportAll.sheet", nullptr);
    return sheet && sheet->isVisible();
  });
  return sheet;
}

// Clicks the button of `parent` named `identifier` once it shows enabled;
// whether it did within a few seconds.
bool click(QWidget* parent, const QString& identifier) {
  QAbstractButton* button = nullptr;
  const bool shown = pumpUntil([&] {
    button = nullptr;
    for (auto* candidate : parent->findChildren<QAbstractButton*>(identifier)) {
      if (candidate->isVisible() && candidate->isEnabled()) button = candidate;
    }
    return button != nullptr;
  });
  EXPECT_TRUE(shown) << identifier.toStdString() << " never showed enabled";
  if (!shown) return false;
  const auto clicked = clickAt(button);
  EXPECT_TRUE(clicked);
  return clicked;
}

// A session of one forty-second recording, finished with the reader's two clips.
void finishedSession(Program& program, const std::string& name, int tone) {
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::dropZone; }));
  const fs::path recording =
      dedava::testing::testMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f", "lavfi",
                                        "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest", "-c:v",
                                        "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  EXPECT_TRUE(dropFiles("dezuza.dropZone", &program.window, {recording}));
  ASSERT_TRUE(program.serve([&] {
    const auto flow = program.model().flow.get();
    return flow && flow->isTerminal();
  }));
  ASSERT_EQ(program.model().flow.get()->phase(), DezuzaFlow::Phase::complete);
  ASSERT_EQ(program.model().flow.get()->moments.get().size(), 2u);
}

// The clip view's live framing analyses the selected clip (and those after
// it); Export All then frames every clip with the analyses it finds, running
// none again, and writes each clip's movie and its other files into the
// chosen folder.
TEST_F(ProgramSessionTest, ExportAllFramesWithTheAnalysesOfTheLivePreview) {
  Program program(scratch.path() / "Projects");
  finishedSession(program, "program-session-framed.mp4", 880);
  DezuzaReframeAnalysisCache& analyses = *program.session->reframeAnalyses();
  const auto allFinished = [&] {
    return !analyses.cachedRequests().empty() && analyses.cachedRequests().size() == analyses.analysesStarted();
  };

  // The first clip in the clip view, framed 9:16 as it will be exported.
  auto* list = program.window.findChild<DezuzaMomentListView*>();
  ASSERT_NE(list, nullptr);
  const QRect row = list->rowRect(QStringLiteral("dezuza.momentRow.1"));
  ASSERT_FALSE(row.isEmpty());
  ASSERT_TRUE(clickAt(list->listView()->viewport(), row.center()));
  ASSERT_TRUE(program.serve(allFinished, 240s)) << analyses.analysesStarted() << " started";
  const auto previewed = analyses.cachedRequests();
  const std::uint64_t started = analyses.analysesStarted();

  const fs::path exports = scratch.path() / "Exports";
  fs::create_directories(exports);
  QWidget* sheet = openExportAll(program);
  ASSERT_NE(sheet, nullptr);
  bool panelShown = false;
  chooseInFolderPanel(exports, &panelShown);
  ASSERT_TRUE(click(sheet, "dezuza.exportAll.chooseDestination"));
  ASSERT_TRUE(panelShown);
  ASSERT_TRUE(click(sheet, "dezuza.exportAll.start"));
  ASSERT_TRUE(program.serve(
      [&] {
        const auto& record = program.model().batchExport.get();
        return record && !record->isRunning.get() && findByName<QWidget>("dezuza.exportAll.done", sheet);
      },
      300s));
  const auto items = program.model().batchExport.get()->items.get();
  EXPECT_EQ(items.size(), 2u) << "one row for each of the session's clips";
  std::set<fs::path> written;
  for (const auto& item : items) {
    EXPECT_EQ(item.state.kind, DezuzaBatchExport::State::Kind::exported) << item.state.message;
    if (item.state.kind != DezuzaBatchExport::State::Kind::exported) continue;
    EXPECT_EQ(item.state.mediaURL.parent_path(), exports) << item.state.mediaURL;
    EXPECT_NE(std::find(item.state.outputURLs.begin(), item.state.outputURLs.end(), item.state.mediaURL),
              item.state.outputURLs.end())
        << "the movie is among the clip's files";
    for (const fs::path& output : item.state.outputURLs) {
      std::error_code error;
      EXPECT_TRUE(fs::is_regular_file(output, error) && fs::file_size(output, error) > 0)
          << output << " is not a file with content";
      EXPECT_EQ(output.parent_path(), exports) << output;
      written.insert(output);
    }
  }
  // The folder holds the clips' files and nothing else of the export's.
  std::set<fs::path> inFolder;
  for (const auto& entry : fs::directory_iterator(exports)) inFolder.insert(entry.path());
  EXPECT_EQ(inFolder, written);
  const auto movies =
      std::count_if(inFolder.begin(), inFolder.end(), [](const fs::path& file) { return file.extension() == ".mp4"; });
  EXPECT_EQ(movies, 2) << "a movie for each clip";
  // Each analysis the export ran was of a clip the preview had not analysed.
  std::size_t fresh = 0;
  for (const auto& request : analyses.cachedRequests()) {
    fresh += std::find(previewed.begin(), previewed.end(), request) == previewed.end() ? 1 : 0;
  }
  EXPECT_EQ(analyses.analysesStarted() - started, fresh);
  EXPECT_LE(fresh, 1u);
}

// Export All's folder, chosen in the sheet of one run of the program, is
// where the sheet of the next run starts.
TEST_F(ProgramSessionTest, ExportAllRemembersItsFolderAcrossTwoRunsOfTheProgram) {
  const fs::path library = scratch.path() / "Projects";
  const fs::path exports = scratch.path() / "Clips for the week";
  fs::create_directories(exports);
  const auto shownFolder = [](QWidget* sheet) {
    auto* folder = findByName<QWidget>("dezuza.exportAll.destination", sheet);
    return folder ? folder->accessibleName().toStdString() : std::string();
  };
  {
    Program program(library);
    finishedSession(program, "program-session-export.mp4", 770);
    QWidget* sheet = openExportAll(program);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(shownFolder(sheet), DezuzaExportAllSheetModel::noFolderText);
    bool panelShown = false;
    chooseInFolderPanel(exports, &panelShown);
    ASSERT_TRUE(click(sheet, "dezuza.exportAll.chooseDestination"));
    EXPECT_TRUE(panelShown);
    ASSERT_TRUE(program.serve([&] { return shownFolder(sheet) == exports.filename().string(); })) << shownFolder(sheet);
  }
  // The program again: the session from the library, its Export All.
  Program program(library);
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::library; }));
  // The library is laid out a moment after it becomes the window's content.
  QWidget* card = waitForShown(QStringLiteral("dezuza.library.card"), &program.window);
  ASSERT_NE(card, nullptr) << "the session's card is not shown in the library";
  ASSERT_TRUE(doubleClickAt(card));
  ASSERT_TRUE(program.serve([&] {
    const auto flow = program.model().flow.get();
    return flow && flow->isTerminal() && !flow->moments.get().empty();
  }));
  QWidget* sheet = openExportAll(program);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(shownFolder(sheet), exports.filename().string());
  EXPECT_TRUE(click(sheet, "dezuza.exportAll.start")) << "Start waits for a folder";
}

// A folder chosen in Export All's sheet while the settings file cannot be
// written is still the sheet's folder, and the log says it was not
// remembered. The file is broken only while the folder is chosen, as the
// settings of this run's other tests live in it.
TEST_F(ProgramSessionTest, ExportAllTakesAFolderTheSettingsFileCannotRememberAndSaysSo) {
  Program program(scratch.path() / "Projects");
  finishedSession(program, "program-session-unremembered.mp4", 660);
  const fs::path exports = scratch.path() / "Clips not remembered";
  fs::create_directories(exports);
  QWidget* sheet = openExportAll(program);
  ASSERT_NE(sheet, nullptr);

  const fs::path settingsFile = SettingsStore::standard().file();
  const std::optional<std::string> before = DurableFile::readIfReadable(settingsFile, dedava::testing::anyTestFile());
  struct Restore {
    const fs::path& file;
    const std::optional<std::string>& bytes;
    ~Restore() {
      std::error_code ignored;
      if (bytes)
        DurableFile::write(*bytes, file);
      else
        fs::remove(file, ignored);
    }
  } restore{settingsFile, before};
  fs::create_directories(settingsFile.parent_path());
  DurableFile::write("{", settingsFile);

  dedava::testing::CapturedLog said;
  bool panelShown = false;
  chooseInFolderPanel(exports, &panelShown);
  ASSERT_TRUE(click(sheet, "dezuza.exportAll.chooseDestination"));
  EXPECT_TRUE(panelShown);
  auto* folder = findByName<QWidget>("dezuza.exportAll.destination", sheet);
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(program.serve([&] { return folder->accessibleName().toStdString() == exports.filename().string(); }))
      << folder->accessibleName().toStdString();
  const auto lines = said.lines();
  const auto told = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("The export folder could not be remembered: The settings file ") != std::string::npos;
  });
  EXPECT_NE(told, lines.end()) << "the folder the settings file refused was not said to be forgotten";
  EXPECT_EQ(DurableFile::read(settingsFile, dedava::testing::anyTestFile()), "{")
      << "the broken settings file was changed";
  EXPECT_TRUE(click(sheet, "dezuza.exportAll.start")) << "Start waits for a folder";
}

// The editor of the clip `id` once it is the session's active one and loaded.
std::shared_ptr<DezuzaMomentEditor> loadedEditorOf(Program& program, const Uuid& id) {
  std::shared_ptr<DezuzaMomentEditor> editor;
  program.serve(
      [&] {
        editor = DezuzaMomentEditorSession::editorOf(program.model().activeMomentEditor.get());
        return editor && editor->momentID() == id &&
               editor->loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready;
      },
      30s);
  return editor && editor->momentID() == id ? editor : nullptr;
}

// The end of the range the sidebar's row of the clip `id` shows; none when
// the list has no such row.
std::optional<double> shownEnd(Program& program, const Uuid& id) {
  auto* list = program.window.findChild<DezuzaMomentListView*>();
  if (!list || !list->moments()) return std::nullopt;
  for (const DezuzaMomentRow& row : list->moments()->rows(std::nullopt)) {
    if (row.moment.id() == id) return row.shownRange.end;
  }
  return std::nullopt;
}

// A recording's reading as a failure's message says it.
std::string_view readingState(DezuzaEnrichmentState::Kind kind) {
  using Kind = DezuzaEnrichmentState::Kind;
  switch (kind) {
    case Kind::transcribed: return "transcribed";
    case Kind::clipping: return "being read";
    case Kind::complete: return "read";
    case Kind::failed: return "failed";
    case Kind::refused: return "refused";
    case Kind::outdated: return "outdated";
  }
  return "?";
}

// What a session shows of its state, for a failure's message: its phase, its
// status line, its failure and what each recording's reading came to.
std::string flowState(const DezuzaFlow& flow) {
  std::string said = std::string(DezuzaFlow::label(flow.phase())) + ", \"" + flow.statusDetail.get() + "\"";
  if (const auto& failure = flow.failure.get()) said += ", failed: " + failure->message;
  for (const auto& [id, summary] : flow.enrichment.get()) {
    said += "; " + id.text() + " " + std::string(readingState(summary.state.kind)) +
            (summary.state.text.empty() ? "" : " (" + summary.state.text + ")");
  }
  return said;
}

// A click on the row of the clip `id` in the sidebar's list.
::testing::AssertionResult clickRowOf(Program& program, const Uuid& id) {
  auto* list = program.window.findChild<DezuzaMomentListView*>();
  if (!list || !list->moments()) return ::testing::AssertionFailure() << "no clip list shows";
  const auto rows = list->moments()->rows(std::nullopt);
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.moment.id() == id; });
  if (found == rows.end()) return ::testing::AssertionFailure() << "the clip is not in the list";
  const QString row = QStringLiteral("dezuza.momentRow.%1").arg(found - rows.begin() + 1);
  const QRect at = list->rowRect(row);
  if (at.isEmpty()) return ::testing::AssertionFailure() << row.toStdString() << " is not drawn";
  return clickAt(list->listView()->viewport(), at.topLeft() + QPoint(60, 10));
}

// A session left for the library and opened again from its card: the clip
// view follows the session opened, so a trim made there is the session's
// (its row shows it) and a Re-read of the recording keeps the edited clip.
TEST_F(ProgramSessionTest, ATrimAfterTheSessionIsOpenedAgainIsKeptByItAndARereadLeavesTheClip) {
  Program program(scratch.path() / "Projects");
  finishedSession(program, "program-session-reopened.mp4", 660);
  const auto left = program.model().flow.get();
  const Uuid first = left->moments.get()[0].id();
  const Uuid second = left->moments.get()[1].id();
  ASSERT_EQ(left->moments.get()[1].sourceAssetID, left->moments.get()[0].sourceAssetID);
  ASSERT_TRUE(clickRowOf(program, first));
  ASSERT_NE(loadedEditorOf(program, first), nullptr);

  auto* back = findByName<QToolButton>("dezuza.backToLibrary", &program.window);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(clickAt(back));
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::library; }));
  // Meanwhile the recording's reading came to be of another input: the
  // session opened again offers to read it again.
  const fs::path package = *left->packageURL.get();
  const Uuid recording = left->moments.get()[0].sourceAssetID;
  const auto stored = TranscriptReader::RecordStore::load(package, recording);
  ASSERT_NE(stored.currentRecord(), nullptr);
  TranscriptReader::Record other = *stored.currentRecord();
  other.inputDigest = std::string(64, 'd');
  other.generationDigest = std::string(64, 'e');
  TranscriptReader::RecordStore::save(other, package);

  // The library is laid out a moment after it becomes the window's content.
  QWidget* card = waitForShown(QStringLiteral("dezuza.library.card"), &program.window);
  ASSERT_NE(card, nullptr) << "the session's card is not shown in the library";
  ASSERT_TRUE(doubleClickAt(card));
  ASSERT_TRUE(program.serve([&] {
    const auto flow = program.model().flow.get();
    const DezuzaModel& model = program.model();
    // Opened and settled: its run and its clipping worker have ended.
    return flow && flow != left && flow->isTerminal() && flow->moments.get().size() == 2 &&
           !flow->outdatedSourceIDs().empty() && (!model.runTask || model.runTask->isDone()) &&
           (!model.clippingWorkerTask || model.clippingWorkerTask->isDone());
  }));
  const auto reopened = program.model().flow.get();

  // The clip shown before: its editor is that of the session opened.
  ASSERT_TRUE(clickRowOf(program, first));
  EXPECT_NE(loadedEditorOf(program, first), nullptr) << "the clip shown before the session was left loads no editor";
  // The recording's other clip, its end dragged four seconds earlier.
  ASSERT_TRUE(clickRowOf(program, second));
  const auto editor = loadedEditorOf(program, second);
  ASSERT_NE(editor, nullptr);
  const double end = editor->edit.get().trimEnd;
  auto* timeline = program.window.findChild<DezuzaTrimTimeline*>();
  ASSERT_NE(timeline, nullptr);
  QWidget* track = timeline->track();
  ASSERT_TRUE(track && track->isVisible());
  const auto layout = timeline->model().trackLayout(track->width());
  const double pointsPerSecond =
      track->width() / (timeline->model().activeWindow().end - timeline->model().activeWindow().start);
  const int from = static_cast<int>(layout.outX - 3);
  ASSERT_TRUE(dragAcross(track, QPoint(from, track->height() / 2),
                         QPoint(from - static_cast<int>(4 * pointsPerSecond), track->height() / 2), 4));
  const double trimmed = editor->edit.get().trimEnd;
  ASSERT_LT(trimmed, end - 2) << "the drag trimmed nothing";
  EXPECT_EQ(shownEnd(program, second), trimmed) << "the clip's row does not show the trim";
  const auto saved = reopened->presentationEdits.get();
  EXPECT_TRUE(saved.contains(second) && saved.at(second).trimEnd == trimmed)
      << "the trim went to another session than the one shown";

  // Re-read: the recording read again, the edited clip kept with its trim.
  ASSERT_TRUE(program.serve([&] { return reopened->isTerminal(); }, 30s))
      << "the trim left the session working: " << flowState(*reopened);
  ASSERT_TRUE(clickOn(QStringLiteral("dezuza.rereadOutdated"), &program.window));
  EXPECT_TRUE(program.serve([&] { return !reopened->isTerminal() || reopened->outdatedSourceIDs().empty(); }, 5s))
      << "the Re-read button started no reading";
  ASSERT_TRUE(program.serve([&] { return reopened->isTerminal() && reopened->outdatedSourceIDs().empty(); }, 60s))
      << "the Re-read did not end as read: " << flowState(*reopened);
  ASSERT_EQ(reopened->phase(), DezuzaFlow::Phase::complete);
  const auto& moments = reopened->moments.get();
  const auto kept =
      std::find_if(moments.begin(), moments.end(), [&](const auto& moment) { return moment.id() == second; });
  ASSERT_NE(kept, moments.end()) << "the Re-read replaced the edited clip";
  EXPECT_EQ(shownEnd(program, second), trimmed);
}

// A task of the loop that answers no stop: it ends once `held` is resumed.
Task<void> heldUntilResumed(std::shared_ptr<FirstResume> held) { co_await *held; }

// A camera that recorded no sound, dropped with two recorders (the mock
// transcriber gives every recording the same words, so neither recorder
// stands out by its words and matching turns to the sound both recorded):
// what the window says of the camera, read off its picture as a person reads
// it, and the buttons it offers. Nothing says that matching failed, that the
// camera plays its own sound or that a retry would help; the camera's clips
// are found all the same, and the window says in words that it has no sound
// and that its clips are silent.
TEST_F(ProgramSessionTest, ACameraWithoutSoundIsToldItHasNoneAndOffersNoRetryThatCannotWork) {
  Program program(scratch.path() / "Projects");
  program.window.resize(1300, 820);
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::dropZone; }));
  const fs::path camera = dedava::testing::testMedia(
      "program-session-noaudio.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=45", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const fs::path lapel = dedava::testing::testMedia("program-session-lapel.wav",
                                                    {"-f", "lavfi", "-i", "sine=f=330:d=45", "-c:a", "pcm_s16le"});
  const fs::path boom = dedava::testing::testMedia("program-session-boom.wav",
                                                   {"-f", "lavfi", "-i", "sine=f=440:d=45", "-c:a", "pcm_s16le"});
  EXPECT_TRUE(dropFiles("dezuza.dropZone", &program.window, {camera, lapel, boom}));
  // Settled: the run and the clip finding over, the camera's audio decided
  // (or its matching given up).
  const auto cameraAudioSettled = [&] {
    const Project* project = program.model().currentProject();
    if (!project) return false;
    for (const SourceAsset& recording : project->sourceAssets) {
      if (recording.displayName != camera.filename().string()) continue;
      using State = SourceAsset::AutomaticAudioSelectionState;
      return recording.automaticAudioSelectionState == State::selected ||
             recording.automaticAudioSelectionState == State::skipped ||
             recording.failedProcessingPhase == SourceProcessingPhase::selectAudioSource;
    }
    return false;
  };
  ASSERT_TRUE(program.serve([&] {
    const auto flow = program.model().flow.get();
    const DezuzaModel& model = program.model();
    return flow && flow->isTerminal() && (!model.runTask || model.runTask->isDone()) &&
           (!model.clippingWorkerTask || model.clippingWorkerTask->isDone()) && cameraAudioSettled();
  }));
  pump();
  const auto flow = program.model().flow.get();
  EXPECT_EQ(flow->phase(), DezuzaFlow::Phase::complete);
  const auto& moments = flow->moments.get();
  EXPECT_TRUE(std::any_of(moments.begin(), moments.end(), [&](const DezuzaMoment& moment) {
    return moment.sourceName == camera.filename().string();
  })) << "the camera's clips were not found";

  // The clip's header names its recording whole beside the export buttons,
  // once its edits are loaded and its settings stand beside it.
  ASSERT_TRUE(program.serve(
      [&] {
        auto* exportClip = shownByName(QStringLiteral("dezuza.detail.export"), &program.window);
        return exportClip && exportClip->isEnabled();
      },
      60s))
      << "the clip's edits did not load";
  pump();
  auto* subtitle = findByName<QLabel>("dezuza.detail.subtitle", &program.window);
  ASSERT_TRUE(subtitle && subtitle->isVisible());
  const QRect room = subtitle->contentsRect();
  const QRect needed =
      subtitle->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, subtitle->text());
  EXPECT_TRUE(needed.width() <= room.width() && needed.height() <= room.height())
      << subtitle->text().toStdString() << " needs " << needed.width() << " x " << needed.height() << " and has "
      << room.width() << " x " << room.height();

  // The session's problems unfolded, as a person opens them.
  auto* problems = findByName<QToolButton>("dezuza.flowProblems", &program.window);
  ASSERT_TRUE(problems && problems->isVisible()) << "no problem is shown for the session";
  ASSERT_TRUE(clickAt(problems));
  pump();
  std::vector<std::string> buttons;
  for (auto* button : program.window.findChildren<QAbstractButton*>()) {
    if (button->isVisible()) buttons.push_back(button->text().toStdString());
  }
  const QImage screen = program.window.grab().toImage();
  keepScreenshot(screen, "ProgramSessionTest.ACameraWithoutSound");
  const std::string read = readScreenText(screen);
  EXPECT_EQ(read.find("failed"), std::string::npos) << read;
  EXPECT_EQ(read.find("own audio"), std::string::npos) << read;
  EXPECT_EQ(read.find("retried"), std::string::npos) << read;
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Retry Audio Matching"), 0) << joined(buttons, " | ");
  EXPECT_TRUE(std::none_of(buttons.begin(), buttons.end(), [](const std::string& title) {
    return title.starts_with("Retry");
  })) << joined(buttons, " | ");
  // The note as drawn, enlarged twice for the recogniser (the window's small print).
  auto* lines = findByName<QWidget>("dezuza.flowProblems.lines", &program.window);
  ASSERT_TRUE(lines && lines->isVisible());
  const QImage note = lines->grab().toImage();
  std::string said = readScreenText(note.scaled(note.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  std::replace(said.begin(), said.end(), '\n', ' ');
  EXPECT_NE(said.find("program-session-noaudio.mp4 has no sound of its own, so no recorder can be matched to it: its "
                      "clips are silent."),
            std::string::npos)
      << said;
}

// The program ends its session once: a task that never ends holds that end
// for the session's one limit, not once for the program and again for the
// session.
TEST_F(ProgramSessionTest, ATaskThatNeverEndsHoldsTheEndOfTheSessionForItsLimitOnce) {
  Program program(scratch.path() / "Projects");
  ASSERT_TRUE(program.serve([&] { return program.rootView().content() == Content::dropZone; }));
  auto held = std::make_shared<FirstResume>();
  const Job<void> stuck = spawn(program.main, heldUntilResumed(held));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_GE(program.session->shutdown(), 1u) << "the task that never ends was not counted";
  EXPECT_EQ(program.session->shutdown(), 0u) << "the session was shut down again";
  program.session.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, DezuzaProgramEnd::liveJobsLimit) << "the end of the session did not wait for its tasks";
  EXPECT_LT(took, 2 * DezuzaProgramEnd::liveJobsLimit) << "the loop was served for the limit more than once";
  EXPECT_FALSE(stuck.isDone());
  held->resume(true);
  EXPECT_TRUE(program.serve([&] { return stuck.isDone(); }, 10s));
}

}  // namespace
}  // namespace dedava::dezuza::testing
