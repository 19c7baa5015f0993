#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/dezuza_play_all.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "look/time_formatting.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "rendering/export_support.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_editor_key_router.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

using Self = DezuzaMomentDetailView;
using LoadKind = DezuzaMomentEditor::LoadState::Kind;
using State = DezuzaPreviewMediaState;

// A new clip's edit before the user changes anything.
DezuzaMomentEdit defaultEdit(const DezuzaMoment& moment) {
  return DezuzaMomentEdit::make(moment.candidate.start, moment.candidate.end, {}, ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

// Cues the player, or clears it with the production audio's failure as its error.
Task<void> cueWith(DezuzaPreviewController* preview, std::filesystem::path url, double seconds,
                   std::optional<ProductionAudioSource> audio, std::optional<std::string> failure) {
  const TaskContext& context = co_await currentContext();
  if (context.isCancelled()) co_return;
  if (failure) {
    preview->raiseIntent();
    preview->clearItem();
    preview->lastError.set(*failure);
    co_return;
  }
  auto cueing = preview->cue(std::move(url), seconds, std::move(audio));
  co_await std::move(cueing);
}

Task<void> nothing() {
  co_return;
}

}  // namespace

bool Self::TranscriptLoad::operator==(const TranscriptLoad& other) const {
  if (isDone != other.isDone) return false;
  if (!transcript || !other.transcript) return !transcript && !other.transcript;
  return *transcript == *other.transcript;
}

std::shared_ptr<Self> Self::make(Inputs inputs) {
  std::shared_ptr<Self> view(new Self(std::move(inputs)));
  view->appear();
  return view;
}

Self::DezuzaMomentDetailView(Inputs inputs)
    : inputs_(std::move(inputs)), exportPreviewCache_(std::make_shared<DezuzaExportPreviewCache>()) {
  if (inputs_.settings) {
    const auto stored = inputs_.settings->string(std::string(playerHeightKey));
    const auto height = stored ? parseDouble(*stored) : std::nullopt;
    if (height && std::isfinite(*height)) pinnedPlayerHeight_ = *height;
    playAll_ = inputs_.settings->boolean(std::string(playAllKey)).value_or(false);
  }
}

Self::~DezuzaMomentDetailView() {
  disappear();
}

// Appearance and disappearance.

void Self::appear() {
  appeared_ = true;
  followed_ = {sourceAsset() ? std::optional<SourceAsset>(*sourceAsset()) : std::nullopt,
               audioChoiceIdentity(),
               sourcePlaybackURL(),
               transcriptKey(),
               sourceAsset() ? std::optional<std::filesystem::path>(sourceAsset()->url) : std::nullopt,
               false};
  observe();
  sheetShownChanged(true);
  startLoadTask();
  startTranscriptTask();
  startPresenceTask();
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

const std::optional<DezuzaLiveFraming::Captions>& Self::liveCaptions() const {
  return liveCaptions_->captions();
}

void Self::disappear() {
  if (!appeared_ || disappeared_) return;
  disappeared_ = true;
  tokens_.clear();
  editorTokens_.clear();
  for (auto* task : {&loadTask_, &transcriptTask_, &presenceTask_}) {
    if (*task) (*task)->cancel();
  }
  if (liveFraming_) liveFraming_->stop();
  if (liveCaptions_) liveCaptions_->stop();
  model().editorSheetShown.set(false);
  if (editor_) editor_->detachFromWindow();
  invalidateExportPreview();
  preview().raiseIntent();
  preview().stopPlayback();
}

void Self::applicationWillTerminate() {
  invalidateExportPreview();
}

void Self::show(const DezuzaMoment& moment) {
  if (moment == inputs_.moment) return;
  const bool otherClip = moment.id() != inputs_.moment.id();
  inputs_.moment = moment;
  if (otherClip) preciseTrimShown_ = false;
  dropExportPreview();
  if (otherClip) startLoadTask();
  followChanges();
  changed();
}

// Observation.

void Self::observe() {
  auto follow = [weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->followChanges();
  };
  auto redraw = [weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->changed();
  };
  DezuzaEditorCommandBus& bus = inputs_.commandBus ? *inputs_.commandBus : DezuzaEditorCommandBus::shared();
  tokens_.push_back(bus.observe([weak = weak_from_this()](const DezuzaEditorKeyAction& action) {
    if (auto self = weak.lock()) self->handleEditorKeyAction(action);
  }));
  tokens_.push_back(model().appModel().projects.observe(follow));
  tokens_.push_back(inputs_.flow->projectID.observe(follow));
  tokens_.push_back(previewMedia().states.observe(follow));
  tokens_.push_back(inputs_.flow->recordingStatuses.observe(redraw));
  // Speakers can be edited once the run has finished.
  tokens_.push_back(inputs_.flow->observePhase(redraw));
  tokens_.push_back(preview().lastError.observe(redraw));
  tokens_.push_back(preview().isPlaying.observe(redraw));
  tokens_.push_back(preview().forwardStops.observe([weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->playNextClipIfPlayingAll();
  }));
}

void Self::observeEditor() {
  editorTokens_.clear();
  if (!editor_) return;
  std::weak_ptr<Self> weak = weak_from_this();
  editorTokens_.push_back(editor_->edit.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) {
      self->dropExportPreview();
      self->changed();
    }
  }));
  editorTokens_.push_back(editor_->revision.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock(); self && self->onEditorRevisionChanged) self->onEditorRevisionChanged();
  }));
  auto redraw = [weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->changed();
  };
  editorTokens_.push_back(editor_->loadState.observe(redraw));
  editorTokens_.push_back(editor_->durability.observe(redraw));
}

