/*
 * Derives the framing strip's content from a live framing plan, the playhead and the clip's
 * overrides, and turns menu choices and box drags into new override lists. The strip functions are
 * pure: they return fresh values and leave their inputs alone. The controls collect those inputs
 * from the view, and pass the resulting lists to the editor. Two time bases meet here: shots are
 * looked up in clip time, which starts at 0, while spans and override times are compared in
 * recording seconds.
 */
#include "clipdetail/dezuza_framing_strip.h"

#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "look/dezuza_setting_writes.h"
#include "preview/dezuza_preview_controller.h"
#include "runtime/settings_store.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace {

using Strip = DezuzaFramingStrip;
using Layout = ReframeOverride::Layout;
using FramingKind = DezuzaLiveFraming::Framing::Kind;

// Walks backwards so that the latest matching override wins when several apply to the same shot or
// clip.
std::optional<Layout> lastLayout(const std::vector<ReframeOverride>& overrides,
                                 const std::function<bool(const ReframeOverride&)>& matches) {
  for (auto override = overrides.rbegin(); override != overrides.rend(); ++override) {
    if (matches(*override)) return override->layout;
  }
  return std::nullopt;
}

Layout layoutOf(ReframePlan::Kind kind) {
  switch (kind) {
    case ReframePlan::Kind::fill: return Layout::fill;
    case ReframePlan::Kind::fit: return Layout::fit;
    case ReframePlan::Kind::split: return Layout::split;
    case ReframePlan::Kind::stack: return Layout::stack;
  }
  return Layout::fill;
}

// One section of the Layout menu.
std::vector<Strip::MenuItem> items(std::optional<Layout> current, const std::string& automatic, bool portrait) {
  // The automatic item is checked exactly when no layout is set; the empty item after it is the
  // divider.
  std::vector<Strip::MenuItem> made{{automatic, !current, std::nullopt}, {}};
  made.push_back({"Crop", current == Layout::fill, Layout::fill});
  made.push_back({"Whole Frame", current == Layout::fit, Layout::fit});
  if (portrait) {
    made.push_back({"Two-Person Split", current == Layout::split, Layout::split});
    made.push_back({"Cam on Top", current == Layout::stack, Layout::stack});
  }
  return made;
}

}  // namespace

double Strip::clipTime(double position, const DezuzaLiveFraming::Plan& plan) {
  if (!std::isfinite(position)) return 0;
  // For a range of 100 to 130, position 95 gives 0, 112 gives 12 and 140 gives 30. The inner max
  // keeps the upper bound at 0 if the range end lies before its start.
  return std::min(std::max(position - plan.rangeStart, 0.0), std::max(plan.rangeEnd - plan.rangeStart, 0.0));
}

// Null means there is nothing to reframe, and callers use it as the test for whether layout
// controls and box drags are offered.
const ReframePlan* Strip::reframePlan(const DezuzaLiveFraming::Plan& plan) {
  if (plan.framing.kind != FramingKind::framed || !plan.framing.reframe) return nullptr;
  return plan.framing.reframe->plan();
}

// The cuts are in clip time, so the range start is added back to compare with override times. With
// a range start of 100, a shot from 4 to 10 becomes 104 to 110.
Strip::Span Strip::pictureShotSpan(const DezuzaLiveFraming::Plan& plan, const ReframePlan& reframe, double at) {
  const Span shot = DezuzaLiveFraming::pictureShot(at, reframe.pictureCuts, plan.rangeEnd - plan.rangeStart);
  return {shot.first + plan.rangeStart, shot.second + plan.rangeStart};
}

// Half-open, so a time exactly on a cut belongs to the later shot only. An override without a time
// applies to the whole clip and never matches a span.
bool Strip::contains(const Span& span, const ReframeOverride& override) {
  return override.time && span.first <= *override.time && *override.time < span.second;
}

Strip::Chip Strip::presetChip(const DezuzaLiveFraming::Plan& plan) {
  std::string shape = "Original shape";
  if (plan.aspect == ExportPreset::Aspect::portrait916) shape = "9:16";
  if (plan.aspect == ExportPreset::Aspect::square11) shape = "1:1";
  return {shape + " · " + plan.presetName, reframePlan(plan) ? "crop" : "rectangle", false, std::string(presetHelp)};
}

std::optional<Strip::Chip> Strip::stateChip(const DezuzaLiveFraming::Framing& framing, const ReframePlan::Shot* shot) {
  switch (framing.kind) {
    case FramingKind::sourceShape:
    case FramingKind::previewUnavailable: return std::nullopt;
    case FramingKind::failed: return Chip{"Shots not analysed", "exclamationmark.triangle.fill", true, std::nullopt};
    case FramingKind::findingShots: return Chip{"Finding shots…", "film.stack", false, std::nullopt};
    case FramingKind::framed: break;
  }
  // This must precede the shot test: without a reframe plan there is no shot either, and the chip
  // would wrongly say the picture is cropped.
  if (!framing.reframe || !framing.reframe->plan()) return Chip{"Already this shape", "checkmark", false, std::nullopt};
  // A plan that yields no shot for this time still gets a general chip.
  if (!shot) return Chip{"Cropped", "crop", false, std::string(generalShotHelp)};
  Chip chip;
  switch (shot->kind) {
    case ReframePlan::Kind::fill: chip = {"Cropped", "crop", false, {}}; break;
    case ReframePlan::Kind::fit: chip = {"Whole frame", "rectangle.center.inset.filled", false, {}}; break;
    case ReframePlan::Kind::split: chip = {"Two-person split", "rectangle.split.1x2", false, {}}; break;
    case ReframePlan::Kind::stack: chip = {"Stacked", "rectangle.split.1x2", false, {}}; break;
  }
  if (shot->manual) {
    chip.text += " · yours";
    chip.help = std::string(manualShotHelp);
  } else {
    chip.help = std::string(generalShotHelp);
  }
  return chip;
}

