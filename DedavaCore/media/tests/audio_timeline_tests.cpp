/*
 * Checks how FFmpegTool measures where a recording's sound ends and how far that may lie from the
 * length the file states. The first tests feed literal numbers, commands and CSV text to the
 * helpers; the later ones run the same steps on media generated by ffmpeg. A mismatch is a
 * returned value, so unreadable input gives an empty result, while cancellation is thrown. The
 * decode checks at the end delete a file that fails, which is why they work on copies in a scratch
 * folder.
 */
#include "media/analysis_audio.h"
#include "media/audio_timeline.h"
#include "media/media_file.h"
#include "media/stream_decode_checks.h"

#include "testsupport/scratch_folder.h"
#include "foundation/cancellation.h"
#include "testsupport/recorder_files.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// Three seconds of picture and tone, shared by several tests, so nothing may change or delete it.
// The tests below also compare the name decodable.mp4 and the length of 3 s.
fs::path goodVideo() {
  return testing::testMedia("decodable.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3", "-f",
                                              "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264",
                                              "-c:a", "aac", "-shortest"});
}

// Keeps the file name, because the error raised for the copy is checked against it. With the
// default keepBytes the whole file is copied; a smaller number cuts off its end. The output stream
// is a temporary, so the copy is flushed and closed before the path is returned.
fs::path copyInto(const fs::path& folder, const fs::path& file, std::size_t keepBytes = SIZE_MAX) {
  fs::path copy = folder / file.filename();
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(copy, std::ios::binary) << bytes.substr(0, std::min(keepBytes, bytes.size()));
  return copy;
}

// Rounding is to tenths and carries upwards: 59.96 s becomes 60.0 and so 0:01:00.0. Negative and
// NaN input show as zero, and infinity stops at a fixed 250000000000 hours instead of overflowing.
TEST(AudioTimelineMismatch, Clock) {
  const std::pair<double, std::string> cases[] = {
      {-5, "0:00:00.0"},        {0.04, "0:00:00.0"}, {0.05, "0:00:00.1"},
      {3723.44, "1:02:03.4"},   {59.96, "0:01:00.0"}, {std::nan(""), "0:00:00.0"},
      {INFINITY, "250000000000:00:00.0"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AudioTimelineMismatch::clock(seconds), text) << seconds;
}

TEST(AudioTimelineMismatch, VerdictAndMessage) {
  // The start of 1.4 is taken off the track's end but not off the decoded length: 3601.4 - 1.4 =
  // 3600.0, only 0.1 s from 3599.9. Without that step the two would seem 1.5 s apart.
  EXPECT_FALSE(FFmpegTool::compareTimeline("talk.mov", 1.4, 3601.4, 3599.9));
  EXPECT_FALSE(FFmpegTool::compareTimeline("talk.mov", 0, 1.2, 1.0));  // 0.2 s apart is no mismatch
  // Here 3600.0 stands against 3590.0, which gives the two clock times and the 10.0 s in the
  // message.
  auto mismatch = FFmpegTool::compareTimeline("talk.mov", 1.4, 3601.4, 3590.0);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message(),
            "talk.mov's audio track runs to 1:00:00.0 by its timestamps, but its sound decodes to 0:59:50.0. Word "
            "times after the point where they part can be off by up to 10.0 s.");
}

TEST(AudioTimeline, TrackEndCommand) {
  // The interval "3590.250%" has a start and no end, so ffprobe lists just the packets from there
  // to the end of the track. The csv=p=0 format leaves out the section name, so a line is the
  // timestamp, a comma and the duration.
  auto command = FFmpegTool::audioTrackEndCommand("/usr/bin/ffprobe", "/media/a.mov", 3590.25);
  EXPECT_EQ(command.executable, "/usr/bin/ffprobe");
  EXPECT_EQ(command.arguments, (Arguments{"-v", "error", "-select_streams", "a:0", "-read_intervals", "3590.250%",
                                          "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0",
                                          "/media/a.mov"}));
  // A container shorter than the window reads from its start.
  EXPECT_EQ(FFmpegTool::audioTrackEndCommand("ffprobe", "/a.mov", -7.5).arguments[5], "0.000%");
}

TEST(AudioTimeline, LastPacketEnd) {
  struct Case {
    std::string csv;
    std::optional<double> end;
  };
  // The result is the largest timestamp plus duration, not the last line's: 1.0 + 0.5 = 1.5 beats
  // the later 0.2 + 0.1. A missing or N/A duration counts as zero, and a line without a readable
  // timestamp is skipped.
  const Case cases[] = {
      {"10.000000,0.021333\n10.021333,N/A\n", 10.021333},
      {"1.0,0.5\n\n0.2,0.1\n", 1.5},
      {"N/A,0.5\nx,1\n", std::nullopt},
      {"", std::nullopt},
      {"4.0\n", 4.0},
  };
  for (const auto& c : cases) {
    auto end = FFmpegTool::lastPacketEnd(c.csv);
    ASSERT_EQ(end.has_value(), c.end.has_value()) << c.csv;
    if (end) {
      EXPECT_DOUBLE_EQ(*end, *c.end);
    }
  }
}

