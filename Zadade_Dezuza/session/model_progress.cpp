// The progress mirror: while a run works, a main-executor task copies the
// application model's import and analysis progress, the pipeline's phase in
// flight, the model-loading state and the clip reader's activity into the
// run record, which is all the window reads.
#include "session/model.h"

#include "foundation/format.h"
#include "session/progress_copy.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace dedava::dezuza {

namespace {

// Ordering's answer fills the last tenth of clip finding over this many tokens.
constexpr double orderingAnswerTokens = 20480;
// Reading fills the first nine tenths.
constexpr double readingShare = 0.9;
// Lower bound for the polling interval, so a zero or tiny setting cannot keep the main executor
// busy with copying.
constexpr auto shortestPollInterval = std::chrono::milliseconds(100);

// "45%": the fraction as a whole percentage, truncated.
std::string percentage(std::optional<double> fraction) {
  // A missing fraction and NaN both count as 0. NaN has to be caught here because clamp would let
  // it through, and converting it to an integer is undefined. Truncation means 0.999 reads "99%",
  // so "100%" appears only at the full value.
  const double value = fraction && !std::isnan(*fraction) ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
  return formatInteger(static_cast<std::int64_t>(value * 100)) + "%";
}

// Fallback wording for when the pipeline has no phase in flight. An empty phase gives no label.
std::optional<std::string> sourcePhaseLabel(const std::optional<SourceProcessingPhase>& phase) {
  if (!phase) return std::nullopt;
  switch (*phase) {
    case SourceProcessingPhase::transcribe: return "transcribing";
    case SourceProcessingPhase::identifySpeakers: return "identifying speakers";
    case SourceProcessingPhase::selectAudioSource: return "selecting audio source";
  }
  return std::nullopt;
}

// The mirror runs several times a second, so a value equal to the stored one is not set again.
void setFraction(Observable<std::optional<double>>& field, std::optional<double> value) {
  if (field.get() != value) field.set(value);
}

}  // namespace

// Copies once straight away, then after each interval, until it is cancelled or the model is gone.
Task<void> DezuzaModel::progressMirrorLoop(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow,
                                           MainExecutor::SteadyClock::duration interval) {
  const TaskContext& context = co_await currentContext();
  while (!context.isCancelled()) {
    {
      // The strong reference ends with this block, before the sleep. Held across it, the loop
      // would keep the model alive for as long as it polls.
      const std::shared_ptr<DezuzaModel> model = weak.lock();
      if (!model) co_return;
      model->mirrorProgress(*runFlow);
    }
    co_await sleepFor(interval);
  }
}

void DezuzaModel::startProgressMirror(const std::shared_ptr<DezuzaFlow>& runFlow) {
  // One mirror at a time: an older loop left running would go on writing its own run's progress
  // beside the new one.
  if (progressTask) progressTask->cancel();
  // An infinite or NaN setting cannot be converted to clock ticks, so it becomes 0 and the lower
  // bound then applies. A setting of 0.02 s also ends up as 100 ms, while 0.5 s is kept.
  const auto configured = std::chrono::duration_cast<MainExecutor::SteadyClock::duration>(
      std::isfinite(configuration_.progressPollInterval.count()) ? configuration_.progressPollInterval
                                                                 : DezuzaConfiguration::Seconds(0));
  const auto interval = std::max<MainExecutor::SteadyClock::duration>(configured, shortestPollInterval);
  progressTask = spawn(mainExecutor(), progressMirrorLoop(weak_from_this(), runFlow, interval));
}

// Wording for the pipeline's phase in the status line. Phases that carry a fraction show it as a
// percentage, and a warning or failure without text keeps just its prefix.
std::string DezuzaModel::phaseLabel(const DedavaMiningPipeline::Phase& phase) {
  using Kind = DedavaMiningPipeline::Phase::Kind;
  switch (phase.kind()) {
    case Kind::downloadingModel: return "downloading speech model";
    case Kind::extractingAudio: return "extracting audio " + percentage(phase.fraction());
    case Kind::transcribing: return "transcribing " + percentage(phase.fraction());
    case Kind::diarizing:
      // Speaker identification shows no number until its fraction is above 0, so the line does not
      // start with "0%".
      return phase.fraction().value_or(0) > 0 ? "identifying speakers " + percentage(phase.fraction())
                                              : "identifying speakers";
    case Kind::warning: return "warning: " + (phase.text() ? *phase.text() : std::string());
    case Kind::failed: return "failed: " + (phase.text() ? *phase.text() : std::string());
    case Kind::idle: return "idle";
    case Kind::inspecting: return "inspecting";
    case Kind::loadingModel: return "loading speech model";
    case Kind::detectingSpeech: return "checking for missed speech";
    case Kind::selectingAudioSource: return "selecting audio source";
    case Kind::done: return "done";
  }
  return "idle";
}

