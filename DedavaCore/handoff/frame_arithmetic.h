// Frame counts that never wrap: every conversion from seconds and every
// product or sum of frame numbers gives nothing rather than a wrong count.
// Private to the timeline writers.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace dedava::TimelineHandoff::detail {

// Beyond 2^53 a double no longer holds every whole number, so a frame count
// computed in doubles could be off without notice.
inline constexpr double largestExactCount = 9007199254740992.0;

// Halves away from zero; nothing for a value that is not finite or too large.
inline std::optional<std::int64_t> roundedCount(double value) {
  if (!std::isfinite(value) || std::fabs(value) > largestExactCount) return std::nullopt;
  return static_cast<std::int64_t>(std::round(value));
}

inline std::optional<std::int64_t> flooredCount(double value) {
  if (!std::isfinite(value) || std::fabs(value) > largestExactCount) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(value));
}

// Up to the next whole number, but a value a hair above a whole number (the
// noise of seconds times a rate) stays that number.
inline std::optional<std::int64_t> ceiledCount(double value) {
  if (!std::isfinite(value) || std::fabs(value) > largestExactCount) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(value - 0.000001));
}

inline std::optional<std::int64_t> checkedProduct(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

inline std::optional<std::int64_t> checkedSum(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
  return result;
}

}  // namespace dedava::TimelineHandoff::detail
