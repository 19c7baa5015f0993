#include "preview/media_time.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::dezuza::preview {

namespace {

// 2^63 as a double: the first tick count past the signed 64-bit range.
constexpr double tickLimit = 9223372036854775808.0;

}  // namespace

std::optional<MediaTime> MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (!std::isfinite(seconds) || timescale <= 0) return std::nullopt;
  double ticks = std::round(seconds * timescale);
  if (!(ticks > -tickLimit && ticks < tickLimit)) return std::nullopt;
  return MediaTime{static_cast<std::int64_t>(ticks), timescale};
}

double MediaTime::largestSeconds(std::int32_t timescale) {
  if (timescale <= 0) return 0;
  // The largest double below 2^63 ticks, and a little room for rounding.
  return std::nextafter(tickLimit, 0.0) / timescale - 1.0;
}

std::optional<MediaTime> MediaTime::clampedFromSeconds(double seconds, std::int32_t timescale) {
  if (std::isnan(seconds) || timescale <= 0) return std::nullopt;
  double held = std::clamp(seconds, 0.0, largestSeconds(timescale));
  return fromSeconds(held, timescale);
}

double MediaTime::seconds() const {
  if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / timescale;
}

double MediaTime::secondsOrZero() const {
  double s = seconds();
  return std::isfinite(s) && s > 0 ? s : 0.0;
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
  // a.value / a.timescale against b.value / b.timescale, without rounding.
  __int128 left = static_cast<__int128>(a.value) * b.timescale;
  __int128 right = static_cast<__int128>(b.value) * a.timescale;
  return left <=> right;
}

}  // namespace dedava::dezuza::preview
