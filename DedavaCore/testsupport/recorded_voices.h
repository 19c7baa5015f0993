// Recorded human voices for test material: scripts/setup.sh takes prompts
// from Debian packages into one folder per speaker ("allison-8k",
// "carlo-16k", ...) under the folder named by ZAREVE_REAL_VOICES_DIR. No gtest
// here, so benchmarks use the same voices; failures throw std::runtime_error
// saying what to install.
#pragma once

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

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
// to where scripts/setup.sh keeps the voices for this user
// ($ZAREVE_CACHE_DIR, $XDG_CACHE_HOME/zareve-veduri or
// ~/.cache/zareve-veduri, then "real-voices"). False when they are not there.
inline bool findCachedVoices() {
  if (std::getenv("ZAREVE_REAL_VOICES_DIR")) return true;
  std::filesystem::path cache;
  if (const char* root = std::getenv("ZAREVE_CACHE_DIR")) {
    cache = root;
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME")) {
    cache = std::filesystem::path(xdg) / "zareve-veduri";
  } else if (const char* home = std::getenv("HOME")) {
    cache = std::filesystem::path(home) / ".cache" / "zareve-veduri";
  }
  const auto voices = cache / "real-voices";
  if (cache.empty() || !std::filesystem::is_directory(voices)) return false;
  return setenv("ZAREVE_REAL_VOICES_DIR", voices.c_str(), 1) == 0;
}

// The voice's prompt files (WAV, G.722 or GSM), in name order.
inline std::vector<std::filesystem::path> promptFiles(const std::string& voice) {
  std::vector<std::filesystem::path> files;
  const auto folder = voicesRoot() / voice;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto extension = entry.path().extension();
    if (extension == ".wav" || extension == ".g722" || extension == ".gsm") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One prompt as mono float samples at the rate, without the silence around it.
inline std::vector<float> promptSamples(const std::filesystem::path& file, int rate,
                                        const std::filesystem::path& scratch) {
  ProcessSpec decode;
  decode.executable = "ffmpeg";
  decode.arguments = {"-nostdin", "-v", "error", "-y"};
  if (file.extension() == ".g722") decode.arguments.insert(decode.arguments.end(), {"-f", "g722"});
  if (file.extension() == ".gsm") decode.arguments.insert(decode.arguments.end(), {"-f", "gsm"});
  decode.arguments.insert(decode.arguments.end(), {"-i", file.string(), "-ac", "1", "-ar", std::to_string(rate), "-f",
                                                   "f32le", scratch.string()});
  auto run = runProcess(decode);
  if (!run.exit.succeeded()) {
    throw std::runtime_error("ffmpeg could not decode " + file.string() + " (install Debian's ffmpeg): " +
                             run.standardErrorTail);
  }
  std::string bytes = fileContents(scratch);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto loud = [](float s) { return std::abs(s) > 0.01f; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

}  // namespace recorded_voices

}  // namespace dedava::testing