// One pass of the mirror. The steps run from general to particular and write the same
// statusDetail, so the last one that applies is what the window shows. Until the run has a project
// there is nothing to look up, and the pass does nothing.
void DezuzaModel::mirrorProgress(DezuzaFlow& runFlow) {
  using Phase = DezuzaFlow::Phase;
  const auto& projectID = runFlow.projectID.get();
  if (!projectID) return;
  const Phase phase = runFlow.phase();

  // Import.
  if (const auto& imports = appModel_->projectImportProgress.get();
      phase == Phase::importing && imports.contains(*projectID)) {
    const AppModel::ProjectImportProgress& progress = imports.at(*projectID);
    runFlow.importCompleted.set(progress.completed);
    runFlow.importTotal.set(progress.total);
    std::string status = "Importing " + formatInteger(progress.completed) + "/" + formatInteger(progress.total);
    if (progress.currentFileName && !progress.currentFileName->empty()) {
      status += " \u2014 " + *progress.currentFileName;
    }
    runFlow.statusDetail.set(std::move(status));
  }

  // Analysis, in every phase.
  if (const auto& analyses = appModel_->projectAnalysisProgress.get(); analyses.contains(*projectID)) {
    const ProjectAnalysisProgress& progress = analyses.at(*projectID);
    setFraction(runFlow.analysisFraction, progress.fraction);
    const auto& inFlight = appModel_->inFlight.get();
    // The first pipeline phase in flight is preferred because it is finer and can carry a
    // percentage. The source's own phase is used when nothing is in flight.
    const std::optional<std::string> label =
        inFlight.empty() ? sourcePhaseLabel(progress.currentPhase) : phaseLabel(inFlight.front().phase);
    std::string detail =
        DezuzaProgressCopy::analysisDetail(progress.currentSourceName, label, progress.currentDetail,
                                           static_cast<std::int64_t>(runFlow.sourceReports.get().size()));
    // The count stands in for a missing fraction and needs more than one recording to mean
    // anything: with 1 of 3 finished, the line ends in "1 of 3 recordings done".
    if (!progress.fraction && progress.recordings > 1) {
      detail += " \u00b7 " + formatInteger(progress.recordingsDone) + " of " + formatInteger(progress.recordings) +
                " recordings done";
    }
    runFlow.statusDetail.set(std::move(detail));
  }

  // Clip finding.
  if (phase == Phase::clipping) {
    // The fraction from the pass before, used below as a floor so the bar does not slip back when
    // an estimate drops.
    const std::optional<double> stored = runFlow.clippingFraction.get();
    if (const auto& activity = runFlow.readerActivity.get()) {
      std::map<Uuid, double> durations;
      if (const Project* project = currentProject()) {
        for (const SourceAsset& asset : project->sourceAssets) durations.emplace(asset.id, asset.duration);
      }
      const auto& reports = runFlow.sourceReports.get();
      std::vector<DezuzaProgressCopy::ReadingSource> sources;
      std::int64_t settled = 0;
      for (const DezuzaSourceReport& report : reports) {
        const auto duration = durations.find(report.id);
        // A report whose recording is not in the project goes in with a duration of 0 and is not
        // left out, so the sources still match the reports one for one.
        sources.push_back({report.id, duration == durations.end() ? 0.0 : duration->second, report.state.isSettled()});
        if (report.state.isSettled()) ++settled;
      }
      const std::optional<std::int64_t> streamedTokens =
          runFlow.streamed ? std::optional(runFlow.streamed->tokens) : std::nullopt;
      const double readerFraction = DezuzaProgressCopy::readerFraction(*activity, streamedTokens);
      const auto reading = DezuzaProgressCopy::readingFraction(sources, activity->sourceID, readerFraction);
      std::string detail = DezuzaProgressCopy::readerDetail(*activity);
      // Without an overall fraction, the line tells how many recordings are settled, provided
      // there are at least two.
      if (!reading && reports.size() >= 2) {
        detail += " \u00b7 " + formatInteger(settled) + " of " +
                  formatInteger(static_cast<std::int64_t>(reports.size())) + " recordings read";
      }
      runFlow.statusDetail.set(std::move(detail));
      // Reading is scaled to the first nine tenths: half read gives 0.9 * 0.5 = 0.45, and a stored
      // 0.5 would stay 0.5. Without a reading fraction the field is emptied, and the floor for the
      // next pass is 0 again.
      setFraction(runFlow.clippingFraction,
                  reading ? std::optional(std::max(stored.value_or(0), readingShare * *reading)) : std::nullopt);
    } else if (runFlow.orderingStartedAt.get()) {
      runFlow.statusDetail.set("Putting the strongest clips first");
      // Before any tokens arrive, ordering stands at 0.9, where reading ends. 10240 tokens are
      // half of orderingAnswerTokens and give 0.9 + 0.1 * 0.5 = 0.95; a longer answer stays at 1.
      const double tokens = runFlow.streamed ? static_cast<double>(runFlow.streamed->tokens) : 0;
      const double ordering = readingShare + (1 - readingShare) * std::min(tokens / orderingAnswerTokens, 1.0);
      setFraction(runFlow.clippingFraction, std::max(stored.value_or(0), ordering));
    }
  }

  // The language model still loading says so over everything else.
  if (const auto& loadingSince = appModel_->llmLoadingSince.get();
      loadingSince && (phase == Phase::analyzing || phase == Phase::clipping)) {
    const double seconds = std::chrono::duration<double>(now() - *loadingSince).count();
    runFlow.statusDetail.set(DezuzaProgressCopy::modelLoadingDetail(seconds));
  }

  // Comes last and runs in every phase once there is a project. The clip-finding step above
  // therefore worked from the reports as they stood before this refresh.
  refreshSourceReports(runFlow);
}

}  // namespace dedava::dezuza
