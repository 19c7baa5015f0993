/*
 * Tests the video frame reader against ffmpeg and ffprobe, which serve as the reference for
 * pictures, times and sizes. Clips are generated to bring out hard cases: reordered frames,
 * rotation, damaged packets, a misleading seek point, odd sizes and pixels that are not square.
 * The reader is used in two ways, a single frame at a time and a run of frames handed to a
 * callback, and several tests use both on the same reader. Pictures are compared by
 * signal-to-noise ratio where two programs made them, and times to within a millionth of a second.
 * Captured log lines show whether damage was reported.
 */
#include "media/video_frames.h"

#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "testsupport/captured_log.h"
#include "media/media_probe.h"
#include "testsupport/damaged_media.h"
#include "testsupport/false_seek_point_media.h"
#include "testsupport/shown_pictures.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// 2 s of testsrc2 at 25 fps with B-frames and sparse key frames.
fs::path bFrameClip() {
  // Fifty frames with key frames at most 20 apart, so most requests must decode onwards from an
  // earlier frame, and B-frames make decoding order differ from display order.
  return testing::testMedia("frames-testsrc2.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                             "-bf", "3", "-g", "20", "-pix_fmt", "yuv420p"});
}

// The same picture stored sideways with a 90° display rotation.
fs::path rotatedClip() {
  // The streams are copied, so the stored pixels stay 320 by 240 and only the display rotation
  // changes; upright the picture is 240 by 320.
  fs::path plain = bFrameClip();
  return testing::testMedia("frames-rotated.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

std::string capture(const std::vector<std::string>& arguments, const std::string& executable = "ffmpeg") {
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = arguments;
  spec.standardOutput.mode = OutputMode::capture;
  auto result = runProcess(spec);
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // the caller still receives whatever was printed.
  EXPECT_TRUE(result.exit.succeeded()) << executable << " failed: " << result.standardErrorTail;
  return result.standardOutput;
}

// ffmpeg's own frame at a time, as BGRA, turned upright as ffmpeg turns it.
std::string ffmpegFrame(const fs::path& file, double seconds) {
  std::ostringstream time;
  time << seconds;
  // Placed before the input, the time makes ffmpeg seek first and then decode up to the exact
  // frame.
  return capture({"-nostdin", "-v", "error", "-ss", time.str(), "-i", file.string(), "-frames:v", "1", "-f",
                  "rawvideo", "-pix_fmt", "bgra", "-"});
}

using testing::bgraPsnr;

TEST(VideoFrames, FrameAtMatchesFfmpegOnFrameTimes) {
  struct Case {
    fs::path file;
    int width;
    int height;
  };
  for (const Case& c : {Case{bFrameClip(), 320, 240}, Case{rotatedClip(), 240, 320}}) {
    VideoFrameReader reader(c.file);
    EXPECT_EQ(reader.uprightWidth(), c.width) << c.file.filename();
    EXPECT_EQ(reader.uprightHeight(), c.height);
    // All are multiples of 0.04 s, from the first frame to frame 49, the last one, at 1.96.
    for (double seconds : {0.0, 0.4, 1.0, 1.52, 1.96}) {
      VideoFrame frame = reader.frameAt(seconds);
      ASSERT_EQ(frame.width, c.width) << c.file.filename() << " at " << seconds;
      ASSERT_EQ(frame.height, c.height);
      // Colour conversion may round differently in the two programs, so a high ratio is asked for
      // instead of equal bytes. The sizes are asserted first because the comparison goes pixel by
      // pixel.
      EXPECT_GE(bgraPsnr(frame.bgra, ffmpegFrame(c.file, seconds)), 40.0) << c.file.filename() << " at " << seconds;
    }
  }
}

TEST(VideoFrames, FrameAtBetweenFramesIsTheFrameShownAndBigFramesShrink) {
  fs::path big = testing::testMedia("frames-wide.mp4", {"-f", "lavfi", "-i", "testsrc2=size=3840x1080:rate=10:duration=1",
                                                        "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  VideoFrameReader reader(big);
  VideoFrame frame = reader.frameAt(0.55);
  // With no limit given the longer side is held to 1920, so 3840 by 1080 is halved on both sides.
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 540);

  VideoFrameReader clip(bFrameClip());
  VideoFrame between = clip.frameAt(0.43);  // frames at 0.40 and 0.44
  // The second request lies earlier than the first, so the reader must also be able to go back.
  // Both should yield the frame at 0.40 through the same conversion, hence identical bytes.
  VideoFrame onFrame = clip.frameAt(0.40);
  EXPECT_EQ(between.bgra, onFrame.bgra);
}

TEST(VideoFrames, SpanReaderGivesEveryFrameAtFfprobesTimes) {
  fs::path file = bFrameClip();
  std::string listing = capture({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                                 "csv=p=0", file.string()},
                                "ffprobe");
  std::vector<double> expected;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and entries that are not numbers are skipped, as parsing them would throw.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    double time = std::stod(line);
    // The span includes its start and excludes its end. At 25 frames a second that runs from 0.52
    // to 1.48, which is 25 frames. The small tolerance covers times printed with six decimals.
    if (time >= 0.5 - 1e-6 && time < 1.5 - 1e-6) expected.push_back(time);
  }
  ASSERT_EQ(expected.size(), 25u);

  struct Case {
    SpanFrameSize size;
    int width;
    int height;
  };
  // The small size is fixed and does not keep the picture's 4:3 shape, while the upright size only
  // limits the longer side and leaves 320 by 240 as it is.
  for (const Case& c : {Case{SpanFrameSize::small192x108, 192, 108}, Case{SpanFrameSize::upright1280, 320, 240}}) {
    VideoFrameReader reader(file);
    std::vector<double> times;
    reader.readSpan(0.5, 1.0, c.size, [&](double time, VideoFrame&& frame) {
      times.push_back(time);
      EXPECT_EQ(frame.width, c.width);
      EXPECT_EQ(frame.height, c.height);
    });
    // Equal counts come first, or the loop could read past the end of the expected times.
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-6);
  }

  VideoFrameReader rotated(rotatedClip());
  int frames = 0;
  rotated.readSpan(0, 0.2, SpanFrameSize::upright1280, [&](double, VideoFrame&& frame) {
    ++frames;
    EXPECT_EQ(frame.width, 240);
    EXPECT_EQ(frame.height, 320);
  });
  // Frames at 0, 0.04, 0.08, 0.12 and 0.16; the one at 0.20 falls on the excluded end.
  EXPECT_EQ(frames, 5);
}

// The presentation times of the frames ffprobe decodes from the picture track.
std::vector<double> ffprobeFrameTimes(const fs::path& file) {
  std::string listing = capture({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                                 "csv=p=0", file.string()},
                                "ffprobe");
  std::vector<double> times;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // A negative time starts with a minus sign, not a digit, so it is left out as well.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) times.push_back(std::stod(line));
  }
  return times;
}

TEST(VideoFrames, ADamagedPacketIsConcealedOrDroppedAsFfmpegDecodesIt) {
  const fs::path avi = testing::testMedia("frames-mpeg4.avi", {"-f", "lavfi", "-i",
                                                               "testsrc2=size=320x240:rate=25:duration=2", "-c:v",
                                                               "mpeg4", "-g", "12", "-f", "avi"});
  struct Case {
    fs::path source;
    testing::PacketDamage damage;
    std::string name;
    // Whether the decoder always tells of the damage (H.264 marks a concealed
    // slice only now and then when it decodes on several threads).
    bool isReported;
  };
  const Case cases[] = {
      {bFrameClip(), testing::PacketDamage::wholePacket, "h264-refused.mp4", true},
      {bFrameClip(), testing::PacketDamage::afterHeader, "h264-concealed.mp4", false},
      {avi, testing::PacketDamage::wholePacket, "mpeg4-refused.avi", true},
      {avi, testing::PacketDamage::afterHeader, "mpeg4-concealed.avi", true},
  };
  for (const Case& c : cases) {
    const fs::path file = testing::damagedCopy(c.source, "v:0", c.damage, c.name);
    const std::vector<double> expected = ffprobeFrameTimes(file);
    // The clips have 50 frames, so this makes sure that the damage cost only a few and the
    // comparison still means something.
    ASSERT_GT(expected.size(), 40u) << c.name;
    // The log is captured before the reader opens the file, so that a message from opening counts
    // too.
    testing::CapturedLog log;
    VideoFrameReader reader(file);
    std::vector<double> times;
    // Ten seconds is far past the end of the clip; the span simply ends with the last frame.
    reader.readSpan(0, 10, SpanFrameSize::small192x108, [&](double time, VideoFrame&&) { times.push_back(time); });
    ASSERT_EQ(times.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-6) << c.name;
    // Past the damage, a frame is still shown at its time.
    EXPECT_EQ(reader.frameAt(1.9, 64).width, 64) << c.name;
    const auto lines = log.lines();
    const auto told = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.name + " is damaged") != std::string::npos;
    });
    // The file has been read twice by now, as a span and for a single frame, yet the reader may
    // tell of the damage only once.
    EXPECT_LE(told, 1) << c.name << ": logged once per file";
    if (c.isReported) EXPECT_EQ(told, 1) << c.name;
  }
}

