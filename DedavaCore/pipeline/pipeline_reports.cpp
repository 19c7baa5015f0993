/*
 * Shields the stages from callbacks that throw and turns the exception being handled into a text
 * or into a cancelled-or-failed answer. A failure leaves a stage by two ways: setFailure writes it
 * into the project, report tells the progress callback, and markFailed does both, the project
 * first. No state is kept between calls.
 */
#include "pipeline/pipeline_reports.h"

#include "foundation/core_log.h"

namespace dedava::pipeline_detail {

void report(const DedavaMiningPipeline::Progress& progress, const DedavaMiningPipeline::Phase& phase) noexcept {
  if (!progress) return;
  try {
    progress(phase);
  } catch (...) {
    CoreLog::error("DedavaMiningPipeline: the progress callback failed on " + std::string(label(phase.kind())) +
                   ": " + currentErrorDescription());
  }
}

void update(const DedavaMiningPipeline::ProjectUpdate& projectUpdate, const Project& project) noexcept {
  if (!projectUpdate) return;
  try {
    projectUpdate(project);
  } catch (...) {
    CoreLog::error("DedavaMiningPipeline: the project-update callback failed: " + currentErrorDescription());
  }
}

MiningPipelineDispositions::FailedPhaseReport failedReport(const DedavaMiningPipeline::Progress& progress) {
  // The closure holds its own copy of the callback, so it stays usable after the argument is gone.
  return [progress](const std::string& text) { report(progress, DedavaMiningPipeline::Phase::failed(text)); };
}

std::string currentErrorDescription() {
  try {
    // Rethrows the exception in flight to learn its type, so the call must come from inside a
    // catch block; with no exception in flight, the bare throw ends the program through
    // std::terminate.
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

bool handlingCancellation(const TaskContext& task) {
  try {
    throw;
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return task.isCancelled();
  }
}

bool isFailedDecode(const Transcript& transcript) {
  auto disposition = MiningPipelineDispositions::emptyTranscriptDisposition(transcript, "");
  return disposition && disposition->kind == MiningPipelineDispositions::EmptyTranscriptDisposition::Kind::failedDecode;
}

void setFailure(Project& project, const std::string& message, SourceProcessingPhase phase) {
  project.failureMessage = message;
  // A project without a recording keeps just the message.
  if (!project.sourceAssets.empty()) {
    SourceAsset& recording = project.sourceAssets.front();
    recording.analysisState = SourceAsset::AnalysisState::failed;
    recording.failureMessage = message;
    recording.failedProcessingPhase = phase;
  }
}

void markFailed(Project& project, const std::string& message, SourceProcessingPhase phase,
                const DedavaMiningPipeline::Progress& progress) {
  setFailure(project, message, phase);
  report(progress, DedavaMiningPipeline::Phase::failed(message));
}

}  // namespace dedava::pipeline_detail