void Self::followChanges() {
  if (disappeared_) return;
  const SourceAsset* asset = sourceAsset();
  const std::optional<SourceAsset> nowAsset = asset ? std::optional<SourceAsset>(*asset) : std::nullopt;
  const auto nowIdentity = audioChoiceIdentity();
  const auto nowPlayback = sourcePlaybackURL();
  const auto nowKey = transcriptKey();
  const auto nowURL = asset ? std::optional<std::filesystem::path>(asset->url) : std::nullopt;
  // Take the new values first: a handler may cause another round.
  const Followed before = followed_;
  followed_.sourceAsset = nowAsset;
  followed_.audioChoiceIdentity = nowIdentity;
  followed_.sourcePlaybackURL = nowPlayback;
  followed_.transcriptKey = nowKey;
  followed_.recordingURL = nowURL;

  if (before.audioChoiceIdentity != nowIdentity) audioChoiceChanged();
  if (before.sourcePlaybackURL != nowPlayback) playbackFileChanged(nowPlayback);
  if (!(before.transcriptKey == nowKey)) startTranscriptTask();
  if (before.recordingURL != nowURL) startPresenceTask();
  if (before.sourceAsset != nowAsset) dropExportPreview();
  changed();
}

void Self::changed() {
  if (liveFraming_ && !disappeared_) {
    liveFraming_->update();
    liveCaptions_->update();
  }
  if (onChange) onChange();
}

// Derived values.

const Project* Self::project() const {
  const auto& projectID = inputs_.flow->projectID.get();
  if (!projectID) return nullptr;
  for (const Project& candidate : model().appModel().projects.get()) {
    if (candidate.id == *projectID) return &candidate;
  }
  return nullptr;
}

const SourceAsset* Self::sourceAsset() const {
  const Project* open = project();
  if (!open) return nullptr;
  for (const SourceAsset& candidate : open->sourceAssets) {
    if (candidate.id == inputs_.moment.sourceAssetID) return &candidate;
  }
  return nullptr;
}

DezuzaDetailMedia Self::media() const {
  DezuzaPreviewMediaStore* store = inputs_.previewMedia;
  DezuzaDetailMedia::Store lookups{
      [store](const std::filesystem::path& url) { return store->playbackURL(url); },
      [store](const std::filesystem::path& url) { return store->state(url); }};
  return DezuzaDetailMedia(project(), sourceAsset(), std::move(lookups));
}

Self::TranscriptKey Self::transcriptKey() const {
  TranscriptKey key{inputs_.moment.sourceAssetID, {}, {}, {}, {}};
  if (const SourceAsset* asset = sourceAsset()) {
    key.state = asset->automaticAudioSelectionState;
    key.recorderID = asset->defaultAudioSourceAssetID;
    key.offset = asset->defaultAudioSourceOffset;
    key.driftRate = asset->defaultAudioSourceDriftRate;
  }
  return key;
}

bool Self::editorIsReady() const {
  return editor_ && editor_->loadState.get().kind == LoadKind::ready;
}

bool Self::canPlay() const {
  return !preview().lastError.get() && sourcePlaybackURL().has_value();
}

bool Self::compactAudioPreview() const {
  const SourceAsset* asset = sourceAsset();
  return asset && asset->kind == MediaFile::Kind::audio && canPlay();
}

Self::ProductionAudioResult Self::resolveProductionAudio() {
  try {
    return {productionAudio(), std::nullopt};
  } catch (const std::exception& error) {
    setTransportFeedback(std::string(error.what()));
    return {std::nullopt, std::string(error.what())};
  }
}

// The player surface.

