/*
 * Works out how the shown clip is framed and keeps the picture analyses behind that framing
 * coming. The pure rules turn an edit and its recording into an analysis request, and the edit,
 * picture size and analysis state into a plan, which a memo recomputes only when its inputs
 * differ. update() compares two keys and restarts the matching task: one analyses the shown clip,
 * the other works through the clips after it. Both tasks share one cache and report through the
 * surface, and the plan is read afresh from the stored state and the cache.
 */
#include "clipdetail/dezuza_live_framing_plan.h"

#include "clipdetail/dezuza_moment_detail_view.h"
#include "foundation/cancellation.h"
#include "preview/dezuza_preview_media_store.h"
#include "project/project.h"
#include "rendering/export_support.h"
#include "runtime/package_folder.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

using FramingRules = DezuzaLiveFramingRules;
using Framing = DezuzaLiveFraming::Framing;

// Compares the standardized forms, so two spellings of a path that standardize alike count as one
// file.
bool sameFile(const fs::path& one, const fs::path& other) {
  return standardizedPackagePath(one) == standardizedPackagePath(other);
}

}  // namespace

// The rules.

std::optional<FrameSize> FramingRules::videoSize(const SourceAsset& recording) {
  if (!recording.videoProperties) return std::nullopt;
  return FrameSize{static_cast<double>(recording.videoProperties->width),
                   static_cast<double>(recording.videoProperties->height)};
}

std::optional<FramingRules::Request> FramingRules::request(const DezuzaMomentEdit& edit, const SourceAsset& recording,
                                                           const std::optional<fs::path>& playbackURL,
                                                           double sourceDuration) {
  if (recording.kind != MediaFile::Kind::video) return std::nullopt;
  if (!edit.reframeAspect()) return std::nullopt;
  if (!playbackURL) return std::nullopt;
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, sourceDuration);
  if (!range) return std::nullopt;
  Request made;
  made.url = *playbackURL;
  // The request covers the trimmed part only: a range from 12 to 42 gives start 12 and duration
  // 30. Moving either end therefore makes a different request.
  made.start = range->start;
  made.duration = range->end - range->start;
  made.recording = recording.url;
  made.recordingDuration = sourceDuration;
  // The original's size and path are filled in only when another file is played in its place.
  // Requests are compared as whole values, so the same trim played from the copy and from the
  // recording itself gives two different requests.
  if (!sameFile(*playbackURL, recording.url)) {
    made.originalSize = videoSize(recording);
    made.originalURL = recording.url;
  }
  return made;
}

