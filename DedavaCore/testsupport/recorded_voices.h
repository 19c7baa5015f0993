// Recorded human voices for test material: scripts/setup.sh takes prompts
// from Debian packages into one folder per speaker ("allison-8k",
// "carlo-16k", ...) under the folder named by ZAREVE_REAL_VOICES_DIR. No gtest
// here, so benchmarks use the same voices; failures throw std::runtime_error
// saying what to install.
#pragma once

#include "foundation/digest.h"
#include "foundation/locations.h"
#include "foundation/process.h"
#include "runtime/parallel_loop.h"
#include "testsupport/media_file_lock.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_core_count.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::testing {

namespace recorded_voices {

// A small seeded generator whose sequence is the same on every platform.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }
  double between(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(below(1001)) / 1000.0; }

 private:
  std::uint64_t state_;
};

// The folder of the voices' folders; empty when ZAREVE_REAL_VOICES_DIR is not set.
inline std::filesystem::path voicesRoot() {
  const char* folder = std::getenv("ZAREVE_REAL_VOICES_DIR");
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

// For a program run by hand: unless ZAREVE_REAL_VOICES_DIR is set, sets it
// to where scripts/setup.sh keeps the voices for this user (its cache,
// Locations::setUpCache, then "real-voices"). False when they are not there.
inline bool findCachedVoices() {
  if (std::getenv("ZAREVE_REAL_VOICES_DIR")) return true;
  const auto voices = Locations::setUpCache() / "real-voices";
  if (!std::filesystem::is_directory(voices)) return false;
  return setenv("ZAREVE_REAL_VOICES_DIR", voices.c_str(), 1) == 0;
}

// The voice's prompt files (WAV, G.722 or GSM), in name order.
// Whether the file is a prompt: a WAV, G.722, GSM or Ogg Vorbis recording.
inline bool isPromptFile(const std::filesystem::path& file) {
  const auto extension = file.extension();
  return extension == ".wav" || extension == ".g722" || extension == ".gsm" || extension == ".ogg";
}

inline std::vector<std::filesystem::path> promptFiles(const std::string& voice) {
  std::vector<std::filesystem::path> files;
  const auto folder = voicesRoot() / voice;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (isPromptFile(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One prompt as mono float samples at the rate, without the silence around it.
// The first line of `ffmpeg -version`, which names the build that decodes.
inline const std::string& ffmpegVersion() {
  static const std::string version = [] {
    ProcessSpec ask;
    ask.executable = "ffmpeg";
    ask.arguments = {"-version"};
    const auto run = runProcess(ask);
    return run.standardOutput.substr(0, run.standardOutput.find('\n'));
  }();
  return version;
}

// Where decoded voices are kept: the build's test media folder, shared by its
// test programs, or a benchmark's media folder.
inline std::filesystem::path decodedVoicesRoot() {
#if defined(ZAREVE_TEST_MEDIA_DIR)
  return std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / "decoded-voices";
#else
  return std::filesystem::path(ZAREVE_BENCH_MEDIA_DIR) / "decoded-voices";
#endif
}

// Every prompt of a voice's folder as mono 32-bit float samples at `rate`,
// "<prompt file name>.f32" each. Starting ffmpeg costs far more than decoding
// one prompt, so a folder is decoded by one ffmpeg per 64 prompts (as many
// at once as a test has cores), once: the
// programs of a build share the result (the first that asks decodes while the
// others wait, MediaFileLock), and a changed folder or ffmpeg is decoded anew.
inline std::filesystem::path decodedVoice(const std::filesystem::path& folder, int rate) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (isPromptFile(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string inputs = folder.string() + "\n" + std::to_string(rate) + "\n" + ffmpegVersion();
  for (const auto& file : files) {
    inputs += "\n" + file.filename().string() + " " + std::to_string(fs::file_size(file)) + " " +
              std::to_string(fs::last_write_time(file).time_since_epoch().count());
  }
  const fs::path root = decodedVoicesRoot();
  fs::create_directories(root);
  const fs::path decoded = root / (folder.filename().string() + "-" + std::to_string(rate) + "-" +
                                   hexString(Sha256::of(inputs)).substr(0, 16));
  return folderMadeOnce(decoded, [&](const fs::path& partial) {
    // The pieces, each of its own prompts, on the cores a test may use.
    constexpr std::size_t perRun = 64;
    const std::size_t pieces = (files.size() + perRun - 1) / perRun;
    ParallelLoop::forEachIndex(pieces, testCores(), [&](std::size_t piece) {
      const std::size_t first = piece * perRun;
      const std::size_t end = std::min(files.size(), first + perRun);
      ProcessSpec decode;
      decode.executable = "ffmpeg";
      decode.arguments = {"-nostdin", "-v", "error", "-y"};
      for (std::size_t i = first; i < end; ++i) {
        if (files[i].extension() == ".g722") decode.arguments.insert(decode.arguments.end(), {"-f", "g722"});
        if (files[i].extension() == ".gsm") decode.arguments.insert(decode.arguments.end(), {"-f", "gsm"});
        decode.arguments.insert(decode.arguments.end(), {"-i", files[i].string()});
      }
      for (std::size_t i = first; i < end; ++i) {
        decode.arguments.insert(decode.arguments.end(),
                                {"-map", std::to_string(i - first) + ":a:0", "-ac", "1", "-ar", std::to_string(rate),
                                 "-f", "f32le", (partial / (files[i].filename().string() + ".f32")).string()});
      }
      const auto run = runProcess(decode);
      if (!run.exit.succeeded()) {
        throw std::runtime_error("ffmpeg could not decode the prompts in " + folder.string() +
                                 " (install Debian's ffmpeg): " + run.standardErrorTail);
      }
    });
  });
}

// A prompt's samples at `rate`, without the silence around it.
inline std::vector<float> promptSamples(const std::filesystem::path& file, int rate) {
  const auto decoded = decodedVoice(file.parent_path(), rate) / (file.filename().string() + ".f32");
  if (!std::filesystem::exists(decoded)) {
    throw std::runtime_error(file.string() + " is no prompt of its voice (a WAV, G.722, GSM or Ogg Vorbis file)");
  }
  std::string bytes = fileContents(decoded);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto loud = [](float s) { return std::abs(s) > 0.01f; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

}  // namespace recorded_voices

}  // namespace dedava::testing
