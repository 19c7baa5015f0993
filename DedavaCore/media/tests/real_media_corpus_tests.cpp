// The media readers over real files of other programs (testsupport/real_media.h):
// each file is probed, its sound read from the head and in a range, its
// pictures decoded and a poster made of it. Each read gives what ffmpeg's
// command line gives, or fails with a text that names the file where the
// command line fails too.
#include "media/analysis_audio.h"
#include "foundation/format.h"
#include "media/ffmpeg_error.h"
#include "media/media_probe.h"
#include "media/preview_copies.h"
#include "media/video_frames.h"
#include "testsupport/real_media.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ffmpegOutput;
using testing::RealMedia;

std::vector<float> collected(const std::function<void(const FFmpegTool::SampleSink&)>& read) {
  std::vector<float> samples;
  read([&samples](std::span<const float> block) {
    samples.insert(samples.end(), block.begin(), block.end());
    return true;
  });
  return samples;
}

// ffprobe's count of the pictures of the first picture stream.
std::size_t probedFrameCount(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0",
                    file.string()};
  spec.standardOutput.mode = OutputMode::capture;
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "ffprobe is needed (Debian package ffmpeg): " << result.standardErrorTail;
  std::size_t count = 0;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) count += line.empty() ? 0 : 1;
  return count;
}

// ffprobe's duration of the file (its container's), seconds.
double probedDuration(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()};
  spec.standardOutput.mode = OutputMode::capture;
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "ffprobe is needed (Debian package ffmpeg): " << result.standardErrorTail;
  const auto seconds = parseDouble(result.standardOutput.substr(0, result.standardOutput.find('\n')));
  EXPECT_TRUE(seconds) << "ffprobe's duration: " << result.standardOutput;
  return seconds.value_or(0);
}

TEST(RealMediaProbe, EachFileIsProbedWithTheStreamsItHas) {
  for (const RealMedia& media : testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    const FFmpegTool::ProbeResult probe = FFmpegTool::probe(media.file);
    EXPECT_EQ(probe.hasVideo, media.hasVideo);
    EXPECT_EQ(probe.hasAudio, media.hasAudio);
    EXPECT_NEAR(probe.duration, probedDuration(media.file), 1e-6) << "ffprobe's duration";
    if (media.hasVideo) {
      ASSERT_TRUE(probe.cutFrameSize);
      EXPECT_GT(probe.cutFrameSize->width, 0);
    }
  }
}

TEST(RealMediaSound, SoundReadsGiveTheToolsSamplesOrFailWhereTheToolFails) {
  for (const RealMedia& media : testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    // The whole sound from the head, as the command line transcodes it.
    const auto tool = ffmpegOutput({"-i", media.file.string(), "-map", "0:a:0", "-vn", "-af",
                                    "aresample=async=1:min_comp=0.1", "-ac", "1", "-ar", "16000", "-f", "f32le",
                                    "pipe:1"});
    ASSERT_EQ(tool.has_value(), media.hasAudio) << "ffmpeg's command line reads the sound";
    if (!media.hasAudio) {
      try {
        FFmpegTool::audioSamples(media.file, 0, 60, 16000);
        ADD_FAILURE() << "a file without sound gave samples";
      } catch (const FFmpegError& error) {
        EXPECT_NE(std::string(error.what()).find(media.name), std::string::npos) << error.what();
      }
      continue;
    }
    const std::vector<float> head = FFmpegTool::audioSamples(media.file, 0, 60, 16000);
    ASSERT_EQ(head.size() * sizeof(float), tool->size());
    EXPECT_EQ(std::memcmp(head.data(), tool->data(), tool->size()), 0);

    // A range in the middle, in process and through the tool.
    const double start = static_cast<double>(head.size()) / 16000 / 3;
    const auto inProcess = collected([&](const FFmpegTool::SampleSink& sink) {
      FFmpegTool::streamAudioSamples(media.file, start, 1.0, 16000, sink);
    });
    const auto throughTool = collected([&](const FFmpegTool::SampleSink& sink) {
      FFmpegTool::detail::streamAudioSamplesThroughTool(media.file, start, 1.0, 16000, sink);
    });
    EXPECT_GT(inProcess.size(), 15000u);
    ASSERT_EQ(inProcess.size(), throughTool.size());
    EXPECT_EQ(std::memcmp(inProcess.data(), throughTool.data(), inProcess.size() * sizeof(float)), 0);
  }
}

TEST(RealMediaPictures, EveryPictureIsDecodedAndAPosterMadeOrBothFailWithTheTool) {
  testing::ScratchFolder folder;
  for (const RealMedia& media : testing::realMediaCorpus()) {
    SCOPED_TRACE(media.name);
    const fs::path poster = folder.path() / (media.name + ".jpg");
    if (!media.hasVideo) {
      try {
        VideoFrameReader reader(media.file);
        ADD_FAILURE() << "a file without pictures opened as video";
      } catch (const VideoFrameError& error) {
        EXPECT_EQ(error.kind(), VideoFrameError::Kind::noVideoTrack);
        EXPECT_NE(std::string(error.what()).find(media.name), std::string::npos) << error.what();
      }
      EXPECT_THROW(FFmpegTool::posterFrame(media.file, 0.5, 160, poster), FFmpegError);
      EXPECT_FALSE(fs::exists(poster));
      continue;
    }
    VideoFrameReader reader(media.file);
    std::size_t frames = 0;
    reader.readSpan(0, 600, SpanFrameSize::small192x108, [&](double, VideoFrame&& frame) {
      frames += frame.width == 192 && frame.height == 108 ? 1 : 0;
    });
    EXPECT_EQ(frames, probedFrameCount(media.file)) << "every picture ffprobe finds, decoded";
    const double middle = reader.durationSeconds() / 2;
    const VideoFrame shown = reader.frameAt(middle, 64);
    EXPECT_EQ(std::max(shown.width, shown.height), 64);

    // A seek before the input that lands past every picture (a file
    // without an index whose timestamps jump back) gives ffmpeg no frame:
    // the poster then fails with a text naming the file.
    const auto toolFrame = ffmpegOutput({"-ss", formatShortest(middle), "-i", media.file.string(), "-frames:v", "1",
                                         "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    if (!toolFrame || toolFrame->empty()) {
      try {
        FFmpegTool::posterFrame(media.file, middle, 160, poster);
        ADD_FAILURE() << "a poster where ffmpeg finds no frame";
      } catch (const FFmpegError& error) {
        EXPECT_EQ(error.kind(), FFmpegError::Kind::frameDecodeFailed);
        EXPECT_NE(std::string(error.what()).find(media.name), std::string::npos) << error.what();
      }
      continue;
    }
    FFmpegTool::posterFrame(media.file, middle, 160, poster);
    const auto size = ffmpegOutput({"-i", poster.string(), "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    ASSERT_TRUE(size) << "the poster decodes";
    EXPECT_GT(size->size(), 160u * 40) << "a picture up to 160 on its longer side";
    EXPECT_LE(size->size(), 160u * 160);
  }
}

}  // namespace
}  // namespace dedava
