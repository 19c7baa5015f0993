// Private helpers of the mining pipeline's stages: callbacks that are called
// safely, and the fresh one-recording projects the stages hand back.
#pragma once

#include "pipeline/mining_pipeline.h"

#include <exception>
#include <string>

namespace dedava::pipeline_detail {

// Calls the progress callback, if any; an exception it throws is logged and
// goes no further.
void report(const DedavaMiningPipeline::Progress& progress, const DedavaMiningPipeline::Phase& phase) noexcept;
// The same for the project-update callback.
void update(const DedavaMiningPipeline::ProjectUpdate& projectUpdate, const Project& project) noexcept;
// The failure reports of the dispositions, as failed phases.
MiningPipelineDispositions::FailedPhaseReport failedReport(const DedavaMiningPipeline::Progress& progress);

// The user-readable description of the exception being handled.
std::string currentErrorDescription();

// Inside a handler: whether the error being handled ends the work as a
// cancellation (a CancelledError, or any error once the task is cancelled).
bool handlingCancellation(const TaskContext& task);

// True when an empty transcript is a failed decode (refused windows).
bool isFailedDecode(const Transcript& transcript);

// Sets the message on the project and its first recording and marks the
// recording failed in `phase`.
void setFailure(Project& project, const std::string& message, SourceProcessingPhase phase);
// setFailure, then reports `failed` with the message.
void markFailed(Project& project, const std::string& message, SourceProcessingPhase phase,
                const DedavaMiningPipeline::Progress& progress);

}  // namespace dedava::pipeline_detail
