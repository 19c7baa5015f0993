// The built program on a private X server. With mock services and an empty
// library it passes the first-run gate: one window "Zareve Veduri" of
// 1440 × 900, mostly the canvas colour, with the accent of "Open Recording…"
// and the drop zone's texts read back from the screen by the text recogniser;
// the scripted quit ends it with status 0 and leaves no process behind, and no
// thread of its own outlives its main, also when it quits during a run. With
// real services and no models it stays at the gate's welcome, and SIGTERM ends
// it at once with 0, also when it comes the moment the program answers on its
// socket, before its window exists; carrying no pins for its model files, it
// names them with the folders to put them in by hand and offers no download,
// with Check Again whole in its window of 1440 × 900 and of 1280 × 720, where
// a click at it checks again.
// Below the memory floor, "Run on This Computer Anyway" that a broken
// settings file cannot keep still lets the session of a recording find its
// clips. With mock services and a recording named on its command line it
// opens a session; SIGTERM then saves the session's record
// (whose copy on disk is behind the one on screen) before the program ends
// with 0. Without a login manager the program says once that nothing keeps the
// computer awake. A second launch hands its recordings to the first (here: to a
// listener of this test) and ends with 0; once the first is ending, a launch
// opens its recordings itself. A FIFO or a link to a device is refused by a
// second launch's command line, and handed over all the same it is refused
// by the window in the same words with no session made. The scripted quit ends it with 0 wherever its
// window is: at the memory gate of a machine below the floor, at the first
// run's welcome and past the gate. Started again with the OpenMP thread
// limit, the program keeps its name, and so do the threads it starts. A
// choice the settings file refuses is said once where the person is (the
// library, the session's problem notes, the Settings window) and saved with
// the next choice once the file is mended. A launch setting it cannot use is
// said in the window at the gate and in the first run.
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_app_delegate.h"
#include "app/dezuza_instance_message.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "modelinstall/pinned_model.h"
#include "reframing/frame_detectors.h"
#include "transcription/nemotron_speech_models.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/sanitizer_options.h"
#include "testsupport/line_reading_child.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"
#include "testsupport/test_media.h"

#include "app/qt/dezuza_single_instance.h"

#include "look/qt/dezuza_theme.h"
#include "app/qt/tests/program_folders.h"
#include "testsupport/screen_text.h"
#include "testsupport/ui_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string xwininfoTree(const std::string& display, const fs::path& authority) {
  ProcessSpec spec;
  spec.executable = "xwininfo";
  spec.arguments = {"-root", "-tree"};
  spec.environment = {{"DISPLAY", display}, {"XAUTHORITY", authority.string()}};
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "xwininfo (Debian package x11-utils): " << result.standardErrorTail;
  return result.standardOutput;
}

// The pixels of the screen that are within `tolerance` of the colour, every fourth row and column.
int pixelsNear(const QImage& screen, const QColor& color, int tolerance) {
  int count = 0;
  for (int y = 0; y < screen.height(); y += 4) {
    for (int x = 0; x < screen.width(); x += 4) {
      if (testing::colorsClose(screen.pixelColor(x, y), color, tolerance)) ++count;
    }
  }
  return count;
}

const std::regex programWindow("\"Zareve Veduri\": \\(\"[^\"]*\" \"[^\"]*\"\\)\\s+1440x900");

// The X server's window tree once the program's window is there (or the
// program has ended).
std::string treeWithProgramWindow(ChildProcess& program) {
  const auto& server = screenServer();
  std::string tree;
  pumpUntil(
      [&] {
        tree = xwininfoTree(server.display(), server.authorityFile());
        return std::regex_search(tree, programWindow) || !program.isRunning();
      },
      18s);
  return tree;
}

TEST(FirstScreen, TheProgramOpensItsWindowOnTheDropZoneAndQuitsAsScripted) {
  screenApplication();
  ProgramFolders folders("first-screen");
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  // Long enough for the window to show and be grabbed before it quits; a
  // sanitized program starts several times slower.
  const int quitAfter = dedava::testing::sanitizerOptions().empty() ? 10 : 20;
  environment["DEDAVA_QUIT_AFTER_SECONDS"] = std::to_string(quitAfter);
  ProcessSpec spec = folders.spec(environment);
  const fs::path library = folders.library();
  const auto started = std::chrono::steady_clock::now();
  ChildProcess program(spec);

  // The window appears under the program's name, at its default size.
  const std::string tree = treeWithProgramWindow(program);
  ASSERT_TRUE(std::regex_search(tree, programWindow) && program.isRunning()) << tree;
  std::ptrdiff_t windows = 0;
  for (std::sregex_iterator it(tree.begin(), tree.end(), programWindow), end; it != end; ++it) ++windows;
  EXPECT_EQ(windows, 1) << tree;

  // Drawn: mostly the canvas colour, with the accent where "Open Recording…" sits.
  const QColor canvas = DezuzaTheme::canvas();
  const QColor accent = DezuzaTheme::accent();
  QImage screen;
  int canvasPixels = 0;
  int accentPixels = 0;
  pumpUntil(
      [&] {
        screen = grabScreen();
        canvasPixels = pixelsNear(screen, canvas, 3);
        accentPixels = pixelsNear(screen, accent, 12);
        return canvasPixels > 0 && accentPixels > 30;
      },
      15s);
  keepScreenshot(screen, "FirstScreen");
  const int window_pixels = (1440 / 4) * (900 / 4);
  EXPECT_GT(canvasPixels, window_pixels / 2) << "canvas " << colorText(canvas).toStdString();
  EXPECT_GT(accentPixels, 30) << "accent " << colorText(accent).toStdString();

  const std::string read = readScreenText(screen);
  EXPECT_NE(read.find("Long recordings."), std::string::npos) << read;
  EXPECT_NE(read.find("Drop a recording here"), std::string::npos) << read;

  // The scripted quit ends it cleanly, and nothing it started stays behind.
  auto exit = program.waitFor(60s);
  ASSERT_TRUE(exit) << "still running a minute after the scripted quit was due";
  EXPECT_TRUE(exit->succeeded()) << program.isRunning();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(quitAfter - 1));
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + library.string()).empty());
}

