// The program's own window for the screen tests of app_window_tests: the
// real DezuzaProgramSession in mock mode, in the program's window with its
// menu bar and the appearance the View menu chooses, on a private X server,
// over a library of three sessions in a scratch home. A test gives the
// screen's size (each suite runs in a process of its own, with one X server)
// and says whether the window is maximised on it.
#pragma once

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "library/tests/library_fixture.h"
#include "look/appearance_choice.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include "app/qt/dezuza_app_window.h"
#include "app/qt/dezuza_program_menus.h"
#include "app/qt/dezuza_program_session.h"
#include "async/background_pool.h"
#include "libraryscreen/qt/dezuza_library_card.h"
#include "libraryscreen/qt/dezuza_library_screen.h"
#include "look/qt/dezuza_appearance_service.h"
#include "look/qt/dezuza_qt_main_executor.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "testsupport/person.h"
#include "testsupport/test_time.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace dedava::dezuza::testing {

// The program's environment, one per test program (the settings store is
// found once per process): a scratch home and XDG folders (its runtime
// folder among them), mock services whose reader answers with two clips,
// the memory of a machine above every floor, and a library of three
// sessions.
struct ProgramHome {
  ProgramHome() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    for (const char* place : {"config", "data", "cache", "state"}) fs::create_directories(library.scratch() / place);
    const std::pair<const char*, std::string> values[] = {
        {"HOME", library.scratch().string()},
        {"XDG_CONFIG_HOME", (library.scratch() / "config").string()},
        {"XDG_DATA_HOME", (library.scratch() / "data").string()},
        {"XDG_CACHE_HOME", (library.scratch() / "cache").string()},
        {"XDG_STATE_HOME", (library.scratch() / "state").string()},
        {"XDG_RUNTIME_DIR", runtime.path().string()},
        {"DEDAVA_LIBRARY_ROOT", library.root().string()},
        {"DEDAVA_USE_MOCKS", "1"},
        {"DEDAVA_CANNED_LLM_RESPONSE", dedava::testing::twoClipReaderAnswer},
        {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
    };
    for (const auto& [name, value] : values) ::setenv(name, value.c_str(), 1);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Newest first on the screen: Morning Talk, Panel, Workshop.
    const std::pair<const char*, std::chrono::seconds> sessions[] = {
        {"Workshop", 3h}, {"Panel", 2h}, {"Morning Talk", 1h}};
    for (const auto& [name, age] : sessions) {
      library.session(
          name, dedava::testing::sampleProject(Uuid::random(), name, {library.recording(std::string(name) + ".mp4")}),
          (now - age).count());
    }
  }
  LibraryFixture library;
  // The sound server's client keeps its folder in it, where without one it
  // leaves it in the temporary folder.
  dedava::testing::RuntimeFolder runtime;
};

// The screen the window shows on, and how.
struct ProgramWindowPlacement {
  QSize screen{PrivateXServer::screenWidth, PrivateXServer::screenHeight};
  // Maximised: the window takes the screen's whole room, as a window
  // manager gives a maximised window; else 1280 × 860 at the top left.
  bool maximised = false;
};

// The program's session in the program's window with its menu bar (and the
// appearance the View menu chooses), shown on the screen and active.
class ProgramWindow {
 public:
  explicit ProgramWindow(ProgramWindowPlacement placement = {}) {
    screenApplication(placement.screen);
    static ProgramHome home;
    // Each test starts in the light appearance, whatever the last one chose.
    SettingsStore::standard().setString(std::string(AppearanceSetting::defaultsKey), "light");
    DezuzaTheme::apply(Appearance::light);
    appearance_ = std::make_unique<DezuzaAppearanceService>(SettingsStore::standard());
    appearance_->start();
    window_ = std::make_unique<DezuzaAppWindow>([] {});
    menus_ = std::make_unique<DezuzaProgramMenus>(*window_, SettingsStore::standard(), *appearance_,
                                                  DezuzaProgramMenus::Program{});
    loop_ = std::make_shared<QtMainExecutor>();
    installMainExecutor(loop_);
    session_ = std::make_unique<DezuzaProgramSession>(*loop_, background_, std::vector<std::string>{"zareve-veduri"},
                                                      [this]() -> QWidget* { return window_.get(); });
    window_->setContent(session_->mainWindow());
    menus_->attach(*session_);
    if (placement.maximised) {
      // No window manager runs on the test's server: the window takes the
      // room a maximised window gets itself.
      window_->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
      window_->showMaximized();
    } else {
      window_->move(0, 0);
      window_->resize(1280, 860);
      window_->show();
    }
    window_->activateWindow();
    EXPECT_TRUE(pumpUntil([&] {
      return window_->windowHandle() && window_->windowHandle()->isExposed() && window_->isActiveWindow();
    })) << "the program's window never showed active";
    if (placement.maximised) {
      // Once it shows, as a window manager keeps a maximised window in the
      // room (no smaller than the window's least size).
      window_->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
      pump();
    }
  }
  ~ProgramWindow() {
    // As the program ends: the menus let the session go, its window goes,
    // its work is stopped and its tasks ended while the session they work on
    // still lives.
    menus_->detach();
    session_->shutdown();
    session_.reset();
    pump();
    menus_.reset();
    window_.reset();
    pump();
  }

  // The program's window, with its menu bar.
  DezuzaAppWindow* window() const { return window_.get(); }
  DezuzaRootViewModel& root() const { return *session_->root(); }
  DezuzaModel& model() const { return *session_->model(); }
  DezuzaLibraryScreen* libraryScreen() const { return window()->findChild<DezuzaLibraryScreen*>(); }

