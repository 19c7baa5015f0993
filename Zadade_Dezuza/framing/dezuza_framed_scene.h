// What the framed player draws at one moment: the recording alone, the whole
// recording with the caption over it, or the clip as the export frames it
// (only what is exported, or the whole picture with the crop guide and the
// draggable boxes), with the caption cue and where each piece lies in view
// space (points, y downward). The player in qt/ shows the scene; every rule of
// it is here.
#pragma once

#include "framing/dezuza_live_framing.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// The framed player's mode, stored by its raw text.
enum class DezuzaFramingView { fullFrame, exportedOnly };
std::string_view rawValue(DezuzaFramingView view);  // "fullFrame", "exportedOnly"
std::optional<DezuzaFramingView> framingViewFromRaw(std::string_view text);

// The box drag handler of the clip screen. `changed` gets the shot's regions
// (source unit space) with the dragged one changed, the shot's kind and the
// clip time of the drag's start.
struct DezuzaFramingDrag {
  std::function<void()> began;
  std::function<void(const std::vector<FrameRect>& regions, ReframePlan::Kind kind, double clipTime)> changed;
  std::function<void()> ended;
};

struct DezuzaFramedScene {
  enum class Content {
    plainSurface,  // the recording alone: no plan or size, no framing yet, or none possible
    whole,         // the recording in its own shape, the caption over it
    framed,        // shot by shot as the export frames it
  };

  // One cropped surface: `crop` (source unit space) shown in `rect`.
  struct Surface {
    FrameRect crop;
    FrameRect rect;
    bool operator==(const Surface&) const = default;
  };

  // A caption cue and where the output picture lies.
  struct Caption {
    CaptionPreviewCue cue;
    CaptionStyle style;
    FFmpegTool::PictureSize renderSize;
    FrameRect frame;
  };

  Content content = Content::plainSurface;
  DezuzaFramingView view = DezuzaFramingView::exportedOnly;
  bool ticks = false;  // redrawn on the 30 fps timeline while playing
  FrameRect picture;   // the recording's picture in the view (P)
  double clipTime = 0;

  // Exported only: the exported frame (E), the blurred fill with its veil when
  // the shot asks for one, and one surface per panel, back to front.
  FrameRect exportRect;
  std::optional<Surface> background;
  std::vector<Surface> panels;

  // Full frame: the regions (source unit space) and their crops in view space,
  // the shot's kind, the guide's label and the regions' labels.
  std::vector<FrameRect> regions;
  std::vector<FrameRect> crops;
  std::optional<ReframePlan::Kind> kind;
  std::string guideLabel;
  std::vector<std::string> regionLabels;
  bool showsBoxes = false;

  std::optional<Caption> caption;

  struct Inputs {
    std::optional<DezuzaLiveFraming::Plan> plan;
    std::optional<FrameSize> videoSize;
    std::optional<DezuzaLiveFraming::Captions> captions;
    DezuzaFramingView framingView = DezuzaFramingView::exportedOnly;
    double position = 0;  // recording time, the playhead while paused
    bool isPlaying = false;
    bool hasDrag = false;
  };

  // The scene in a view of `bounds` when the player's clock reads `playerTime`
  // (read only while playing).
  static DezuzaFramedScene of(const Inputs& inputs, const FrameRect& bounds, double playerTime);

  // The recording time a frame shows: the player's while playing, else the playhead.
  static double frameTime(const Inputs& inputs, double playerTime);
  // 0 for a time that is not finite; else the time from the clip's start,
  // held inside the clip.
  static double clipTimeAt(double time, double rangeStart, double rangeEnd);
  // The cue to draw at recording time `time`, or none: captions switched on by
  // the plan, a track, and a finite time inside [rangeStart, rangeEnd).
  static std::optional<Caption> captionAt(const Inputs& inputs, double time, const FrameRect& frame);
  // A unit rectangle shown in a target rectangle.
  static FrameRect shown(const FrameRect& unit, const FrameRect& target);
  // The crop guide's label for assistive tools.
  static std::string guideLabelFor(std::optional<ReframePlan::Kind> kind);
  // The regions' labels, in region order.
  static std::vector<std::string> regionLabelsFor(std::optional<ReframePlan::Kind> kind);
};

// The geometry of the box handles: each region's box and its corner handles.
struct DezuzaBoxHandles {
  static constexpr double handleSize = 12;    // points
  static constexpr double handleReach = 5;    // the hit area beyond the handle, each side
  static constexpr double dragThreshold = 3;  // points moved before a press becomes a drag

  // The handle of one corner of a box shown at R (view space).
  static FrameRect handleRect(const FrameRect& box, DezuzaLiveFraming::BoxCorner corner);
  // Its hit area: the handle grown by the reach.
  static FrameRect handleHitRect(const FrameRect& box, DezuzaLiveFraming::BoxCorner corner);
};

// One drag of a box or a corner. The first change remembers the regions, the
// kind and the clip time shown then and calls `began`; every change applies
// the whole translation since the start to the remembered box (a `fit`
// region resizes freely, the others keep their shape) and reports all the
// regions; the end forgets the drag and calls `ended`.
class DezuzaBoxDrag {
 public:
  struct Grab {
    std::size_t index = 0;
    std::optional<DezuzaLiveFraming::BoxCorner> corner;
    std::vector<FrameRect> regions;
    ReframePlan::Kind kind = ReframePlan::Kind::fill;
    double clipTime = 0;
  };

  // `translation` in points since the drag began; `picture` is P.
  void change(std::size_t index, std::optional<DezuzaLiveFraming::BoxCorner> corner,
              const std::vector<FrameRect>& shownRegions, ReframePlan::Kind shownKind, double shownClipTime,
              FrameSize translation, const FrameRect& picture, const DezuzaFramingDrag& drag);
  void end(const DezuzaFramingDrag& drag);

  const std::optional<Grab>& grab() const { return grab_; }

 private:
  std::optional<Grab> grab_;
};

}  // namespace dedava::dezuza
