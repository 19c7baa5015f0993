/*
 * Maps ffprobe's transfer names and the stored names to HDRToneMap, and holds the output colour
 * arguments as option and value pairs.
 */
#include "media/hdr_tone_map.h"

namespace dedava {

std::optional<HDRToneMap> hdrToneMapFromTransfer(const std::optional<std::string>& transfer) {
  // An empty optional equals neither text, so a source without a transfer falls through to
  // nothing.
  if (transfer == "arib-std-b67") return HDRToneMap::hlg;
  if (transfer == "smpte2084") return HDRToneMap::pq;
  return std::nullopt;
}

std::string_view hdrToneMapRawValue(HDRToneMap toneMap) { return enumName(toneMap); }

std::optional<HDRToneMap> hdrToneMapFromRawValue(std::string_view rawValue) {
  return enumFromName<HDRToneMap>(rawValue);
}

const std::vector<std::string>& hdrToneMapOutputTags() {
  static const std::vector<std::string> tags = {"-color_primaries", "bt709", "-color_trc", "bt709",
                                                "-colorspace", "bt709"};
  return tags;
}

}  // namespace dedava