// requestsAhead() falls back on this for a later clip without a saved edit, so that clip's range
// comes from its candidate bounds.
DezuzaMomentEdit FramingRules::untouchedEdit(const DezuzaMoment& moment) {
  return DezuzaMomentEdit::make(moment.candidate.start, moment.candidate.end, {}, ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

std::vector<FramingRules::Request> FramingRules::requestsAhead(
    const std::vector<DezuzaMoment>& moments, const Uuid& shownID, const std::optional<Request>& shown,
    const Project* project, const std::map<Uuid, DezuzaMomentEdit>& savedEdits,
    const std::function<std::optional<fs::path>(const fs::path&)>& playbackURL) {
  const auto position =
      std::find_if(moments.begin(), moments.end(), [&](const DezuzaMoment& moment) { return moment.id() == shownID; });
  // A shown clip missing from the list gives an empty result even when it has a request of its
  // own.
  if (position == moments.end()) return {};
  // The pointers refer into the project's own list, so the map must not outlive this call. Without
  // a project it stays empty and every later clip is skipped, which leaves just the shown request.
  std::unordered_map<Uuid, const SourceAsset*> recordings;
  if (project) {
    for (const SourceAsset& recording : project->sourceAssets) recordings.emplace(recording.id, &recording);
  }
  std::vector<Request> requests;
  // The shown clip goes first because the prefetch works through the list in order.
  if (shown) requests.push_back(*shown);
  for (auto later = std::next(position); later != moments.end(); ++later) {
    const auto found = recordings.find(later->sourceAssetID);
    if (found == recordings.end()) continue;
    const SourceAsset& recording = *found->second;
    const auto saved = savedEdits.find(later->id());
    const DezuzaMomentEdit edit = saved != savedEdits.end() ? saved->second : untouchedEdit(*later);
    // The playback file is looked up only for a reframed video; request() would turn down the
    // others anyway.
    const auto file =
        recording.kind == MediaFile::Kind::video && edit.reframeAspect() ? playbackURL(recording.url) : std::nullopt;
    if (auto made = request(edit, recording, file, later->sourceDuration)) requests.push_back(std::move(*made));
  }
  return requests;
}

CaptionStyle FramingRules::adjustedStyle(CaptionStyle style, std::optional<ExportPreset::Aspect> aspect) {
  double margin = 0;
  if (aspect == ExportPreset::Aspect::portrait916) {
    margin = 120;
  } else if (aspect == ExportPreset::Aspect::square11) {
    margin = 110;
  } else {
    return style;
  }
  // Both limits work in one direction only. On 9:16, anchor 0.9 with margin 80 becomes 0.8 with
  // 120, while anchor 0.7 with margin 150 stays as it is.
  style.verticalAnchor = std::min(style.verticalAnchor, 0.8);
  style.horizontalMargin = std::max(style.horizontalMargin, margin);
  return style;
}

std::optional<DezuzaLiveFraming::Plan> FramingRules::plan(const PlanInputs& inputs) {
  if (!inputs.edit) return std::nullopt;
  if (inputs.sourceKind != MediaFile::Kind::video || !inputs.videoSize) return std::nullopt;
  const DezuzaMomentEdit& edit = *inputs.edit;
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, inputs.sourceDuration);
  if (!range) return std::nullopt;
  const ExportPreset preset = ExportPreset::preset(edit.exportPresetID);
  // Both the preset and the edit must allow captions; if either does not, the plan carries no
  // caption style and the live captions are cleared.
  const bool burnsCaptions = preset.captionPolicy != ExportPreset::CaptionPolicy::none && edit.burnCaptions;
  const auto aspect = edit.reframeAspect();
  const FFmpegTool::PictureSize pictureSize{inputs.videoSize->width, inputs.videoSize->height};

  // This value stands when there is no analysis state yet and when the state is still finding, so
  // neither case sets it again below.
  Framing framing = Framing::findingShots();
  // Without a target aspect the picture keeps its shape, so the plan is complete without any
  // analysis.
  if (!aspect) {
    framing = Framing::sourceShape(pictureSize);
  } else if (inputs.analysis) {
    using Kind = DezuzaLiveFraming::ShotAnalysis::Kind;
    switch (inputs.analysis->kind) {
      case Kind::ready:
        try {
          // A ready state must carry its analysis, which is dereferenced here unchecked. The
          // edit's framing is taken relative to the trimmed start, the same point at which the
          // analysis request begins.
          const auto reframe = ExportFramingPreview::reframe(*inputs.analysis->analysis, *aspect,
                                                             edit.framingInClipStartingAt(range->start));
          // No reframe is not an error: the clip is then shown in the recording's shape. An
          // exception becomes a failed framing with its text, so the rest of the plan is still
          // made.
          framing = reframe ? Framing::framed(*reframe) : Framing::sourceShape(pictureSize);
        } catch (const std::exception& error) {
          framing = Framing::failed(error.what());
        }
        break;
      case Kind::failed: framing = Framing::failed(inputs.analysis->message); break;
      case Kind::finding: break;
      case Kind::previewUnavailable: framing = Framing::previewUnavailable(); break;
    }
  }

  DezuzaLiveFraming::Plan made;
  made.presetName = preset.displayName;
  made.aspect = aspect;
  made.framing = std::move(framing);
  if (burnsCaptions) made.captionStyle = adjustedStyle(CaptionStyle::preset(edit.captionStyleID), aspect);
  made.rangeStart = range->start;
  made.rangeEnd = range->end;
  return made;
}

// The returned reference points into the single entry, and a call with other inputs overwrites it,
// so a caller that keeps the plan across a wait must copy it. An empty plan is remembered like any
// other.
const std::optional<DezuzaLiveFraming::Plan>& DezuzaLivePlanMemo::plan(const FramingRules::PlanInputs& inputs) {
  if (!last_ || !(last_->inputs == inputs)) {
    ++computations_;
    last_ = Entry{inputs, FramingRules::plan(inputs)};
  }
  return last_->plan;
}

// The shown clip's analysis.

DezuzaLiveShotAnalysis::DezuzaLiveShotAnalysis(DezuzaMomentDetailView& view,
                                               std::shared_ptr<DezuzaReframeAnalysisCache> cache)
    : view_(view), cache_(std::move(cache)) {}

DezuzaLiveShotAnalysis::~DezuzaLiveShotAnalysis() { stop(); }

// Needs an object already owned by a shared_ptr, since weak_from_this() gives an empty pointer
// before that, as in the constructor. The observers hold only the weak pointer and so do not keep
// the object alive.
void DezuzaLiveShotAnalysis::start() {
  auto follow = [weak = weak_from_this()](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (auto self = weak.lock()) self->changed();
  };
  tokens_.push_back(view_.flow()->moments.observe(follow));
  tokens_.push_back(view_.flow()->presentationEdits.observe(follow));
  update();
}

void DezuzaLiveShotAnalysis::stop() {
  tokens_.clear();
  for (auto* task : {&analysisTask_, &prefetchTask_}) {
    if (*task) (*task)->cancel();
  }
}

void DezuzaLiveShotAnalysis::changed() { view_.surface().changed(); }

void DezuzaLiveShotAnalysis::update() {
  // A task that starts at once may report back; keys are compared once per round.
  if (updating_) return;
  updating_ = true;
  MainExecutor& main = view_.model().mainExecutor();
  // The retry count is part of the key, so raising it restarts the analysis although the request
  // is the same.
  AnalysisTaskKey analysisKey{liveAnalysisRequest(), analysisRetry_};
  // A missing request also counts as a change and spawns a task, which then ends without doing
  // anything.
  if (!(analysisKey_ == analysisKey)) {
    if (analysisTask_) analysisTask_->cancel();
    analysisKey_ = analysisKey;
    analysisTask_ = spawn(main, analyzeShots(weak_from_this(), analysisKey.request));
  }
  // With the clip's id in the key, moving to another clip restarts the prefetch even if the list
  // of requests happens to be equal.
  PrefetchKey prefetchKey{view_.moment().id(), analysisRequestsAhead()};
  if (!(prefetchKey_ == prefetchKey)) {
    if (prefetchTask_) prefetchTask_->cancel();
    prefetchKey_ = prefetchKey;
    ++prefetchRuns_;
    prefetchTask_ = spawn(main, prefetchAnalyses(weak_from_this(), prefetchKey.requests));
  }
  updating_ = false;
}

std::optional<FrameSize> DezuzaLiveShotAnalysis::sourceVideoSize() const {
  const SourceAsset* recording = view_.sourceAsset();
  return recording ? FramingRules::videoSize(*recording) : std::nullopt;
}

std::optional<DezuzaLiveShotAnalysis::Request> DezuzaLiveShotAnalysis::liveAnalysisRequest() const {
  const auto& editor = view_.editor();
  if (!editor || !view_.editorIsReady()) return std::nullopt;
  const SourceAsset* recording = view_.sourceAsset();
  if (!recording) return std::nullopt;
  return FramingRules::request(editor->edit.get(), *recording, view_.sourcePlaybackURL(),
                               view_.moment().sourceDuration);
}

std::vector<DezuzaLiveShotAnalysis::Request> DezuzaLiveShotAnalysis::analysisRequestsAhead() const {
  DezuzaPreviewMediaStore& store = view_.previewMedia();
  return FramingRules::requestsAhead(view_.flow()->moments.get(), view_.moment().id(), liveAnalysisRequest(),
                                     view_.project(), view_.flow()->presentationEdits.get(),
                                     [&store](const fs::path& recording) { return store.playbackURL(recording); });
}

std::optional<DezuzaLiveShotAnalysis::ShotAnalysis> DezuzaLiveShotAnalysis::currentShotAnalysis() const {
  const auto request = liveAnalysisRequest();
  std::optional<ShotAnalysis> analysed;
  // A stored state counts only for the request it was made for. After a trim or a change of clip
  // the old state is ignored here, without anyone having to clear it.
  if (shotAnalysis_ && request && shotAnalysis_->request == *request) analysed = shotAnalysis_->state;
  const auto cached = request ? cache_->analysis(*request) : std::nullopt;
  return DezuzaLiveFraming::shotAnalysis(analysed, request, view_.media().previewMediaState(), cached);
}

// Gathers the inputs anew on each call, which is cheap next to planning; the memo decides whether
// the planner runs. An editor that is not ready leaves the edit empty, and so gives no plan.
const std::optional<DezuzaLiveFraming::Plan>& DezuzaLiveShotAnalysis::liveFramingPlan() {
  FramingRules::PlanInputs inputs;
  const auto& editor = view_.editor();
  if (editor && view_.editorIsReady()) inputs.edit = editor->edit.get();
  if (const SourceAsset* recording = view_.sourceAsset()) inputs.sourceKind = recording->kind;
  inputs.videoSize = sourceVideoSize();
  inputs.sourceDuration = view_.moment().sourceDuration;
  inputs.analysis = currentShotAnalysis();
  return memo_.plan(inputs);
}

void DezuzaLiveShotAnalysis::retryLiveAnalysis() {
  const auto state = view_.media().previewMediaState();
  if (state && state->kind == DezuzaPreviewMediaState::Kind::failed) {
    // A failed preview with no subject to retry falls through to a new analysis.
    if (const auto subject = view_.media().previewSubject()) {
      view_.model().retryPreview(*subject);
      return;
    }
  }
  ++analysisRetry_;
  update();
  changed();
}

// Takes the request by value, because the coroutine outlives the call that spawned it.
Task<void> DezuzaLiveShotAnalysis::analyzeShots(std::weak_ptr<DezuzaLiveShotAnalysis> weak,
                                                std::optional<Request> request) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self || !request) co_return;
  // A cached analysis is published at once, without the finding state or the wait.
  if (auto cached = self->cache_->analysis(*request)) {
    self->shotAnalysis_ = StoredAnalysis{*request, ShotAnalysis::ready(std::move(*cached))};
    self->changed();
    co_return;
  }
  self->shotAnalysis_ = StoredAnalysis{*request, ShotAnalysis::finding()};
  self->changed();
  // The task keeps its own share of the cache, so the analysis can be awaited after the owner is
  // gone.
  std::shared_ptr<DezuzaReframeAnalysisCache> cache = self->cache_;
  self.reset();
  co_await sleepFor(settleDelay);
  if (context.isCancelled()) co_return;

  std::optional<ShotAnalysis> outcome;
  try {
    auto analysing = cache->analyze(*request);
    // A cancelled run ends without storing an outcome, whereas any other exception derived from
    // std::exception is stored as a failure with its text.
    outcome = ShotAnalysis::ready(co_await std::move(analysing));
  } catch (const CancelledError&) {
    co_return;
  } catch (const std::exception& error) {
    outcome = ShotAnalysis::failed(error.what());
  }
  self = weak.lock();
  // The owner may have gone or a newer task may have taken over during the analysis, and a late
  // result must not replace the newer state.
  if (!self || context.isCancelled()) co_return;
  self->shotAnalysis_ = StoredAnalysis{*request, std::move(*outcome)};
  self->changed();
}

