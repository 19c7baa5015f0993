#include "pipeline/pipeline_reports.h"

#include "foundation/core_log.h"
#include "foundation/file_url.h"

#include <chrono>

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
  return [progress](const std::string& text) { report(progress, DedavaMiningPipeline::Phase::failed(text)); };
}

std::string currentErrorDescription() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

bool isFailedDecode(const Transcript& transcript) {
  auto disposition = MiningPipelineDispositions::emptyTranscriptDisposition(transcript, "");
  return disposition && disposition->kind == MiningPipelineDispositions::EmptyTranscriptDisposition::Kind::failedDecode;
}

void setFailure(Project& project, const std::string& message, SourceProcessingPhase phase) {
  project.failureMessage = message;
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

Project recordingProject(const std::filesystem::path& url, MediaFile::Kind kind, double duration,
                         std::optional<MediaFile::VideoProperties> videoProperties,
                         std::optional<std::string> contentHash, std::vector<Person> people) {
  Uuid id = Uuid::random();
  TimePoint now = std::chrono::system_clock::now();
  SourceAsset fields;
  fields.id = id;
  fields.url = url;
  fields.contentHash = contentHash;
  fields.kind = kind;
  fields.duration = duration;
  fields.videoProperties = std::move(videoProperties);
  fields.importedAt = now;
  SourceAsset recording = SourceAsset::make(std::move(fields), lastPathComponent(url));
  return Project::make(id, std::nullopt, url, std::move(contentHash), kind, duration, now,
                       std::vector<SourceAsset>{std::move(recording)}, std::nullopt, {}, std::move(people),
                       Project::PackageProvenance::user, std::nullopt);
}

}  // namespace dedava::pipeline_detail
