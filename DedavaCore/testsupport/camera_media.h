// Recordings as cameras and phones write them, made with ffmpeg the first
// time a test of the build asks for them and shared through the build's test
// media: full-range pictures, frame rates that change or jitter, odd sizes
// and DV's fields. Beside them, what a test reads from an exported file to
// tell whether it shows and plays the recording as it is: the levels its
// picture decodes to, the times of its frames, its flash and beep marks, and
// what ffmpeg's field detector finds in it.
#pragma once

#include "foundation/format.h"
#include "foundation/process.h"
#include "media/media_text.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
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
// Sync marks: a white frame and a 20 ms beep of 10 kHz at 1, 3, 5 and 7 s of
// an 8 s recording of 160x120 with its own sound.

inline constexpr std::array<double, 4> markTimes = {1, 3, 5, 7};

// White at each mark, of a picture whose own clock starts at 0 at `from`.
inline std::string flashAtMarks(double from) {
  std::string when;
  for (double mark : markTimes) {
    if (mark < from) continue;
    when += (when.empty() ? "" : "+") + std::string("between(t\\,") + formatFixed(mark - from - 0.0005, 4) + "\\," +
            formatFixed(mark - from + 0.0005, 4) + ")";
  }
  return "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='" + when + "'";
}

inline std::string beepsAtMarks() {
  return "aevalsrc='0.5*sin(2*PI*10000*t)*(between(t\\,1\\,1.02)+between(t\\,3\\,3.02)+between(t\\,5\\,5.02)+"
         "between(t\\,7\\,7.02))':s=48000:d=8";
}

struct MarkedSource {
  std::string label;
  fs::path file;
};

inline std::vector<std::string> lavfiInput(const std::string& graph) { return {"-f", "lavfi", "-i", graph}; }