Strip::ViewButton Strip::viewButton(DezuzaFramingView view) {
  if (view == DezuzaFramingView::fullFrame) {
    return {"Exported Frame Only", "arrow.down.right.and.arrow.up.left",
            "Show only the part of the picture that will be exported."};
  }
  return {"Full Frame", "arrow.up.left.and.arrow.down.right",
          "Show the whole picture with the exported part outlined."};
}

Strip::Content Strip::content(const DezuzaLiveFraming::Plan& plan,
                              const std::optional<DezuzaLiveFraming::Captions>& captions, double position,
                              DezuzaFramingView view, const std::vector<ReframeOverride>& overrides,
                              bool editorIsReady) {
  Content made;
  const ReframePlan* reframe = reframePlan(plan);
  const double t = clipTime(position, plan);
  const ReframePlan::Shot* shot = reframe ? reframe->shot(t) : nullptr;
  // True only when captions holds a value, which is what lets the note below read its message
  // without another check.
  const bool captionsUnavailable = captions && captions->kind == DezuzaLiveFraming::Captions::Kind::unavailable;

  made.preset = presetChip(plan);
  made.state = stateChip(plan.framing, shot);
  if (plan.captionStyle) {
    made.captions =
        Chip{"Captions · " + plan.captionStyle->displayName, "captions.bubble", captionsUnavailable, std::nullopt};
  }

  // Problems come first and the export sentence last, so the note is never empty.
  std::vector<std::string> sentences;
  if (plan.framing.kind == FramingKind::failed) sentences.push_back(std::string(failurePrefix) + plan.framing.message);
  if (plan.captionStyle && captionsUnavailable) sentences.push_back(captions->message);
  // Applies to fit, split and stack shots in the full-frame view; a cropped shot adds no such
  // sentence.
  if (plan.captionStyle && shot && shot->kind != ReframePlan::Kind::fill && view == DezuzaFramingView::fullFrame) {
    sentences.emplace_back(captionsInExportedOnly);
  }
  sentences.emplace_back(previewExportSentence);
  for (const std::string& sentence : sentences) made.note += (made.note.empty() ? "" : " ") + sentence;

  made.showsRetry = plan.framing.kind == FramingKind::failed;
  made.showsLayout = reframe != nullptr;
  made.viewButton = viewButton(view);
  // Without a reframe plan the menu and its basis stay empty, but the chips, note and view button
  // are already filled in.
  if (!reframe) return made;

  made.layoutSymbol = shot && shot->manual ? "hand.draw" : "rectangle.3.group";
  made.layoutEnabled = editorIsReady;
  const Span span = pictureShotSpan(plan, *reframe, t);
  // The two lookups are separate so each menu section checks its own setting: untimed overrides
  // for the clip, those timed inside the span for the shot.
  const auto wholeLayout = lastLayout(overrides, [](const ReframeOverride& override) { return !override.time; });
  const auto shotLayout =
      lastLayout(overrides, [&](const ReframeOverride& override) { return contains(span, override); });
  const bool portrait = reframe->outputSize.width < reframe->outputSize.height;
  // For a shot, removing its own override uncovers the clip-wide one if there is any, hence the
  // different name for the automatic item.
  made.menu.push_back(
      {"This Shot", false, items(shotLayout, wholeLayout ? "Same as the Clip" : "Automatic", portrait)});
  made.menu.push_back({"Whole Clip", true, items(wholeLayout, "Automatic", portrait)});
  // Captures the span and overrides together, so a later choice still acts on the shot the menu
  // described after the playhead has moved.
  made.menuBasis = MenuBasis{span, overrides};
  return made;
}

std::vector<ReframeOverride> Strip::chosen(const std::vector<ReframeOverride>& overrides, bool whole,
                                           std::optional<Layout> layout, const Span& shot) {
  if (layout) return DezuzaLiveFraming::framing(overrides, layout, {}, whole ? std::nullopt : std::optional(shot));
  // Automatic for the whole clip drops the single-shot overrides as well as the clip-wide ones.
  if (whole) return {};
  // Automatic for one shot removes only the overrides timed inside it; clip-wide ones have no time
  // and are kept.
  std::vector<ReframeOverride> kept;
  for (const ReframeOverride& override : overrides) {
    if (!contains(shot, override)) kept.push_back(override);
  }
  return kept;
}

