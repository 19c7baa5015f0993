// Quitting while each long operation runs: reading, ordering, a preview
// copy waiting for the build slot, a Locate walk, an export's analysis and
// the check of a remote service key (held by a service of this test's own).
// For each this test program starts itself again as the program (the real
// window and session, mock services, the canned reader answer) on the
// private X server; inside it a driver starts the operation as a person does
// and says when it runs, the test outside then sends SIGTERM, and the program
// must end within 15 seconds with 0, no thread or child of it left, and its
// session saved. Under the sanitizers a report ends the program with an
// error, so that fails too.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"
#include "llmserving/mock_llama_client.h"
#include "runtime/settings_store.h"
#include "remotellm/openrouter_endpoint.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/loopback_server.h"
#include "testsupport/test_media.h"

#include "app/qt/tests/program_driver.h"
#include "app/qt/tests/program_folders.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace dezuza::testing {
namespace {

using namespace std::chrono_literals;

// Set in the copy of this test program that plays the program: the
// operation's name, and the recordings one a line.
constexpr const char* operationVariable = "ZAREVE_QUIT_STRESS_OPERATION";
constexpr const char* recordingsVariable = "ZAREVE_QUIT_STRESS_RECORDINGS";
constexpr int recordingCount = 2;  // two clips each
constexpr int clipCount = 2 * recordingCount;
constexpr auto quitLimit = 15s;

// The recordings a run opens.
enum class Recordings {
  // Short videos with a tone each.
  videos,
  // The same, copied into the run's home ("Recordings"), so the run may move
  // them; beside them a folder ("Elsewhere") of many files to search.
  movableVideos,
  // Long audio of four channels in WAV files: the channels are taken as
  // discrete, so each needs a preview copy, and the copies are made one at a time.
  fourChannelAudio,
  // Camera-sized videos: large enough for the picture detectors to spread
  // their work over worker threads.
  cameraVideos,
};

struct Operation {
  std::string name;
  Recordings recordings = Recordings::videos;
  // The model request the mock keeps waiting, so the run is caught in it.
  std::optional<dedava::MockLlamaClient::RequestKind> heldRequest;
  // The log line, seen inside the program, that says the operation runs.
  std::function<bool(const std::string&)> runsWhenLogged;
  // Inside the program, on its loop: starts the operation.
  std::function<void()> drive = [] {};
  // The remote key check goes to a service of the test that holds it.
  bool heldKeyCheck = false;
};

bool startsWith(const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; }

// The run's home, where movable recordings and the folder to search are.
fs::path home() { return std::getenv("HOME") ? fs::path(std::getenv("HOME")) : fs::path(); }

QAction* actionTitled(const QList<QAction*>& actions, const QString& title) {
  for (QAction* action : actions) {
    if (action->text().remove(QLatin1Char('&')) == title) return action;
  }
  return nullptr;
}

// The shown main window of the program.
QMainWindow* mainWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<QMainWindow*>(top); main && main->isVisible()) return main;
  }
  return nullptr;
}

// Opens the menu of this title in the main window's menu bar; false while
// the window or the menu is not there yet.
bool openMenu(const QString& title) {
  QMainWindow* window = mainWindow();
  if (!window || !window->menuBar()) return false;
  QMenuBar* bar = window->menuBar();
  QAction* menu = actionTitled(bar->actions(), title);
  if (!menu) return false;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu).center());
  return true;
}

// Once every clip is listed: Edit > Settings…, the remote AI mode, a key
// typed into the key form and Save Key, as a person does them; the check
// runs once the form shows its spinner.
void driveKeyCheck() {
  auto* timer = new QTimer(qApp);
  auto step = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (*step == 0) {
      if (listShowsClips(clipCount) && openMenu(QStringLiteral("Edit"))) *step = 1;
    } else if (*step == 1) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QAction* settings = actionTitled(menu->actions(), QStringLiteral("Settings\u2026"));
      if (!settings) return;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(settings).center());
      *step = 2;
    } else if (*step == 2) {
      auto* remote = shownByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"));
      if (!remote) return;
      if (remote->isChecked()) {
        *step = 3;
        return;
      }
      // On the button's text: the row is wider than what takes the click.
      QStyleOptionButton option;
      option.initFrom(remote);
      option.text = remote->text();
      const QRect hit = remote->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, remote);
      QTest::mouseClick(remote, Qt::LeftButton, {}, hit.center());
    } else if (*step == 3) {
      auto* field = shownByName<QLineEdit>(QStringLiteral("dezuza.openRouterKey.field"));
      if (!field) return;
      clickCentre(field);
      QTest::keyClicks(field, QStringLiteral("sk-or-v1-quit-stress"));
      *step = 4;
    } else if (*step == 4) {
      auto* save = shownByName<QPushButton>(QStringLiteral("dezuza.openRouterKey.save"));
      if (!save || !save->isEnabled()) return;
      clickCentre(save);
      *step = 5;
    } else {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        for (auto* spinner : top->findChildren<QProgressBar*>()) {
          if (spinner->isVisible() && spinner->accessibleName().startsWith(QStringLiteral("Checking the key"))) {
            announce("operation running");
            timer->stop();
            return;
          }
        }
      }
    }
  });
  timer->start(200);
}

