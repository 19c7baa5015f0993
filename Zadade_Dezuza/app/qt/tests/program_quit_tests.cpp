// Quitting the program while it works. This test program starts itself
// again as the program (runApplication, the real window and session, mock
// services and a canned reader answer) on the private X server; inside it a
// driver clicks what a person clicks, and the test outside sends the signal
// a logout sends. SIGTERM during Export All of twenty clips ends the program
// within 15 seconds with 0 and no thread of it left; the clips that were
// finished are whole and in the session's export history, and the ones that
// were not leave nothing in the folder.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "foundation/json_codec.h"
#include "library/dezuza_export_ledger.h"
#include "runtime/settings_store.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/test_media.h"

#include "app/qt/tests/program_driver.h"
#include "app/qt/tests/program_folders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace dezuza::testing {
namespace {

using namespace std::chrono_literals;

// Set in the copy of this test program that plays the program.
constexpr const char* childVariable = "ZAREVE_QUIT_TEST_CHILD";
constexpr int recordingCount = 10;  // two clips each
constexpr int clipCount = 2 * recordingCount;

// Whole: ffprobe reads the file to its end without an error, and it lasts as
// long as its record says.
void expectWhole(const dedava::DezuzaExportRecord& record) {
  dedava::ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", record.mediaPath};
  spec.standardOutput.mode = dedava::OutputMode::capture;
  spec.standardError.mode = dedava::OutputMode::capture;
  const auto probed = dedava::runProcess(spec);
  ASSERT_TRUE(probed.exit.succeeded()) << record.mediaPath << ": " << probed.standardErrorTail;
  EXPECT_TRUE(probed.standardErrorTail.empty()) << record.mediaPath << ": " << probed.standardErrorTail;
  const double seconds = std::stod(probed.standardOutput);
  EXPECT_NEAR(seconds, record.exportedEnd - record.exportedStart, 0.5) << record.mediaPath;
}

TEST(ProgramQuit, SigtermDuringExportAllEndsTheProgramAndLeavesOnlyWholeRecordedClips) {
  if (const char* child = std::getenv(childVariable)) {
    std::vector<std::string> recordings;
    std::stringstream list(child);
    for (std::string line; std::getline(list, line, '\n');) recordings.push_back(line);
    EXPECT_EQ(playTheProgram(recordings, [] { driveExportAll(clipCount); }), 0);
    return;
  }
  screenApplication();
  ProgramFolders folders("program-quit-export-all");
  const fs::path exportFolder = folders.folder.path() / "Exports";
  fs::create_directories(exportFolder);
  // The sheet starts in the folder the last export went to.
  dedava::SettingsStore(folders.folder.path() / "config" / "zareve-veduri" / "settings.json")
      .setString(std::string(dezuza::DezuzaExportFolderChooser::lastFolderKey), exportFolder.string());
  std::string recordings;
  for (int index = 0; index < recordingCount; ++index) {
    const int tone = 300 + 40 * index;  // a content of its own: copies would be dropped
    recordings += dedava::testing::testMedia("program-quit-" + std::to_string(tone) + ".mp4",
                                             {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=40", "-f",
                                              "lavfi", "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest",
                                              "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"})
                      .string() +
                  "\n";
  }
  auto environment = folders.onScreen();
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  environment[childVariable] = recordings;
  dedava::ProcessSpec spec = folders.spec(environment);
  spec.executable = fs::read_symlink("/proc/self/exe").string();
  spec.arguments = {"--gtest_filter=ProgramQuit.SigtermDuringExportAllEndsTheProgramAndLeavesOnlyWholeRecordedClips"};
  LineReadingChild program(spec);

  const auto line = [](const std::string& wanted) {
    return [wanted](const std::string& read) { return read == wanted; };
  };
  ASSERT_TRUE(program.waitForLine(line("clips listed"), 300000ms)) << program.process().standardErrorTail();
  if (!program.waitForLine(line("export started"), 30000ms)) {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.ExportNotStarted"));
    FAIL() << "the sheet's Export was never clicked: " << program.process().standardErrorTail();
  }
  // The first clip has reached the export history (its framing reads every
  // half second of it, which takes minutes on a loaded machine).
  const auto record = sessionRecord(folders.library());
  ASSERT_TRUE(record);
  const fs::path session = record->parent_path().parent_path();
  std::vector<dedava::DezuzaExportRecord> history;
  ASSERT_TRUE(pumpUntil(
      [&] {
        history = dezuza::DezuzaExportLedger::load(session);
        return !history.empty();
      },
      300s))
      << program.process().standardErrorTail();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  std::optional<std::string> ended;
  std::vector<std::string> threadsLeft;
  while (!ended) {
    const auto next = program.waitForAnyLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(15s - (std::chrono::steady_clock::now() - signalled), std::chrono::steady_clock::duration(0ms))));
    if (!next) break;
    if (next->rfind("threads left: ", 0) == 0) threadsLeft.push_back(*next);
    if (next->rfind("ended with ", 0) == 0) ended = next;
  }
  const auto exit = program.process().waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(15s - (std::chrono::steady_clock::now() - signalled), std::chrono::steady_clock::duration(1s))));
  ASSERT_TRUE(exit) << "still running 15 s after SIGTERM: " << program.process().standardErrorTail();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
  EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
  EXPECT_EQ(ended, "ended with 0");
  EXPECT_TRUE(threadsLeft.empty()) << threadsLeft.front() << "\n" << program.process().standardErrorTail();
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());

  // The history reads back; what it lists is whole, and nothing else is in the folder.
  history = dezuza::DezuzaExportLedger::load(session);
  ASSERT_FALSE(history.empty());
  EXPECT_LT(history.size(), static_cast<std::size_t>(clipCount)) << "the export went on to its end";
  std::set<fs::path> recorded;
  for (const auto& exported : history) {
    SCOPED_TRACE(exported.mediaPath);
    for (const auto& file : exported.outputURLs()) {
      if (file.empty()) continue;
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      recorded.insert(file.lexically_normal());
    }
    expectWhole(exported);
  }
  for (const auto& entry : fs::recursive_directory_iterator(exportFolder)) {
    if (entry.is_directory()) continue;
    EXPECT_TRUE(recorded.count(entry.path().lexically_normal())) << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace dezuza::testing