TEST(AudioTimeline, RealFile) {
  auto file = goodVideo();
  // The second argument is the decoded length. The track really runs for 3 s, so 3.0 agrees and
  // 1.0 stands in for sound that stops early.
  EXPECT_FALSE(FFmpegTool::audioTimelineMismatch(file, 3.0));
  auto mismatch = FFmpegTool::audioTimelineMismatch(file, 1.0);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->sourceName, "decodable.mp4");
  EXPECT_NEAR(mismatch->trackEnd, 3.0, 0.1);
}

TEST(AudioTimeline, UnreadableFileIsNoMismatch) {
  testing::ScratchFolder folder;
  EXPECT_FALSE(FFmpegTool::audioTimelineMismatch(folder.write("x.mp4", "garbage"), 1.0));
}

// Recorder files of several encoders and lengths: what each file states of
// its audio stream's edges, and that the end the program stores for it lies
// past the end of its decoded sound by no more than the slack those edges give.
TEST(AudioStreamEdges, TheCodecsSlackCoversWhatEncodersAddToTheStatedEnd) {
  struct Case {
    std::string name;
    Arguments codec;
    int sampleRate;
    AudioStreamEdges edges;
  };
  // The expected edges are start, frame length and initial padding in seconds. An MP3 frame holds
  // 1152 samples at 44.1 kHz but 576 at 16 and 8 kHz; an AAC frame holds 1024. Opus states its 312
  // samples of delay as padding and not as a start, and plain PCM has no edges.
  const std::vector<Case> cases = {
      {"edges-44k.mp3", {"-c:a", "libmp3lame"}, 44100, {1105.0 / 44100, 1152.0 / 44100, 0}},
      {"edges-16k.mp3", {"-c:a", "libmp3lame"}, 16000, {1105.0 / 16000, 576.0 / 16000, 0}},
      {"edges-8k.mp3", {"-c:a", "libmp3lame"}, 8000, {1105.0 / 8000, 576.0 / 8000, 0}},
      {"edges-48k.m4a", {"-c:a", "aac"}, 48000, {0, 1024.0 / 48000, 0}},
      {"edges-48k.opus", {"-c:a", "libopus"}, 48000, {0, 0.02, 312.0 / 48000}},
      {"edges-48k.wav", {"-c:a", "pcm_s16le"}, 48000, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Neither length fills a whole number of frames in the compressed cases, so the encoder must
    // pad the last one: 7.37 s at 48 kHz is 353760 samples, or 345.47 AAC frames.
    for (const char* seconds : {"7.013", "7.37"}) {
      SCOPED_TRACE(c.name + " of " + seconds + " s");
      Arguments arguments = {"-f", "lavfi", "-i",
                             "sine=f=440:r=" + std::to_string(c.sampleRate) + ":d=" + std::string(seconds)};
      arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
      const fs::path file = testing::testMedia(std::string(seconds) + "-" + c.name, arguments);
      const AudioStreamEdges edges = FFmpegTool::audioStreamEdges(file);
      EXPECT_NEAR(edges.start, c.edges.start, 1e-4);
      EXPECT_NEAR(edges.frameSeconds, c.edges.frameSeconds, 1e-4);
      EXPECT_NEAR(edges.initialPadding, c.edges.initialPadding, 1e-4);
      const double stated = MediaFile::inspect(file).duration;
      // Asks for a second more than the file states, so that the stated end can't cut the sound
      // short. At 16000 samples a second the count divided by 16000 is the decoded length.
      const double decoded = static_cast<double>(FFmpegTool::audioSamples(file, 0, stated + 1, 16000).size()) / 16000;
      EXPECT_GE(decoded, std::stod(seconds) - 0.001) << "all of the sound decodes (AAC's padding too)";
      EXPECT_LE(stated - decoded, edges.codecSlackSeconds()) << "stated " << stated << ", decoded " << decoded;
    }
  }
  // The slack of plain samples is none; of a 44.1 kHz MP3 a tenth of a second.
  EXPECT_EQ((AudioStreamEdges{0, 0, 0}.codecSlackSeconds()), 0);
  // Both values fit twice the sum of start and frame, with the start counted up to two frames: 2 *
  // (0.0251 + 0.0261) = 0.1024 here, and 2 * (0.048 + 0.024) = 0.144 below.
  EXPECT_NEAR((AudioStreamEdges{1105.0 / 44100, 1152.0 / 44100, 0}.codecSlackSeconds()), 0.1024, 1e-4);
  // A start beyond two frames is the container's timeline, not a delay.
  EXPECT_NEAR((AudioStreamEdges{1.4, 0.024, 0}.codecSlackSeconds()), 6 * 0.024, 1e-9);

  testing::ScratchFolder folder;
  // A file that can't be read and a video without sound both give default edges, so their slack is
  // zero.
  EXPECT_EQ(FFmpegTool::audioStreamEdges(folder.write("x.mp3", "garbage")), AudioStreamEdges{});
  EXPECT_EQ(
      FFmpegTool::audioStreamEdges(testing::testMedia(
          "edges-picture.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libx264"})),
      AudioStreamEdges{});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(FFmpegTool::audioStreamEdges(goodVideo(), stop.get_token()), CancelledError);
}