Task<void> DezuzaLiveShotAnalysis::prefetchAnalyses(std::weak_ptr<DezuzaLiveShotAnalysis> weak,
                                                    std::vector<Request> requests) {
  const TaskContext& context = co_await currentContext();
  auto self = weak.lock();
  if (!self || context.isCancelled()) co_return;
  std::shared_ptr<DezuzaReframeAnalysisCache> cache = self->cache_;
  // The cache gets the whole new list, the shown clip's request included, before the wait and
  // before any new run is started.
  cache->cancelRuns(std::unordered_set<Request>(requests.begin(), requests.end()));
  self->prepareNextRecording();
  self.reset();
  co_await sleepFor(settleDelay);
  // One analysis is awaited at a time, in list order. A request that appears twice is skipped the
  // second time if the first left a result in the cache, and a failure does not stop the ones
  // after it.
  for (const Request& request : requests) {
    if (context.isCancelled()) co_return;
    if (cache->analysis(request)) continue;
    try {
      auto analysing = cache->analyze(request);
      co_await std::move(analysing);
    } catch (const std::exception&) {
      // Nothing is kept; the shown clip's task or a later prefetch runs it again.
    }
    // The handler above does not tell cancellation from failure, so this check ends the loop
    // before the view is notified.
    if (context.isCancelled()) co_return;
    if (auto alive = weak.lock()) alive->changed();
  }
}

// Looks only at the clip directly after the shown one, and does nothing if both come from the same
// recording, if there is no next clip or if its recording is not a video.
void DezuzaLiveShotAnalysis::prepareNextRecording() {
  const std::vector<DezuzaMoment>& moments = view_.flow()->moments.get();
  const Uuid shownID = view_.moment().id();
  const auto position =
      std::find_if(moments.begin(), moments.end(), [&](const DezuzaMoment& moment) { return moment.id() == shownID; });
  if (position == moments.end() || std::next(position) == moments.end()) return;
  const DezuzaMoment& next = *std::next(position);
  if (next.sourceAssetID == position->sourceAssetID) return;
  const Project* project = view_.project();
  if (!project) return;
  for (const SourceAsset& recording : project->sourceAssets) {
    if (recording.id != next.sourceAssetID) continue;
    if (recording.kind != MediaFile::Kind::video) return;
    DezuzaPreviewMediaStore& store = view_.previewMedia();
    store.record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
    store.prepare(recording.url, recording.contentHash);
    // Counts the requests made to the store, whatever becomes of the preparation.
    ++preparedAhead_;
    return;
  }
}

}  // namespace dedava::dezuza
