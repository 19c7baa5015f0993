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

// Probes the file only on a cache miss. Entries are kept per path together
// with the file's size and modification time (to the fraction of a second)
// and reused only while both are unchanged. Probe errors are passed on
// unchanged.
AudioReadLayout audioReadLayout(const std::filesystem::path& file, const std::stop_token& stopToken = {});

// The routing of audioReadLayout.
AudioChannelRouting audioRouting(const std::filesystem::path& file, const std::stop_token& stopToken = {});

}  // namespace dedava
