#include "session/import_filter.h"

#include "appmodel/app_model.h"
#include "foundation/format.h"
#include "look/dezuza_branding.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// The last path component, also of a folder named with a trailing "/".
std::string nameOf(const fs::path& pick) {
  return (pick.has_filename() ? pick : pick.parent_path()).filename().string();
}

// The names of the first three picks, then "N more".
std::string pickNames(const std::vector<fs::path>& picks) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < picks.size() && i < 3; ++i) names.push_back(nameOf(picks[i]));
  if (picks.size() > 3) names.push_back(formatInteger(static_cast<std::int64_t>(picks.size() - 3)) + " more");
  return joined(names, ", ");
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

DezuzaImportFilter::Selection DezuzaImportFilter::select(const std::vector<fs::path>& picks) {
  AppModel::MediaExpansion expansion = AppModel::expandMedia(picks);
  Selection selection;
  for (fs::path& url : expansion.urls) {
    if (MediaFile::isImportCandidate(url)) selection.media.push_back(std::move(url));
  }
  selection.audioSidecars = std::move(expansion.audioSidecars);
  selection.cardProxies = std::move(expansion.cardProxies);
  std::set<fs::path> skipped;
  for (const fs::path& pick : picks) {
    if (isFolder(pick) || MediaFile::isImportCandidate(pick)) continue;
    if (skipped.insert(pick.lexically_normal()).second) selection.skippedPicks.push_back(pick);
  }
  return selection;
}

std::string DezuzaImportFilter::nothingToImportMessage(const std::vector<fs::path>& picks) {
  const std::string canRead = std::string(dezuza::DezuzaBranding::productName) + " can read";
  if (std::any_of(picks.begin(), picks.end(), isFolder)) {
    return "No audio or video files " + canRead + " were found in " + pickNames(picks) + ".";
  }
  if (picks.size() == 1) return pickNames(picks) + " isn't an audio or video file " + canRead + ".";
  const std::string names = picks.size() == 2 ? nameOf(picks[0]) + " and " + nameOf(picks[1]) : pickNames(picks);
  return names + " aren't audio or video files " + canRead + ".";
}

std::string DezuzaImportFilter::skippedPicksNote(const std::vector<fs::path>& picks) {
  return std::string("Not imported, as ") +
         (picks.size() == 1 ? "it isn't an audio or video file" : "they aren't audio or video files") + ": " +
         pickNames(picks) + ".";
}

}  // namespace dedava
