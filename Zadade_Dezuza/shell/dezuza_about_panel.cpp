#include "shell/dezuza_about_panel.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "look/dezuza_branding.h"
#include "shell/dezuza_relaunch.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

bool isPlainFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Removes an earlier copy: its folders (never a link) are made writable
// first, since the copy's folders are read-only.
bool removeEarlierCopy(const fs::path& destination) {
  std::error_code error;
  const auto status = fs::symlink_status(destination, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error) return false;
  if (status.type() == fs::file_type::directory) {
    if (::chmod(destination.c_str(), 0755) != 0) return false;
    fs::recursive_directory_iterator walk(destination, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      if (walk->symlink_status(error).type() == fs::file_type::directory) ::chmod(walk->path().c_str(), 0755);
    }
    if (error) return false;
  }
  fs::remove_all(destination, error);
  return !error;
}

}  // namespace

std::string DezuzaAboutPanel::noticesRefused(const std::filesystem::path& notice) {
  return "No application opened " + notice.filename().string() + ". Open it yourself; it is in " +
         notice.parent_path().string() + ".";
}

std::string DezuzaAboutPanel::versionDetail(const BuildIdentity& build) {
  std::vector<std::string> parts{std::string(DezuzaBranding::releaseStage)};
  if (build.buildNumber) parts.push_back(*build.buildNumber);
  parts.push_back(build.commitLabel().value_or("unstamped build"));
  return joined(parts, " · ");
}

fs::path DezuzaAboutPanel::licensesFolder(const fs::path& executable) {
  return executable.parent_path().parent_path() / "share" / Locations::applicationFolder / "Licenses";
}

std::optional<fs::path> DezuzaAboutPanel::noticeURL(const fs::path& executable) {
  const fs::path notice = licensesFolder(executable) / noticeFileName;
  std::error_code error;
  if (!isPlainFolder(notice.parent_path()) || !fs::is_regular_file(notice, error)) return std::nullopt;
  return notice;
}

std::optional<fs::path> DezuzaAboutPanel::noticeURL() {
  const fs::path executable = DezuzaRelaunch::currentExecutable();
  if (executable.empty()) return std::nullopt;
  return noticeURL(executable);
}

std::optional<fs::path> DezuzaAboutPanel::readOnlyNoticeCopy(const std::optional<fs::path>& notice) {
  if (!notice) return std::nullopt;
  try {
    return readOnlyLicenseCopy(notice->parent_path(), Locations::privateTemporary());
  } catch (const fs::filesystem_error& error) {
    CoreLog::error(std::string("[about] no private folder for the notices: ") + error.what());
    return std::nullopt;
  }
}

std::optional<fs::path> DezuzaAboutPanel::readOnlyLicenseCopy(const fs::path& source, const fs::path& parent) {
  const fs::path destination = parent / copyFolderName;
  if (!isPlainFolder(source) || !removeEarlierCopy(destination)) return std::nullopt;

  std::error_code error;
  if (!fs::create_directory(destination, error) || error) return std::nullopt;
  std::vector<fs::path> copiedFiles;
  std::vector<fs::path> copiedFolders;
  fs::recursive_directory_iterator walk(source, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path target = destination / fs::relative(walk->path(), source);
    const auto type = walk->symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::directory) {
      fs::create_directory(target, error);
      copiedFolders.push_back(target);
    } else if (type == fs::file_type::regular) {
      fs::copy_file(walk->path(), target, error);
      copiedFiles.push_back(target);
    } else if (type == fs::file_type::symlink) {
      walk.disable_recursion_pending();
    }
  }
  if (error) return std::nullopt;

  // Files first, then the folders from the deepest up, the copy's own last:
  // a folder made read-only early would refuse the changes below it.
  for (const auto& file : copiedFiles) {
    if (::chmod(file.c_str(), 0444) != 0) return std::nullopt;
  }
  std::sort(copiedFolders.begin(), copiedFolders.end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  copiedFolders.push_back(destination);
  for (const auto& folder : copiedFolders) {
    if (::chmod(folder.c_str(), 0555) != 0) return std::nullopt;
  }

  const fs::path notice = destination / noticeFileName;
  if (fs::symlink_status(notice, error).type() != fs::file_type::regular) return std::nullopt;
  return notice;
}

}  // namespace dedava::dezuza
