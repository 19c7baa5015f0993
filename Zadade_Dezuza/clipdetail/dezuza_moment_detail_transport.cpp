// The clip view's glue for the transport: playing, seeking and stepping the
// player, the editor keys, the speed menu and Play All.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/dezuza_play_all.h"
#include "preview/dezuza_preview_controller.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_editor_key_router.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;

// Cues the player, or clears it with the production audio's failure as its error.
Task<void> cueWith(DezuzaPreviewController* preview, std::filesystem::path url, double seconds,
                   std::optional<ProductionAudioSource> audio, std::optional<std::string> failure) {
  // The coroutine owns its arguments by value and never touches the view. The preview is a plain
  // pointer and must outlive the cue.
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return;
  if (failure) {
    preview->raiseIntent();
    preview->clearItem();
    // Set after the item is cleared, so the error is the last state written; playerStatus then
    // shows it as unavailable.
    preview->lastError.set(*failure);
    co_return;
  }
  auto cueing = preview->cue(std::move(url), seconds, std::move(audio));
  co_await std::move(cueing);
}

}  // namespace

// Turns a thrown audio error into feedback plus a failed result. Callers only test succeeded() and
// stop, as the message is already showing.
DetailView::ProductionAudioResult DetailView::resolveProductionAudio() {
  try {
    return {productionAudio(), std::nullopt};
  } catch (const std::exception& error) {
    transport_->setFeedback(std::string(error.what()));
    return {std::nullopt, std::string(error.what())};
  }
}

// Seeking.

void DetailView::reveal(double seconds) {
  // The generation rises with each call, so revealing the same second again still gives a new
  // value: 12 seconds twice yields generations 1 and 2.
  const std::int64_t generation = transcriptReveal_ ? transcriptReveal_->generation + 1 : 1;
  transcriptReveal_ = DezuzaTranscriptReveal{seconds, generation};
  transcript_->changed();
}

void DetailView::revealAndSeek(double seconds) {
  reveal(seconds);
  detach([seconds](std::shared_ptr<DetailView> self) { return self->seekPreview(seconds); });
}

Task<void> DetailView::seekPreview(double seconds) {
  const auto url = sourcePlaybackURL();
  if (!url) co_return;
  // The target decides the scope. With a trim of 10 to 20, a seek to 15 selects the clip and a
  // seek to 25 the whole source, so a later play runs to the matching end.
  const auto scope = trim_->contains(seconds) ? DezuzaPlaybackScope::clip : DezuzaPlaybackScope::source;
  if (scope != transport_->scope()) transport_->setScope(scope);
  // cuePlayer does its work on the view before it returns, so the wait below no longer depends on
  // the view being alive.
  auto cueing = cuePlayer(*url, seconds);
  co_await std::move(cueing);
}

// The transport.

DezuzaTransport::Clip DetailView::transportClip() const {
  return {transport_->scope(), trim_->start(), trim_->end(), moment().sourceDuration};
}

DezuzaTransport::Playhead DetailView::transportPlayhead() const {
  return {preview().isPlaying.get(), preview().position.get(), preview().currentDuration.get()};
}

DezuzaTransportState DetailView::transportState() const {
  return DezuzaTransport::state(transportPlayhead(), transportClip());
}

std::string DetailView::clipClock() const { return DezuzaTransport::clock(preview().position.get(), transportClip()); }

DetailView::TransportNotes DetailView::transportNotes() const {
  return {transport_->feedback(), !trim_->isExportable(moment().sourceDuration)};
}

// The gate for setting a bound or stepping from the playhead: it weighs the player's error and
// this clip's source URL against the URL the player has loaded.
bool DetailView::playheadIsLive() const {
  return DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(preview().lastError.get(), sourcePlaybackURL(),
                                                               preview().currentURL.get());
}

void DetailView::toggleClipPlayback() {
  transport_->setFeedback(std::nullopt);
  if (preview().isPlaying.get()) {
    preview().pause();
    return;
  }
  const auto url = sourcePlaybackURL();
  if (!url) return;
  // Holds the position to go on from, or nothing when playback has to begin again at the in point.
  const auto carriesOn = DezuzaTransport::carriesOnFrom(transportPlayhead(), transportClip());
  if (!carriesOn) transport_->setScope(DezuzaPlaybackScope::clip);
  const double start = carriesOn.value_or(trim_->start());
  // Read after the scope may have been reset above. For a trim of 10 to 20 in a 60 second source,
  // going on from 12 plays to 20 in clip scope and to 60 in source scope; with nothing to go on
  // from it plays 10 to 20.
  const double end = transport_->scope() == DezuzaPlaybackScope::source ? moment().sourceDuration : trim_->end();
  detach(
      [url = *url, start, end](std::shared_ptr<DetailView> self) { return self->playPreviewRange(url, start, end); });
}

