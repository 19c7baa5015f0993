// The clip view's loading: the editor load (or take-over) keyed by the clip,
// the delivered transcript, the presence check of the recording, and the
// editor's callbacks that restore a trim on undo.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "foundation/core_log.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;
using LoadKind = DezuzaMomentEditor::LoadState::Kind;

// A new clip's edit before the user changes anything.
DezuzaMomentEdit defaultEdit(const DezuzaMoment& moment) {
  // The edit starts with the candidate's own range, so the editor agrees with the trim that
  // loadEditor shows before a stored draft is found.
  return DezuzaMomentEdit::make(moment.candidate.start, moment.candidate.end, {}, ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

// A task that ends at once, for the early exits of lambdas that must return a task without being
// coroutines themselves.
Task<void> nothing() { co_return; }

}  // namespace

// The editor's callbacks.

void DetailView::adoptEditorCallbacks(const std::shared_ptr<DezuzaMomentEditor>& editor) {
  // The editor stores these callbacks and the view holds the editor, so both are captured weakly.
  // A strong capture would form a cycle and keep them alive.
  std::weak_ptr<DetailView> weakView = weak_from_this();
  std::weak_ptr<DezuzaMomentEditor> weakEditor = editor;
  editor->setUndoManager(inputs_.undoManager);
  editor->onTrimRestored = [weakView, weakEditor](DezuzaMomentEditor::TrimBoundary boundary,
                                                  const DezuzaMomentEdit& edit) {
    if (auto self = weakView.lock()) self->trimRestored(weakEditor, boundary, edit);
  };
  const Uuid momentID = editor->momentID();
  // Captures the flow and not the view, so a save that ends after the view has gone still updates
  // the range the rest of the session shows.
  editor->onPersisted = [flow = std::weak_ptr<DezuzaFlow>(inputs_.flow), momentID](const DezuzaMomentEdit& edit) {
    const auto shared = flow.lock();
    if (!shared) return;
    // The map is copied, changed and set as a whole, so the flow's value is replaced in one step
    // and the entries of other clips are kept.
    auto edits = shared->presentationEdits.get();
    edits[momentID] = edit;
    shared->presentationEdits.set(std::move(edits));
  };
}

// An undo may arrive after the user has moved on. It counts only while this editor is the model's
// active one, the view's flow is still the model's, and the session is not being left; an expired
// editor arrives as null and is refused.
bool DetailView::restorationApplies(const std::shared_ptr<DezuzaMomentEditor>& editor) const {
  if (!editor) return false;
  if (DezuzaMomentEditorSession::editorOf(model().activeMomentEditor.get()) != editor) return false;
  return model().flow.get() == inputs_.flow && !model().isLeavingSession.get();
}

void DetailView::trimRestored(const std::weak_ptr<DezuzaMomentEditor>& weakEditor,
                              DezuzaMomentEditor::TrimBoundary boundary, const DezuzaMomentEdit& edit) {
  if (!restorationApplies(weakEditor.lock())) return;
  trim_->restore(edit.trimStart, edit.trimEnd);
  transport_->setScope(DezuzaPlaybackScope::clip);
  preview().raiseIntent();
  preview().stopPlayback();
  // An undone out point shows the end; the in point and both together show the start. With a
  // restored trim of 12 to 30, undoing an out drag goes to 30 and undoing a whole range goes to
  // 12.
  const double seconds = boundary == DezuzaMomentEditor::TrimBoundary::outPoint ? edit.trimEnd : edit.trimStart;
  reveal(seconds);
  // The lambda is a plain function that returns a task, so its captures are read before it returns
  // and need not outlive it. It asks restorationApplies again because the clip or session may have
  // changed since the undo.
  detach([weakEditor, seconds](std::shared_ptr<DetailView> self) -> Task<void> {
    if (!self->restorationApplies(weakEditor.lock())) return nothing();
    const auto url = self->sourcePlaybackURL();
    if (!url) return nothing();
    return self->cuePlayer(*url, seconds);
  });
}

// The tasks.

void DetailView::startLoadTask() {
  // The earlier load is cancelled first and stops at its next cancellation test, before it can
  // adopt an editor or start playback for the old inputs.
  if (loadTask_) loadTask_->cancel();
  loadTask_ = spawn(model().mainExecutor(), loadEditor(weak_from_this(), inputs_.moment));
}

void DetailView::startTranscriptTask() {
  if (transcriptTask_) transcriptTask_->cancel();
  transcriptTask_ = spawn(model().mainExecutor(), loadTranscript(weak_from_this(), transcriptKey()));
}

void DetailView::startPresenceTask() {
  if (presenceTask_) presenceTask_->cancel();
  // Cleared before the early return, so a clip without an asset or a media store is left with no
  // presence task.
  presenceTask_.reset();
  const SourceAsset* asset = sourceAsset();
  if (!asset || !inputs_.previewMedia) return;
  // The loop gets the store's lifetime and a check that holds the store, not the view, so the
  // repeated check does not keep the view alive.
  presenceTask_ =
      spawn(model().mainExecutor(),
            presenceLoop(inputs_.previewMedia->lifetime(),
                         [store = inputs_.previewMedia, url = asset->url] { return store->recheckPresence(url); }));
}

// Sleeps first and checks afterwards, so the first check comes one interval after the start.
// Cancellation is tested only after the check.
Task<void> DetailView::presenceLoop(Lifetime::Watch store, std::function<Task<void>()> check) {
  const TaskContext& context = co_await currentContext();
  while (true) {
    // A cancelled wait still lets one last check run, unless the store went
    // with the session while the loop slept.
    auto sleeping = sleepFor(presenceCheckInterval);
    co_await guarded(store, sleeping);
    try {
      auto checking = check();
      co_await std::move(checking);
    } catch (const CancelledError&) {
    }
    // Cancellation errors from the check are swallowed above, so this test is what ends a
    // cancelled loop.
    if (context.isCancelled()) co_return;
  }
}

void DetailView::preparePreviewMedia() {
  const SourceAsset* asset = sourceAsset();
  if (!asset) return;
  auto prepare = [this](const SourceAsset& recording) {
    previewMedia().record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
    previewMedia().prepare(recording.url, recording.contentHash);
  };
  // A copy, so the calls below work from values and not from a pointer into the model's data.
  const SourceAsset recording = *asset;
  prepare(recording);
  if (const auto recorder = media().pairedRecorder()) prepare(*recorder);
}

// Shows the candidate range at once, then adopts an editor, then moves to the stored trim if there
// is one. The view is held strongly only between waits: self is released before each co_await and
// locked again after it, so closing the view is not delayed by a slow cue.
Task<void> DetailView::loadEditor(std::weak_ptr<DetailView> weak, DezuzaMoment moment) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self) co_return;
  DezuzaModel& model = self->model();
  const Uuid momentID = moment.id();

  // Keep the user on a clip whose last save failed while it is in the session.
  if (model.hasUnsavedEdits()) {
    const auto active = model.activeMomentEditor.get();
    if (active && active->momentID() != momentID) {
      // Selects the clip with the unsaved edit again and ends this load. If that clip is no longer
      // listed, the loop finds nothing and the load goes on.
      for (const DezuzaMoment& listed : self->flow()->moments.get()) {
        if (listed.id() != active->momentID()) continue;
        if (self->inputs_.selectMoment) self->inputs_.selectMoment(listed.id());
        co_return;
      }
    }
  }
  // A Play All request survives only if it names this clip; it is then taken up at the end of the
  // load.
  if (model.playAllNextMomentID.get() != momentID) model.playAllNextMomentID.set(std::nullopt);

  self->exports_->invalidatePreview();
  self->trim_->set(moment.candidate.start, moment.candidate.end);
  self->transport_->resetForClip();
  self->reveal(moment.candidate.start);

  // An editor holding an edit that could not be saved is taken over, not reloaded.
  const auto activeEditing = model.activeMomentEditor.get();
  auto takenOver = DezuzaMomentEditorSession::editorOf(activeEditing);
  // Three things must hold for a take-over: an editor exists, it belongs to this clip, and its
  // last save failed. In any other case a new editor is made below.
  if (!(takenOver && takenOver->momentID() == momentID && activeEditing->saveFailed())) takenOver.reset();

  // The old editor is let go before the first wait, so nothing can trim the new clip through the
  // previous clip's editor. observeEditor runs after each change of editor_, here with none.
  if (self->editor_) self->editor_->detachFromWindow();
  self->editor_.reset();
  self->observeEditor();
  self->preparePreviewMedia();
  self->loaded_->changed();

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

  // The cue may have taken long enough for a newer load to start; a cancelled load must not adopt
  // its editor over the newer one.
  if (context.isCancelled()) co_return;
  const auto packageURL = self->flow()->packageURL.get();
  if (!packageURL) co_return;

  auto editor = takenOver
                    ? takenOver
                    : std::make_shared<DezuzaMomentEditor>(momentID, defaultEdit(moment), packageURL->parent_path());
  // The callbacks are in place before load() runs and before the editor becomes the active one.
  self->adoptEditorCallbacks(editor);
  auto editing = takenOver ? activeEditing : std::make_shared<DezuzaMomentEditorSession>(editor);
  // The model can refuse the editor. It is then detached, and editor_ stays empty, which the trim
  // and export reasons report.
  if (!model.adoptMomentEditor(editing)) {
    editor->detachFromWindow();
    co_return;
  }
  self->editor_ = editor;
  self->observeEditor();
  if (!takenOver) editor->load();
  self->loaded_->changed();

  if (editor->loadState.get().kind != LoadKind::ready) co_return;
  // Without a stored draft the candidate range set above already matches, so no second cue is
  // needed.
  if (takenOver || editor->hasStoredDraft.get()) {
    self->trim_->set(editor->edit.get().trimStart, editor->edit.get().trimEnd);
    self->reveal(self->trim_->start());
    if (const auto url = self->sourcePlaybackURL()) {
      auto cueing = self->cuePlayer(*url, self->trim_->start());
      self.reset();
      co_await std::move(cueing);
      self = weak.lock();
      if (!self) co_return;
    }
  }
  if (context.isCancelled()) co_return;
  // Comes last because playAllStartURL needs a ready editor and the range must be the stored trim,
  // not the candidate's.
  if (const auto start = self->playAllStartURL()) {
    auto playing = self->playPreviewRange(*start, self->trim_->start(), self->trim_->end());
    self.reset();
    co_await std::move(playing);
  }
}

