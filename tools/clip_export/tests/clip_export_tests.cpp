// The clip-export command on a generated 29.97 fps recording with spoken
// sound and a hand-written transcript: the delivered files, their loudness,
// length and captions, a second run's names, audio exports and bad input.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "reframing/reframe_analysis.h"
#include "rendering/caption_style.h"
#include "rendering/export_support.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "transcript/transcript.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

struct Run {
  int status = -1;
  std::string output;
  std::string error;
};

Run runProgram(const std::string& program, std::vector<std::string> arguments, const fs::path& folder = {}) {
  ProcessSpec process;
  process.executable = program;
  process.arguments = std::move(arguments);
  process.workingDirectory = folder;
  process.standardOutput.mode = OutputMode::capture;
  process.standardError.mode = OutputMode::capture;
  const auto result = runProcess(process);
  return Run{result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode, result.standardOutput,
             result.standardErrorTail};
}

Run ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-nostdin", "-hide_banner", "-y"});
  auto run = runProgram("ffmpeg", std::move(arguments));
  EXPECT_EQ(run.status, 0) << run.error;
  return run;
}

constexpr const char* spokenText = "Hello there, this clip is exported with its captions.";

// The spoken text as espeak-ng says it, made once per build.
fs::path speech() {
  return testing::testFile("clip-export-speech.wav", {"espeak-ng", "-s", "150", spokenText}, [](const fs::path& partial) {
    const auto spoken = runProgram("espeak-ng", {"-s", "150", "-w", partial.string(), spokenText});
    EXPECT_EQ(spoken.status, 0) << "espeak-ng is needed (Debian package espeak-ng): " << spoken.error;
    return spoken.status == 0;
  });
}

// Compressed like broadcast speech, so that -14 LUFS fits under the true-peak ceiling.
constexpr const char* voiced = "acompressor=threshold=0.02:ratio=20:attack=0.1:release=50:makeup=8,apad";

// A recording, its transcript and a framing analysis of the clip from 0.5 s
// to 4.5 s. The recording and its sound are made once per build and copied
// into each test's folder.
struct Fixture {
  ScratchFolder folder{"clip-export"};
  fs::path video, audio, transcript, analysis;
  Fixture() {
    video = folder.path() / "talk.mp4";
    fs::copy_file(testing::testMedia("clip-export-talk.mp4",
                                     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001:duration=6", "-i",
                                      speech().string(), "-af", voiced, "-t", "6", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}),
                  video);
    audio = folder.path() / "voice.m4a";
    fs::copy_file(testing::testMedia("clip-export-voice.m4a",
                                     {"-i", speech().string(), "-af", voiced, "-t", "6", "-c:a", "aac"}),
                  audio);
    std::vector<TranscriptWord> words{{0.6, 1.0, "Hello", {}},    {1.0, 1.4, "there,", {}},   {1.5, 1.8, "this", {}},
                                      {1.8, 2.1, "clip", {}},     {2.1, 2.3, "is", {}},       {2.3, 2.9, "exported", {}},
                                      {2.9, 3.1, "with", {}},     {3.1, 3.3, "its", {}},      {3.3, 4.0, "captions.", {}}};
    Transcript text({TranscriptSegment{1, 0.6, 4.0, spokenText, std::nullopt, std::nullopt, words}}, "en",
                    "hand-written");
    transcript = folder.write("talk.transcript.json", dumpJsonPretty(text.toJson()));
    ReframeAnalysis framing;
    framing.sourceSize = {1920, 1080};
    ReframeAnalysis::Sample sample;
    sample.time = 1;
    sample.faces = {FrameRect(0.45, 0.2, 0.1, 0.2)};
    framing.shots = {ReframeAnalysis::Shot{0, 4, {sample}}};
    analysis = folder.write("framing.json", dumpJsonPretty(framing.toJson()));
  }

  // An export of the clip from 0.5 s to 4.5 s into the folder.
  std::vector<std::string> arguments(const fs::path& source, const fs::path& dest,
                                     const std::vector<std::string>& extra) const {
    std::vector<std::string> arguments{"--source", source.string(), "--transcript", transcript.string(), "--start",
                                       "0.5", "--end", "4.5", "--dest", dest.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
  Run exportClip(const fs::path& source, const fs::path& dest, std::vector<std::string> extra) {
    return runProgram(ZAREVE_CLIP_EXPORT, arguments(source, dest, extra));
  }
};

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

// The last match: ebur128's summary follows its running measurements.
double number(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  std::optional<double> last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
    last = std::stod((*it)[1]);
  }
  if (!last) ADD_FAILURE() << pattern << " not in " << text;
  return last.value_or(0);
}

