// Where each recording of the session stands: one report per recording,
// rebuilt whole from the project, the run's processing summaries and what
// the analysis pipeline has in flight; with the recordings whose analysis
// failed and the project's audio notes.
#include "session/model.h"

#include <map>

namespace dedava::dezuza {

namespace {

using State = DezuzaSourceReport::State;

// Only outdated and complete summaries carry the clip count on; a failure gets a prefix, while a
// refusal shows its text as it stands.
State stateOfSummary(const DezuzaEnrichmentState& summary, std::int64_t clips) {
  using Kind = DezuzaEnrichmentState::Kind;
  switch (summary.kind) {
    case Kind::failed: return State::failed("Clipping failed: " + summary.text);
    case Kind::refused: return State::refused(summary.text);
    case Kind::outdated: return State::outdated(clips, summary.text);
    case Kind::transcribed: return State::clipPending();
    case Kind::clipping: return State::clipping();
    case Kind::complete: return State::clipped(clips);
  }
  // The switch has no default, so a compiler can warn when a new kind is added; a value outside
  // the listed kinds ends up here as waiting for clips.
  return State::clipPending();
}

// Used for recordings that have no processing summary yet. The label is the phase now in flight,
// or empty when the pipeline holds nothing for this recording.
State stateOfAnalysis(const SourceAsset& recording, const std::optional<std::string>& inFlightLabel) {
  using Analysis = SourceAsset::AnalysisState;
  switch (recording.analysisState) {
    case Analysis::imported:
    case Analysis::inspected: return State::analyzing(inFlightLabel.value_or("queued"));
    // A finished transcript does not end the analysis: while a phase is still in flight the
    // recording shows as analyzing, and without one it waits for clips.
    case Analysis::transcribed: return inFlightLabel ? State::analyzing(*inFlightLabel) : State::clipPending();
    case Analysis::failed:
    case Analysis::unreadable: return State::failed(recording.failureMessage.value_or("Analysis failed."));
    case Analysis::noSpeech: return State::noSpeech();
  }
  return State::clipPending();
}

// A transcribed recording whose speaker identification failed counts as failed here, although
// stateOfAnalysis does not show it as failed. The two answers are kept apart on purpose of use:
// this one feeds the list that retryFailedSources analyses again.
bool analysisFailed(const SourceAsset& recording) {
  using Analysis = SourceAsset::AnalysisState;
  return recording.hasFailedAnalysis() ||
         (recording.analysisState == Analysis::transcribed &&
          recording.speakerIdentificationState == SourceAsset::SpeakerIdentificationState::failed);
}

}  // namespace

// Builds everything in locals and then replaces the run's values, so nothing from an earlier
// refresh is carried over. Without a project it returns early and the previous reports stay.
void DezuzaModel::refreshSourceReports(DezuzaFlow& runFlow) {
  const Project* project = currentProject();
  if (!project) return;
  std::map<Uuid, std::int64_t> clipsBySource;
  // The map starts a new key at zero, so three moments from one recording give 3; a recording with
  // no moments has no entry and is read as 0 below.
  for (const DezuzaMoment& moment : runFlow.moments.get()) ++clipsBySource[moment.sourceAssetID];
  const auto& enrichment = runFlow.enrichment.get();
  const auto& inFlight = appModel_->inFlight.get();

  std::vector<DezuzaSourceReport> reports;
  std::vector<Uuid> failedIDs;
  for (const SourceAsset& recording : project->sourceAssets) {
    DezuzaSourceReport report;
    report.id = recording.id;
    report.displayName = recording.displayName;
    const auto clips = clipsBySource.find(recording.id);
    const std::int64_t clipCount = clips == clipsBySource.end() ? 0 : clips->second;
    // A processing summary outranks the analysis state. Erasing a summary, as clearFailedSources
    // does, makes the next refresh fall back to the analysis state.
    if (const auto summary = enrichment.find(recording.id); summary != enrichment.end()) {
      report.state = stateOfSummary(summary->second.state, clipCount);
      report.reading = summary->second.reading;
      report.proposalDetails = summary->second.proposalDetails;
      report.proposalDetails.insert(report.proposalDetails.end(), summary->second.repeatDetails.begin(),
                                    summary->second.repeatDetails.end());
    } else {
      std::optional<std::string> label;
      for (const AppModel::InFlight& entry : inFlight) {
        // In-flight entries are matched by file location, not by recording ID, and the first match
        // supplies the label.
        if (entry.id == recording.url) {
          label = phaseLabel(entry.phase);
          break;
        }
      }
      report.state = stateOfAnalysis(recording, label);
    }
    report.noSpeakersDetected =
        recording.speakerIdentificationState == SourceAsset::SpeakerIdentificationState::noSpeakersDetected;
    reports.push_back(std::move(report));
    if (analysisFailed(recording)) failedIDs.push_back(recording.id);
  }
  runFlow.sourceReports.set(std::move(reports));
  runFlow.analysisFailedSourceIDs.set(std::move(failedIDs));
  runFlow.audioNotes.set(audioNotes(*project));
}

}  // namespace dedava::dezuza