void DetailView::restartClipFromIn() {
  transport_->setFeedback(std::nullopt);
  const auto url = sourcePlaybackURL();
  if (!url) return;
  transport_->setScope(DezuzaPlaybackScope::clip);
  // The trim is read when this lambda runs, not when the key was pressed, so it plays the bounds
  // as they are then.
  detach([url = *url](std::shared_ptr<DetailView> self) {
    return self->playPreviewRange(url, self->trim_->start(), self->trim_->end());
  });
}

// Editor keys.

void DetailView::handleEditorKeyAction(const DezuzaEditorKeyAction& action) {
  // Keys are dropped while the session is being left or an export sheet is open, before any
  // feedback or Play All request is touched.
  if (model().isLeavingSession.get()) return;
  if (exports_->sheetIsShown()) return;
  transport_->setFeedback(std::nullopt);
  // A key that gets this far also withdraws a waiting Play All request, so the user's action is
  // not followed by an automatic start.
  model().playAllNextMomentID.set(std::nullopt);
  using Kind = DezuzaEditorKeyAction::Kind;
  switch (action.kind) {
    case Kind::playPause: toggleClipPlayback(); return;
    case Kind::pause: preview().pause(); return;
    case Kind::seekToIn: revealAndSeek(trim_->start()); return;
    case Kind::seekToOut: revealAndSeek(trim_->end()); return;
    case Kind::setIn:
    case Kind::setOut: setBoundaryFromPlayhead(action.kind == Kind::setIn); return;
    case Kind::jumpSeconds: {
      preview().pause();
      // Kept within the recording, not the trim. In a 60 second source, 5 back from 3 gives 0 and
      // 5 on from 58 gives 60; seekPreview switches the scope if the target lies outside the clip.
      const double target = std::min(moment().sourceDuration, std::max(preview().livePosition() + action.amount, 0.0));
      detach([target](std::shared_ptr<DetailView> self) { return self->seekPreview(target); });
      return;
    }
    case Kind::stepFrame: stepFrame(action.amount); return;
    case Kind::shuttleReverse:
    case Kind::shuttleForward: shuttle(action.kind == Kind::shuttleForward); return;
  }
}

void DetailView::setBoundaryFromPlayhead(bool start) {
  if (!playheadIsLive()) {
    transport_->setFeedback(std::string("The playhead isn’t available. Set the ") + (start ? "start" : "end") +
                            " from the transcript or Precise Timing.");
    return;
  }
  preview().pause();
  // Read after the pause, so the bound is taken from a playhead that has been told to stop. The
  // value still passes through setTypedBound, which fits it to the other bound and the duration.
  const double seconds = preview().livePosition();
  if (start) {
    setTrimStart(seconds);
  } else {
    setTrimEnd(seconds);
  }
}

void DetailView::stepFrame(int frames) {
  static constexpr std::string_view unavailable = "The playhead isn’t available to step from.";
  if (!playheadIsLive()) {
    transport_->setFeedback(std::string(unavailable));
    return;
  }
  preview().pause();
  // A live playhead is not enough: the engine must also hold an item, since its current time is
  // the base of the step.
  if (!preview().engine().currentItem()) {
    transport_->setFeedback(std::string(unavailable));
    return;
  }
  // A seek still under way counts as the starting point, so quick repeated steps build on its
  // target and not on the old position.
  const auto from = preview().pendingSeek().value_or(preview().engine().currentTime());
  detach([from, frames](std::shared_ptr<DetailView> self) -> Task<void> {
    // The inner lambda is the coroutine and captures nothing. Its parameters live in the
    // coroutine's own frame, while the outer lambda's captures may be gone once it has returned.
    return [](std::shared_ptr<DetailView> self, DezuzaPreviewController::MediaTime from, int frames) -> Task<void> {
      std::weak_ptr<DetailView> weak = self;
      auto stepping = self->preview().stepFrame(from, frames);
      // Releases the view for the length of the step; the result is applied only if the view still
      // exists.
      self.reset();
      const auto result = co_await std::move(stepping);
      auto view = weak.lock();
      if (!view) co_return;
      using Kind = DezuzaPreviewController::FrameStepResult::Kind;
      if (result.kind == Kind::stepped) {
        // A step can cross a trim bound, so the scope follows the frame that was reached.
        const bool inside = view->trim().contains(result.seconds);
        view->transport().setScope(inside ? DezuzaPlaybackScope::clip : DezuzaPlaybackScope::source);
      } else if (result.kind == Kind::unavailable) {
        view->transport().setFeedback("Frame stepping is unavailable for this recording in the system player.");
      }
    }(std::move(self), from, frames);
  });
}

