/*
 * Works out the gain that brings a clip to the target loudness and writes it as an ffmpeg audio
 * filter. parseMeasurement reads the measured levels, plan turns them into a gain and a limiter
 * decision, and filter puts those into text. After a second measurement correctedAfterRemeasuring
 * gives a new plan for filter, leaving the old one unchanged. The edge fades are independent of
 * all this.
 */
#include "rendering/loudness_adjustment.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "media/media_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace {

constexpr std::string_view kLoudnessKey = "lavfi.r128.I=";
constexpr std::string_view kTruePeakKey = "lavfi.r128.true_peak=";
// The lowest ceiling the limiter takes: 1/16.
constexpr double kLowestLimiterCeilingDB = -24;
constexpr double kEdgeFadeSeconds = 0.01;

// Halves away from zero, to hundredths.
double hundredths(double value) { return std::round(value * 100) / 100; }

}  // namespace

std::optional<LoudnessMeasurement> LoudnessAdjustment::parseMeasurement(std::string_view printedMetadata) {
  std::optional<double> loudness;
  std::optional<double> peak;
  for (std::string_view line : media_text::nonEmptyLines(printedMetadata)) {
    // Later lines overwrite earlier ones because the meter prints running values, and the last one
    // covers the most sound.
    if (line.starts_with(kLoudnessKey)) loudness = parseDouble(line.substr(kLoudnessKey.size()));
    if (line.starts_with(kTruePeakKey)) peak = parseDouble(line.substr(kTruePeakKey.size()));
  }
  if (!loudness || !peak) return std::nullopt;
  // A linear peak of 0.5 is about -6.02 dBTP and 1.0 is 0 dBTP. Zero is handled apart because its
  // logarithm has no finite value.
  double truePeakDBTP = *peak > 0 ? 20 * std::log10(*peak) : -std::numeric_limits<double>::infinity();
  return LoudnessMeasurement{*loudness, truePeakDBTP};
}

std::optional<LoudnessAdjustment> LoudnessAdjustment::plan(double measuredLUFS, double truePeakDBTP) {
  if (!std::isfinite(measuredLUFS) || !(measuredLUFS > -70)) return std::nullopt;
  // At -20.126 LUFS the gain is 6.126, rounded to 6.13. A peak of -5 dBTP would then reach 1.13,
  // above the ceiling, so the limiter is needed.
  double gain = hundredths(targetLUFS - measuredLUFS);
  // A peak that is not finite never calls for the limiter (a NaN compares false).
  bool limited = std::isfinite(truePeakDBTP) && gain + truePeakDBTP > ceilingDBTP;
  return LoudnessAdjustment{measuredLUFS, truePeakDBTP, gain, limited};
}

LoudnessAdjustment LoudnessAdjustment::correctedAfterRemeasuring(double remeasuredLUFS) const {
  LoudnessAdjustment corrected = *this;
  // A gain of 6 that measured -14.8 LUFS afterwards becomes 6.8.
  corrected.gainDB = hundredths(targetLUFS - remeasuredLUFS + gainDB);
  corrected.limited = true;
  return corrected;
}

std::string LoudnessAdjustment::filter(double limiterCeiling) const {
  std::string text = "volume=" + formatFixed(gainDB, 2) + "dB";
  if (limited) {
    // Decibels to linear amplitude: -2 gives 0.794328. The floor of -24 gives about 0.0631, just
    // above the 1/16 the limiter accepts.
    const double limit = std::pow(10.0, std::max(limiterCeiling, kLowestLimiterCeilingDB) / 20);
    // At 192 kHz, four times the output rate, the limiter sees peaks that fall between 48 kHz
    // samples. level=0 turns off its automatic levelling, which would change the planned loudness,
    // and latency=1 makes up for its delay.
    text += ",aresample=192000,alimiter=limit=" + formatFixed(limit, 6) +
            ":attack=5:release=50:level=0:latency=1,aresample=48000";
  }
  return text;
}

Json LoudnessAdjustment::toJson() const {
  return JsonObjectWriter()
      .set("measuredLUFS", measuredLUFS)
      .set("measuredTruePeakDBTP", measuredTruePeakDBTP)
      .set("gainDB", gainDB)
      .set("limited", limited)
      .take();
}

LoudnessAdjustment LoudnessAdjustment::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return LoudnessAdjustment{reader.required<double>("measuredLUFS"), reader.required<double>("measuredTruePeakDBTP"),
                            reader.required<double>("gainDB"), reader.required<bool>("limited")};
}

std::optional<std::string> ClipEdgeFade::filter(double durationSeconds) {
  if (!(durationSeconds > 0.04)) return std::nullopt;
  std::string fade = formatFixed(kEdgeFadeSeconds, 3);
  // For 10 seconds the fade-out starts at 9.990. The minimum length above keeps the two fades from
  // overlapping.
  return "afade=t=in:d=" + fade + ",afade=t=out:st=" + formatFixed(durationSeconds - kEdgeFadeSeconds, 3) +
         ":d=" + fade;
}

}  // namespace dedava
