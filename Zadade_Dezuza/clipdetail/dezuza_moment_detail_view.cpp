/*
 * Brings the clip view up, keeps it in step with the session, and shuts it down once. appear()
 * records the current derived values, subscribes, then starts the tasks and the live framing;
 * disappear() undoes this and leaves a flag that stops late work. Observed changes either go
 * through followChanges(), which compares values with followed_ and runs the handlers of those
 * that differ, or simply tell one concern to redraw. The derived values are looked up afresh from
 * the session on each call, and the handlers at the end send player work through detach().
 */
#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_captions.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "foundation/format.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_editor_key_router.h"

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;
using LoadKind = DezuzaMomentEditor::LoadState::Kind;

}  // namespace

// Compares transcripts by content, so two loads holding separate but equal copies are equal. A
// finished load without a transcript still differs from one in progress, because isDone is
// compared first.
bool DetailView::TranscriptLoad::operator==(const TranscriptLoad& other) const {
  if (isDone != other.isDone) return false;
  if (!transcript || !other.transcript) return !transcript && !other.transcript;
  return *transcript == *other.transcript;
}

// Appearance waits until a shared_ptr owns the view: weak_from_this() gives an empty pointer
// inside the constructor, and observers made there would never reach the view.
std::shared_ptr<DetailView> DetailView::make(Inputs inputs) {
  std::shared_ptr<DetailView> view(new DetailView(std::move(inputs)));
  view->appear();
  return view;
}

// The callbacks may capture a plain this because the view owns the parts that hold them. inputs_
// is declared before these parts, so it is ready when they are built and still there when they are
// destroyed.
DetailView::DezuzaMomentDetailView(Inputs inputs)
    : inputs_(std::move(inputs)),
      transport_(std::make_unique<DezuzaDetailTransport>(inputs_.settings)),
      exports_(std::make_unique<DezuzaDetailExport>([this](bool shown) { model().editorSheetShown.set(shown); })),
      surface_(std::make_unique<DezuzaDetailSurface>(inputs_.settings, [this] { return compactAudioPreview(); })) {}

// When disappear() has already run, this second call returns at its guard. Otherwise it runs here,
// where weak pointers to the view no longer lock, so its observers do nothing.
DetailView::~DezuzaMomentDetailView() { disappear(); }

// Appearance and disappearance.

void DetailView::appear() {
  appeared_ = true;
  // Filled before observing, in the field order of Followed. Left empty, it would make the first
  // notification look like a change of the values already present and run their handlers.
  followed_ = {sourceAsset() ? std::optional<SourceAsset>(*sourceAsset()) : std::nullopt, audioChoiceIdentity(),
               sourcePlaybackURL(), transcriptKey(),
               sourceAsset() ? std::optional<std::filesystem::path>(sourceAsset()->url) : std::nullopt};
  observe();
  observeConcerns();
  exports_->tellSheetShown();
  startLoadTask();
  startTranscriptTask();
  startPresenceTask();
  startLiveFraming();
}

void DetailView::disappear() {
  if (!appeared_ || disappeared_) return;
  // Set before anything is stopped, so that followChanges() and updateLiveFraming() return early
  // if the steps below cause a notification.
  disappeared_ = true;
  tokens_.clear();
  concernTokens_.clear();
  editorTokens_.clear();
  // A task may never have been started, hence the check. Cancelling does not wait for the task to
  // end.
  for (auto* task : {&loadTask_, &transcriptTask_, &presenceTask_}) {
    if (*task) (*task)->cancel();
  }
  // The live parts come last in appear(), through startLiveFraming(), so they may not exist yet.
  if (surface_->hasLiveParts()) {
    surface_->liveFraming().stop();
    surface_->captionPreview().stop();
  }
  model().editorSheetShown.set(false);
  if (editor_) editor_->detachFromWindow();
  exports_->invalidatePreview();
  preview().raiseIntent();
  preview().stopPlayback();
}

void DetailView::applicationWillTerminate() { exports_->invalidatePreview(); }

void DetailView::show(const DezuzaMoment& moment) {
  if (moment == inputs_.moment) return;
  // Must be worked out before the moment is replaced. The same id with changed fields keeps the
  // running load task and the precise timing popover; another id closes the popover and loads a
  // new editor.
  const bool otherClip = moment.id() != inputs_.moment.id();
  inputs_.moment = moment;
  if (otherClip) trim_->setPreciseShown(false);
  exports_->dropPreview();
  if (otherClip) startLoadTask();
  // Needs the new moment in place, since the recording is looked up by its sourceAssetID. It tells
  // only loaded_ of its own accord, so changedAll() follows for the other concerns.
  followChanges();
  changedAll();
}

