// The clip view's picture: what the player box lays over it, its height, and
// the live shot analysis, framing plan and captions drawn on it.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "runtime/settings_store.h"

#include <cmath>

namespace dezuza {

using dedava::CoreLog;
using dedava::SettingsStoreError;
using dedava::SourceAsset;
using dedava::formatShortestDecimal;

namespace {

using DetailView = DezuzaMomentDetailView;
using State = DezuzaPreviewMediaState;

}  // namespace

// The live framing and captions.

void DetailView::startLiveFraming() {
  auto cache = inputs_.reframeAnalyses;
  if (!cache) {
    cache = std::make_shared<DezuzaReframeAnalysisCache>(model().mainExecutor(), model().appModel().backgroundExecutor());
  }
  liveFraming_ = std::make_shared<DezuzaLiveShotAnalysis>(*this, std::move(cache));
  liveCaptions_ = std::make_shared<DezuzaLiveCaptions>(*this);
  framingControls_ = std::make_unique<DezuzaFramingControls>(*this, inputs_.settings);
  liveFraming_->start();
  liveCaptions_->update();
}

const std::optional<DezuzaLiveFraming::Captions>& DetailView::liveCaptions() const {
  return liveCaptions_->captions();
}

// The player surface.

DetailView::PlayerStatus DetailView::playerStatus() const {
  PlayerStatus status;
  if (const auto& error = preview().lastError.get()) {
    status.kind = PlayerStatus::Kind::unavailable;
    status.message = *error;
    return status;
  }
  const auto state = media().previewMediaState();
  if (!state) return status;
  switch (state->kind) {
    case State::Kind::checking:
      status.kind = PlayerStatus::Kind::preparing;
      status.message = std::string(checkingText);
      status.showsProgress = true;
      break;
    case State::Kind::building:
      status.kind = PlayerStatus::Kind::preparing;
      status.message = state->label + "…";
      status.showsProgress = true;
      status.fraction = state->fraction;
      status.showsTrimHint = true;
      break;
    case State::Kind::failed: {
      status.kind = PlayerStatus::Kind::unavailable;
      status.message = state->message;
      status.offersTryAgain = true;
      const SourceAsset* asset = sourceAsset();
      if (asset && model().locatableRecordingIDs().contains(asset->id)) {
        status.locateHelp = "Choose where " + asset->displayName + " is now: the file, or a folder it was copied into.";
      }
      break;
    }
    case State::Kind::ready:
    case State::Kind::original:
      break;
  }
  return status;
}

bool DetailView::previewOverlayIsClear() const {
  if (preview().lastError.get()) return false;
  const auto state = media().previewMediaState();
  return !state || state->kind == State::Kind::ready || state->kind == State::Kind::original;
}

bool DetailView::showsPlayGlyph() const {
  return canPlay() && !preview().isPlaying.get() && !compactAudioPreview() && previewOverlayIsClear();
}

void DetailView::retryPreview() {
  if (const auto subject = media().previewSubject()) model().retryPreview(*subject);
}

void DetailView::locateMissingRecordings() {
  model().locateMissingRecordings();
}

// The player height.

bool DetailView::playerIsResizable() const {
  return DezuzaPlayerHeight::isResizable(compactAudioPreview());
}

bool DetailView::playerHeightIsPinned() const {
  return DezuzaPlayerHeight::isPinned(compactAudioPreview(), pinnedPlayerHeight_);
}

DezuzaPlayerHeight::Range DetailView::playerBoxHeights() const {
  return DezuzaPlayerHeight::range(compactAudioPreview(), pinnedPlayerHeight_);
}

void DetailView::setPinnedPlayerHeight(double height) {
  if (!std::isfinite(height)) return;
  if (height == pinnedPlayerHeight_) return;
  pinnedPlayerHeight_ = height;
  if (inputs_.settings) {
    try {
      inputs_.settings->setString(std::string(playerHeightKey), formatShortestDecimal(height));
    } catch (const SettingsStoreError& error) {
      CoreLog::error(std::string("Dezuza: the player height could not be kept: ") + error.what());
    }
  }
  changed();
}

void DetailView::setPlayerBoxHeight(double height) {
  if (height == playerBoxHeight_) return;
  playerBoxHeight_ = height;
  changed();
}

void DetailView::dividerDragChanged(double translationY) {
  const double start = dividerDragStartHeight_.value_or(playerBoxHeight_);
  dividerDragStartHeight_ = start;
  setPinnedPlayerHeight(DezuzaPlayerHeight::draggedPin(start, translationY));
  changed();
}

void DetailView::dividerDragEnded() {
  dividerDragStartHeight_.reset();
  setPinnedPlayerHeight(playerBoxHeight_);
  changed();
}

void DetailView::dividerIncrement() {
  setPinnedPlayerHeight(DezuzaPlayerHeight::incremented(playerBoxHeight_));
}

void DetailView::dividerDecrement() {
  setPinnedPlayerHeight(DezuzaPlayerHeight::decremented(playerBoxHeight_));
}

}  // namespace dezuza