Task<void> DetailView::loadTranscript(std::weak_ptr<DetailView> weak, TranscriptKey key) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self) co_return;
  self->transcriptLoad_ = TranscriptLoad::loading();
  self->transcript_->changed();
  const SourceAsset* asset = self->sourceAsset();
  if (!asset) {
    self->transcriptLoad_ = TranscriptLoad::done(nullptr);
    self->transcript_->changed();
    co_return;
  }
  const SourceAsset recording = *asset;
  const auto appModel = self->model().sharedAppModel();
  // The recording and the app model were copied out first, so the transcript can load without
  // holding the view.
  self.reset();
  std::shared_ptr<const Transcript> result;
  try {
    auto loading = appModel->cachedDeliveredTranscript(recording);
    auto transcript = co_await std::move(loading);
    if (transcript) result = std::make_shared<const Transcript>(std::move(*transcript));
  } catch (const CancelledError&) {
    // A cancelled load publishes nothing, so it cannot overwrite what a newer load has set.
    co_return;
  } catch (const std::exception& error) {
    // Other failures are logged and then end as done with a null transcript, the same result as
    // when none was delivered.
    CoreLog::error(std::string(missingTranscriptLine) + recording.displayName + ": " + error.what());
  }
  self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  self->transcriptLoad_ = TranscriptLoad::done(std::move(result));
  self->transcript_->changed();
}

}  // namespace dedava::dezuza
