// Recordings whose picture is not shown as it is stored, made with ffmpeg at
// test time, and what a person sees of them:
// non-square pixels as camcorders write them (PAL DV, a 720 × 576 H.264
// with pixels 16:15 wide, an HDV-like 1440 × 1080 MPEG-2 stream with pixels
// 4:3 wide), each a grey picture with a white circle that is round when the
// pixels are shown at their width.
// Each recording is made once per build and shared by every test program.
#pragma once

#include "foundation/process.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dedava::testing {

// The circle's place in the shown picture: centred across, its centre a
// quarter of the height down, its radius 0.15 of the height (clear of a
// player's glyph in the middle and of captions at the bottom).
inline constexpr double circleCentreDown = 0.25;
inline constexpr double circleRadius = 0.15;

// A recording whose pixels are stored `stored` wide and shown `shown` wide.
struct NonSquareRecording {
  std::string label;
  std::filesystem::path file;
  int storedWidth = 0;
  int storedHeight = 0;
  int shownWidth = 0;
  int shownHeight = 0;
};

// The grey picture with its white circle, drawn with square pixels.
inline std::filesystem::path circlePicture(int width, int height) {
  const double radius = circleRadius * height;
  const std::string expression = "if(lt(hypot(X-" + std::to_string(width / 2.0) + ",Y-" +
                                 std::to_string(circleCentreDown * height) + ")," + std::to_string(radius) +
                                 "),235,128)";
  return testMedia("circle-" + std::to_string(width) + "x" + std::to_string(height) + ".png",
                   {"-f", "lavfi", "-i",
                    "color=c=gray:s=" + std::to_string(width) + "x" + std::to_string(height) +
                        ":d=1,format=gray,geq=lum='" + expression + "'",
                    "-frames:v", "1"});
}

// The circle picture `seconds` long at 25 fps, squeezed into the stored
// size with the pixel shape that widens it back, with a 440 Hz tone.
inline std::filesystem::path squeezedCircle(const std::string& name, int storedWidth, int storedHeight,
                                            const std::string& pixelShape, int shownWidth, double seconds,
                                            const std::vector<std::string>& encoding) {
  std::vector<std::string> arguments = {"-loop",
                                        "1",
                                        "-framerate",
                                        "25",
                                        "-t",
                                        std::to_string(seconds),
                                        "-i",
                                        circlePicture(shownWidth, storedHeight).string(),
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=f=440:sample_rate=48000:d=" + std::to_string(seconds),
                                        "-vf",
                                        "scale=" + std::to_string(storedWidth) + ":" + std::to_string(storedHeight) +
                                            ":flags=lanczos,setsar=" + pixelShape + ",format=yuv420p",
                                        "-shortest"};
  arguments.insert(arguments.end(), encoding.begin(), encoding.end());
  return testMedia(name, arguments);
}

// The three kinds of camcorder picture, 20 s each.
inline std::vector<NonSquareRecording> nonSquareRecordings() {
  return {
      {"PAL DV",
       squeezedCircle("pal-dv.dv", 720, 576, "16/15", 768, 20,
                      {"-c:v", "dvvideo", "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv"}),
       720, 576, 768, 576},
      {"H.264 with pixels 16:15 wide",
       squeezedCircle("pixels-16-15.mp4", 720, 576, "16/15", 768, 20,
                      {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"}),
       720, 576, 768, 576},
      {"HDV-like 1440 x 1080",
       squeezedCircle("hdv-1440x1080.m2t", 1440, 1080, "4/3", 1920, 20,
                      {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-f", "mpegts"}),
       1440, 1080, 1920, 1080},
  };
}

// An 8-bit RGB picture, row after row.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    const auto* pixel = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
  }
  int lightness(int x, int y) const {
    const auto c = at(x, y);
    return (std::max({c[0], c[1], c[2]}) + std::min({c[0], c[1], c[2]})) / 2;
  }
};

// The largest difference of one channel.
inline int channelDistance(const std::array<int, 3>& one, const std::array<int, 3>& other) {
  return std::max({std::abs(one[0] - other[0]), std::abs(one[1] - other[1]), std::abs(one[2] - other[2])});
}

inline std::string rgbText(const std::array<int, 3>& rgb) {
  return std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]);
}

