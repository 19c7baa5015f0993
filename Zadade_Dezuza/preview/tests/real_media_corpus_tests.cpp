// Real files of other programs (testsupport/real_media.h) through what a
// recording meets after the readers: the import of a drop, speech
// detection, the preview engine (open, seek to a picture and show what
// ffmpeg shows there, play, seek inside a picture's time and show that
// picture) and a short clip export.
#include "media/media_file.h"
#include "media/media_inspection.h"
#include "preview/tests/preview_test_media.h"
#include "rendering/media_exporter.h"
#include "speakers/speaker_model_bootstrap.h"
#include "testsupport/real_media.h"
#include "testsupport/scratch_folder.h"
#include "transcript/speech_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dedava::dezuza::preview {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RealMediaImport, EachFileIsImportedAsADropImportsIt) {
  dedava::testing::ScratchFolder scratch;
  for (const dedava::testing::RealMedia& media : dedava::testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    ProcessSpec spec;
    spec.executable = ZAREVE_APP_MODEL_PROBE;
    spec.arguments = {"import", (scratch.path() / (media.name + ".dedavaproj")).string(), media.file.string()};
    spec.environment["XDG_CACHE_HOME"] = (scratch.path() / "cache").string();
    spec.standardOutput.mode = OutputMode::capture;
    const auto result = runProcess(spec);
    ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
    EXPECT_EQ(result.standardOutput, "row: " + media.name + " (inspected)\nprogress entries: 0\n");
  }
}

TEST(RealMediaSpeech, SpeechIsFoundInEverySoundAndOnlyWhereAVoiceSpeaks) {
  for (const dedava::testing::RealMedia& media : dedava::testing::realMediaCorpus()) {
    if (!media.hasAudio) continue;
    SCOPED_TRACE(media.name);
    const MediaFile file = MediaFile::inspect(media.file);
    const TranscriptDetectedSpeech speech =
        SileroSpeechDetector::detect(file, &SpeakerModelBootstrap::ensureSharedAvailable);
    // The whole sound is read: more than the header says where sound goes on
    // past it (the ASF file's header tells 4.4 s of its 6.4 s).
    EXPECT_GE(speech.audioDuration, file.duration - 0.1);
    EXPECT_LE(speech.audioDuration, file.duration * 1.5 + 0.1);
    double spoken = 0;
    for (const auto& range : speech.ranges) spoken += range.end - range.start;
    if (media.hasSpeech) {
      EXPECT_GT(spoken, 0.4) << "a voice speaks in it";
    }
    if (media.name == "alarm-clock.oga") {
      EXPECT_EQ(spoken, 0) << "an alarm is no voice";
    }
  }
}

// Whether any sample of what the output played is audible.
bool soundWasHeard(const std::vector<SilentAudioOutput::Block>& blocks) {
  for (const auto& block : blocks) {
    for (float sample : block.samples) {
      if (std::fabs(sample) > 1e-3f) return true;
    }
  }
  return false;
}

// ffmpeg's picture of the file at `time` (on the file's own timeline, as
// ffprobe states its frames' times, hence -copyts): -ss, then one frame,
// scaled to the size given, in BGRA as the engine shows its pictures. The
// file is decoded from its head (-ss after -i): ffmpeg cannot seek in every
// file of the corpus (the Matroska file has no index).
std::optional<std::string> ffmpegPictureAt(const fs::path& file, MediaTime time, int width, int height) {
  // Microseconds, not past the frame's time: ffmpeg gives the first frame at or after it.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", std::floor(time.seconds() * 1e6) / 1e6);
  // Scaled as the engine scales (a picture whose pixels are not square is
  // shown wider than it is stored).
  return dedava::testing::ffmpegOutput(
      {"-i", file.string(), "-copyts", "-ss", seconds, "-frames:v", "1", "-vf",
       "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear", "-pix_fmt", "bgra", "-f",
       "rawvideo", "pipe:1"});
}

// The largest difference of any colour byte between the engine's picture and
// ffmpeg's that still counts as the same picture: the scalers round apart.
constexpr int samePictureLevels = 6;

struct PictureDifference {
  double mean = 0;  // over every colour byte
  int largest = 0;  // of any colour byte
};

PictureDifference differenceOf(const VideoFrame& shown, const std::string& tool) {
  PictureDifference difference;
  double total = 0;
  const std::size_t pixels = shown.bgra.size() / 4;
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      const std::size_t at = pixel * 4 + channel;
      const int apart = std::abs(int(shown.bgra[at]) - int(static_cast<std::uint8_t>(tool[at])));
      total += apart;
      difference.largest = std::max(difference.largest, apart);
    }
  }
  difference.mean = pixels ? total / (3.0 * static_cast<double>(pixels)) : 0;
  return difference;
}

// Three quarters of the way from one time to a later one of the same timescale.
MediaTime threeQuartersFrom(MediaTime earlier, MediaTime later) {
  EXPECT_EQ(earlier.timescale, later.timescale);
  return {earlier.value + 3 * later.value, 4 * earlier.timescale};
}

