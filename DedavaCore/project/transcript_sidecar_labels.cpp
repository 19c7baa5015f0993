/*
 * Answers whether a transcript holds speaker labels from a process-wide map, loading the
 * transcript just on a miss. A call stats the file to build its key, looks the key up under the
 * mutex, and otherwise scans the segments and stores the result. A modified file yields a
 * different key, so its old answer no longer matches.
 */
#include "project/transcript_sidecar_labels.h"

#include "foundation/core_log.h"
#include "project/project_package.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace dedava {

namespace {

struct FileKey {
  std::string path;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t size = 0;
  auto operator<=>(const FileKey&) const = default;
};

std::mutex tableMutex;
std::map<FileKey, bool>& table() {
  static std::map<FileKey, bool> answers;
  return answers;
}

}  // namespace

bool transcriptSidecarHasSpeakerLabels(const std::filesystem::path& packageURL, const Uuid& sourceAssetID) noexcept {
  try {
    auto url = DedavaProjectPackage::transcriptURL(packageURL, sourceAssetID);
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0) return false;
    FileKey key{url.string(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::int64_t>(info.st_size)};
    {
      // The lock covers the lookup alone, so a slow load does not hold up other callers. Two
      // threads that miss together both load and then write under the same key.
      std::lock_guard lock(tableMutex);
      if (auto found = table().find(key); found != table().end()) return found->second;
    }
    bool hasLabels = false;
    try {
      auto transcript = DedavaProjectPackage::loadTranscript(packageURL, sourceAssetID);
      if (transcript) {
        for (const auto& segment : transcript->segments()) {
          if (segment.speakerId) {
            hasLabels = true;
            break;
          }
        }
      }
    } catch (const std::exception& error) {
      CoreLog::error("DedavaProjectPackage.transcriptSidecarHasSpeakerLabels: " + CoreLog::escaped(error.what()));
      // Returns before the store below, so a failed load is tried again on the next call.
      return false;
    }
    std::lock_guard lock(tableMutex);
    table()[key] = hasLabels;
    return hasLabels;
  } catch (...) {
    return false;
  }
}

}  // namespace dedava
