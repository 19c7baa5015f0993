/*
 * Keeps the stretch of recording a track shows and turns pointer drags on it into seeks and trim
 * reports. setInputs() compares the new inputs with the previous ones and moves window_ where
 * needed; drawing and labels read activeWindow(), while hit testing and drags use the geometry
 * passed in. A drag runs from dragChanged() through applyDrag() to dragEnded(), and while
 * dragTarget_ is set, scope changes and the recentring for position or trim changes are held off.
 * Handles are placed from inputs_, so a dragged one moves only once the owner returns the new trim
 * through setInputs().
 */
#include "clipeditor/dezuza_trim_timeline_model.h"

#include "look/dezuza_setting_writes.h"
#include "look/time_formatting.h"
#include "runtime/settings_store.h"
#include "transcript/timecode.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dedava::dezuza {

namespace {

bool within(double t, const DezuzaTrimTimelineWindow& window) { return window.start <= t && t <= window.end; }

DezuzaTrimTimelineWindow windowOf(const DezuzaTrimTimelineGeometry& geometry) {
  return {geometry.windowStart, geometry.windowEnd};
}

std::string_view edgeWord(DezuzaMomentEditor::TrimBoundary boundary) {
  return boundary == DezuzaMomentEditor::TrimBoundary::outPoint ? "End" : "Start";
}

}  // namespace

bool DezuzaTimelineScopeSetting::persisted(const SettingsStore& settings) {
  return settings.string(std::string(defaultsKey)) == "true";
}

void DezuzaTimelineScopeSetting::store(SettingsStore& settings, bool fullRecording, SettingsStore::Refusal refusal) {
  settings.setString(std::string(defaultsKey), fullRecording ? "true" : "false", refusal);
}

DezuzaTrimTimelineModel::DezuzaTrimTimelineModel(SettingsStore& settings, Callbacks callbacks)
    : settings_(settings),
      callbacks_(std::move(callbacks)),
      fullRecording_(DezuzaTimelineScopeSetting::persisted(settings)) {}

double DezuzaTrimTimelineModel::sourceLength() const { return std::max(inputs_.sourceDuration, 0.0); }

void DezuzaTrimTimelineModel::setInputs(Inputs inputs) {
  // Swapped in first, because the window helpers called below read inputs_ and must see the new
  // values.
  const Inputs previous = std::exchange(inputs_, std::move(inputs));
  // Another clip gets a fresh window around its trim alone; the remaining comparisons would set
  // its values against those of a different clip.
  if (!shown_ || previous.momentID != inputs_.momentID) {
    shown_ = true;
    recentre(std::nullopt);
    return;
  }
  if (previous.restorationGeneration != inputs_.restorationGeneration) recentre(std::nullopt);
  // Tested after a possible restoration recentre, so it judges the window now in force. Leaving
  // the window widens it to take in the position as well as the clip.
  if (previous.position != inputs_.position && !isDragging() && inputs_.position &&
      !within(*inputs_.position, activeWindow())) {
    recentre(inputs_.position);
  }
  // A margin of 0 recentres only when an edge has left the window, so small trim changes do not
  // shift the track.
  if (previous.trimStart != inputs_.trimStart || previous.trimEnd != inputs_.trimEnd) recentreIfNeededAfterTrim(0);
}

void DezuzaTrimTimelineModel::setFullRecording(bool fullRecording) {
  if (isDragging() || fullRecording == fullRecording_) return;
  fullRecording_ = fullRecording;
  DezuzaSettingWrites::keep(settings_, DezuzaTimelineScopeSetting::defaultsKey, [&](SettingsStore::Refusal refusal) {
    DezuzaTimelineScopeSetting::store(settings_, fullRecording, refusal);
  });
  // Sets the Clip window in either scope; while the whole recording is shown, activeWindow()
  // ignores it.
  recentre(inputs_.position);
}