// Observation.

void DetailView::observe() {
  // Holds the view weakly: a subscription neither keeps a closed view alive nor runs on a
  // destroyed one.
  auto follow = [weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->followChanges();
  };
  auto redraw = [weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->loaded_->changed();
  };
  DezuzaEditorCommandBus& bus = inputs_.commandBus ? *inputs_.commandBus : DezuzaEditorCommandBus::shared();
  tokens_.push_back(bus.observe([weak = weak_from_this()](const DezuzaEditorKeyAction& action) {
    if (auto self = weak.lock()) self->handleEditorKeyAction(action);
  }));
  // These three feed the values in followed_: the project list and the open project decide the
  // recording, and the preview states can change its playback file. The redraw observers below
  // skip that comparison.
  tokens_.push_back(model().appModel().projects.observe(follow));
  tokens_.push_back(inputs_.flow->projectID.observe(follow));
  tokens_.push_back(previewMedia().states.observe(follow));
  tokens_.push_back(inputs_.flow->recordingStatuses.observe(redraw));
  // Speakers can be edited once the run has finished.
  tokens_.push_back(inputs_.flow->observePhase(redraw));
  // The clip list (the other clips' marks), their edits, the recordings' count
  // (the header names the recording) and the session's container.
  tokens_.push_back(inputs_.flow->moments.observe(redraw));
  tokens_.push_back(inputs_.flow->presentationEdits.observe(redraw));
  tokens_.push_back(inputs_.flow->sourceReports.observe(redraw));
  tokens_.push_back(inputs_.flow->packageURL.observe(redraw));
  tokens_.push_back(preview().lastError.observe(redraw));
  // Playing or paused shows on the player surface (its glyph).
  tokens_.push_back(preview().isPlaying.observe([weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->surface_->changed();
  }));
  tokens_.push_back(preview().forwardStops.observe([weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->playNextClipIfPlayingAll();
  }));
}

void DetailView::observeConcerns() {
  for (DezuzaDetailConcern* concern : concerns()) {
    concernTokens_.push_back(concern->observe([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->updateLiveFraming();
    }));
  }
}

// To be called whenever editor_ is replaced or removed, as the subscriptions belong to one editor.
// The revision is told before the null check so that removing an editor is reported too.
void DetailView::observeEditor() {
  editorTokens_.clear();
  editorRevisionChanged();
  if (!editor_) return;
  std::weak_ptr<DetailView> weak = weak_from_this();
  editorTokens_.push_back(editor_->edit.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) {
      self->exports_->dropPreview();
      self->loaded_->changed();
    }
  }));
  editorTokens_.push_back(editor_->revision.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->editorRevisionChanged();
  }));
  editorTokens_.push_back(editor_->loadState.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->loaded_->changed();
  }));
  // Whether the edit is saved shows in the edit store's status and the export.
  editorTokens_.push_back(editor_->durability.observe([weak](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->exports_->changed();
  }));
}

// No editor and revision 0 are different values: attaching an editor at revision 0 after none
// calls the callback, and calling again at 0 does not. The new value is stored before the
// callback, so a nested call sees it as already told.
void DetailView::editorRevisionChanged() {
  const auto now = editor_ ? std::optional<std::uint64_t>(editor_->revision.get()) : std::nullopt;
  if (now == followedRevision_) return;
  followedRevision_ = now;
  if (onEditorRevisionChanged) onEditorRevisionChanged();
}

void DetailView::followChanges() {
  if (disappeared_) return;
  const SourceAsset* asset = sourceAsset();
  // Copied, because sourceAsset() points into the project list, which can change before the next
  // comparison.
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
  if (before.sourceAsset != nowAsset) exports_->dropPreview();
  // Told even when no followed value differs, since the project or preview state may have changed
  // in ways the five comparisons don't cover.
  loaded_->changed();
}

// The disappeared_ check keeps a late concern change from restarting what disappear() stopped.
void DetailView::updateLiveFraming() {
  if (!surface_->hasLiveParts() || disappeared_) return;
  surface_->liveFraming().update();
  surface_->captionPreview().update();
}

// A new concern must be added here, and the array size raised, or it is missed by both
// changedAll() and the live framing's observers. The pointers are borrowed from the view.
std::array<DezuzaDetailConcern*, 6> DetailView::concerns() const {
  return {loaded_.get(), transcript_.get(), trim_.get(), transport_.get(), surface_.get(), exports_.get()};
}