// The settings file is read before the window shows. A FIFO in its place is
// not waited on: the window shows, the empty library saying (where the drop
// zone would be) that the settings could not be read, as the log does too,
// the settings read as defaults, and the program ends at its scripted quit,
// or at once on SIGTERM; the FIFO is left as it was.
TEST(FirstScreen, ASettingsFileThatIsAFifoLeavesTheWindowToShowAndTheProgramToEnd) {
  screenApplication();
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM" : "the scripted quit");
    ProgramFolders folders("first-screen-settings-fifo");
    const fs::path settings = folders.folder.path() / "config" / "zareve-veduri" / "settings.json";
    fs::create_directories(settings.parent_path());
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0) << std::strerror(errno);
    auto environment = folders.onScreen();
    environment["DEDAVA_USE_MOCKS"] = "1";
    const int quitAfter = signalled ? 120 : (dedava::testing::sanitizerOptions().empty() ? 10 : 20);
    environment["DEDAVA_QUIT_AFTER_SECONDS"] = std::to_string(quitAfter);
    ChildProcess program(folders.spec(environment));

    const std::string tree = treeWithProgramWindow(program);
    const bool shown = std::regex_search(tree, programWindow) && program.isRunning();
    EXPECT_TRUE(shown) << "no window: " << program.standardErrorTail();
    if (shown) {
      QImage screen;
      pumpUntil(
          [&] {
            screen = grabScreen();
            return pixelsNear(screen, DezuzaTheme::accent(), 12) > 30;
          },
          15s);
      keepScreenshot(screen, signalled ? "FirstScreen.SettingsFifoSigterm" : "FirstScreen.SettingsFifo");
      // "Your recordings", the library over its note.
      const std::string read = readScreenText(screen);
      EXPECT_NE(read.find("recordings"), std::string::npos) << read;
    }

    // SIGTERM ends it whether or not its window showed.
    if (signalled) EXPECT_TRUE(program.sendSignal(SIGTERM));
    const auto exit = program.waitFor(signalled ? 30s : 60s);
    EXPECT_TRUE(exit) << (signalled ? "still running 30 s after SIGTERM"
                                    : "still running a minute after the scripted quit was due");
    if (exit) EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
    EXPECT_NE(program.standardErrorTail().find("The settings file " + settings.string() +
                                               " was not read: it is a FIFO, not a file."),
              std::string::npos)
        << program.standardErrorTail();
    EXPECT_EQ(fs::symlink_status(settings).type(), fs::file_type::fifo);
    EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  }
}

TEST(FirstScreen, OffscreenWithoutAnXServerTheProgramAlsoEndsWithZero) {
  ProgramFolders folders("first-screen-offscreen");
  ProcessSpec spec = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=3"};
  spec.standardError.mode = OutputMode::capture;
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  // No thread of the program outlives its main, also when it quits while a
  // recording it was given is being imported and analysed.
  EXPECT_EQ(result.standardErrorTail.find(threadsLeftText), std::string::npos) << result.standardErrorTail;
  const auto recording = dedava::testing::testMedia(
      "first-screen-quit.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=20", "-f", "lavfi", "-i", "sine=f=330:d=20",
       "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=8", recording.string()};
  // No login manager to keep the computer awake: the program says so once
  // as it starts, and its session asks the login manager, not nobody.
  spec.environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (folders.folder.path() / "no-system-bus").string();
  result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  EXPECT_EQ(result.standardErrorTail.find(threadsLeftText), std::string::npos) << result.standardErrorTail;
  EXPECT_NE(result.standardErrorTail.find("[keep-awake] there is no system bus"), std::string::npos)
      << result.standardErrorTail;
  EXPECT_NE(result.standardErrorTail.find("nothing keeps this computer awake"), std::string::npos)
      << result.standardErrorTail;
  EXPECT_EQ(result.standardErrorTail.find("no system keep-awake installed"), std::string::npos)
      << result.standardErrorTail;
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());

  // Without any display it says how to start it instead.
  spec.environment.erase("QT_QPA_PLATFORM");
  result = runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_NE(result.standardErrorTail.find("xvfb-run"), std::string::npos) << result.standardErrorTail;
  EXPECT_NE(result.standardErrorTail.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << result.standardErrorTail;
}

// The scripted quit ends the program wherever its window is: at the memory
// gate of a machine below the floor, at the first run's welcome (which waits
// for the person), and past the gate, once the application model is built.
TEST(FirstScreen, TheScriptedQuitEndsTheProgramAtTheGateInTheFirstRunAndPastThem) {
  screenApplication();
  struct Case {
    std::string where;
    bool mocks;
    std::string memoryGB;
    // Where the first run's check may lead, as its log line says: at the
    // welcome of the shipped build, which carries no pins, the files to put
    // in place by hand; all wait for the person.
    std::vector<std::string> gateStates;
  };
  for (const auto& c : std::vector<Case>{{"the memory gate", true, "2", {"belowMemoryFloor"}},
                                         {"the first run's welcome", false, "64", {"installByHand"}},
                                         {"past the gate", true, "64", {"ready"}}}) {
    SCOPED_TRACE(c.where);
    ProgramFolders folders("first-screen-quit");
    auto environment = folders.onScreen();
    if (c.mocks) environment["DEDAVA_USE_MOCKS"] = "1";
    environment["DEDAVA_PHYSICAL_MEMORY_GB"] = c.memoryGB;
    ProcessSpec spec = folders.spec(environment);
    spec.arguments = {"--dedava-quit-after-seconds=2"};
    ChildProcess program(spec);
    const auto exit = program.waitFor(60s);
    EXPECT_TRUE(exit) << "still running at " << c.where << " a minute after the scripted quit was due";
    if (!exit) continue;
    EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
    const std::string log = program.standardErrorTail();
    EXPECT_TRUE(std::any_of(c.gateStates.begin(), c.gateStates.end(), [&](const std::string& state) {
      return log.find("[first-run] checking -> " + state + " ") != std::string::npos;
    })) << log;
    EXPECT_EQ(c.gateStates.front() != "ready", log.find(" -> ready ") == std::string::npos) << log;
    EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  }
}