std::string frame(const fs::path& file, double seconds) {
  return ffmpeg({"-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v", "1", "-f",
                 "rawvideo", "-pix_fmt", "gray", "pipe:1"})
      .output;
}

TEST(ClipExportCommand, ExportsAReframedClipWithItsSubtitles) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Exports";
  const std::string stem = DezuzaExportSupport::exportStem("talk.mp4", 0.5, "");
  const auto plain = fixture.exportClip(fixture.video, dest, {"--preset", "vertical", "--analysis", fixture.analysis.string()});
  ASSERT_EQ(plain.status, 0) << plain.error;
  EXPECT_EQ(names(dest), (std::vector<std::string>{stem + ".mp4", stem + ".srt"}));
  EXPECT_EQ(plain.output, (dest / (stem + ".mp4")).string() + "\n" + (dest / (stem + ".srt")).string() + "\n");
  EXPECT_NE(testing::fileContents(dest / (stem + ".srt")).find("Hello there"), std::string::npos);

  const fs::path clip = dest / (stem + ".mp4");
  const auto probe = runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=width,height:format=duration",
                                            "-of", "default=noprint_wrappers=1", clip.string()});
  EXPECT_NE(probe.output.find("width=1080\nheight=1920"), std::string::npos) << probe.output;
  EXPECT_NEAR(number(probe.output, "duration=([0-9.]+)"), 4, 0.5);
  const auto measured =
      ffmpeg({"-nostats", "-i", clip.string(), "-map", "0:a", "-af", "ebur128=peak=true", "-f", "null", "-"});
  EXPECT_NEAR(number(measured.error, "I:\\s+(-?[0-9.]+) LUFS"), -14, 1);
  EXPECT_LE(number(measured.error, "Peak:\\s+(-?[0-9.]+) dBFS"), -0.5);

  // With captions: a second run numbers both files, and the caption band differs.
  const auto captioned = fixture.exportClip(
      fixture.video, dest, {"--preset", "vertical", "--analysis", fixture.analysis.string(), "--captions", "tiktokPop"});
  ASSERT_EQ(captioned.status, 0) << captioned.error;
  EXPECT_EQ(names(dest),
            (std::vector<std::string>{stem + " 2.mp4", stem + " 2.srt", stem + ".mp4", stem + ".srt"}));
  const std::string without = frame(clip, 1.0), with = frame(dest / (stem + " 2.mp4"), 1.0);
  ASSERT_EQ(without.size(), std::size_t(1080) * 1920);
  ASSERT_EQ(with.size(), without.size());
  int inBand = 0, outside = 0;
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (std::abs(int((unsigned char)with[i]) - int((unsigned char)without[i])) < 60) continue;
    const double y = double(i / 1080) / 1920;
    (y > 0.5 && y < 0.85 ? inBand : outside)++;
  }
  EXPECT_GT(inBand, 2000);
  EXPECT_LT(outside, inBand / 20);
}

