#include "media/audio_read_layout.h"

#include "foundation/format.h"
#include "media/media_probe.h"

#include <sys/stat.h>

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
  auto probed = FFmpegTool::probe(file, stopToken);
  AudioReadLayout layout{probed.audioRouting(), probed.audioClock, probed.firstAudioChannelCount};
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = {stamp, layout};
  return layout;
}

AudioChannelRouting audioRouting(const std::filesystem::path& file, const std::stop_token& stopToken) {
  return audioReadLayout(file, stopToken).routing;
}

}  // namespace dedava
