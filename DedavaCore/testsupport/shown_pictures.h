// Recordings whose picture is not shown as it is stored, made with ffmpeg at
// test time, and what a person sees of them:
// - non-square pixels as camcorders write them (PAL DV, a 720 × 576 H.264
//   with pixels 16:15 wide, an HDV-like 1440 × 1080 MPEG-2 stream with
//   pixels 4:3 wide), each a grey picture with a white circle that is round
//   when the pixels are shown at their width;
// - HDR pictures (HEVC 10-bit, BT.2020, HLG or PQ) of horizontal bands: the
//   203-nit reference white, colour bars, a grey, a white highlight of 1000
//   nits and an orange one;
//   with the SDR picture each band is, by the reference conversion (BT.2100
//   to display light, BT.2408's reference white at SDR white, BT.709
//   primaries, the BT.1886 display's 2.4 gamma).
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

// HDR.

enum class HdrTransfer { hlg, pq };

inline const char* transferName(HdrTransfer transfer) {
  return transfer == HdrTransfer::hlg ? "arib-std-b67" : "smpte2084";
}

// One band of the HDR picture: its colour in BT.709 linear light, 1 being
// the 203-nit reference white.
struct HdrBand {
  const char* name;
  std::array<double, 3> light;
};

inline constexpr int hdrWidth = 640;
inline constexpr int hdrHeight = 360;
inline constexpr int hdrBandHeight = 36;

inline const std::vector<HdrBand>& hdrBands() {
  static const std::vector<HdrBand> bands = {
      {"reference white", {1, 1, 1}},
      {"red", {0.5, 0.05, 0.05}},
      {"green", {0.05, 0.5, 0.05}},
      {"blue", {0.05, 0.05, 0.5}},
      {"yellow", {0.5, 0.5, 0.05}},
      {"grey of 26 nits", {0.128, 0.128, 0.128}},
      {"highlight of 1000 nits", {4.926, 4.926, 4.926}},
      {"orange highlight", {2, 1, 0.2}},
  };
  return bands;
}

// The grey, which fills the picture below the bands.
inline constexpr std::size_t hdrGreyBand = 5;

// The row in the middle of a band.
inline int hdrBandRow(std::size_t band) { return int(band) * hdrBandHeight + hdrBandHeight / 2; }

namespace hdr {

inline constexpr double referenceWhiteNits = 203;
inline constexpr double hlgA = 0.17883277, hlgB = 0.28466892, hlgC = 0.55991073;
inline constexpr double pqM1 = 0.1593017578125, pqM2 = 78.84375, pqC1 = 0.8359375, pqC2 = 18.8515625, pqC3 = 18.6875;
// BT.709 to BT.2020 primaries, linear light (BT.2087).
inline constexpr double to2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
inline constexpr double to709[3][3] = {
    {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};

inline std::array<double, 3> times(const double (&m)[3][3], const std::array<double, 3>& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
inline double luminance2020(const std::array<double, 3>& v) { return 0.2627 * v[0] + 0.6780 * v[1] + 0.0593 * v[2]; }

inline double pqSignal(double nits) {
  const double y = std::pow(std::max(nits, 0.0) / 10000, pqM1);
  return std::pow((pqC1 + pqC2 * y) / (1 + pqC3 * y), pqM2);
}
inline double pqNits(double signal) {
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / pqM2);
  return 10000 * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1 / pqM1);
}
inline double hlgSignal(double scene) {
  scene = std::max(scene, 0.0);
  return scene <= 1.0 / 12 ? std::sqrt(3 * scene) : hlgA * std::log(12 * scene - hlgB) + hlgC;
}
inline double hlgScene(double signal) {
  signal = std::clamp(signal, 0.0, 1.0);
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - hlgC) / hlgA) + hlgB) / 12;
}

// A band's 10-bit Y'CbCr (BT.2020, limited range): display light in nits,
// through the HLG OOTF of a 1000-nit display (system gamma 1.2) or PQ.
inline std::array<int, 3> codes(HdrTransfer transfer, const std::array<double, 3>& light) {
  std::array<double, 3> nits = times(to2020, light);
  for (double& v : nits) v *= referenceWhiteNits;
  std::array<double, 3> signal{};
  if (transfer == HdrTransfer::pq) {
    for (int c = 0; c < 3; ++c) signal[c] = pqSignal(nits[c]);
  } else {
    const double shown = luminance2020(nits);
    const double scene = shown > 0 ? std::pow(shown / 1000, 1 / 1.2) : 0;
    for (int c = 0; c < 3; ++c) signal[c] = scene > 0 ? hlgSignal(nits[c] / (1000 * std::pow(scene, 0.2))) : 0;
  }
  const double y = luminance2020(signal);
  const double cb = (signal[2] - y) / 1.8814, cr = (signal[0] - y) / 1.4746;
  const auto code = [](double v) { return std::clamp(int(std::lround(v)), 0, 1023); };
  return {code(64 + 876 * y), code(512 + 896 * cb), code(512 + 896 * cr)};
}

