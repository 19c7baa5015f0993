/*
 * Computes what the player shows at one moment, and turns drags of the boxes into changed regions.
 * `of` fills a scene step by step and returns early once the inputs allow no more: plain surface,
 * whole picture, exported panels, or full picture with guides. Two time scales meet here:
 * `captionAt` takes recording time and subtracts the range start itself, while the reframe plan is
 * asked in clip time. Scenes keep nothing between calls; only DezuzaBoxDrag holds state, from its
 * first change until its end.
 */
#include "framing/dezuza_framed_scene.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

std::string_view rawValue(DezuzaFramingView view) {
  return view == DezuzaFramingView::fullFrame ? "fullFrame" : "exportedOnly";
}

// Matching is exact and case-sensitive; other text gives none, which leaves the choice of a
// default to the caller.
std::optional<DezuzaFramingView> framingViewFromRaw(std::string_view text) {
  if (text == "fullFrame") return DezuzaFramingView::fullFrame;
  if (text == "exportedOnly") return DezuzaFramingView::exportedOnly;
  return std::nullopt;
}

double DezuzaFramedScene::frameTime(const Inputs& inputs, double playerTime) {
  return inputs.isPlaying ? playerTime : inputs.position;
}

double DezuzaFramedScene::clipTimeAt(double time, double rangeStart, double rangeEnd) {
  if (!std::isfinite(time)) return 0;
  // std::clamp needs its upper bound not below its lower one, so a reversed range is treated as
  // length 0. For a range of 10 to 25, time 30 gives 15 and time 8 gives 0.
  return std::clamp(time - rangeStart, 0.0, std::max(rangeEnd - rangeStart, 0.0));
}

std::optional<DezuzaFramedScene::Caption> DezuzaFramedScene::captionAt(const Inputs& inputs, double time,
                                                                       const FrameRect& frame) {
  if (!inputs.plan || !inputs.plan->captionStyle) return std::nullopt;
  if (!inputs.captions || inputs.captions->kind != DezuzaLiveFraming::Captions::Kind::track ||
      !inputs.captions->track) {
    return std::nullopt;
  }
  // Tests the unclamped time: `clipTimeAt` would hold a playhead outside the clip at its edge and
  // so could draw a cue there.
  if (!std::isfinite(time) || time < inputs.plan->rangeStart || time >= inputs.plan->rangeEnd) return std::nullopt;
  const CaptionPreviewTrack& track = *inputs.captions->track;
  // Cues are looked up from the clip's start: recording time 12.5 in a range starting at 10 asks
  // for 2.5.
  const CaptionPreviewCue* cue = track.cue(time - inputs.plan->rangeStart);
  if (!cue) return std::nullopt;
  return Caption{*cue, track.style, track.renderSize, frame};
}

FrameRect DezuzaFramedScene::shown(const FrameRect& unit, const FrameRect& target) {
  // A unit x of 0.25 and width of 0.5 in a target at x 100, 400 wide, gives x 200 and width 200.
  return FrameRect(target.minX() + unit.minX() * target.width(), target.minY() + unit.minY() * target.height(),
                   unit.width() * target.width(), unit.height() * target.height());
}

std::string DezuzaFramedScene::guideLabelFor(std::optional<ReframePlan::Kind> kind) {
  // A missing kind reads as fill.
  switch (kind.value_or(ReframePlan::Kind::fill)) {
    case ReframePlan::Kind::fill: return "Exported crop";
    case ReframePlan::Kind::fit: return "Exported region, shown whole over a blurred fill";
    case ReframePlan::Kind::split: return "Exported regions for the top and bottom of a split";
    case ReframePlan::Kind::stack: return "Exported regions for the top and bottom bands";
  }
  return "Exported crop";
}

std::vector<std::string> DezuzaFramedScene::regionLabelsFor(std::optional<ReframePlan::Kind> kind) {
  if (kind == ReframePlan::Kind::split) return {"Top", "Bottom"};
  if (kind == ReframePlan::Kind::stack) return {"Top band", "Bottom band"};
  return {};
}

