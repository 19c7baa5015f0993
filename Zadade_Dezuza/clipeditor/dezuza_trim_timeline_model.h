// What the trim timeline under the player shows and does, without drawing:
// the window of the recording its track shows, the mapping between times and
// x positions, the target a press takes and what a drag then reports, the
// time labels, the readout and the help text.
//
// Two scopes: Clip zooms the window on the clip (with a context margin) and
// shows a handle at each end of the clip's range; Whole recording shows the
// whole recording without handles, so every drag moves the player. The scope
// is one setting for every timeline, kept across launches.
//
// The timeline owns no edit: a handle drag reports begin, updates and end
// through callbacks, and the owner feeds the resulting trim back in with
// setInputs(). Any other press reports seeks. The window never moves during a
// drag; after a handle drag ends with the clip close to an inner window edge
// it recentres around the clip. Main thread only.
#pragma once

#include "clipeditor/dezuza_moment_editor.h"
#include "foundation/uuid.h"
#include "runtime/settings_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// A span of the recording the track shows; start < end except the window
// from 0 to 0 of a recording without length.
struct DezuzaTrimTimelineWindow {
  double start = 0;
  double end = 0;
  bool operator==(const DezuzaTrimTimelineWindow&) const = default;
};

// What a drag moves: one of the clip's edges, or (body) the player.
enum class DezuzaTrimTimelineTarget { inHandle, outHandle, body };

// The track as laid out: its width in points and the window it was drawn
// with. A drag maps positions with the geometry it started on.
struct DezuzaTrimTimelineGeometry {
  double sourceDuration = 0;
  double width = 0;
  double windowStart = 0;
  double windowEnd = 0;
  bool operator==(const DezuzaTrimTimelineGeometry&) const = default;
};

// Another clip of the same recording, drawn as a grey mark.
struct DezuzaTimelineClipMark {
  Uuid id;
  double start = 0;
  double end = 0;
  bool operator==(const DezuzaTimelineClipMark&) const = default;
};

// The timeline's scope setting, "dezuza.timeline.fullRecording": "true" for
// Whole recording; anything else (or nothing) is Clip.
struct DezuzaTimelineScopeSetting {
  DezuzaTimelineScopeSetting() = delete;
  static constexpr std::string_view defaultsKey = "dezuza.timeline.fullRecording";
  static bool persisted(const SettingsStore& settings);
  // Throws SettingsStoreError when the settings cannot be written; the
  // value is then held as `refusal` says.
  static void store(SettingsStore& settings, bool fullRecording,
                    SettingsStore::Refusal refusal = SettingsStore::Refusal::forget);
};

class DezuzaTrimTimelineModel {
 public:
  using Boundary = DezuzaMomentEditor::TrimBoundary;

  // Points around a handle that grab it (and show the resize pointer).
  static constexpr double handleGrabDistance = 16;
  // Seconds of recording shown on each side of a clip of up to 26.67 s.
  static constexpr double contextMarginSeconds = 20;
  // The shortest clip a handle drag leaves.
  static constexpr double minimumClipSeconds = 0.1;
  static constexpr double trackHeight = 34;
  static constexpr double handleCentreY = 17;

  // What the owner gives at every redraw.
  struct Inputs {
    Uuid momentID;
    double sourceDuration = 0;  // the recording's length; negative counts as 0 for windows
    double trimStart = 0;
    double trimEnd = 0;
    // The player's position; none when it shows another recording or failed.
    std::optional<double> position;
    // Raised by the owner at every undo or redo that restored the trim.
    int restorationGeneration = 0;
    std::vector<DezuzaTimelineClipMark> clipMarks;  // in clip-list order
    // Why the clip's edges cannot be dragged now (its edits are not loaded);
    // none: they can. While set, every press seeks and the hint says why.
    std::optional<std::string> trimRefusal;
    bool operator==(const Inputs&) const = default;
  };

  // The boundary of the three trim callbacks is inPoint or outPoint, never both.
  struct Callbacks {
    std::function<void(double seconds)> seek;
    std::function<void(Boundary)> beginTrim;
    std::function<void(Boundary, double seconds)> updateTrim;
    std::function<void(Boundary)> endTrim;
  };

  // Reads the scope from the settings, which it keeps a reference to.
  DezuzaTrimTimelineModel(SettingsStore& settings, Callbacks callbacks);

