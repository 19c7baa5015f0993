/*
 * Turns a duration in seconds into short clock text, rounding to whole seconds before splitting
 * it.
 */
#include "transcript/timecode.h"

#include "foundation/format.h"

#include <cmath>

namespace dedava {
namespace {

std::string twoDigits(double value) {
  std::string text = formatFixed(value, 0);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::string Timecode::compact(double seconds) {
  // The finite test also catches NaN, which would pass the comparison with zero.
  if (!std::isfinite(seconds) || seconds <= 0) return "0:00";
  // Kept in doubles so that any finite duration has a text.
  const double total = std::round(seconds);
  // Splitting the rounded total keeps the parts consistent: 59.6 becomes 60 and gives "1:00", not
  // "0:60".
  const double secondPart = std::fmod(total, 60);
  const double minutesTotal = std::floor(total / 60);
  if (total < 3600) return formatFixed(minutesTotal, 0) + ":" + twoDigits(secondPart);
  const double hours = std::floor(total / 3600);
  const double minutePart = std::fmod(minutesTotal, 60);
  return formatFixed(hours, 0) + ":" + twoDigits(minutePart) + ":" + twoDigits(secondPart);
}

}  // namespace dedava
