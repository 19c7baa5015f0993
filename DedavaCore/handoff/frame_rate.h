// The frame-rate arithmetic of timeline handoff: rates kept as the duration of
// one frame, the standard editing rates, the rate each cut is counted in, the
// one rate of a whole timeline with the account of why it was chosen, and the
// conversion of seconds and start timecodes to frame counts and of frame
// counts to timecode text.
#pragma once

#include "foundation/json_value.h"
#include "handoff/timeline_values.h"
#include "media/media_probe.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dedava::TimelineHandoff {

struct Timebase {
  std::int64_t nominal = 0;
  bool ntsc = false;  // nominal × 1000/1001
  bool operator==(const Timebase&) const = default;
};

// Compared on both fields, so 100/3000 and 1/30 are different rates.
struct FrameRate {
  std::int64_t frameDurationNumerator = 1;
  std::int64_t frameDurationDenominator = 1;

  double fps() const;
  // "1001/30000s": the form of every rational time the writers put down.
  std::string frameDurationAttribute() const;
  // Whole-number and NTSC rates; nothing for any other.
  std::optional<Timebase> timebase() const;
  // fps rounded half away from zero; nothing when it is not a usable count.
  std::optional<std::int64_t> nominal() const;
  // Only 29.97 and 59.94 count drop-frame; 23.976 does not.
  bool isDropFrame() const;

  // 23.976, 24, 25, 29.97, 30, 50, 59.94, 60: the order every search uses.
  static const std::array<FrameRate, 8>& standards();
  // The standard rate equal to N/D frames per second, exactly.
  static std::optional<FrameRate> standard(const FFmpegTool::VideoFrameRates::Rate& matching);
  // The closest standard rate; a tie keeps the earlier one.
  static FrameRate nearestStandard(double fps);
  // A standard rate when within 0.05 fps of one, else the measured rate to
  // the nearest thousandth. Throws unusableFrameRate.
  static FrameRate snapping(double measured, const std::string& cutName);

  bool operator==(const FrameRate&) const = default;
};

// Why the timeline runs at its rate, kept in the provenance sidecar.
struct TimebaseProvenance {
  std::optional<bool> sourceWasVariableFrameRate{};
  std::optional<std::string> ffprobeAverageFrameRate{};
  std::optional<double> sourceAverageFPS{};
  std::optional<std::string> ffprobeRFrameRate{};
  std::optional<double> sourceReportedFPS{};
  std::optional<std::string> ffprobeVideoTimeBase{};
  double chosenTimelineFPS = 0;
  std::string chosenFrameDuration{};
  bool timelineRateConformed = false;  // a variable-rate source was put on a standard grid
  std::string policy{};

  bool operator==(const TimebaseProvenance&) const = default;
  // Absent fields are left out; reading requires the last four keys and
  // ignores keys it does not know.
  Json toJson() const;
  static TimebaseProvenance fromJson(const Json& json, const JsonPath& path);
};

struct TimelineRateDecision {
  FrameRate rate{};
  std::string source{};  // where the rate came from, for people
  TimebaseProvenance provenance;
  bool operator==(const TimelineRateDecision&) const = default;
};

// The rate of the first cut with video, or 30 fps for an audio-only
// timeline. Does not validate; throws unusableFrameRate.
TimelineRateDecision timelineRate(const Timeline& timeline);

// The rate a video cut is laid out in: for a variable-rate stream a standard
// rate (its reported one, else the nearest to its average), otherwise its
// snapped average. Throws unusableFrameRate. The cut must have video.
FrameRate gridRate(const Cut& cut);
// The rate the cut's own timestamps run at: like the grid rate, except that a
// variable-rate stream whose reported rate is not standard keeps that rate.
FrameRate exactSourceRate(const Cut& cut);

// The recording's start timecode as frames of the timeline; 0 without one.
// Throws unusableFrameRate, or sourceTimecodeRateMismatch when the recording
// does not count frames the way the timeline does.
std::int64_t sourceStartFrames(const Cut& cut, const FrameRate& timelineRate);

struct FrameSpan {
  std::int64_t start = 0;
  std::int64_t length = 0;  // at least 1
  bool operator==(const FrameSpan&) const = default;
};
// The cut's in point and length in frames of the rate, kept inside the
// recording's last whole frame. Throws invalidCutRange when the counts are
// too large to be exact.
FrameSpan span(const Cut& cut, const FrameRate& rate);

// "hh:mm:ss:ff", with ";" before the frames at drop-frame rates; hours run
// past 24. For rates of at least one frame per second and frames >= 0.
std::string timecode(std::int64_t frames, const FrameRate& rate);

}  // namespace dedava::TimelineHandoff