void DetailView::shuttle(bool forward) {
  const auto url = sourcePlaybackURL();
  if (!url) return;
  auto audio = resolveProductionAudio();
  if (!audio.succeeded()) return;
  // Shuttling is limited by the scope: 0 to the full duration for the source, in point to out
  // point for the clip. The limits and the start are fixed here, before the detached work begins.
  const bool wholeRecording = transport_->scope() == DezuzaPlaybackScope::source;
  const double lower = wholeRecording ? 0 : trim_->start();
  const double upper = wholeRecording ? moment().sourceDuration : trim_->end();
  const double from = preview().livePosition();
  detach([url = *url, lower, upper, from, forward,
          source = audio.source](std::shared_ptr<DetailView> self) -> Task<void> {
    // Takes the view weakly and the preview on its own, so a running shuttle does not hold the
    // view. As in stepFrame, the values are parameters so that they outlive the outer lambda.
    return [](std::weak_ptr<DetailView> weak, DezuzaPreviewController* preview, std::filesystem::path url, double lower,
              double upper, double from, bool forward, std::optional<ProductionAudioSource> source) -> Task<void> {
      auto shuttling = forward ? preview->shuttleForward(std::move(url), lower, upper, from, std::move(source))
                               : preview->shuttleReverse(std::move(url), lower, upper, from, std::move(source));
      const auto result = co_await std::move(shuttling);
      auto view = weak.lock();
      if (!view) co_return;
      using Kind = DezuzaPreviewController::ShuttleResult::Kind;
      if (result.kind == Kind::rateUnavailable) {
        view->transport().setFeedback(std::string(forward ? "Fast" : "Reverse") +
                                      " playback is unavailable for this item in the system player.");
      } else if (result.kind == Kind::notStarted) {
        // The player's own error is preferred; the general text is used only when there is none.
        view->transport().setFeedback(preview->lastError.get().value_or(std::string(forward ? "Forward" : "Reverse") +
                                                                        " playback could not start."));
      }
    }(self, self->inputs_.preview, url, lower, upper, from, forward, source);
  });
}

// Play All and speed.

void DetailView::playNextClipIfPlayingAll() {
  // Play All moves on only from clip scope, so playing through the whole source does not jump to
  // another clip.
  if (disappeared_ || !transport_->playAll() || transport_->scope() != DezuzaPlaybackScope::clip) return;
  // Unsaved edits stop the advance because loadEditor could send the user straight back, and an
  // open export sheet must not have its clip changed under it.
  if (model().hasUnsavedEdits() || exports_->sheetIsShown() || model().exportAllShown.get()) return;
  const auto next = DezuzaPlayAll::nextMomentID(inputs_.flow->moments.get(), moment().id());
  if (!next) return;
  // Must be set before the selection: loadEditor drops a request that does not name the clip being
  // loaded, and starts playback from one that does.
  model().playAllNextMomentID.set(*next);
  if (inputs_.selectMoment) inputs_.selectMoment(*next);
}

std::optional<std::filesystem::path> DetailView::playAllStartURL() {
  const auto url = canPlay() && editorIsReady() ? sourcePlaybackURL() : std::nullopt;
  auto request = model().playAllNextMomentID.get();
  // Works on a local copy, which is written back only if it changed, so an untouched request
  // causes no update of the model's value.
  const bool taken = DezuzaPlayAll::takeRequest(request, moment().id(), url.has_value());
  if (request != model().playAllNextMomentID.get()) model().playAllNextMomentID.set(request);
  // Tested after the write-back, so a request that was taken stays used up even if a sheet is open
  // or Play All has been turned off.
  if (!taken || !transport_->playAll() || exports_->sheetIsShown() || model().exportAllShown.get()) return std::nullopt;
  return url;
}

// The result of setPlaybackRate becomes the feedback, so it replaces whatever message was there.
void DetailView::choosePlaybackRate(double rate) { transport_->setFeedback(preview().setPlaybackRate(rate)); }

Task<void> DetailView::playPreviewRange(std::filesystem::path url, double start, double end) {
  auto audio = resolveProductionAudio();
  if (!audio.succeeded()) co_return;
  std::weak_ptr<DetailView> weak = weak_from_this();
  auto playing = preview().playRange(std::move(url), start, end, std::move(audio.source));
  const auto result = co_await std::move(playing);
  // This coroutine runs on the view without holding it. After the wait the view may be gone, so no
  // member may be touched before this test.
  if (weak.expired()) co_return;
  if (result.kind == DezuzaPreviewController::RangePlaybackResult::Kind::rateUnavailable) {
    transport_->setFeedback(result.message);
  }
}

// Not a coroutine: the audio is resolved during the call and the returned task holds only values
// and the preview pointer. Callers rely on this when they release the view before waiting. A
// failure is passed on to become the player's error instead of feedback.
Task<void> DetailView::cuePlayer(std::filesystem::path url, double seconds) {
  std::optional<ProductionAudioSource> audio;
  std::optional<std::string> failure;
  try {
    audio = productionAudio();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return cueWith(inputs_.preview, std::move(url), seconds, std::move(audio), std::move(failure));
}

}  // namespace dedava::dezuza
