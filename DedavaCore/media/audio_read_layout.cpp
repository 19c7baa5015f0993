#include "media/audio_read_layout.h"

#include "foundation/format.h"
#include "foundation/cancellation.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"

#include <sys/stat.h>

#include <exception>
#include <map>
#include <mutex>
#include <string>

namespace dedava {

namespace {

// Size and modification time with its fraction of a second, so a file
// replaced within the same second at the same size is probed again.
std::string fileStamp(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return "-1:0";
  const double modified = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
  return formatInteger(status.st_size) + ":" + formatShortest(modified);
}

struct LayoutCache {
  std::mutex mutex;
  std::map<std::string, std::pair<std::string, AudioReadLayout>> entries;  // path -> (stamp, layout)
};

LayoutCache& layoutCache() {
  static LayoutCache cache;
  return cache;
}

}  // namespace

namespace detail {

AudioReadLayout layoutOf(const FFmpegTool::ProbeResult& probed) {
  return {probed.audioRouting(), probed.audioClock, probed.firstAudioChannelCount};
}

AudioReadLayout readAudioLayout(const std::filesystem::path& file, const std::stop_token& stopToken) {
  std::optional<FFmpegTool::ProbeResult> probed;
  try {
    probed = FFmpegTool::probeResult(media_asset::layoutFacts(file, stopToken), file.filename().string());
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // The probe tool reads what the library cannot, and words the failures.
  }
  if (!probed) probed = FFmpegTool::probe(file, stopToken);
  return layoutOf(*probed);
}

}  // namespace detail

AudioReadLayout audioReadLayout(const std::filesystem::path& file, const std::stop_token& stopToken) {
  std::string key = file.string();
  std::string stamp = fileStamp(file);
  auto& cache = layoutCache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.entries.find(key); found != cache.entries.end() && found->second.first == stamp) {
      return found->second.second;
    }
  }
  AudioReadLayout layout = detail::readAudioLayout(file, stopToken);
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = {stamp, layout};
  return layout;
}

AudioChannelRouting audioRouting(const std::filesystem::path& file, const std::stop_token& stopToken) {
  return audioReadLayout(file, stopToken).routing;
}

}  // namespace dedava
