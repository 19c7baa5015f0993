/*
 * Turns key presses into editor actions and holds the limits for setting a clip's boundaries. A
 * key code first becomes one of a few known keys, then that key with its modifiers becomes an
 * action or nothing. The functions keep no state, so the result depends on the arguments alone.
 */
#include "shell/dezuza_editor_key_router.h"

#include "foundation/format.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

std::string DezuzaEditorKeyAction::description() const {
  using K = Kind;
  switch (kind) {
    case K::stepFrame: return "stepFrame(" + formatInteger(amount) + ")";
    case K::jumpSeconds: return "jumpSeconds(" + formatInteger(amount) + ")";
    case K::playPause: return "playPause";
    case K::shuttleReverse: return "shuttleReverse";
    case K::pause: return "pause";
    case K::shuttleForward: return "shuttleForward";
    case K::setIn: return "setIn";
    case K::setOut: return "setOut";
    case K::seekToIn: return "seekToIn";
    case K::seekToOut: return "seekToOut";
  }
  return "unknown";
}

// XKB key codes are the Linux input codes plus 8, so space, 57 there, is 65 here. They name
// positions on the keyboard rather than letters, so the keys stay in place under another layout.
std::optional<DezuzaEditorKey> DezuzaEditorKeyRouter::keyFromXkbKeyCode(std::uint32_t keyCode) {
  switch (keyCode) {
    case 65: return DezuzaEditorKey::space;
    case 44: return DezuzaEditorKey::j;
    case 45: return DezuzaEditorKey::k;
    case 46: return DezuzaEditorKey::l;
    case 31: return DezuzaEditorKey::i;
    case 32: return DezuzaEditorKey::o;
    case 113: return DezuzaEditorKey::leftArrow;
    case 114: return DezuzaEditorKey::rightArrow;
    default: return std::nullopt;
  }
}

std::optional<DezuzaEditorKeyAction> DezuzaEditorKeyRouter::action(std::optional<DezuzaEditorKey> key,
                                                                   DezuzaKeyModifiers modifiers,
                                                                   bool textEntryOrSheet) {
  using A = DezuzaEditorKeyAction;
  if (textEntryOrSheet || !key) return std::nullopt;
  // Combinations with these modifiers are left unhandled, so Ctrl+J does not start reverse
  // playback.
  if (modifiers.control || modifiers.alt || modifiers.meta) return std::nullopt;
  const bool shift = modifiers.shift;
  switch (*key) {
    // With Shift, space and J, K, L give nothing, while the keys below switch to a second action.
    case DezuzaEditorKey::space: return shift ? std::nullopt : std::optional(A::playPause());
    case DezuzaEditorKey::j: return shift ? std::nullopt : std::optional(A::shuttleReverse());
    case DezuzaEditorKey::k: return shift ? std::nullopt : std::optional(A::pause());
    case DezuzaEditorKey::l: return shift ? std::nullopt : std::optional(A::shuttleForward());
    case DezuzaEditorKey::i: return shift ? A::seekToIn() : A::setIn();
    case DezuzaEditorKey::o: return shift ? A::seekToOut() : A::setOut();
    case DezuzaEditorKey::leftArrow: return shift ? A::jumpSeconds(-1) : A::stepFrame(-1);
    case DezuzaEditorKey::rightArrow: return shift ? A::jumpSeconds(1) : A::stepFrame(1);
  }
  return std::nullopt;
}

bool DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(const std::optional<std::string>& lastError,
                                                           const std::optional<std::filesystem::path>& sourceURL,
                                                           const std::optional<std::filesystem::path>& currentURL) {
  // Both paths must be present and equal as written; the comparison does not look at the disk.
  return !lastError && sourceURL && currentURL && *sourceURL == *currentURL;
}

double DezuzaEditorTransportMath::settingIn(double proposedSeconds, double currentOutSeconds,
                                            double sourceDurationSeconds) {
  // The In point must stay before both the Out point and the end of the source. With Out at 20 and
  // a source of 15 seconds, the cap is 15. A negative duration counts as zero.
  const double cap = std::min(currentOutSeconds, std::max(0.0, sourceDurationSeconds));
  // Leaves room for the shortest clip. If the cap is smaller than that, the latest In is 0 rather
  // than a negative time.
  const double latestIn = std::max(0.0, cap - shortestClipSeconds);
  // Needed before the clamp: comparisons with NaN are false, so std::max and std::min would hand
  // it through unchanged.
  if (std::isnan(proposedSeconds)) return 0.0;
  return std::min(std::max(proposedSeconds, 0.0), latestIn);
}

}  // namespace dedava::dezuza
