// Facts about a recording that the rest of the application keeps: the
// picture's size and frame rate, and the audio clock read from the probe.
#pragma once

#include "foundation/json_codec.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dedava {

struct MediaFile {
  enum class Kind { audio, video };

  struct VideoProperties {
    std::int64_t width = 1;
    std::int64_t height = 1;
    double frameRate = 30;

    // Raises a width or height below 1 to 1; a frame rate that is not a
    // positive finite number becomes 30.
    static VideoProperties make(std::int64_t width, std::int64_t height, double frameRate);

    bool operator==(const VideoProperties&) const = default;
    // Keys "width", "height", "frameRate", all required, taken as they are.
    Json toJson() const;
    static VideoProperties fromJson(const Json& json, const JsonPath& path);
  };

  std::filesystem::path url;
  Kind kind = Kind::video;
  double duration = 0;
  std::string displayName;  // always the last path component of `url`
  std::optional<VideoProperties> videoProperties;  // only for kind video
  std::optional<bool> hasAudio;                    // always true for kind audio

  static MediaFile make(std::filesystem::path url, Kind kind, double duration,
                        std::optional<VideoProperties> videoProperties, std::optional<bool> hasAudio);
  bool operator==(const MediaFile&) const = default;
};

template <>
struct JsonEnumNames<MediaFile::Kind> {
  static constexpr std::array<std::pair<MediaFile::Kind, std::string_view>, 2> cases = {{
      {MediaFile::Kind::audio, "audio"},
      {MediaFile::Kind::video, "video"},
  }};
};

// The audio timing of a media file, in seconds on the file's timestamps. A
// file without an audio stream has no clock.
struct AudioClock {
  double zero = 0;           // the timestamp that counts as the file's time origin
  bool pinsPicture = false;  // audio must be read against the picture's clock
  double audioStart = 0;     // first audio timestamp minus `zero`
  double containerEnd = 0;   // container start plus duration, not relative to `zero`
  bool operator==(const AudioClock&) const = default;
};

}  // namespace dedava
