// The last stage of a recording's analysis: which recording of the project
// carries a video's sound, at what offset and drift, or that the video keeps
// its camera audio. A choice the user made by hand is never re-matched; a
// project without audio-only recordings takes a shortcut; otherwise the
// matcher runs (or the model's override of it) and its verdict, ranked
// candidates and candidate-set digest are stored on the video. A failed or
// incomplete match becomes a problem with a retry.
#include "appmodel/analysis_run.h"

#include "appmodel/error_description.h"
#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "project/processing_timeline.h"

#include <algorithm>
#include <variant>

namespace dedava {

namespace {

using Phase = SourceProcessingPhase;
using Stage = AutomaticAudioSourceSelectionStage;
using Candidates = std::vector<SourceAsset::DefaultAudioSourceCandidate>;

constexpr const char* noRecorderReason = "No separate recorder was imported.";
constexpr const char* preparingText = "Preparing audio match";
constexpr const char* noConfidentMatch = "No confident automatic match";
constexpr const char* failedPrefix = "Audio matching failed for ";
constexpr const char* incompletePrefix = "Audio matching could not be completed for ";
constexpr const char* logContext = "AppModel.runSelectAudioSourcePhase: ";

// How one matching ended.
struct Verdict {
  // A verdict without a choice is still a completed match: the matcher looked and found no
  // recorder to use. It is stored like any other and raises no problem.
  std::optional<AudioSync::Choice> choice;
  Candidates candidates;
  std::optional<std::string> skipReason;  // only without a choice
};
struct MatchFailed {
  std::string message;
};
// No choice was made and the report says the evidence has gaps, so "no match" can't be concluded.
// The ranked candidates are kept because they may still be of use on the video.
struct EvidenceIncomplete {
  std::string reason;
  Candidates candidates;
};
// Also the outcome when the project is no longer open as matching is about to start. It carries
// nothing, because nothing is stored for it.
struct MatchCancelled {};
using Outcome = std::variant<Verdict, MatchFailed, EvidenceIncomplete, MatchCancelled>;

// The fields matching sets when it begins. Kept so that a matching that ends
// without a verdict it may apply puts the video back as it was, rather than
// leaving it "selecting" with nothing running.
struct SelectionFields {
  SourceAsset::AutomaticAudioSelectionState state{};
  SourceAsset::AudioSourceSelectionProvenance provenance{};
  std::optional<Uuid> assetID;
  std::optional<std::string> mediaPath;
  std::optional<double> offset;
  double driftRate = 0;
  std::optional<std::string> reason;
  std::optional<std::string> failureMessage;
  std::optional<SourceProcessingPhase> failedPhase;

