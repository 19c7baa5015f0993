// The updater's headers come before Qt's, whose "slots" keyword would
// otherwise rewrite a field of the core.
#include "firstrun/qt/dezuza_update_dialogs.h"

#include "foundation/core_log.h"
#include "look/dezuza_branding.h"
#include "shell/qt/dezuza_file_manager.h"

#include <QMessageBox>
#include <QPushButton>

namespace dedava::dezuza {

namespace {
using NoticeKind = DezuzaUpdateNotice::Kind;
}

DezuzaUpdateDialogs::Desktop DezuzaUpdateDialogs::Desktop::fileManager() {
  // Told once the desktop has answered: the dialog that asked may be gone by then.
  const auto refusal = [](std::string_view title, const std::string& text) {
    // The closure runs after this call has returned, so it owns QString copies; `title` is only a
    // view and `text` a reference.
    return [title = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
            text = QString::fromStdString(text)] {
      QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
      box.setInformativeText(text);
      box.setWindowModality(Qt::ApplicationModal);
      box.setObjectName(QStringLiteral("dezuza.update.refused"));
      // exec() runs its own event loop until the box is dismissed, which is what lets the box live
      // on the stack.
      box.exec();
    };
  };
  // The braces fill Desktop in declaration order, reveal first and then open. Both have the same
  // type, so swapping them would still compile.
  return {[refusal](const std::filesystem::path& file) {
            return DezuzaFileManager::reveal({file},
                                             refusal(DezuzaUpdater::revealRefusedTitle,
                                                     DezuzaUpdater::desktopRefused(file, DezuzaUpdater::notRevealed)));
          },
          [refusal](const std::filesystem::path& file) {
            return DezuzaFileManager::open(file,
                                           refusal(DezuzaUpdater::openRefusedTitle,
                                                   DezuzaUpdater::desktopRefused(file, DezuzaUpdater::notOpened)));
          }};
}

QString DezuzaUpdateDialogs::identifier(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::upToDate: return QStringLiteral("dezuza.update.upToDate");
    case NoticeKind::available: return QStringLiteral("dezuza.update.available");
    case NoticeKind::downloaded: return QStringLiteral("dezuza.update.downloaded");
    case NoticeKind::failed: return QStringLiteral("dezuza.update.failed");
  }
  // Reached only by a value outside the four kinds; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return {};
}

// Delegates to the other constructor with a callback that holds `updater` by reference, so the
// updater must outlive these dialogs.
DezuzaUpdateDialogs::DezuzaUpdateDialogs(DezuzaUpdater& updater, QWidget* window, Desktop desktop)
    : DezuzaUpdateDialogs([&updater](const UpdateRelease& release) { updater.download(release); }, window,
                          std::move(desktop)) {
  // The updater keeps this presenter and may call it after the dialogs are destroyed. The QPointer
  // is null by then and the notice is dropped.
  updater.setPresenter([dialogs = QPointer<DezuzaUpdateDialogs>(this)](const DezuzaUpdateNotice& notice) {
    if (dialogs) dialogs->show(notice);
  });
}

DezuzaUpdateDialogs::DezuzaUpdateDialogs(std::function<void(const UpdateRelease&)> download, QWidget* window,
                                         Desktop desktop)
    : QObject(window), download_(std::move(download)), window_(window), desktop_(std::move(desktop)) {}

// An open box is a child of the window, not of this object, so it has to be removed here.
// deleteLater() leaves it alive until control is back in the event loop, in case one of its own
// signals is still being handled.
DezuzaUpdateDialogs::~DezuzaUpdateDialogs() {
  if (current_) current_->deleteLater();
}

// Shows one box at a time: a new notice closes the box before it. The call returns at once, and
// the user's choice arrives later through the button connections, so these capture copies and not
// `notice`.
void DezuzaUpdateDialogs::show(const DezuzaUpdateNotice& notice) {
  if (current_) current_->close();
  auto* box = new QMessageBox(window_);
  // Closing deletes the box, which clears the QPointer `current_`; current() then returns null
  // without any bookkeeping here.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->setObjectName(identifier(notice.kind));
  box->setWindowTitle(QString::fromUtf8(DezuzaBranding::productName.data()));
  box->setText(QString::fromStdString(notice.title));
  box->setInformativeText(QString::fromStdString(notice.message));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  switch (notice.kind) {
    case NoticeKind::upToDate:
      box->setIcon(QMessageBox::Information);
      box->setStandardButtons(QMessageBox::Ok);
      break;
    case NoticeKind::failed:
      box->setIcon(QMessageBox::Warning);
      box->setStandardButtons(QMessageBox::Ok);
      break;
    case NoticeKind::available: {
      box->setIcon(QMessageBox::Information);
      // Detailed text makes Qt add a button that unfolds it, so empty notes are left out.
      if (notice.release && !notice.release->notes.empty()) {
        box->setDetailedText(QString::fromStdString(notice.release->notes));
      }
      QPushButton* download = box->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
      download->setObjectName(QStringLiteral("dezuza.update.download"));
      // As the only button with the reject role, this one is also what Escape and closing the
      // window stand for. Without it Qt would find no escape button, and the close() at the top of
      // show() would be ignored.
      box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
      box->setDefaultButton(download);
      const UpdateRelease release = notice.release.value_or(UpdateRelease{});
      // With `this` as context the connection ends with the dialogs object, so the captured
      // pointer cannot be used after it is gone.
      connect(download, &QPushButton::clicked, this, [this, release] {
        if (download_) download_(release);
      });
      break;
    }
    case NoticeKind::downloaded: {
      box->setIcon(QMessageBox::Information);
      // The verified file is shown at once; opening it is the user's choice.
      if (desktop_.reveal && !desktop_.reveal(notice.file)) {
        CoreLog::info("[updates] the file manager could not show " + notice.file.string());
      }
      QPushButton* open = box->addButton(QStringLiteral("Open"), QMessageBox::AcceptRole);
      open->setObjectName(QStringLiteral("dezuza.update.open"));
      box->addButton(QStringLiteral("Done"), QMessageBox::RejectRole);
      box->setDefaultButton(open);
      connect(open, &QPushButton::clicked, this, [this, file = notice.file] {
        if (desktop_.open && !desktop_.open(file)) {
          CoreLog::info("[updates] no application opened " + file.string());
        }
      });
      break;
    }
  }
  // Replaces the pointer to the previous box, which may still be waiting for its deferred
  // deletion.
  current_ = box;
  box->show();
}

// Reads the enabled state once at construction and again whenever the updater notifies. Both
// lambdas hold the updater by reference, so it must outlive the action.
DezuzaCheckForUpdatesAction::DezuzaCheckForUpdatesAction(DezuzaUpdater& updater, QObject* parent)
    : QAction(QString::fromUtf8(DezuzaUpdater::checkCommandTitle.data()), parent) {
  setObjectName(QStringLiteral("dezuza.checkForUpdates"));
  setEnabled(updater.canCheckForUpdates());
  observation_ = updater.observe([this, &updater] { setEnabled(updater.canCheckForUpdates()); });
  connect(this, &QAction::triggered, this, [&updater] { updater.checkForUpdates(); });
}

}  // namespace dedava::dezuza