void DetailView::changedAll() {
  for (DezuzaDetailConcern* concern : concerns()) {
    concern->changed();
  }
}

// Derived values.

const Project* DetailView::project() const {
  // The result points into the observed project list, so use it at once and don't keep it across a
  // change of the list or a suspension.
  const auto& projectID = inputs_.flow->projectID.get();
  if (!projectID) return nullptr;
  for (const Project& candidate : model().appModel().projects.get()) {
    if (candidate.id == *projectID) return &candidate;
  }
  return nullptr;
}

const SourceAsset* DetailView::sourceAsset() const {
  const Project* open = project();
  if (!open) return nullptr;
  for (const SourceAsset& candidate : open->sourceAssets) {
    if (candidate.id == inputs_.moment.sourceAssetID) return &candidate;
  }
  return nullptr;
}

// Built anew on each call, so its answers follow the current clip and project. The lookups keep a
// bare store pointer, which relies on the store outliving the view.
DezuzaDetailMedia DetailView::media() const {
  DezuzaPreviewMediaStore* store = inputs_.previewMedia;
  DezuzaDetailMedia::Store lookups{[store](const std::filesystem::path& url) { return store->playbackURL(url); },
                                   [store](const std::filesystem::path& url) { return store->state(url); }};
  return DezuzaDetailMedia(project(), sourceAsset(), std::move(lookups));
}

DetailView::TranscriptKey DetailView::transcriptKey() const {
  TranscriptKey key{inputs_.moment.sourceAssetID, {}, {}, {}, {}};
  if (const SourceAsset* asset = sourceAsset()) {
    key.state = asset->automaticAudioSelectionState;
    key.recorderID = asset->defaultAudioSourceAssetID;
    key.offset = asset->defaultAudioSourceOffset;
    key.driftRate = asset->defaultAudioSourceDriftRate;
  }
  return key;
}

bool DetailView::editorIsReady() const { return editor_ && editor_->loadState.get().kind == LoadKind::ready; }

bool DetailView::canPlay() const { return !preview().lastError.get() && sourcePlaybackURL().has_value(); }

// Depends on canPlay(), so an audio recording with a player error does not count as compact.
bool DetailView::compactAudioPreview() const {
  const SourceAsset* asset = sourceAsset();
  return asset && asset->kind == MediaFile::Kind::audio && canPlay();
}

// Work outside the view's tasks.

void DetailView::detach(std::function<Task<void>(std::shared_ptr<DetailView>)> work) {
  // The view is held here until the work ends: a work that only hands its
  // argument to one of the view's coroutines drops it on return, and the
  // coroutine would resume on a view closed meanwhile.
  auto body = [](std::weak_ptr<DetailView> weak,
                 std::function<Task<void>(std::shared_ptr<DetailView>)> work) -> Task<void> {
    const auto self = weak.lock();
    if (!self) co_return;
    auto task = work(self);
    co_await std::move(task);
  };
  // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
  // while captures would sit in the lambda object, which is gone once detach() returns.
  spawn(model().mainExecutor(), body(weak_from_this(), std::move(work)));
}

// Handlers.

void DetailView::audioChoiceChanged() {
  const auto url = sourcePlaybackURL();
  if (!url) return;
  preview().raiseIntent();
  preview().stopPlayback();
  // Read after the stop and before the new cue, so a player halted at 12.5 s is cued at 12.5 s
  // again with the new audio.
  const double position = preview().livePosition();
  detach([url = *url, position](std::shared_ptr<DetailView> self) { return self->cuePlayer(url, position); });
}

void DetailView::playbackFileChanged(const std::optional<std::filesystem::path>& now) {
  if (!now) {
    preview().raiseIntent();
    preview().clearItem();
    return;
  }
  // Asked before the current file is compared, because a Play All hand-over must start playing
  // even if the player already holds this file. The call takes the hand-over, so ask only once.
  if (auto start = playAllStartURL()) {
    detach([start = *start](std::shared_ptr<DetailView> self) {
      // The trim is read when the work runs, not when it is queued, so bounds changed in between
      // are the ones played.
      return self->playPreviewRange(start, self->trim_->start(), self->trim_->end());
    });
    return;
  }
  // A player that already holds this file is left alone, which keeps its playhead where it is.
  if (preview().currentURL.get() != now) {
    detach([url = *now](std::shared_ptr<DetailView> self) { return self->cuePlayer(url, self->trim_->start()); });
  }
}

}  // namespace dedava::dezuza
