/*
 * Chooses the frame rate of cuts and of the whole timeline, then turns seconds and start timecodes
 * into frame counts at that rate. Probed rates enter through gridRate and exactSourceRate;
 * timelineRate applies gridRate to the first video cut and records the reasons. The chosen rate
 * then goes to span and sourceStartFrames, and timecode turns counts back into text. Rates stay
 * integer fractions throughout, and doubles appear only for measuring, comparing and converting
 * seconds. The table of standard rates is the only shared state, and it is constant.
 */
#include "handoff/frame_rate.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "handoff/frame_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dedava::TimelineHandoff {

using detail::checkedProduct;
using detail::checkedSum;

double FrameRate::fps() const {
  return static_cast<double>(frameDurationDenominator) / static_cast<double>(frameDurationNumerator);
}

std::string FrameRate::frameDurationAttribute() const {
  return formatInteger(frameDurationNumerator) + "/" + formatInteger(frameDurationDenominator) + "s";
}

std::optional<std::int64_t> FrameRate::nominal() const { return detail::roundedCount(fps()); }

std::optional<Timebase> FrameRate::timebase() const {
  auto rounded = nominal();
  if (!rounded || *rounded <= 0) return std::nullopt;
  // Whole-number rates are tested exactly: 100/2500 has nominal 25, and 100 × 25 equals 2500. An
  // overflowing product is empty and so matches nothing.
  if (checkedProduct(frameDurationNumerator, *rounded) == frameDurationDenominator) return Timebase{*rounded, false};
  // The tolerance admits NTSC rates that snapping kept to a thousandth. A measured 119.88 becomes
  // 25/2997, and 120 × 1000/1001 is 119.88012, close enough to count as 120 NTSC.
  if (std::fabs(fps() - static_cast<double>(*rounded) * 1000.0 / 1001.0) <= 0.0005) return Timebase{*rounded, true};
  return std::nullopt;
}

bool FrameRate::isDropFrame() const {
  // Compares the stored fields, so a rate must be spelled as in the standards table to count as
  // drop-frame.
  return frameDurationNumerator == 1001 && (frameDurationDenominator == 30000 || frameDurationDenominator == 60000);
}

const std::array<FrameRate, 8>& FrameRate::standards() {
  static const std::array<FrameRate, 8> rates{{
      {1001, 24000},
      {100, 2400},
      {100, 2500},
      {1001, 30000},
      {100, 3000},
      {100, 5000},
      {1001, 60000},
      {100, 6000},
  }};
  return rates;
}

std::optional<FrameRate> FrameRate::standard(const FFmpegTool::VideoFrameRates::Rate& matching) {
  for (const auto& rate : standards()) {
    // N/D frames per second equals the standard's denominator/numerator.
    auto left = checkedProduct(matching.numerator, rate.frameDurationNumerator);
    auto right = checkedProduct(matching.denominator, rate.frameDurationDenominator);
    if (left && right && *left == *right) return rate;
  }
  return std::nullopt;
}

FrameRate FrameRate::nearestStandard(double fps) {
  const auto& rates = standards();
  FrameRate best = rates.front();
  double bestDistance = std::fabs(best.fps() - fps);
  for (const auto& rate : rates) {
    double distance = std::fabs(rate.fps() - fps);
    // The strict comparison is what keeps the earlier rate on a tie: 40 fps is 10 away from both
    // 30 and 50 and yields 30.
    if (distance < bestDistance) best = rate, bestDistance = distance;
  }
  return best;
}

FrameRate FrameRate::snapping(double measured, const std::string& cutName) {
  if (!std::isfinite(measured) || measured <= 0) throw HandoffError::unusableFrameRate(cutName, measured);
  // The nearest rate is found before the tolerance is applied, since 29.97 and 30 both lie within
  // 0.05 of many readings. A measured 29.98 becomes 1001/30000, not 100/3000.
  FrameRate nearest = nearestStandard(measured);
  if (std::fabs(nearest.fps() - measured) <= 0.05) return nearest;
  auto thousandths = detail::roundedCount(measured * 1000);
  // A positive rate below 0.0005 fps rounds to zero thousandths, which would put a zero in the
  // denominator.
  if (!thousandths || *thousandths <= 0) throw HandoffError::unusableFrameRate(cutName, measured);
  // Reduces the fraction: 12.5 fps is 12500 thousandths, the divisor is 500, and the frame
  // duration becomes 2/25.
  const std::int64_t divisor = std::gcd(std::int64_t{1000}, *thousandths);
  return FrameRate{1000 / divisor, *thousandths / divisor};
}

// ---- provenance ------------------------------------------------------------

