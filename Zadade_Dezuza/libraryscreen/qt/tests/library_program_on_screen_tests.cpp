// The built program on a private X server, in mock mode, over a generated
// library of eight sessions whose recordings are real videos and a ninth whose
// project.json is a FIFO: it opens on the library screen, whose date sections
// and session names are read back from the screen by the text recogniser, the
// cards in view show their posters, and every session folder of the eight
// gets the poster the program's thumbnail queue made for it.
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "foundation/process.h"
#include "library/dezuza_library_thumbnail.h"
#include "library/tests/library_fixture.h"
#include "reframing/frame_detectors.h"
#include "testsupport/sanitizer_options.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include "testsupport/screen_text.h"
#include "testsupport/ui_test_support.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A video recording of the library's, as an import leaves it: its own copy
// of the generated video, hashed and bookmarked, with no speech found.
SourceAsset videoRecording(const testing::LibraryFixture& library, const fs::path& video, const std::string& name) {
  const fs::path file = library.recordings() / name;
  fs::copy_file(video, file, fs::copy_options::overwrite_existing);
  SourceAsset asset = dedava::testing::sampleRecording(Uuid::random(), name, MediaFile::Kind::video, std::nullopt);
  asset.url = file;
  asset.duration = 4;
  asset.contentHash = MediaContentHash::compute(file);
  const auto bookmark = SourceBookmark::make(file);
  asset.referenceBookmark = std::vector<std::uint8_t>(bookmark->begin(), bookmark->end());
  asset.analysisState = SourceAsset::AnalysisState::noSpeech;
  return asset;
}

// Pixels of the strongly coloured bars of the generated video.
int vividPixels(const QImage& screen) {
  int vivid = 0;
  for (int y = 0; y < screen.height(); y += 4) {
    for (int x = 0; x < screen.width(); x += 4) {
      const QColor pixel = screen.pixelColor(x, y);
      if (pixel.hsvSaturation() > 200 && pixel.value() > 150) ++vivid;
    }
  }
  return vivid;
}

// The video of the sessions' recordings, with the strongly coloured bars.
fs::path posterVideo() {
  return dedava::testing::testMedia(
      "library-program-poster.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// The built program over the library, in mock mode on the private X server,
// told to quit after `quitAfterSeconds`, with the runtime folder given (one
// of its own, short enough for its socket's address).
ProcessSpec programOver(const testing::LibraryFixture& library, int quitAfterSeconds, const fs::path& runtime) {
  const auto& server = screenServer();
  for (const char* place : {"config", "data", "cache", "state"}) {
    fs::create_directories(library.scratch() / place);
  }

  ProcessSpec spec;
  spec.executable = ZAREVE_PROGRAM;
  spec.inheritEnvironment = false;
  spec.environment = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", library.scratch().string()},
      {"DISPLAY", server.display()},
      {"XAUTHORITY", server.authorityFile().string()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"DEDAVA_USE_MOCKS", "1"},
      // The first-run gate checks the memory floor even with mock services.
      {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
      {"DEDAVA_QUIT_AFTER_SECONDS", std::to_string(quitAfterSeconds)},
      {"DEDAVA_LIBRARY_ROOT", library.root().string()},
      {"XDG_CONFIG_HOME", (library.scratch() / "config").string()},
      {"XDG_DATA_HOME", (library.scratch() / "data").string()},
      {"XDG_CACHE_HOME", (library.scratch() / "cache").string()},
      {"XDG_STATE_HOME", (library.scratch() / "state").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
  };
  if (const char* fonts = std::getenv("FONTCONFIG_FILE")) spec.environment["FONTCONFIG_FILE"] = fonts;
  spec.environment.merge(dedava::testing::sanitizerOptions());
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  return spec;
}

TEST(LibraryProgramOnScreen, TheProgramOpensOnALibraryOfEightSessionsWithTheirPosters) {
  screenApplication();
  const fs::path video = posterVideo();
  testing::LibraryFixture library;

  // Two today, three this week, two this month, one older.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::pair<const char*, std::chrono::hours> sessions[] = {
      {"Team Talk", 0h}, {"Pep Talk", 0h},      {"Keynote", 50h},           {"Interview", 80h},
      {"Podcast", 100h}, {"Lecture", 24h * 10}, {"Product Demo", 24h * 20}, {"Town Hall", 24h * 60}};
  std::vector<fs::path> containers;
  for (const auto& [name, age] : sessions) {
    const std::string folder = name;
    const auto project =
        dedava::testing::sampleProject(Uuid::random(), name, {videoRecording(library, video, folder + ".mp4")});
    // Today's sessions are dated a minute ago, so a run near midnight keeps them today.
    const auto dated = (now - std::chrono::duration_cast<std::chrono::seconds>(age) - (age.count() == 0 ? 60s : 0s));
    containers.push_back(library.session(folder, project, dated.count()));
  }
  // A ninth session, below the others, came from elsewhere with a FIFO for
  // its project.json: the library must not wait on it, and shows the rest.
  const auto foreign = testing::LibraryFixture::packageOf(
      library.session("Shared Upload", dedava::testing::sampleProject(Uuid::random(), "Shared Upload", {}),
                      (now - std::chrono::duration_cast<std::chrono::seconds>(24h * 90)).count()));
  fs::remove(foreign / "project.json");
  ASSERT_EQ(::mkfifo((foreign / "project.json").c_str(), 0600), 0) << std::strerror(errno);
  const dedava::testing::RuntimeFolder runtime;
  ChildProcess program(programOver(library, 600, runtime.path()));

  // Every session's poster is made by the program and lands in its folder.
  const auto postersMade = [&] {
    return std::all_of(containers.begin(), containers.end(), [](const fs::path& container) {
      return fs::exists(container / DezuzaLibraryThumbnail::filename);
    });
  };
  ASSERT_TRUE(pumpUntil([&] { return postersMade() || !program.isRunning(); }, 90s) && program.isRunning())
      << "the posters were not made";

  // The screen shows the library: its first sections and the session names,
  // and the posters of the cards in view. Reading text off the screen is
  // slow on a loaded machine: it is read once the posters show, and again
  // only if the window was still being drawn.
  QImage screen;
  ASSERT_TRUE(pumpUntil(
      [&] {
        screen = grabScreen();
        return !screen.isNull() && vividPixels(screen) >= 2000;
      },
      60s))
      << "no poster was drawn";
  std::string read;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      pumpUntil([] { return false; }, 1s);
      screen = grabScreen();
    }
    read = readScreenText(screen);
    if (read.find("Today") != std::string::npos && read.find("Team Talk") != std::string::npos) break;
  }
  keepScreenshot(screen, QStringLiteral("LibraryProgramOnScreen"));
  ASSERT_TRUE(program.isRunning());
  ASSERT_NE(read.find("Today"), std::string::npos) << read;
  for (const char* expected :
       {"Last 7 days", "Last 30 days", "Team Talk", "Pep Talk", "Keynote", "Interview", "Podcast"}) {
    EXPECT_NE(read.find(expected), std::string::npos) << expected << " in:\n" << read;
  }
  EXPECT_EQ(read.find("Drop a recording here"), std::string::npos) << read;
  // Five posters of about 250 × 140 points, sampled every fourth pixel:
  // well over a thousand vivid samples each.
  EXPECT_GT(vividPixels(screen), 5 * 1000);

  program.terminate();
  EXPECT_FALSE(program.isRunning());
}

