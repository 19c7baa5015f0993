// The in-process reader of media files (libavformat): the tracks of a file
// with their time ranges, picture geometry and nominal frame rates. Private
// to inspection and the frame layer.
#pragma once

#include "media/libav_handles.h"
#include "media/media_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>


namespace dedava::media_asset {

// The stream's display matrix (nine 32-bit values, 16.16 and 2.30 fixed
// point), or none.
const std::int32_t* displayMatrix(const AVStream& stream);

// libav's own messages never go to standard error: once routed (any thread,
// any number of times), they reach the log only under DEDAVA_LIBAV_LOG=1,
// and the last error a thread's call logged goes into the text of the
// failure that follows (failureText).
void routeLibraryLog();
// The text of a failed libav call: the error code's text and, when libav
// logged an error on this thread since the last failure, that message
// ("Invalid data found when processing input (moov atom not found)").
std::string failureText(int code);

// The reader could not open the file or find its streams.
class AssetOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VideoTrack {
  std::optional<double> endSeconds;  // none when neither stream nor container knows it
  double naturalWidth = 0;
  double naturalHeight = 0;
  // a, b, c, d of the track's display transform (identity when it has none).
  std::array<double, 4> transform = {1, 0, 0, 1};
  float nominalFrameRate = 0;
};

struct AudioTrack {
  std::optional<double> endSeconds;
};

struct Tracks {
  std::vector<VideoTrack> video;  // cover art is not a track
  std::vector<AudioTrack> audio;
};

// Opens the file (local files only) and lists its tracks. Throws
// AssetOpenError, or CancelledError when the token is stopped.
Tracks loadTracks(const std::filesystem::path& file, const std::stop_token& stopToken);

// Opens a local file (no other protocol) and reads its streams' parameters,
// scanning every program of a transport stream when asked. The token must
// outlive the context. Throws AssetOpenError, or CancelledError.
FormatPointer openLocalFile(const std::filesystem::path& file, const std::stop_token& stopToken, bool scansAllPrograms);

// The facts of a file that its audio read layout rests on (container name,
// start and duration; each stream's type, attached-picture mark, start,
// channel count and channel layout), written as the probe tool's JSON writes
// them, for FFmpegTool::probeResult. Throws AssetOpenError, or
// CancelledError when the token is stopped.
std::string layoutFacts(const std::filesystem::path& file, const std::stop_token& stopToken);

// The displayed picture: the natural size through the transform, absolute,
// rounded half away from zero; sizes below 1 become 1 and a frame rate that
// is not positive and finite becomes 30. None when the transformed size is
// not finite or does not fit a 64-bit integer.
std::optional<MediaFile::VideoProperties> displayedVideoProperties(const VideoTrack& track);

}  // namespace dedava::media_asset
