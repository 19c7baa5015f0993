/*
 * Works out what the trim controls show and allow from a set of inputs, and passes the user's
 * actions on through callbacks. One function computes an edge's value, range, targets and flags
 * afresh on each call, and the move, cue and use-position methods consult it before acting, so a
 * button's state and its effect follow the same rule. These methods do not write a new trim back
 * into the inputs; they only report it. A callback left empty makes its action do nothing.
 */
#include "clipeditor/dezuza_moment_inspector_trim_model.h"

#include "look/time_formatting.h"

#include <algorithm>
#include <utility>

namespace dedava::dezuza {
namespace {

// The shortest clip the ranges leave.
constexpr double kMinimumClipSeconds = 0.1;
// "Show ending" cues the clip's last two seconds.
constexpr double kEndingCueSeconds = 2;

}  // namespace

// The list is built on the first call and shared afterwards. Its two values are the ones setStep
// and stepText know, so a new step needs a change in all three.
const std::vector<DezuzaMomentInspectorTrimModel::StepChoice>& DezuzaMomentInspectorTrimModel::stepChoices() {
  static const std::vector<StepChoice> choices{{"0.1 seconds", 0.1}, {"1 second", 1.0}};
  return choices;
}

DezuzaMomentInspectorTrimModel::DezuzaMomentInspectorTrimModel(Inputs inputs, Actions actions)
    : inputs_(inputs), actions_(std::move(actions)) {}

// Any value but exactly 1.0 selects the short step; 0.5, for example, becomes 0.1.
void DezuzaMomentInspectorTrimModel::setStep(double seconds) { step_ = seconds == 1.0 ? 1.0 : 0.1; }

std::string DezuzaMomentInspectorTrimModel::stepText() const { return step_ == 1.0 ? "1 second" : "0.1 seconds"; }

DezuzaMomentInspectorTrimModel::EdgeBox DezuzaMomentInspectorTrimModel::edge(Edge which) const {
  const bool start = which == Edge::start;
  EdgeBox box;
  box.label = start ? "Clip starts at" : "Clip ends at";
  box.boundaryName = start ? "start" : "end";
  box.value = start ? inputs_.trimStart : inputs_.trimEnd;
  // Each edge stays 0.1 s from the other, as the edit session expects of its callers. With the end
  // at 8 the start may go from 0 to 7.9. The clamps keep the range from turning over: a start of
  // 59.95 in a 60 s recording gives the end 60 to 60, not 60.05 to 60.
  box.validRange = start ? DezuzaTimeRange{0, std::max(0.0, inputs_.trimEnd - kMinimumClipSeconds)}
                         : DezuzaTimeRange{std::min(inputs_.trimStart + kMinimumClipSeconds, inputs_.sourceDuration),
                                           inputs_.sourceDuration};
  // The ending cue does not go back past the clip's start: a clip from 10 to 30 cues at 28, one
  // from 10 to 11 cues at 10.
  box.cueTime = start ? inputs_.trimStart : std::max(inputs_.trimStart, inputs_.trimEnd - kEndingCueSeconds);
  box.cueTitle = start ? "Show beginning" : "Show ending";
  box.cueHelp = std::string("Cue the preview and transcript at the clip\u2019s ") +
                (start ? "beginning" : "last two seconds") + ".";
  box.canCue = inputs_.playbackAvailable;

  const std::string& name = box.boundaryName;
  // A step that would overshoot stops at the limit: a start of 0.4 with the 1 second step goes to
  // 0. At the limit the target no longer differs from the value, and the flag below turns off.
  box.earlierTarget = std::max(box.validRange.lower, box.value - step_);
  box.canMoveEarlier = box.validRange.lower < box.value;
  box.earlierHelp = "Move the clip\u2019s " + name + " " + stepText() + " earlier.";
  box.earlierAccessibleName = "Move clip " + name + " earlier";
  box.laterTarget = std::min(box.value + step_, box.validRange.upper);
  box.canMoveLater = box.validRange.upper > box.value;
  box.laterHelp = "Move the clip\u2019s " + name + " " + stepText() + " later.";
  box.laterAccessibleName = "Move clip " + name + " later";
  // The playhead must lie in this edge's own range: with the end at 8, a position of 7.95 cannot
  // become the start.
  box.canUseCurrentPosition = inputs_.playbackAvailable && box.validRange.contains(inputs_.position);
  box.useCurrentPositionHelp =
      "Set the clip\u2019s " + name + " to " + TimeFormatting::millisecondTimestamp(inputs_.position) + ".";
  box.useCurrentPositionAccessibleName = "Use current position for " + name;
  return box;
}

// Passes the value on without clamping, so callers check the range first.
void DezuzaMomentInspectorTrimModel::set(Edge which, double seconds) {
  const auto& action = which == Edge::start ? actions_.setTrimStart : actions_.setTrimEnd;
  if (action) action(seconds);
}

// Tests the flag itself, so a call made while the step is unavailable changes nothing.
void DezuzaMomentInspectorTrimModel::moveEarlier(Edge which) {
  const EdgeBox box = edge(which);
  if (box.canMoveEarlier) set(which, box.earlierTarget);
}

void DezuzaMomentInspectorTrimModel::moveLater(Edge which) {
  const EdgeBox box = edge(which);
  if (box.canMoveLater) set(which, box.laterTarget);
}

void DezuzaMomentInspectorTrimModel::useCurrentPosition(Edge which) {
  if (edge(which).canUseCurrentPosition) set(which, inputs_.position);
}

void DezuzaMomentInspectorTrimModel::cue(Edge which) {
  const EdgeBox box = edge(which);
  if (box.canCue && actions_.seek) actions_.seek(box.cueTime);
}

std::string DezuzaMomentInspectorTrimModel::lengthText() const {
  return "Length: " + TimeFormatting::millisecondTimestamp(std::max(0.0, inputs_.trimEnd - inputs_.trimStart));
}

// Compares exactly, so a difference of 0.001 s on either edge already counts as a changed trim.
bool DezuzaMomentInspectorTrimModel::canRestoreOriginal() const {
  return !(inputs_.trimStart == inputs_.defaultTrimStart && inputs_.trimEnd == inputs_.defaultTrimEnd);
}

// The callback takes no values; whoever supplies it must know the default bounds.
void DezuzaMomentInspectorTrimModel::restoreOriginal() {
  if (canRestoreOriginal() && actions_.resetTrim) actions_.resetTrim();
}

std::optional<std::string> DezuzaMomentInspectorTrimModel::exportNote() const {
  if (inputs_.trimIsExportable) return std::nullopt;
  return "To export, the clip must be at least 1 second long and inside the recording.";
}

void DezuzaMomentInspectorTrimModel::done() {
  if (actions_.done) actions_.done();
}

std::vector<DezuzaMomentInspectorTrimModel::ShortcutRow> DezuzaMomentInspectorTrimModel::shortcutRows() const {
  std::vector<ShortcutRow> rows{
      {"\u21E7I / \u21E7O", "Jump to the start / end"},
      {"\u2190 / \u2192", "Step one frame"},
      {"\u21E7\u2190 / \u21E7\u2192", "Jump one second"},
  };
  // These keys act on playback, so they are listed only when it is available.
  if (inputs_.playbackAvailable) {
    rows.push_back({"I / O", "Use the current position as start / end"});
    rows.push_back({"J K L", "Reverse / pause / forward"});
    rows.push_back({"Space", "Play / pause"});
  }
  return rows;
}

}  // namespace dedava::dezuza