TEST(RealMediaPreview, ThePreviewOpensSeeksAndPlaysEachFile) {
  for (const dedava::testing::RealMedia& media : dedava::testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    testing::EngineRig rig;
    ASSERT_TRUE(rig.open({media.file, std::nullopt}));
    double middle = MediaFile::inspect(media.file).duration / 2;
    MediaTime target = *MediaTime::fromSeconds(middle);
    std::vector<MediaTime> times;
    // ffmpeg's picture at the target, at the size the engine shows.
    std::optional<std::string> tool;
    if (media.hasVideo) {
      // The first picture from the middle on, at the time the file gives it.
      times = testing::probedFrameTimes(media.file);
      const auto picture =
          std::find_if(times.begin(), times.end(), [&](MediaTime time) { return time.seconds() >= middle; });
      ASSERT_NE(picture, times.end()) << "ffprobe lists no picture after the middle";
      target = *picture;
      middle = target.seconds();
    }
    ASSERT_TRUE(rig.seek(target));
    EXPECT_EQ(rig.engine->currentTime(), target);
    if (media.hasVideo) {
      const auto frame = rig.engine->currentFrame();
      ASSERT_TRUE(frame) << "a picture is shown after the seek";
      ASSERT_FALSE(frame->isEmpty());
      tool = ffmpegPictureAt(media.file, target, frame->width, frame->height);
      ASSERT_TRUE(tool) << "ffmpeg gives no picture at " << target.seconds() << " s";
      ASSERT_EQ(tool->size(), frame->bgra.size());
      // The same picture, within a few levels for the scalers' rounding: a
      // picture next to it, or another colour matrix, is tens of levels away.
      const PictureDifference difference = differenceOf(*frame, *tool);
      std::printf("%s at %.6f s: %dx%d, mean difference %.2f, largest %d\n", media.name.c_str(), target.seconds(),
                  frame->width, frame->height, difference.mean, difference.largest);
      EXPECT_LE(difference.largest, samePictureLevels) << "not ffmpeg's picture at " << target.seconds() << " s";
    }
    rig.sound->forget();
    rig.engine->setRate(1);
    rig.main.advance(400ms);
    rig.engine->pause();
    EXPECT_NEAR(rig.engine->currentTime().seconds(), middle + 0.4, 0.05) << "it plays on from the seek";
    if (media.hasAudio) {
      EXPECT_TRUE(soundWasHeard(rig.sound->played()));
    }
    if (media.hasVideo) {
      // Back inside the target picture's time, three quarters of the way to
      // the next picture: the picture shown is the one whose time the seek
      // lies in (the last at or before it), not the nearest or the next.
      const auto next = std::find_if(times.begin(), times.end(), [&](MediaTime time) { return time > target; });
      ASSERT_NE(next, times.end()) << "ffprobe lists no picture after " << target.seconds() << " s";
      const MediaTime inside = threeQuartersFrom(target, *next);
      ASSERT_TRUE(rig.seek(inside));
      EXPECT_EQ(rig.engine->currentTime(), inside);
      const auto frame = rig.engine->currentFrame();
      ASSERT_TRUE(frame) << "a picture is shown after the seek to " << inside.seconds() << " s";
      ASSERT_EQ(tool->size(), frame->bgra.size());
      const PictureDifference shown = differenceOf(*frame, *tool);
      // The next picture is more than the tolerance away from the one
      // shown, so showing it in its place could not pass.
      const auto following = ffmpegPictureAt(media.file, *next, frame->width, frame->height);
      ASSERT_TRUE(following) << "ffmpeg gives no picture at " << next->seconds() << " s";
      ASSERT_EQ(following->size(), frame->bgra.size());
      const PictureDifference apart = differenceOf(*frame, *following);
      std::printf("%s at %.6f s: largest difference %d from the picture at %.6f s, %d from the next at %.6f s\n",
                  media.name.c_str(), inside.seconds(), shown.largest, target.seconds(), apart.largest,
                  next->seconds());
      EXPECT_LE(shown.largest, samePictureLevels) << "not ffmpeg's picture at " << target.seconds() << " s";
      EXPECT_GT(apart.largest, samePictureLevels)
          << "the picture at " << next->seconds() << " s is within the tolerance of the one at " << target.seconds()
          << " s";
    }
  }
}

TEST(RealMediaClipExport, AShortClipIsExportedFromEachFile) {
  dedava::testing::ScratchFolder scratch;
  for (const dedava::testing::RealMedia& media : dedava::testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    // As an export does: a probe the inspection made goes to the render.
    std::optional<FFmpegTool::ProbeResult> probed;
    const MediaFile file = inspectMediaFile(media.file, probed);
    const double start = file.duration / 4;
    const double end = std::min(file.duration, start + 1.5);
    const MediaExporter::ExportResult result =
        MediaExporter::exportClip(file, start, end, scratch.path() / media.name, std::nullopt, std::nullopt,
                                  std::nullopt, {}, {}, MediaExporter::clipRender, probed);
    EXPECT_TRUE(fs::is_regular_file(result.outputURL));
    EXPECT_EQ(result.outputURL.extension(), media.hasVideo ? ".mp4" : ".m4a");
    EXPECT_NEAR(result.duration, end - start, 0.25);
  }
}

}  // namespace
}  // namespace dedava::dezuza::preview