Json TimebaseProvenance::toJson() const {
  return JsonObjectWriter()
      .set("sourceWasVariableFrameRate", sourceWasVariableFrameRate)
      .set("ffprobeAverageFrameRate", ffprobeAverageFrameRate)
      .set("sourceAverageFPS", sourceAverageFPS)
      .set("ffprobeRFrameRate", ffprobeRFrameRate)
      .set("sourceReportedFPS", sourceReportedFPS)
      .set("ffprobeVideoTimeBase", ffprobeVideoTimeBase)
      .set("chosenTimelineFPS", chosenTimelineFPS)
      .set("chosenFrameDuration", chosenFrameDuration)
      .set("timelineRateConformed", timelineRateConformed)
      .set("policy", policy)
      .take();
}

// The required keys are the ones every decision fills in. The six probe fields may be missing, as
// they are for an audio-only timeline, so that record reads back too.
TimebaseProvenance TimebaseProvenance::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return TimebaseProvenance{
      .sourceWasVariableFrameRate = reader.optional<bool>("sourceWasVariableFrameRate"),
      .ffprobeAverageFrameRate = reader.optional<std::string>("ffprobeAverageFrameRate"),
      .sourceAverageFPS = reader.optional<double>("sourceAverageFPS"),
      .ffprobeRFrameRate = reader.optional<std::string>("ffprobeRFrameRate"),
      .sourceReportedFPS = reader.optional<double>("sourceReportedFPS"),
      .ffprobeVideoTimeBase = reader.optional<std::string>("ffprobeVideoTimeBase"),
      .chosenTimelineFPS = reader.required<double>("chosenTimelineFPS"),
      .chosenFrameDuration = reader.required<std::string>("chosenFrameDuration"),
      .timelineRateConformed = reader.required<bool>("timelineRateConformed"),
      .policy = reader.required<std::string>("policy"),
  };
}

// ---- rates of cuts and of the timeline -------------------------------------

FrameRate gridRate(const Cut& cut) {
  const auto& rates = cut.video.value().probedFrameRates;
  if (rates.isVariableFrameRate()) {
    // A stream reported as 30/1 that averages 27.3 fps is laid out at 30. If the reported rate is
    // no standard one, the average decides, and 27.3 lands on 25.
    return FrameRate::standard(rates.reported).value_or(FrameRate::nearestStandard(rates.average.fps));
  }
  return FrameRate::snapping(rates.average.fps, cut.displayName);
}

FrameRate exactSourceRate(const Cut& cut) {
  const auto& rates = cut.video.value().probedFrameRates;
  if (rates.isVariableFrameRate()) {
    return FrameRate::standard(rates.reported)
        .value_or(FrameRate{rates.reported.denominator, rates.reported.numerator});
  }
  return FrameRate::snapping(rates.average.fps, cut.displayName);
}

namespace {

TimelineRateDecision audioOnlyDecision() {
  // Spelled as in the standards table, because rates are compared field by field and 1/30 would
  // not equal a 30 fps rate from there.
  const FrameRate rate{100, 3000};
  return TimelineRateDecision{
      .rate = rate,
      .source = "audio-only timeline — declared 30 fps convention",
      .provenance = {.chosenTimelineFPS = rate.fps(),
                     .chosenFrameDuration = rate.frameDurationAttribute(),
                     .timelineRateConformed = false,
                     .policy = "declared 30 fps audio-only timeline convention"},
  };
}

TimelineRateDecision videoDecision(const Cut& cut) {
  // Read without a check: timelineRate passes only a cut it has found to have video.
  const auto& rates = cut.video->probedFrameRates;
  const bool isVariable = rates.isVariableFrameRate();
  TimelineRateDecision decision;
  decision.rate = gridRate(cut);
  if (isVariable) {
    decision.source = "first video cut (" + cut.displayName + ", VFR: ffprobe avg_frame_rate " +
                      rates.average.rawValue + " = " + formatShortestDecimal(rates.average.fps) +
                      " fps vs r_frame_rate " + rates.reported.rawValue + "; timeline grid " +
                      formatShortestDecimal(decision.rate.fps()) + " fps)";
    // Repeats the test gridRate makes, so the recorded policy names the branch that really chose
    // the rate. The two must change together.
    decision.provenance.policy =
        FrameRate::standard(rates.reported)
            ? "VFR: reported standard base rate as timeline grid — exactly represents the source timestamps"
            : "VFR: reported base rate is not a standard grid; nearest standard timeline rate to measured average";
  } else {
    decision.source =
        "first video cut (" + cut.displayName + ", measured " + formatShortestDecimal(rates.average.fps) + " fps)";
    decision.provenance.policy = "preserve CFR source rate; canonicalize only standard-rate measurement jitter";
  }
  auto& provenance = decision.provenance;
  provenance.sourceWasVariableFrameRate = isVariable;
  provenance.ffprobeAverageFrameRate = rates.average.rawValue;
  provenance.sourceAverageFPS = rates.average.fps;
  provenance.ffprobeRFrameRate = rates.reported.rawValue;
  provenance.sourceReportedFPS = rates.reported.fps;
  provenance.ffprobeVideoTimeBase = rates.timeBase.rawValue;
  provenance.chosenTimelineFPS = decision.rate.fps();
  provenance.chosenFrameDuration = decision.rate.frameDurationAttribute();
  provenance.timelineRateConformed = isVariable;
  return decision;
}

}  // namespace

