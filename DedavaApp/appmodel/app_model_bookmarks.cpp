// Finding recordings again through their stored bookmarks: where a bookmark
// leads now (or that it leads into a trash folder), and the project with its
// recordings' locations updated after their files were renamed or replaced,
// verified by content hash where the recording has one.
#include "appmodel/app_model.h"

#include "foundation/file_url.h"
#include "media/media_cache.h"
#include "project/recording_relink.h"
#include "project/source_access.h"

namespace dedava {

std::optional<AppModel::BookmarkedLocation> AppModel::bookmarkedLocation(
    const std::optional<std::vector<std::uint8_t>>& bookmark) {
  if (!bookmark) return std::nullopt;
  const std::string_view data(reinterpret_cast<const char*>(bookmark->data()), bookmark->size());
  const auto resolved = SourceBookmark::resolve(data);
  if (!resolved) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(resolved->url, error)) return std::nullopt;
  const auto url = resolved->url.lexically_normal();
  if (resolved->inTrash || RecordingRelink::isInTrash(url)) return BookmarkedLocation::inTrash(url);
  return BookmarkedLocation::found(url, resolved->isStale);
}

std::optional<AppModel::BookmarkedLocation> AppModel::bookmarkedLocation(const SourceAsset& asset) {
  return bookmarkedLocation(asset.referenceBookmark);
}

namespace {

// The found file, when the recording should follow it; none leaves the
// recording as it is.
bool followsFoundFile(const SourceAsset& asset, const AppModel::BookmarkedLocation& location) {
  if (location.url == asset.url && !location.isStale) return false;  // nothing moved
  if (asset.contentHash) {
    try {
      return MediaContentHash::compute(location.url, MediaContentHash::quickWindowBytes) == *asset.contentHash;
    } catch (const std::exception&) {
      return false;  // unreadable: nothing verified
    }
  }
  // Without a hash nothing can be verified: a stale bookmark whose path now
  // holds another file is not followed onto that file.
  return !(location.isStale && location.url == asset.url.lexically_normal());
}

}  // namespace

AppModel::RelinkedSources AppModel::relinkingMovedSources(const Project& project) {
  RelinkedSources result{project, {}};
  for (auto& asset : result.project.sourceAssets) {
    const auto location = bookmarkedLocation(asset);
    if (!location) continue;
    if (location->kind == BookmarkedLocation::Kind::inTrash) {
      result.inTrash.push_back(asset);
      continue;
    }
    if (!followsFoundFile(asset, *location)) continue;
    asset.url = location->url;
    asset.displayName = lastPathComponent(location->url);
    if (!location->isStale) continue;
    if (auto fresh = SourceBookmark::make(location->url)) {
      asset.referenceBookmark = std::vector<std::uint8_t>(fresh->begin(), fresh->end());
    }
  }
  return result;
}

}  // namespace dedava