DezuzaTrimTimelineWindow DezuzaTrimTimelineModel::clipWindow(std::optional<double> including) const {
  const double length = sourceLength();
  const double trimStart = inputs_.trimStart;
  const double trimEnd = inputs_.trimEnd;
  const double lo = std::min(trimStart, trimEnd);
  const double hi = std::max(trimStart, trimEnd);
  // Beyond the fixed margin each side gets 75% of the clip's length: a clip at 100 to 130 has a
  // margin of 22.5 and the window 77.5 to 152.5, with the clip filling 40% of it. A reversed trim
  // has a negative length and keeps the fixed margin.
  double margin = contextMarginSeconds;
  if (trimEnd - trimStart >= 0 && 0.75 * (trimEnd - trimStart) > contextMarginSeconds) {
    margin = 0.75 * (trimEnd - trimStart);
  }
  double start = lo - margin;
  double end = hi + margin;
  if (including) {
    // The same margin goes around the extra time: for that clip and a position of 200, the window
    // ends at 222.5 if the recording is long enough.
    start = std::min(start, *including - margin);
    end = std::max(end, *including + margin);
  }
  // The window is cut at the recording's ends, not shifted: a clip at 5 to 15 shows 0 to 35. A
  // trim at 100 to 110 in a recording of 60 seconds leaves 80 to 60, which is empty, so the whole
  // recording is shown.
  start = std::max(start, 0.0);
  end = std::min(end, length);
  if (start < end) return {start, end};
  return {0, length};
}

DezuzaTrimTimelineWindow DezuzaTrimTimelineModel::activeWindow() const {
  if (fullRecording_) return {0, sourceLength()};
  // The fallback serves calls made before the first setInputs(), when no window is stored.
  return window_.value_or(clipWindow());
}

void DezuzaTrimTimelineModel::recentre(std::optional<double> including) { window_ = clipWindow(including); }

void DezuzaTrimTimelineModel::recentreIfNeededAfterTrim(double edgeMarginSeconds) {
  if (isDragging()) return;
  const DezuzaTrimTimelineWindow window = activeWindow();
  if (!within(inputs_.trimStart, window) || !within(inputs_.trimEnd, window)) {
    recentre(std::nullopt);
    return;
  }
  if (!(edgeMarginSeconds > 0)) return;
  const double lo = std::min(inputs_.trimStart, inputs_.trimEnd);
  const double hi = std::max(inputs_.trimStart, inputs_.trimEnd);
  // An edge counts as inner only if the recording goes on beyond it. At 0 or at the recording's
  // end there is nothing further to reveal, so a clip resting there causes no recentring.
  const bool nearInnerStart = window.start > 0 && lo - window.start <= edgeMarginSeconds;
  const bool nearInnerEnd = window.end < inputs_.sourceDuration && window.end - hi <= edgeMarginSeconds;
  if (nearInnerStart || nearInnerEnd) recentre(std::nullopt);
}

DezuzaTrimTimelineGeometry DezuzaTrimTimelineModel::geometry(double width) const {
  const DezuzaTrimTimelineWindow window = activeWindow();
  return {inputs_.sourceDuration, width, window.start, window.end};
}

double DezuzaTrimTimelineModel::xForTime(double seconds, const DezuzaTrimTimelineWindow& window, double width) {
  const double span = window.end - window.start;
  // Written as a negated comparison so that a NaN span or width also returns 0 and never reaches
  // the division.
  if (!(span > 0) || !(width > 0)) return 0;
  // A time that is no number sits at the window's start.
  const double clamped = std::isnan(seconds) ? window.start : std::min(std::max(seconds, window.start), window.end);
  return width * (clamped - window.start) / span;
}

double DezuzaTrimTimelineModel::timeForX(double x, const DezuzaTrimTimelineWindow& window, double width) {
  const double span = window.end - window.start;
  if (!(span > 0) || !(width > 0)) return 0;
  // min and max would let a NaN x through, so it is replaced by the left end first.
  const double column = std::isnan(x) ? 0 : std::min(std::max(x, 0.0), width);
  return window.start + span * column / width;
}

