// What a drop of files and folders comes to: folder walks with the camera
// card rules, repeated mentions removed, redundant audio sidecars set aside.
// Reads only the file system; what cannot be read contributes nothing.
#include "appmodel/app_model.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "media/file_head.h"
#include "media/media_cache.h"
#include "media/media_import_rules.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view packageExtension = "dedavaproj";

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// A walk that never follows a link to a folder, passes over folders it may
// not read and stops quietly at the first error it cannot step past.
class FolderWalk {
 public:
  explicit FolderWalk(const fs::path& folder) : it_(folder, fs::directory_options::skip_permission_denied, error_) {}

  bool valid() const { return !error_; }
  // Calls visit(entry, walk) for every item below the folder except hidden
  // ones; hidden folders are not entered.
  template <typename Visit>
  void forEach(Visit visit) {
    if (error_) return;
    const fs::recursive_directory_iterator end;
    while (it_ != end) {
      const fs::directory_entry& entry = *it_;
      if (isHidden(entry.path())) {
        it_.disable_recursion_pending();
      } else {
        visit(entry, *this);
      }
      it_.increment(error_);
      if (error_) return;
    }
  }
  void skipContents() { it_.disable_recursion_pending(); }

 private:
  std::error_code error_;
  fs::recursive_directory_iterator it_;
};

bool isRealDirectory(const fs::directory_entry& entry) {
  std::error_code error;
  const auto status = entry.symlink_status(error);
  return !error && fs::is_directory(status);
}

// A regular file, or a link that leads to one (the listing's own type where
// it has one, so a plain file costs no further call).
bool isRegularFileOrLinkToOne(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error);
}

// Every item below the folder with a known media extension, in walk order.
std::vector<fs::path> knownMediaFiles(const fs::path& folder) {
  std::vector<fs::path> found;
  FolderWalk walk(folder);
  walk.forEach([&](const fs::directory_entry& entry, FolderWalk& at) {
    const std::string extension = media_sniffing::lowercasedExtension(entry.path());
    if (extension == packageExtension) {
      at.skipContents();
      return;
    }
    if (MediaFile::knownMediaExtensions().count(extension) > 0) found.push_back(entry.path());
  });
  return found;
}

// The children of `folder` whose name is `lowerName` in any letter case:
// card folders keep the camera's upper case on a file system that tells
// letter cases apart.
std::vector<fs::path> childrenNamedAnyCase(const fs::path& folder, std::string_view lowerName) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (asciiLowercased(it->path().filename().string()) == lowerName && isRealDirectory(*it)) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The import candidates directly inside the card's BDMV/STREAM folder.
std::vector<fs::path> avchdStreams(const fs::path& avchd) {
  std::vector<fs::path> found;
  for (const auto& bdmv : childrenNamedAnyCase(avchd, "bdmv")) {
    for (const auto& stream : childrenNamedAnyCase(bdmv, "stream")) {
      std::error_code error;
      for (fs::directory_iterator it(stream, error), end; !error && it != end; it.increment(error)) {
        if (isHidden(it->path()) || isRealDirectory(*it)) continue;
        if (MediaFile::isImportCandidate(it->path())) found.push_back(it->path());
      }
    }
  }
  return found;
}

// A folder met by the walk: skipped, read as a card's proxies or streams, or
// (an ordinary folder) walked into.
void visitFolder(const fs::path& path, FolderWalk& walk, AppModel::FolderMedia& result) {
  const std::string name = path.filename().string();
  if (name == MediaCache::driveFolderName) {
    walk.skipContents();
  } else if (CameraCardLayout::isProxyOrThumbnailFolder(path)) {
    walk.skipContents();
    auto proxies = knownMediaFiles(path);
    result.proxies.insert(result.proxies.end(), proxies.begin(), proxies.end());
  } else if (asciiLowercased(name) == "avchd") {
    walk.skipContents();
    auto streams = avchdStreams(path);
    result.media.insert(result.media.end(), streams.begin(), streams.end());
  }
}

}  // namespace

AppModel::FolderMedia AppModel::enumerateMediaFiles(const std::filesystem::path& folder) {
  FolderMedia result;
  FolderWalk walk(folder);
  walk.forEach([&](const fs::directory_entry& entry, FolderWalk& at) {
    const fs::path& path = entry.path();
    if (media_sniffing::lowercasedExtension(path) == packageExtension) {
      at.skipContents();
      return;
    }
    if (isRealDirectory(entry)) {
      visitFolder(path, at, result);
      return;
    }
    if (!isRegularFileOrLinkToOne(entry)) return;
    if (CameraCardLayout::isSidecar(path)) {
      if (media_sniffing::lowercasedExtension(path) != "thm") result.proxies.push_back(path);
    } else if (MediaFile::isImportCandidate(path)) {
      result.media.push_back(path);
    }
  });
  sortByPath(result.media);
  sortByPath(result.proxies);
  return result;
}

void AppModel::sortByPath(std::vector<std::filesystem::path>& paths) {
  auto key = [](const fs::path& path) {
    const std::string& bytes = path.native();
    return isValidUtf8(bytes) ? unicode_text::utf8(unicode_text::nfc(bytes)) : bytes;
  };
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (auto& path : paths) keyed.emplace_back(key(path), std::move(path));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

AppModel::MediaExpansion AppModel::expandMedia(const std::vector<std::filesystem::path>& urls) {
  std::vector<fs::path> collected;
  std::set<fs::path> seen;
  std::vector<fs::path> cardProxies;
  auto collect = [&](const fs::path& url) {
    if (seen.insert(url.lexically_normal()).second) collected.push_back(url);
  };
  for (const auto& given : urls) {
    fs::path url;
    try {
      url = absolutePath(given);
    } catch (const std::invalid_argument&) {
      continue;  // a relative path with no current folder to resolve it against
    }
    std::error_code error;
    const auto status = fs::status(url, error);
    if (error || !fs::exists(status)) continue;
    const fs::path named = url.has_filename() ? url : url.parent_path();
    if (media_sniffing::lowercasedExtension(named) == packageExtension) continue;
    if (fs::is_directory(status)) {
      auto found = enumerateMediaFiles(url);
      for (const auto& media : found.media) collect(media);
      cardProxies.insert(cardProxies.end(), found.proxies.begin(), found.proxies.end());
    } else {
      collect(url);
    }
  }
  auto partition = MediaFile::partitioningRedundantAudioSidecars(collected);
  return MediaExpansion{std::move(partition.kept), std::move(partition.sidecars), std::move(cardProxies)};
}

}  // namespace dedava
