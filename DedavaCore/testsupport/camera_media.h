// Recordings as cameras write them, made with ffmpeg the first time a test
// of the build asks for them and shared through the build's test media: DV's
// fields. Beside them, what a test reads from an exported file to tell
// whether it shows the recording as it is: what ffmpeg's field detector
// finds in it.
#pragma once

#include "foundation/process.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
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
