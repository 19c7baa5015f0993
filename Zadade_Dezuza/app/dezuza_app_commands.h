// The program's menus as plain data, worked out from what is current: the
// session model's state, what the active window publishes (a clip editor
// taking editor commands, the selected clip's remove action), the update
// wrapper and the stored appearance. The menu bar draws it and carries out
// the chosen command; nothing here keeps state.
//
// File: Open Recording… (Ctrl+O), Back to Library (Ctrl+Shift+L), Locate
// Missing Recordings…, Quit (Ctrl+Q). Edit: Undo, Redo, Set Start/End at
// Playhead, Remove Clip, Settings… (Ctrl+,). View: the sidebar, the clip
// settings toggle (Ctrl+Alt+I), Appearance. Playback: the editor commands.
// Help: About, Check for Updates… (only with an updater), Acknowledgments…
// (only when the notices are at hand).
#pragma once

#include "shell/dezuza_editor_key_action.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaAppCommands {
  DezuzaAppCommands() = delete;

  enum class Command {
    none,  // a divider or a submenu
    openRecording,
    backToLibrary,
    locateMissingRecordings,
    quit,
    undo,
    redo,
    removeClip,
    settings,
    toggleSidebar,
    toggleClipSettings,
    appearance,  // `value` holds the choice's stored text
    editor,      // `editorAction` holds the action
    about,
    checkForUpdates,
    acknowledgments,
  };

  struct Item {
    std::string title;     // empty for a divider
    std::string shortcut;  // the key sequence in portable text ("Ctrl+Shift+L"); empty for none
    Command command = Command::none;
    bool enabled = true;
    std::optional<bool> checked;  // a checkable item's state
    std::optional<DezuzaEditorKeyAction> editorAction;
    std::string value;
    std::vector<Item> submenu;

    bool isDivider() const { return title.empty(); }
  };

  struct Menu {
    std::string title;
    std::vector<Item> items;
  };

  struct Inputs {
    bool hasSessionModel = false;
    bool isLeavingSession = false;
    bool hasFlow = false;
    bool inspectorShown = true;
    bool canLocateRecordings = false;
    std::optional<bool> editorAvailable;  // none counts as false
    bool canRemoveClip = false;
    bool canUndo = false;
    bool canRedo = false;
    // The Edit menu's titles naming the step ("Undo Set Clip Range").
    std::string undoTitle = "Undo";
    std::string redoTitle = "Redo";
    bool sidebarVisible = true;
    bool updaterAvailable = false;
    bool canCheckForUpdates = false;
    bool noticesAvailable = false;
    std::optional<std::string> appearance;  // the stored text, as stored
  };

  static std::vector<Menu> menus(const Inputs& inputs);

  // The item carrying the command (and, for editor commands and appearance
  // choices, the value) in the menus; none when absent.
  static std::optional<Item> find(const std::vector<Menu>& menus, Command command,
                                  std::optional<DezuzaEditorKeyAction> editorAction = std::nullopt,
                                  const std::string& value = {});
};

}  // namespace dedava::dezuza