DezuzaTrimTimelineTarget DezuzaTrimTimelineModel::targetAt(double pressX,
                                                           const DezuzaTrimTimelineGeometry& geometry) const {
  if (!handlesAreLive()) return DezuzaTrimTimelineTarget::body;
  const DezuzaTrimTimelineWindow window = windowOf(geometry);
  // xForTime() clamps, so a handle whose time lies outside the window is grabbed at the track's
  // nearer end.
  const double inX = xForTime(inputs_.trimStart, window, geometry.width);
  const double outX = xForTime(inputs_.trimEnd, window, geometry.width);
  const double distanceIn = std::abs(pressX - inX);
  const double distanceOut = std::abs(pressX - outX);
  if (distanceIn > handleGrabDistance) {
    return distanceOut <= handleGrabDistance ? DezuzaTrimTimelineTarget::outHandle : DezuzaTrimTimelineTarget::body;
  }
  // With both handles in reach the nearer one wins and a tie goes to the in handle. For handles at
  // 100 and 120, a press at 110 takes in and one at 112 takes out.
  return distanceOut <= handleGrabDistance && distanceOut < distanceIn ? DezuzaTrimTimelineTarget::outHandle
                                                                       : DezuzaTrimTimelineTarget::inHandle;
}

bool DezuzaTrimTimelineModel::showsResizePointer(double x, const DezuzaTrimTimelineGeometry& geometry) const {
  if (!handlesAreLive()) return false;
  const DezuzaTrimTimelineWindow window = windowOf(geometry);
  const double inX = xForTime(inputs_.trimStart, window, geometry.width);
  const double outX = xForTime(inputs_.trimEnd, window, geometry.width);
  // Uses the same clamped positions and distance as targetAt(), so the pointer changes exactly
  // where a press would take a handle.
  return std::abs(x - inX) <= handleGrabDistance || std::abs(x - outX) <= handleGrabDistance;
}

void DezuzaTrimTimelineModel::dragChanged(double startX, double currentX, const DezuzaTrimTimelineGeometry& geometry) {
  if (!dragTarget_) {
    // Chosen from the press, not the current x, so a fast first movement still takes the handle
    // under the press. The target then stays fixed until dragEnded().
    const DezuzaTrimTimelineTarget target = targetAt(startX, geometry);
    dragTarget_ = target;
    dragStartX_ = startX;
    const DezuzaTrimTimelineWindow window = windowOf(geometry);
    switch (target) {
      case DezuzaTrimTimelineTarget::inHandle:
        grabbedTime_ = inputs_.trimStart;
        // Keeps the handle from jumping to the pointer: a handle at 300 pressed at 305 gives -5,
        // so a pointer at 405 puts it at 400.
        dragGrabOffsetX_ = xForTime(inputs_.trimStart, window, geometry.width) - startX;
        // Comes before the first updateTrim, with dragTarget_ already set, so a setInputs() call
        // from inside the callback sees a drag under way.
        if (callbacks_.beginTrim) callbacks_.beginTrim(Boundary::inPoint);
        break;
      case DezuzaTrimTimelineTarget::outHandle:
        grabbedTime_ = inputs_.trimEnd;
        dragGrabOffsetX_ = xForTime(inputs_.trimEnd, window, geometry.width) - startX;
        if (callbacks_.beginTrim) callbacks_.beginTrim(Boundary::outPoint);
        break;
      case DezuzaTrimTimelineTarget::body: dragGrabOffsetX_ = 0; break;
    }
  }
  applyDrag(*dragTarget_, currentX, geometry);
}

