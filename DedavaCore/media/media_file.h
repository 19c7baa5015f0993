// Facts about a recording that the rest of the application keeps: the
// picture's size and frame rate, and the audio clock read from the probe.
// Inspection (media_inspection.cpp) fills a MediaFile from a file on disk;
// the import rules (media_import_rules.cpp) decide which files are media.
#pragma once

#include "foundation/json_value.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dedava {

namespace FFmpegTool {
struct ProbeResult;
}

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

  // Inspection. Rebuilds a missing joined chapter file first, then reads the
  // file with the in-process reader or, for containers it is not trusted
  // with, with ffprobe plus a decode check of each stream. Throws
  // MediaFileError; errors of the chapter join, of ffprobe and of the decode
  // check pass unchanged, and a stop request throws CancelledError.
  static MediaFile inspect(const std::filesystem::path& url, const std::stop_token& stopToken = {});
  // Kind video when the probe found a picture, else audio when it found
  // sound; MediaFileError unreadable when it found neither.
  static MediaFile fromProbe(const FFmpegTool::ProbeResult& probe, const std::filesystem::path& url);

  // Import rules.
  struct RedundantAudioSidecar {
    std::filesystem::path audio;  // dropped from the import
    std::filesystem::path video;  // whose sound it duplicates
    bool operator==(const RedundantAudioSidecar&) const = default;
  };
  struct SidecarPartition {
    std::vector<std::filesystem::path> kept;
    std::vector<RedundantAudioSidecar> sidecars;
  };

  // Lower-case extensions without the dot.
  static const std::set<std::string, std::less<>>& audioExtensions();
  static const std::set<std::string, std::less<>>& videoExtensions();
  static const std::set<std::string, std::less<>>& knownMediaExtensions();

  // Audio when the extension is an audio one, otherwise video.
  static Kind kindNamedBy(const std::filesystem::path& file);
  static bool isImportCandidate(const std::filesystem::path& url);
  // Container signatures in the first bytes of a file.
  static bool hasMediaSignature(std::span<const std::uint8_t> bytes);
  static bool hasMPEGTransportStreamSignature(std::span<const std::uint8_t> bytes);
  // An audio file named like a video in the same folder only duplicates its sound.
  static SidecarPartition partitioningRedundantAudioSidecars(const std::vector<std::filesystem::path>& urls);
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