  // A key pressed where the keyboard is, as the window system delivers it.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_TRUE(pressKey(key, modifiers));
    pump();
  }

  // The library's cards as the screen shows them, in reading order.
  std::vector<DezuzaLibraryCardCell*> cardsInOrder() const {
    std::vector<DezuzaLibraryCardCell*> cards;
    for (const auto& section : libraryScreen()->model().sections()) {
      for (const DezuzaLibraryEntry& entry : section.entries) cards.push_back(libraryScreen()->cell(entry.id()));
    }
    return cards;
  }

  // A forty-second recording with a picture and a tone: longer than the mock
  // transcript, so the canned reader answer finds its clips in it.
  static std::filesystem::path fortySecondRecording() {
    return dedava::testing::testMedia(
        "window-dark.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f", "lavfi", "-i",
                            "sine=f=440:d=40", "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  }

  // A forty-second recording with a picture and a tone of that pitch (its
  // own content: recordings of one content are imported once).
  static std::filesystem::path toneRecording(int tone) {
    return dedava::testing::testMedia("window-tone-" + std::to_string(tone) + ".mp4",
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f", "lavfi",
                                       "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest", "-c:v", "libx264",
                                       "-c:a", "aac", "-pix_fmt", "yuv420p"});
  }

  // The recordings dropped on the library and their session run (the
  // reader's answer gives two clips in each): true once the list shows them.
  ::testing::AssertionResult finishSession(const std::vector<std::filesystem::path>& recordings) {
    using namespace std::chrono_literals;
    if (!pumpUntil([&] { return libraryScreen() && libraryScreen()->isVisible(); }, withinTestTime(60s))) {
      return ::testing::AssertionFailure() << "the library never showed";
    }
    if (auto dropped = dropFiles(QStringLiteral("dezuza.library.screen"), window(), recordings); !dropped) {
      return dropped;
    }
    const std::size_t clips = 2 * recordings.size();
    if (!pumpUntil(
            [&] {
              const auto flow = model().flow.get();
              return flow && flow->isTerminal() && flow->moments.get().size() == clips;
            },
            withinTestTime(240s))) {
      return ::testing::AssertionFailure() << "the session did not find its " << clips << " clips";
    }
    auto* list = clipList();
    if (!list ||
        !pumpUntil(
            [&] { return list->isVisible() && !list->rowRect(QString("dezuza.momentRow.%1").arg(clips)).isEmpty(); },
            withinTestTime(30s))) {
      return ::testing::AssertionFailure() << "the clip list never showed its clips";
    }
    pump();
    return ::testing::AssertionSuccess();
  }

  // The sidebar's clip list.
  DezuzaMomentListView* clipList() const { return window()->findChild<DezuzaMomentListView*>(); }

  // The session of the recording (the forty-second one unless given; a test
  // that opens a second session in its process gives another, or the drop
  // reopens the first) finished and its first clip clicked in the list: true
  // once the clip screen shows whole (its Play All, its timeline's scope and
  // the inspector's sections) with the recording in its player (Play enabled).
  ::testing::AssertionResult openFirstClip(const std::filesystem::path& recording = fortySecondRecording()) {
    using namespace std::chrono_literals;
    if (auto finished = finishSession({recording}); !finished) return finished;
    auto* list = clipList();
    if (auto clicked =
            clickAt(list->listView()->viewport(), list->rowRect(QStringLiteral("dezuza.momentRow.1")).center());
        !clicked) {
      return clicked;
    }
    const bool whole = pumpUntil(
        [&] {
          for (const char* name :
               {"dezuza.detail.playAll", "dezuza.detail.timelineScope", "dezuza.inspector.section"}) {
            QWidget* control = findByName(name, window());
            if (!control || !control->isVisible()) return false;
          }
          QWidget* play = findByName(QStringLiteral("dezuza.detail.playClip"), window());
          return play && play->isEnabled();
        },
        withinTestTime(60s));
    pump();
    if (!whole) return ::testing::AssertionFailure() << "the clip screen never showed whole with its recording";
    return ::testing::AssertionSuccess();
  }

 private:
  std::unique_ptr<DezuzaAppearanceService> appearance_;
  std::unique_ptr<DezuzaAppWindow> window_;
  std::unique_ptr<DezuzaProgramMenus> menus_;
  std::shared_ptr<QtMainExecutor> loop_;
  BackgroundPool background_{2};
  std::unique_ptr<DezuzaProgramSession> session_;
};

// Pixels of the widget's rectangle on the screen that are light enough to be
// read on a dark canvas (HSL lightness at least 150 of 255).
inline int lightPixels(const QImage& screen, QWidget* widget) {
  const QImage area = screen.copy(screenRectangle(widget));
  int light = 0;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      if (area.pixelColor(x, y).lightness() >= 150) ++light;
    }
  }
  return light;
}

// The screen as the server shows it, once it gives a picture; none when it never does.
inline QImage grabbedScreen() {
  QImage screen;
  pumpUntil([&] {
    screen = grabScreen();
    return !screen.isNull();
  });
  return screen;
}

// The screen once what it shows has settled (a scroll that glides, a
// player's first frame): two pictures a tenth of a second apart alike.
inline QImage settledScreen() {
  QImage previous = grabbedScreen();
  QImage screen;
  pumpUntil([&] {
    QEventLoop wait;
    QTimer::singleShot(100, &wait, &QEventLoop::quit);
    wait.exec();
    screen = grabScreen();
    const bool settled = !screen.isNull() && screen == previous;
    previous = screen;
    return settled;
  });
  return screen;
}

}  // namespace dedava::dezuza::testing