TEST(VideoFrames, ASeekPointThatIsNoKeyFrameIsNotTakenForDamage) {
  const fs::path file = testing::realtimeVp9WithAFalseSeekPoint();
  // The file is as described: a seek to 17.2 s lands on the packet at
  // 17.107 s, which ffmpeg's reading of the picture does not take for a key frame.
  const std::string landing = capture({"-v", "error", "-select_streams", "v:0", "-read_intervals", "17.2%+#1",
                                       "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", file.string()},
                                      "ffprobe");
  // Without the K flag the packet is no key frame. If the file ever lost this trait, the rest
  // would pass without testing anything, so the test stops here.
  ASSERT_EQ(landing.substr(0, landing.find('\n')), "17.107000,__") << "libvpx no longer writes the false seek point";

  testing::CapturedLog log;
  VideoFrameReader reader(file);
  struct Case {
    double asked;
    double shown;  // the time of the frame shown then
  };
  // The first request falls between frames and must show the earlier one, at 17.107; the others
  // ask for the frame's own time.
  for (const Case& c : {Case{17.12, 17.107}, Case{17.14, 17.14}, Case{17.207, 17.207}, Case{17.507, 17.507}}) {
    VideoFrame frame = reader.frameAt(c.asked, 192);
    ASSERT_EQ(frame.width, 108) << c.asked;
    // The reference is decoded from the start of the file, because a seek by ffmpeg could land on
    // the same false point.
    EXPECT_GE(bgraPsnr(frame.bgra, testing::ffmpegFrameDecodedFromStart(file, c.shown, 108, 192)), 30.0)
        << "at " << c.asked;
  }
  std::vector<double> times;
  reader.readSpan(17.15, 0.5, SpanFrameSize::small192x108, [&](double time, VideoFrame&&) { times.push_back(time); });
  // Frames are a thirtieth of a second apart, so the span from 17.15 to 17.65 holds those from
  // about 17.173 to 17.64, fifteen in all.
  EXPECT_EQ(times.size(), 15u);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("is damaged"), std::string::npos) << line;
  }
}