TimelineRateDecision timelineRate(const Timeline& timeline) {
  // Later cuts have no say in the rate, even when theirs differ.
  auto first = std::find_if(timeline.cuts.begin(), timeline.cuts.end(), [](const Cut& cut) { return cut.video; });
  return first == timeline.cuts.end() ? audioOnlyDecision() : videoDecision(*first);
}

// ---- frame counts ----------------------------------------------------------

std::int64_t sourceStartFrames(const Cut& cut, const FrameRate& timelineRate) {
  // An all-zero timecode is treated like none before the rates are compared, so such a recording
  // may run at any rate.
  if (!cut.video || !cut.video->startTimecode || cut.video->startTimecode->isZero()) return 0;
  const SourceTimecode& start = *cut.video->startTimecode;
  const FrameRate source = exactSourceRate(cut);
  const auto nominal = timelineRate.nominal();
  // Both sides must number frames alike, or the timecode would point at another picture. A frame
  // number at or above the nominal rate, such as 30 at 30 fps, does not exist.
  if (source != timelineRate || start.dropFrame != timelineRate.isDropFrame() || !nominal || *nominal < 1 ||
      start.frames >= *nominal) {
    throw HandoffError::sourceTimecodeRateMismatch(cut.displayName, start.rawValue, timelineRate.fps(),
                                                   timelineRate.isDropFrame());
  }
  const std::int64_t wholeSeconds = start.hours * 3600 + start.minutes * 60 + start.seconds;
  auto frames = checkedProduct(wholeSeconds, *nominal);
  if (frames) frames = checkedSum(*frames, start.frames);
  if (!frames) throw HandoffError::unusableFrameRate(cut.displayName, timelineRate.fps());
  if (timelineRate.isDropFrame()) {
    const std::int64_t minutes = start.hours * 60 + start.minutes;
    // Drop-frame skips labels, not pictures, in every minute except each tenth. At 29.97,
    // 01:00:00;00 counts as 108000 less (60 - 6) × 2, which is 107892.
    const std::int64_t dropped = *nominal == 30 ? 2 : 4;
    *frames -= (minutes - minutes / 10) * dropped;
  }
  return *frames;
}

FrameSpan span(const Cut& cut, const FrameRate& rate) {
  const auto numerator = static_cast<double>(rate.frameDurationNumerator);
  const auto denominator = static_cast<double>(rate.frameDurationDenominator);
  auto total = detail::flooredCount(cut.sourceDurationSeconds * denominator / numerator + 0.000001);
  // In and out points are rounded separately rather than as a length, so two cuts that share a
  // boundary in seconds also share the frame.
  auto in = detail::roundedCount(cut.startSeconds * denominator / numerator);
  auto out = detail::roundedCount(cut.endSeconds * denominator / numerator);
  if (!total || !in || !out) throw HandoffError::invalidCutRange(cut.displayName, cut.startSeconds, cut.endSeconds);
  // These limits keep at least one frame inside the recording. In a 10 s recording at 30 fps, a
  // cut from 9.99 to 10 rounds to 300 and 300, and becomes start 299 with length 1.
  const std::int64_t start = std::min(*in, std::max<std::int64_t>(*total - 1, 0));
  const std::int64_t end = std::min(std::max<std::int64_t>(*total, 1), std::max(*out, start + 1));
  return FrameSpan{start, end - start};
}

std::string timecode(std::int64_t frames, const FrameRate& rate) {
  // Kept at 1 or more because it divides below.
  const std::int64_t nominal = std::max<std::int64_t>(rate.nominal().value_or(1), 1);
  if (rate.isDropFrame()) {
    const std::int64_t dropped = nominal == 30 ? 2 : 4;
    const std::int64_t perMinute = nominal * 60 - dropped;
    const std::int64_t perTenMinutes = perMinute * 10 + dropped;
    const std::int64_t tens = frames / perTenMinutes;
    const std::int64_t rest = frames % perTenMinutes;
    // Puts the skipped labels back, undoing the subtraction in sourceStartFrames. At 29.97 a
    // ten-minute block holds 17982 frames, so 107892 is six blocks and regains 108.
    frames += 9 * dropped * tens;
    // The first minute of a block drops nothing, hence the shift before dividing. Frame 1800 gives
    // 1798 / 1798 = 1, becomes 1802 and reads 00:01:00;02.
    if (rest > dropped) frames += dropped * ((rest - dropped) / perMinute);
  }
  const std::int64_t totalSeconds = frames / nominal;
  return formatZeroPadded(totalSeconds / 3600, 2) + ":" + formatZeroPadded(totalSeconds / 60 % 60, 2) + ":" +
         formatZeroPadded(totalSeconds % 60, 2) + (rate.isDropFrame() ? ";" : ":") +
         formatZeroPadded(frames % nominal, 2);
}

}  // namespace dedava::TimelineHandoff