// Where each recorder's sound ends, read near a time, and whether that end
// reaches the length its file states: the encoders' files reach it within
// their codec's slack, the two that lost their last second do not. The
// second before the time is read, and all from `from` only when that holds
// no sound; sound that ends before `from` ends at `from`.
TEST(SoundEnd, WhereEachRecordersSoundEndsAndWhetherItReachesTheLengthItsFileStates) {
  for (const testing::RecorderFile& recorder : testing::recorderFiles()) {
    SCOPED_TRACE(recorder.what);
    const double stated = MediaFile::inspect(recorder.imported).duration;
    const double decoded = testing::decodedSoundEnd(recorder.file);
    // An empty result means that sound still runs at the given time, so no end lies before it.
    const std::optional<double> end = FFmpegTool::soundEndBefore(recorder.file, 2, stated);
    if (decoded >= stated) {
      EXPECT_EQ(end, std::nullopt) << "AAC decodes its last frame's padding too";
    } else {
      ASSERT_TRUE(end);
      EXPECT_NEAR(*end, decoded, 0.001);
    }
    EXPECT_EQ(FFmpegTool::soundEndBefore(recorder.file, 2, decoded - 0.01), std::nullopt);
    // When no end was found the sound runs up to the stated length, hence the fallback to stated.
    EXPECT_EQ(FFmpegTool::soundReachesStatedEnd(recorder.file, stated, end.value_or(stated)),
              !recorder.soundStopsEarly);
    // From far before the end, past its second.
    const std::optional<double> far = FFmpegTool::soundEndBefore(recorder.file, 2, stated + 5);
    ASSERT_TRUE(far);
    EXPECT_NEAR(*far, decoded, 0.001);
    EXPECT_EQ(FFmpegTool::soundEndBefore(recorder.file, 12, 15), std::optional<double>(12));
  }
  EXPECT_EQ(FFmpegTool::soundEndBefore(testing::wavRecorder(), 5, 5), std::nullopt) << "nothing to read";
  // Sound at or past the stated end reaches it without a look at the file.
  EXPECT_TRUE(FFmpegTool::soundReachesStatedEnd("/nonexistent.mp3", 10, 10));
  EXPECT_FALSE(FFmpegTool::soundReachesStatedEnd("/nonexistent.mp3", 10, 9.99)) << "no slack for an unread file";
}

TEST(DecodeCheck, GoodVideoIsKept) {
  testing::ScratchFolder folder;
  auto copy = copyInto(folder.path(), goodVideo());
  FFmpegTool::requireDecodableVideo(copy);
  EXPECT_TRUE(fs::exists(copy));
}

TEST(DecodeCheck, CorruptedVideoIsDeleted) {
  testing::ScratchFolder folder;
  // By default ffmpeg writes an MP4's index at the end of the file, so the first 3000 bytes lack
  // it and nothing can be decoded.
  auto truncated = copyInto(folder.path(), goodVideo(), 3000);
  try {
    FFmpegTool::requireDecodableVideo(truncated);
    FAIL() << "a truncated file passed";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::undecodableRender);
    EXPECT_EQ(error.name(), "decodable.mp4");
    EXPECT_TRUE(error.detail().starts_with("exit ")) << error.detail();
    EXPECT_NE(std::string(error.what()).find("the file was removed"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(truncated));
}

// Sound that decodes well is not enough: without a video stream the file counts as undecodable and
// is removed.
TEST(DecodeCheck, AudioOnlyFileIsDeleted) {
  testing::ScratchFolder folder;
  auto tone = testing::testMedia("tone.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
  auto copy = copyInto(folder.path(), tone);
  EXPECT_THROW(FFmpegTool::requireDecodableVideo(copy), FFmpegError);
  EXPECT_FALSE(fs::exists(copy));
}

TEST(DecodeCheck, CancellationKeepsTheFile) {
  testing::ScratchFolder folder;
  auto copy = copyInto(folder.path(), goodVideo());
  std::stop_source stop;
  stop.request_stop();
  // A cancelled check has learned nothing about the file, so it must throw CancelledError and
  // leave the file in place.
  EXPECT_THROW(FFmpegTool::requireDecodableVideo(copy, stop.get_token()), CancelledError);
  EXPECT_TRUE(fs::exists(copy));
}

TEST(FirstStreamDecodes, PerStream) {
  auto file = goodVideo();
  EXPECT_TRUE(FFmpegTool::firstStreamDecodes(file, "0:a:0"));
  EXPECT_TRUE(FFmpegTool::firstStreamDecodes(file, "0:v:0"));
  // The file has no subtitle stream; asking for one gives false and doesn't throw.
  EXPECT_FALSE(FFmpegTool::firstStreamDecodes(file, "0:s:0"));
}

}  // namespace
}  // namespace dedava
