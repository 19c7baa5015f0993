// Where a clip is going: a vertical short-video platform, X, YouTube or a
// plain copy in the recording's shape. A preset fixes the picture's default
// shape, whether captions are burned by default, the length caps of its
// platforms and whether the user may choose the shape. Only the identifier
// is stored (the clip edit keeps it as its raw text).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_value.h"
#include "media/media_file.h"
#include "media/media_probe.h"
#include "rendering/caption_style.h"

namespace dedava {

struct ExportPreset {
  enum class ID { vertical, x, youtube, source };
  enum class Aspect { source, portrait916, square11 };
  enum class CaptionPolicy { burnedByDefault, optional, none };
  static constexpr std::array<ID, 4> allIDs{ID::vertical, ID::x, ID::youtube, ID::source};

  struct LengthCap {
    std::string platform;
    double seconds = 0;
    bool operator==(const LengthCap&) const = default;
  };

  ID id = ID::source;
  std::string displayName;
  Aspect aspect = Aspect::source;
  CaptionPolicy captionPolicy = CaptionPolicy::optional;
  std::vector<LengthCap> lengthCaps;  // in the order warnings list them
  bool offersAspectChoice = false;    // between the recording's shape and 1:1

  static ExportPreset preset(ID id);
  // The presets a recording of this kind may use, in menu order.
  static std::vector<ID> applicableIDs(MediaFile::Kind kind);
  // The picture size of a shape; none keeps the recording's size.
  static std::optional<FFmpegTool::PictureSize> targetSize(Aspect aspect);

  // One line per group of platforms whose cap the duration passes ("3:20 is
  // over the 3-minute limit for Reels and Shorts. Shorten it using the
  // timeline or transcript."). None at a cap or for a duration that is not a
  // number.
  std::vector<std::string> lengthWarnings(double durationSeconds) const;

  // The style with its caption kept off the platform's interface: a portrait
  // picture lifts the anchor to at most 0.8 and widens the margin to at least
  // 120, a square one to at least 110; other shapes leave it unchanged.
  static CaptionStyle safeZoneStyle(const CaptionStyle& style, std::optional<Aspect> aspect);

  // The duration of a length warning: whole seconds when they already exceed
  // the rounded cap, else tenths that never read as the cap itself ("3:00.1").
  static std::string overLength(double durationSeconds, double capSeconds);
  // "3-minute" for whole minutes, else the compact time ("2:20").
  static std::string capPhrase(double capSeconds);

  bool operator==(const ExportPreset&) const = default;
};

template <>
struct JsonEnumNames<ExportPreset::ID> {
  static constexpr std::array<std::pair<ExportPreset::ID, std::string_view>, 4> cases{{
      {ExportPreset::ID::vertical, "vertical"},
      {ExportPreset::ID::x, "x"},
      {ExportPreset::ID::youtube, "youtube"},
      {ExportPreset::ID::source, "source"},
  }};
};

template <>
struct JsonEnumNames<ExportPreset::Aspect> {
  static constexpr std::array<std::pair<ExportPreset::Aspect, std::string_view>, 3> cases{{
      {ExportPreset::Aspect::source, "source"},
      {ExportPreset::Aspect::portrait916, "portrait916"},
      {ExportPreset::Aspect::square11, "square11"},
  }};
};

template <>
struct JsonEnumNames<ExportPreset::CaptionPolicy> {
  static constexpr std::array<std::pair<ExportPreset::CaptionPolicy, std::string_view>, 3> cases{{
      {ExportPreset::CaptionPolicy::burnedByDefault, "burnedByDefault"},
      {ExportPreset::CaptionPolicy::optional, "optional"},
      {ExportPreset::CaptionPolicy::none, "none"},
  }};
};

}  // namespace dedava