TEST(VideoFrames, ErrorsNameTheFile) {
  fs::path sound = testing::testMedia("frames-tone.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
  struct Case {
    fs::path file;
    VideoFrameError::Kind kind;
  };
  // A file that opens but has only sound is told apart from one that cannot be opened.
  for (const Case& c : {Case{sound, VideoFrameError::Kind::noVideoTrack},
                        Case{fs::path(ZAREVE_TEST_MEDIA_DIR) / "missing.mp4", VideoFrameError::Kind::openFailed}}) {
    try {
      VideoFrameReader reader(c.file);
      ADD_FAILURE() << "opened " << c.file;
    } catch (const VideoFrameError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_NE(std::string(error.what()).find(c.file.filename().string()), std::string::npos) << error.what();
    }
  }
  std::stop_source stopped;
  stopped.request_stop();
  // With the stop already requested, the constructor itself must give up rather than wait for the
  // first frame to be asked for.
  EXPECT_THROW(VideoFrameReader(bFrameClip(), stopped.get_token()), CancelledError);
}

// Every way a picture leaves the frame layer, over codecs and sizes whose
// rows are no multiple of a vector width (swscale's vector code reads and
// writes past a row's end unless the storage is padded): the frame at a
// time, both span sizes and the grey copy. Under the sanitizers any write
// past our storage fails the test. The upright span frame has each side
// scaled to at most 1280, rounded, then made even by dropping its lowest bit.
TEST(VideoFrames, OddAndSmallSizesOfEveryCodecConvertWithinTheirStorage) {
  struct Case {
    const char* codec;
    int width;
    int height;
    const char* pixels;
    bool rotated;
    int spanWidth;
    int spanHeight;
  };
  // The last two numbers are the upright span size. For example, 4096 by 2160 turned is 2160 by
  // 4096; scaling by 1280/4096 gives 675 by 1280, and 675 made even is 674. Likewise 361 by 289
  // needs no scaling but becomes 360 by 288.
  const Case cases[] = {
      {"libx264", 360, 288, "yuv420p", false, 360, 288},   {"libx264", 362, 290, "yuv420p", false, 362, 290},
      {"libx264", 638, 360, "yuv420p", false, 638, 360},   {"libx264", 2, 2, "yuv420p", false, 2, 2},
      {"libx264", 361, 289, "yuv444p", false, 360, 288},   {"libx264", 4096, 2160, "yuv420p", true, 674, 1280},
      {"mpeg4", 360, 288, "yuv420p", false, 360, 288},     {"mpeg4", 362, 290, "yuv420p", true, 290, 362},
      {"mpeg4", 2, 2, "yuv420p", false, 2, 2},             {"libvpx-vp9", 361, 289, "yuv420p", false, 360, 288},
      {"libvpx-vp9", 638, 360, "yuv420p", true, 360, 638}, {"libvpx-vp9", 2, 2, "yuv420p", false, 2, 2},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string name = std::string("frames-") + c.codec + "-" + size + "-" + c.pixels;
    SCOPED_TRACE(name + (c.rotated ? " rotated" : ""));
    const std::string container = std::string(c.codec) == "libvpx-vp9" ? ".webm" : ".mp4";
    // Scaled to the size: ffmpeg's picture sources round odd sizes down.
    // Its pixels stay square (the scale would widen them to keep 4:3).
    fs::path file = testing::testMedia(
        name + container, {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=10:duration=0.5", "-vf",
                           "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ",setsar=1", "-c:v",
                           c.codec, "-pix_fmt", c.pixels});
    if (c.rotated) {
      file = testing::testMedia(name + "-rotated.mp4",
                                {"-i", file.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    }
    VideoFrameReader reader(file);
    // A quarter turn swaps the sides, so the expected upright size does too.
    const int uprightWidth = c.rotated ? c.height : c.width;
    const int uprightHeight = c.rotated ? c.width : c.height;
    ASSERT_EQ(reader.uprightWidth(), uprightWidth);
    ASSERT_EQ(reader.uprightHeight(), uprightHeight);
    // The first limit leaves all but the largest picture at full size; the second is odd and
    // forces scaling to narrow rows.
    for (int maxEdge : {1920, 97}) {
      VideoFrame frame = reader.frameAt(0.2, maxEdge);
      ASSERT_FALSE(frame.isEmpty());
      EXPECT_LE(std::max(frame.width, frame.height), std::max(maxEdge, 1));
      // Whatever padding the conversion needs must not show in the result: rows are packed, four
      // bytes a pixel, so callers can index by width alone.
      EXPECT_EQ(frame.bgra.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
      const auto grey = greyPixels(frame, 33, 17);
      EXPECT_EQ(grey.size(), 33u * 17u);
    }
    for (SpanFrameSize span : {SpanFrameSize::small192x108, SpanFrameSize::upright1280}) {
      int frames = 0;
      reader.readSpan(0, 0.5, span, [&](double, VideoFrame&& frame) {
        ++frames;
        EXPECT_EQ(frame.bgra.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
        // The storage size is checked on each frame, the expected dimensions on the first one
        // only.
        if (span == SpanFrameSize::upright1280 && frames == 1) {
          EXPECT_EQ(frame.width, c.spanWidth);
          EXPECT_EQ(frame.height, c.spanHeight);
        }
      });
      // Half a second at 10 frames a second is about five frames, so one may be missing at the
      // edge.
      EXPECT_GE(frames, 4);
    }
  }
}

// Pixels that are not square are shown at their width: the reader's picture
// is the size the probe gives a cut of it (and the reframe plan its
// analysis makes), and its circle is round in every frame it gives.
TEST(VideoFrames, NonSquarePixelsAreShownAtTheSizeACutHas) {
  for (const auto& recording : testing::nonSquareRecordings()) {
    SCOPED_TRACE(recording.label);
    const auto probed = FFmpegTool::probe(recording.file);
    ASSERT_TRUE(probed.cutFrameSize);
    // The reader and the probe work out the shown width separately; if they disagreed, positions
    // found in frames would not fit the cut.
    EXPECT_EQ(probed.cutFrameSize->width, recording.shownWidth);
    VideoFrameReader reader(recording.file);
    EXPECT_EQ(reader.uprightWidth(), recording.shownWidth);
    EXPECT_EQ(reader.uprightHeight(), recording.shownHeight);
    const auto circleOf = [](const VideoFrame& frame) {
      const auto lightness = [&](int x, int y) {
        // Lightness is the mean of the largest and smallest colour byte, so their order does not
        // matter; the fourth byte, alpha, is left out.
        const std::uint8_t* pixel = &frame.bgra[(std::size_t(y) * frame.width + x) * 4];
        return (std::max({pixel[0], pixel[1], pixel[2]}) + std::min({pixel[0], pixel[1], pixel[2]})) / 2;
      };
      // The search starts at the circle's known centre, given as a share of the height so that it
      // holds at any frame size.
      return testing::blobAround(frame.width / 2, int(frame.height * testing::circleCentreDown), 0, 0, frame.width,
                                 frame.height, 180, lightness);
    };
    for (int maxEdge : {1920, 640}) {
      const VideoFrame frame = reader.frameAt(5, maxEdge);
      // Scaled sides are whole pixels, so the ratio can be off by a little.
      EXPECT_NEAR(double(frame.width) / frame.height, double(recording.shownWidth) / recording.shownHeight, 0.01)
          << frame.width << " x " << frame.height << " within " << maxEdge;
      const auto circle = circleOf(frame);
      EXPECT_NEAR(circle.roundness(), 1, 0.02) << circle.width << " x " << circle.height << " within " << maxEdge;
    }
    int frames = 0;
    reader.readSpan(5, 1.0, SpanFrameSize::upright1280, [&](double, VideoFrame&& frame) {
      // One frame is enough to measure; the rest are only counted.
      if (frames++ > 0) return;
      EXPECT_NEAR(double(frame.width) / frame.height, double(recording.shownWidth) / recording.shownHeight, 0.01);
      const auto circle = circleOf(frame);
      EXPECT_NEAR(circle.roundness(), 1, 0.02) << circle.width << " x " << circle.height << " in a span";
    });
    // Without this, a span that gave no frames would pass, since the checks inside the callback
    // would never run.
    EXPECT_GT(frames, 0);
  }
}

}  // namespace
}  // namespace dedava
