/*
 * Checks how ffprobe's answer becomes a ProbeResult: picture size, frame rates, sound clock,
 * channel routing and errors. The first tests run the probe on generated files, which ties the
 * expectations to what the tool really prints. The tables after them skip the process and give
 * hand-written JSON to the same parser, to reach values that are hard to produce as files. The
 * last tests cover refused output, permission errors and the command line.
 */
#include "media/media_probe.h"

#include "media/audio_read_layout.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using FFmpegTool::PictureSize;
using FFmpegTool::ProbeResult;
using FFmpegTool::VideoFrameRates;

// One second of a 440 Hz sine with no picture stream. No codec is set, so a test can copy the list
// and append its own.
const std::vector<std::string> kSilentSecond = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};

// The second call copies the encoded stream and adds a rotation tag, so the stored frames stay
// 160x120 and only the display is turned.
fs::path portraitVideo() {
  fs::path landscape = testing::testMedia(
      "landscape.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264"});
  return testing::testMedia("portrait.mov", {"-i", landscape.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

TEST(MediaProbe, PortraitRotationTurnsTheCutFrame) {
  auto probed = FFmpegTool::probe(portraitVideo());
  EXPECT_TRUE(probed.hasVideo);
  EXPECT_FALSE(probed.hasAudio);
  ASSERT_TRUE(probed.videoProperties);
  // `videoProperties` keeps the stored size, while `cutFrameSize` below has the rotation applied.
  // Code that mixes the two gets width and height swapped on phone clips.
  EXPECT_EQ(probed.videoProperties->width, 160);
  EXPECT_EQ(probed.videoProperties->height, 120);
  EXPECT_DOUBLE_EQ(probed.videoProperties->frameRate, 25);
  EXPECT_EQ(probed.cutFrameSize, (PictureSize{120, 160}));
  EXPECT_EQ(probed.videoCodec, "h264");
  // Square pixels leave this empty rather than repeating the stored width, and a file without
  // sound has no audio clock.
  EXPECT_FALSE(probed.squarePixelWidth);
  EXPECT_FALSE(probed.audioClock);
  ASSERT_TRUE(probed.videoFrameRates);
  EXPECT_EQ(probed.videoFrameRates->average.numerator, 25);
  EXPECT_NEAR(probed.duration, 1.0, 0.1);
}

TEST(MediaProbe, NonSquarePixels) {
  auto file = testing::testMedia("sar43.mp4", {"-f", "lavfi", "-i", "testsrc2=size=144x108:rate=25:duration=1", "-vf",
                                               "setsar=4/3", "-c:v", "libx264"});
  auto probed = FFmpegTool::probe(file);
  // 144 stored columns at 4:3 become 144 · 4 / 3 = 192 square ones. The height stays 108, so only
  // the width is stretched.
  EXPECT_EQ(probed.squarePixelWidth, 192);
  EXPECT_EQ(probed.cutFrameSize, (PictureSize{192, 108}));
}

TEST(MediaProbe, SixChannelFilesRouteByContainer) {
  auto wave = testing::testMedia(
      "six.wav", {"-f", "lavfi", "-i", "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|0|0|0|0:c=5.1:d=1"});
  auto probed = FFmpegTool::probe(wave);
  EXPECT_FALSE(probed.hasVideo);
  EXPECT_TRUE(probed.hasAudio);
  EXPECT_EQ(probed.firstAudioChannelCount, 6);
  EXPECT_EQ(probed.firstAudioChannelLayout, "5.1");
  EXPECT_EQ(probed.firstAudioSampleRate, 44100);
  EXPECT_EQ(probed.formatName, "wav");
  // The wave file names its layout as 5.1 and is still routed as six separate channels, while the
  // AAC file below keeps its declared layout.
  EXPECT_EQ(probed.audioRouting(), AudioChannelRouting::discrete(6));

  // anullsrc has no end of its own, so "-t 1" is what stops the encoding.
  auto aac = testing::testMedia(
      "six.m4a", {"-f", "lavfi", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000", "-t", "1", "-c:a", "aac"});
  auto layout = audioReadLayout(aac);
  EXPECT_EQ(layout.routing, AudioChannelRouting::declared());
  EXPECT_EQ(layout.channels, 6);
  ASSERT_TRUE(layout.clock);
  EXPECT_FALSE(layout.clock->pinsPicture);
  // Asking a second time must give an equal layout.
  EXPECT_EQ(layout, audioReadLayout(aac));
}

TEST(MediaProbe, AudioOnlyFile) {
  std::vector<std::string> arguments = kSilentSecond;
  arguments.insert(arguments.end(), {"-c:a", "aac"});
  auto probed = FFmpegTool::probe(testing::testMedia("tone.m4a", arguments));
  EXPECT_FALSE(probed.hasVideo);
  EXPECT_TRUE(probed.hasAudio);
  EXPECT_FALSE(probed.videoProperties);
  EXPECT_EQ(probed.audioCodecs, std::vector<std::string>{"aac"});
  EXPECT_EQ(probed.firstAudioChannelCount, 1);
  ASSERT_TRUE(probed.audioClock);
  // Sound that starts with the container has its zero at 0, so the end of the container equals the
  // probed duration.
  EXPECT_DOUBLE_EQ(probed.audioClock->zero, 0);
  EXPECT_NEAR(probed.audioClock->containerEnd, probed.duration, 1e-9);
}

TEST(MediaProbe, CoverArtIsNotVideo) {
  // The png stream is marked attached_pic. ffprobe lists it as a video stream, so the parser has
  // to look at the disposition, or a song with a cover would be taken for a video.
  auto file = testing::testMedia("cover.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi",
                                               "-i", "testsrc2=size=64x64:duration=0.04", "-map", "0", "-map", "1",
                                               "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic"});
  auto probed = FFmpegTool::probe(file);
  EXPECT_FALSE(probed.hasVideo);
  EXPECT_TRUE(probed.hasAudio);
  EXPECT_FALSE(probed.videoProperties);
  EXPECT_FALSE(probed.cutFrameSize);
}

TEST(MediaProbe, UnreadableFileFailsWithTheToolsWords) {
  fs::path bogus = fs::path(ZAREVE_TEST_MEDIA_DIR) / "not-media.mp4";
  fs::create_directories(bogus.parent_path());
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the probe opens it.
  std::ofstream(bogus) << "this is not a movie";
  try {
    FFmpegTool::probe(bogus);
    FAIL() << "the probe succeeded";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::probeFailed);
    std::string text = error.what();
    // Only the beginning is compared, because the text after "ffmpeg: " is the tool's own and can
    // differ between builds.
    EXPECT_TRUE(text.starts_with("ffprobe could not read not-media.mp4. The file may be corrupt or use an unsupported "
                                 "codec. ffmpeg: "))
        << text;
  }
}

std::string stream(const std::string& fields) { return "{" + fields + "}"; }
// Assembles JSON in the shape ffprobe prints, with the format object first and the streams joined
// by commas. The pieces go in verbatim, so callers write their own quotes and can also pass
// malformed values on purpose.
std::string document(const std::string& format, const std::vector<std::string>& streams) {
  std::string list;
  for (const auto& s : streams) list += (list.empty() ? "" : ",") + s;
  return "{\"format\":{" + format + "},\"streams\":[" + list + "]}";
}
const std::string kDuration = "\"duration\":\"10.0\"";

// The default format carries a duration of 10 seconds because output without a usable one is
// refused, as RefusedOutputs shows. A test that passes its own format has to include the duration
// again.
ProbeResult parsed(const std::vector<std::string>& streams, const std::string& format = kDuration) {
  return FFmpegTool::probeResult(document(format, streams), "clip.mov");
}

TEST(MediaProbe, PictureGeometryTable) {
  struct Case {
    std::string fields;
    std::optional<std::int64_t> squareWidth;
    std::optional<PictureSize> cut;
  };
  const std::string video = "\"codec_type\":\"video\",";
  // The first side data entry has no rotation, so the parser must search the list instead of
  // reading its first element.
  auto rotated = [](int degrees) {
    return ",\"side_data_list\":[{\"side_data_type\":\"x\"},{\"rotation\":" + std::to_string(degrees) + "}]";
  };
  // The square width is the stored width times the pixel ratio: 1440 · 4/3 = 1920, and 720 · 8/9 =
  // 640. A quarter turn also inverts the ratio: 1440x1080 becomes 1080x1440 with 3:4 pixels, so
  // the cut is 1080 · 3/4 = 810 by 1440. 270 swaps the sides as 90 does, and 180 leaves them. In
  // the last row 3037000500 squared is 9223372037000250000, just above the 64-bit maximum, so the
  // integer width is empty while the cut size, held in floating point, survives.
  const std::vector<Case> cases = {
      {"\"width\":1440,\"height\":1080,\"sample_aspect_ratio\":\"4:3\"", 1920, PictureSize{1920, 1080}},
      {"\"width\":1440,\"height\":1080,\"sample_aspect_ratio\":\"4:3\"" + rotated(-90), 1920, PictureSize{810, 1440}},
      {"\"width\":720,\"height\":480,\"sample_aspect_ratio\":\"8:9\"", 640, PictureSize{640, 480}},
      {"\"width\":640,\"height\":480,\"sample_aspect_ratio\":\"1:1\"", std::nullopt, PictureSize{640, 480}},
      {"\"width\":640,\"height\":480,\"sample_aspect_ratio\":\"0:1\"", std::nullopt, PictureSize{640, 480}},
      {"\"width\":640,\"height\":480,\"sample_aspect_ratio\":\"N/A\"", std::nullopt, PictureSize{640, 480}},
      {"\"width\":640,\"height\":480", std::nullopt, PictureSize{640, 480}},
      {"\"width\":640,\"height\":480" + rotated(90), std::nullopt, PictureSize{480, 640}},
      {"\"width\":640,\"height\":480" + rotated(270), std::nullopt, PictureSize{480, 640}},
      {"\"width\":640,\"height\":480" + rotated(180), std::nullopt, PictureSize{640, 480}},
      {"\"width\":640,\"height\":0", std::nullopt, std::nullopt},
      {"\"width\":3037000500,\"height\":10,\"sample_aspect_ratio\":\"3037000500:1\"", std::nullopt,
       PictureSize{9223372037000250000.0, 10}},
  };
  for (const auto& c : cases) {
    auto result = parsed({stream(video + c.fields)});
    EXPECT_EQ(result.squarePixelWidth, c.squareWidth) << c.fields;
    EXPECT_EQ(result.cutFrameSize, c.cut) << c.fields;
  }
}

TEST(MediaProbe, FrameRatesTable) {
  struct Case {
    std::string average, reported, timeBase;
    bool present;
    bool variable;
    double fallback;
  };
  // The fallback takes the average rate, then the reported one, then 30. 2997/100 against
  // 30000/1001 counts as variable although the two are nearly equal. 24/1 against 30000/1001 does
  // not with a time base of 1/1000, so the time base has a say in whether a difference counts.
  // "25" without a slash is no rational, so its 25 comes from the reported rate.
  const std::vector<Case> cases = {
      {"0/0", "25/1", "1/25", false, false, 25},
      {"0/0", "N/A", "1/25", false, false, 30},
      {"30000/1001", "30000/1001", "1/30000", true, false, 30000.0 / 1001},
      {"2997/100", "30000/1001", "1/30000", true, true, 29.97},
      {"24/1", "30000/1001", "1/1000", true, false, 24},
      {"30000/", "25/1", "1/25", false, false, 25},
      {"25", "25/1", "1/25", false, false, 25},
  };
  for (const auto& c : cases) {
    auto rates = VideoFrameRates::make(c.average, c.reported, c.timeBase);
    EXPECT_EQ(rates.has_value(), c.present) << c.average;
    // The variable flag can be asked only where both rates were parsed.
    if (rates) {
      EXPECT_EQ(rates->isVariableFrameRate(), c.variable) << c.average;
    }
    EXPECT_NEAR(FFmpegTool::fallbackFrameRate(c.average, c.reported), c.fallback, 1e-9) << c.average;
  }
  // 60/2 is reduced to the same numerator and denominator as 30/1, while the raw text is kept as
  // written. Comparing raw texts would call this constant rate variable.
  auto sixty = VideoFrameRates::make("60/2", "30/1", "1/30");
  ASSERT_TRUE(sixty);
  EXPECT_EQ(sixty->average.numerator, sixty->reported.numerator);
  EXPECT_EQ(sixty->average.denominator, sixty->reported.denominator);
  EXPECT_NE(sixty->average.rawValue, sixty->reported.rawValue);
  EXPECT_FALSE(sixty->isVariableFrameRate());
  // Refused for a zero or absent denominator, an absent numerator, no slash or one too many, a
  // negative sign, and letters.
  const std::vector<std::string> refused = {"0/0", "25", "1/0", "30000/", "/1", "1/2/3", "-1/2", "a/b"};
  for (const auto& text : refused) EXPECT_FALSE(VideoFrameRates::parseRational(text)) << text;
}

TEST(MediaProbe, AudioClockTable) {
  const std::string audio = stream("\"codec_type\":\"audio\",\"start_time\":\"1.5\"");
  const std::string video = stream("\"codec_type\":\"video\",\"start_time\":\"1.4\"");
  // In a transport stream the clock's zero moves to the start time of 1.4, so sound at 1.5 begins
  // 1.5 − 1.4 = 0.1 after it, and the container ends at 1.4 + 10 = 11.4. The tolerance is needed
  // because 1.5 − 1.4 isn't exactly 0.1 in binary.
  auto transport = parsed({video, audio}, kDuration + ",\"format_name\":\"mpegts\",\"start_time\":\"1.4\"");
  ASSERT_TRUE(transport.audioClock);
  EXPECT_NEAR(transport.audioClock->zero, 1.4, 1e-12);
  EXPECT_NEAR(transport.audioClock->audioStart, 0.1, 1e-12);
  EXPECT_TRUE(transport.audioClock->pinsPicture);
  EXPECT_NEAR(transport.audioClock->containerEnd, 11.4, 1e-12);
  // The same two streams in a QuickTime container that starts at 0: the zero stays at 0, the sound
  // keeps its 1.5, and the picture isn't pinned.
  auto quicktime = parsed({video, audio}, kDuration + ",\"format_name\":\"mov,mp4,m4a\",\"start_time\":\"0\"");
  ASSERT_TRUE(quicktime.audioClock);
  EXPECT_EQ(quicktime.audioClock->zero, 0);
  EXPECT_EQ(quicktime.audioClock->audioStart, 1.5);
  EXPECT_FALSE(quicktime.audioClock->pinsPicture);
}

TEST(MediaProbe, FieldsTable) {
  auto result = parsed(
      {stream("\"codec_type\":\"data\",\"tags\":{\"timecode\":\"01:00:00:00\"}"),
       stream("\"codec_type\":\"video\",\"codec_name\":\"hevc\",\"width\":3840,\"height\":2160,\"field_order\":\"tt\","
              "\"color_transfer\":\"arib-std-b67\",\"color_space\":\"bt2020nc\",\"color_range\":\"tv\","
              "\"avg_frame_rate\":\"25/1\",\"r_frame_rate\":\"25/1\",\"time_base\":\"1/12800\""),
       stream("\"codec_type\":\"audio\",\"codec_name\":\"pcm_s24le\",\"channels\":4,\"sample_rate\":\"48000\","
              "\"channel_layout\":\"unknown\""),
       stream("\"codec_type\":\"audio\",\"codec_name\":\"aac\",\"channels\":2")},
      kDuration + ",\"format_name\":\"mov,mp4\",\"tags\":{\"timecode\":\"02:00:00:00\"}");
  // A timecode on a stream, even a data stream, wins over the one in the format tags.
  EXPECT_EQ(result.startTimecode, "01:00:00:00");
  EXPECT_TRUE(result.isInterlaced);
  EXPECT_EQ(result.hdrTransfer, HDRToneMap::hlg);
  EXPECT_EQ(result.colorSpace, "bt2020nc");
  EXPECT_EQ(result.colorRange, "tv");
  EXPECT_EQ(result.audioCodecs, (std::vector<std::string>{"pcm_s24le", "aac"}));
  // Rate and routing come from the first sound stream, with four channels, and not from the stereo
  // one after it. Its layout is "unknown", so the channels are routed separately even though the
  // container is mov.
  EXPECT_EQ(result.firstAudioSampleRate, 48000);
  EXPECT_EQ(result.audioRouting(), AudioChannelRouting::discrete(4));
  ASSERT_TRUE(result.videoFrameRates);
  EXPECT_FALSE(result.videoFrameRates->isVariableFrameRate());
}

// Interlaced by the field order ffprobe names; DV, whose field order it
// gives as unknown, unless it says progressive.
TEST(MediaProbe, InterlacedPictures) {
  // Where no field order is given at all, vp9 counts as progressive and dvvideo as interlaced.
  const std::pair<std::string, bool> cases[] = {
      {"\"codec_name\":\"h264\",\"field_order\":\"bb\"", true},
      {"\"codec_name\":\"mpeg2video\",\"field_order\":\"bt\"", true},
      {"\"codec_name\":\"h264\",\"field_order\":\"progressive\"", false},
      {"\"codec_name\":\"h264\",\"field_order\":\"unknown\"", false},
      {"\"codec_name\":\"vp9\"", false},
      {"\"codec_name\":\"dvvideo\",\"field_order\":\"unknown\"", true},
      {"\"codec_name\":\"dvvideo\"", true},
      {"\"codec_name\":\"dvvideo\",\"field_order\":\"progressive\"", false},
  };
  for (const auto& [facts, interlaced] : cases) {
    const auto probed = parsed({stream("\"codec_type\":\"video\",\"width\":720,\"height\":576," + facts)});
    EXPECT_EQ(probed.isInterlaced, interlaced) << facts;
  }
}

TEST(MediaProbe, RefusedOutputs) {
  // A duration that isn't a number, one that is absent and one of zero are treated alike.
  const std::vector<std::string> noDuration = {document("\"duration\":\"N/A\"", {}), document("", {}),
                                               document("\"duration\":\"0\"", {})};
  for (const auto& text : noDuration) {
    try {
      FFmpegTool::probeResult(text, "clip.mov");
      ADD_FAILURE() << text;
    } catch (const FFmpegError& error) {
      // There is no "ffmpeg: " part here, since the parser was given output and no words from the
      // tool.
      EXPECT_STREQ(error.what(), "ffprobe could not read clip.mov. The file may be corrupt or use an unsupported codec.");
    }
  }
  // A field of the wrong type is a decoding error, kept apart from FFmpegError, and JSON that
  // breaks off midway is treated the same way.
  EXPECT_THROW(FFmpegTool::probeResult(document(kDuration, {stream("\"width\":\"wide\"")}), "clip.mov"),
               JsonDecodeError);
  EXPECT_THROW(FFmpegTool::probeResult("{\"format\":", "clip.mov"), JsonDecodeError);
  try {
    FFmpegTool::probeResult(document(kDuration, {stream("\"channels\":2.5")}), "clip.mov");
  } catch (const JsonDecodeError& error) {
    // The decoding error has to name the file, since the JSON given to the parser doesn't contain
    // it.
    EXPECT_NE(std::string(error.what()).find("clip.mov"), std::string::npos) << error.what();
  }
}

TEST(MediaProbe, RefusalIsToldFromTheTail) {
  fs::path missing = fs::path(ZAREVE_TEST_MEDIA_DIR) / "missing.mov";
  // The file doesn't exist, so the answer has to come from the tool's last words. The space and
  // line break at the end must not hide the match.
  EXPECT_TRUE(FFmpegTool::openIsRefused(missing, "x.mov: Operation not permitted \n"));
  EXPECT_TRUE(FFmpegTool::openIsRefused(missing, "x.mov: Permission denied"));
  EXPECT_FALSE(FFmpegTool::openIsRefused(missing, "x.mov: No such file or directory"));
}

TEST(MediaProbe, ProbeCommandArguments) {
  auto command = FFmpegTool::probeCommand("/usr/bin/ffprobe", "/media/a.mov");
  // The file comes last, after the options. "-v error" keeps ffprobe's banner out of the error
  // text that is shown to the user.
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_format",
                                                         "-show_streams", "/media/a.mov"}));
}

}  // namespace
}  // namespace dedava
