/*
 * Keeps the state behind the parts of the clip view and tells its observers after a change. A
 * typical setter stores the new value first and calls changed() last, so a redraw reads the
 * finished state. Play All and the pinned player height are also written to the settings, from
 * which the constructors read them back. The export calls its sheet callback before its observers
 * hear of the change. Not every method tells the observers: setting the live parts and
 * invalidating the preview's render leave that to the caller.
 */
#include "clipdetail/dezuza_detail_concerns.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "foundation/format.h"
#include "look/dezuza_setting_writes.h"
#include "rendering/export_support.h"

#include <cmath>

namespace dedava::dezuza {

// Observers are notified with a kind of change; all but didChange are ignored, so redraw runs once
// the new revision is in place.
ObservationToken DezuzaDetailConcern::observe(std::function<void()> redraw) {
  return revision.observe([redraw = std::move(redraw)](ObservedChange change) {
    if (change == ObservedChange::didChange) redraw();
  });
}

// One flag is shared by the callbacks of all the concerns, so a redraw started by one also blocks
// those of the others. A change told meanwhile is dropped, not queued: redraw has to leave the
// widget right for what it changes itself.
std::vector<ObservationToken> DezuzaDetailConcern::observeAll(std::initializer_list<DezuzaDetailConcern*> concerns,
                                                              std::function<void()> redraw) {
  struct Redraw {
    std::function<void()> redraw;
    bool isRunning = false;
  };
  auto shared = std::make_shared<Redraw>(Redraw{std::move(redraw)});
  auto guarded = [shared] {
    if (shared->isRunning) return;
    shared->isRunning = true;
    // Clears the flag on every way out, an exception included; a flag left set would silence all
    // later redraws.
    struct Done {
      Redraw& redraw;
      ~Done() { redraw.isRunning = false; }
    } done{*shared};
    shared->redraw();
  };
  std::vector<ObservationToken> tokens;
  for (DezuzaDetailConcern* concern : concerns) tokens.push_back(concern->observe(guarded));
  return tokens;
}

// The trim.

void DezuzaDetailTrim::setPreciseShown(bool shown) {
  preciseShown_ = shown;
  changed();
}

void DezuzaDetailTrim::set(double start, double end) {
  start_ = start;
  end_ = end;
  changed();
}

// The bounds are not checked against each other here; with the start past the end, contains() is
// false for every time.
void DezuzaDetailTrim::setBound(bool start, double seconds) {
  (start ? start_ : end_) = seconds;
  changed();
}

void DezuzaDetailTrim::restore(double start, double end) {
  start_ = start;
  end_ = end;
  ++restorationGeneration_;
  changed();
}

void DezuzaDetailTrim::recentre() {
  ++restorationGeneration_;
  changed();
}

bool DezuzaDetailTrim::isExportable(double sourceDuration) const {
  return DezuzaExportSupport::trimmedRange(start_, end_, sourceDuration).has_value();
}

// The transport.

DezuzaDetailTransport::DezuzaDetailTransport(SettingsStore* settings) : settings_(settings) {
  if (settings_) playAll_ = settings_->boolean(std::string(playAllKey)).value_or(false);
}

void DezuzaDetailTransport::setScope(DezuzaPlaybackScope scope) {
  scope_ = scope;
  changed();
}

void DezuzaDetailTransport::setFeedback(std::optional<std::string> feedback) {
  feedback_ = std::move(feedback);
  changed();
}

void DezuzaDetailTransport::setPlayAll(bool on) {
  if (on == playAll_) return;
  playAll_ = on;
  if (settings_) {
    DezuzaSettingWrites::keep(*settings_, playAllKey, [&](SettingsStore::Refusal refusal) {
      settings_->setBoolean(std::string(playAllKey), on, refusal);
    });
  }
  changed();
}

// Play All stays as it is, since it belongs to no single clip.
void DezuzaDetailTransport::resetForClip() {
  scope_ = DezuzaPlaybackScope::clip;
  feedback_.reset();
  changed();
}

// The player surface.

DezuzaDetailSurface::DezuzaDetailSurface(SettingsStore* settings, std::function<bool()> compactAudio)
    : settings_(settings), compactAudio_(std::move(compactAudio)) {
  // The height is stored as text. If it is missing, unreadable or not finite, the pin stays 0.
  if (!settings_) return;
  const auto stored = settings_->string(std::string(playerHeightKey));
  const auto height = stored ? parseDouble(*stored) : std::nullopt;
  if (height && std::isfinite(*height)) pinnedHeight_ = *height;
}

// Defined here because the header only forward-declares DezuzaFramingControls, and the unique_ptr
// needs the complete type to delete it.
DezuzaDetailSurface::~DezuzaDetailSurface() = default;

bool DezuzaDetailSurface::isResizable() const { return DezuzaPlayerHeight::isResizable(compactAudio_()); }

bool DezuzaDetailSurface::heightIsPinned() const {
  return DezuzaPlayerHeight::isPinned(compactAudio_(), pinnedHeight_);
}

DezuzaPlayerHeight::Range DezuzaDetailSurface::boxHeights() const {
  return DezuzaPlayerHeight::range(compactAudio_(), pinnedHeight_);
}

void DezuzaDetailSurface::setPinnedHeight(double height) {
  if (!std::isfinite(height)) return;
  // An unchanged height causes neither a settings write nor a redraw.
  if (height == pinnedHeight_) return;
  pinnedHeight_ = height;
  keepPinnedHeight();
  changed();
}

void DezuzaDetailSurface::keepPinnedHeight() {
  if (!settings_) return;
  DezuzaSettingWrites::keep(*settings_, playerHeightKey, [&](SettingsStore::Refusal refusal) {
    settings_->setString(std::string(playerHeightKey), formatShortestDecimal(pinnedHeight_), refusal);
  });
}

void DezuzaDetailSurface::setBoxHeight(double height) {
  if (height == boxHeight_) return;
  boxHeight_ = height;
  changed();
}

// The translation counts from where the drag began, so the first call freezes the box height as
// the start. With a box of 300 and translations of 10 and then 25, both calls measure from 300;
// starting from the current box would count the first 10 twice.
void DezuzaDetailSurface::dividerDragChanged(double translationY) {
  const double start = dividerDragStartHeight_.value_or(boxHeight_);
  dividerDragStartHeight_ = start;
  // The player follows the pointer; the settings keep the height once the drag ends.
  const double pinned = DezuzaPlayerHeight::draggedPin(start, translationY);
  if (std::isfinite(pinned)) pinnedHeight_ = pinned;
  changed();
}

// Pins the height the layout gave, which can differ from the last dragged pin. Clearing the start
// lets the next drag take a fresh one.
void DezuzaDetailSurface::dividerDragEnded() {
  dividerDragStartHeight_.reset();
  if (std::isfinite(boxHeight_)) pinnedHeight_ = boxHeight_;
  keepPinnedHeight();
  changed();
}

void DezuzaDetailSurface::dividerIncrement() { setPinnedHeight(DezuzaPlayerHeight::incremented(boxHeight_)); }

void DezuzaDetailSurface::dividerDecrement() { setPinnedHeight(DezuzaPlayerHeight::decremented(boxHeight_)); }

void DezuzaDetailSurface::setLiveParts(std::shared_ptr<DezuzaLiveShotAnalysis> framing,
                                       std::shared_ptr<DezuzaLiveCaptions> captions,
                                       std::unique_ptr<DezuzaFramingControls> controls) {
  liveFraming_ = std::move(framing);
  liveCaptions_ = std::move(captions);
  framingControls_ = std::move(controls);
}

// Needs setLiveParts() to have run with captions, as the pointer is followed unchecked.
const std::optional<DezuzaLiveFraming::Captions>& DezuzaDetailSurface::liveCaptions() const {
  return liveCaptions_->captions();
}

// The export.

DezuzaDetailExport::DezuzaDetailExport(std::function<void(bool)> sheetShown)
    : sheetShown_(std::move(sheetShown)), previewCache_(std::make_shared<DezuzaExportPreviewCache>()) {}

void DezuzaDetailExport::setConfirmation(std::optional<Confirmation> confirmation) {
  confirmation_ = std::move(confirmation);
  sheetShownChanged();
  changed();
}

void DezuzaDetailExport::setPreview(std::optional<Confirmation> preview) {
  preview_ = std::move(preview);
  sheetShownChanged();
  changed();
}

void DezuzaDetailExport::tellSheetShown() {
  // Remembered before the callback runs, so a nested sheetShownChanged() compares with the new
  // value.
  toldSheetShown_ = sheetIsShown();
  sheetShown_(toldSheetShown_);
}

// Tells only a real switch: opening the preview while the confirmation is still set leaves the
// flag true and makes no call.
void DezuzaDetailExport::sheetShownChanged() {
  if (toldSheetShown_ == sheetIsShown()) return;
  tellSheetShown();
}

void DezuzaDetailExport::invalidatePreview() {
  previewCache_->invalidate();
  ++previewResets_;
}

// Clears the preview directly instead of through setPreview(), so observers hear once, after the
// render is gone.
void DezuzaDetailExport::dropPreview() {
  preview_.reset();
  sheetShownChanged();
  invalidatePreview();
  changed();
}

}  // namespace dedava::dezuza
