/*
 * Builds the fixed export presets and works out the warning texts and caption limits that go with
 * them. A preset carries its length caps, and lengthWarnings() groups those a duration passes,
 * wording each group through overLength() and capPhrase(). targetSize() and safeZoneStyle() depend
 * on the shape alone, so they also serve a shape other than the preset's default.
 */
#include "rendering/export_preset.h"

#include <algorithm>
#include <cmath>

#include "foundation/format.h"
#include "transcript/timecode.h"

namespace dedava {
namespace {

// "A", "A and B", "A, B and C".
std::string platformList(const std::vector<std::string>& platforms) {
  if (platforms.size() < 2) return platforms.empty() ? std::string() : platforms.front();
  std::vector<std::string> head(platforms.begin(), platforms.end() - 1);
  return joined(head, ", ") + " and " + platforms.back();
}

}  // namespace

ExportPreset ExportPreset::preset(ID id) {
  switch (id) {
    case ID::vertical:
      return {id,
              "TikTok / Reels / Shorts",
              Aspect::portrait916,
              CaptionPolicy::burnedByDefault,
              {{"Reels", 180}, {"Shorts", 180}, {"TikTok", 600}},
              false};
    case ID::x: return {id, "X", Aspect::source, CaptionPolicy::burnedByDefault, {{"X without Premium", 140}}, true};
    case ID::youtube: return {id, "YouTube", Aspect::source, CaptionPolicy::none, {}, false};
    case ID::source: break;
  }
  return {ID::source, "Source file", Aspect::source, CaptionPolicy::optional, {}, false};
}

std::vector<ExportPreset::ID> ExportPreset::applicableIDs(MediaFile::Kind kind) {
  if (kind == MediaFile::Kind::audio) return {ID::vertical, ID::source};
  return {ID::vertical, ID::x, ID::youtube, ID::source};
}

std::optional<FFmpegTool::PictureSize> ExportPreset::targetSize(Aspect aspect) {
  switch (aspect) {
    // ExportFramingPreview::reframe() writes the same 1080-wide sizes out itself, so a change here
    // has to be made there too.
    case Aspect::portrait916: return FFmpegTool::PictureSize{1080, 1920};
    case Aspect::square11: return FFmpegTool::PictureSize{1080, 1080};
    case Aspect::source: break;
  }
  return std::nullopt;
}

std::vector<std::string> ExportPreset::lengthWarnings(double durationSeconds) const {
  // Caps passed, grouped by equal seconds in the order of their first cap.
  std::vector<std::pair<double, std::vector<std::string>>> groups;
  for (const LengthCap& cap : lengthCaps) {
    // The negated less-than makes a NaN duration skip every cap. At 200 s the vertical preset
    // keeps 180 twice and drops 600, giving one line for Reels and Shorts.
    if (!(cap.seconds < durationSeconds)) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == cap.seconds; });
    if (group == groups.end()) {
      groups.push_back({cap.seconds, {cap.platform}});
    } else {
      group->second.push_back(cap.platform);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [seconds, platforms] : groups) {
    lines.push_back(overLength(durationSeconds, seconds) + " is over the " + capPhrase(seconds) + " limit for " +
                    platformList(platforms) + ". Shorten it using the timeline or transcript.");
  }
  return lines;
}

std::string ExportPreset::overLength(double durationSeconds, double capSeconds) {
  // Kept in doubles throughout: a duration past the cap by whole seconds takes
  // the first branch, so the tenths below stay near the cap.
  if (std::round(capSeconds) < std::round(durationSeconds) || !std::isfinite(capSeconds)) {
    return Timecode::compact(durationSeconds);
  }
  // Counts in tenths, starting one tenth above the cap: 180.04 s against 180 gives max(1801,
  // ceil(1800.4)) = 1801, split into 180 whole seconds and 1. The small subtraction keeps a
  // product a hair above a whole tenth from rounding up to the next.
  const double tenths = std::max(std::round(capSeconds * 10) + 1, std::ceil(durationSeconds * 10 - 0.000001));
  if (!std::isfinite(tenths)) return Timecode::compact(durationSeconds);
  const double whole = std::floor(tenths / 10);
  return Timecode::compact(whole) + "." + formatFixed(tenths - whole * 10, 0);
}

std::string ExportPreset::capPhrase(double capSeconds) {
  const double seconds = std::round(capSeconds);
  // Zero would pass the fmod test too, and the lower bound keeps it from reading "0-minute". 180
  // leaves 0 and gives 3; 140 leaves 20 and takes the compact time.
  if (seconds >= 1 && std::fmod(seconds, 60) == 0) return formatFixed(seconds / 60, 0) + "-minute";
  return Timecode::compact(capSeconds);
}

CaptionStyle ExportPreset::safeZoneStyle(const CaptionStyle& style, std::optional<Aspect> aspect) {
  if (!aspect || *aspect == Aspect::source) return style;
  CaptionStyle widened = style;
  // These limits only tighten: an anchor of 0.9 becomes 0.8 while 0.7 stays. The anchor limit
  // holds for square pictures as well as portrait ones.
  widened.verticalAnchor = std::min(style.verticalAnchor, 0.8);
  widened.horizontalMargin = std::max(style.horizontalMargin, *aspect == Aspect::portrait916 ? 120.0 : 110.0);
  return widened;
}

}  // namespace dedava
