/*
 * Builds the actions menu of a library entry and wires its items to the screen model and to the
 * host's callbacks. fillLibraryActionsMenu asks DezuzaLibraryActionsMenu what the entry offers at
 * this moment, then adds the items from that snapshot, handing clips and reveals to the helpers
 * above it. An item whose callback is empty is still added, but disabled. The click handlers keep
 * copies of the entry, the file lists and the callbacks, yet hold the screen model by reference,
 * so the model must outlive the menu.
 */
#include "libraryscreen/qt/dezuza_library_card_menu.h"

#include "libraryscreen/dezuza_library_screen_model.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

namespace dedava::dezuza {
namespace {

QString menuText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QAction* addIdentified(QMenu& menu, std::string_view title, std::string_view identifier, std::string_view help = {}) {
  QAction* action = menu.addAction(menuText(title));
  action->setObjectName(menuText(identifier));
  // Without a help text the tooltip is left unset, and Qt then falls back to the action's own
  // text.
  if (!help.empty()) action->setToolTip(menuText(help));
  return action;
}

void addReveal(QMenu& menu, const std::string& title, const std::vector<std::filesystem::path>& files,
               const DezuzaLibraryMenuServices& services) {
  QAction* reveal =
      addIdentified(menu, title, DezuzaLibraryActionsMenu::revealIdentifier, DezuzaLibraryActionsMenu::revealHelp);
  reveal->setEnabled(static_cast<bool>(services.reveal));
  // The handler runs long after this function has returned, so it copies the paths and the
  // callback instead of keeping the references it was given.
  QObject::connect(reveal, &QAction::triggered, reveal, [files, reveal = services.reveal] {
    if (reveal) reveal(files);
  });
}

void addClipExport(QMenu& exports, const DezuzaLibraryActionsMenu::Export& item,
                   const DezuzaLibraryMenuServices& services) {
  QMenu* clip = exports.addMenu(QString::fromStdString(item.title));
  clip->setToolTipsVisible(true);
  addReveal(*clip, std::string(DezuzaLibraryActionsMenu::revealTitle), item.outputURLs, services);

  QAction* share = addIdentified(*clip, DezuzaLibraryActionsMenu::shareTitle, DezuzaLibraryActionsMenu::shareIdentifier,
                                 DezuzaLibraryActionsMenu::shareHelp);
  share->setEnabled(static_cast<bool>(services.share));
  // Sharing passes on the media file alone, while the reveal item above takes all of the export's
  // outputURLs.
  QObject::connect(share, &QAction::triggered, share,
                   [files = std::vector{item.mediaURL}, services] { shareAtPointer(files, services); });

  // The clip submenu is offered as the parent of the host's menu. A missing callback and a
  // callback that returns null end alike: a disabled item under the same title and identifier.
  QMenu* post =
      services.postMenu ? services.postMenu(item.mediaURL, QString::fromStdString(item.momentTitle), clip) : nullptr;
  if (post) {
    post->setTitle(menuText(DezuzaLibraryActionsMenu::postTitle));
    QAction* entry = clip->addMenu(post);
    entry->setObjectName(menuText(DezuzaLibraryActionsMenu::postIdentifier));
  } else {
    addIdentified(*clip, DezuzaLibraryActionsMenu::postTitle, DezuzaLibraryActionsMenu::postIdentifier)
        ->setEnabled(false);
  }
}

}  // namespace

void shareAtPointer(const std::vector<std::filesystem::path>& files, const DezuzaLibraryMenuServices& services) {
  QWidget* window = QApplication::activeWindow();
  if (!window || !services.share) return;
  // The rectangle has to be in the coordinates of the window, which is the anchor. A pointer at
  // (500, 300) on the screen over a window whose contents start at (400, 200) gives a 1 by 1
  // rectangle at (100, 100).
  const QPoint pointer = window->mapFromGlobal(QCursor::pos());
  services.share(files, window, QRect(pointer, QSize(1, 1)));
}

void fillLibraryActionsMenu(QMenu& menu, const DezuzaLibraryEntry& entry, DezuzaLibraryScreenModel& screen,
                            const DezuzaLibraryMenuServices& services) {
  const DezuzaLibraryActionsMenu actions =
      DezuzaLibraryActionsMenu::make(entry, entry.isOpenable(), screen.uiExecutor().wallNow(), screen.calendar());
  // Qt shows no action tooltips in a menu unless told to, and the setting is made for each submenu
  // separately.
  menu.setToolTipsVisible(true);

  QAction* open = addIdentified(menu, DezuzaLibraryActionsMenu::openTitle, DezuzaLibraryActionsMenu::openIdentifier);
  open->setEnabled(actions.isOpenEnabled);
  QObject::connect(open, &QAction::triggered, open, [&screen, entry] { screen.open(entry); });

  if (const auto title = actions.exportsTitle()) {
    QMenu* exports = menu.addMenu(QString::fromStdString(*title));
    exports->setToolTipsVisible(true);
    for (const DezuzaLibraryActionsMenu::Export& item : actions.exports) {
      switch (item.kind) {
        case DezuzaLibraryActionsMenu::Export::Kind::clip: addClipExport(*exports, item, services); break;
        case DezuzaLibraryActionsMenu::Export::Kind::reveal:
          addReveal(*exports, item.title, item.outputURLs, services);
          break;
        case DezuzaLibraryActionsMenu::Export::Kind::unavailable:
          exports->addAction(QString::fromStdString(item.title))->setEnabled(false);
          break;
      }
    }
  }

  menu.addSeparator();
  QAction* trash = menu.addAction(menuText(DezuzaLibraryActionsMenu::moveToTrashTitle));
  trash->setObjectName(QStringLiteral("dezuza.library.moveToTrash"));
  // Only requests the deletion; the library screen asks for confirmation while the model has a
  // pending delete.
  QObject::connect(trash, &QAction::triggered, trash, [&screen, entry] { screen.requestDelete(entry); });
}

}  // namespace dedava::dezuza