  // The first call is the timeline being shown; later calls run the window
  // rules for what changed (clip, restoration, position, trim).
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }

  bool fullRecording() const { return fullRecording_; }
  // Stores the scope and recentres on the clip and the position; does
  // nothing while a drag is under way (the picker is disabled then).
  void setFullRecording(bool fullRecording);
  bool canChangeScope() const { return !isDragging(); }

  // The window everything is drawn and mapped with.
  DezuzaTrimTimelineWindow activeWindow() const;
  // The window of the Clip scope as stored; none before the first inputs.
  const std::optional<DezuzaTrimTimelineWindow>& storedWindow() const { return window_; }
  // The clip's window (trim with a context margin, optionally widened to a
  // time), within the recording; the whole recording when that is empty.
  DezuzaTrimTimelineWindow clipWindow(std::optional<double> including = std::nullopt) const;

  DezuzaTrimTimelineGeometry geometry(double width) const;
  // Time to x on a track of that width (times outside land on the nearer
  // edge), and back (x limited to the track); 0 when the window or width is
  // empty.
  static double xForTime(double seconds, const DezuzaTrimTimelineWindow& window, double width);
  static double timeForX(double x, const DezuzaTrimTimelineWindow& window, double width);

  // A drag in the track's coordinates: pressed at x, then moved. The first
  // change picks the target and begins a trim for a handle; every change
  // reports. The end reports the final x once more and ends the trim.
  void dragChanged(double startX, double currentX, const DezuzaTrimTimelineGeometry& geometry);
  void dragEnded(double finalX, const DezuzaTrimTimelineGeometry& geometry);
  bool isDragging() const { return dragTarget_.has_value(); }
  std::optional<DezuzaTrimTimelineTarget> dragTarget() const { return dragTarget_; }
  // The target a press at x takes with this geometry.
  DezuzaTrimTimelineTarget targetAt(double pressX, const DezuzaTrimTimelineGeometry& geometry) const;
  // Whether the handles can be grabbed: Clip scope and no trim refusal.
  bool handlesAreLive() const { return !fullRecording_ && !inputs_.trimRefusal; }
  // Whether x lies within the grab distance of a live handle.
  bool showsResizePointer(double x, const DezuzaTrimTimelineGeometry& geometry) const;

  // What the track draws, in its coordinates.
  struct Mark {
    double x = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Mark&) const = default;
  };
  struct TrackLayout {
    double inX = 0;
    double outX = 0;
    double rangeWidth = 0;            // of the clip range and its outline, at inX
    bool showsHandles = false;        // handles and pointer targets: handlesAreLive()
    std::vector<Mark> marks;          // the clip marks that overlap the window
    std::optional<double> playheadX;  // the playhead's left edge (2 wide)
  };
  TrackLayout trackLayout(double width) const;

  // Labels.
  static std::string clock(double seconds);  // whole seconds, truncated
  std::string windowStartLabel() const;
  std::string windowEndLabel() const;
  std::string totalLabel() const;  // "of 10:00"
  // "Start 01:40.000", "End …", "Seek …" while a drag has a time.
  std::optional<std::string> dragReadout() const;
  // A blank without a position; the recording's length at its very end.
  std::string playheadLabel() const;
  // The drag readout when there is one, else the playhead label.
  std::string readoutLine() const { return dragReadout().value_or(playheadLabel()); }
  std::string helpText() const;
  std::string hintText() const;

  // What assistive tools read for a handle.
  struct HandleDescription {
    std::string label;  // "Trim Start handle"
    std::string value;  // "01:40.000"
    std::string hint;   // "Drag to adjust the Start point."
  };
  HandleDescription handleDescription(Boundary boundary) const;

 private:
  void recentre(std::optional<double> including);
  void recentreIfNeededAfterTrim(double edgeMarginSeconds);
  // The target moved to the pointer at `pointerX` (the grab offset added for a handle).
  void applyDrag(DezuzaTrimTimelineTarget target, double pointerX, const DezuzaTrimTimelineGeometry& geometry);
  double sourceLength() const;

  SettingsStore& settings_;
  Callbacks callbacks_;
  bool fullRecording_;
  bool shown_ = false;
  Inputs inputs_;
  std::optional<DezuzaTrimTimelineWindow> window_;
  std::optional<DezuzaTrimTimelineTarget> dragTarget_;
  double dragGrabOffsetX_ = 0;
  double dragStartX_ = 0;   // where the drag's press was
  double grabbedTime_ = 0;  // the grabbed handle's time at the press
  std::optional<double> draggedTime_;
};

std::string_view toString(DezuzaTrimTimelineTarget target);

}  // namespace dedava::dezuza
