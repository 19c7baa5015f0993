// The update notices as the window's dialogs, each non-modal: "You're up to
// date"; a newer release with its notes and "Download" / "Not Now"; a
// downloaded and verified file, shown in the file manager at once, with
// "Open" (the system's handler for the file) / "Done"; a failure with its
// message. And "Check for Updates…", the menu command, enabled while a check
// can start.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_updater.h"

#include <QAction>
#include <QObject>
#include <QMessageBox>
#include <QPointer>

#include <filesystem>
#include <functional>

class QWidget;

namespace dedava::dezuza {

class DezuzaUpdateDialogs : public QObject {
  Q_OBJECT
 public:
  // How files are shown and opened (the file manager's in the application).
  struct Desktop {
    std::function<bool(const std::filesystem::path&)> reveal;
    std::function<bool(const std::filesystem::path&)> open;
    static Desktop fileManager();
  };
  // The dialogs' identifiers: "dezuza.update.<upToDate|available|downloaded|failed>".
  static QString identifier(DezuzaUpdateNotice::Kind kind);

  // Shows the updater's notices over `window`; accepting an offer asks the
  // updater to download it.
  DezuzaUpdateDialogs(DezuzaUpdater& updater, QWidget* window, Desktop desktop = Desktop::fileManager());
  // Without an updater: `download` is asked for an accepted offer.
  DezuzaUpdateDialogs(std::function<void(const UpdateRelease&)> download, QWidget* window, Desktop desktop);
  ~DezuzaUpdateDialogs() override;

  void show(const DezuzaUpdateNotice& notice);
  // The dialog shown last, while it is open.
  QMessageBox* current() const { return current_; }

 private:
  std::function<void(const UpdateRelease&)> download_;
  QPointer<QWidget> window_;
  Desktop desktop_;
  QPointer<QMessageBox> current_;
};

// "Check for Updates…": enabled while the updater can start a check.
class DezuzaCheckForUpdatesAction : public QAction {
  Q_OBJECT
 public:
  DezuzaCheckForUpdatesAction(DezuzaUpdater& updater, QObject* parent = nullptr);

 private:
  ObservationToken observation_;
};

}  // namespace dedava::dezuza
