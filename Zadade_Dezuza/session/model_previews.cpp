// The session model's side of preview copies: every recording of the open
// session prepared, and a report of where each one stands.
#include "session/model.h"

namespace dedava::dezuza {

void DezuzaModel::prepareSessionPreviews() {
  const Project* project = currentProject();
  if (!project || !neighbours_.preparePreview) return;
  std::vector<SourceAsset> recordings = project->sourceAssets;  // preparing may change the projects
  for (const SourceAsset& recording : recordings) neighbours_.preparePreview(recording);
}

std::vector<DezuzaPreviewReport> DezuzaModel::sessionPreviewReports() const {
  std::vector<DezuzaPreviewReport> reports;
  const Project* project = currentProject();
  if (!project) return reports;
  for (const SourceAsset& recording : project->sourceAssets) {
    DezuzaPreviewReport report;
    report.source = recording.url;
    auto state = neighbours_.previewState ? neighbours_.previewState(recording.url) : std::nullopt;
    report.state = state ? std::string(state->name()) : "checking";
    if (state && state->kind == DezuzaPreviewMediaState::Kind::building) report.message = state->label;
    if (state && state->kind == DezuzaPreviewMediaState::Kind::failed) report.message = state->message;
    if (neighbours_.previewPlaybackFile) report.playbackFile = neighbours_.previewPlaybackFile(recording.url);
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace dedava::dezuza