void DezuzaTrimTimelineModel::applyDrag(DezuzaTrimTimelineTarget target, double pointerX,
                                        const DezuzaTrimTimelineGeometry& geometry) {
  // A handle at the point where it was grabbed keeps its own time: points
  // do not map back onto times exactly, and a still click changes nothing.
  const bool atGrab = target != DezuzaTrimTimelineTarget::body && pointerX == dragStartX_;
  const double t = atGrab ? grabbedTime_ : timeForX(dragGrabOffsetX_ + pointerX, windowOf(geometry), geometry.width);
  switch (target) {
    case DezuzaTrimTimelineTarget::body:
      draggedTime_ = t;
      if (callbacks_.seek) callbacks_.seek(t);
      break;
    case DezuzaTrimTimelineTarget::inHandle: {
      // With the clip's end at 50, dragging to 52 stops at 49.9. The inner max keeps that limit
      // from going below 0 when the end is under 0.1.
      const double v = std::min(std::max(t, 0.0), std::max(inputs_.trimEnd - minimumClipSeconds, 0.0));
      draggedTime_ = v;
      if (callbacks_.updateTrim) callbacks_.updateTrim(Boundary::inPoint, v);
      break;
    }
    case DezuzaTrimTimelineTarget::outHandle: {
      const double duration = inputs_.sourceDuration;
      // The recording's length outranks the minimum clip: with a start of 59.95 in 60 seconds, the
      // lower limit is 60 rather than 60.05.
      const double v = std::max(std::min(t, duration), std::min(inputs_.trimStart + minimumClipSeconds, duration));
      draggedTime_ = v;
      if (callbacks_.updateTrim) callbacks_.updateTrim(Boundary::outPoint, v);
      break;
    }
  }
}

void DezuzaTrimTimelineModel::dragEnded(double finalX, const DezuzaTrimTimelineGeometry& geometry) {
  if (!dragTarget_) return;
  const DezuzaTrimTimelineTarget target = *dragTarget_;
  // Applied before endTrim, so the last update still belongs to the trim that beginTrim opened.
  applyDrag(target, finalX, geometry);
  const bool handle = target != DezuzaTrimTimelineTarget::body;
  if (handle && callbacks_.endTrim) {
    callbacks_.endTrim(target == DezuzaTrimTimelineTarget::inHandle ? Boundary::inPoint : Boundary::outPoint);
  }
  // Cleared before the recentring below, which returns at once while a drag is set.
  dragTarget_.reset();
  dragGrabOffsetX_ = 0;
  dragStartX_ = 0;
  grabbedTime_ = 0;
  draggedTime_.reset();
  if (handle) {
    const double span = geometry.windowEnd - geometry.windowStart;
    // Turns the grab distance into seconds: a 75 second window on 600 points gives 2. In the
    // window 77.5 to 152.5, an end dropped at 151 is within that and recentres; one at 150 does
    // not. The check reads inputs_, so it sees the trim the owner has fed back by then.
    recentreIfNeededAfterTrim(geometry.width > 0 ? handleGrabDistance * span / geometry.width : 0);
  }
}

DezuzaTrimTimelineModel::TrackLayout DezuzaTrimTimelineModel::trackLayout(double width) const {
  const DezuzaTrimTimelineWindow window = activeWindow();
  TrackLayout layout;
  layout.inX = xForTime(inputs_.trimStart, window, width);
  layout.outX = xForTime(inputs_.trimEnd, window, width);
  // A reversed trim puts outX left of inX and draws an empty range.
  layout.rangeWidth = std::max(0.0, layout.outX - layout.inX);
  layout.showsHandles = handlesAreLive();
  const double markHeight = fullRecording_ ? 6 : 4;
  for (const DezuzaTimelineClipMark& mark : inputs_.clipMarks) {
    // Strict comparisons leave out a clip that merely touches the window's edge.
    if (!(mark.end > window.start && mark.start < window.end)) continue;
    const double x = xForTime(mark.start, window, width);
    // At least 3 points wide, since a 1 second clip in an hour on 600 points would be about 0.17
    // wide and vanish.
    layout.marks.push_back({x, std::max(3.0, xForTime(mark.end, window, width) - x), markHeight});
  }
  if (inputs_.position && within(*inputs_.position, window)) {
    // One point left of the time's x, which centres the 2 point playhead on it; at the window's
    // start this is -1.
    layout.playheadX = xForTime(*inputs_.position, window, width) - 1;
  }
  return layout;
}

std::string DezuzaTrimTimelineModel::clock(double seconds) {
  // The added millisecond lifts a time that arithmetic left just short of a whole second: 59.9995
  // gives 60, while 59.99 stays 59.
  return Timecode::compact(std::isfinite(seconds) ? std::floor(std::max(seconds, 0.0) + 0.001) : 0);
}

