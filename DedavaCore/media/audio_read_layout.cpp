#include "media/audio_read_layout.h"

#include "media/media_probe.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

namespace dedava {

namespace {

std::string fileStamp(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return "-1:0";
  return std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec);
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

}  // namespace dedava
