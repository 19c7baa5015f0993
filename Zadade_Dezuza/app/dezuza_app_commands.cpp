/*
 * Builds the application's menus as plain data from the state in Inputs, and finds entries in them
 * again. An item holds its title, command, shortcut and whether it is enabled or checked; nothing
 * here carries a command out. Small helpers fill single items, menus puts them in display order,
 * and find searches the result, submenus included. The menus show the state at the time of the
 * call, so they have to be built anew once it changes.
 */
#include "app/dezuza_app_commands.h"

#include "look/dezuza_branding.h"
#include "firstrun/dezuza_updater.h"

namespace dedava::dezuza {

namespace {

using Command = DezuzaAppCommands::Command;
using Item = DezuzaAppCommands::Item;

Item item(std::string title, Command command, bool enabled = true, std::string shortcut = {}) {
  Item made;
  made.title = std::move(title);
  made.command = command;
  made.enabled = enabled;
  made.shortcut = std::move(shortcut);
  return made;
}

// A divider is an Item with nothing set, so whatever shows the menus has to recognise it by Item's
// default values.
Item divider() { return Item{}; }

// These entries share one command and are told apart by editorAction. Their key stands in the
// title, and the shortcut stays empty.
Item editorCommand(std::string title, DezuzaEditorKeyAction action, bool enabled) {
  Item made = item(std::move(title), Command::editor, enabled);
  made.editorAction = action;
  return made;
}

Item appearanceChoice(std::string title, std::string value, const std::optional<std::string>& stored) {
  Item made = item(std::move(title), Command::appearance);
  made.value = value;
  // No stored choice counts as "system", so "Follow System" is checked. A stored value other than
  // the three offered checks none. value is copied above, not moved, because it is compared here.
  made.checked = stored.value_or("system") == value;
  return made;
}

// Searches depth first, an item before its submenu. A missing editorAction or an empty value
// matches anything, so searching for Command::editor alone gives the first editor entry. The
// pointer leads into items and is valid only as long as that vector is unchanged.
const Item* findIn(const std::vector<Item>& items, Command command,
                   const std::optional<DezuzaEditorKeyAction>& editorAction, const std::string& value) {
  for (const auto& each : items) {
    if (each.command == command && (!editorAction || each.editorAction == editorAction) &&
        (value.empty() || each.value == value)) {
      return &each;
    }
    if (const Item* found = findIn(each.submenu, command, editorAction, value)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<DezuzaAppCommands::Menu> DezuzaAppCommands::menus(const Inputs& in) {
  // An unknown editor state counts as not available, so the editor entries are then disabled but
  // still listed.
  const bool editor = in.editorAvailable.value_or(false);
  std::vector<Menu> menus;

  menus.push_back(
      {"File",
       {item("Open Recording\u2026", Command::openRecording, in.hasSessionModel && !in.isLeavingSession, "Ctrl+O"),
        item("Back to Library", Command::backToLibrary, in.hasSessionModel && in.hasFlow && !in.isLeavingSession,
             "Ctrl+Shift+L"),
        divider(),
        item("Locate Missing Recordings\u2026", Command::locateMissingRecordings,
             in.hasSessionModel && in.canLocateRecordings),
        divider(), item("Quit", Command::quit, true, "Ctrl+Q")}});

  menus.push_back({"Edit",
                   {item(in.undoTitle, Command::undo, in.canUndo, "Ctrl+Z"),
                    item(in.redoTitle, Command::redo, in.canRedo, "Ctrl+Shift+Z"), divider(),
                    editorCommand("Set Start at Playhead \u2014 I", DezuzaEditorKeyAction::setIn(), editor),
                    editorCommand("Set End at Playhead \u2014 O", DezuzaEditorKeyAction::setOut(), editor), divider(),
                    item("Remove Clip", Command::removeClip, in.canRemoveClip), divider(),
                    item("Settings\u2026", Command::settings, true, "Ctrl+,")}});

  // The parent entry carries no command of its own; the choices in its submenu do.
  Item appearance = item("Appearance", Command::none);
  appearance.submenu = {appearanceChoice("Follow System", "system", in.appearance),
                        appearanceChoice("Light", "light", in.appearance),
                        appearanceChoice("Dark", "dark", in.appearance)};
  menus.push_back({"View",
                   {item(in.sidebarVisible ? "Hide Sidebar" : "Show Sidebar", Command::toggleSidebar,
                         in.hasSessionModel && in.hasFlow, "Ctrl+Alt+S"),
                    item(!in.hasSessionModel || in.inspectorShown ? "Hide Clip Settings" : "Show Clip Settings",
                         Command::toggleClipSettings, editor, "Ctrl+Alt+I"),
                    divider(), appearance}});

  menus.push_back(
      {"Playback",
       {editorCommand("Play / Pause \u2014 Space", DezuzaEditorKeyAction::playPause(), editor), divider(),
        editorCommand("Shuttle Reverse \u2014 J", DezuzaEditorKeyAction::shuttleReverse(), editor),
        editorCommand("Pause \u2014 K", DezuzaEditorKeyAction::pause(), editor),
        editorCommand("Shuttle Forward 1\u00d7 / 2\u00d7 / 4\u00d7 \u2014 L", DezuzaEditorKeyAction::shuttleForward(),
                      editor),
        divider(), editorCommand("Jump to Start \u2014 Shift+I", DezuzaEditorKeyAction::seekToIn(), editor),
        editorCommand("Jump to End \u2014 Shift+O", DezuzaEditorKeyAction::seekToOut(), editor),
        editorCommand("Previous Frame \u2014 \u2190", DezuzaEditorKeyAction::stepFrame(-1), editor),
        editorCommand("Next Frame \u2014 \u2192", DezuzaEditorKeyAction::stepFrame(1), editor),
        editorCommand("Back One Second \u2014 Shift+\u2190", DezuzaEditorKeyAction::jumpSeconds(-1), editor),
        editorCommand("Forward One Second \u2014 Shift+\u2192", DezuzaEditorKeyAction::jumpSeconds(1), editor)}});

  Menu help{"Help", {item("About " + std::string(DezuzaBranding::productName), Command::about)}};
  // This entry and the next are left out altogether when not available, so find returns nothing
  // for them. With an updater present the entry is listed, and canCheckForUpdates decides whether
  // it is enabled.
  if (in.updaterAvailable) {
    help.items.push_back(
        item(std::string(DezuzaUpdater::checkCommandTitle), Command::checkForUpdates, in.canCheckForUpdates));
  }
  if (in.noticesAvailable) {
    help.items.push_back(
        item(std::string(DezuzaBranding::acknowledgmentsMenuTitle) + "\u2026", Command::acknowledgments));
  }
  menus.push_back(std::move(help));
  return menus;
}

// Returns a copy, so the result stays valid after the menus are gone. Looking for
// Command::appearance with the value "dark" passes File and Edit and ends in the submenu under
// View.
std::optional<DezuzaAppCommands::Item> DezuzaAppCommands::find(const std::vector<Menu>& menus, Command command,
                                                               std::optional<DezuzaEditorKeyAction> editorAction,
                                                               const std::string& value) {
  for (const auto& menu : menus) {
    if (const Item* found = findIn(menu.items, command, editorAction, value)) return *found;
  }
  return std::nullopt;
}

}  // namespace dedava::dezuza
