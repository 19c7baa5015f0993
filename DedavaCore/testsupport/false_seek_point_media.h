// A portrait phone-like VP9/Opus WebM from libvpx's realtime mode with a
// white flash every 5 s from 2 s, made once per build and shared by every
// test program. Its periodic key frame at 17.074 s falls on a flash; at the
// change back libvpx writes a frame that refers to it and a key frame in
// one packet (at 17.107 s), flagged as a key frame, and the WebM cues name
// that packet a seek point although its first frame cannot start a decode.
// Beside it: ffmpeg's frame at a time decoded from the start of a file, and
// the PSNR of a BGRA picture against it.
#pragma once

#include "foundation/process.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::testing {

// The time of the packet that the cues name a seek point and whose first
// frame cannot start a decode.
inline constexpr double falseSeekPointSeconds = 17.107;

inline std::filesystem::path realtimeVp9WithAFalseSeekPoint() {
  const std::string picture = "size=1080x1920:rate=30:duration=18";
  const std::vector<std::string> arguments = {"-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=" + picture,
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=white:" + picture,
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=1000:sample_rate=48000:duration=18",
                                              "-filter_complex",
                                              "[0:v][1:v]overlay=enable='gte(t,2)*lt(mod(t-2,5),0.1)'[v]",
                                              "-map",
                                              "[v]",
                                              "-map",
                                              "2:a",
                                              "-c:v",
                                              "libvpx-vp9",
                                              "-deadline",
                                              "realtime",
                                              "-cpu-used",
                                              "8",
                                              "-b:v",
                                              "4M",
                                              "-row-mt",
                                              "1",
                                              "-threads",
                                              "2",
                                              "-c:a",
                                              "libopus",
                                              "-f",
                                              "webm"};
  return testMedia("frames-vp9-realtime.webm", arguments);
}

// ffmpeg's first frame at or after the time, decoded from the start of the
// file (no seek), scaled to the size, as BGRA.
inline std::string ffmpegFrameDecodedFromStart(const std::filesystem::path& file, double seconds, int width,
                                               int height) {
  std::ostringstream time;
  time << seconds;
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic";
  spec.arguments = {"-nostdin", "-v",  "error", "-i", file.string(), "-ss",      time.str(), "-frames:v",
                    "1",        "-vf", scale,   "-f", "rawvideo",    "-pix_fmt", "bgra",     "-"};
  spec.standardOutput.mode = OutputMode::capture;
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "ffmpeg failed (Debian package ffmpeg): " << result.standardErrorTail;
  return result.standardOutput;
}

// The PSNR in dB of a BGRA picture against another of the same size (alpha
// left out); 0 when the sizes differ, 99 when they are the same.
inline double bgraPsnr(const std::vector<std::uint8_t>& ours, const std::string& theirs) {
  if (ours.size() != theirs.size()) return 0;
  double squared = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (i % 4 == 3) continue;
    const double difference = double(ours[i]) - double(static_cast<std::uint8_t>(theirs[i]));
    squared += difference * difference;
    ++count;
  }
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

}  // namespace dedava::testing
