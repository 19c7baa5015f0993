#include "media/scratch_capacity.h"

#include "foundation/format.h"
#include "foundation/volume_free_space.h"

#include <cmath>
#include <limits>

namespace dedava {
namespace {

constexpr std::int64_t largestBytes = std::numeric_limits<std::int64_t>::max();

std::int64_t wholeBytes(double durationSeconds, double bytesPerSecond) {
  if (std::isnan(durationSeconds)) {
    throw std::invalid_argument("The recording has no usable duration, so its scratch space cannot be estimated.");
  }
  if (durationSeconds <= 0) return 0;
  const double bytes = std::ceil(durationSeconds * bytesPerSecond);
  // 2^63 is the first double past the signed 64-bit range.
  if (!(bytes < 9223372036854775808.0)) {
    throw std::out_of_range("The recording's duration of " + formatShortest(durationSeconds) +
                            " seconds is too long to estimate scratch space for.");
  }
  return static_cast<std::int64_t>(bytes);
}

}  // namespace

ScratchSpaceRefusal ScratchSpaceRefusal::unmeasurable(std::filesystem::path directory, std::string purpose) {
  std::string text = purpose + " could not measure free space on the volume holding " + directory.string() +
                     ", so nothing was written. Retry once the volume is reachable.";
  return ScratchSpaceRefusal(Kind::unmeasurable, std::move(directory), std::move(purpose), text);
}

ScratchSpaceRefusal ScratchSpaceRefusal::insufficient(std::string text) {
  return ScratchSpaceRefusal(Kind::insufficient, {}, {}, text);
}

std::int64_t ScratchCapacity::diarizationArtifactBytes(double durationSeconds) {
  return wholeBytes(durationSeconds, 16000.0 * 4 * 2);
}

std::int64_t ScratchCapacity::speechDetectionArtifactBytes(double durationSeconds) {
  return wholeBytes(durationSeconds, 16000.0 * 4);
}

std::int64_t ScratchCapacity::transcriptionArtifactBytes(double durationSeconds) {
  return wholeBytes(durationSeconds, 192000.0 * 0.125);
}

std::int64_t ScratchCapacity::transcriptionSampleBytes(double durationSeconds) {
  const std::int64_t samples = wholeBytes(durationSeconds, 16000.0);
  if (samples > largestBytes / 4) {
    throw std::out_of_range("The recording's duration of " + formatShortest(durationSeconds) +
                            " seconds is too long to estimate scratch space for.");
  }
  return samples * 4;
}

std::optional<std::string> ScratchCapacity::shortfall(std::int64_t requiredBytes, std::int64_t freeBytes,
                                                      const std::string& purpose, std::int64_t marginBytes) {
  // A requirement within a margin of the largest count cannot be met by any volume.
  const std::int64_t needed =
      requiredBytes > largestBytes - marginBytes ? largestBytes : requiredBytes + marginBytes;
  if (freeBytes >= needed && requiredBytes <= largestBytes - marginBytes) return std::nullopt;
  return purpose + " needs " + formatFileSize(needed) + " of scratch space (" + formatFileSize(requiredBytes) +
         " of audio plus a " + formatFileSize(marginBytes) + " working margin) but only " +
         formatFileSize(freeBytes) + " is free. Free up space and retry; nothing was written.";
}

void ScratchCapacity::require(std::int64_t bytes, const std::filesystem::path& directory, const std::string& purpose) {
  const std::optional<std::int64_t> freeBytes = VolumeFreeSpace::bytes(directory);
  if (!freeBytes) throw ScratchSpaceRefusal::unmeasurable(directory, purpose);
  if (auto text = shortfall(bytes, *freeBytes, purpose, VolumeFreeSpace::workingMargin(workingMarginBytes))) throw ScratchSpaceRefusal::insufficient(std::move(*text));
}

}  // namespace dedava