// The pictures and the beeps (the last input) of a marked recording, mapped
// by `mapping`, in an MP4 that keeps each frame's time on a picture clock
// of `timescale` ticks a second.
inline fs::path markedRecording(const std::string& name, const std::vector<std::string>& pictures,
                                const std::vector<std::string>& mapping, const std::string& timescale) {
  std::vector<std::string> arguments;
  for (const std::string& graph : pictures) {
    const auto input = lavfiInput(graph);
    arguments.insert(arguments.end(), input.begin(), input.end());
  }
  const auto beeps = lavfiInput(beepsAtMarks());
  arguments.insert(arguments.end(), beeps.begin(), beeps.end());
  arguments.insert(arguments.end(), mapping.begin(), mapping.end());
  arguments.insert(arguments.end(), {"-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                     "aac", "-video_track_timescale", timescale});
  return testMedia(name, arguments);
}

// A picture at `firstRate` for 4 s and `secondRate` for 4 s more.
inline fs::path changingRate(const std::string& name, const std::string& firstRate, const std::string& secondRate,
                             const std::string& timescale) {
  return markedRecording(name,
                         {"color=c=black:s=160x120:r=" + firstRate + ":d=4," + flashAtMarks(0),
                          "color=c=black:s=160x120:r=" + secondRate + ":d=4," + flashAtMarks(4)},
                         {"-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a"},
                         timescale);
}

// A phone's picture whose rate goes from 24 to 30 fps, one from 30 to
// 60 fps, 30 fps with each frame up to 6 ms off its place, and a steady
// 25 fps to compare with.
inline std::vector<MarkedSource> markedSources() {
  const std::vector<std::string> oneInput = {"-map", "0:v", "-map", "1:a"};
  return {
      {"24 then 30 fps", changingRate("marks-24-then-30.mp4", "24", "30", "90000")},
      {"30 then 60 fps", changingRate("marks-30-then-60.mp4", "30", "60", "600")},
      {"30 fps, jittered", markedRecording("marks-30-jittered.mp4",
                                           {"color=c=black:s=160x120:r=30:d=8," + flashAtMarks(0) +
                                            ",settb=1/90000,setpts='(N/30+0.006*sin(N*2.1))/TB'"},
                                           oneInput, "90000")},
      {"25 fps, steady", markedRecording("marks-25-steady.mp4", {"color=c=black:s=160x120:r=25:d=8," + flashAtMarks(0)},
                                         oneInput, "12800")},
  };
}

// The presentation times of the first picture track's frames, ascending.
inline std::vector<double> frameTimes(const fs::path& file) {
  const std::string listed = toolOutput(
      "ffprobe", {"-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file.string()});
  std::vector<double> times;
  for (std::string_view line : media_text::nonEmptyLines(listed)) {
    if (auto time = parseDouble(line)) times.push_back(*time);
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The same of a recording made for the test media, read once per test
// process (those files never change once made).
inline const std::vector<double>& sourceFrameTimes(const fs::path& file) {
  static std::map<fs::path, std::vector<double>> read;
  auto found = read.find(file);
  if (found == read.end()) found = read.emplace(file, frameTimes(file)).first;
  return found->second;
}

// The source's frames in [start, end).
inline std::vector<double> sourceFramesIn(const fs::path& source, double start, double end) {
  std::vector<double> inside;
  for (double time : sourceFrameTimes(source)) {
    if (time >= start - 1e-6 && time < end - 1e-6) inside.push_back(time);
  }
  return inside;
}

// The rate of the source's frames over [start, end) when they come one
// interval apart (within 0.1 ms); nothing when the interval changes.
inline std::optional<double> steadyRateIn(const fs::path& source, double start, double end) {
  const std::vector<double> times = sourceFramesIn(source, start, end);
  if (times.size() < 2) return std::nullopt;
  const double interval = times[1] - times[0];
  for (std::size_t k = 2; k < times.size(); ++k) {
    if (std::abs(times[k] - times[k - 1] - interval) > 0.0001) return std::nullopt;
  }
  return 1 / interval;
}

// The (time, value) pairs of one key of ffmpeg's metadata print.
inline std::vector<std::pair<double, double>> metadataSeries(std::string_view printed, std::string_view key) {
  std::vector<std::pair<double, double>> series;
  double time = 0;
  for (std::string_view line : media_text::nonEmptyLines(printed)) {
    if (auto at = line.find("pts_time:"); at != std::string_view::npos) {
      time = parseDouble(line.substr(at + 9)).value_or(time);
    } else if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=') {
      if (auto value = parseDouble(line.substr(key.size() + 1))) series.emplace_back(time, *value);
    }
  }
  return series;
}

// Times at which the series rises above the threshold, at least `apart`
// seconds after the last.
inline std::vector<double> onsets(const std::vector<std::pair<double, double>>& series, double threshold,
                                  double apart = 0.5) {
  std::vector<double> found;
  for (const auto& [time, value] : series) {
    if (value > threshold && (found.empty() || time - found.back() >= apart)) found.push_back(time);
  }
  return found;
}

// The times of the file's white frames, as its frames' own times say.
inline std::vector<double> flashTimes(const fs::path& file) {
  return onsets(
      metadataSeries(toolOutput("ffmpeg", {"-nostdin", "-i", file.string(), "-map", "0:v:0", "-vf",
                                           "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-",
                                           "-fps_mode", "passthrough", "-enc_time_base", "1/90000", "-f", "null", "-"}),
                     "lavfi.signalstats.YAVG"),
      128);
}

// The times its beeps begin, to the millisecond.
inline std::vector<double> beepTimes(const fs::path& file) {
  return onsets(
      metadataSeries(toolOutput("ffmpeg", {"-nostdin", "-i", file.string(), "-map", "0:a:0", "-af",
                                           "asetnsamples=n=48:p=0,astats=metadata=1:reset=1,ametadata=mode=print:"
                                           "key=lavfi.astats.Overall.Peak_level:file=-",
                                           "-f", "null", "-"}),
                     "lavfi.astats.Overall.Peak_level"),
      -12);
}

// Checks an export of [start, end) of a marked source against the source: it
// holds every frame the source has there, each at the source's time less the
// first's, and each mark inside shows its flash within a frame of its beep.
inline void expectFramesAndMarksOf(const fs::path& source, double start, double end, const fs::path& exported) {
  const std::vector<double> expected = sourceFramesIn(source, start, end);
  const std::vector<double> written = frameTimes(exported);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(written.size(), expected.size()) << "the source has " << expected.size() << " frames in the clip";
  double worst = 0;
  for (std::size_t k = 0; k < std::min(written.size(), expected.size()); ++k) {
    worst = std::max(worst, std::abs(written[k] - (expected[k] - expected.front())));
  }
  EXPECT_LT(worst, 0.0006) << "a frame is off its source time by " << worst << " s";

  const std::vector<double> flashes = flashTimes(exported);
  const std::vector<double> beeps = beepTimes(exported);
  std::vector<double> inside;
  for (double mark : markTimes) {
    if (mark > start && mark < end) inside.push_back(mark);
  }
  ASSERT_EQ(flashes.size(), inside.size()) << "flashes";
  ASSERT_EQ(beeps.size(), inside.size()) << "beeps";
  for (std::size_t k = 0; k < inside.size(); ++k) {
    // One frame where the mark is: the source's frame interval there.
    const auto next = std::upper_bound(expected.begin(), expected.end(), inside[k]);
    const double frame = next != expected.end() && next != expected.begin() ? *next - *(next - 1) : 1.0 / 24;
    EXPECT_NEAR(beeps[k], inside[k] - start, 0.002) << "the beep of the mark at " << inside[k] << " s";
    EXPECT_LE(std::abs(flashes[k] - beeps[k]), frame + 0.001)
        << "the flash of the mark at " << inside[k] << " s is " << flashes[k] - beeps[k] << " s from its beep";
  }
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