// The reference conversion of a 10-bit Y'CbCr: BT.2100 display light,
// BT.709 primaries, the reference white at SDR white, the BT.1886 gamma.
// A highlight is made lighter toward white by the share of its luma above
// the reference white and then dimmed, its hue kept, until its brightest
// component is SDR white.
inline std::array<int, 3> sdr(HdrTransfer transfer, const std::array<int, 3>& code) {
  const double y = (code[0] - 64) / 876.0, cb = (code[1] - 512) / 896.0, cr = (code[2] - 512) / 896.0;
  const double r = y + 1.4746 * cr, b = y + 1.8814 * cb;
  const std::array<double, 3> signal = {r, (y - 0.2627 * r - 0.0593 * b) / 0.6780, b};
  std::array<double, 3> nits{};
  if (transfer == HdrTransfer::pq) {
    for (int c = 0; c < 3; ++c) nits[c] = pqNits(signal[c]);
  } else {
    std::array<double, 3> scene{};
    for (int c = 0; c < 3; ++c) scene[c] = hlgScene(signal[c]);
    const double gain = 1000 * std::pow(std::max(luminance2020(scene), 0.0), 0.2);
    for (int c = 0; c < 3; ++c) nits[c] = gain * scene[c];
  }
  std::array<double, 3> light = times(to709, nits);
  for (double& v : light) v /= referenceWhiteNits;
  const double luma = 0.2126 * light[0] + 0.7152 * light[1] + 0.0722 * light[2];
  if (luma > 1) {
    for (double& v : light) v += (luma - v) * (luma - 1) / luma;
  }
  const double brightest = std::max({light[0], light[1], light[2]});
  if (brightest > 1) {
    for (double& v : light) v /= brightest;
  }
  std::array<int, 3> shown{};
  for (int c = 0; c < 3; ++c) shown[c] = int(std::lround(255 * std::pow(std::clamp(light[c], 0.0, 1.0), 1 / 2.4)));
  return shown;
}

}  // namespace hdr

// What a band of the HDR recording is shown as by the reference conversion.
inline std::array<int, 3> referenceSdr(HdrTransfer transfer, std::size_t band) {
  return hdr::sdr(transfer, hdr::codes(transfer, hdrBands()[band].light));
}

// The HDR recording of the bands (the grey below them), 20 s at 25 fps with a 440 Hz tone, HEVC
// 10-bit (lossless, so its codes are the bands' own) in MP4.
inline std::filesystem::path hdrRecording(HdrTransfer transfer) {
  const std::string trc = transferName(transfer);
  const std::string name = transfer == HdrTransfer::hlg ? "bands-hlg.mp4" : "bands-pq.mp4";
  // Made again when the bands change.
  std::vector<std::string> inputs = {"bands over grey", trc};
  for (const HdrBand& band : hdrBands()) {
    inputs.push_back(band.name);
    for (double v : band.light) inputs.push_back(std::to_string(v));
  }
  return testFile(name, inputs, [&](const std::filesystem::path& partial) {
    // One frame of planar 10-bit 4:4:4, looped.
    const std::filesystem::path raw = partial.string() + ".yuv";
    {
      std::vector<std::uint16_t> planes(std::size_t(hdrWidth) * hdrHeight * 3);
      // Below the bands the grey goes on: no black bar a framing would leave out.
      for (int y = 0; y < hdrHeight; ++y) {
        std::size_t band = std::size_t(y / hdrBandHeight);
        if (band >= hdrBands().size()) band = hdrGreyBand;
        const auto code = hdr::codes(transfer, hdrBands()[band].light);
        for (int p = 0; p < 3; ++p) {
          std::fill_n(planes.begin() + (std::size_t(p) * hdrHeight + y) * hdrWidth, hdrWidth,
                      static_cast<std::uint16_t>(code[p]));
        }
      }
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size() * 2));
    }
    ProcessSpec spec;
    spec.executable = "ffmpeg";
    spec.arguments = {"-nostdin",
                      "-hide_banner",
                      "-v",
                      "error",
                      "-y",
                      "-stream_loop",
                      "-1",
                      "-f",
                      "rawvideo",
                      "-pix_fmt",
                      "yuv444p10le",
                      "-s",
                      std::to_string(hdrWidth) + "x" + std::to_string(hdrHeight),
                      "-r",
                      "25",
                      "-i",
                      raw.string(),
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=f=440:sample_rate=48000:d=20",
                      "-t",
                      "20",
                      "-pix_fmt",
                      "yuv420p10le",
                      "-c:v",
                      "libx265",
                      "-preset",
                      "ultrafast",
                      "-x265-params",
                      "log-level=error:lossless=1:colorprim=bt2020:transfer=" + trc + ":colormatrix=bt2020nc",
                      "-color_primaries",
                      "bt2020",
                      "-color_trc",
                      trc,
                      "-colorspace",
                      "bt2020nc",
                      "-color_range",
                      "tv",
                      "-tag:v",
                      "hvc1",
                      "-c:a",
                      "aac",
                      "-f",
                      "mp4",
                      partial.string()};
    const auto result = runProcess(spec);
    std::filesystem::remove(raw);
    if (!result.exit.succeeded()) {
      ADD_FAILURE() << "ffmpeg could not make " << name << ": " << result.standardErrorTail;
      return false;
    }
    return true;
  });
}

}  // namespace dedava::testing
