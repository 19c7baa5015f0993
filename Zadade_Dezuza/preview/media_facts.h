// What the preview needs to know of one media file before it plays it: its
// length, its picture tracks with their orientation and time base, its sound
// tracks and whether it carries subtitles. Read in process with libavformat.
#pragma once

#include "preview/media_time.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::dezuza::preview {

// The file could not be opened or its streams read. The text is the
// system's reason, a full sentence naming the file.
class MediaOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MediaFacts {
  struct VideoTrack {
    int streamIndex = 0;
    int quarterTurns = 0;  // clockwise quarter turns that make a stored frame upright
    std::int32_t timeBaseNumerator = 1;
    std::int32_t timeBaseDenominator = 1;
    int width = 0;  // stored size
    int height = 0;
    double framesPerSecond = 0;  // average rate; 0 when unknown
    bool hasDecoder = true;
    bool operator==(const VideoTrack&) const = default;
  };
  struct AudioTrack {
    int streamIndex = 0;
    int sampleRate = 0;
    int channels = 0;
    bool hasDecoder = true;
    bool operator==(const AudioTrack&) const = default;
  };

  std::filesystem::path file;
  // The length of the file, seconds; none when the container does not say.
  std::optional<double> durationSeconds;
  // Where the file's timeline starts, seconds: the time its first packet
  // states (an MP3 starts at its encoder's delay), from which ffmpeg's reads
  // and the program's analysis count; 0 when the container does not say.
  double startSeconds = 0;
  std::vector<VideoTrack> videoTracks;  // cover art is not a picture track
  std::vector<AudioTrack> audioTracks;
  bool hasLegibleTracks = false;  // subtitles or captions
  // Whether some track has a decoder here: a file none of whose picture and
  // sound tracks can be decoded is not playable.
  bool hasDecodableTrack = false;
};

// Throws MediaOpenError, or CancelledError when the token is stopped.
MediaFacts readMediaFacts(const std::filesystem::path& file, const std::stop_token& stopToken = {});

}  // namespace dedava::dezuza::preview
