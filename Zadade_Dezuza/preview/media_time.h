// A point on a media timeline as a whole number of ticks of a timescale
// (ticks per second), the way players hand times around: exact for the
// frame times a file states, and with an invalid value for "no time".
// Seconds become media times only through the checked conversions below, so
// an absurd time never wraps a 64-bit tick count.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace dedava::dezuza::preview {

struct MediaTime {
  // The timescale of every time the preview hands to its engine.
  static constexpr std::int32_t preferredTimescale = 600;

  std::int64_t value = 0;
  std::int32_t timescale = 0;  // 0: invalid, no time

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime zero() { return {0, preferredTimescale}; }

  // The seconds rounded to the nearest tick; none when they are not finite
  // or the tick count leaves the signed 64-bit range.
  static std::optional<MediaTime> fromSeconds(double seconds, std::int32_t timescale = preferredTimescale);
  // The seconds held inside [0, the largest time the timescale can hold]
  // first; none only when they are not numbers.
  static std::optional<MediaTime> clampedFromSeconds(double seconds, std::int32_t timescale = preferredTimescale);
  // The largest time the timescale can hold, in seconds (a double just
  // inside the range, so that converting it back never overflows).
  static double largestSeconds(std::int32_t timescale = preferredTimescale);

  bool isValid() const { return timescale > 0; }
  // value / timescale; NaN when invalid.
  double seconds() const;
  // seconds(), with 0 for an invalid, non-finite or negative time.
  double secondsOrZero() const;

  // Exact comparison across timescales; an invalid time sorts before every
  // valid one and equals only another invalid time.
  friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }
};

}  // namespace dedava::dezuza::preview