TEST(ClipExportCommand, AudioAndRefusals) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Audio";
  const auto audio = fixture.exportClip(fixture.audio, dest, {"--preset", "source"});
  ASSERT_EQ(audio.status, 0) << audio.error;
  const std::string stem = DezuzaExportSupport::exportStem("voice.m4a", 0.5, "");
  EXPECT_EQ(names(dest), (std::vector<std::string>{stem + ".m4a", stem + ".srt"}));

  // Relative paths are taken from the current folder and printed whole; a
  // folder whose name starts with a dash never reaches ffmpeg as an option.
  const auto relative = runProgram(ZAREVE_CLIP_EXPORT,
                                   {"--source", "voice.m4a", "--transcript", "talk.transcript.json", "--start", "0.5",
                                    "--end", "4.5", "--dest", "-Audio", "--preset", "source"},
                                   fixture.folder.path());
  ASSERT_EQ(relative.status, 0) << relative.error;
  const fs::path placed = fixture.folder.path() / "-Audio";
  EXPECT_EQ(relative.output, (placed / (stem + ".m4a")).string() + "\n" + (placed / (stem + ".srt")).string() + "\n");
  EXPECT_EQ(names(placed), (std::vector<std::string>{stem + ".m4a", stem + ".srt"}));

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string error;
  };
  const fs::path refused = fixture.folder.path() / "Refused";
  const Case cases[] = {
      {"no analysis", {"--preset", "vertical"}, "needs a framing analysis of the clip (--analysis FILE)."},
      {"past the end", {"--preset", "source", "--end", "9"}, "Clip range is outside the source media duration."},
      {"captions on YouTube", {"--preset", "youtube", "--captions", "tiktokPop"}, "The YouTube preset burns no captions."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = fixture.exportClip(fixture.video, refused, c.extra);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
    EXPECT_TRUE(names(refused).empty());
  }
}

