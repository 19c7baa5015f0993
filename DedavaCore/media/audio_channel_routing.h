// How a recording's audio channels become speech and delivered sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dedava {

struct AudioChannelRouting {
  enum class Kind {
    discrete,      // independent channels (a multitrack recorder): summed with equal weight
    declared,      // a declared layout that ffmpeg can downmix itself
    invertedPair,  // a reversed-polarity stereo pair
  };
  Kind kind = Kind::declared;
  std::int64_t channels = 0;  // for discrete only

  static AudioChannelRouting discrete(std::int64_t channels) { return {Kind::discrete, channels}; }
  static AudioChannelRouting declared() { return {Kind::declared, 0}; }
  static AudioChannelRouting invertedPair() { return {Kind::invertedPair, 0}; }

  // From the first audio stream's channel count and layout and the container
  // format as ffprobe reports them: declared below 3 channels; discrete for a
  // WAV-family container or a missing, "unknown" or unnamed ("8 channels")
  // layout; else declared.
  static AudioChannelRouting decide(std::optional<std::int64_t> channels, const std::optional<std::string>& layout,
                                    const std::optional<std::string>& formatName);

  // "w*c0+w*c1+..." with w = 1/sqrt(n) as "%.6f"; empty for n = 0.
  static std::string equalSum(std::int64_t channels);

  // The ffmpeg filter for delivered (stereo) sound, or none.
  std::optional<std::string> deliveryFilter(std::optional<std::int64_t> channelCount) const;

  bool operator==(const AudioChannelRouting&) const = default;
};

}  // namespace dedava