DezuzaFramedScene DezuzaFramedScene::of(const Inputs& inputs, const FrameRect& bounds, double playerTime) {
  DezuzaFramedScene scene;
  scene.view = inputs.framingView;
  if (!inputs.plan || !inputs.videoSize) return scene;
  const DezuzaLiveFraming::Plan& plan = *inputs.plan;
  scene.picture = DezuzaLiveFraming::fittedRect(*inputs.videoSize, bounds);
  const double time = frameTime(inputs, playerTime);
  scene.clipTime = clipTimeAt(time, plan.rangeStart, plan.rangeEnd);

  const DezuzaLiveFraming::Framing& framing = plan.framing;
  const bool framed = framing.kind == DezuzaLiveFraming::Framing::Kind::framed && framing.reframe;
  const ReframePlan* reframePlan = framed ? framing.reframe->plan() : nullptr;
  if (!reframePlan) {
    // A framed clip whose reframe yields no plan is shown whole, like one in its source shape.
    // Other cases stay on the plain surface, with picture and clipTime already set.
    if (!framed && framing.kind != DezuzaLiveFraming::Framing::Kind::sourceShape) return scene;
    scene.content = Content::whole;
    // In the whole view only a caption changes over the picture, so ticks are needed only when the
    // plan has a style and there is a caption track.
    scene.ticks =
        plan.captionStyle && inputs.captions && inputs.captions->kind == DezuzaLiveFraming::Captions::Kind::track;
    scene.caption = captionAt(inputs, time, scene.picture);
    return scene;
  }

  scene.content = Content::framed;
  scene.ticks = true;
  // The plan's regions are parts of the picture it was made for: the picture
  // as it is shown (and cut), turned upright and its pixels made square,
  // which may be wider than the recording's stored size; a picture of no
  // size still shows nothing.
  if (inputs.videoSize->width > 0 && inputs.videoSize->height > 0) {
    scene.picture = DezuzaLiveFraming::fittedRect(reframePlan->sourceSize, bounds);
  }
  const ReframePlan::Regions regions = reframePlan->regions(scene.clipTime);
  // Without a shot at this time the kind stays empty, which later hides the boxes and the
  // full-frame caption.
  if (const ReframePlan::Shot* shot = reframePlan->shot(scene.clipTime)) scene.kind = shot->kind;

  if (inputs.framingView == DezuzaFramingView::exportedOnly) {
    scene.exportRect = DezuzaLiveFraming::fittedRect(reframePlan->outputSize, bounds);
    if (regions.background) {
      scene.background = Surface{
          ExportFramingPreview::backgroundRegion(reframePlan->sourceSize, reframePlan->outputSize), scene.exportRect};
    }
    for (const ReframePlan::Panel& panel : regions.panels) {
      scene.panels.push_back({panel.source, shown(panel.panel, scene.exportRect)});
    }
    scene.caption = captionAt(inputs, time, scene.exportRect);
    return scene;
  }

  for (const ReframePlan::Panel& panel : regions.panels) {
    scene.regions.push_back(panel.source);
    scene.crops.push_back(shown(panel.source, scene.picture));
  }
  scene.guideLabel = guideLabelFor(scene.kind);
  scene.regionLabels = regionLabelsFor(scene.kind);
  scene.showsBoxes = inputs.hasDrag && scene.kind.has_value();
  // A fill crop stands for the entire exported frame, so the caption is laid out inside it. The
  // other kinds draw no caption in the full-frame view.
  if (scene.kind == ReframePlan::Kind::fill && !scene.crops.empty()) {
    scene.caption = captionAt(inputs, time, scene.crops.front());
  }
  return scene;
}

FrameRect DezuzaBoxHandles::handleRect(const FrameRect& box, DezuzaLiveFraming::BoxCorner corner) {
  using Corner = DezuzaLiveFraming::BoxCorner;
  const bool right = corner == Corner::topRight || corner == Corner::bottomRight;
  const bool bottom = corner == Corner::bottomLeft || corner == Corner::bottomRight;
  const double x = right ? box.maxX() : box.minX();
  const double y = bottom ? box.maxY() : box.minY();
  // Centred on the corner: a corner at (100, 50) has a handle from 94 to 106 across and 44 to 56
  // down.
  return FrameRect(x - handleSize / 2, y - handleSize / 2, handleSize, handleSize);
}

FrameRect DezuzaBoxHandles::handleHitRect(const FrameRect& box, DezuzaLiveFraming::BoxCorner corner) {
  // A negative inset grows the rectangle, giving a hit area of 12 + 2 × 5 = 22 points a side.
  return handleRect(box, corner).insetBy(-handleReach, -handleReach);
}

void DezuzaBoxDrag::change(std::size_t index, std::optional<DezuzaLiveFraming::BoxCorner> corner,
                           const std::vector<FrameRect>& shownRegions, ReframePlan::Kind shownKind,
                           double shownClipTime, FrameSize translation, const FrameRect& picture,
                           const DezuzaFramingDrag& drag) {
  // Until `end`, later calls use only `translation`, `picture` and `drag`; their index, corner,
  // regions, kind and time are ignored. The translation is a total since the start, so applying it
  // to regions already moved would count it twice.
  if (!grab_) {
    grab_ = Grab{index, corner, shownRegions, shownKind, shownClipTime};
    if (drag.began) drag.began();
  }
  // Checked after the grab, so `began` has already run even when no change can be reported; the
  // division below needs a picture with size.
  if (picture.width() <= 0 || picture.height() <= 0) return;
  if (grab_->index >= grab_->regions.size()) return;
  // Points become shares of the picture: 30 points across a picture 300 wide is 0.1.
  const FrameSize offset{translation.width / picture.width(), translation.height / picture.height()};
  std::vector<FrameRect> regions = grab_->regions;
  regions[grab_->index] =
      DezuzaLiveFraming::dragged(regions[grab_->index], offset, grab_->corner, grab_->kind != ReframePlan::Kind::fit);
  // The remembered kind and time are reported, so a drag stays with the shot it began on even if
  // playback has moved on.
  if (drag.changed) drag.changed(regions, grab_->kind, grab_->clipTime);
}

void DezuzaBoxDrag::end(const DezuzaFramingDrag& drag) {
  // The grab is cleared before `ended` runs, and `ended` is called even if no change came first.
  grab_.reset();
  if (drag.ended) drag.ended();
}

}  // namespace dedava::dezuza
