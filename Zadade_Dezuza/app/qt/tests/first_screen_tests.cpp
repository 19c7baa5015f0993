// The built program on a private X server with mock services and an empty
// library: one window "Zareve Veduri" of 1440 × 900, mostly the canvas
// colour, with the accent of "Open Recording…" and the drop zone's texts
// read back from the screen by the text recogniser; the scripted quit ends it
// with status 0 and leaves no process behind.
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "foundation/process.h"
#include "reframing/frame_detectors.h"
#include "testsupport/scratch_folder.h"

#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string xwininfoTree(const std::string& display, const fs::path& authority) {
  dedava::ProcessSpec spec;
  spec.executable = "xwininfo";
  spec.arguments = {"-root", "-tree"};
  spec.environment = {{"DISPLAY", display}, {"XAUTHORITY", authority.string()}};
  spec.standardOutput.mode = dedava::OutputMode::capture;
  spec.standardError.mode = dedava::OutputMode::capture;
  auto result = dedava::runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "xwininfo (Debian package x11-utils): " << result.standardErrorTail;
  return result.standardOutput;
}

// The processes, other than this test's own, whose environment holds the marker.
std::vector<std::string> processesWith(const std::string& marker) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::stringstream content;
    content << environ.rdbuf();
    if (content.str().find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

dedava::VideoFrame frameOf(const QImage& picture) {
  const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
  dedava::VideoFrame frame;
  frame.width = bgra.width();
  frame.height = bgra.height();
  frame.bgra.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
  for (int row = 0; row < frame.height; ++row) {
    std::memcpy(frame.bgra.data() + static_cast<std::size_t>(row) * frame.width * 4, bgra.constScanLine(row),
                static_cast<std::size_t>(frame.width) * 4);
  }
  return frame;
}

TEST(FirstScreen, TheProgramOpensItsWindowOnTheDropZoneAndQuitsAsScripted) {
  screenApplication();
  const auto& server = screenServer();
  dedava::testing::ScratchFolder folder("first-screen");
  const fs::path library = folder.path() / "Library";
  fs::create_directories(library);
  for (const char* place : {"config", "data", "cache", "state", "runtime"}) fs::create_directories(folder.path() / place);
  ::chmod((folder.path() / "runtime").c_str(), 0700);

  dedava::ProcessSpec spec;
  spec.executable = ZAREVE_PROGRAM;
  spec.inheritEnvironment = false;
  spec.environment = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", folder.path().string()},
      {"DISPLAY", server.display()},
      {"XAUTHORITY", server.authorityFile().string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"DEDAVA_USE_MOCKS", "1"},
      {"DEDAVA_QUIT_AFTER_SECONDS", "20"},
      {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
      {"DEDAVA_LIBRARY_ROOT", library.string()},
      {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
      {"XDG_DATA_HOME", (folder.path() / "data").string()},
      {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
      {"XDG_STATE_HOME", (folder.path() / "state").string()},
      {"XDG_RUNTIME_DIR", (folder.path() / "runtime").string()},
  };
  spec.standardOutput.mode = dedava::OutputMode::capture;
  spec.standardError.mode = dedava::OutputMode::capture;
  const auto started = std::chrono::steady_clock::now();
  dedava::ChildProcess program(spec);

  // The window appears under the program's name, at its default size.
  const std::regex window("\"Zareve Veduri\": \\(\"[^\"]*\" \"[^\"]*\"\\)\\s+1440x900");
  std::string tree;
  const bool appeared = pumpUntil(
      [&] {
        tree = xwininfoTree(server.display(), server.authorityFile());
        return std::regex_search(tree, window) || !program.isRunning();
      },
      18s);
  ASSERT_TRUE(appeared && program.isRunning()) << tree;
  std::ptrdiff_t windows = 0;
  for (std::sregex_iterator it(tree.begin(), tree.end(), window), end; it != end; ++it) ++windows;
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
        canvasPixels = accentPixels = 0;
        for (int y = 0; y < screen.height(); y += 4) {
          for (int x = 0; x < screen.width(); x += 4) {
            const QColor pixel = screen.pixelColor(x, y);
            if (dezuza::testing::colorsClose(pixel, canvas, 3)) ++canvasPixels;
            if (dezuza::testing::colorsClose(pixel, accent, 12)) ++accentPixels;
          }
        }
        return canvasPixels > 0 && accentPixels > 30;
      },
      15s);
  keepScreenshot(screen, "FirstScreen");
  const int window_pixels = (1440 / 4) * (900 / 4);
  EXPECT_GT(canvasPixels, window_pixels / 2) << "canvas " << colorText(canvas).toStdString();
  EXPECT_GT(accentPixels, 30) << "accent " << colorText(accent).toStdString();

  std::string read;
  for (const auto& line : dedava::ReframeAnalyzer::readLines(frameOf(screen))) read += line.text + "\n";
  EXPECT_NE(read.find("Long recordings."), std::string::npos) << read;
  EXPECT_NE(read.find("Drop a recording here"), std::string::npos) << read;

  // The scripted quit ends it cleanly, and nothing it started stays behind.
  auto exit = program.waitFor(60s);
  ASSERT_TRUE(exit) << "still running a minute after the scripted quit was due";
  EXPECT_TRUE(exit->succeeded()) << program.isRunning();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 19s);
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + library.string()).empty());
}

TEST(FirstScreen, OffscreenWithoutAnXServerTheProgramAlsoEndsWithZero) {
  dedava::testing::ScratchFolder folder("first-screen-offscreen");
  dedava::ProcessSpec spec;
  spec.executable = ZAREVE_PROGRAM;
  spec.arguments = {"--dedava-use-mocks", "--dedava-quit-after-seconds=1"};
  spec.inheritEnvironment = false;
  spec.environment = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                      {"HOME", folder.path().string()},
                      {"QT_QPA_PLATFORM", "offscreen"},
                      {"DEDAVA_LIBRARY_ROOT", (folder.path() / "Library").string()},
                      {"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
  spec.standardError.mode = dedava::OutputMode::capture;
  auto result = dedava::runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;

  // Without any display it says how to start it instead.
  spec.environment.erase("QT_QPA_PLATFORM");
  result = dedava::runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_NE(result.standardErrorTail.find("xvfb-run"), std::string::npos) << result.standardErrorTail;
  EXPECT_NE(result.standardErrorTail.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << result.standardErrorTail;
}

}  // namespace
}  // namespace dezuza::testing
