// Loudness normalisation of a clip's sound toward -14 LUFS with a true-peak
// ceiling of -1 dBTP, and the short fades at the clip's edges. Plain values:
// the media tool layer runs the measurement and applies the filters.
#pragma once

#include "foundation/json_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct LoudnessMeasurement {
  double lufs = 0;
  double truePeakDBTP = 0;  // minus infinity for a peak of 0
  bool operator==(const LoudnessMeasurement&) const = default;
};

struct LoudnessAdjustment {
  static constexpr double targetLUFS = -14;
  static constexpr double ceilingDBTP = -1;
  // Where the limiter holds the true peak: a dB under the ceiling, room for
  // the resampling back to 48 kHz and for the encoder.
  static constexpr double limiterCeilingDBTP = -2;

  double measuredLUFS = 0;
  double measuredTruePeakDBTP = 0;
  double gainDB = 0;  // a multiple of 0.01
  bool limited = false;

  // The printed statistics of an "ebur128=...:metadata=1" pass followed by
  // "ametadata=mode=print": the last integrated loudness and the last linear
  // true peak (in dBTP). Nothing unless both are there.
  static std::optional<LoudnessMeasurement> parseMeasurement(std::string_view printedMetadata);

  // Nothing for a measured loudness of -70 LUFS or less, or one that is not
  // finite; else the gain to the target, rounded to hundredths, limited when
  // the gained true peak would pass the ceiling.
  static std::optional<LoudnessAdjustment> plan(double measuredLUFS, double truePeakDBTP);

  // After a limited plan was measured again at `remeasuredLUFS`: the gain
  // moved by the remaining distance to the target, the measured values kept.
  LoudnessAdjustment correctedAfterRemeasuring(double remeasuredLUFS) const;

  // "volume=<gain>dB", with an oversampled true-peak limiter when limited,
  // holding the true peak at `limiterCeiling` dBTP (at least -24).
  std::string filter(double limiterCeiling = limiterCeilingDBTP) const;

  bool operator==(const LoudnessAdjustment&) const = default;
  // Keys "measuredLUFS", "measuredTruePeakDBTP", "gainDB", "limited"; all required.
  Json toJson() const;
  static LoudnessAdjustment fromJson(const Json& json, const JsonPath& path);
};

namespace ClipEdgeFade {
// 10 ms fades in and out; nothing for a clip of 0.04 s or less.
std::optional<std::string> filter(double durationSeconds);
}  // namespace ClipEdgeFade

}  // namespace dedava
