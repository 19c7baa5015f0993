// The cold path of audio-source matching on seeded camera/recorder pairs of
// 10 minutes and 1 hour: a recorder (speech over noise and clicks) and a
// camera copy that starts 7.25 s into it and drifts 50 ppm. Both recordings'
// onset features are built through ffmpeg at once, matched, and the match is
// fine-timed along the clip; the program prints sync time ÷ recording length
// (target ≤ 0.002 on 8 cores), the residual offset against the known one
// (target ≤ 2 ms under 50 ppm drift), and the peak resident memory
// (target under 1.5 GB at any length). The pairs are made once and kept in
// the build tree.
//
//   audio-sync-bench [minutes ...]   default: 10 60

#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_fine_timing.h"
#include "foundation/format.h"
#include "testsupport/audio_sync_media.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

using namespace dedava;

namespace {

constexpr double kTargetRatio = 0.002;
constexpr double kTargetPeakBytes = 1.5e9;
constexpr double kTargetResidualMs = 2.0;
constexpr double kOffset = 7.25;
constexpr double kDrift = 50e-6;

double peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

AudioOnsetCorrelator::Features built(const std::filesystem::path& file, const AudioOnsetCorrelator::Config& config) {
  auto result = AudioSyncCandidateCache::buildFeatures(Uuid::random(), file, 0, config, {},
                                                       AudioSyncCandidateCache::defaultSampleExtractor(), {});
  if (!result.features || result.coverage.failureReason)
    throw std::runtime_error(file.filename().string() + " could not be read (" +
                             result.coverage.failureReason.value_or("no audio") + ")");
  return *result.features;
}

void measure(int minutes) {
  const std::filesystem::path folder = ZAREVE_BENCH_MEDIA_DIR;
  const double seconds = minutes * 60.0;
  const std::string tag = formatInteger(minutes) + "min";
  std::cout << "preparing the " << tag << " pair (once)...\n" << std::flush;
  auto recorder = testing::audioSyncRecorder(folder, "bench-recorder-" + tag + ".wav", seconds + 20, 11);
  auto camera = testing::audioSyncCamera(folder, "bench-camera-" + tag + ".mp4", recorder, seconds, kOffset, kDrift);

  const AudioOnsetCorrelator correlator;
  auto start = std::chrono::steady_clock::now();
  auto cameraFeatures = std::async(std::launch::async, [&] { return built(camera, correlator.config()); });
  auto recorderFeatures = built(recorder, correlator.config());
  auto match = correlator.match(cameraFeatures.get(), recorderFeatures);
  std::optional<AudioSyncFineTiming::Result> fine;
  if (match && match->isAccepted)
    fine = AudioSyncFineTiming(correlator.config())
               .refineAlongClip({camera, seconds}, {recorder, seconds + 20}, match->offset, match->driftRate, 0.06, 1);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  double ratio = elapsed / seconds;
  std::cout << tag << ": sync " << formatFixed(elapsed, 2) << " s for " << formatFixed(seconds, 0)
            << " s of recording, ratio " << formatFixed(ratio, 5) << " (target <= " << formatFixed(kTargetRatio, 3)
            << ", " << (ratio <= kTargetRatio ? "met" : "missed") << ")\n";
  if (!match) {
    std::cout << tag << ": no match\n";
  } else {
    std::cout << tag << ": coarse offset " << formatFixed(match->offset, 4) << " s, drift "
              << formatInteger(std::llround(match->driftRate * 1e6)) << " ppm (true "
              << formatInteger(std::llround(kDrift * 1e6)) << "), uniqueness " << formatFixed(match->uniqueness, 1)
              << (match->isAccepted ? ", accepted" : ", NOT accepted") << "\n";
  }
  if (!fine) {
    std::cout << tag << ": no fine timing\n";
  } else {
    double residualMs = std::fabs(fine->offset - kOffset) * 1000;
    std::cout << tag << ": fine offset " << formatFixed(fine->offset, 4) << " s from " << fine->points
              << " points, residual " << formatFixed(residualMs, 2) << " ms (target <= "
              << formatFixed(kTargetResidualMs, 0) << " ms, " << (residualMs <= kTargetResidualMs ? "met" : "missed")
              << "), drift " << formatInteger(std::llround(fine->driftRate * 1e6)) << " ppm\n";
  }
  double peak = peakResidentBytes();
  std::cout << tag << ": peak resident memory " << formatFileSize(static_cast<std::int64_t>(peak)) << " (target < "
            << formatFileSize(static_cast<std::int64_t>(kTargetPeakBytes)) << ", "
            << (peak < kTargetPeakBytes ? "met" : "missed") << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
  if (lengths.empty()) lengths = {10, 60};
  try {
    for (int minutes : lengths) measure(minutes);
  } catch (const std::exception& error) {
    std::cerr << "audio-sync-bench: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
