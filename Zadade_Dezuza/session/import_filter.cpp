#include "session/import_filter.h"

#include "appmodel/app_model.h"
#include "foundation/command_line.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "look/dezuza_branding.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

namespace dedava::dezuza {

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

std::vector<fs::path> DezuzaImportFilter::mediaURLs(const std::vector<fs::path>& urls) {
  std::vector<fs::path> media;
  for (const fs::path& url : urls) {
    if (MediaFile::isImportCandidate(url)) media.push_back(url);
  }
  return media;
}

DezuzaImportFilter::Selection DezuzaImportFilter::select(const std::vector<fs::path>& picks) {
  AppModel::MediaExpansion expansion = AppModel::expandMedia(picks);
  Selection selection;
  selection.media = mediaURLs(expansion.urls);
  // A picked file stays in the expansion whatever it is (a vanished pick or
  // a session package never gets there), so the picks left over are those
  // of its files that are no recording.
  std::set<fs::path> picked;
  for (const fs::path& pick : picks) {
    try {
      picked.insert(absolutePath(pick).lexically_normal());
    } catch (const std::invalid_argument&) {
      // a relative pick with no current folder: the expansion dropped it too
    }
  }
  const std::set<fs::path> media(selection.media.begin(), selection.media.end());
  for (const fs::path& url : expansion.urls) {
    if (picked.contains(url.lexically_normal()) && !media.contains(url)) selection.skippedPicks.push_back(url);
  }
  selection.audioSidecars = std::move(expansion.audioSidecars);
  selection.cardProxies = std::move(expansion.cardProxies);
  return selection;
}

std::optional<std::string> DezuzaImportFilter::refusal(const std::vector<fs::path>& picks) {
  for (const fs::path& pick : picks) {
    if (const auto neither = neitherFileNorFolder(pick)) {
      return "\"" + pick.string() + "\" " + *neither + "; choose a recording, or a folder of them, to open.";
    }
  }
  return std::nullopt;
}

std::string DezuzaImportFilter::nothingToImportMessage(const std::vector<fs::path>& picks) {
  const std::string canRead = std::string(DezuzaBranding::productName) + " can read";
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

}  // namespace dedava::dezuza