  static SelectionFields of(const SourceAsset& asset) {
    // The values are matched to the members by position, so their order must follow the
    // declarations above. A field added to the struct has to be added here and in applyTo as well.
    return {asset.automaticAudioSelectionState, asset.defaultAudioSourceProvenance, asset.defaultAudioSourceAssetID,
            asset.defaultAudioSourceMediaPath,  asset.defaultAudioSourceOffset,     asset.defaultAudioSourceDriftRate,
            asset.defaultAudioSourceReason,     asset.failureMessage,               asset.failedProcessingPhase};
  }
  void applyTo(SourceAsset& asset) const {
    asset.automaticAudioSelectionState = state;
    asset.defaultAudioSourceProvenance = provenance;
    asset.defaultAudioSourceAssetID = assetID;
    asset.defaultAudioSourceMediaPath = mediaPath;
    asset.defaultAudioSourceOffset = offset;
    asset.defaultAudioSourceDriftRate = driftRate;
    asset.defaultAudioSourceReason = reason;
    asset.failureMessage = failureMessage;
    asset.failedProcessingPhase = failedPhase;
  }
  // Compares all the fields; the stage uses it to see whether beginning the match changed
  // anything, and later whether someone else has changed the video since.
  bool operator==(const SelectionFields&) const = default;
};

const SourceAsset* findAsset(const Project& project, const Uuid& id) {
  auto found = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                            [&](const SourceAsset& asset) { return asset.id == id; });
  return found == project.sourceAssets.end() ? nullptr : &*found;
}

// Runs the matcher (or the model's override) and judges its answer; the log
// line of each outcome is written here.
Task<Outcome> matchVideo(std::shared_ptr<AppModel> model, Stage::Request request, std::string displayName) {
  // Exceptions are turned into outcomes instead of leaving this coroutine, so that the stage
  // always reaches the code that clears the in-flight entry and restores or stores the selection.
  Stage::Result result;
  try {
    if (model->audioSourceSelectionOverride) {
      result = co_await model->audioSourceSelectionOverride(std::move(request));
    } else {
      auto match = [request = std::move(request)](const TaskContext& current) {
        return Stage{}.selectDefaultAudioSource(request, current.stopToken);
      };
      result = co_await runInBackground(model->backgroundExecutor(), std::move(match));
    }
  } catch (const CancelledError&) {
    CoreLog::info(std::string(logContext) + "audio selection for " + displayName + " ended with the run");
    co_return MatchCancelled{};
  } catch (...) {
    const std::string message = errorDescription(std::current_exception());
    CoreLog::error(std::string(logContext) + "audio selection failed for " + displayName + ": " + message);
    co_return MatchFailed{message};
  }
  Candidates ranked = SourceAsset::rankedAudioCandidates(result.report.candidates);
  const std::vector<std::string> untested = AppModel::untestedRecorderNames(result.report);
  // Decides between "no recorder fits" and "can't tell". Suppose one recorder was read to its end
  // and b.wav was not: with a choice the result is a verdict and b.wav is only logged; without
  // one, and with the report calling its evidence incomplete, the video is marked failed and a
  // retry is offered.
  if (!result.choice && result.report.evidenceIncomplete()) {
    const std::string reason = result.report.rejectionReason.value_or(
        joined(untested, ", ") + " could not be read all the way through, so it was not tested.");
    CoreLog::error(std::string(logContext) + "audio selection for " + displayName + " could not test " +
                   joined(untested, ", ") + ": " + reason);
    co_return EvidenceIncomplete{reason, std::move(ranked)};
  }
  if (!result.choice) {
    CoreLog::info("Automatic audio source selection skipped for " + displayName + ": " +
                  result.report.rejectionReason.value_or(noConfidentMatch));
    co_return Verdict{std::nullopt, std::move(ranked), result.report.rejectionReason};
  }
  if (!untested.empty()) {
    CoreLog::info("Automatic audio source selection for " + displayName + " matched without testing " +
                  joined(untested, ", ") + " (could not be read all the way through)");
  }
  co_return Verdict{result.choice, std::move(ranked), std::nullopt};
}

// Stores a verdict, or marks the video failed in this phase and tells the user.
void applyOutcome(AppModel& model, const Outcome& outcome, const SourceAsset& asset, const Uuid& projectID,
                  const std::string& digest, bool jobCancelled) {
  std::optional<std::string> headline;
  // The selection result and the resume mark change in one mutation, so no one sees the video with
  // a new verdict and an old mark. The failure text kept on the video is the same as the headline
  // reported below.
  model.mutateSourceAsset(asset.id, projectID, [&](SourceAsset& live) {
    if (const auto* verdict = std::get_if<Verdict>(&outcome)) {
      live.applyAutomaticAudioSelection(verdict->choice, verdict->candidates, digest, verdict->skipReason);
    } else if (const auto* failed = std::get_if<MatchFailed>(&outcome)) {
      live.resetAutomaticAudioSelection(false);
      live.failedProcessingPhase = Phase::selectAudioSource;
      live.failureMessage = failedPrefix + asset.displayName + ": " + failed->message;
    } else if (const auto* incomplete = std::get_if<EvidenceIncomplete>(&outcome)) {
      live.resetAutomaticAudioSelection(false);
      // Put back after the reset and only if there are any, so an empty ranking does not overwrite
      // what the reset left.
      if (!incomplete->candidates.empty()) live.defaultAudioSourceCandidates = incomplete->candidates;
      live.failedProcessingPhase = Phase::selectAudioSource;
      live.failureMessage = incompletePrefix + asset.displayName + ": " + incomplete->reason;
    }
    model.completeAutomaticResumePhase(Phase::selectAudioSource, live, projectID, jobCancelled);
    return true;
  });
  if (const auto* failed = std::get_if<MatchFailed>(&outcome)) {
    headline = failedPrefix + asset.displayName + ": " + failed->message;
  } else if (const auto* incomplete = std::get_if<EvidenceIncomplete>(&outcome)) {
    headline = incompletePrefix + asset.displayName + ": " + incomplete->reason;
  }
  if (headline) model.reportAudioSelectionFailure(asset.id, projectID, *headline);
}

}  // namespace