// A remote service on 127.0.0.1 whose key check never finishes until the
// test is over: it answers a space four times a second, so the check never
// sees a silence long enough to give up by itself, and it notes when the
// program hangs up.
class HeldKeyCheck {
 public:
  HeldKeyCheck() {
    server_.server().Get("/api/v1/key", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        ++received_;
      }
      changed_.notify_all();
      response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(250), [this] { return released_; })) {
          sink.done();
          return true;
        }
        lock.unlock();
        if (sink.write(" ", 1)) return true;
        lock.lock();
        if (!hungUp_) hungUp_ = std::chrono::steady_clock::now();
        changed_.notify_all();
        return false;
      });
    });
    server_.start();
  }
  ~HeldKeyCheck() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }
  std::string endpoint() const { return server_.url("/api/v1"); }
  // Whether a check arrived within the limit.
  bool received(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return received_ > 0; });
  }
  // When the program hung up on the held check, waiting up to the limit.
  std::optional<std::chrono::steady_clock::time_point> hungUp(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return hungUp_.has_value(); });
    return hungUp_;
  }

 private:
  dedava::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  bool released_ = false;
  std::optional<std::chrono::steady_clock::time_point> hungUp_;
};

// Once every clip is listed, the first recording goes into the folder to
// search; File > Locate Missing Recordings… once the program offers it (the
// menu is opened again until then), and the folder typed into the panel;
// the walk runs once the panel has gone.
void driveLocate() {
  auto* timer = new QTimer(qApp);
  auto step = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (*step == 0) {
      if (!listShowsClips(clipCount)) return;
      const fs::path first = home() / "Recordings" / "quit-stress-500.mp4";
      fs::create_directories(home() / "Elsewhere" / "found");
      fs::rename(first, home() / "Elsewhere" / "found" / first.filename());
      *step = 1;
    } else if (*step == 1) {
      if (openMenu(QStringLiteral("File"))) *step = 2;
    } else if (*step == 2) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      QAction* locate = actionTitled(menu->actions(), QStringLiteral("Locate Missing Recordings\u2026"));
      if (!locate || !locate->isEnabled()) {
        QTest::keyClick(menu, Qt::Key_Escape);
        *step = 1;
        return;
      }
      // The panel runs its own loop: the click goes from a loop turn of its own.
      const QPoint at = menu->actionGeometry(locate).center();
      QTimer::singleShot(0, menu, [menu, at] { QTest::mouseClick(menu, Qt::LeftButton, {}, at); });
      *step = 3;
    } else if (*step == 3) {
      auto* panel = shownByName<QFileDialog>(QStringLiteral("dezuza.openPanel"));
      auto* name = panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
      if (!name || !name->isVisible()) return;
      QTest::keyClicks(name, QString::fromStdString((home() / "Elsewhere").string()));
      QTest::keyClick(name, Qt::Key_Return);
      *step = 4;
    } else if (!shownByName<QFileDialog>(QStringLiteral("dezuza.openPanel"))) {
      // The panel took the folder: the walk has begun.
      announce("operation running");
      timer->stop();
    }
  });
  timer->start(200);
}

// Once every clip is listed and the shown clip's framing is worked out (its
// Layout button shows), Back to Library; the library then makes the session's
// poster. What the clip screen and the library started runs on past them
// (worker threads, the posters' queue) until the program ends it.
void driveBackToTheLibrary() {
  auto* timer = new QTimer(qApp);
  auto step = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (*step == 0) {
      if (!listShowsClips(clipCount) || !shownByName<QPushButton>(QStringLiteral("dezuza.detail.framingLayout"))) {
        return;
      }
      QToolButton* back = shownToolButton(QStringLiteral("Back to Library"));
      if (!back) return;
      clickCentre(back);
      *step = 1;
    } else {
      const char* root = std::getenv("DEDAVA_LIBRARY_ROOT");
      std::error_code error;
      for (fs::recursive_directory_iterator it(root ? root : "", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == "library-thumbnail.jpg") {
          announce("operation running");
          timer->stop();
          return;
        }
      }
    }
  });
  timer->start(200);
}

