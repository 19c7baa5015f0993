// The clip view's glue for the trim: the timeline's drags, typed bounds,
// whole ranges and the precise-timing popover, all through the clip's editor,
// with the trim mirror following.

#include "clipdetail/dezuza_moment_detail_view.h"

#include "preview/dezuza_preview_controller.h"
#include "shell/dezuza_editor_key_router.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using DetailView = DezuzaMomentDetailView;
using LoadKind = DezuzaMomentEditor::LoadState::Kind;

}  // namespace

// Brings the trim mirror and the playhead into line with the editor after a reload or a return to
// the original cut. An editor that is missing or not ready changes nothing.
void DetailView::applyLoadedEditorTrim(const std::shared_ptr<DezuzaMomentEditor>& editor) {
  if (!editor || editor->loadState.get().kind != LoadKind::ready) return;
  trim_->restore(editor->edit.get().trimStart, editor->edit.get().trimEnd);
  revealAndSeek(trim_->start());
}

void DetailView::beginTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary) {
  if (!editorIsReady()) return;
  // Handed over again before each edit, so the step is registered with the undo manager the inputs
  // hold now.
  editor_->setUndoManager(inputs_.undoManager);
  preview().pause();
  editor_->beginTrimDrag(boundary);
}

void DetailView::updateTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary, double seconds) {
  // A drag moves one handle, so the combined boundary has no single value to take and is refused.
  if (!editorIsReady() || boundary == DezuzaMomentEditor::TrimBoundary::both) return;
  // The editor takes the step only inside its drag of that boundary; the
  // mirror follows the handle either way.
  editor_->updateTrimDrag(boundary, seconds);
  trim_->setBound(boundary == DezuzaMomentEditor::TrimBoundary::inPoint, seconds);
  revealAndSeek(seconds);
}

// Ends the editor's drag first, then shows the bound that was moved: the end for the out point,
// the start for the others.
void DetailView::endTrim(DezuzaMomentEditor::TrimBoundary boundary) {
  if (!editorIsReady()) return;
  editor_->endTrimDrag(boundary);
  revealAndSeek(boundary == DezuzaMomentEditor::TrimBoundary::outPoint ? trim_->end() : trim_->start());
}

void DetailView::setTrimStart(double seconds) { setTypedBound(DezuzaMomentEditor::TrimBoundary::inPoint, seconds); }

void DetailView::setTrimEnd(double seconds) { setTypedBound(DezuzaMomentEditor::TrimBoundary::outPoint, seconds); }

void DetailView::setTypedBound(DezuzaMomentEditor::TrimBoundary boundary, double seconds) {
  if (!editorIsReady()) return;
  editor_->setUndoManager(inputs_.undoManager);
  const bool start = boundary == DezuzaMomentEditor::TrimBoundary::inPoint;
  // Each bound is fitted against the opposite one and the recording's duration. The fitted value,
  // not the raw one, goes to both the editor and the mirror, so the two agree.
  const double bound = start ? DezuzaEditorTransportMath::settingIn(seconds, trim_->end(), moment().sourceDuration)
                             : DezuzaTransport::settingOut(seconds, trim_->start(), moment().sourceDuration);
  preview().pause();
  if (start) {
    editor_->setTrimStart(bound);
  } else {
    editor_->setTrimEnd(bound);
  }
  trim_->setBound(start, bound);
  // Set before the cue below, which seeks only if the playhead now lies outside the trim; without
  // a seek the scope would otherwise stay as it was.
  transport_->setScope(DezuzaPlaybackScope::clip);
  cueInsideAfterTypedBound();
}

// A playhead inside the new trim, bounds included, is left alone. With a trim of 10 to 20, a
// position of 5 goes to 10 and one of 25 goes to 18, two seconds before the end. For a trim of 10
// to 11 the max gives 10, so the seek cannot land before the in point.
void DetailView::cueInsideAfterTypedBound() {
  if (!playheadIsLive()) return;
  const double p = preview().position.get();
  if (p < trim_->start()) {
    revealAndSeek(trim_->start());
  } else if (p > trim_->end()) {
    revealAndSeek(std::max(trim_->start(), trim_->end() - 2));
  }
}