// A launch setting the program cannot use (a value it refuses, or a name
// that is not one of its settings, as a misspelt --dedava-use-mocks is) is
// said in the window before the gate too, where the person is: over the
// memory floor's advice and over the first run's welcome, one card each,
// which the person can dismiss; the program goes on.
TEST(FirstScreen, ALaunchSettingThatCannotBeUsedIsSaidInTheWindowAtTheGateAndInTheFirstRun) {
  screenApplication();
  const std::string settings =
      "; the launch settings are --dedava-use-mocks, --dedava-llm-seed, --dedava-quit-after-seconds, "
      "--dedava-ephemeral-store, --dedava-ephemeral-store-root, --dedava-transcript-cache-root, "
      "--dedava-library-root, --dedava-speech-model-root, --dedava-canned-llm-response, --dedava-mock-held-request, "
      "--dedava-reference-transcript, --dedava-auto-resume-analysis, --dedava-allow-service-mismatch, "
      "--dedava-llm-backend, --dedava-openrouter-keychain-service, --dedava-openrouter-keychain-account, "
      "--dedava-llm-port, --dedava-reader-tokenizer-root, --dedava-openrouter-endpoint. It is left out.";
  const std::string card = "Something isn't set up right | Launch setting refused: ";
  const std::string refusedQuit = card +
                                  "DEDAVA_QUIT_AFTER_SECONDS=abc is not valid; it must be a number of seconds in "
                                  "0...1000000000. No scripted quit is scheduled.";
  const struct {
    std::string where;
    bool mocks;
    std::string memoryGB;
    std::vector<std::string> arguments;
    std::string notices;
    std::string afterADismiss;
  } cases[] = {
      {"the memory gate",
       true,
       "2",
       {"--dedava-quit-after-seconds=abc", "--dedava-frobnicate=3"},
       refusedQuit + " || " + card + "--dedava-frobnicate=3 is not a launch setting" + settings,
       card + "--dedava-frobnicate=3 is not a launch setting" + settings},
      {"the first run's welcome",
       false,
       "64",
       {"--dedava-use-mock"},
       card + "--dedava-use-mock is not a launch setting" + settings,
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    ProgramFolders folders("first-screen-launch-notices");
    auto environment = folders.onScreen();
    if (c.mocks) environment["DEDAVA_USE_MOCKS"] = "1";
    environment["DEDAVA_PHYSICAL_MEMORY_GB"] = c.memoryGB;
    environment.merge(ProgramFolders::person("read the launch notices", 0));
    ProcessSpec spec = folders.spec(environment);
    spec.arguments = c.arguments;
    LineReadingChild program(spec);
    const auto notices =
        program.waitForLine([](const std::string& line) { return line.starts_with("launch notices: "); }, 60s);
    keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.LaunchNotices.%1").arg(c.mocks ? "Gate" : "FirstRun"));
    ASSERT_TRUE(notices) << "the person never saw the first-run card: " << program.process().standardErrorTail();
    EXPECT_EQ(*notices, "launch notices: " + c.notices);
    const auto after = program.waitForLine(
        [](const std::string& line) { return line.starts_with("launch notices after a dismiss: "); }, 30s);
    ASSERT_TRUE(after) << program.process().standardErrorTail();
    EXPECT_EQ(*after, "launch notices after a dismiss: " + c.afterADismiss);
    // The program went on, as it does with the log's report alone.
    EXPECT_FALSE(program.process().waitFor(0s)) << program.process().standardErrorTail();
    ASSERT_TRUE(program.process().sendSignal(SIGTERM));
    const auto exit = program.process().waitFor(30s);
    ASSERT_TRUE(exit) << "still running after SIGTERM";
    EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
  }
}

// The thread names of a process and whether it was started with the OpenMP
// thread limit (the program starts itself again with it, in place).
struct ProcessNames {
  bool startedWithTheLimit = false;
  std::string name;
  std::map<std::string, std::string> threads;  // id -> name
};

ProcessNames namesOf(int pid) {
  ProcessNames names;
  const fs::path folder = "/proc/" + std::to_string(pid);
  std::ifstream environ(folder / "environ", std::ios::binary);
  std::stringstream environment;
  environment << environ.rdbuf();
  names.startedWithTheLimit = environment.str().find(std::string("OMP_THREAD_LIMIT=1") + '\0') != std::string::npos;
  std::getline(std::ifstream(folder / "comm"), names.name);
  std::error_code error;
  for (fs::directory_iterator it(folder / "task", error), end; !error && it != end; it.increment(error)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    if (!name.empty()) names.threads[it->path().filename().string()] = name;
  }
  return names;
}

// Started again with the OpenMP thread limit, the program keeps its name, and
// the threads its main thread starts (which take their starter's name until
// they give themselves one) carry it too: `pgrep zareve-veduri` finds it.
TEST(FirstScreen, TheProgramStartedAgainWithTheThreadLimitKeepsItsNameAndSoDoItsThreads) {
  ProgramFolders folders("first-screen-name");
  ProcessSpec spec = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=4"};
  ChildProcess program(spec);
  std::set<std::string> names;
  std::set<std::string> named;  // "id name" of each thread seen after the restart
  while (program.isRunning()) {
    const ProcessNames now = namesOf(program.pid());
    if (now.startedWithTheLimit && !now.name.empty()) {
      names.insert(now.name);
      for (const auto& [id, name] : now.threads) {
        if (id != std::to_string(program.pid())) named.insert(id + " " + name);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  const auto exit = program.waitFor(60s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
  EXPECT_EQ(names, (std::set<std::string>{"zareve-veduri"})) << "the program's name after its restart";
  std::string threads;
  std::string namedExe;
  int carryItsName = 0;
  for (const auto& thread : named) {
    threads += thread + "; ";
    if (thread.ends_with(" exe")) namedExe += thread + "; ";
    if (thread.ends_with(" zareve-veduri")) ++carryItsName;
  }
  EXPECT_EQ(namedExe, "") << "threads named after the link the program started again through";
  EXPECT_GT(carryItsName, 0) << "no thread took the program's name: " << threads;
}

TEST(FirstScreen, WithRealServicesAndNoModelsTheGateWelcomesAndSigtermEndsItAtOnce) {
  screenApplication();
  ProgramFolders folders("first-screen-gate");
  ChildProcess program(folders.spec(folders.onScreen()));
  const std::string tree = treeWithProgramWindow(program);
  ASSERT_TRUE(std::regex_search(tree, programWindow) && program.isRunning()) << tree;

  // Painted: mostly the canvas colour; then read once (reading is slow).
  QImage screen;
  pumpUntil(
      [&] {
        screen = grabScreen();
        return pixelsNear(screen, DezuzaTheme::canvas(), 3) > (1440 / 4) * (900 / 4) / 2;
      },
      15s);
  // The band of the header, over the width of the card and more, read until
  // the welcome's text has settled there: from under the menu bar, where a
  // card taller than the window (the files to put in place) leaves it.
  std::string read;
  pumpUntil(
      [&] {
        screen = grabScreen();
        read = readScreenText(screen.copy(QRect(200, 60, 1200, 360)));
        return read.find("Welcome to Zareve Veduri") != std::string::npos;
      },
      15s);
  keepScreenshot(screen, "FirstRunGate");
  EXPECT_NE(read.find("Welcome to Zareve Veduri"), std::string::npos) << read;
  EXPECT_GT(pixelsNear(screen, DezuzaTheme::canvas(), 3), (1440 / 4) * (900 / 4) / 2);

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.sendSignal(SIGTERM));
  auto exit = program.waitFor(30s);
  ASSERT_TRUE(exit) << "still running after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s) << "nothing to save or stop at the gate";
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
}

// The shipped build carries no pins for its model files: its first run
// offers no download, it names every file still missing with its size under
// the folder that takes it (the title read from the screen, the files as the
// person reads the card), says the same in the log, and a file the person
// puts in place is no longer named once Check Again is pressed. However many
// files it names, Check Again shows whole in the window (of `window`, on a
// screen of `screen`), where a click at its centre lands.
void shippedBuildsFirstRun(QSize screen, QSize window) {
  screenApplication(screen);
  const QString size = QStringLiteral(".%1x%2").arg(window.width()).arg(window.height());
  ProgramFolders folders("first-screen-by-hand");
  auto environment = folders.onScreen();
  environment["ZAREVE_PERSON_GO"] = (folders.folder.path() / "go").string();
  environment.merge(ProgramFolders::person("read the first run", 0));
  LineReadingChild program(folders.spec(environment));
  const auto told = [&] {
    return program.waitForLine(
        [](const std::string& line) { return line.starts_with("first run") || line.starts_with("the person "); }, 60s);
  };
  const auto first = told();
  const QImage shown = grabScreen();
  keepScreenshot(shown, QStringLiteral("FirstScreen.ShippedBuild") + size);
  ASSERT_TRUE(first) << "the person never saw the first run past its check: " << program.process().standardErrorTail();

  const fs::path data = folders.folder.path() / "data" / "zareve-veduri";
  const auto& pack = LLMPackBootstrap::PinnedPack::production();
  const fs::path packFolder = data / "Models" / pack.directoryName;
  std::vector<std::pair<fs::path, std::string>> files;  // folder, "name, size bytes"
  for (const auto& file : pack.files) {
    files.emplace_back(packFolder, file.filename + ", " + std::to_string(file.expectedBytes) + " bytes");
  }
  for (const auto& model : NemotronSpeechModels::all()) {
    files.emplace_back(data / "Models" / "speech",
                       model.filename + ", " + std::to_string(model.expectedBytes) + " bytes");
  }
  EXPECT_NE(first->find("Put the model files in place by hand | This build of Zareve Veduri carries no pins"),
            std::string::npos)
      << *first;
  EXPECT_TRUE(first->ends_with(" || buttons: Check Again")) << *first;
  EXPECT_EQ(first->find("Download"), std::string::npos) << *first;
  for (const auto& [folder, named] : files) {
    EXPECT_NE(first->find(" / " + named + " / "), std::string::npos) << named << " in " << *first;
    EXPECT_NE(first->find("Into " + folder.string() + " ("), std::string::npos) << folder << " in " << *first;
  }
  for (const char* untrue : {"internet", "network", "connection", "resume", "left off"}) {
    EXPECT_EQ(first->find(untrue), std::string::npos) << untrue << " in " << *first;
  }
  const std::string read = readScreenText(shown);
  EXPECT_NE(read.find("Put the model files in place by hand"), std::string::npos) << read;
  EXPECT_NE(program.process().standardErrorTail().find(
                "[first-run] checking -> installByHand (generation 1): This build of Zareve Veduri carries no pins"),
            std::string::npos)
      << program.process().standardErrorTail();

  // README.md put in place: Check Again names every file but that one.
  const fs::path readme = packFolder / pack.files.front().filename;
  fs::create_directories(readme.parent_path());
  DurableFile::write(std::string(static_cast<std::size_t>(pack.files.front().expectedBytes), '#'), readme);
  DurableFile::write("", (folders.folder.path() / "go").string() + ".1");
  const auto sighted =
      program.waitForLine([](const std::string& line) { return line.starts_with("check again "); }, 30s);
  ASSERT_TRUE(sighted) << "the person never looked for Check Again: " << program.process().standardErrorTail();
  EXPECT_EQ(*sighted, "check again shows whole in a window of " + std::to_string(window.width()) + "x" +
                          std::to_string(window.height()));
  const auto again = told();
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.ShippedBuildAgain") + size);
  ASSERT_TRUE(again) << program.process().standardErrorTail();
  EXPECT_EQ(again->find(files.front().second), std::string::npos)
      << "the click on Check Again did not check: " << *again;
  for (std::size_t index = 1; index < files.size(); ++index) {
    EXPECT_NE(again->find(" / " + files[index].second + " / "), std::string::npos) << files[index].second;
  }
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(30s);
  ASSERT_TRUE(exit) << "still running after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
}

// The program's window at its first size.
TEST(FirstScreen, TheShippedBuildsFirstRunNamesTheFilesToPutInPlaceAndTakesEachPutThere) {
  shippedBuildsFirstRun({PrivateXServer::screenWidth, PrivateXServer::screenHeight}, {1440, 900});
}

// The smallest screen the program is made for, which the window first shows within.
TEST(FirstScreenAt1280x720, TheShippedBuildsFirstRunShowsCheckAgainWholeAndTakesAFilePutInPlace) {
  shippedBuildsFirstRun({1280, 720}, {1280, 720});
}

// The Settings window opened at the gate, where a person passes the gate
// below the memory floor, stays open as the program's content takes the
// window.
TEST(FirstScreen, SettingsOpenedAtTheGateStayOpenAsTheGatePasses) {
  screenApplication();
  ProgramFolders folders("first-screen-settings");
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_PHYSICAL_MEMORY_GB"] = "2";  // below every floor
  environment.merge(ProgramFolders::person("pass the gate in settings", 0));
  LineReadingChild program(folders.spec(environment));
  const auto told = program.waitForLine(
      [](const std::string& line) { return line.starts_with("settings ") || line.starts_with("the person "); }, 60s);
  if (!told) keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.SettingsAtTheGate"));
  ASSERT_TRUE(told) << "the person never passed the gate: " << program.process().standardErrorTail();
  EXPECT_EQ(*told, "settings shown after the gate");
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(30s);
  ASSERT_TRUE(exit) << "still running after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
}

// The note a choice the settings file refuses gets in the window: it names
// the file and says in words what is wrong with it, that the choices hold
// until the program quits, and what to do, never the parser's own message.
void expectTheRefusalNote(const std::string& shown, const fs::path& settings) {
  const std::string note = "Your choices could not be saved. The settings file " + settings.string() +
                           " is not valid JSON: it ends at line 1, column 2 before it is complete. They hold until "
                           "Zareve Veduri quits. Fix it or remove it to start from defaults. The next choice you make "
                           "after that saves them too.";
  EXPECT_NE(shown.find(note), std::string::npos) << shown;
  EXPECT_EQ(shown.find(note), shown.rfind(note)) << "the refusal is told twice: " << shown;
  for (const char* raw : {"json.exception", "parse_error", "syntax error"}) {
    EXPECT_EQ(shown.find(raw), std::string::npos) << raw << " in " << shown;
  }
}

// The settings of a program's run as the file holds them; an empty object
// when it holds none.
Json settingsIn(const fs::path& settings) {
  try {
    return parseJson(dedava::testing::fileContents(settings));
  } catch (const std::exception& error) {
    ADD_FAILURE() << settings << " holds no settings: " << error.what();
    return Json::object();
  }
}

// Below the memory floor, with a settings file that holds no valid settings,
// the gate's "Run on This Computer Anyway" is pressed: the choice cannot be
// saved but holds for the launch, so the session of the recording the
// program was given runs past the memory floor and finds its clips.
TEST(FirstScreen, RunAnywayThatTheSettingsFileRefusesHoldsForTheSessionsRun) {
  screenApplication();
  ProgramFolders folders("first-screen-anyway");
  const fs::path settings = folders.folder.path() / "config" / "zareve-veduri" / "settings.json";
  fs::create_directories(settings.parent_path());
  DurableFile::write("{", settings);
  // Longer than the mock transcript, so the canned reader answer finds its clips in it.
  const auto recording =
      dedava::testing::testMedia("run-anyway.wav", {"-f", "lavfi", "-i", "sine=frequency=500:duration=40"});
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  environment["DEDAVA_PHYSICAL_MEMORY_GB"] = "2";  // below every floor
  environment.merge(ProgramFolders::person("run anyway at the gate", 2));
  ProcessSpec spec = folders.spec(environment);
  spec.arguments = {recording.string()};
  spec.standardErrorTailBytes = 1024 * 1024;
  LineReadingChild program(spec);
  const auto told = program.waitForLine(
      [](const std::string& line) {
        return line == "clips listed" || line.starts_with("run failed: ") || line.starts_with("the person ");
      },
      240s);
  if (!told || *told != "clips listed") keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RunAnyway"));
  ASSERT_TRUE(told) << "the session listed no clips: " << program.process().standardErrorTail();
  EXPECT_EQ(*told, "clips listed");
  const std::string log = program.process().standardErrorTail();
  EXPECT_EQ(log.find("This computer can't run"), std::string::npos) << log;
  EXPECT_NE(log.find("the memory-floor override holds for this launch only"), std::string::npos) << log;
  EXPECT_EQ(dedava::testing::fileContents(settings), "{") << "the settings file was changed";
  // The choice made at the gate, before the session, is said in it.
  const auto notes =
      program.waitForLine([](const std::string& line) { return line.starts_with("problem notes: "); }, 60s);
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RunAnywaySaid"));
  ASSERT_TRUE(notes) << "the session's problems do not say the choice at the gate could not be saved";
  expectTheRefusalNote(*notes, settings);
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(60s);
  ASSERT_TRUE(exit) << "still running a minute after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
}

// The built program with a person at its window (`acts`, `clipCount`) and a
// settings file that holds no valid settings; `recording` is given on its
// command line when there is one. The person pauses until told to go on.
struct RefusingProgram {
  RefusingProgram(const std::string& name, const std::string& acts, int clipCount,
                  std::optional<fs::path> recording = std::nullopt)
      : folders(name), settings(folders.folder.path() / "config" / "zareve-veduri" / "settings.json") {
    fs::create_directories(settings.parent_path());
    DurableFile::write("{", settings);
    auto environment = folders.onScreen();
    environment["DEDAVA_USE_MOCKS"] = "1";
    environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
    environment["ZAREVE_PERSON_GO"] = (folders.folder.path() / "go").string();
    environment.merge(ProgramFolders::person(acts, clipCount));
    ProcessSpec spec = folders.spec(environment);
    if (recording) spec.arguments = {recording->string()};
    program.emplace(spec);
  }
  // The next line the person tells that begins so; none within the limit.
  std::optional<std::string> told(const std::string& prefix, std::chrono::seconds limit = 60s) {
    const auto line = program->waitForLine(
        [&](const std::string& said) { return said.starts_with(prefix) || said.starts_with("the person "); }, limit);
    if (line && !line->starts_with(prefix)) return std::nullopt;
    return line;
  }
  // The person goes on past its `count`th pause.
  void goOn(int count) const {
    DurableFile::write("", (folders.folder.path() / "go").string() + "." + std::to_string(count));
  }
  std::string log() { return program->process().standardErrorTail(); }
  void endsWithZero() {
    ASSERT_TRUE(program->process().sendSignal(SIGTERM));
    const auto exit = program->process().waitFor(60s);
    ASSERT_TRUE(exit) << "still running a minute after SIGTERM";
    EXPECT_TRUE(exit->succeeded()) << log();
  }

  ProgramFolders folders;
  fs::path settings;
  std::optional<LineReadingChild> program;
};

// With a settings file that holds no valid settings, a person in the library
// chooses View › Appearance › Dark, then Light: the library says once that
// the choices could not be saved, where the file is and what to do. The file
// then mended by hand, the next choice (a spoken language in the Settings
// window) is saved, and with it the appearance that was held.
TEST(FirstScreen, AChoiceTheSettingsFileRefusesIsSaidOnceInTheLibraryAndSavedWithTheNextChoice) {
  screenApplication();
  RefusingProgram p("first-screen-refused-library", "refused settings in the library", 0);

  const auto notice = p.told("library notice: ");
  const QImage library = grabScreen();
  keepScreenshot(library, QStringLiteral("FirstScreen.RefusedInTheLibrary"));
  ASSERT_TRUE(notice) << "the library said nothing of the choice the settings file refused: " << p.log();
  expectTheRefusalNote(*notice, p.settings);
  EXPECT_LT(pixelsNear(library, QColor(255, 255, 255), 24), (library.width() / 4) * (library.height() / 4) / 4)
      << "Dark left the window light";
  p.goOn(1);
  const auto again = p.told("library notice: ");
  ASSERT_TRUE(again) << p.log();
  EXPECT_EQ(*again, *notice) << "a second refusal of the same cause changed the notice";
  EXPECT_EQ(dedava::testing::fileContents(p.settings), "{") << "a refused choice changed the settings file";

  // The person mends the file by hand; the next choice saves the held one with it.
  DurableFile::write("{}", p.settings);
  p.goOn(2);
  ASSERT_TRUE(p.told("language chosen")) << p.log();
  const Json stored = settingsIn(p.settings);
  EXPECT_EQ(stored.value("dezuza.appearance", ""), "light") << stored.dump();
  EXPECT_NE(stored.value("dezuza.sourceLanguage", ""), "") << stored.dump();
  p.endsWithZero();
}

// With a settings file that holds no valid settings, a person chooses a
// spoken language and then the remote AI mode in the Settings window: the red
// text under each says in words what is wrong with the file and what to do.
TEST(FirstScreen, TheSettingsWindowSaysInWordsWhyAChoiceCouldNotBeSaved) {
  screenApplication();
  RefusingProgram p("first-screen-refused-settings", "refused settings in the settings window", 0);
  const std::string why = "The settings file " + p.settings.string() +
                          " is not valid JSON: it ends at line 1, column 2 before it is complete. Fix it or remove it "
                          "to start from defaults.";
  const auto language = p.told("language red text: ");
  ASSERT_TRUE(language) << "the Settings window showed no red text under the language: " << p.log();
  EXPECT_EQ(*language, "language red text: The language couldn't be saved: The settings file " + p.settings.string() +
                           " is not valid JSON: it ends at line 1, column 2 before it is complete. It holds until "
                           "Zareve Veduri quits. Fix it or remove it to start from defaults. The next choice you make "
                           "after that saves it too.");
  const auto mode = p.told("AI mode red text: ");
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RefusedInTheSettingsWindow"));
  ASSERT_TRUE(mode) << "the Settings window showed no red text under the AI modes: " << p.log();
  EXPECT_EQ(*mode, "AI mode red text: Your choice couldn't be saved: " + why);
  EXPECT_EQ(dedava::testing::fileContents(p.settings), "{") << "a refused choice changed the settings file";
  p.endsWithZero();
}

// With a settings file that holds no valid settings, a person chooses a
// spoken language in the Settings window: the list keeps it, held for the
// run, and the red text under it says why it could not be saved and that it
// holds until the program quits. The file then mended by hand, the next
// choice (the remote AI mode) saves the language with it, and the red text
// goes.
TEST(FirstScreen, ASpokenLanguageTheSettingsFileRefusesHoldsAndIsSavedWithTheNextChoice) {
  screenApplication();
  RefusingProgram p("first-screen-refused-language", "hold a refused language", 0);
  const auto red = p.told("language red text: ");
  const auto shown = p.told("language shown: ");
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RefusedLanguageHeld"));
  ASSERT_TRUE(red && shown) << "the Settings window showed no red text under the language: " << p.log();
  EXPECT_EQ(*red, "language red text: The language couldn't be saved: The settings file " + p.settings.string() +
                      " is not valid JSON: it ends at line 1, column 2 before it is complete. It holds until Zareve "
                      "Veduri quits. Fix it or remove it to start from defaults. The next choice you make after that "
                      "saves it too.");
  EXPECT_EQ(*shown, "language shown: English") << "the refused language was dropped";
  EXPECT_EQ(dedava::testing::fileContents(p.settings), "{") << "a refused choice changed the settings file";

  DurableFile::write("{}", p.settings);
  p.goOn(1);
  const auto after = p.told("language red text after another choice: ");
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RefusedLanguageSaved"));
  ASSERT_TRUE(after) << p.log();
  EXPECT_EQ(*after, "language red text after another choice: none");
  const Json stored = settingsIn(p.settings);
  EXPECT_EQ(stored.value("dezuza.sourceLanguage", ""), "English") << stored.dump();
  EXPECT_EQ(stored.value("Dedava.llmBackend", ""), "openrouter") << stored.dump();
  p.endsWithZero();
}

// With a settings file that holds no valid settings, a person on the clip
// screen of a session chooses the inspector's other section and the
// timeline's other scope: the session's problem notes say once that the
// choices could not be saved. The file then mended by hand, the next choice
// (Play All) is saved, and with it the section and the scope that were held.
TEST(FirstScreen, AChoiceTheSettingsFileRefusesIsSaidOnceInTheSessionsProblemNotesAndSavedWithTheNextChoice) {
  screenApplication();
  // Longer than the mock transcript, so the canned reader answer finds its clips in it.
  const auto recording = dedava::testing::testMedia(
      "refused-settings.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f", "lavfi", "-i", "sine=f=440:d=40",
       "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  RefusingProgram p("first-screen-refused-session", "refused settings in a session", 2, recording);
  ASSERT_TRUE(p.told("clips listed", 240s)) << "the session listed no clips: " << p.log();
  const auto title = p.told("problems title: ", 30s);
  const auto notes = p.told("problem notes: ");
  keepScreenshot(grabScreen(), QStringLiteral("FirstScreen.RefusedInTheSession"));
  ASSERT_TRUE(title) << "the session showed no problem: " << p.log();
  EXPECT_EQ(*title, "problems title: 1 problem reported for this session");
  ASSERT_TRUE(notes) << p.log();
  expectTheRefusalNote(*notes, p.settings);
  EXPECT_EQ(dedava::testing::fileContents(p.settings), "{") << "a refused choice changed the settings file";

  DurableFile::write(R"({"kept": true})", p.settings);
  p.goOn(1);
  ASSERT_TRUE(p.told("another choice made")) << p.log();
  const Json stored = settingsIn(p.settings);
  EXPECT_EQ(stored.value("kept", false), true) << stored.dump();
  EXPECT_EQ(stored.value("dezuza.inspector.section", ""), "exportSetup") << stored.dump();
  EXPECT_EQ(stored.value("dezuza.timeline.fullRecording", ""), "true") << stored.dump();
  EXPECT_TRUE(stored.contains("dezuza.detail.playAll")) << stored.dump();
  p.endsWithZero();
}

TEST(FirstScreen, SigtermWithASessionOpenSavesItsRecordAndEndsWithZero) {
  screenApplication();
  ProgramFolders folders("first-screen-session");
  const auto recording =
      dedava::testing::testMedia("sigterm-session.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"});
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  ProcessSpec spec = folders.spec(environment);
  spec.arguments = {recording.string()};
  ChildProcess program(spec);

  // The recording opens a session once the gate has passed; its record
  // settles once the mock run has finished (the mock reader's answer holds
  // no clips, so the run ends by saying its clipping failed).
  std::optional<fs::path> record;
  std::string settled;
  auto unchangedSince = std::chrono::steady_clock::now();
  pumpUntil(
      [&] {
        if (!record) record = sessionRecord(folders.library());
        const std::string now =
            record ? DurableFile::readIfReadable(*record, dedava::testing::anyTestFile()).value_or("") : "";
        if (now.empty() || now != settled) {
          settled = now;
          unchangedSince = std::chrono::steady_clock::now();
        }
        if (!program.isRunning()) return true;
        const bool runEnded = program.standardErrorTail().find(" clipping failed: ") != std::string::npos;
        return runEnded && !settled.empty() && std::chrono::steady_clock::now() - unchangedSince > 2s;
      },
      300s);
  ASSERT_TRUE(program.isRunning()) << program.standardErrorTail();
  ASSERT_TRUE(record) << "no session was saved under the library";

  // The copy on disk falls behind the session on screen.
  leaveTheRecordBehind(*record);

  ASSERT_TRUE(program.sendSignal(SIGTERM));
  auto exit = program.waitFor(60s);
  ASSERT_TRUE(exit) << "still running a minute after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
  expectSavedAtQuit(*record, {recording.string()});
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
}

TEST(FirstScreen, ASecondLaunchHandsItsRecordingsToTheFirstAndEnds) {
  screenApplication();
  ProgramFolders folders("first-screen-second");
  const auto first = dedava::testing::testMedia("handed-a.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  const auto second =
      dedava::testing::testMedia("handed-b.wav", {"-f", "lavfi", "-i", "sine=frequency=660:duration=1"});
  const auto third = dedava::testing::testMedia("handed-c.wav", {"-f", "lavfi", "-i", "sine=frequency=880:duration=1"});

  // The running program's listener and its files, the gate still showing.
  DezuzaAppDelegate delegate;
  const auto socket = DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", folders.runtime.string()}}, {});
  DezuzaSingleInstance listener(QString::fromStdString(socket.string()),
                                [&](const std::vector<fs::path>& paths) { delegate.open(paths); });
  ASSERT_EQ(listener.listen(), DezuzaSingleInstance::Claim::listening);

  auto launch = [&](std::vector<std::string> arguments) {
    ProcessSpec spec = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
    spec.arguments = std::move(arguments);
    ChildProcess program(spec);
    pumpUntil([&] { return !program.isRunning(); }, 30s);
    auto exit = program.waitFor(1s);
    EXPECT_TRUE(exit && exit->succeeded()) << program.standardErrorTail();
  };
  launch({"--dedava-use-mocks", first.string(), second.string()});
  pumpUntil([&] { return delegate.openedRecordings().size() == 2; }, 10s);
  EXPECT_EQ(delegate.openedRecordings(), (std::vector<fs::path>{first, second}));
  launch({third.string()});
  pumpUntil([&] { return delegate.openedRecordings().size() == 3; }, 10s);

  // The gate passes: all three in one navigation, in order.
  std::vector<DezuzaModel::NavigationDestination> navigations;
  delegate.setNavigate([&](const auto& destination) { navigations.push_back(destination); });
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations.front().urls, (std::vector<fs::path>{first, second, third}));

  // Once the first program is ending it takes nothing more: a later launch
  // opens its recording itself (here it ends as scripted).
  listener.stopListening();
  launch({"--dedava-use-mocks", "--dedava-quit-after-seconds=3", first.string()});
  pump();
  EXPECT_EQ(navigations.size(), 1u) << "the ending program took a recording handed over";
}

// A FIFO, or a link to a device, is refused by the command line of a
// second launch before it hands anything over, and when it is handed over
// anyway (as a second launch hands over a path that was a file when it
// looked) the running program's window refuses it in the command line's
// words and makes no session of it.
TEST(FirstScreen, AFifoOrADeviceHandedOverIsRefusedInTheCommandLinesWordsBeforeAnySession) {
  screenApplication();
  ProgramFolders folders("first-screen-handed-fifo");
  const fs::path fifo = dedava::testing::makeFifoAt(folders.folder.path() / "fifo.mp4");
  const fs::path zero = folders.folder.path() / "zero.mp4";
  fs::create_symlink("/dev/zero", zero);
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment.merge(ProgramFolders::person("tell the open refusals", 0));
  LineReadingChild program(folders.spec(environment));
  ASSERT_TRUE(program.waitForLine([](const std::string& line) { return line == "window shown"; }, 60s))
      << program.process().standardErrorTail();
  const QString socket = QString::fromStdString(
      DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", folders.runtime.string()}}, {}).string());

  for (const auto& [path, kind] : {std::pair{fifo, "a FIFO"}, std::pair{zero, "a character device"}}) {
    SCOPED_TRACE(path.filename().string());
    const std::string reason = "\"" + path.string() + "\" is " + kind + ", neither a file nor a folder";
    // A second launch with it on its command line refuses it and hands nothing over.
    ProcessSpec second = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
    second.arguments = {path.string()};
    ChildProcess launch(second);
    const auto refused = launch.waitFor(30s);
    ASSERT_TRUE(refused) << "the second launch still runs";
    EXPECT_EQ(refused->exitCode, 2) << launch.standardErrorTail();
    EXPECT_NE(
        launch.standardErrorTail().find("<recording> " + reason + "; give a recording, or a folder of them, to open."),
        std::string::npos)
        << launch.standardErrorTail();

    // Handed over all the same: the window says so in the same words.
    ASSERT_TRUE(DezuzaSingleInstance::handOver(socket, {path})) << "the running program took nothing";
    const auto told = program.waitForLine(
        [](const std::string& line) { return line.starts_with("open refused: ") || line.starts_with("the person "); },
        60s);
    keepScreenshot(grabScreen(), QString::fromStdString("FirstScreen.HandedOver." + path.stem().string()));
    ASSERT_TRUE(told) << "the window refused nothing: " << program.process().standardErrorTail();
    EXPECT_EQ(*told, "open refused: " + reason + "; choose a recording, or a folder of them, to open.");
  }
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(folders.library())) made.push_back(entry.path());
  EXPECT_TRUE(made.empty()) << "the library holds " << made.size() << " sessions, the first " << made.front();
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(60s);
  ASSERT_TRUE(exit) << "still running a minute after SIGTERM";
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
}

// SIGTERM the moment the program answers on its socket, before its window
// and session exist, still ends it as a quit does: with status 0.
TEST(FirstScreen, SigtermAsSoonAsTheProgramListensEndsItWithZero) {
  screenApplication();
  ProgramFolders folders("first-screen-early-term");
  ProcessSpec spec = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=120"};
  const auto socket = DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", folders.runtime.string()}}, {});
  ChildProcess program(spec);
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(socket) && program.isRunning() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::exists(socket)) << program.standardErrorTail();
  ASSERT_TRUE(program.sendSignal(SIGTERM));
  const auto quit = program.waitFor(60s);
  ASSERT_TRUE(quit) << "still running a minute after SIGTERM";
  EXPECT_TRUE(quit->succeeded()) << program.standardErrorTail();
}

// Two launches at the same instant with nothing running yet: one claims the
// socket and keeps its window, the other hands its file to it and ends.
TEST(FirstScreen, TwoLaunchesAtTheSameInstantMakeOneProgram) {
  screenApplication();
  ProgramFolders folders("first-screen-race");
  const auto recording =
      dedava::testing::testMedia("handed-a.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  ProcessSpec spec = folders.spec({{"QT_QPA_PLATFORM", "offscreen"}});
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=120", recording.string()};
  ChildProcess first(spec);
  ChildProcess second(spec);
  ASSERT_TRUE(pumpUntil([&] { return !first.isRunning() || !second.isRunning(); }, 60s))
      << "both launches are still running: both became the listening program";
  ChildProcess& handedOver = first.isRunning() ? second : first;
  ChildProcess& running = first.isRunning() ? first : second;
  const auto ended = handedOver.waitFor(1s);
  EXPECT_TRUE(ended && ended->succeeded()) << handedOver.standardErrorTail();
  EXPECT_TRUE(running.isRunning());
  ASSERT_TRUE(running.sendSignal(SIGTERM));
  const auto quit = running.waitFor(60s);
  EXPECT_TRUE(quit && quit->succeeded()) << running.standardErrorTail();
}

}  // namespace
}  // namespace dedava::dezuza::testing
