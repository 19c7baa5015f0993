// The clip view's live framing: what picture analysis the shown clip needs
// (its request) and which analyses of the following clips are prepared
// ahead, the shot-analysis state shown for the clip, and the live framing
// plan (preset, shape, framing per shot, caption style, trimmed range) that
// the player, the framing strip and the live captions read.
//
// The analyses themselves run in the session's reframe-analysis cache, which
// export rendering shares; the view's two tasks (the shown clip's analysis
// and the prefetch) only await them and drop their reaction when cancelled.
// Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/job.h"
#include "async/task.h"
#include "framing/dezuza_live_framing.h"
#include "framing/dezuza_reframe_analysis_cache.h"
#include "ordering/moment_edit.h"
#include "project/project.h"
#include "project/source_asset.h"
#include "timelineexport/session_moment.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dedava::dezuza {

class DezuzaMomentDetailView;

// The pure rules.
struct DezuzaLiveFramingRules {
  DezuzaLiveFramingRules() = delete;
  using Request = DezuzaLiveFraming::AnalysisRequest;

  // What the plan is computed from; equal inputs give the same plan.
  struct PlanInputs {
    std::optional<DezuzaMomentEdit> edit;  // only once the editor is ready
    std::optional<MediaFile::Kind> sourceKind;
    std::optional<FrameSize> videoSize;
    double sourceDuration = 0;
    std::optional<DezuzaLiveFraming::ShotAnalysis> analysis;
    bool operator==(const PlanInputs&) const = default;
  };

  // The recording's picture size; none without video properties.
  static std::optional<FrameSize> videoSize(const SourceAsset& recording);
  // The analysis request of a clip's edit on a recording played from
  // `playbackURL`: none for an audio recording, an edit that is not
  // reframed, no playback file or a trim that cannot be exported.
  static std::optional<Request> request(const DezuzaMomentEdit& edit, const SourceAsset& recording,
                                        const std::optional<std::filesystem::path>& playbackURL, double sourceDuration);
  // The edit of a clip nobody has edited yet: its own bounds, the vertical
  // preset in the recording's shape, captions burned in the default style.
  static DezuzaMomentEdit untouchedEdit(const DezuzaMoment& moment);
  // The shown clip's request, then one for every later clip of the list
  // that can have one, however many there are (the analysis cache's own
  // limit and the prefetch's cancellation bound the work); empty when the
  // shown clip is not in the list.
  static std::vector<Request> requestsAhead(
      const std::vector<DezuzaMoment>& moments, const Uuid& shownID, const std::optional<Request>& shown,
      const Project* project, const std::map<Uuid, DezuzaMomentEdit>& savedEdits,
      const std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>& playbackURL);
  // The caption style as burned on a reframed picture: on 9:16 the anchor at
  // most 0.8 and the side margin at least 120, on 1:1 at most 0.8 and at
  // least 110; otherwise unchanged.
  static CaptionStyle adjustedStyle(CaptionStyle style, std::optional<ExportPreset::Aspect> aspect);
  // The plan of the inputs; none without a ready edit, a video with a size,
  // or an exportable range.
  static std::optional<DezuzaLiveFraming::Plan> plan(const PlanInputs& inputs);
};

// A one-entry memo of the plan: the planner runs once per change of inputs.
class DezuzaLivePlanMemo {
 public:
  const std::optional<DezuzaLiveFraming::Plan>& plan(const DezuzaLiveFramingRules::PlanInputs& inputs);
  // How often the plan was computed (for tests).
  std::int64_t computations() const { return computations_; }

 private:
  struct Entry {
    DezuzaLiveFramingRules::PlanInputs inputs;
    std::optional<DezuzaLiveFraming::Plan> plan;
  };
  std::optional<Entry> last_;
  std::int64_t computations_ = 0;
};

// The shown clip's shot analysis and plan, owned by its view.
class DezuzaLiveShotAnalysis : public std::enable_shared_from_this<DezuzaLiveShotAnalysis> {
 public:
  using Request = DezuzaLiveFraming::AnalysisRequest;
  using ShotAnalysis = DezuzaLiveFraming::ShotAnalysis;
  // The wait before a new analysis (both tasks), so that quick successive
  // changes start none.
  static constexpr std::chrono::milliseconds settleDelay{400};

  struct AnalysisTaskKey {
    std::optional<Request> request;
    std::int64_t retry = 0;
    bool operator==(const AnalysisTaskKey&) const = default;
  };
  struct PrefetchKey {
    Uuid momentID;
    std::vector<Request> requests;
    bool operator==(const PrefetchKey&) const = default;
  };
  struct StoredAnalysis {
    Request request;
    ShotAnalysis state;
  };

  // `view` owns the value and outlives it.
  DezuzaLiveShotAnalysis(DezuzaMomentDetailView& view, std::shared_ptr<DezuzaReframeAnalysisCache> cache);
  ~DezuzaLiveShotAnalysis();
  DezuzaLiveShotAnalysis(const DezuzaLiveShotAnalysis&) = delete;
  DezuzaLiveShotAnalysis& operator=(const DezuzaLiveShotAnalysis&) = delete;

  // Starts following the clip list and the saved edits, and the tasks.
  void start();
  // Restarts each task whose key changed (after anything the view shows changed).
  void update();
  // Cancels both tasks; their runs go on in the cache.
  void stop();

  std::optional<FrameSize> sourceVideoSize() const;
  std::optional<Request> liveAnalysisRequest() const;
  std::vector<Request> analysisRequestsAhead() const;
  std::optional<ShotAnalysis> currentShotAnalysis() const;
  const std::optional<DezuzaLiveFraming::Plan>& liveFramingPlan();
  // The strip's Retry: the preview copy again when it failed, else the
  // analysis again.
  void retryLiveAnalysis();

  const std::optional<StoredAnalysis>& shotAnalysis() const { return shotAnalysis_; }
  std::int64_t analysisRetry() const { return analysisRetry_; }
  const DezuzaLivePlanMemo& memo() const { return memo_; }
  DezuzaReframeAnalysisCache& cache() const { return *cache_; }
  // The running tasks, for tests.
  const std::optional<Job<void>>& analysisTask() const { return analysisTask_; }
  const std::optional<Job<void>>& prefetchTask() const { return prefetchTask_; }
  // How often the next clip's recording was prepared ahead (for tests).
  std::int64_t preparedAhead() const { return preparedAhead_; }
  std::int64_t prefetchRuns() const { return prefetchRuns_; }

 private:
  static Task<void> analyzeShots(std::weak_ptr<DezuzaLiveShotAnalysis> weak, std::optional<Request> request);
  static Task<void> prefetchAnalyses(std::weak_ptr<DezuzaLiveShotAnalysis> weak, std::vector<Request> requests);
  void prepareNextRecording();
  void changed();

  DezuzaMomentDetailView& view_;
  std::shared_ptr<DezuzaReframeAnalysisCache> cache_;
  std::optional<StoredAnalysis> shotAnalysis_;
  std::int64_t analysisRetry_ = 0;
  DezuzaLivePlanMemo memo_;
  std::optional<AnalysisTaskKey> analysisKey_;
  std::optional<PrefetchKey> prefetchKey_;
  std::optional<Job<void>> analysisTask_;
  std::optional<Job<void>> prefetchTask_;
  std::int64_t preparedAhead_ = 0;
  std::int64_t prefetchRuns_ = 0;
  bool updating_ = false;
  std::vector<ObservationToken> tokens_;
};

}  // namespace dedava::dezuza