Self::PlayerStatus Self::playerStatus() const {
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

bool Self::previewOverlayIsClear() const {
  if (preview().lastError.get()) return false;
  const auto state = media().previewMediaState();
  return !state || state->kind == State::Kind::ready || state->kind == State::Kind::original;
}

bool Self::showsPlayGlyph() const {
  return canPlay() && !preview().isPlaying.get() && !compactAudioPreview() && previewOverlayIsClear();
}

void Self::retryPreview() {
  if (const auto subject = media().previewSubject()) model().retryPreview(*subject);
}

void Self::locateMissingRecordings() {
  model().locateMissingRecordings();
}

// The player height.

bool Self::playerIsResizable() const {
  return DezuzaPlayerHeight::isResizable(compactAudioPreview());
}

bool Self::playerHeightIsPinned() const {
  return DezuzaPlayerHeight::isPinned(compactAudioPreview(), pinnedPlayerHeight_);
}

DezuzaPlayerHeight::Range Self::playerBoxHeights() const {
  return DezuzaPlayerHeight::range(compactAudioPreview(), pinnedPlayerHeight_);
}

void Self::setPinnedPlayerHeight(double height) {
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

void Self::setPlayerBoxHeight(double height) {
  if (height == playerBoxHeight_) return;
  playerBoxHeight_ = height;
  changed();
}

void Self::dividerDragChanged(double translationY) {
  const double start = dividerDragStartHeight_.value_or(playerBoxHeight_);
  dividerDragStartHeight_ = start;
  setPinnedPlayerHeight(DezuzaPlayerHeight::draggedPin(start, translationY));
  changed();
}

void Self::dividerDragEnded() {
  dividerDragStartHeight_.reset();
  setPinnedPlayerHeight(playerBoxHeight_);
  changed();
}

void Self::dividerIncrement() {
  setPinnedPlayerHeight(DezuzaPlayerHeight::incremented(playerBoxHeight_));
}

void Self::dividerDecrement() {
  setPinnedPlayerHeight(DezuzaPlayerHeight::decremented(playerBoxHeight_));
}

// View state.

void Self::setPreciseTrimShown(bool shown) {
  preciseTrimShown_ = shown;
  changed();
}

void Self::setPlaybackScope(DezuzaPlaybackScope scope) {
  playbackScope_ = scope;
  changed();
}

void Self::setTransportFeedback(std::optional<std::string> feedback) {
  transportFeedback_ = std::move(feedback);
  changed();
}

void Self::setExportConfirmation(std::optional<ExportConfirmation> confirmation) {
  exportConfirmation_ = std::move(confirmation);
  sheetShownChanged();
  changed();
}

void Self::setExportPreview(std::optional<ExportConfirmation> preview) {
  exportPreview_ = std::move(preview);
  sheetShownChanged();
  changed();
}

void Self::sheetShownChanged(bool onAppearance) {
  const bool shown = exportConfirmation_.has_value() || exportPreview_.has_value();
  if (!onAppearance && followed_.sheetShown == shown) return;
  followed_.sheetShown = shown;
  model().editorSheetShown.set(shown);
}

void Self::dropExportPreview() {
  exportPreview_.reset();
  sheetShownChanged();
  invalidateExportPreview();
}

void Self::invalidateExportPreview() {
  exportPreviewCache_->invalidate();
  ++exportPreviewResets_;
}

// Operations.

void Self::reveal(double seconds) {
  const std::int64_t generation = transcriptReveal_ ? transcriptReveal_->generation + 1 : 1;
  transcriptReveal_ = DezuzaTranscriptReveal{seconds, generation};
}

void Self::revealAndSeek(double seconds) {
  reveal(seconds);
  changed();
  detach([seconds](std::shared_ptr<Self> self) { return self->seekPreview(seconds); });
}

Task<void> Self::seekPreview(double seconds) {
  const auto url = sourcePlaybackURL();
  if (!url) co_return;
  const auto scope = trimStart_ <= seconds && seconds <= trimEnd_ ? DezuzaPlaybackScope::clip : DezuzaPlaybackScope::source;
  if (scope != playbackScope_) setPlaybackScope(scope);
  auto cueing = cuePlayer(*url, seconds);
  co_await std::move(cueing);
}

// The transport.

DezuzaTransport::Clip Self::transportClip() const {
  return {playbackScope_, trimStart_, trimEnd_, moment().sourceDuration};
}

DezuzaTransport::Playhead Self::transportPlayhead() const {
  return {preview().isPlaying.get(), preview().position.get(), preview().currentDuration.get()};
}

DezuzaTransportState Self::transportState() const {
  return DezuzaTransport::state(transportPlayhead(), transportClip());
}

std::string Self::clipClock() const {
  return DezuzaTransport::clock(preview().position.get(), transportClip());
}

Self::TransportNotes Self::transportNotes() const {
  const bool exportable = DezuzaExportSupport::trimmedRange(trimStart_, trimEnd_, moment().sourceDuration).has_value();
  return {transportFeedback_, !exportable};
}

bool Self::playheadIsLive() const {
  return DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(preview().lastError.get(), sourcePlaybackURL(),
                                                                preview().currentURL.get());
}

void Self::toggleClipPlayback() {
  setTransportFeedback(std::nullopt);
  if (preview().isPlaying.get()) {
    preview().pause();
    return;
  }
  const auto url = sourcePlaybackURL();
  if (!url) return;
  const auto carriesOn = DezuzaTransport::carriesOnFrom(transportPlayhead(), transportClip());
  if (!carriesOn) setPlaybackScope(DezuzaPlaybackScope::clip);
  const double start = carriesOn.value_or(trimStart_);
  const double end = playbackScope_ == DezuzaPlaybackScope::source ? moment().sourceDuration : trimEnd_;
  detach([url = *url, start, end](std::shared_ptr<Self> self) { return self->playPreviewRange(url, start, end); });
}

void Self::restartClipFromIn() {
  setTransportFeedback(std::nullopt);
  const auto url = sourcePlaybackURL();
  if (!url) return;
  setPlaybackScope(DezuzaPlaybackScope::clip);
  detach([url = *url](std::shared_ptr<Self> self) {
    return self->playPreviewRange(url, self->trimStart_, self->trimEnd_);
  });
}

// Editor keys.

void Self::handleEditorKeyAction(const DezuzaEditorKeyAction& action) {
  if (model().isLeavingSession.get()) return;
  if (exportConfirmation_ || exportPreview_) return;
  setTransportFeedback(std::nullopt);
  model().playAllNextMomentID.set(std::nullopt);
  using Kind = DezuzaEditorKeyAction::Kind;
  switch (action.kind) {
    case Kind::playPause:
      toggleClipPlayback();
      return;
    case Kind::pause:
      preview().pause();
      return;
    case Kind::seekToIn:
      revealAndSeek(trimStart_);
      return;
    case Kind::seekToOut:
      revealAndSeek(trimEnd_);
      return;
    case Kind::setIn:
    case Kind::setOut:
      setBoundaryFromPlayhead(action.kind == Kind::setIn);
      return;
    case Kind::jumpSeconds: {
      preview().pause();
      const double target = std::min(moment().sourceDuration, std::max(preview().livePosition() + action.amount, 0.0));
      detach([target](std::shared_ptr<Self> self) { return self->seekPreview(target); });
      return;
    }
    case Kind::stepFrame:
      stepFrame(action.amount);
      return;
    case Kind::shuttleReverse:
    case Kind::shuttleForward:
      shuttle(action.kind == Kind::shuttleForward);
      return;
  }
}

void Self::setBoundaryFromPlayhead(bool start) {
  if (!playheadIsLive()) {
    setTransportFeedback(std::string("The playhead isn’t available. Set the ") + (start ? "start" : "end") +
                         " from the transcript or Precise Timing.");
    return;
  }
  preview().pause();
  const double seconds = preview().livePosition();
  if (start) {
    setTrimStart(seconds);
  } else {
    setTrimEnd(seconds);
  }
}

void Self::stepFrame(int frames) {
  static constexpr std::string_view unavailable = "The playhead isn’t available to step from.";
  if (!playheadIsLive()) {
    setTransportFeedback(std::string(unavailable));
    return;
  }
  preview().pause();
  if (!preview().engine().currentItem()) {
    setTransportFeedback(std::string(unavailable));
    return;
  }
  const auto from = preview().pendingSeek().value_or(preview().engine().currentTime());
  detach([from, frames](std::shared_ptr<Self> self) -> Task<void> {
    return [](std::shared_ptr<Self> self, DezuzaPreviewController::MediaTime from, int frames) -> Task<void> {
      std::weak_ptr<Self> weak = self;
      auto stepping = self->preview().stepFrame(from, frames);
      self.reset();
      const auto result = co_await std::move(stepping);
      auto view = weak.lock();
      if (!view) co_return;
      using Kind = DezuzaPreviewController::FrameStepResult::Kind;
      if (result.kind == Kind::stepped) {
        const bool inside = view->trimStart_ <= result.seconds && result.seconds <= view->trimEnd_;
        view->setPlaybackScope(inside ? DezuzaPlaybackScope::clip : DezuzaPlaybackScope::source);
      } else if (result.kind == Kind::unavailable) {
        view->setTransportFeedback("Frame stepping is unavailable for this recording in the system player.");
      }
    }(std::move(self), from, frames);
  });
}

void Self::shuttle(bool forward) {
  const auto url = sourcePlaybackURL();
  if (!url) return;
  auto audio = resolveProductionAudio();
  if (!audio.succeeded()) return;
  const bool wholeRecording = playbackScope_ == DezuzaPlaybackScope::source;
  const double lower = wholeRecording ? 0 : trimStart_;
  const double upper = wholeRecording ? moment().sourceDuration : trimEnd_;
  const double from = preview().livePosition();
  detach([url = *url, lower, upper, from, forward, source = audio.source](std::shared_ptr<Self> self) -> Task<void> {
    return [](std::weak_ptr<Self> weak, DezuzaPreviewController* preview, std::filesystem::path url, double lower,
              double upper, double from, bool forward, std::optional<ProductionAudioSource> source) -> Task<void> {
      auto shuttling = forward ? preview->shuttleForward(std::move(url), lower, upper, from, std::move(source))
                               : preview->shuttleReverse(std::move(url), lower, upper, from, std::move(source));
      const auto result = co_await std::move(shuttling);
      auto view = weak.lock();
      if (!view) co_return;
      using Kind = DezuzaPreviewController::ShuttleResult::Kind;
      if (result.kind == Kind::rateUnavailable) {
        view->setTransportFeedback(std::string(forward ? "Fast" : "Reverse") +
                                   " playback is unavailable for this item in the system player.");
      } else if (result.kind == Kind::notStarted) {
        view->setTransportFeedback(preview->lastError.get().value_or(
            std::string(forward ? "Forward" : "Reverse") + " playback could not start."));
      }
    }(self, self->inputs_.preview, url, lower, upper, from, forward, source);
  });
}

// Header and export entry points.

std::string Self::headerSubtitle() const {
  std::vector<std::string> parts{dezuza::TimeFormatting::length(trimEnd_ - trimStart_) + " long",
                                 dezuza::TimeFormatting::range(trimStart_, trimEnd_)};
  if (inputs_.flow->sourceReports.get().size() > 1) parts.push_back(moment().sourceName);
  return joined(parts, " · ");
}

std::optional<std::string> Self::exportDisabledReason() const {
  if (!DezuzaExportSupport::trimmedRange(trimStart_, trimEnd_, moment().sourceDuration)) {
    return std::string(DezuzaTransport::exportBlockedText);
  }
  if (!inputs_.flow->packageURL.get()) return "The edit store is unavailable because this session has no container.";
  if (!editor_) return "The clip’s edits are still loading.";
  if (!editor_->exportSnapshot()) return editor_->exportBlockedReason();
  return std::nullopt;
}

void Self::previewExport() {
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  setExportPreview(ExportConfirmation{*snapshot});
}

void Self::exportClip() {
  const auto snapshot = editor_ ? editor_->exportSnapshot() : std::nullopt;
  if (!snapshot) return;
  preview().pause();
  setExportConfirmation(ExportConfirmation{*snapshot});
}

DezuzaEditStoreStatus Self::editStoreStatus() const {
  return DezuzaEditStoreStatus::of(editor_.get(), inputs_.flow->packageURL.get().has_value());
}

void Self::runEditStoreAction() {
  const auto editor = editor_;
  if (!editor) return;
  switch (editStoreStatus().action) {
    case DezuzaEditStoreStatus::Action::reload: editor->load(); break;
    case DezuzaEditStoreStatus::Action::useOriginalCut: editor->useOriginalCut(); break;
    case DezuzaEditStoreStatus::Action::retrySave: editor->retrySave(); return;
    case DezuzaEditStoreStatus::Action::none: return;
  }
  applyLoadedEditorTrim(editor);
  changed();
}

void Self::playNextClipIfPlayingAll() {
  if (disappeared_ || !playAll_ || playbackScope_ != DezuzaPlaybackScope::clip) return;
  if (model().hasUnsavedEdits() || exportConfirmation_ || exportPreview_ || model().exportAllShown.get()) return;
  const auto next = DezuzaPlayAll::nextMomentID(inputs_.flow->moments.get(), moment().id());
  if (!next) return;
  model().playAllNextMomentID.set(*next);
  if (inputs_.selectMoment) inputs_.selectMoment(*next);
}

std::optional<std::filesystem::path> Self::playAllStartURL() {
  const auto url = canPlay() && editorIsReady() ? sourcePlaybackURL() : std::nullopt;
  auto request = model().playAllNextMomentID.get();
  const bool taken = DezuzaPlayAll::takeRequest(request, moment().id(), url.has_value());
  if (request != model().playAllNextMomentID.get()) model().playAllNextMomentID.set(request);
  if (!taken || !playAll_ || exportConfirmation_ || exportPreview_ || model().exportAllShown.get()) return std::nullopt;
  return url;
}

void Self::setPlayAll(bool on) {
  if (on == playAll_) return;
  playAll_ = on;
  if (inputs_.settings) inputs_.settings->setBoolean(std::string(playAllKey), on);
  changed();
}

void Self::choosePlaybackRate(double rate) {
  setTransportFeedback(preview().setPlaybackRate(rate));
}

Task<void> Self::playPreviewRange(std::filesystem::path url, double start, double end) {
  auto audio = resolveProductionAudio();
  if (!audio.succeeded()) co_return;
  std::weak_ptr<Self> weak = weak_from_this();
  auto playing = preview().playRange(std::move(url), start, end, std::move(audio.source));
  const auto result = co_await std::move(playing);
  if (weak.expired()) co_return;
  if (result.kind == DezuzaPreviewController::RangePlaybackResult::Kind::rateUnavailable) {
    setTransportFeedback(result.message);
  }
}

Task<void> Self::cuePlayer(std::filesystem::path url, double seconds) {
  std::optional<ProductionAudioSource> audio;
  std::optional<std::string> failure;
  try {
    audio = productionAudio();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return cueWith(inputs_.preview, std::move(url), seconds, std::move(audio), std::move(failure));
}

void Self::detach(std::function<Task<void>(std::shared_ptr<Self>)> work) {
  // The view is held here until the work ends: a work that only hands its
  // argument to one of the view's coroutines drops it on return, and the
  // coroutine would resume on a view closed meanwhile.
  auto body = [](std::weak_ptr<Self> weak, std::function<Task<void>(std::shared_ptr<Self>)> work) -> Task<void> {
    const auto self = weak.lock();
    if (!self) co_return;
    auto task = work(self);
    co_await std::move(task);
  };
  spawn(model().mainExecutor(), body(weak_from_this(), std::move(work)));
}

void Self::applyLoadedEditorTrim(const std::shared_ptr<DezuzaMomentEditor>& editor) {
  if (!editor || editor->loadState.get().kind != LoadKind::ready) return;
  trimStart_ = editor->edit.get().trimStart;
  trimEnd_ = editor->edit.get().trimEnd;
  ++trimRestorationGeneration_;
  revealAndSeek(trimStart_);
}

void Self::beginTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary) {
  if (!editorIsReady()) return;
  editor_->setUndoManager(inputs_.undoManager);
  preview().pause();
  editor_->beginTrimDrag(boundary);
}

void Self::updateTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary, double seconds) {
  if (!editorIsReady() || boundary == DezuzaMomentEditor::TrimBoundary::both) return;
  // The editor takes the step only inside its drag of that boundary; the
  // mirror follows the handle either way.
  editor_->updateTrimDrag(boundary, seconds);
  (boundary == DezuzaMomentEditor::TrimBoundary::inPoint ? trimStart_ : trimEnd_) = seconds;
  revealAndSeek(seconds);
}

void Self::endTrim(DezuzaMomentEditor::TrimBoundary boundary) {
  if (!editorIsReady()) return;
  editor_->endTrimDrag(boundary);
  revealAndSeek(boundary == DezuzaMomentEditor::TrimBoundary::outPoint ? trimEnd_ : trimStart_);
}

void Self::setTrimStart(double seconds) {
  setTypedBound(DezuzaMomentEditor::TrimBoundary::inPoint, seconds);
}

void Self::setTrimEnd(double seconds) {
  setTypedBound(DezuzaMomentEditor::TrimBoundary::outPoint, seconds);
}

void Self::setTypedBound(DezuzaMomentEditor::TrimBoundary boundary, double seconds) {
  if (!editorIsReady()) return;
  editor_->setUndoManager(inputs_.undoManager);
  const bool start = boundary == DezuzaMomentEditor::TrimBoundary::inPoint;
  const double bound = start ? DezuzaEditorTransportMath::settingIn(seconds, trimEnd_, moment().sourceDuration)
                             : DezuzaTransport::settingOut(seconds, trimStart_, moment().sourceDuration);
  preview().pause();
  if (start) {
    editor_->setTrimStart(bound);
    trimStart_ = bound;
  } else {
    editor_->setTrimEnd(bound);
    trimEnd_ = bound;
  }
  playbackScope_ = DezuzaPlaybackScope::clip;
  changed();
  cueInsideAfterTypedBound();
}

void Self::cueInsideAfterTypedBound() {
  if (!playheadIsLive()) return;
  const double p = preview().position.get();
  if (p < trimStart_) {
    revealAndSeek(trimStart_);
  } else if (p > trimEnd_) {
    revealAndSeek(std::max(trimStart_, trimEnd_ - 2));
  }
}

void Self::setTrim(double startSeconds, double endSeconds, bool reset) {
  if (!editorIsReady()) return;
  editor_->setUndoManager(inputs_.undoManager);
  // The editor registers the step ("Reset Trim" or "Set Clip Range") when the
  // edit changed; registering another here would leave a step that undoes nothing.
  if (reset) {
    editor_->resetTrim(startSeconds, endSeconds);
  } else {
    editor_->setTrim(startSeconds, endSeconds);
  }
  trimStart_ = startSeconds;
  trimEnd_ = endSeconds;
  playbackScope_ = DezuzaPlaybackScope::clip;
  changed();
}

void Self::restoreOriginalTrim() {
  setTrim(moment().candidate.start, moment().candidate.end, true);
  ++trimRestorationGeneration_;
  changed();
  revealAndSeek(moment().candidate.start);
}

void Self::togglePreciseTiming() {
  preview().pause();
  setPreciseTrimShown(!preciseTrimShown_);
}

DezuzaMomentInspectorTrimModel::Inputs Self::preciseTimingInputs() const {
  DezuzaMomentInspectorTrimModel::Inputs inputs;
  inputs.trimStart = trimStart_;
  inputs.trimEnd = trimEnd_;
  inputs.sourceDuration = moment().sourceDuration;
  inputs.position = preview().position.get();
  inputs.defaultTrimStart = moment().candidate.start;
  inputs.defaultTrimEnd = moment().candidate.end;
  inputs.trimIsExportable = DezuzaExportSupport::trimmedRange(trimStart_, trimEnd_, moment().sourceDuration).has_value();
  inputs.playbackAvailable = playheadIsLive();
  return inputs;
}

std::vector<DezuzaTimelineClipMark> Self::timelineClipMarks() const {
  std::vector<DezuzaTimelineClipMark> marks;
  for (const DezuzaMoment& other : inputs_.flow->moments.get()) {
    if (other.sourceAssetID != moment().sourceAssetID || other.candidate.id == moment().candidate.id) continue;
    const auto range = inputs_.flow->shownRange(other);
    marks.push_back({other.candidate.id, range.start, range.end});
  }
  return marks;
}

// Handlers.

void Self::audioChoiceChanged() {
  const auto url = sourcePlaybackURL();
  if (!url) return;
  preview().raiseIntent();
  preview().stopPlayback();
  const double position = preview().livePosition();
  detach([url = *url, position](std::shared_ptr<Self> self) { return self->cuePlayer(url, position); });
}

void Self::playbackFileChanged(const std::optional<std::filesystem::path>& now) {
  if (!now) {
    preview().raiseIntent();
    preview().clearItem();
    return;
  }
  if (auto start = playAllStartURL()) {
    detach([start = *start](std::shared_ptr<Self> self) {
      return self->playPreviewRange(start, self->trimStart_, self->trimEnd_);
    });
    return;
  }
  if (preview().currentURL.get() != now) {
    detach([url = *now](std::shared_ptr<Self> self) { return self->cuePlayer(url, self->trimStart_); });
  }
}

// The editor's callbacks.

void Self::adoptEditorCallbacks(const std::shared_ptr<DezuzaMomentEditor>& editor) {
  std::weak_ptr<Self> weakView = weak_from_this();
  std::weak_ptr<DezuzaMomentEditor> weakEditor = editor;
  editor->setUndoManager(inputs_.undoManager);
  editor->onTrimRestored = [weakView, weakEditor](DezuzaMomentEditor::TrimBoundary boundary,
                                                  const DezuzaMomentEdit& edit) {
    if (auto self = weakView.lock()) self->trimRestored(weakEditor, boundary, edit);
  };
  const Uuid momentID = editor->momentID();
  editor->onPersisted = [flow = std::weak_ptr<DezuzaFlow>(inputs_.flow), momentID](const DezuzaMomentEdit& edit) {
    const auto shared = flow.lock();
    if (!shared) return;
    auto edits = shared->presentationEdits.get();
    edits[momentID] = edit;
    shared->presentationEdits.set(std::move(edits));
  };
}

bool Self::restorationApplies(const std::shared_ptr<DezuzaMomentEditor>& editor) const {
  if (!editor) return false;
  if (DezuzaMomentEditorSession::editorOf(model().activeMomentEditor.get()) != editor) return false;
  return model().flow.get() == inputs_.flow && !model().isLeavingSession.get();
}

void Self::trimRestored(const std::weak_ptr<DezuzaMomentEditor>& weakEditor,
                        DezuzaMomentEditor::TrimBoundary boundary, const DezuzaMomentEdit& edit) {
  if (!restorationApplies(weakEditor.lock())) return;
  trimStart_ = edit.trimStart;
  trimEnd_ = edit.trimEnd;
  ++trimRestorationGeneration_;
  playbackScope_ = DezuzaPlaybackScope::clip;
  preview().raiseIntent();
  preview().stopPlayback();
  const double seconds = boundary == DezuzaMomentEditor::TrimBoundary::outPoint ? edit.trimEnd : edit.trimStart;
  reveal(seconds);
  changed();
  detach([weakEditor, seconds](std::shared_ptr<Self> self) -> Task<void> {
    if (!self->restorationApplies(weakEditor.lock())) return nothing();
    const auto url = self->sourcePlaybackURL();
    if (!url) return nothing();
    return self->cuePlayer(*url, seconds);
  });
}

// The tasks.

void Self::startLoadTask() {
  if (loadTask_) loadTask_->cancel();
  loadTask_ = spawn(model().mainExecutor(), loadEditor(weak_from_this(), inputs_.moment));
}

void Self::startTranscriptTask() {
  if (transcriptTask_) transcriptTask_->cancel();
  transcriptTask_ = spawn(model().mainExecutor(), loadTranscript(weak_from_this(), transcriptKey()));
}

void Self::startPresenceTask() {
  if (presenceTask_) presenceTask_->cancel();
  presenceTask_.reset();
  const SourceAsset* asset = sourceAsset();
  if (!asset) return;
  presenceTask_ = spawn(model().mainExecutor(), presenceLoop([store = inputs_.previewMedia, url = asset->url] {
                          return store->recheckPresence(url);
                        }));
}

Task<void> Self::presenceLoop(std::function<Task<void>()> check) {
  const TaskContext& context = co_await currentContext();
  while (true) {
    // A cancelled wait still lets one last check run.
    co_await sleepFor(presenceCheckInterval);
    try {
      auto checking = check();
      co_await std::move(checking);
    } catch (const CancelledError&) {
    }
    if (context.isCancelled()) co_return;
  }
}

void Self::preparePreviewMedia() {
  const SourceAsset* asset = sourceAsset();
  if (!asset) return;
  auto prepare = [this](const SourceAsset& recording) {
    previewMedia().record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
    previewMedia().prepare(recording.url, recording.contentHash);
  };
  const SourceAsset recording = *asset;
  prepare(recording);
  if (const auto recorder = media().pairedRecorder()) prepare(*recorder);
}

Task<void> Self::loadEditor(std::weak_ptr<Self> weak, DezuzaMoment moment) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self) co_return;
  DezuzaModel& model = self->model();
  const Uuid momentID = moment.id();

  // Keep the user on a clip whose last save failed while it is in the session.
  if (model.hasUnsavedEdits()) {
    const auto active = model.activeMomentEditor.get();
    if (active && active->momentID() != momentID) {
      for (const DezuzaMoment& listed : self->flow()->moments.get()) {
        if (listed.id() != active->momentID()) continue;
        if (self->inputs_.selectMoment) self->inputs_.selectMoment(listed.id());
        co_return;
      }
    }
  }
  if (model.playAllNextMomentID.get() != momentID) model.playAllNextMomentID.set(std::nullopt);

  self->invalidateExportPreview();
  self->trimStart_ = moment.candidate.start;
  self->trimEnd_ = moment.candidate.end;
  self->playbackScope_ = DezuzaPlaybackScope::clip;
  self->transportFeedback_.reset();
  self->reveal(moment.candidate.start);

  // An editor holding an edit that could not be saved is taken over, not reloaded.
  const auto activeEditing = model.activeMomentEditor.get();
  auto takenOver = DezuzaMomentEditorSession::editorOf(activeEditing);
  if (!(takenOver && takenOver->momentID() == momentID && activeEditing->saveFailed())) takenOver.reset();

  if (self->editor_) self->editor_->detachFromWindow();
  self->editor_.reset();
  self->observeEditor();
  self->preparePreviewMedia();
  self->changed();

  if (const auto url = self->sourcePlaybackURL()) {
    auto cueing = self->cuePlayer(*url, moment.candidate.start);
    self.reset();
    co_await std::move(cueing);
    self = weak.lock();
    if (!self) co_return;
  } else {
    self->preview().raiseIntent();
    self->preview().clearItem();
  }

  if (context.isCancelled()) co_return;
  const auto packageURL = self->flow()->packageURL.get();
  if (!packageURL) co_return;

  auto editor = takenOver ? takenOver
                          : std::make_shared<DezuzaMomentEditor>(momentID, defaultEdit(moment),
                                                                 packageURL->parent_path());
  self->adoptEditorCallbacks(editor);
  auto editing = takenOver ? activeEditing : std::make_shared<DezuzaMomentEditorSession>(editor);
  if (!model.adoptMomentEditor(editing)) {
    editor->detachFromWindow();
    co_return;
  }
  self->editor_ = editor;
  self->observeEditor();
  if (!takenOver) editor->load();
  self->changed();

  if (editor->loadState.get().kind != LoadKind::ready) co_return;
  if (takenOver || editor->hasStoredDraft.get()) {
    self->trimStart_ = editor->edit.get().trimStart;
    self->trimEnd_ = editor->edit.get().trimEnd;
    self->reveal(self->trimStart_);
    self->changed();
    if (const auto url = self->sourcePlaybackURL()) {
      auto cueing = self->cuePlayer(*url, self->trimStart_);
      self.reset();
      co_await std::move(cueing);
      self = weak.lock();
      if (!self) co_return;
    }
  }
  if (context.isCancelled()) co_return;
  if (const auto start = self->playAllStartURL()) {
    auto playing = self->playPreviewRange(*start, self->trimStart_, self->trimEnd_);
    self.reset();
    co_await std::move(playing);
  }
}

Task<void> Self::loadTranscript(std::weak_ptr<Self> weak, TranscriptKey key) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self) co_return;
  self->transcriptLoad_ = TranscriptLoad::loading();
  self->changed();
  const SourceAsset* asset = self->sourceAsset();
  if (!asset) {
    self->transcriptLoad_ = TranscriptLoad::done(nullptr);
    self->changed();
    co_return;
  }
  const SourceAsset recording = *asset;
  const auto appModel = self->model().sharedAppModel();
  self.reset();
  std::shared_ptr<const Transcript> result;
  try {
    auto loading = appModel->cachedDeliveredTranscript(recording);
    auto transcript = co_await std::move(loading);
    if (transcript) result = std::make_shared<const Transcript>(std::move(*transcript));
  } catch (const CancelledError&) {
    co_return;
  } catch (const std::exception& error) {
    CoreLog::error(std::string(missingTranscriptLine) + recording.displayName + ": " + error.what());
  }
  self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  self->transcriptLoad_ = TranscriptLoad::done(std::move(result));
  self->changed();
}

}  // namespace dedava
