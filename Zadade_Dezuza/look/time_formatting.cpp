#include "look/time_formatting.h"

#include "foundation/format.h"
#include "transcript/timecode.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace dedava::dezuza {
namespace {

// 2^63: the first double that no signed 64-bit count holds.
constexpr double firstBeyondInt64 = 9223372036854775808.0;

// Whole seconds of a position, floored with a thousandth's allowance for
// representation error; negative and non-finite positions count as 0.
double flooredPosition(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return std::floor(std::max(seconds, 0.0) + 0.001);
}

std::string clockText(double wholeSeconds) { return Timecode::compact(wholeSeconds); }

// Tenths of a duration under one second: round(d × 10) with halves away from
// zero, at most 9, so a duration just under a second never reads "1.0".
std::string tenthsBelowOneSecond(double seconds) {
  const double tenths = std::min(std::round(seconds * 10), 9.0);
  return "0." + formatFixed(tenths, 0);
}

double countedAsZeroUnlessPositiveFinite(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

std::string unitCount(double count, const char* unit) {
  return formatFixed(count, 0) + " " + unit + (count == 1 ? "" : "s");
}

// A count of fractions of a second as "m:ss.f" under an hour (the minutes
// padded to `minuteDigits`) and "h:mm:ss.f" from one on, with
// `fractionDigits` digits after the point.
std::string clockWithFraction(std::int64_t units, std::int64_t unitsPerSecond, int fractionDigits, int minuteDigits) {
  const std::int64_t totalSeconds = units / unitsPerSecond;
  const std::int64_t totalMinutes = totalSeconds / 60;
  const std::string tail =
      formatZeroPadded(totalSeconds % 60, 2) + "." + formatZeroPadded(units % unitsPerSecond, fractionDigits);
  if (totalSeconds < 3600) return formatZeroPadded(totalMinutes, minuteDigits) + ":" + tail;
  return formatInteger(totalMinutes / 60) + ":" + formatZeroPadded(totalMinutes % 60, 2) + ":" + tail;
}

}  // namespace

std::string TimeFormatting::range(double startSeconds, double endSeconds) {
  return clockText(flooredPosition(startSeconds)) + "\u2013" + clockText(flooredPosition(endSeconds));
}

std::string TimeFormatting::length(double durationSeconds) {
  const double duration = countedAsZeroUnlessPositiveFinite(durationSeconds);
  if (duration >= 1) return clockText(duration);
  return tenthsBelowOneSecond(duration) + " s";
}

std::string TimeFormatting::clipClock(double elapsedSeconds, double lengthSeconds) {
  const std::string lengthText = length(lengthSeconds);
  const bool beforeTheEnd = std::isfinite(elapsedSeconds) && elapsedSeconds < lengthSeconds - 0.05;
  const std::string elapsedText = beforeTheEnd ? clockText(flooredPosition(elapsedSeconds)) : lengthText;
  return elapsedText + " / " + lengthText;
}

std::string TimeFormatting::millisecondTimestamp(double positionSeconds) {
  const double position = std::isnan(positionSeconds) ? 0 : std::max(positionSeconds, 0.0);
  const double milliseconds = std::round(position * 1000);
  if (!(milliseconds < firstBeyondInt64)) return outsideDomain;
  return clockWithFraction(static_cast<std::int64_t>(milliseconds), 1000, 3, 2);
}

std::string TimeFormatting::preciseTimestamp(double positionSeconds) {
  if (!std::isfinite(positionSeconds) || positionSeconds >= 9.223372036854776e17) return outsideDomain;
  // The step up to the next double keeps a product one unit in the last place
  // below a whole number (0.3 × 10) from losing its tenth.
  const double scaled = std::nextafter(std::max(positionSeconds, 0.0) * 10, std::numeric_limits<double>::infinity());
  const double tenths = std::floor(scaled);
  if (!(tenths < firstBeyondInt64)) return outsideDomain;
  return clockWithFraction(static_cast<std::int64_t>(tenths), 10, 1, 1);
}

std::string TimeFormatting::spokenLength(double durationSeconds) {
  const double duration = countedAsZeroUnlessPositiveFinite(durationSeconds);
  if (duration < 1) return tenthsBelowOneSecond(duration) + " seconds";
  // Counted in doubles, so that any finite duration has its words.
  const double total = std::round(duration);
  const double hours = std::floor(total / 3600);
  const double minutes = std::floor(std::fmod(total, 3600) / 60);
  const double seconds = std::fmod(total, 60);
  std::string text;
  const auto add = [&text](double count, const char* unit) {
    if (count == 0) return;
    if (!text.empty()) text += " ";
    text += unitCount(count, unit);
  };
  add(hours, "hour");
  add(minutes, "minute");
  add(seconds, "second");
  return text;
}

}  // namespace dedava::dezuza
