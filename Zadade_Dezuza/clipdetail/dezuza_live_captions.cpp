/*
 * Turns the shown clip's edit, transcript and framing plan into the captions the player previews,
 * or into a message saying why there are none. update() compares the current inputs with the
 * stored key and, when they differ, cancels the running task and spawns another. That task waits,
 * runs the pure compute step in the background on copies of the inputs, then returns to store the
 * result and notify the surface. While it waits it holds only a weak pointer to its owner, so it
 * does not keep the owner alive.
 */
#include "clipdetail/dezuza_live_captions.h"

#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/dezuza_moment_detail_view.h"
#include "rendering/caption_burn_error.h"
#include "rendering/export_support.h"

#include <variant>

namespace dedava::dezuza {

namespace {

using CaptionRules = DezuzaLiveCaptionRules;
using Captions = DezuzaLiveFraming::Captions;
using FramingKind = DezuzaLiveFraming::Framing::Kind;

}  // namespace

// The first check that applies decides the answer: a clip with both stale fixes and a bad trim
// reports the stale fixes. An empty result means the framing gives no picture to place captions
// on, which is different from an unavailable result with its message.
std::optional<Captions> CaptionRules::compute(const Transcript* transcript, const DezuzaMomentEdit& edit,
                                              double sourceDuration, const CaptionStyle& style,
                                              const DezuzaLiveFraming::Framing& framing) {
  FFmpegTool::PictureSize renderSize;
  std::optional<ExportReframe> reframe;
  if (framing.kind == FramingKind::sourceShape) {
    renderSize = framing.renderSize;
  } else if (framing.kind == FramingKind::framed && framing.reframe) {
    // Size and reframe come from the same value, so the captions are laid out for the picture this
    // reframe renders.
    reframe = framing.reframe;
    renderSize = framing.reframe->renderSize();
  } else {
    return std::nullopt;
  }
  if (!transcript || transcript->segments().empty()) return Captions::unavailable(std::string(noTranscript));
  if (!DezuzaCaptionEditor::staleEdits(edit.captionWordEdits, *transcript).empty()) {
    return Captions::unavailable(std::string(staleFixes));
  }
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, sourceDuration);
  if (!range) return Captions::unavailable(std::string(notExportable));
  const auto words = DezuzaExportSupport::captionWords(*transcript, range->start, range->end, edit.captionWordEdits);
  std::variant<CaptionPreviewTrack, CaptionBurner::PreviewError> track;
  try {
    track = CaptionBurner::previewTrack(words, style, renderSize, reframe);
  } catch (const CaptionBurner::BurnError& error) {
    // Not a problem of the words (the style's font missing, for one): its own
    // text says what is wrong.
    return Captions::unavailable(error.what());
  }
  if (auto* made = std::get_if<CaptionPreviewTrack>(&track)) return Captions::of(std::move(*made));
  switch (std::get<CaptionBurner::PreviewError>(track)) {
    case CaptionBurner::PreviewError::noWords: return Captions::unavailable(std::string(noWords));
    case CaptionBurner::PreviewError::unusableWordTiming: return Captions::unavailable(std::string(unusableTiming));
    case CaptionBurner::PreviewError::captionTextDoesNotFit: return Captions::unavailable(std::string(doesNotFit));
  }
  return std::nullopt;
}

bool DezuzaLiveCaptions::Inputs::operator==(const Inputs& other) const {
  if (!(plan == other.plan && edit == other.edit && sourceDuration == other.sourceDuration)) return false;
  // The same pointer, or null on both sides, settles it without reading the contents. A reloaded
  // transcript with equal contents also counts as unchanged, while null against a loaded one is a
  // change.
  if (transcript == other.transcript) return true;
  return transcript && other.transcript && *transcript == *other.transcript;
}

DezuzaLiveCaptions::DezuzaLiveCaptions(DezuzaMomentDetailView& view) : view_(view) {}

DezuzaLiveCaptions::~DezuzaLiveCaptions() { stop(); }

// Leaves key_ as it is, so a later update() with equal inputs spawns nothing.
void DezuzaLiveCaptions::stop() {
  if (task_) task_->cancel();
}

DezuzaLiveCaptions::Inputs DezuzaLiveCaptions::inputs() const {
  Inputs made;
  made.plan = view_.surface().liveFraming().liveFramingPlan();
  if (const auto& editor = view_.editor()) made.edit = editor->edit.get();
  const auto& load = view_.transcriptLoad();
  // Until the load is done the transcript stays null, so the arrival of one changes the key and
  // restarts the task.
  if (load.isDone) made.transcript = load.transcript;
  made.sourceDuration = view_.moment().sourceDuration;
  return made;
}

void DezuzaLiveCaptions::update() {
  if (updating_) return;
  updating_ = true;
  Inputs now = inputs();
  // key_ is empty before the first call, so that call spawns a task whatever the inputs are.
  if (!(key_ == now)) {
    key_ = std::move(now);
    if (task_) task_->cancel();
    task_ = spawn(view_.model().mainExecutor(), refreshLiveCaptions(weak_from_this()));
  }
  updating_ = false;
}

Task<void> DezuzaLiveCaptions::refreshLiveCaptions(std::weak_ptr<DezuzaLiveCaptions> weak) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  DezuzaMomentDetailView& view = self->view_;
  // This is a copy, since the memo behind the returned reference may be overwritten during the
  // waits below.
  const auto plan = view.surface().liveFraming().liveFramingPlan();
  if (!plan || !plan->captionStyle || !view.editor()) {
    if (self->captions_) {
      self->captions_.reset();
      view.surface().changed();
    }
    co_return;
  }
  const DezuzaMomentEdit edit = view.editor()->edit.get();
  self.reset();
  co_await sleepFor(settleDelay);
  self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  std::shared_ptr<const Transcript> transcript =
      view.transcriptLoad().isDone ? view.transcriptLoad().transcript : nullptr;
  const double sourceDuration = view.moment().sourceDuration;
  // Counted only after the wait: three input changes 50 ms apart cancel the first two tasks within
  // their 120 ms, so the count rises by one.
  ++self->computations_;
  Executor& background = view.model().appModel().backgroundExecutor();
  self.reset();
  // All captures are by value and the shared pointer keeps the transcript alive, so the background
  // work touches neither the view nor this object.
  auto work = [transcript, edit, sourceDuration, style = *plan->captionStyle,
               framing = plan->framing](const TaskContext&) {
    return CaptionRules::compute(transcript.get(), edit, sourceDuration, style, framing);
  };
  std::optional<DezuzaLiveFraming::Captions> computed = co_await runInBackground(background, std::move(work));
  self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  // The previous captions stay in place until this point, and an equal result causes no
  // notification.
  if (self->captions_ == computed) co_return;
  self->captions_ = std::move(computed);
  self->view_.surface().changed();
}

}  // namespace dedava::dezuza