// A session's poster is a FIFO, another's a link to a poster elsewhere: the
// library screen shows, neither is waited on nor read through, the program's
// thumbnail queue makes each session its own poster in their place, and the
// scripted quit ends the program by itself, with nothing left running.
TEST(LibraryProgramOnScreen, APosterThatIsAFifoOrALinkIsMadeAgainAndTheScriptedQuitEndsTheProgram) {
  screenApplication();
  const fs::path video = posterVideo();
  testing::LibraryFixture library;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const fs::path elsewhere = library.scratch() / "elsewhere.jpg";
  std::ofstream(elsewhere, std::ios::binary) << "someone else's picture";
  std::vector<fs::path> containers;
  for (const char* name : {"Fifo Poster", "Linked Poster"}) {
    const auto project = dedava::testing::sampleProject(Uuid::random(), name,
                                                        {videoRecording(library, video, std::string(name) + ".mp4")});
    containers.push_back(library.session(name, project, (now - 60s).count()));
  }
  ASSERT_EQ(::mkfifo((containers[0] / DezuzaLibraryThumbnail::filename).c_str(), 0600), 0) << std::strerror(errno);
  fs::create_symlink(elsewhere, containers[1] / DezuzaLibraryThumbnail::filename);
  const int quitAfter = dedava::testing::sanitizerOptions().empty() ? 25 : 60;
  const dedava::testing::RuntimeFolder runtime;
  ChildProcess program(programOver(library, quitAfter, runtime.path()));

  const auto postersMade = [&] {
    return std::all_of(containers.begin(), containers.end(), [](const fs::path& container) {
      return fs::is_regular_file(fs::symlink_status(container / DezuzaLibraryThumbnail::filename));
    });
  };
  pumpUntil([&] { return postersMade() || !program.isRunning(); }, std::chrono::seconds(quitAfter));
  EXPECT_TRUE(postersMade()) << "the posters were not made again: " << program.standardErrorTail();
  if (postersMade() && program.isRunning()) {
    QImage screen;
    pumpUntil(
        [&] {
          screen = grabScreen();
          return !screen.isNull() && vividPixels(screen) >= 2 * 1000;
        },
        30s);
    keepScreenshot(screen, QStringLiteral("LibraryProgramOnScreen.PostersMadeAgain"));
    EXPECT_GT(vividPixels(screen), 2 * 1000) << "the posters made again were not drawn";
  }

  const auto exit = program.waitFor(std::chrono::seconds(quitAfter + 60));
  ASSERT_TRUE(exit) << "still running a minute after the scripted quit was due: " << program.standardErrorTail();
  EXPECT_TRUE(exit->succeeded()) << program.standardErrorTail();
  std::ifstream kept(elsewhere, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's picture");
}

}  // namespace
}  // namespace dedava::dezuza::testing
