// Whether the preview engine plays a file with the kinds of track needed:
// the file opens, a sound track counts when it has a decoder here, and a
// picture track counts only when its first sample really decodes to a
// picture. Picture decodes of every probe in the process run one at a time,
// each on its probe's thread.
#pragma once

#include <filesystem>

namespace dedava::dezuza {

struct EnginePlayabilityProbe {
  // Blocking; call off the main thread. Never throws.
  static bool enginePlays(const std::filesystem::path& file, bool needsVideo, bool needsAudio);
  // Whether the first sample of the stream decodes to a picture. Never throws.
  static bool decodesAFrame(const std::filesystem::path& file, int streamIndex);
};

}  // namespace dedava::dezuza