// Forced, so the match is requested again even where the phase already counts as done. The weak
// pointer lets a stored retry outlive the model: the retry then does nothing.
Task<void> AppModel::requestAudioMatching(std::weak_ptr<AppModel> weakModel, Uuid projectID, Uuid recordingID) {
  auto model = weakModel.lock();
  if (!model) co_return;
  SourceProcessingRunScope::AssetPhases phases{{recordingID, {Phase::selectAudioSource}}};
  co_await model->analyzeSources(projectID, true, SourceProcessingRunScope::assetPhases(std::move(phases)), false);
}

// Lists the recorders that the matcher did not read to their end, by file name and in the order of
// the report. Names are listed once, so two files called take.wav in different folders show up as
// a single take.wav.
std::vector<std::string> AppModel::untestedRecorderNames(const AudioSync::Report& report) {
  std::vector<std::string> names;
  for (const auto& coverage : report.indexCoverage) {
    if (coverage.reachedEnd) continue;
    std::string name = lastPathComponent(std::filesystem::path(coverage.sourceMediaPath));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

void AppModel::reportAudioSelectionFailure(const Uuid& assetID, const Uuid& projectID, const std::string& headline) {
  std::weak_ptr<AppModel> weak = weak_from_this();
  reportProblem(ProjectProblem::Category::degradedOutput,
                headline + " Its clips use the camera's own audio until this is retried.", projectID,
                ProblemRetry{"Retry Audio Matching",
                             [weak, projectID, assetID] { return requestAudioMatching(weak, projectID, assetID); }});
}

// Two shortcuts come first: a manual choice, and a project without audio recordings. Otherwise the
// video is marked as selecting, a request is built from the open project, and the matcher is
// awaited. Its outcome is then stored, or the former selection fields are put back. All three ways
// clear the in-flight entry and note the step as completed, which the run's progress depends on.
Task<void> AppModel::runSelectAudioSourceStage(SourceAsset asset, std::filesystem::path trackingURL,
                                               std::optional<std::filesystem::path> packageURL,
                                               std::filesystem::path playbackURL, std::shared_ptr<AnalysisRun> run) {
  auto self = shared_from_this();
  const TaskContext& outer = co_await currentContext();
  const Uuid projectID = run->projectID;
  auto endShortcut = [&] {
    clearInFlight(trackingURL, asset);
    run->progress->noteStepCompleted(asset.id, Phase::selectAudioSource);
  };

  // A choice made by hand is the user's: only the resume mark moves on.
  if (const Project* project = findOpenProject(projectID)) {
    const SourceAsset* video = findAsset(*project, asset.id);
    if (video && isManualOverride(video->defaultAudioSourceProvenance)) {
      // Compared with a copy taken before, so the mutation reports a change only if the resume
      // mark really moved.
      mutateSourceAsset(asset.id, projectID, [&](SourceAsset& live) {
        const SourceAsset before = live;
        completeAutomaticResumePhase(Phase::selectAudioSource, live, projectID, outer.isCancelled());
        return live != before;
      });
      endShortcut();
      co_return;
    }
    const bool hasRecorder = std::any_of(project->sourceAssets.begin(), project->sourceAssets.end(),
                                         [](const SourceAsset& a) { return a.kind == MediaFile::Kind::audio; });
    // A run with a phase set asked for this phase by name and goes on to the matcher even without
    // a recorder; the other kinds of scope settle for the camera audio at once.
    if (!run->scope.phaseSet() && !hasRecorder) {
      // Works on the whole project and not on the one recording, because the digest is computed
      // from the full list of recordings and must describe the same copy it is stored in.
      mutateProject(projectID, [&](Project& copy) {
        auto live = std::find_if(copy.sourceAssets.begin(), copy.sourceAssets.end(),
                                 [&](const SourceAsset& a) { return a.id == asset.id; });
        if (live == copy.sourceAssets.end()) return false;
        const std::string digest = SourceAsset::audioSelectionCandidateSetDigest(asset.id, copy.sourceAssets);
        live->useCameraAudioAsDefault(SourceAsset::AudioSourceSelectionProvenance::automatic, digest,
                                      noRecorderReason);
        completeAutomaticResumePhase(Phase::selectAudioSource, *live, projectID, outer.isCancelled());
        return true;
      });
      endShortcut();
      co_return;
    }
  }

  auto interval = ProcessingTimeline::begin(outer, packageURL, "analysis.select-audio-source", asset.id);

  // Two pictures of the same fields, before and after matching marks the video. The first is what
  // a cancelled match goes back to; the second shows whether the video is still as matching left
  // it.
  std::optional<SelectionFields> before;
  std::optional<SelectionFields> setByMatching;
  mutateSourceAsset(asset.id, projectID, [&](SourceAsset& live) {
    before = SelectionFields::of(live);
    if (live.automaticAudioSelectionState != SourceAsset::AutomaticAudioSelectionState::selecting) {
      live.beginAutomaticAudioSelection();
      // Only a failure of this phase is cleared by trying again. One recorded by another phase is
      // still true and stays.
      if (live.failedProcessingPhase == Phase::selectAudioSource) {
        live.failedProcessingPhase.reset();
        live.failureMessage.reset();
      }
    }
    setByMatching = SelectionFields::of(live);
    return *before != *setByMatching;
  });
  setInFlightPhase(DedavaMiningPipeline::Phase::selectingAudioSource(), trackingURL, asset);

  Outcome outcome = MatchCancelled{};
  std::string digest;
  if (const Project* project = findOpenProject(projectID)) {
    // Taken together with the candidates and before the wait, so the stored digest describes the
    // set that was really matched, even if recordings are added or removed in the meantime.
    digest = SourceAsset::audioSelectionCandidateSetDigest(asset.id, project->sourceAssets);
    std::map<Uuid, SourceAsset> assetsByID;
    for (const auto& recording : project->sourceAssets) assetsByID.emplace(recording.id, recording);
    run->progress->setDetail(asset.id, preparingText);

    Stage::Request request;
    request.visualSource = asset;
    // Only the request points to the playback file; asset keeps its own URL, which clearInFlight
    // compares against later.
    request.visualSource.url = playbackURL;
    for (const auto& recording : project->sourceAssets) {
      if (recording.id != asset.id) request.candidateSources.push_back(recording);
    }
    if (packageURL && residentTranscripts) {
      request.transcriptLookup = residentTranscripts->residentTranscriptLookup(projectID, std::move(assetsByID));
    }
    std::weak_ptr<AnalysisRunProgress> weakProgress = run->progress;
    MainExecutor& main = main_;
    const Uuid videoID = asset.id;
    // The matcher may report from a background thread, so the text is posted to the main executor,
    // where the progress is updated. The weak pointer means that a report arriving after the run
    // has gone is dropped.
    request.progress = [weakProgress, &main, videoID](const std::string& text) {
      main.post([weakProgress, videoID, text] {
        if (auto progress = weakProgress.lock()) progress->setDetail(videoID, text);
      });
    };
    outcome = co_await matchVideo(self, std::move(request), asset.displayName);
  } else {
    CoreLog::info(std::string(logContext) + "audio selection for " + asset.displayName + " ended with the run");
  }
  clearInFlight(trackingURL, asset);

  // A matcher can return a verdict although the run was cancelled while it worked. Such a verdict
  // is not stored, so a cancelled run leaves the selection as it found it.
  const bool applies = !std::holds_alternative<MatchCancelled>(outcome) && !outer.isCancelled() && !run->cancelled;
  if (applies) {
    applyOutcome(*this, outcome, asset, projectID, digest, outer.isCancelled());
  } else if (before && setByMatching) {
    // Puts the old fields back only if the video still looks as matching left it. If the user
    // picked the camera audio during the match, the provenance differs from setByMatching, and
    // that choice stays.
    mutateSourceAsset(asset.id, projectID, [&](SourceAsset& live) {
      if (SelectionFields::of(live) != *setByMatching) return false;
      before->applyTo(live);
      return true;
    });
  }
  // A match that ended as cancelled is timed as cancelled even when the context itself does not
  // say so, as when the project was closed before matching began.
  if (interval) {
    interval->end(outer.isCancelled() || std::holds_alternative<MatchCancelled>(outcome)
                      ? ProcessingTimeline::Termination::cancelled
                      : ProcessingTimeline::Termination::returned);
  }
  run->progress->clearDetail(asset.id);
  run->progress->noteStepCompleted(asset.id, Phase::selectAudioSource);
}

}  // namespace dedava
