// The About panel: the application's mark and name, its version with the
// build's detail ("Beta · 123 · abcdef012345"), and, when the open-source
// notices are at hand, the credits line with an "Acknowledgments" link that
// opens them from a fresh read-only copy.
#pragma once

#ifndef Q_MOC_RUN
#include "runtime/build_identity.h"
#endif

#include <QDialog>

#include <filesystem>
#include <optional>

namespace dedava::dezuza {

class DezuzaAboutDialog : public QDialog {
  Q_OBJECT

 public:
  // `notice`: the read-only copy's NOTICE.txt the credits link to; none: no credits.
  DezuzaAboutDialog(const BuildIdentity& build, std::optional<std::filesystem::path> notice, QWidget* parent = nullptr);

  // Shows the panel of the running build (the About menu item), bringing an
  // open one to the front; each request makes the notices' copy afresh.
  // Main thread.
  static DezuzaAboutDialog* present(QWidget* parent = nullptr);

  // Makes the read-only copy, selects its NOTICE.txt in the file manager and
  // opens it; does nothing without notices. Main thread.
  static void openNotices();

  // "Version 1.2 (Beta · 123 · abcdef012345)", or the detail alone for a
  // build without a version.
  static QString versionLine(const BuildIdentity& build);

 private:
  // Opens the notice file; an alert says so when no application took it.
  static void openNotice(const std::filesystem::path& notice);

  std::optional<std::filesystem::path> notice_;
};

}  // namespace dedava::dezuza
