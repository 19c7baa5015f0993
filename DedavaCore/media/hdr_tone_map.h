// Which HDR transfer of a source picture an export tone-maps to SDR BT.709.
#pragma once

#include "foundation/json_value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

enum class HDRToneMap { hlg, pq };

// ffprobe's "color_transfer": "arib-std-b67" gives hlg, "smpte2084" gives pq,
// any other text (compared exactly) or none gives nothing.
std::optional<HDRToneMap> hdrToneMapFromTransfer(const std::optional<std::string>& transfer);

// The stored form: "HLG" or "PQ".
std::string_view hdrToneMapRawValue(HDRToneMap toneMap);
std::optional<HDRToneMap> hdrToneMapFromRawValue(std::string_view rawValue);

// The colour tags every tone-mapped render carries.
const std::vector<std::string>& hdrToneMapOutputTags();

template <>
struct JsonEnumNames<HDRToneMap> {
  static constexpr std::array<std::pair<HDRToneMap, std::string_view>, 2> cases = {{
      {HDRToneMap::hlg, "HLG"},
      {HDRToneMap::pq, "PQ"},
  }};
};

}  // namespace dedava