const std::vector<Operation>& operations() {
  using Kind = dedava::MockLlamaClient::RequestKind;
  static const std::vector<Operation> table{
      {"reading", Recordings::videos, Kind::reading,
       [](const std::string& line) { return line == dedava::MockLlamaClient::heldLogLine(Kind::reading); }},
      {"ordering", Recordings::videos, Kind::ordering,
       [](const std::string& line) { return line == dedava::MockLlamaClient::heldLogLine(Kind::ordering); }},
      {"a preview copy waiting for its slot", Recordings::fourChannelAudio, std::nullopt,
       [](const std::string& line) {
         return startsWith(line, "Preview copy: ") && line.find(" waits for the build slot") != std::string::npos;
       }},
      {"a Locate walk", Recordings::movableVideos, std::nullopt, nullptr, driveLocate},
      // The sheet's Export starts the framing analysis of the first clip at once.
      {"an export's analysis", Recordings::videos, std::nullopt, nullptr,
       [] { driveExportAll(clipCount, [] { announce("operation running"); }); }},
      {"a key check", Recordings::videos, std::nullopt, nullptr, driveKeyCheck, true},
      {"the library after a clip", Recordings::cameraVideos, std::nullopt, nullptr, driveBackToTheLibrary},
  };
  return table;
}

const Operation& operationNamed(const std::string& name) {
  for (const auto& operation : operations()) {
    if (operation.name == name) return operation;
  }
  throw std::invalid_argument("no operation named " + name);
}

// The copy that plays the program for one operation.
int playDuring(const Operation& operation, const std::vector<std::string>& recordings) {
  if (operation.runsWhenLogged) {
    dedava::CoreLog::setSinkForTesting([&operation, told = std::make_shared<std::atomic<bool>>(false)](
                                           const std::string& line) {
      std::fputs(line.c_str(), stderr);
      const std::string text = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
      if (operation.runsWhenLogged(text) && !told->exchange(true)) announce("operation running");
    });
  }
  const int status = playTheProgram(recordings, operation.drive);
  dedava::CoreLog::setSinkForTesting({});
  return status;
}

// Many files in many folders, none of them a recording.
void fillWithFiles(const fs::path& folder) {
  for (int inner = 0; inner < 200; ++inner) {
    const fs::path place = folder / ("folder-" + std::to_string(inner));
    fs::create_directories(place);
    for (int file = 0; file < 100; ++file) std::ofstream(place / ("note-" + std::to_string(file) + ".txt")) << file;
  }
}

std::vector<std::string> recordingsMade(Recordings kind, const fs::path& home) {
  std::vector<std::string> made;
  if (kind == Recordings::movableVideos) {
    fs::create_directories(home / "Recordings");
    for (const auto& video : recordingsMade(Recordings::videos, home)) {
      const fs::path copy = home / "Recordings" / fs::path(video).filename();
      fs::copy_file(video, copy);
      made.push_back(copy.string());
    }
    fillWithFiles(home / "Elsewhere");
    return made;
  }
  for (int index = 0; index < recordingCount + (kind == Recordings::fourChannelAudio ? 1 : 0); ++index) {
    const std::string tone = std::to_string(500 + 60 * index);  // a content of its own: copies would be dropped
    if (kind == Recordings::videos || kind == Recordings::cameraVideos) {
      const bool camera = kind == Recordings::cameraVideos;
      made.push_back(dedava::testing::testMedia(
                         "quit-stress-" + tone + (camera ? "-camera" : "") + ".mp4",
                         {"-f", "lavfi", "-i",
                          std::string("testsrc2=size=") + (camera ? "640x360" : "160x90") + ":rate=10:duration=30",
                          "-f", "lavfi", "-i", "sine=f=" + tone + ":d=30", "-shortest", "-c:v", "libx264", "-c:a",
                          "aac", "-pix_fmt", "yuv420p"})
                         .string());
    } else {
      made.push_back(dedava::testing::testMedia("quit-stress-" + tone + "-four-channels.wav",
                                                {"-f", "lavfi", "-i", "sine=f=" + tone + ":d=600:sample_rate=8000",
                                                 "-ac", "4", "-c:a", "pcm_s16le"})
                         .string());
    }
  }
  return made;
}