std::vector<ReframeOverride> Strip::dragged(const std::vector<ReframeOverride>& overrides,
                                            const DezuzaLiveFraming::Plan& plan, const ReframePlan& reframe,
                                            const std::vector<FrameRect>& regions, ReframePlan::Kind kind,
                                            double clipTime) {
  const Span span = pictureShotSpan(plan, reframe, clipTime);
  std::vector<ReframeOverride> made;
  // Earlier overrides of this shot are dropped before the new one is added, so repeated drag
  // updates replace each other instead of piling up.
  for (const ReframeOverride& override : overrides) {
    if (!contains(span, override)) made.push_back(override);
  }
  // The midpoint keeps the override's time away from the cuts: a shot from 104 to 110 gets 107,
  // which the next update finds again through contains.
  made.push_back(ReframeOverride{(span.first + span.second) / 2, layoutOf(kind), regions});
  return made;
}

// The actions on the shown clip.

DezuzaFramingControls::DezuzaFramingControls(DezuzaMomentDetailView& view, SettingsStore* settings)
    : view_(view), settings_(settings) {
  if (settings_) {
    if (const auto stored = settings_->string(std::string(DezuzaMomentDetailView::framingViewKey))) {
      // A stored value that is not a known view falls back to the full frame.
      framingView_ = framingViewFromRaw(*stored).value_or(DezuzaFramingView::fullFrame);
    }
  }
}

void DezuzaFramingControls::setFramingView(DezuzaFramingView view) {
  // Set in memory before the write, so the choice takes effect even if the settings refuse it; the
  // view is notified afterwards and sees the new value.
  framingView_ = view;
  if (settings_) {
    const std::string_view key = DezuzaMomentDetailView::framingViewKey;
    DezuzaSettingWrites::keep(*settings_, key, [&](SettingsStore::Refusal refusal) {
      settings_->setString(std::string(key), std::string(rawValue(view)), refusal);
    });
  }
  view_.surface().changed();
}

void DezuzaFramingControls::toggleFramingView() {
  setFramingView(framingView_ == DezuzaFramingView::fullFrame ? DezuzaFramingView::exportedOnly
                                                              : DezuzaFramingView::fullFrame);
}

std::optional<DezuzaFramingStrip::Content> DezuzaFramingControls::content() {
  const auto& plan = view_.surface().liveFraming().liveFramingPlan();
  if (!plan) return std::nullopt;
  const auto& editor = view_.editor();
  // Without an editor the strip still shows the plan, with an empty override list.
  const std::vector<ReframeOverride> overrides = editor ? editor->edit.get().framing : std::vector<ReframeOverride>{};
  return DezuzaFramingStrip::content(*plan, view_.surface().liveCaptions(), view_.preview().position.get(),
                                     framingView_, overrides, view_.editorIsReady());
}

void DezuzaFramingControls::choose(const DezuzaFramingStrip::MenuBasis& basis, bool whole,
                                   std::optional<DezuzaFramingStrip::Layout> layout) {
  const auto& editor = view_.editor();
  if (!editor || !view_.editorIsReady()) return;
  editor->setFraming(DezuzaFramingStrip::chosen(basis.overrides, whole, layout, basis.shot));
}

void DezuzaFramingControls::choose(bool whole, std::optional<DezuzaFramingStrip::Layout> layout) {
  const auto now = content();
  // The basis exists only when a layout menu would be shown, so the choice does nothing for a clip
  // that is not reframed.
  if (now && now->menuBasis) choose(*now->menuBasis, whole, layout);
}

std::optional<DezuzaFramingDrag> DezuzaFramingControls::framingDrag() {
  const std::shared_ptr<DezuzaMomentEditor> editor = view_.editor();
  if (!editor || !view_.editorIsReady()) return std::nullopt;
  const auto& current = view_.surface().liveFraming().liveFramingPlan();
  if (!current || !DezuzaFramingStrip::reframePlan(*current)) return std::nullopt;
  // The callbacks run after this function has returned, so they hold their own copy of the plan.
  // It stays the same for the whole drag even if the live plan is replaced.
  const DezuzaLiveFraming::Plan plan = *current;
  // Weak, so a pending drag does not keep the editor alive; once the editor is gone, the callbacks
  // do nothing.
  std::weak_ptr<DezuzaMomentEditor> weak = editor;
  DezuzaFramingDrag drag;
  drag.began = [weak] {
    if (auto held = weak.lock()) held->beginFramingDrag();
  };
  drag.changed = [weak, plan](const std::vector<FrameRect>& regions, ReframePlan::Kind kind, double clipTime) {
    auto held = weak.lock();
    if (!held) return;
    // The dereference relies on the null check made before the plan was copied.
    const ReframePlan& reframe = *DezuzaFramingStrip::reframePlan(plan);
    // Starts from the editor's current framing on each update, so overrides of other shots are
    // carried along.
    held->updateFramingDrag(
        DezuzaFramingStrip::dragged(held->edit.get().framing, plan, reframe, regions, kind, clipTime));
  };
  drag.ended = [weak] {
    if (auto held = weak.lock()) held->endFramingDrag();
  };
  return drag;
}

}  // namespace dedava::dezuza
