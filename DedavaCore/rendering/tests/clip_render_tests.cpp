#include "rendering/clip_render.h"

#include "audiosync/production_audio_coverage_error.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/media_file.h"
#include "media/media_text.h"
#include "testsupport/camera_media.h"
#include "testsupport/recorder_files.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "tests/counted_probe.h"
#include "project/production_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using FFmpegTool::ClipRenderRequest;
using testing::ScratchFolder;

// Camera and recorder clocks of the fixture: the recorder was started 2.5 s
// before the camera and runs 0.5 % fast, so recorder time = 2.5 + 1.005 t.
constexpr double kRecorderOffset = 2.5;
constexpr double kRecorderDrift = 0.005;
// The camera flashes (one white frame) at 3 s and 7 s, and the recorder
// clicks at the matching moments.
constexpr double kFlashes[] = {3.0, 7.0};

std::string recorderClickExpression() {
  std::string expression = "0.05*sin(2*PI*440*t)";
  for (double flash : kFlashes) {
    double click = kRecorderOffset + flash * (1 + kRecorderDrift);
    expression += "+0.9*between(t," + formatFixed(click, 4) + "," + formatFixed(click + 0.0015, 4) + ")";
  }
  return expression;
}

// 12 s of black at 50 fps with white frames 150 and 350, and a 1 kHz tone
// of its own.
fs::path cameraFile() {
  return testing::testMedia(
      "render-camera.mp4",
      {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=50:d=12", "-f", "lavfi", "-i",
       "sine=frequency=1000:sample_rate=48000:duration=12", "-vf",
       "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n,150)+eq(n,350)'", "-af", "volume=0.1", "-c:v",
       "libx264", "-g", "50", "-c:a", "aac", "-shortest"});
}

// 16 s of a quiet 440 Hz tone with loud clicks at the flashes' moments.
fs::path recorderFile() {
  return testing::testMedia("render-recorder.wav", {"-f", "lavfi", "-i",
                                                    "aevalsrc='" + recorderClickExpression() + "':s=48000:d=16",
                                                    "-c:a", "pcm_s16le"});
}

// One second of HLG-tagged 10-bit picture.
fs::path hlgFile() {
  return testing::testMedia("render-hlg.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                               "-pix_fmt", "yuv420p10le", "-c:v", "libx264", "-color_primaries",
                                               "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
}

std::string ffmpegPath() { return FFmpegTool::locate("ffmpeg").value_or("ffmpeg").string(); }

std::string printedMetadata(const fs::path& file, const std::vector<std::string>& streamArguments) {
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-v", "error", "-i", file.string()};
  arguments.insert(arguments.end(), streamArguments.begin(), streamArguments.end());
  arguments.insert(arguments.end(), {"-f", "null", "-"});
  auto result = FFmpegTool::run(ffmpegPath(), arguments, true);
  EXPECT_EQ(result.status, 0) << result.stderrTail;
  return result.standardOutput;
}

using testing::camera::metadataSeries;

// Times at which the series rises above the threshold after being below it.
std::vector<double> onsets(const std::vector<std::pair<double, double>>& series, double threshold) {
  std::vector<double> found;
  bool above = false;
  for (const auto& [time, value] : series) {
    if (value > threshold && !above) found.push_back(time);
    above = value > threshold;
  }
  return found;
}

double integratedLoudness(const fs::path& file) {
  auto measured = LoudnessAdjustment::parseMeasurement(printedMetadata(
      file, {"-map", "0:a:0", "-af", "ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:file=-"}));
  EXPECT_TRUE(measured);
  return measured ? measured->lufs : std::nan("");
}

std::vector<std::string> folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// In one piece and in three encoded side by side and joined.
TEST(ClipRender, SeparateRecorderIsAlignedAndNormalised) {
  for (const int pieces : {1, 3}) {
    SCOPED_TRACE(pieces);
    ScratchFolder scratch;
    ProductionAudioSource recorder(std::nullopt, recorderFile(), kRecorderOffset, kRecorderDrift);
    ClipRenderRequest request;
    request.pictureSegments = pieces;
    request.from = cameraFile();
    request.start = 1;
    request.end = 9;
    request.to = scratch.path() / "clip.mp4";
    request.audioInput = recorder.url;
    request.audioInputSourceOffset = recorder.headOffset(request.start);
    request.audioInputDriftRate = recorder.driftRate;
    request.composition = ClipComposition{};
    double lastProgress = 0;
    auto finish = FFmpegTool::extractClip(request, [&](double fraction) { lastProgress = fraction; });
    EXPECT_GT(lastProgress, 0.5);
    EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"clip.mp4"});

    ASSERT_TRUE(finish.loudness);
    EXPECT_TRUE(finish.loudness->limited);  // the clicks would pass the ceiling
    EXPECT_NEAR(finish.loudness->measuredLUFS, -29.7, 1.5);
    EXPECT_FALSE(finish.toneMapped);
    EXPECT_NEAR(integratedLoudness(request.to), -14, 1);

    // Every frame once: 8 s at 50 frames a second.
    const auto counted = testing::probeCountingPictures(request.to);
    EXPECT_NEAR(counted.probed.duration, 8, 0.05);
    EXPECT_EQ(counted.probed.videoCodec, "h264");
    EXPECT_EQ(counted.pictures, 400);

    auto flashes = onsets(metadataSeries(printedMetadata(request.to, {"-map", "0:v:0", "-vf",
                                                                      "signalstats,metadata=mode=print:key="
                                                                      "lavfi.signalstats.YAVG:file=-"}),
                                         "lavfi.signalstats.YAVG"),
                          128);
    auto clicks = onsets(metadataSeries(printedMetadata(request.to, {"-map", "0:a:0", "-af",
                                                                     "asetnsamples=n=48:p=0,astats=metadata=1:reset=1,"
                                                                     "ametadata=mode=print:key=lavfi.astats.Overall."
                                                                     "Peak_level:file=-"}),
                                        "lavfi.astats.Overall.Peak_level"),
                         -6);
    ASSERT_EQ(flashes.size(), 2u);
    ASSERT_EQ(clicks.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(flashes[k], kFlashes[k] - request.start, 0.001);
      // Without the drift correction the second click would land 30 ms late.
      EXPECT_NEAR(clicks[k], flashes[k], 0.008) << "click " << k;
    }
  }
}

