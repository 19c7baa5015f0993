/*
 * Holds the edit of one clip as a draft and writes every accepted change straight to the edit
 * store. Nothing can be changed until load() has reached the ready state, so a file that could not
 * be read is not overwritten from here. Changes run through applyDraftChange, which adopts a new
 * revision and saves it; mutate adds an undo step, while drags save as they go and add one step at
 * their end. A failed save keeps the edit in memory and is recorded in durability, which blocks
 * export until a later save succeeds. Undo and redo restore whole edits and save them in the same
 * way.
 */
#include "clipeditor/dezuza_moment_editor.h"

#include "clipeditor/dezuza_moment_edit_store.h"
#include "foundation/format.h"
#include "runtime/package_folder.h"
#include "shell/dezuza_undo_manager.h"

#include <map>
#include <utility>

namespace dedava::dezuza {

namespace {

// Only ever asked about a single edge, because beginTrimDrag refuses a drag of both.
std::string trimUndoName(DezuzaMomentEditor::TrimBoundary boundary) {
  return boundary == DezuzaMomentEditor::TrimBoundary::inPoint ? "Set Start" : "Set End";
}

}  // namespace

// A missing session folder gets advice the user can act on; any other error keeps its own text.
// The pointer form of the cast gives null for other types instead of throwing.
DezuzaMomentEditFailure DezuzaMomentEditFailure::from(const std::exception& error) {
  if (dynamic_cast<const DedavaPackageMissingError*>(&error) != nullptr) {
    return DezuzaMomentEditFailure(
        "This session's folder was moved or deleted outside Zareve Veduri. Put it back and choose Retry Save, or "
        "click Back to Library.");
  }
  return DezuzaMomentEditFailure(error.what());
}

std::string_view toString(DezuzaMomentEditor::LoadState::Kind kind) {
  using Kind = DezuzaMomentEditor::LoadState::Kind;
  switch (kind) {
    case Kind::loading: return "loading";
    case Kind::ready: return "ready";
    case Kind::failed: return "failed";
    case Kind::savedTrimUnplayable: return "savedTrimUnplayable";
  }
  return "unknown";
}

std::string_view toString(DezuzaMomentEditor::Durability::Kind kind) {
  using Kind = DezuzaMomentEditor::Durability::Kind;
  switch (kind) {
    case Kind::durable: return "durable";
    case Kind::saveFailed: return "saveFailed";
  }
  return "unknown";
}

// The default edit is more than a placeholder: it stays in place when nothing is stored, and its
// trim is what useOriginalCut falls back to.
DezuzaMomentEditor::DezuzaMomentEditor(Uuid momentID, DezuzaMomentEdit defaultEdit, std::filesystem::path containerURL)
    : edit(std::move(defaultEdit)), momentID_(momentID), containerURL_(std::move(containerURL)) {}

// The undo manager is shared with others and can outlive this editor, so the steps that target
// this object are taken out of it.
DezuzaMomentEditor::~DezuzaMomentEditor() {
  if (auto manager = undoManager_.lock()) manager->removeAllActions(this);
}

// ---- loading ----

void DezuzaMomentEditor::load() {
  loadState.set(LoadState::loading());
  std::map<Uuid, DezuzaMomentEdit> saved;
  try {
    saved = DezuzaMomentEditStore::load(containerURL_);
  } catch (const std::exception& error) {
    // The edit is left alone and the state is not ready, so later changes are refused.
    loadState.set(LoadState::failedWith(DezuzaMomentEditFailure::from(error)));
    return;
  }
  if (auto found = saved.find(momentID_); found != saved.end()) {
    // The saved edit is kept in the load state and not adopted, so edit still holds the clip's own
    // bounds for useOriginalCut.
    if (!found->second.hasPlayableTrim()) {
      loadState.set(LoadState::savedTrimUnplayableWith(found->second));
      return;
    }
    edit.set(found->second);
    hasStoredDraft.set(true);
  } else {
    hasStoredDraft.set(false);
  }
  // Set before the ready state, so whoever reacts to ready finds the edit and its durability
  // already in place. It also clears a save failure from before a reload.
  durability.set(Durability::durable());
  loadState.set(LoadState::ready());
}

// ---- changes ----

void DezuzaMomentEditor::adoptRevision(DezuzaMomentEdit next) {
  edit.set(std::move(next));
  // Goes up on undo and redo too: undoing at revision 3 gives revision 4, not 2. A revision number
  // therefore never stands for two different edits within one editor.
  revision.set(revision.get() + 1);
  hasStoredDraft.set(true);
}

// The change works on a copy, and a result equal to the current edit makes no revision and no
// save. A new edit is adopted before it is saved, so it stays even if the store refuses it: a
// start moved to 12.5 with the end at 12.5 is kept, marked as not saved, and can be undone.
void DezuzaMomentEditor::applyDraftChange(const Change& change) {
  if (!isReady()) return;
  DezuzaMomentEdit changed = edit.get();
  change(changed);
  if (changed == edit.get()) return;
  adoptRevision(std::move(changed));
  persistCurrentRevision();
}

void DezuzaMomentEditor::mutate(std::string_view actionName, std::optional<TrimBoundary> boundary,
                                const Change& change) {
  DezuzaMomentEdit before = edit.get();
  applyDraftChange(change);
  // Compares the edits instead of trusting the call, so a change that was refused or had no effect
  // leaves no empty undo step. A failed save still gets its step.
  if (edit.get() != before) registerUndoIfAttached(std::move(before), std::string(actionName), boundary);
}

void DezuzaMomentEditor::setTrimStart(double seconds) {
  mutate("Set Start", TrimBoundary::inPoint, [seconds](DezuzaMomentEdit& e) { e.trimStart = seconds; });
}

void DezuzaMomentEditor::setTrimEnd(double seconds) {
  mutate("Set End", TrimBoundary::outPoint, [seconds](DezuzaMomentEdit& e) { e.trimEnd = seconds; });
}

// Both ends move in one revision. Going from 1–4 to 5–8 with two calls would pass through 5–4,
// which the store refuses to save.
void DezuzaMomentEditor::setTrim(double startSeconds, double endSeconds) {
  mutate("Set Clip Range", TrimBoundary::both, [=](DezuzaMomentEdit& e) {
    e.trimStart = startSeconds;
    e.trimEnd = endSeconds;
  });
}

// Does the same as setTrim under another undo name; the caller supplies the bounds to return to.
void DezuzaMomentEditor::resetTrim(double startSeconds, double endSeconds) {
  mutate("Reset Trim", TrimBoundary::both, [=](DezuzaMomentEdit& e) {
    e.trimStart = startSeconds;
    e.trimEnd = endSeconds;
  });
}

void DezuzaMomentEditor::setFraming(std::vector<ReframeOverride> framing) {
  // The change runs before mutate returns, so capturing the argument by reference is enough.
  mutate("Change Framing", std::nullopt, [&framing](DezuzaMomentEdit& e) { e.framing = framing; });
}

void DezuzaMomentEditor::setCaptionWordEdits(std::vector<DezuzaCaptionWordEdit> edits) {
  mutate("Edit Caption Word", std::nullopt, [&edits](DezuzaMomentEdit& e) { e.captionWordEdits = edits; });
}

void DezuzaMomentEditor::selectExportPreset(ExportPreset::ID preset) {
  // The preset already chosen, chosen again, changes nothing.
  if (edit.get().exportPresetID == preset) return;
  mutate("Change Export Preset", std::nullopt, [preset](DezuzaMomentEdit& e) {
    e.exportPresetID = preset;
    // The preset's policy replaces whatever the caption toggle was set to. Without the early
    // return above, choosing the current preset again would undo the user's own toggle.
    e.burnCaptions = ExportPreset::preset(preset).captionPolicy == ExportPreset::CaptionPolicy::burnedByDefault;
  });
}

void DezuzaMomentEditor::setFrameChoice(DezuzaMomentFrameChoice choice) {
  mutate("Change Frame", std::nullopt, [choice](DezuzaMomentEdit& e) { e.frameChoice = choice; });
}

void DezuzaMomentEditor::setCaptionBurnEnabled(bool burnCaptions) {
  mutate("Toggle Captions", std::nullopt, [burnCaptions](DezuzaMomentEdit& e) { e.burnCaptions = burnCaptions; });
}

void DezuzaMomentEditor::setCaptionStyleID(CaptionStyle::ID style) {
  mutate("Change Style", std::nullopt, [style](DezuzaMomentEdit& e) { e.captionStyleID = style; });
}

// ---- drags ----

void DezuzaMomentEditor::beginTrimDrag(TrimBoundary boundary) {
  // A second begin during a drag is ignored, so the edit remembered for undo stays the one from
  // before the first move.
  if (!isReady() || boundary == TrimBoundary::both || trimDrag_) return;
  trimDrag_ = TrimDrag{boundary, edit.get()};
}

void DezuzaMomentEditor::updateTrimDrag(TrimBoundary boundary, double seconds) {
  if (!trimDrag_ || trimDrag_->boundary != boundary) return;
  // Each move is saved as a revision of its own but adds no undo step; endTrimDrag adds a single
  // one for the whole drag.
  applyDraftChange([boundary, seconds](DezuzaMomentEdit& e) {
    (boundary == TrimBoundary::inPoint ? e.trimStart : e.trimEnd) = seconds;
  });
}

void DezuzaMomentEditor::endTrimDrag(TrimBoundary boundary) {
  if (!trimDrag_ || trimDrag_->boundary != boundary) return;
  TrimDrag drag = std::move(*trimDrag_);
  trimDrag_.reset();
  // Dragging the start from 2 to 2.4 and on to 3 gives one "Set Start" step that returns to 2. A
  // drag that ends where it began adds none.
  if (edit.get() != drag.initialEdit) {
    registerUndoIfAttached(std::move(drag.initialEdit), trimUndoName(boundary), boundary);
  }
}

void DezuzaMomentEditor::beginFramingDrag() {
  if (!isReady() || framingDragStart_) return;
  // Kept apart from the trim drag's state; as there, only the edit from before the drag is
  // remembered.
  framingDragStart_ = edit.get();
}

void DezuzaMomentEditor::updateFramingDrag(std::vector<ReframeOverride> framing) {
  if (!framingDragStart_) return;
  applyDraftChange([&framing](DezuzaMomentEdit& e) { e.framing = framing; });
}

void DezuzaMomentEditor::endFramingDrag() {
  if (!framingDragStart_) return;
  DezuzaMomentEdit start = std::move(*framingDragStart_);
  // Cleared before the step is registered, so the drag is already over when the undo manager is
  // called.
  framingDragStart_.reset();
  if (edit.get() != start) registerUndoIfAttached(std::move(start), "Change Framing", std::nullopt);
}

// ---- undo ----

void DezuzaMomentEditor::registerUndoIfAttached(DezuzaMomentEdit restoring, std::string actionName,
                                                std::optional<TrimBoundary> boundary) {
  // With no manager attached, or one that is gone, the change stands and simply can't be undone.
  if (auto manager = undoManager_.lock()) registerUndo(std::move(restoring), std::move(actionName), boundary, *manager);
}

void DezuzaMomentEditor::registerUndo(DezuzaMomentEdit restoring, std::string actionName,
                                      std::optional<TrimBoundary> boundary, DezuzaUndoManager& manager) {
  // Outside a caller's group the step is a group of its own; inside one it
  // joins it.
  const bool opensGroup = manager.groupingLevel() == 0;
  if (opensGroup) manager.beginUndoGrouping();
  // The step holds the complete earlier edit, not a difference. The action name is copied into it
  // because it is needed again just below and later by the opposite step.
  manager.registerUndo(this, lifetime_.guard([this, restoring = std::move(restoring), actionName,
                                              boundary](DezuzaUndoManager& runningManager) {
    restore(restoring, actionName, boundary, runningManager);
  }));
  manager.setActionName(actionName);
  if (opensGroup) manager.endUndoGrouping();
}

void DezuzaMomentEditor::restore(const DezuzaMomentEdit& restored, const std::string& actionName,
                                 std::optional<TrimBoundary> boundary, DezuzaUndoManager& manager) {
  // Used up without a replacement when nothing applies.
  if (!isReady() || restored == edit.get()) return;
  // Taken before the restored edit is adopted, since it is what the opposite step has to bring
  // back.
  DezuzaMomentEdit replaced = edit.get();
  adoptRevision(restored);
  persistCurrentRevision();
  // Registered while undoing, this is the redo step; while redoing, the undo.
  registerUndo(std::move(replaced), actionName, boundary, manager);
  // Called last, with the new edit in place, and only for steps that carry a boundary; framing,
  // caption, style and export steps have none.
  if (boundary && onTrimRestored) onTrimRestored(*boundary, edit.get());
}

// ---- repair, saving, export ----

void DezuzaMomentEditor::useOriginalCut() {
  const LoadState state = loadState.get();
  if (state.kind != LoadState::Kind::savedTrimUnplayable || !state.savedEdit) return;
  // Everything but the trim comes from the saved edit. With a saved trim of 12.50–12.50 and a clip
  // proposed at 10–20, the result runs from 10 to 20 and keeps its caption corrections.
  DezuzaMomentEdit repaired = *state.savedEdit;
  repaired.trimStart = edit.get().trimStart;
  repaired.trimEnd = edit.get().trimEnd;
  adoptRevision(std::move(repaired));
  // The state turns ready before the save, so a failed save can be repeated with retrySave, which
  // does nothing in any other state. The repair adds no undo step.
  loadState.set(LoadState::ready());
  persistCurrentRevision();
}

void DezuzaMomentEditor::persistCurrentRevision() {
  try {
    DezuzaMomentEditStore::save(edit.get(), momentID_, containerURL_);
  } catch (const std::exception& error) {
    // Nothing is rolled back or thrown: the edit and its revision stay, and the failure is kept
    // for exportBlockedReason to show. onPersisted runs only after a successful save.
    durability.set(Durability::saveFailedWith(DezuzaMomentEditFailure::from(error)));
    return;
  }
  durability.set(Durability::durable());
  if (onPersisted) onPersisted(edit.get());
}

void DezuzaMomentEditor::retrySave() {
  // Writes the edit as it is now, not the one whose save failed, and makes no new revision.
  if (isReady()) persistCurrentRevision();
}

std::optional<std::string> DezuzaMomentEditor::exportBlockedReason() const {
  const LoadState& state = loadState.get();
  // The load state is checked first because durability says nothing useful until a draft is ready;
  // only the ready case goes on to the save check.
  switch (state.kind) {
    case LoadState::Kind::failed: return "The edit draft could not be loaded: " + state.failure->message();
    case LoadState::Kind::savedTrimUnplayable:
      return "This clip's saved trim (" + formatFixed(state.savedEdit->trimStart, 2) + "–" +
             formatFixed(state.savedEdit->trimEnd, 2) +
             " s) has no length, so it can't play or export. Use Original Cut restores the clip's own bounds and "
             "keeps its caption corrections and export settings.";
    case LoadState::Kind::loading: return "The edit draft is still loading.";
    case LoadState::Kind::ready: break;
  }
  const Durability& saved = durability.get();
  if (saved.kind != Durability::Kind::saveFailed) return std::nullopt;
  return "The latest edit is not saved yet: " + saved.failure->message();
}

std::optional<DezuzaMomentEditSnapshot> DezuzaMomentEditor::exportSnapshot() const {
  // The snapshot is a copy with its revision number, so later changes don't reach an export that
  // has begun. It is refused while the latest edit exists only in memory.
  if (!isReady() || durability.get().kind != Durability::Kind::durable) return std::nullopt;
  return DezuzaMomentEditSnapshot{momentID_, revision.get(), edit.get()};
}

void DezuzaMomentEditor::detachFromWindow() {
  // The steps must be removed while the manager can still be reached, before the pointer is
  // dropped. Afterwards edits are still saved, but without undo steps or callbacks. A drag under
  // way is dropped: the moves already saved stay, and its later updates and end do nothing.
  if (auto manager = undoManager_.lock()) manager->removeAllActions(this);
  undoManager_.reset();
  onTrimRestored = nullptr;
  onPersisted = nullptr;
  trimDrag_.reset();
  framingDragStart_.reset();
}

}  // namespace dedava::dezuza
