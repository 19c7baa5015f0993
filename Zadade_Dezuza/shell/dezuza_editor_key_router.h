// Single keys that drive playback and trimming while a clip is open, as in a
// video editor: Space plays or pauses; J, K, L shuttle back, pause, shuttle
// forward; I and O set the In and Out points (with Shift: go to them); the
// arrows step one frame (with Shift: one second).
//
// Keys are physical positions, not characters, so the same keys work with
// any keyboard layout: the window system's key code when there is one (X11
// and Wayland give XKB key codes), else the toolkit's key.
#pragma once

#include "shell/dezuza_editor_key_action.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dedava::dezuza {

enum class DezuzaEditorKey { space, j, k, l, i, o, leftArrow, rightArrow };

struct DezuzaKeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;     // Alt, and AltGr (the group switch)
  bool meta = false;    // the Super ("Windows") key
  bool keypad = false;  // the key is on the numeric pad (arrows may be)
};

struct DezuzaEditorKeyRouter {
  // XKB key codes (X11, Wayland) of the keys: Space 65, J 44, K 45, L 46,
  // I 31, O 32, Left 113, Right 114. Any other code is no editor key.
  static std::optional<DezuzaEditorKey> keyFromXkbKeyCode(std::uint32_t keyCode);

  // None while text is typed or a dialog covers the window, whenever Control,
  // Alt or Meta is held (Shift and the keypad flag count), for Shift with
  // Space, J, K or L, and for no key.
  static std::optional<DezuzaEditorKeyAction> action(std::optional<DezuzaEditorKey> key, DezuzaKeyModifiers modifiers,
                                                     bool textEntryOrSheet);
};

// Transport rules the clip editing screen applies.
struct DezuzaEditorTransportMath {
  // In and Out may be taken from the live playhead only without a player
  // error, with a source recording, while the player shows that recording.
  static bool canSetBoundaryFromPlayhead(const std::optional<std::string>& lastError,
                                         const std::optional<std::filesystem::path>& sourceURL,
                                         const std::optional<std::filesystem::path>& currentURL);

  // The In point to use for a proposed time: at least 0, and at least 0.1 s
  // before the Out point capped at the source's duration (a negative
  // duration counting as 0). All in seconds. A proposed time that is not a
  // number gives 0.
  static double settingIn(double proposedSeconds, double currentOutSeconds, double sourceDurationSeconds);

  static constexpr double shortestClipSeconds = 0.1;
};

}  // namespace dedava::dezuza