std::string DezuzaTrimTimelineModel::windowStartLabel() const { return clock(activeWindow().start); }

std::string DezuzaTrimTimelineModel::windowEndLabel() const { return clock(activeWindow().end); }

std::string DezuzaTrimTimelineModel::totalLabel() const {
  return "of " + TimeFormatting::length(inputs_.sourceDuration);
}

std::optional<std::string> DezuzaTrimTimelineModel::dragReadout() const {
  if (!dragTarget_ || !draggedTime_) return std::nullopt;
  const char* word = *dragTarget_ == DezuzaTrimTimelineTarget::inHandle    ? "Start"
                     : *dragTarget_ == DezuzaTrimTimelineTarget::outHandle ? "End"
                                                                           : "Seek";
  // Shows the time after the limits in applyDrag(), so the readout stops with the handle even if
  // the pointer goes further.
  return std::string(word) + " " + TimeFormatting::millisecondTimestamp(*draggedTime_);
}

std::string DezuzaTrimTimelineModel::playheadLabel() const {
  if (!inputs_.position) return " ";
  const double position = *inputs_.position;
  // A player stopped at 599.97 of 600 would be truncated to 599, so the last 0.05 seconds show the
  // length. A position that is not finite shows it too.
  if (std::isfinite(position) && position < inputs_.sourceDuration - 0.05) return clock(position);
  return TimeFormatting::length(inputs_.sourceDuration);
}

std::string DezuzaTrimTimelineModel::helpText() const {
  const DezuzaTrimTimelineWindow window = activeWindow();
  std::string text = fullRecording_ ? "Whole recording" : "Clip";
  text += ", " + TimeFormatting::range(window.start, window.end);
  text += " of " + TimeFormatting::length(inputs_.sourceDuration);
  if (!inputs_.clipMarks.empty()) text += "; grey marks on the track are the source's other clips";
  text += ". ";
  // The scope is tested before the refusal, because the whole recording has no handles to refuse.
  if (fullRecording_) {
    text += "Drag anywhere to scrub the recording. Choose Clip to adjust trim handles.";
  } else if (inputs_.trimRefusal) {
    text += *inputs_.trimRefusal + " Drag to seek.";
  } else {
    text += "Drag In or Out to trim; drag elsewhere to seek.";
  }
  text +=
      " Space plays from the selected position. I/O set boundaries, \u21E7I/\u21E7O seek to them, \u2190/\u2192 "
      "step a frame, \u21E7\u2190/\u21E7\u2192 jump 1s, J/K/L shuttle. The clip is ";
  text += TimeFormatting::range(inputs_.trimStart, inputs_.trimEnd) + ".";
  return text;
}

std::string DezuzaTrimTimelineModel::hintText() const {
  if (inputs_.trimRefusal && !fullRecording_) return *inputs_.trimRefusal + " Click anywhere to jump there.";
  return fullRecording_
             ? "Click or drag to move through the whole recording. Switch to Clip to drag the clip\u2019s edges."
             : "Drag the handles to change where the clip starts and ends. Click anywhere to jump there.";
}

DezuzaTrimTimelineModel::HandleDescription DezuzaTrimTimelineModel::handleDescription(Boundary boundary) const {
  const std::string word(edgeWord(boundary));
  const double time = boundary == Boundary::outPoint ? inputs_.trimEnd : inputs_.trimStart;
  return {"Trim " + word + " handle", TimeFormatting::millisecondTimestamp(time),
          "Drag to adjust the " + word + " point."};
}

std::string_view toString(DezuzaTrimTimelineTarget target) {
  switch (target) {
    case DezuzaTrimTimelineTarget::inHandle: return "inHandle";
    case DezuzaTrimTimelineTarget::outHandle: return "outHandle";
    case DezuzaTrimTimelineTarget::body: return "body";
  }
  // Reached only by a value outside the enumerators; having no default above lets compilers warn
  // when a new enumerator is not handled.
  return "body";
}

}  // namespace dedava::dezuza
