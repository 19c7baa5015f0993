/*
 * Decides how a recording's channels are mixed and writes the ffmpeg filter text for it. decide
 * turns ffprobe's facts into a routing; of its results only a discrete one carries a channel
 * count, which deliveryFilter hands to equalSum for both output sides. Nothing here keeps state.
 */
#include "media/audio_channel_routing.h"

#include "foundation/format.h"

#include <cmath>

namespace dedava {

namespace {

// ffprobe's names of the WAV family: plain RIFF WAVE, Wave64 and RF64 (the
// latter is reported as "wav" as well).
bool isWaveFamily(const std::optional<std::string>& formatName) {
  if (!formatName) return false;
  std::size_t start = 0;
  while (start <= formatName->size()) {
    std::size_t end = formatName->find(',', start);
    if (end == std::string::npos) end = formatName->size();
    std::string_view piece(formatName->data() + start, end - start);
    if (piece == "wav" || piece == "w64" || piece == "rf64") return true;
    // Steps over the comma. After the last name end equals the size, so start becomes size + 1 and
    // the loop ends; "mov,mp4" is tried as "mov", then "mp4".
    start = end + 1;
  }
  return false;
}

// ffprobe names a layout it cannot name by its channel count: "8 channels".
bool isUnnamedLayout(const std::string& layout) {
  constexpr std::string_view suffix = " channels";
  return layout.size() >= suffix.size() && layout.compare(layout.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

AudioChannelRouting AudioChannelRouting::decide(std::optional<std::int64_t> channels,
                                                const std::optional<std::string>& layout,
                                                const std::optional<std::string>& formatName) {
  // Tested before the container, so a mono or stereo WAV stays declared; an absent count does too.
  if (!channels || *channels < 3) return declared();
  if (isWaveFamily(formatName) || !layout || layout->empty() || *layout == "unknown" ||
      isUnnamedLayout(*layout))
    return discrete(*channels);
  return declared();
}

std::string AudioChannelRouting::equalSum(std::int64_t channels) {
  if (channels <= 0) return "";
  // The weight keeps the power of n unrelated channels level: 4 channels give
  // "0.500000*c0+0.500000*c1+..." up to c3.
  std::string weight = formatFixed(1.0 / std::sqrt(static_cast<double>(channels)), 6);
  std::string sum;
  for (std::int64_t k = 0; k < channels; ++k) {
    if (k > 0) sum += '+';
    sum += weight + "*c" + std::to_string(k);
  }
  return sum;
}

std::optional<std::string> AudioChannelRouting::deliveryFilter(std::optional<std::int64_t> channelCount) const {
  switch (kind) {
    case Kind::discrete: {
      std::string sum = equalSum(channels);
      return "pan=stereo|c0=" + sum + "|c1=" + sum;
    }
    case Kind::declared:
      if (channelCount && *channelCount > 2) return std::string("aformat=channel_layouts=stereo");
      return std::nullopt;
    case Kind::invertedPair: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace dedava