// Recorders as encoders write them, paired 0.5 s into a longer camera, and
// a clip of the camera that ends where the length the program stored for the
// recorder on import (MediaFile::inspect) ends. A libmp3lame MP3 states more than its
// sound decodes to (0.07 s at 44.1 kHz, 0.3 s at 8 kHz; its stream starts at
// the encoder's delay and its duration counts that and the padding): the clip
// exports, its sound faded out where the recorder's ends and silence to the
// clip's end, in one piece or encoded in two and joined. A recorder whose
// sound really stops a second before the length its file states is refused
// with the uncovered tail its sound leaves; so is the MP3 that lost its last
// frames, whose header still states the whole length.
TEST(ClipRender, AClipToTheRecordersStatedEndHasItsSoundToTheEndAndFadedOut) {
  const double offset = 0.5;
  constexpr double clipSeconds = 3;
  int pieces = 1;
  for (const testing::RecorderFile& recorder : testing::recorderFiles()) {
    SCOPED_TRACE(recorder.what);
    ScratchFolder scratch;
    const double stored = MediaFile::inspect(recorder.imported).duration;
    const double soundEnd = testing::decodedSoundEnd(recorder.file);
    ClipRenderRequest request;
    request.from = testing::recorderCamera();
    request.end = stored - offset;
    request.start = request.end - clipSeconds;
    request.to = scratch.path() / "clip.mp4";
    request.audioInput = recorder.file;
    request.audioInputSourceOffset = offset;
    request.composition = ClipComposition{};
    request.pictureSegments = pieces;
    pieces = 3 - pieces;
    if (recorder.soundStopsEarly) {
      ASSERT_GT(stored - soundEnd, 0.9) << "the file states its whole length";
      try {
        FFmpegTool::extractClip(request);
        ADD_FAILURE() << "exported";
      } catch (const ProductionAudioCoverageError& error) {
        EXPECT_NEAR(error.uncoveredTail(), stored - soundEnd, 0.002);
        EXPECT_EQ(error.uncoveredHead(), 0);
        EXPECT_EQ(std::string(error.what()), ProductionAudioCoverageError(recorder.file.filename().string(), 0,
                                                                          error.uncoveredTail(), error.cutDuration())
                                                 .what());
        EXPECT_NE(std::string(error.what()).find(" ends 1.0 s before the clip ends"), std::string::npos)
            << error.what();
      }
      EXPECT_TRUE(folderNames(scratch.path()).empty());
      continue;
    }
    EXPECT_LT(stored - soundEnd, 0.4) << "stored " << stored << ", decoded " << soundEnd;
    try {
      FFmpegTool::extractClip(request);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    testing::expectSoundFadedOutAt(request.to, clipSeconds, std::min(clipSeconds, soundEnd - (request.start + offset)));
    EXPECT_NEAR(integratedLoudness(request.to), -14, 1);
  }

  // The MP3 as a recording of its own: an audio clip to its stored end.
  ScratchFolder scratch;
  const fs::path mp3 = testing::mp3Recorder();
  ClipRenderRequest request;
  request.from = mp3;
  request.end = MediaFile::inspect(mp3).duration;
  request.start = request.end - clipSeconds;
  request.video = false;
  request.to = scratch.path() / "clip.m4a";
  FFmpegTool::extractClip(request);
  testing::expectSoundFadedOutAt(request.to, clipSeconds, testing::decodedSoundEnd(mp3) - request.start);
  EXPECT_NEAR(integratedLoudness(request.to), -14, 1);
}

TEST(ClipRender, HlgPictureIsToneMappedToBt709) {
  ScratchFolder scratch;
  ClipRenderRequest request;
  request.from = hlgFile();
  request.start = 0.2;
  request.end = 0.8;
  request.to = scratch.path() / "hlg.mp4";
  request.composition = ClipComposition{};
  auto finish = FFmpegTool::extractClip(request);
  EXPECT_EQ(finish.toneMapped, HDRToneMap::hlg);
  EXPECT_FALSE(finish.loudness);  // the recording has no sound
  EXPECT_FALSE(finish.writtenDuration);  // a picture is checked by decoding it, not probed

  auto tags = FFmpegTool::run("ffprobe",
                              {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=color_space,color_transfer,color_primaries,pix_fmt", "-of",
                               "default=noprint_wrappers=1", request.to.string()},
                              true);
  EXPECT_EQ(tags.standardOutput,
            "pix_fmt=yuv420p\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n");
}

TEST(ClipRender, AudioOnlyClipIsNormalised) {
  ScratchFolder scratch;
  ClipRenderRequest request;
  request.from = recorderFile();
  request.start = 4;
  request.end = 10;
  request.to = scratch.path() / "clip.m4a";
  request.video = false;
  auto finish = FFmpegTool::extractClip(request);
  ASSERT_TRUE(finish.loudness);
  auto probed = FFmpegTool::probe(request.to);
  EXPECT_FALSE(probed.hasVideo);
  EXPECT_NEAR(probed.duration, 6, 0.05);
  // The duration the render's own check read is the written file's.
  EXPECT_EQ(finish.writtenDuration, std::optional<double>(probed.duration));
  EXPECT_NEAR(integratedLoudness(request.to), -14, 1);
}

TEST(ClipRender, Refusals) {
  ScratchFolder scratch;
  fs::path destination = scratch.path() / "clip.mp4";
  struct Case {
    std::string name;
    ClipRenderRequest request;
    std::string message;
  };
  ClipRenderRequest late;
  late.from = cameraFile();
  late.start = 1;
  late.end = 5;
  late.audioInput = recorderFile();
  late.audioInputSourceOffset = -1.05;  // the recorder starts 0.05 s into the clip
  ClipRenderRequest shortRecorder = late;
  shortRecorder.audioInputSourceOffset = 12.5;  // the recorder ends 2.5 s before the clip does
  ClipRenderRequest soundOnly;
  soundOnly.from = recorderFile();
  soundOnly.start = 1;
  soundOnly.end = 2;
  const Case cases[] = {
      {"recorder starting late", late,
       "render-recorder.wav, the recording this video is heard through, starts 0.1 s after the clip begins, so "
       "that part of the clip would be silent. Trim the clip to where the recording runs, or use the camera's own "
       "audio for this video. Nothing was exported."},
      {"recorder ending early", shortRecorder,
       "render-recorder.wav, the recording this video is heard through, ends 1.5 s before the clip ends, so that "
       "part of the clip would be silent. Trim the clip to where the recording runs, or use the camera's own audio "
       "for this video. Nothing was exported."},
      {"picture from a sound file", soundOnly,
       "ffmpeg could not cut the clip from render-recorder.wav. ffmpeg: no video stream to re-encode"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.request.to = destination;
    try {
      FFmpegTool::extractClip(c.request);
      ADD_FAILURE() << "rendered";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_TRUE(folderNames(scratch.path()).empty());
  }
  late.to = destination;
  try {
    FFmpegTool::extractClip(late);
    ADD_FAILURE() << "rendered";
  } catch (const ProductionAudioCoverageError& error) {
    EXPECT_NEAR(error.uncoveredHead(), 0.05, 1e-9);
    EXPECT_EQ(error.uncoveredTail(), 0);
    EXPECT_EQ(error.cutDuration(), 4);
  }
}

TEST(ClipRender, CancelledRenderLeavesNothingBehind) {
  ScratchFolder scratch;
  fs::path destination = scratch.write("clip.mp4", "earlier export");
  ClipRenderRequest request;
  request.from = cameraFile();
  request.start = 0;
  request.end = 12;
  request.to = destination;
  std::stop_source stop;
  EXPECT_THROW(FFmpegTool::extractClip(request, [&](double) { stop.request_stop(); }, stop.get_token()),
               CancelledError);
  EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(fs::file_size(destination), std::string("earlier export").size());
}

TEST(ClipRender, MissingDestinationFolderFailsBeforeRendering) {
  ScratchFolder scratch;
  ClipRenderRequest request;
  request.from = recorderFile();
  request.start = 1;
  request.end = 2;
  request.video = false;
  request.to = scratch.path() / "missing" / "clip.m4a";
  EXPECT_THROW(FFmpegTool::extractClip(request), fs::filesystem_error);
  EXPECT_TRUE(folderNames(scratch.path()).empty());
}

}  // namespace
}  // namespace dedava
