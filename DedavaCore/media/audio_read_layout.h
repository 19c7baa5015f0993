// The audio read layout of a file's first audio stream (routing, clock and
// channel count), probed once and reused while the file is unchanged.
#pragma once

#include "media/audio_channel_routing.h"
#include "media/media_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace dedava {

struct AudioReadLayout {
  AudioChannelRouting routing;
  std::optional<AudioClock> clock;  // none without an audio stream
  std::optional<std::int64_t> channels;
  bool operator==(const AudioReadLayout&) const = default;
};

// Reads the file (in process, or with the probe tool where the library
// cannot open it) only on a cache miss. Entries are kept per path together
// with the file's size and modification time (to the fraction of a second)
// and reused only while both are unchanged. Probe errors are passed on
// unchanged.
AudioReadLayout audioReadLayout(const std::filesystem::path& file, const std::stop_token& stopToken = {});

namespace FFmpegTool {
struct ProbeResult;
}

namespace detail {
// The layout the probe found.
AudioReadLayout layoutOf(const FFmpegTool::ProbeResult& probed);
// The uncached read of audioReadLayout: the file's facts read in process
// give the layout the probe tool's facts give; the tool reads what the
// library cannot open and gives its failures.
AudioReadLayout readAudioLayout(const std::filesystem::path& file, const std::stop_token& stopToken);
}  // namespace detail

// The routing of audioReadLayout.
AudioChannelRouting audioRouting(const std::filesystem::path& file, const std::stop_token& stopToken = {});

}  // namespace dedava