// A range that is not a clip is the command line's fault: refused before the
// recording is read, naming the argument and what it takes, with no folder
// made.
TEST(ClipExportCommand, RefusesARangeThatIsNotAClip) {
  Fixture fixture;
  struct Case {
    std::vector<std::string> range;
    std::string error;
  };
  const fs::path refused = fixture.folder.path() / "Refused";
  const Case cases[] = {
      {{"--start", "6", "--end", "2"}, "--end 2 is not after --start 6; give an end later than the start."},
      {{"--start", "2", "--end", "2"}, "--end 2 is not after --start 2; give an end later than the start."},
      {{"--start", "-1"}, "--start takes seconds (a number from 0 to 1000000000), not \"-1\"."},
      {{"--start", "nan"}, "--start takes seconds (a number from 0 to 1000000000), not \"nan\"."},
      {{"--end", "inf"}, "--end takes seconds (a number from 0 to 1000000000), not \"inf\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto extra = c.range;
    extra.insert(extra.end(), {"--preset", "source"});
    const auto run = fixture.exportClip(fixture.video, refused, extra);
    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_NE(run.error.find("clip-export: " + c.error + "\n"), std::string::npos) << run.error;
    EXPECT_TRUE(run.output.empty()) << run.output;
    EXPECT_FALSE(fs::exists(refused));
  }
}

// A disk that fills up while the SRT is written: the export fails and
// publishes nothing, rather than a cut-off SRT beside a good sound file.
// The full disk is a file size limit that lets the sound through but not the
// SRT of a transcript with thousands of long segments.
TEST(ClipExportCommand, AFullDiskFailsTheExportInsteadOfPublishingACutOffSRT) {
  Fixture fixture;
  std::vector<TranscriptSegment> segments;
  for (int i = 0; i < 2000; ++i) {
    const double start = 0.5 + i * 0.0019;
    const std::string text = "segment " + std::to_string(i) + " " + std::string(150, 'x');
    segments.push_back(TranscriptSegment{i + 1, start, start + 0.0018, text, std::nullopt, std::nullopt,
                                         std::vector<TranscriptWord>{{start, start + 0.0018, text, {}}}});
  }
  const Transcript text(std::move(segments), "en", "hand-written");
  const fs::path transcript = fixture.folder.write("long.transcript.json", dumpJsonPretty(text.toJson()));
  const fs::path dest = fixture.folder.path() / "Full";
  const auto run = runProgram("bash", {"-c", "ulimit -f 200; trap '' XFSZ; exec \"$0\" \"$@\"", ZAREVE_CLIP_EXPORT,
                                       "--source", fixture.audio.string(), "--transcript", transcript.string(),
                                       "--start", "0.5", "--end", "4.5", "--preset", "source", "--dest",
                                       dest.string()});
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_NE(run.error.find("Could not write"), std::string::npos) << run.error;
  EXPECT_EQ(names(dest), std::vector<std::string>{}) << "nothing published, no staging left";
}

// A destination that is a file, and a caption style there is none of, are
// refused with the command line before the recording is read, naming the
// argument and what it takes (the styles there are); nothing is made.
TEST(ClipExportCommand, RefusesADestinationThatIsAFileAndAStyleThereIsNoneOf) {
  Fixture fixture;
  const fs::path file = fixture.folder.write("not-a-folder", "a file");
  const fs::path dest = fixture.folder.path() / "Refused";
  std::string styles;
  for (const auto& [value, name] : JsonEnumNames<CaptionStyle::ID>::cases) {
    styles += (styles.empty() ? "" : ", ") + std::string(name);
  }
  struct Case {
    fs::path dest;
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {file,
       {"--preset", "source"},
       "clip-export: --dest \"" + file.string() +
           "\" is a file, not a folder; give the folder to export into (made when it is not there).\n"},
      {dest,
       {"--preset", "vertical", "--captions", "bogus"},
       "clip-export: --captions takes a caption style (one of " + styles + "), not \"bogus\".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto run = fixture.exportClip(fixture.video, c.dest, c.extra);
    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_TRUE(run.error.starts_with(c.error + "usage: clip-export ")) << run.error;
    EXPECT_TRUE(run.output.empty()) << run.output;
  }
  EXPECT_EQ(testing::fileContents(file), "a file");
  EXPECT_FALSE(fs::exists(dest));
}

// A disk that fills up while the clip is cut: the export says that the disk
// is full and what to do, and leaves nothing in the folder. The disk is a
// small tmpfs over the folder in a mount namespace of the run's own (which
// needs root, as the tests have in CI), gone when the run ends.
TEST(ClipExportCommand, ADiskThatFillsUpIsSaidToBeFull) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Small";
  fs::create_directories(dest);
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 90; \"$@\"; status=$?; echo \"left: $(ls -A \"$0\")\"; "
      "exit $status";
  const auto run =
      runProgram("unshare", {"--mount", "bash", "-c", script, dest.string(), ZAREVE_CLIP_EXPORT, "--source",
                             fixture.video.string(), "--transcript", fixture.transcript.string(), "--start", "0.5",
                             "--end", "4.5", "--preset", "source", "--dest", dest.string()});
  ASSERT_NE(run.status, 90) << "a tmpfs could not be mounted (this needs root, as CI has): " << run.error;
  EXPECT_EQ(run.status, 1) << run.error;
  EXPECT_NE(run.error.find("clip-export: The disk of " + dest.string() +
                           " is full, so the clip could not be written there; nothing was exported. Free some space "
                           "on it, or export into a folder on another disk, then try again."),
            std::string::npos)
      << run.error;
  EXPECT_NE(run.output.find("left: \n"), std::string::npos) << run.output;
}

// A folder the export made is not left behind, empty, when the export
// fails; and a range that begins past the end of the recording is refused as
// such, not as a transcript with nothing in it.
TEST(ClipExportCommand, AFailedExportLeavesNoFolderItMadeAndARangePastTheRecordingIsSaid) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Made";
  const auto past = fixture.exportClip(fixture.video, dest, {"--preset", "source", "--end", "9"});
  EXPECT_EQ(past.status, 1) << past.error;
  EXPECT_NE(past.error.find("Clip range is outside the source media duration."), std::string::npos) << past.error;
  EXPECT_FALSE(fs::exists(dest)) << "the folder the export made was left behind";

  const auto beyond =
      runProgram(ZAREVE_CLIP_EXPORT, {"--source", fixture.video.string(), "--transcript", fixture.transcript.string(),
                                      "--start", "100", "--end", "110", "--preset", "source", "--dest", dest.string()});
  EXPECT_EQ(beyond.status, 2) << beyond.error;
  EXPECT_TRUE(beyond.error.starts_with("clip-export: --start 100 lies past the end of the recording, which lasts "))
      << beyond.error;
  EXPECT_NE(beyond.error.find(" s, so the range from 100 s to 110 s holds none of it; give a range within the "
                              "recording.\n"),
            std::string::npos)
      << beyond.error;
  EXPECT_FALSE(fs::exists(dest));
}

