// The session-run program over two generated recordings in mock mode: the
// phases and status lines of the whole road, the package it leaves, and no
// process left behind.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "testsupport/audio_sync_media.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// A moving test picture with espeak-ng speaking the text, muxed by ffmpeg.
fs::path spokenClip(const std::string& name, const std::string& text) {
  // The speech is kept between runs and found again by its name alone, so a changed text needs a
  // new name; under the old one the earlier sound would be muxed again.
  const fs::path speech = fs::path(ZAREVE_TEST_MEDIA_DIR) / (name + ".speech.wav");
  if (!fs::exists(speech)) {
    fs::create_directories(speech.parent_path());
    // espeak-ng writes under a random name in the same folder, and the rename below puts the file
    // in place in one step. Two test processes that both find no speech therefore don't write into
    // one file, and neither sees the final name on a file that is still being written.
    const fs::path partial = speech.parent_path() / (Uuid::random().text() + ".wav");
    ProcessSpec speak;
    speak.executable = "espeak-ng";
    speak.arguments = {"-v", "en-us", "-w", partial.string(), text};
    const auto made = runProcess(speak);
    EXPECT_TRUE(made.exit.succeeded()) << "espeak-ng is needed (Debian package espeak-ng): " << made.standardErrorTail;
    fs::rename(partial, speech);
  }
  // The test picture is given no duration, so -shortest is what ends the clip, at the end of the
  // speech. Without it ffmpeg would go on encoding pictures.
  return testing::testMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-i", speech.string(),
                                   "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
  // Linux lists each process as a folder of /proc named by its number, and the status file in it
  // states the parent on its PPid line. Only direct children are found; a grandchild counts once
  // it has been handed over to this process.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries such as "self" or "meminfo" are no process numbers and are passed over, which also
    // keeps std::stoi from throwing on the name.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this open. The stream then fails, the loop below
    // reads no line, and the process isn't counted.
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // The line reads like "PPid:", a tab, then "1234"; the label is 5 characters, and std::stoi
      // skips the tab before the number.
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == ::getpid()) found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The line ends are dropped, and a final one adds no empty entry: "a\nb\n" gives two lines. The
// tests rely on this when they take back() as the last printed line and size() - 2 as the one
// before it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// A run of the program in mock mode, the clip reader answering with its two
// clips, its library and folders in the scratch folder.
ProcessResult runWithTheReadersClips(const testing::ScratchFolder& scratch, std::vector<std::string> arguments) {
  // The library root and both XDG folders point into the scratch folder, so each test starts with
  // an empty library and stays out of the user's own settings and cache.
  ProcessSpec spec;
  spec.executable = ZAREVE_SESSION_RUN;
  spec.arguments = std::move(arguments);
  spec.environment = {{"DEDAVA_USE_MOCKS", "1"},
                      {"DEDAVA_CANNED_LLM_RESPONSE", testing::twoClipReaderAnswer},
                      {"DEDAVA_LIBRARY_ROOT", (scratch.path() / "Library" / "Projects").string()},
                      {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
                      {"XDG_CONFIG_HOME", (scratch.path() / "config").string()},
                      {"XDG_CACHE_HOME", (scratch.path() / "cache").string()}};
  // The child would otherwise inherit these from the shell that runs the tests, and the outcome
  // would depend on who runs them.
  spec.removedEnvironment = {"DEDAVA_LLM_BACKEND", "DEDAVA_LLM_PORT", "DEDAVA_QUIT_AFTER_SECONDS"};
  return runProcess(spec);
}

TEST(SessionRunProgram, RunsTwoRecordingsFromTheDropToTheFinish) {
  testing::ScratchFolder scratch("session-run-program");
  const fs::path a = spokenClip("session-run-a.mp4", "Welcome to the show. Today we talk about rivers.");
  const fs::path b = spokenClip("session-run-b.mp4", "Thank you for listening. See you next week.");
  // Whatever the program leaves running would become this process's child.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // Unlike runWithTheReadersClips, this run sets no DEDAVA_CANNED_LLM_RESPONSE. It goes through
  // all phases to a successful exit, yet the last status expected below is that no clips could be
  // made.
  ProcessSpec spec;
  spec.executable = ZAREVE_SESSION_RUN;
  spec.arguments = {a.string(), b.string()};
  spec.environment = {{"DEDAVA_USE_MOCKS", "1"},
                      {"DEDAVA_LIBRARY_ROOT", (scratch.path() / "Library" / "Projects").string()},
                      {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
                      {"XDG_CONFIG_HOME", (scratch.path() / "config").string()},
                      {"XDG_CACHE_HOME", (scratch.path() / "cache").string()}};
  spec.removedEnvironment = {"DEDAVA_LLM_BACKEND", "DEDAVA_LLM_PORT", "DEDAVA_QUIT_AFTER_SECONDS"};
  const ProcessResult result = runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 0) << result.standardOutput << result.standardErrorTail;
  // An orphan is handed to the nearest subreaper when its parent ends, so the prctl call has to
  // come before the run. The list also shows processes that have ended but aren't yet waited for,
  // so empty means that the program itself has been reaped too.
  EXPECT_TRUE(children().empty());

  const auto output = lines(result.standardOutput);
  // The whole vectors are compared, so a phase that is missing, repeated, added or out of order
  // fails the test. "phase: " is 7 characters, hence substr(7).
  std::vector<std::string> phases;
  for (const std::string& line : output) {
    if (line.rfind("phase: ", 0) == 0) phases.push_back(line.substr(7));
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "importing", "analyzing", "clipping", "complete"}))
      << result.standardOutput;
  // These four must each appear as a whole line, but their order isn't checked, and other status
  // lines may stand between them.
  for (const char* status : {"status: Reading dropped files…", "status: Importing 2 files…",
                             "status: Reading the recordings…", "status: Finding clips…"}) {
    EXPECT_NE(std::find(output.begin(), output.end(), status), output.end()) << status << "\n" << result.standardOutput;
  }
  // This has to be an ASSERT: the package line is read at size() - 2, which would wrap around to a
  // huge index with fewer than two lines.
  ASSERT_GE(output.size(), 2u);
  EXPECT_EQ(output.back(), "outcome: complete");
  // The search runs from the end, because the package and outcome lines come after the last
  // status.
  const auto lastStatus = std::find_if(output.rbegin(), output.rend(),
                                       [](const std::string& line) { return line.rfind("status: ", 0) == 0; });
  ASSERT_NE(lastStatus, output.rend());
  EXPECT_EQ(*lastStatus, "status: Finished — no clips could be made from this recording.");
  // The output closes with two fixed lines, the package and then the outcome. The prefix is
  // asserted before substr(9) cuts it off, as "package: " is 9 characters.
  const std::string packageLine = output[output.size() - 2];
  ASSERT_EQ(packageLine.rfind("package: ", 0), 0u) << packageLine;
  const fs::path package = packageLine.substr(9);
  // The package lies two levels below the library root, in a folder of its own: root, folder,
  // package. The folder's name is left open here.
  EXPECT_EQ(package.parent_path().parent_path(), scratch.path() / "Library" / "Projects");
  // With no --name given, the package is named after the first recording without its ending, plus
  // the number of the others: two files give "+ 1 more".
  EXPECT_EQ(package.filename(), "session-run-a + 1 more.dedavaproj");

  // The project is read back from disk after the program has exited, so this checks what was saved
  // and not what the program held in memory.
  const Project saved = DedavaProjectPackage::readMetadataOnly(package);
  ASSERT_EQ(saved.sourceAssets.size(), 2u);
  for (const auto& recording : saved.sourceAssets) {
    EXPECT_TRUE(fs::exists(package / "sources" / recording.id.text() / "transcript.json")) << recording.displayName;
  }
  // Each file of the timeline folder is parsed as a record, whatever its stage, and only those of
  // the whole road are counted. The count must be exactly 1: 0 would mean that the road left no
  // record, 2 that it was recorded twice.
  int stages = 0;
  for (const auto& entry : fs::directory_iterator(ProcessingTimeline::directory(package))) {
    const auto record = ProcessingTimeline::Record::fromJson(parseJson(testing::fileContents(entry.path())),
                                                             JsonPath(entry.path().filename().string()));
    if (record.stage != "flow.import-to-completion") continue;
    ++stages;
    EXPECT_EQ(record.termination, ProcessingTimeline::Termination::returned);
  }
  EXPECT_EQ(stages, 1);
}