void DetailView::setTrim(double startSeconds, double endSeconds, bool reset) {
  if (!editorIsReady()) return;
  editor_->setUndoManager(inputs_.undoManager);
  // The editor registers the step ("Reset Trim" or "Set Clip Range") when the
  // edit changed; registering another here would leave a step that undoes nothing.
  if (reset) {
    editor_->resetTrim(startSeconds, endSeconds);
  } else {
    editor_->setTrim(startSeconds, endSeconds);
  }
  // The mirror gets the same values as the editor, with no fitting here, so callers must pass a
  // range that is already valid. No seek is made either; restoreOriginalTrim does its own.
  trim_->set(startSeconds, endSeconds);
  transport_->setScope(DezuzaPlaybackScope::clip);
}

void DetailView::restoreOriginalTrim() {
  setTrim(moment().candidate.start, moment().candidate.end, true);
  trim_->recentre();
  revealAndSeek(moment().candidate.start);
}

void DetailView::togglePreciseTiming() {
  preview().pause();
  trim_->setPreciseShown(!trim_->preciseShown());
}

// Gathers plain values as they are at the call, so the popover's model needs no access to the
// view; later changes need a new call.
DezuzaMomentInspectorTrimModel::Inputs DetailView::preciseTimingInputs() const {
  DezuzaMomentInspectorTrimModel::Inputs inputs;
  inputs.trimStart = trim_->start();
  inputs.trimEnd = trim_->end();
  inputs.sourceDuration = moment().sourceDuration;
  inputs.position = preview().position.get();
  inputs.defaultTrimStart = moment().candidate.start;
  inputs.defaultTrimEnd = moment().candidate.end;
  inputs.trimIsExportable = trim_->isExportable(moment().sourceDuration);
  inputs.playbackAvailable = playheadIsLive();
  return inputs;
}

// Nullopt means the trim can be changed. The order matters: a missing container comes first
// because no editor will arrive without one.
std::optional<std::string> DetailView::trimDisabledReason() const {
  if (editorIsReady()) return std::nullopt;
  if (!inputs_.flow->packageURL.get()) return "The clip can’t be trimmed because this session has no container.";
  if (!editor_) {
    // With no editor, unsaved edits point to another clip, since loadEditor turns back to that
    // clip before making an editor for this one.
    if (model().hasUnsavedEdits()) return "The clip can’t be trimmed until another clip’s latest edits are saved.";
    return "The clip can be trimmed once its saved edits are loaded.";
  }
  switch (editor_->loadState.get().kind) {
    case LoadKind::failed: return "The clip can’t be trimmed because its saved edits could not be loaded.";
    case LoadKind::savedTrimUnplayable: return "The clip can’t be trimmed because its saved trim can’t be used.";
    case LoadKind::loading:
    case LoadKind::ready: break;
  }
  return "The clip can be trimmed once its saved edits are loaded.";
}

std::vector<DezuzaTimelineClipMark> DetailView::timelineClipMarks() const {
  std::vector<DezuzaTimelineClipMark> marks;
  for (const DezuzaMoment& other : inputs_.flow->moments.get()) {
    // Only clips cut from the same recording share this timeline, and the clip being shown is left
    // out because the trim handles already mark it.
    if (other.sourceAssetID != moment().sourceAssetID || other.candidate.id == moment().candidate.id) continue;
    // The range comes from the flow and not from the candidate, so a mark can follow what the flow
    // shows for that clip.
    const auto range = inputs_.flow->shownRange(other);
    marks.push_back({other.candidate.id, range.start, range.end});
  }
  return marks;
}

}  // namespace dedava::dezuza