// The two paths printed into /dev/full: the clip is published whole, and
// the run still fails with the write error, as the system's tools do,
// rather than reporting success with its paths lost.
TEST(ClipExportCommand, PathsThatCannotBePrintedFailTheRun) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Printed";
  ProcessSpec spec;
  spec.executable = ZAREVE_CLIP_EXPORT;
  spec.arguments = fixture.arguments(fixture.audio, dest, {"--preset", "source"});
  spec.standardOutput = {OutputMode::file, "/dev/full"};
  const auto result = runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 1);
  EXPECT_TRUE(result.standardErrorTail.ends_with("clip-export: write error: No space left on device\n"))
      << result.standardErrorTail;
  const std::string stem = DezuzaExportSupport::exportStem("voice.m4a", 0.5, "");
  EXPECT_EQ(names(dest), (std::vector<std::string>{stem + ".m4a", stem + ".srt"}));
}

// Whether an export into the folder has begun rendering: its staging
// folder holds the render's.
bool renderBegun(const fs::path& dest) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dest, error)) {
    if (!entry.path().filename().string().starts_with(".dedava-export-")) continue;
    for (const auto& inner : fs::directory_iterator(entry.path(), error)) {
      if (inner.path().filename().string().starts_with(".dedava-render-")) return true;
    }
  }
  return false;
}

// The ids of the process's children, from every one of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream listed(testing::fileContents(task.path() / "children"));
    for (pid_t child = 0; listed >> child;) children.push_back(child);
  }
  return children;
}

ProcessSpec reframedExport(const Fixture& fixture, const fs::path& dest) {
  ProcessSpec spec;
  spec.executable = ZAREVE_CLIP_EXPORT;
  spec.arguments =
      fixture.arguments(fixture.video, dest, {"--preset", "vertical", "--analysis", fixture.analysis.string()});
  spec.standardError.mode = OutputMode::capture;
  return spec;
}

// SIGINT or SIGTERM while the clip is rendered ends the export with 128 +
// the signal's number, its render ended and its staging gone: a folder it
// made is gone too, one that was there is left empty.
TEST(ClipExportCommand, ASignalDuringTheRenderEndsTheExportAndLeavesNothing) {
  Fixture fixture;
  for (const auto& [signal, there] : {std::pair{SIGINT, false}, std::pair{SIGTERM, true}}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (there ? ", into a folder that was there" : ", into a new folder"));
    const fs::path dest = fixture.folder.path() / (there ? "There" : "New");
    if (there) fs::create_directories(dest);
    ChildProcess child(reframedExport(fixture, dest));
    while (!renderBegun(dest) && child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(child.isRunning()) << "the export ended before its render was seen: " << child.standardErrorTail();
    child.sendSignal(signal);
    const ProcessExit ended = child.wait();
    EXPECT_FALSE(ended.signaled) << "it died of the signal, leaving its staging";
    EXPECT_EQ(ended.exitCode, 128 + signal) << child.standardErrorTail();
    EXPECT_EQ(fs::exists(dest), there);
    EXPECT_EQ(names(dest), std::vector<std::string>{});
  }
}

// An export killed outright leaves its staging behind; the next export into
// the folder removes it, as its owner is gone.
TEST(ClipExportCommand, TheNextExportRemovesTheStagingOfOneThatWasKilled) {
  Fixture fixture;
  const fs::path dest = fixture.folder.path() / "Exports";
  fs::create_directories(dest);
  {
    ChildProcess child(reframedExport(fixture, dest));
    while (!renderBegun(dest) && child.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(child.isRunning()) << "the export ended before its render was seen: " << child.standardErrorTail();
    const std::vector<pid_t> renders = childrenOf(child.pid());
    child.sendSignal(SIGKILL);
    child.wait();
    // Its render, which nothing ends now.
    for (const pid_t render : renders) ::kill(render, SIGKILL);
  }
  ASSERT_EQ(names(dest).size(), 1u) << "the killed export left no staging to remove";
  const auto next = fixture.exportClip(fixture.audio, dest, {"--preset", "source"});
  ASSERT_EQ(next.status, 0) << next.error;
  const std::string stem = DezuzaExportSupport::exportStem("voice.m4a", 0.5, "");
  EXPECT_EQ(names(dest), (std::vector<std::string>{stem + ".m4a", stem + ".srt"}));
}

}  // namespace
}  // namespace dedava