// The session is wired as the window wires it: clip finding reads the
// recording with the reader's answer, and the library lists the finished
// session with its clips.
TEST(SessionRunProgram, FindsTheReadersClipsAndLeavesAFinishedSessionInTheLibrary) {
  testing::ScratchFolder scratch("session-run-clips");
  // Longer than the mock transcript, so every sentence of it is spoken.
  const fs::path recording =
      testing::testMedia("session-run-long.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=40",
                                                  "-f", "lavfi", "-i", "sine=f=440:d=40", "-shortest", "-c:v",
                                                  "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  const fs::path library = scratch.path() / "Library" / "Projects";
  // The name given here comes back below as the entry's name in the library listing.
  const ProcessResult run = runWithTheReadersClips(scratch, {"--name", "x", recording.string()});
  ASSERT_EQ(run.exit.exitCode, 0) << run.standardOutput << run.standardErrorTail;
  const auto output = lines(run.standardOutput);
  const auto lastStatus = std::find_if(output.rbegin(), output.rend(),
                                       [](const std::string& line) { return line.rfind("status: ", 0) == 0; });
  ASSERT_NE(lastStatus, output.rend());
  // The count is that of the canned answer, which holds two clips; the library's momentCount below
  // has to agree with it.
  EXPECT_EQ(*lastStatus, "status: 2 clips ready") << run.standardOutput;

  // A second program lists the library after the first has exited, so the session must be complete
  // on disk for the checks below to pass.
  ProcessSpec scan;
  scan.executable = ZAREVE_LIBRARY_SCAN;
  scan.arguments = {library.string()};
  const ProcessResult scanned = runProcess(scan);
  ASSERT_EQ(scanned.exit.exitCode, 0) << scanned.standardOutput << scanned.standardErrorTail;
  // The whole standard output is parsed as one JSON document, so the scan program may print
  // nothing else there.
  const Json listed = parseJson(scanned.standardOutput);
  ASSERT_EQ(listed.at("entries").size(), 1u) << scanned.standardOutput;
  const Json& entry = listed.at("entries").at(0);
  EXPECT_EQ(entry.at("name").get<std::string>(), "x");
  EXPECT_EQ(entry.at("momentCount").get<std::int64_t>(), 2);
  EXPECT_EQ(entry.at("pendingSourceCount").get<std::int64_t>(), 0);
  EXPECT_FALSE(entry.at("isResumable").get<bool>()) << "the session is left unfinished";
}

// A video whose sound a recorder's MP3 carries: libmp3lame's file states
// more than its sound decodes to (its encoder's delay and padding), and the
// video's clips are still made, their ends placed by the recorder's sound.
TEST(SessionRunProgram, AVideoHeardThroughARecordersMP3GivesItsClips) {
  testing::ScratchFolder scratch("session-run-recorder");
  const fs::path media = ZAREVE_TEST_MEDIA_DIR;
  // The recorder's MP3 is cut from this file at 35 s, and the camera's video is made from the same
  // file, so both carry the same sound and can be matched.
  const fs::path speech = testing::audioSyncRecorder(media, "session-run-recorder-36s.wav", 36, 5);
  const fs::path recorder = testing::testMedia(
      "Podcast Tone.mp3", {"-i", speech.string(), "-t", "35", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"});
  const fs::path camera = testing::audioSyncCamera(media, "session-run-camera-40s.mp4", speech, 40, 0.5, 0);
  const ProcessResult run = runWithTheReadersClips(scratch, {"--name", "recorder", camera.string(), recorder.string()});
  ASSERT_EQ(run.exit.exitCode, 0) << run.standardOutput << run.standardErrorTail;
  const auto output = lines(run.standardOutput);
  const auto lastStatus = std::find_if(output.rbegin(), output.rend(),
                                       [](const std::string& line) { return line.rfind("status: ", 0) == 0; });
  ASSERT_NE(lastStatus, output.rend());
  EXPECT_EQ(*lastStatus, "status: 2 clips ready") << run.standardOutput << run.standardErrorTail;
  // The MP3 states more than its sound decodes to, and that difference must not be reported as a
  // recording that ends too early.
  EXPECT_EQ(run.standardErrorTail.find("before the length its file states"), std::string::npos)
      << run.standardErrorTail;

  // The video was paired with the recorder, whose stated length runs past its sound.
  const fs::path package = output[output.size() - 2].substr(9);
  const Project saved = DedavaProjectPackage::readMetadataOnly(package);
  ASSERT_EQ(saved.sourceAssets.size(), 2u);
  // This makes a predicate for find_if. The inner lambda copies kind, since it outlives the call
  // that made it. Looking the assets up by kind keeps the test free of the order in which they
  // were saved.
  const auto kindIs = [](MediaFile::Kind kind) {
    return [kind](const SourceAsset& asset) { return asset.kind == kind; };
  };
  const auto video = std::find_if(saved.sourceAssets.begin(), saved.sourceAssets.end(), kindIs(MediaFile::Kind::video));
  const auto audio = std::find_if(saved.sourceAssets.begin(), saved.sourceAssets.end(), kindIs(MediaFile::Kind::audio));
  // Both iterators are dereferenced below, so the test has to stop here if either kind is missing.
  ASSERT_TRUE(video != saved.sourceAssets.end() && audio != saved.sourceAssets.end());
  EXPECT_EQ(video->defaultAudioSourceAssetID, audio->id) << run.standardErrorTail;
  // The sound was cut at 35 s, so this holds only if the saved length includes the encoder's
  // extra. At 1152 samples a frame and 44100 Hz, 1341 frames last 35.030 s and 1342 last 35.056 s.
  EXPECT_GT(audio->duration, 35.04);
}

// A recording that is not there, or an empty path, is refused with the
// command line, naming it, before anything is made (before, an empty path
// ended in std::terminate and a missing file was said to be no audio or
// video file, after a session had begun).
TEST(SessionRunProgram, RefusesARecordingThatIsNotThereBeforeAnySession) {
  testing::ScratchFolder scratch("session-run-refused");
  const std::string missing = (scratch.path() / "nope.mp4").string();
  // Each case pairs the arguments with the exact refusal. In the third both the name and the file
  // are wrong, and the refusal must be the one about the name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{missing},
       "session-run: <file> \"" + missing +
           "\" does not exist; give a recording, or a folder of them, as a "
           "drop holds.\n"},
      {{""}, "session-run: <file> \"\" is an empty path; give a recording, or a folder of them, as a drop holds.\n"},
      {{"--name", "", missing}, "session-run: --name takes the session's name, not \"\".\n"},
  };
  for (const auto& [arguments, refusal] : cases) {
    SCOPED_TRACE(refusal);
    ProcessSpec spec;
    spec.executable = ZAREVE_SESSION_RUN;
    spec.arguments = arguments;
    spec.environment = {{"DEDAVA_USE_MOCKS", "1"},
                        {"DEDAVA_LIBRARY_ROOT", (scratch.path() / "Library").string()},
                        {"HOME", scratch.path().string()},
                        {"XDG_CONFIG_HOME", (scratch.path() / "config").string()},
                        {"XDG_CACHE_HOME", (scratch.path() / "cache").string()}};
    const ProcessResult result = runProcess(spec);
    // std::terminate would end the program by a signal, so this tells a crash from an orderly
    // refusal with exit code 2.
    EXPECT_FALSE(result.exit.signaled) << result.standardErrorTail;
    EXPECT_EQ(result.exit.exitCode, 2) << result.standardOutput << result.standardErrorTail;
    // The refusal ends with a line break, so the usage must follow on the very next line, and
    // nothing may be printed before the refusal.
    EXPECT_TRUE(result.standardErrorTail.starts_with(refusal + "usage: session-run ")) << result.standardErrorTail;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    // The library root itself must not have been created. The cases share one scratch folder, so a
    // folder made by one would fail the later ones as well.
    EXPECT_FALSE(fs::exists(scratch.path() / "Library"));
  }
}

// No environment is set up here, since the program is expected to stop at its command line, with
// the same exit code 2 as for a refused argument.
TEST(SessionRunProgram, WithoutFilesItPrintsTheUsage) {
  ProcessSpec spec;
  spec.executable = ZAREVE_SESSION_RUN;
  const ProcessResult result = runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 2);
  EXPECT_TRUE(result.standardErrorTail.starts_with(
      "session-run: <file> is needed: a recording, or a folder of them, as a drop holds.\n"
      "usage: session-run [--name NAME] <file>...\n"))
      << result.standardErrorTail;
}

}  // namespace
}  // namespace dedava