// The frame of a video file at `seconds` as a player shows it: BT.709,
// limited range, made full range RGB.
inline RgbPicture decodedFrame(const std::filesystem::path& file, double seconds) {
  ProcessSpec size;
  size.executable = "ffprobe";
  size.arguments = {"-v",  "error",       "-select_streams", "v:0", "-show_entries", "stream=width,height",
                    "-of", "csv=p=0:s=x", file.string()};
  const auto probed = runProcess(size);
  RgbPicture picture;
  if (std::sscanf(probed.standardOutput.c_str(), "%dx%d", &picture.width, &picture.height) != 2) {
    ADD_FAILURE() << "ffprobe gave no picture size for " << file << ": " << probed.standardErrorTail;
    return picture;
  }
  ProcessSpec decode;
  decode.executable = "ffmpeg";
  decode.arguments = {"-nostdin",
                      "-hide_banner",
                      "-v",
                      "error",
                      "-ss",
                      std::to_string(seconds),
                      "-i",
                      file.string(),
                      "-frames:v",
                      "1",
                      "-vf",
                      "scale=in_color_matrix=bt709:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int,"
                      "format=rgb24",
                      "-f",
                      "rawvideo",
                      "pipe:1"};
  const auto decoded = runProcess(decode);
  EXPECT_TRUE(decoded.exit.succeeded()) << decoded.standardErrorTail;
  picture.rgb = decoded.standardOutput;
  EXPECT_EQ(picture.rgb.size(), std::size_t(picture.width) * picture.height * 3) << file;
  return picture;
}

// The shape of the light blob around `seed`: every pixel of the area
// [left, right) × [top, bottom) lighter than `threshold` reached from it,
// its width and height from its moments (a disc of diameter d gives d both
// ways).
struct BlobShape {
  double width = 0;
  double height = 0;
  std::size_t pixels = 0;
  double roundness() const { return height > 0 ? width / height : 0; }
};

template <typename Lightness>
BlobShape blobAround(int seedX, int seedY, int left, int top, int right, int bottom, int threshold,
                     const Lightness& lightness) {
  BlobShape shape;
  if (seedX < left || seedY < top || seedX >= right || seedY >= bottom || lightness(seedX, seedY) <= threshold) {
    return shape;
  }
  const int width = right - left;
  std::vector<char> seen(std::size_t(width) * (bottom - top), 0);
  std::vector<std::pair<int, int>> todo{{seedX, seedY}};
  seen[std::size_t(seedY - top) * width + (seedX - left)] = 1;
  double sumX = 0, sumY = 0, sumXX = 0, sumYY = 0;
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    ++shape.pixels;
    sumX += x, sumY += y, sumXX += double(x) * x, sumYY += double(y) * y;
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx < left || ny < top || nx >= right || ny >= bottom) continue;
      char& mark = seen[std::size_t(ny - top) * width + (nx - left)];
      if (mark || lightness(nx, ny) <= threshold) continue;
      mark = 1;
      todo.push_back({nx, ny});
    }
  }
  const double n = double(shape.pixels);
  const double varianceX = sumXX / n - (sumX / n) * (sumX / n);
  const double varianceY = sumYY / n - (sumY / n) * (sumY / n);
  shape.width = 4 * std::sqrt(std::max(varianceX, 0.0));
  shape.height = 4 * std::sqrt(std::max(varianceY, 0.0));
  return shape;
}

// The light blob of the area [left, right) × [top, bottom) that crosses the
// most light pixels of one row, within the area's upper `reach` of its
// height: where a light circle lies in a picture.
template <typename Lightness>
BlobShape widestLightBlob(int left, int top, int right, int bottom, double reach, const Lightness& lightness) {
  constexpr int threshold = 180;
  int seedX = -1, seedY = -1, widest = 0;
  for (int y = top; y < top + int(reach * (bottom - top)); ++y) {
    int start = -1;
    for (int x = left; x <= right; ++x) {
      const bool light = x < right && lightness(x, y) > threshold;
      if (light && start < 0) start = x;
      if (!light && start >= 0) {
        if (x - start > widest) widest = x - start, seedX = (start + x) / 2, seedY = y;
        start = -1;
      }
    }
  }
  return blobAround(seedX, seedY, left, top, right, bottom, threshold, lightness);
}

}  // namespace dedava::testing
