// Speech made at test time with espeak-ng: a text spoken by one of its
// voices, as 16 kHz mono samples.
#pragma once

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dedava::testing {

// The text in the voice ("en-us", "en+f4", ...) at `wordsPerMinute`; the
// work files are named after `name` in the folder.
inline std::vector<float> spokenSamples(const ScratchFolder& folder, const std::string& voice, const std::string& text,
                                        const std::string& name, int wordsPerMinute = 175) {
  auto wav = folder.path() / (name + ".wav");
  auto raw = folder.path() / (name + ".f32");
  ProcessSpec speak;
  speak.executable = "espeak-ng";
  speak.arguments = {"-v", voice, "-s", std::to_string(wordsPerMinute), "-w", wav.string(), text};
  auto made = runProcess(speak);
  EXPECT_TRUE(made.exit.succeeded()) << "espeak-ng is needed (Debian package espeak-ng): " << made.standardErrorTail;
  ProcessSpec convert;
  convert.executable = "ffmpeg";
  convert.arguments = {"-nostdin", "-v", "error", "-y", "-i", wav.string(), "-ac", "1", "-ar", "16000",
                       "-f", "f32le", raw.string()};
  EXPECT_TRUE(runProcess(convert).exit.succeeded()) << "ffmpeg is needed (Debian package ffmpeg)";
  std::string bytes = fileContents(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace dedava::testing
