// Making the record of a dropped file, and checking before an export that a
// file is still the recording it was.
#include "media/camera_chapters.h"
#include "media/media_cache.h"
#include "project/source_asset.h"

#include <chrono>
#include <cmath>
#include <future>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr double unchangedDurationTolerance = 0.05;

std::future<std::string> startQuickHash(const fs::path& url) {
  return std::async(std::launch::async,
                    [url] { return MediaContentHash::compute(url, MediaContentHash::quickWindowBytes); });
}

SourceAsset unreadableRecord(const fs::path& url, std::string reason) {
  SourceAsset fields;
  fields.id = Uuid::random();
  fields.url = url;
  fields.kind = MediaFile::kindNamedBy(url);
  fields.importedAt = std::chrono::system_clock::now();
  fields.analysisState = SourceAsset::AnalysisState::unreadable;
  fields.failureMessage = std::move(reason);
  return SourceAsset::make(std::move(fields));
}

}  // namespace

SourceAsset SourceAsset::inspect(const fs::path& url, const TaskContext& context) {
  std::future<std::string> hash;
  try {
    context.checkCancellation();
    // A joined camera recording whose file went missing is joined again first,
    // so that the hash reads the restored file.
    SpannedRecording::restoreIfMissing(url, context.stopToken);
    hash = startQuickHash(url);
    MediaFile media = MediaFile::inspect(url, context.stopToken);
    std::optional<std::string> contentHash;
    try {
      contentHash = hash.get();
    } catch (const std::exception&) {
      // A file that probes but cannot be hashed is kept without a hash.
    }
    return fromMedia(media, std::move(contentHash));
  } catch (const CancelledError&) {
    if (hash.valid()) hash.wait();
    throw;
  } catch (const std::exception& error) {
    if (hash.valid()) hash.wait();
    if (context.isCancelled()) throw CancelledError();
    return unreadableRecord(url, error.what());
  }
}

bool SourceAsset::recordingIsUnchanged(const fs::path& url, std::optional<double> inspectedDuration) const {
  if (inspectedDuration && std::fabs(*inspectedDuration - duration) > unchangedDurationTolerance) return false;
  if (!contentHash) return true;
  return startQuickHash(url).get() == *contentHash;
}

}  // namespace dedava
