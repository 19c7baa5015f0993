// The cold path of audio-source matching on seeded camera/recorder pairs of
// 10 minutes and 1 hour: a recorder (speech over noise and clicks) and a
// camera copy that starts 7.25 s into it and drifts 50 ppm. The sync
// resolver runs cold on them (features of both through ffmpeg, the onset
// match, fine timing along the clip); the program prints sync time ÷
// recording length (target ≤ 0.002 on 8 cores), the residual offset against the known one
// (target ≤ 2 ms under 50 ppm drift), and the peak resident memory
// (target under 1.5 GB at any length). Beside the wall time it prints the
// CPU seconds of the sync, its own and its ffmpeg children's, which a loaded
// machine does not inflate as it does the wall time. The pairs are made once
// and kept in the build tree.
//
//   audio-sync-bench [minutes ...]   default: 10 60

#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "foundation/format.h"
#include "runtime/system_conditions.h"
#include "testsupport/audio_sync_media.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace dedava;

namespace {

constexpr double kTargetRatio = 0.002;
constexpr double kTargetPeakBytes = 1.5e9;
constexpr double kTargetResidualMs = 2.0;
constexpr double kOffset = 7.25;
constexpr double kDrift = 50e-6;

// User and system seconds of this process and of its children waited for.
double cpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& time : {usage.ru_utime, usage.ru_stime})
      total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  }
  return total;
}

double peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void measure(int minutes) {
  const std::filesystem::path folder = ZAREVE_BENCH_MEDIA_DIR;
  const double seconds = minutes * 60.0;
  const std::string tag = formatInteger(minutes) + "min";
  std::cout << "preparing the " << tag << " pair (once)...\n" << std::flush;
  auto recorder = testing::audioSyncRecorder(folder, "bench-recorder-" + tag + ".wav", seconds + 20, 11);
  auto camera = testing::audioSyncCamera(folder, "bench-camera-" + tag + ".mp4", recorder, seconds, kOffset, kDrift);

  // A cache of its own, so that every length starts cold.
  AudioSyncCandidateCache cache;
  AudioSourceSyncResolver::Request request;
  request.visualSource = {Uuid::random(), camera, true, camera.filename().string(), seconds};
  request.candidateSources = {{Uuid::random(), recorder, false, recorder.filename().string(), seconds + 20}};
  const double cpuBefore = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  auto result = AudioSourceSyncResolver(cache).resolve(request);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;

  double ratio = elapsed / seconds;
  std::cout << tag << ": sync " << formatFixed(elapsed, 2) << " s for " << formatFixed(seconds, 0)
            << " s of recording, ratio " << formatFixed(ratio, 5) << " (target <= " << formatFixed(kTargetRatio, 3)
            << ", " << (ratio <= kTargetRatio ? "met" : "missed") << "); CPU " << formatFixed(cpu, 2)
            << " s (with ffmpeg), " << formatInteger(activeProcessorCount()) << " cores\n";
  if (!result.choice) {
    std::cout << tag << ": no choice: " << result.report.rejectionReason.value_or("") << "\n";
  } else {
    double residualMs = std::fabs(result.choice->offset - kOffset) * 1000;
    std::cout << tag << ": " << result.choice->reason << "\n";
    std::cout << tag << ": offset " << formatFixed(result.choice->offset, 4) << " s, residual "
              << formatFixed(residualMs, 2) << " ms (target <= " << formatFixed(kTargetResidualMs, 0) << " ms, "
              << (residualMs <= kTargetResidualMs ? "met" : "missed") << "), drift "
              << formatInteger(std::llround(result.choice->driftRate * 1e6)) << " ppm (true "
              << formatInteger(std::llround(kDrift * 1e6)) << ")\n";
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
