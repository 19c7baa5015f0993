/*
 * Builds the texts of the About panel and prepares the notices for opening. The path runs from the
 * running executable to its licenses folder, then to the notice file, and from there to a
 * read-only copy whose notice path is returned. Finding nothing or failing at a step ends in an
 * empty optional, which the later steps pass on. The copy is rebuilt in a strict order: remove the
 * earlier one, copy the contents, then take away write permission.
 */
#include "shell/dezuza_about_panel.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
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

// symlink_status looks at the entry itself, so a link that points to a folder gives false. A
// missing path or a failed lookup gives false too, because the error code overload does not throw.
bool isPlainFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Removes an earlier copy from its folder: its folders (never a link) are
// made writable first, since the copy's folders are read-only.
bool removeEarlierCopy(const HeldFolder& parent, const std::string& name) {
  const auto status = parent.status(name);
  // Nothing by that name counts as removed, so a first copy goes ahead.
  if (!status) return true;
  if (S_ISDIR(status->st_mode)) {
    std::error_code error;
    const fs::path destination = parent.pathOf(name);
    if (::fchmodat(parent.descriptor(), name.c_str(), 0755, 0) != 0) return false;
    fs::recursive_directory_iterator walk(destination, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      // The walk hands out a folder before it enters it, so the folder is writable by the time its
      // contents are reached. Deleting an entry needs write permission on the folder that holds
      // it, not on the entry, which is why files are left as they are.
      if (walk->symlink_status(error).type() == fs::file_type::directory) ::chmod(walk->path().c_str(), 0755);
    }
    if (error) return false;
  }
  try {
    parent.remove(name);
    return true;
  } catch (const DurableFileError&) {
    return false;
  }
}

// The largest file of the notices copied.
constexpr std::size_t largestLicenseBytes = std::size_t{16} << 20;

}  // namespace

std::string DezuzaAboutPanel::noticesRefused(const std::filesystem::path& notice) {
  return "No application opened " + notice.filename().string() + ". Open it yourself; it is in " +
         notice.parent_path().string() + ".";
}

std::string DezuzaAboutPanel::versionDetail(const BuildIdentity& build) {
  // With build number "42" and no commit label this gives the release stage, then "42", then
  // "unstamped build". Without a build number that part is dropped together with its separator.
  std::vector<std::string> parts{std::string(DezuzaBranding::releaseStage)};
  if (build.buildNumber) parts.push_back(*build.buildNumber);
  parts.push_back(build.commitLabel().value_or("unstamped build"));
  return joined(parts, " · ");
}

fs::path DezuzaAboutPanel::licensesFolder(const fs::path& executable) {
  // Two steps up from the program: /usr/bin/app leads to /usr, and the folder is looked for under
  // /usr/share. The path is only computed here; noticeURL checks that it exists.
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
  // An empty path would otherwise turn into a relative licenses folder, looked up from the working
  // directory.
  if (executable.empty()) return std::nullopt;
  return noticeURL(executable);
}

std::optional<fs::path> DezuzaAboutPanel::readOnlyNoticeCopy(const std::optional<fs::path>& notice) {
  if (!notice) return std::nullopt;
  try {
    // The private folder is worked out inside the try because a failure there arrives as a
    // filesystem_error, which becomes a log line and no notice.
    return readOnlyLicenseCopy(notice->parent_path(), Locations::privateTemporary());
  } catch (const fs::filesystem_error& error) {
    CoreLog::error(std::string("[about] no private folder for the notices: ") + error.what());
    return std::nullopt;
  }
}

std::optional<fs::path> DezuzaAboutPanel::readOnlyLicenseCopy(const fs::path& source, const fs::path& parent) {
  const fs::path destination = parent / copyFolderName;
  // Written into the folder as the writer reaches it, every folder of the
  // copy made and written from its parent's descriptor.
  try {
    const HeldFolder into = HeldFolder::reach(parent);
    const std::string name = std::string(copyFolderName);
    // The source is checked first, so when it is missing the earlier copy stays untouched.
    if (!isPlainFolder(source) || !removeEarlierCopy(into, name)) return std::nullopt;
    // mkdirat fails if the name exists, so the copy starts in a folder made by this call. Mode
    // 0700 keeps it writable for the owner until the permissions are tightened at the end.
    if (::mkdirat(into.descriptor(), name.c_str(), 0700) != 0) return std::nullopt;
    const HeldFolder copy = into.below(name);
    std::vector<fs::path> copiedFiles;
    std::vector<fs::path> copiedFolders;
    std::error_code error;
    fs::recursive_directory_iterator walk(source, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      const fs::path relative = fs::relative(walk->path(), source);
      const auto type = walk->symlink_status(error).type();
      if (error) break;
      if (type == fs::file_type::directory) {
        // Folders come up before their contents, so the parent of a file or subfolder is already
        // there when its turn comes. Empty folders are copied as well.
        copy.below(relative, HeldFolder::Missing::create, 0700);
        copiedFolders.push_back(relative);
      } else if (type == fs::file_type::regular) {
        const HeldFolder folder = copy.below(relative.parent_path());
        folder.write(relative.filename().string(), DurableFile::read(walk->path(), {.limit = largestLicenseBytes}),
                     DurableFile::Access::published);
        copiedFiles.push_back(relative);
      } else if (type == fs::file_type::symlink) {
        walk.disable_recursion_pending();
      }
    }
    if (error) return std::nullopt;

    // Files first, then the folders from the deepest up, the copy's own last:
    // a folder made read-only early would refuse the changes below it.
    for (const auto& file : copiedFiles) {
      if (::fchmodat(copy.descriptor(), file.c_str(), 0444, 0) != 0) return std::nullopt;
    }
    // A folder's relative path is longer than that of the folder holding it, so sorting by length
    // puts "a/b" before "a". The order among unrelated folders does not matter.
    std::sort(copiedFolders.begin(), copiedFolders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    for (const auto& folder : copiedFolders) {
      if (::fchmodat(copy.descriptor(), folder.c_str(), 0555, 0) != 0) return std::nullopt;
    }
    // The copy's own folder is not in copiedFolders, since the walk does not report its starting
    // point. It is reached by name from the parent's descriptor.
    if (::fchmodat(into.descriptor(), name.c_str(), 0555, 0) != 0) return std::nullopt;
    const auto notice = copy.status(std::string(noticeFileName));
    // A source without the notice file is still copied in full, but the caller gets nothing to
    // open. The check is made on the copy, so a notice that was a link in the source also ends
    // here.
    if (!notice || !S_ISREG(notice->st_mode)) return std::nullopt;
    return destination / noticeFileName;
  } catch (const DurableFileError& error) {
    CoreLog::error(std::string("[about] the notices were not copied: ") + error.what());
    return std::nullopt;
  }
}

}  // namespace dedava::dezuza
