// The clip view's glue for the picture: what the player box lays over it, and
// the making of the live shot analysis, framing plan and captions drawn on it.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;
using State = DezuzaPreviewMediaState;

}  // namespace

// The live framing and captions.

void DetailView::startLiveFraming() {
  // An analysis cache handed in with the inputs is used as it is; otherwise this view makes one
  // and gives it to the shot analysis.
  auto cache = inputs_.reframeAnalyses;
  if (!cache) {
    cache =
        std::make_shared<DezuzaReframeAnalysisCache>(model().mainExecutor(), model().appModel().backgroundExecutor());
  }
  surface_->setLiveParts(std::make_shared<DezuzaLiveShotAnalysis>(*this, std::move(cache)),
                         std::make_shared<DezuzaLiveCaptions>(*this),
                         std::make_unique<DezuzaFramingControls>(*this, inputs_.settings));
  // Both calls go through the surface, so they must follow setLiveParts, which gives it the parts
  // they work with.
  surface_->liveFraming().start();
  surface_->captionPreview().update();
}

// The player surface.

DetailView::PlayerStatus DetailView::playerStatus() const {
  PlayerStatus status;
  // A player error outranks the media state: it returns at once, so neither progress nor the offer
  // to try again is shown beside it.
  if (const auto& error = preview().lastError.get()) {
    status.kind = PlayerStatus::Kind::unavailable;
    status.message = *error;
    return status;
  }
  const auto state = media().previewMediaState();
  // No media state means nothing to report, and the status keeps its defaults.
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
      // Only the building state passes on a fraction; checking shows progress without one.
      status.fraction = state->fraction;
      status.showsTrimHint = true;
      break;
    case State::Kind::failed: {
      status.kind = PlayerStatus::Kind::unavailable;
      status.message = state->message;
      status.offersTryAgain = true;
      const SourceAsset* asset = sourceAsset();
      // The locate text needs both a known asset and its ID among the recordings the model can
      // locate. Trying again is offered for a failed preview either way.
      if (asset && model().locatableRecordingIDs().contains(asset->id)) {
        status.locateHelp = "Choose where " + asset->displayName + " is now: the file, or a folder it was copied into.";
      }
      break;
    }
    case State::Kind::ready:
    case State::Kind::original: break;
  }
  return status;
}

// Agrees with playerStatus: it is true in just the cases where that method leaves the status at
// its defaults, which are no error together with no state, ready or original. A new media state
// has to be judged in both places.
bool DetailView::previewOverlayIsClear() const {
  if (preview().lastError.get()) return false;
  const auto state = media().previewMediaState();
  return !state || state->kind == State::Kind::ready || state->kind == State::Kind::original;
}

// The glyph gives way to whatever playerStatus lays over the picture, so it can't sit on top of a
// message or a progress display.
bool DetailView::showsPlayGlyph() const {
  return canPlay() && !preview().isPlaying.get() && !compactAudioPreview() && previewOverlayIsClear();
}

void DetailView::retryPreview() {
  if (const auto subject = media().previewSubject()) model().retryPreview(*subject);
}

void DetailView::locateMissingRecordings() { model().locateMissingRecordings(); }

}  // namespace dedava::dezuza
