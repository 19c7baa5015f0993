// The clip reader's tuning: one record of numbers whose production values are
// fixed here, its stored form and the identity texts that enter the reader's
// digests. A stored set is read back as it was written, even one no operation
// accepts; every operation that depends on a bound checks it first.
#pragma once

#include "foundation/json_value.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {

// A parameter set an operation cannot work with: a unit or section bound
// below 1, or a check allowance beyond a 64-bit count.
class InvalidParametersError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Parameters {
  // A sentence end closes a unit only when the unit holds this many words.
  static constexpr std::int64_t minimumUnitWords = 4;
  // A silence this long between timed words closes a unit.
  static constexpr double unitPauseSeconds = 2.0;

  std::int64_t sectionTargetInputTokens = 28000;
  std::int64_t maximumOwnedUnits = 600;
  double leadingContextSeconds = 90.0;
  double trailingContextSeconds = 240.0;
  std::int64_t completionAllowanceTokens = 20480;
  bool enableThinking = true;
  std::int64_t maximumRowWords = 400;
  std::int64_t correctionReserveTokens = 3072;
  std::int64_t checkBaseAllowanceTokens = 4096;
  std::int64_t checkAllowanceTokensPerClip = 1024;
  std::int64_t checkMinimumAllowanceTokens = 12288;
  std::int64_t checkMaximumAllowanceTokens = 28672;

  static const Parameters& production();

  // The answer allowance of a boundary check covering `clips` clips (a
  // negative count counts as none), clamped to the minimum and then the
  // maximum. Throws InvalidParametersError when base + per-clip × count does
  // not fit a signed 64-bit count.
  std::int64_t checkAllowanceTokens(std::int64_t clips) const;

  // The twelve identity texts of the set, in their fixed order.
  std::vector<std::string> digestComponents() const;

  // Throw InvalidParametersError naming the field when the bound is below 1.
  void requireUsableRowWords() const;
  void requireUsableOwnedUnits() const;

  bool operator==(const Parameters&) const = default;
  Json toJson() const;
  static Parameters fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava::TranscriptReader
