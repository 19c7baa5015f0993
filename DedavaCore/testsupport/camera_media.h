// Recordings as cameras and phones write them, made with ffmpeg the first
// time a test of the build asks for them and shared through the build's test
// media: full-range pictures, odd sizes and DV's fields. Beside them, what a
// test reads from an exported file to tell whether it shows the recording as
// it is: the levels its picture decodes to and what ffmpeg's field detector
// finds in it.
#pragma once

#include "foundation/format.h"
#include "foundation/process.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava::testing::camera {

namespace fs = std::filesystem;

// ffmpeg's or ffprobe's standard output, the test failing on a failed run.
inline std::string toolOutput(const std::string& tool, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = tool;
  spec.arguments = {"-v", "error"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << tool << " failed: " << result.standardErrorTail;
  return result.standardOutput;
}

// ---------------------------------------------------------------------------
// Full range: grey bars of RGB 0, 64, 128, 192 and 255 across the top two
// thirds of a 320x180 picture, mid-grey below (where captions go), 1 s at
// 25 fps, no sound.

inline constexpr int pictureWidth = 320, pictureHeight = 180;
inline constexpr std::array<int, 5> barLevels = {0, 64, 128, 192, 255};

inline std::string greyBars() {
  std::string chain = "color=black:s=320x180:r=25:d=1,format=rgb24";
  for (std::size_t bar = 1; bar < barLevels.size(); ++bar) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", barLevels[bar], barLevels[bar], barLevels[bar]);
    chain += ",drawbox=x=" + std::to_string(64 * bar) + ":y=0:w=64:h=120:color=" + colour + ":t=fill";
  }
  return chain + ",drawbox=x=0:y=120:w=320:h=60:color=0x808080:t=fill";
}

struct RangeSource {
  std::string label;
  fs::path file;
};

// What cameras and phones write: MJPEG in AVI (yuvj420p), H.264 in
// yuvj420p, H.264 tagged color_range=pc, VP9 tagged pc (decoded as yuv420p
// with a full range), and a limited-range H.264 to compare with.
inline std::vector<RangeSource> rangeSources() {
  const std::string full = greyBars() + ",scale=out_range=pc,";
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast"};
  const auto made = [](const std::string& name, const std::string& chain, std::vector<std::string> encoder) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", chain};
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    return testMedia(name, arguments);
  };
  std::vector<std::string> tagged = h264;
  tagged.insert(tagged.end(), {"-color_range", "pc"});
  return {
      {"MJPEG AVI, yuvj420p",
       made("range-mjpeg-yuvj420p.avi", full + "format=yuvj420p", {"-c:v", "mjpeg", "-q:v", "2"})},
      {"H.264, yuvj420p", made("range-h264-yuvj420p.mp4", full + "format=yuvj420p", h264)},
      {"H.264, tagged pc", made("range-h264-tagged-pc.mp4", full + "format=yuv420p", tagged)},
      {"VP9, tagged pc", made("range-vp9-tagged-pc.webm", full + "format=yuv420p",
                              {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-color_range", "pc"})},
      {"H.264, limited range", made("range-h264-limited.mp4", greyBars() + ",scale=out_range=tv,format=yuv420p", h264)},
  };
}

inline std::pair<int, int> pictureSize(const fs::path& file) {
  const std::string text = toolOutput(
      "ffprobe", {"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", file.string()});
  int width = 0, height = 0;
  std::sscanf(text.c_str(), "%d,%d", &width, &height);
  return {width, height};
}

// The frame shown at `seconds` decoded to RGB as a player decodes it (by the
// frame's own range and matrix); empty, and the test failed, when the bytes
// are not a whole picture.
struct RGBFrame {
  std::string bytes;
  int width = 0;
  int height = 0;
  int red(int x, int y) const { return static_cast<unsigned char>(bytes[(std::size_t(y) * width + x) * 3]); }
};

inline RGBFrame rgbFrame(const fs::path& file, double seconds) {
  RGBFrame frame;
  std::tie(frame.width, frame.height) = pictureSize(file);
  frame.bytes = toolOutput("ffmpeg", {"-nostdin", "-ss", formatFixed(seconds, 3), "-i", file.string(), "-frames:v", "1",
                                      "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  const std::size_t expected = std::size_t(frame.width) * std::size_t(frame.height) * 3;
  EXPECT_EQ(frame.bytes.size(), expected) << file.filename();
  if (frame.bytes.size() != expected) frame.bytes.clear();
  return frame;
}

// The RGB red level of each bar's middle in the frame shown at `seconds`;
// the bars lie in the top two thirds of whatever size the file has.
inline std::vector<int> barLevelsOf(const fs::path& file, double seconds = 0.5) {
  const RGBFrame frame = rgbFrame(file, seconds);
  std::vector<int> levels;
  if (frame.bytes.empty()) return levels;
  for (std::size_t bar = 0; bar < barLevels.size(); ++bar) {
    levels.push_back(
        frame.red(static_cast<int>((64 * bar + 32) * std::size_t(frame.width) / pictureWidth), frame.height / 3));
  }
  return levels;
}

// ---------------------------------------------------------------------------
// Odd sizes: a flat picture of `width` x `height` (H.264 4:4:4, which takes
// odd sides), 9 s at 10 fps with a tone.

inline fs::path oddSized(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return testMedia("odd-" + size + ".mp4",
                   {"-f", "lavfi", "-i", "color=c=0x406080:s=" + size + ":r=10:d=9,format=yuv444p", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=9", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv444p", "-c:a", "aac", "-shortest"});
}

inline std::vector<std::pair<int, int>> oddSizes() { return {{1919, 1079}, {1081, 1921}}; }

// ---------------------------------------------------------------------------
// DV: 2 s of vertical stripes moving sideways, shot as interlaced fields
// bottom first and written with ffmpeg's DV encoder (PAL 720x576 at 25 fps,
// NTSC 720x480 at 29.97), with its PCM sound.

inline fs::path interlacedDV(bool pal) {
  const std::string size = pal ? "720x576" : "720x480";
  const std::string fieldRate = pal ? "50" : "60000/1001";
  return testMedia(pal ? "fields-pal.dv" : "fields-ntsc.dv",
                   {"-f", "lavfi", "-i",
                    "nullsrc=s=" + size + ":r=" + fieldRate + ":d=2,geq=lum='128+100*sin((X+T*300)/6)':cb=128:cr=128",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-vf",
                    "interlace=scan=bff:lowpass=off", "-target", pal ? "pal-dv" : "ntsc-dv"});
}

struct FieldCounts {
  int topFirst = 0;
  int bottomFirst = 0;
  int progressive = 0;
};

// What ffmpeg's field detector finds over all of the file's frames.
inline FieldCounts detectedFields(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-i", file.string(), "-map", "0:v:0", "-vf", "idet", "-f", "null", "-"};
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  std::smatch match;
  FieldCounts counts;
  const std::string text = result.standardErrorTail;
  if (!std::regex_search(text, match,
                         std::regex("Multi frame detection: TFF: *([0-9]+) BFF: *([0-9]+) Progressive: *([0-9]+)"))) {
    ADD_FAILURE() << "idet printed no counts: " << text;
    return counts;
  }
  counts.topFirst = std::stoi(match[1]);
  counts.bottomFirst = std::stoi(match[2]);
  counts.progressive = std::stoi(match[3]);
  return counts;
}

}  // namespace dedava::testing::camera
