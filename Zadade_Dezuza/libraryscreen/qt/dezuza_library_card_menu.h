// The session actions menu as Qt menu items: Open, the Exports submenu
// (show in the file manager, share, post), a divider and Move to Trash….
// The share menu, the posting menu and the reveal come from the host.
#pragma once

#include "libraryscreen/dezuza_library_actions_menu.h"

#include <QRect>

#include <filesystem>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace dedava::dezuza {

class DezuzaLibraryScreenModel;

struct DezuzaLibraryMenuServices {
  // Opens the share menu for the files at a rectangle of the anchor (a
  // point-sized one under the pointer); none leaves Share… inactive.
  std::function<void(const std::vector<std::filesystem::path>& files, QWidget* anchor, const QRect& rectangle)> share;
  // The "Post to…" submenu for an exported clip and its title; none leaves it inactive.
  std::function<QMenu*(const std::filesystem::path& mediaURL, const QString& title, QWidget* parent)> postMenu;
  // Shows the files that still exist in the file manager.
  std::function<void(const std::vector<std::filesystem::path>& files)> reveal;
};

// Adds the entry's actions to the menu, built now: its files looked at and its
// times taken at this moment.
void fillLibraryActionsMenu(QMenu& menu, const DezuzaLibraryEntry& entry, DezuzaLibraryScreenModel& screen,
                            const DezuzaLibraryMenuServices& services);

// Shares from the active window at the pointer; nothing without an active window.
void shareAtPointer(const std::vector<std::filesystem::path>& files, const DezuzaLibraryMenuServices& services);

}  // namespace dedava::dezuza
