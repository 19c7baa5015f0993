// The precise-timing popover without drawing: each edge's valid range, the
// nudges by the chosen step, taking the player's position, cueing the
// player at the clip's beginning or ending, restoring the clip's own bounds,
// and every text and enabled flag the popover shows.
//
// Like the other trim controls it never changes the edit: it calls the
// actions its caller hands in, and the caller applies each as one undo step
// and rebuilds the popover with the new trim. Times are positions in the
// whole recording, in seconds. Main thread only.
#pragma once

#include "clipeditor/dezuza_precise_time_field_model.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaMomentInspectorTrimModel {
 public:
  struct Inputs {
    double trimStart = 0;
    double trimEnd = 0;
    double sourceDuration = 0;
    double position = 0;          // the player's
    double defaultTrimStart = 0;  // the clip's own proposed bounds
    double defaultTrimEnd = 0;
    // At least 1 second long inside the recording.
    bool trimIsExportable = true;
    // The player shows this clip's recording without an error.
    bool playbackAvailable = false;
    bool operator==(const Inputs&) const = default;
  };

  struct Actions {
    std::function<void(double)> setTrimStart;
    std::function<void(double)> setTrimEnd;
    std::function<void()> resetTrim;
    std::function<void(double)> seek;  // cues the player and the transcript
    std::function<void()> done;
  };

  enum class Edge { start, end };

  // One edge box: what it shows and what its buttons would do.
  struct EdgeBox {
    std::string label;         // "Clip starts at"
    std::string boundaryName;  // "start"
    double value = 0;
    DezuzaTimeRange validRange;
    double cueTime = 0;
    std::string cueTitle;  // "Show beginning", "Show ending"
    std::string cueHelp;
    bool canCue = false;
    double earlierTarget = 0;
    bool canMoveEarlier = false;
    std::string earlierHelp;
    std::string earlierAccessibleName;
    double laterTarget = 0;
    bool canMoveLater = false;
    std::string laterHelp;
    std::string laterAccessibleName;
    bool canUseCurrentPosition = false;
    std::string useCurrentPositionHelp;
    std::string useCurrentPositionAccessibleName;
  };

  struct ShortcutRow {
    std::string keys;
    std::string action;
    bool operator==(const ShortcutRow&) const = default;
  };

  // The step menu's items, in order.
  struct StepChoice {
    std::string title;
    double seconds;
  };
  static const std::vector<StepChoice>& stepChoices();

  static constexpr std::string_view title = "Precise timing";
  static constexpr std::string_view note =
      "Times are positions in the full recording. Every change is saved; use Undo to take it back.";
  static constexpr std::string_view stepMenuTitle = "Move each edge by";
  static constexpr std::string_view restoreTitle = "Restore original";
  static constexpr std::string_view restoreHelp =
      "Restore this clip\u2019s original beginning and ending. This can be undone.";
  static constexpr std::string_view shortcutsTitle = "Keyboard shortcuts";
  static constexpr std::string_view shortcutsNote = "Use these in the editor, outside this popover and text fields.";

  DezuzaMomentInspectorTrimModel(Inputs inputs, Actions actions);

  const Inputs& inputs() const { return inputs_; }
  // The caller rebuilds the popover with these after every change.
  void setInputs(Inputs inputs) { inputs_ = inputs; }

  // The nudge size: 0.1 s when the popover opens, or 1 s.
  double step() const { return step_; }
  void setStep(double seconds);
  // "1 second" at exactly 1, else "0.1 seconds".
  std::string stepText() const;

  EdgeBox edge(Edge edge) const;
  // Each does nothing when its button is disabled.
  void moveEarlier(Edge edge);
  void moveLater(Edge edge);
  void useCurrentPosition(Edge edge);
  void cue(Edge edge);
  // The edge's own setter, for its time field.
  void set(Edge edge, double seconds);

  // "Length: 00:12.500", 0 for a reversed trim.
  std::string lengthText() const;
  // Enabled once the trim differs from the proposed bounds.
  bool canRestoreOriginal() const;
  void restoreOriginal();
  // The red note while the trim cannot be exported.
  std::optional<std::string> exportNote() const;
  void done();

  // The editor's shortcuts; the last three only with playback.
  std::vector<ShortcutRow> shortcutRows() const;

 private:
  Inputs inputs_;
  Actions actions_;
  double step_ = 0.1;
};

}  // namespace dedava::dezuza
