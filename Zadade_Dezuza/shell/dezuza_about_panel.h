// What the About panel shows and the open-source notices it opens: the
// build's detail, the credits line, and a read-only copy of the notices
// folder ("Licenses", with "NOTICE.txt") made afresh for each showing, so the
// notices the user opens cannot be changed through the copy. The dialog
// itself is shell/qt/dezuza_about_dialog.h.
#pragma once

#include "runtime/build_identity.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaAboutPanel {
  static constexpr std::string_view creditsLine = "Built on open-source software and openly licensed AI models.";
  // The credits' link to the notices: DezuzaBranding::acknowledgmentsMenuTitle.
  static constexpr std::string_view noticeFileName = "NOTICE.txt";
  // The read-only copy's folder inside the private temporary folder.
  static constexpr std::string_view copyFolderName = "Zareve Veduri Acknowledgments";
  // The alert when no application opened the notices.
  static constexpr std::string_view noticesRefusedTitle = "Couldn't open the notices";
  // "No application opened NOTICE.txt. Open it yourself; it is in <folder>."
  static std::string noticesRefused(const std::filesystem::path& notice);

  // "Beta", then the build number when there is one, then the commit label
  // or "unstamped build", joined by " · ".
  static std::string versionDetail(const BuildIdentity& build);

  // The notices folder of an installed program (or of the build tree):
  // <prefix>/share/zareve-veduri/Licenses beside <prefix>/bin/<program>.
  static std::filesystem::path licensesFolder(const std::filesystem::path& executable);
  // "NOTICE.txt" in the running program's notices folder, when it is a file.
  static std::optional<std::filesystem::path> noticeURL();
  static std::optional<std::filesystem::path> noticeURL(const std::filesystem::path& executable);

  // A fresh read-only copy of the notices' folder (the running program's by
  // default) in the private temporary folder; its "NOTICE.txt", or none.
  static std::optional<std::filesystem::path> readOnlyNoticeCopy(
      const std::optional<std::filesystem::path>& notice = noticeURL());
  // Copies the folder's plain files and folders (links are left out) into
  // `parent`/copyFolderName, replacing an earlier copy; files get 0444 and
  // folders 0555. Links met in an earlier copy are removed, never followed.
  // The copy's "NOTICE.txt", or none when it has none or a step failed.
  static std::optional<std::filesystem::path> readOnlyLicenseCopy(const std::filesystem::path& source,
                                                                  const std::filesystem::path& parent);
};

}  // namespace dedava::dezuza
