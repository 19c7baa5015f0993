// Removing a session from the library: its whole folder goes to the Trash,
// then the cached media of its recordings that no other session uses.
#include "library/dezuza_library_entry.h"
#include "library/dezuza_library_scanner.h"
#include "library/dezuza_trash.h"

#include "foundation/core_log.h"
#include "project/package_locks.h"
#include "project/project_package.h"

#include <cerrno>
#include <unordered_set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// Links resolved, then "." and ".." removed.
fs::path normalised(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
  if (error) resolved = fs::absolute(path);
  return resolved.lexically_normal();
}

fs::path withoutTrailingSeparator(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

struct CachedMedia {
  std::string contentHash;  // of the file, else as stored
  std::string key;          // "<cache root>\n<content hash>"
};

// Where a recording's cached media lives and which content it is; none when
// neither the file nor the project knows its content.
std::optional<CachedMedia> cachedMedia(const DezuzaLibraryEntry::SourceMedia& media, const MediaCache& cache) {
  auto hash = MediaCache::contentHash(media.url, media.contentHash);
  if (!hash) return std::nullopt;
  const fs::path root = withoutTrailingSeparator(fs::absolute(cache.location(media.url).root).lexically_normal());
  return CachedMedia{*hash, root.string() + "\n" + *hash};
}

}  // namespace

int DezuzaSessionOutsideLibraryError::errorNumber() const { return EPERM; }

std::optional<fs::path> DezuzaLibraryEntry::moveToTrash(const fs::path& projectsRoot) const {
  const fs::path root = withoutTrailingSeparator(normalised(projectsRoot));
  const fs::path container = withoutTrailingSeparator(normalised(containerURL));
  const fs::path package = withoutTrailingSeparator(normalised(packageURL));
  if (container.parent_path() != root || package.parent_path() != container ||
      package.extension() != "." + std::string(DedavaProjectPackage::pathExtension)) {
    throw DezuzaSessionOutsideLibraryError();
  }
  // The session may be open in this program: its saves and the open session
  // share one write lock, which the removal joins. Another writer, or
  // another process with the session open, still refuses it.
  const auto lock = SharedPackageWriteLock::join(package);
  return DezuzaTrash::move(container);
}

void DezuzaLibraryScanner::removeUnsharedMedia(const DezuzaLibraryEntry& removed, const fs::path& projectsRoot,
                                               const MediaCache& cache) {
  if (removed.sourceMedia.empty()) return;
  try {
    const Scan remaining = scan(projectsRoot, true);
    std::unordered_set<std::string> inUse;
    for (const auto& entry : remaining.entries) {
      if (entry.loadFailure) {
        CoreLog::info("Library: kept the cached media of " + removed.name + " because the session " +
                      entry.packageURL.string() + " could not be read.");
        return;
      }
      for (const auto& media : entry.sourceMedia) {
        if (auto cached = cachedMedia(media, cache)) inUse.insert(std::move(cached->key));
      }
    }
    for (const auto& media : removed.sourceMedia) {
      const auto cached = cachedMedia(media, cache);
      if (cached && !inUse.contains(cached->key)) cache.remove(cached->contentHash, media.url);
    }
  } catch (const std::exception& error) {
    CoreLog::error(std::string("Library: could not remove the cached media of ") + removed.name + ": " + error.what());
  }
}

void DezuzaLibraryScanner::removeSession(const DezuzaLibraryEntry& removed, const fs::path& projectsRoot,
                                         const MediaCache& cache) {
  removed.moveToTrash(projectsRoot);
  removeUnsharedMedia(removed, projectsRoot, cache);
}

}  // namespace dedava::dezuza