// The saved session lists every recording.
void expectSessionSaved(const fs::path& library, const std::vector<std::string>& recordings) {
  const auto record = sessionRecord(library);
  ASSERT_TRUE(record) << "no session was saved under " << library;
  std::ifstream file(*record, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  EXPECT_NO_THROW((void)dedava::parseJson(text)) << *record;
  for (const auto& recording : recordings) {
    EXPECT_NE(text.find(fs::path(recording).filename().string()), std::string::npos)
        << fs::path(recording).filename() << " is not in " << *record;
  }
}

void quitDuring(const Operation& operation) {
  ProgramFolders folders("quit-stress");
  const std::vector<std::string> recordings = recordingsMade(operation.recordings, folders.folder.path());
  // An export starts in the folder the last export went to.
  const fs::path exportFolder = folders.folder.path() / "Exports";
  fs::create_directories(exportFolder);
  dedava::SettingsStore(folders.folder.path() / "config" / "zareve-veduri" / "settings.json")
      .setString(std::string(dezuza::DezuzaExportFolderChooser::lastFolderKey), exportFolder.string());
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  if (operation.heldRequest) {
    environment[dedava::MockLlamaClient::heldRequestVariable] =
        std::string(dedava::MockLlamaClient::toString(*operation.heldRequest));
  }
  std::optional<HeldKeyCheck> keyCheck;
  if (operation.heldKeyCheck) {
    keyCheck.emplace();
    environment[std::string(dedava::OpenRouterEndpoint::launchKey)] = keyCheck->endpoint();
    // No keyring: a session bus that is not there (never one started on demand).
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folders.folder.path() / "no-bus").string();
  }
  environment[operationVariable] = operation.name;
  std::string list;
  for (const auto& recording : recordings) list += recording + "\n";
  environment[recordingsVariable] = list;
  dedava::ProcessSpec spec = folders.spec(environment);
  spec.executable = fs::read_symlink("/proc/self/exe").string();
  spec.arguments = {"--gtest_filter=ProgramQuitStress.*"};
  LineReadingChild program(spec);

  const auto running = program.waitForLine(
      [](const std::string& line) { return line == "operation running" || line.rfind("ended with ", 0) == 0; },
      120000ms);
  if (running != "operation running") {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuitStress.NotRunning"));
    FAIL() << "the operation never ran: " << program.process().standardErrorTail();
  }
  if (keyCheck && !keyCheck->received(60000ms)) {
    FAIL() << "the key check never reached the test's service: " << program.process().standardErrorTail();
  }
  const auto signalled = std::chrono::steady_clock::now();
  const auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        quitLimit - (std::chrono::steady_clock::now() - signalled)),
                    0ms);
  };
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  std::optional<std::string> ended;
  std::vector<std::string> threadsLeft;
  while (!ended) {
    const auto next = program.waitForAnyLine(left());
    if (!next) break;
    if (next->rfind("threads left: ", 0) == 0) threadsLeft.push_back(*next);
    if (next->rfind("ended with ", 0) == 0) ended = next;
  }
  const auto exit = program.process().waitFor(std::max(left(), 1000ms));
  ASSERT_TRUE(exit) << "still running " << quitLimit.count() << " s after SIGTERM: "
                    << program.process().standardErrorTail();
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("quit during %s: ended %.1f s after SIGTERM\n", operation.name.c_str(), took);
  EXPECT_LT(took, std::chrono::duration<double>(quitLimit).count());
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
  EXPECT_EQ(ended, "ended with 0") << program.process().standardErrorTail();
  EXPECT_TRUE(threadsLeft.empty()) << threadsLeft.front() << "\n" << program.process().standardErrorTail();
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  if (keyCheck) {
    // The quit gives the check up with the helpers (2.5 s), not when the
    // check's own 15 s run out.
    const auto hungUp = keyCheck->hungUp(2000ms);
    ASSERT_TRUE(hungUp) << "the program never hung up on the key check";
    EXPECT_LT(std::chrono::duration<double>(*hungUp - signalled).count(), 2.5);
  }
  expectSessionSaved(folders.library(), recordings);
}

TEST(ProgramQuitStress, SigtermDuringEachLongOperationEndsTheProgramWithItsSessionSaved) {
  if (const char* child = std::getenv(operationVariable)) {
    std::vector<std::string> recordings;
    std::stringstream list(std::getenv(recordingsVariable) ? std::getenv(recordingsVariable) : "");
    for (std::string line; std::getline(list, line, '\n');) recordings.push_back(line);
    EXPECT_EQ(playDuring(operationNamed(child), recordings), 0);
    return;
  }
  screenApplication();
  for (const auto& operation : operations()) {
    SCOPED_TRACE(operation.name);
    quitDuring(operation);
  }
}

}  // namespace
}  // namespace dezuza::testing
