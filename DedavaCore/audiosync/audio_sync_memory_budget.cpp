/*
 * Works out how much memory audio matching may take and how much one feature build needs.
 */
#include "audiosync/audio_sync_memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {
namespace {

constexpr std::int64_t gibibyte = std::int64_t{1} << 30;

// Returns 0 when the system does not tell, which subsystemBytes raises to 1 GiB.
std::int64_t physicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::int64_t>(pages) * pageSize;
}

}  // namespace

// 4 GiB of memory give 1 GiB, 32 GiB give 4 and 128 GiB give 8.
std::int64_t AudioSyncMemoryBudget::subsystemBytes(std::int64_t physicalMemoryBytes) {
  return std::clamp(physicalMemoryBytes / 8, gibibyte, 8 * gibibyte);
}

std::int64_t AudioSyncMemoryBudget::subsystemBytes() {
  static const std::int64_t bytes = subsystemBytes(physicalMemoryBytes());
  return bytes;
}

std::int64_t AudioSyncMemoryBudget::peakBuildBytes(double duration, const AudioOnsetCorrelator::Config& config) {
  const double seconds = std::isfinite(duration) && duration > 0 ? duration : 0.0;
  const double frames = std::ceil(seconds * config.sampleRate / config.hop);
  const double window = 8.0 * (180.0 * config.sampleRate + config.fftSize);
  // Estimated in floating point first, because converting a double too large for 64 bits is
  // undefined; below the limit the sum is redone exactly in integers.
  const double total = frames * (8.0 * config.bandCount + 33.0) + window;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (!(total < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  const auto wholeFrames = static_cast<std::int64_t>(frames);
  const std::int64_t perFrame = 8 * std::int64_t{config.bandCount} + 33;
  const auto windowBytes = 8 * (180 * std::int64_t{config.sampleRate} + config.fftSize);
  std::int64_t result = 0;
  // Rounding in the double can hide a sum just past the limit, so the integer steps are checked as
  // well.
  if (__builtin_mul_overflow(wholeFrames, perFrame, &result) || __builtin_add_overflow(result, windowBytes, &result))
    return std::numeric_limits<std::int64_t>::max();
  return result;
}

}  // namespace dedava
