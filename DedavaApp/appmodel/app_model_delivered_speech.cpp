// Delivered speech: the transcript of what a recording delivers to the ear.
// A video heard through a separate recorder gets the recorder's words over
// the stretch the recorder covers, the camera's elsewhere. Nothing here
// changes a project; each call composes afresh from the resident transcripts.
#include "appmodel/app_model.h"

#include <algorithm>

namespace dedava {

namespace {

const Project* holdingProject(const std::vector<Project>& projects, const SourceAsset& recording,
                              const std::optional<Uuid>& projectID) {
  if (projectID) {
    auto named = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == *projectID; });
    if (named != projects.end()) return &*named;
  }
  auto holding = std::find_if(projects.begin(), projects.end(), [&](const Project& p) {
    return std::any_of(p.sourceAssets.begin(), p.sourceAssets.end(),
                       [&](const SourceAsset& a) { return a.id == recording.id; });
  });
  return holding == projects.end() ? nullptr : &*holding;
}

}  // namespace

std::optional<AppModel::DeliveredPairing> AppModel::deliveredPairing(const SourceAsset& recording,
                                                                     const std::optional<Uuid>& projectID) const {
  const Project* project = holdingProject(projects.get(), recording, projectID);
  if (!project) return std::nullopt;
  auto pairing = DeliveredSpeech::pairing(recording, project->sourceAssets);
  if (!pairing) return std::nullopt;
  const auto& assets = project->sourceAssets;
  auto recorder = std::find_if(assets.begin(), assets.end(),
                               [&](const SourceAsset& a) { return a.id == pairing->recorderID; });
  if (recorder == assets.end()) return std::nullopt;
  return DeliveredPairing{project->id, *pairing, *recorder};
}

std::optional<Transcript> AppModel::ownResidentTranscript(const SourceAsset& recording,
                                                          const std::optional<Uuid>& projectID) {
  if (residentTranscripts) return residentTranscripts->residentTranscript(recording, projectID);
  return recording.transcript;
}

// The recorder's transcript has been asked for (so a sidecar that failed to
// load has been reported) before the recorder's state is looked at.
Transcript AppModel::deliveredComposition(const SourceAsset& recording, const Transcript& video,
                                          const DeliveredPairing& found, const std::optional<Transcript>& recorder) {
  if (auto reason = DeliveredSpeech::unavailableReason(found.recorder)) {
    throw DeliveredSpeech::Failure::recorderSpeechUnavailable(recording.displayName, found.recorder.displayName,
                                                              *reason);
  }
  if (recorder) return DeliveredSpeech::transcript(video, *recorder, found.pairing, recording.duration);
  if (found.recorder.analysisState != SourceAsset::AnalysisState::noSpeech) {
    throw DeliveredSpeech::Failure::recorderSpeechUnavailable(recording.displayName, found.recorder.displayName,
                                                              "its transcript couldn't be loaded.");
  }
  // A recorder that heard nobody: no words where it runs.
  const Transcript silence({}, std::nullopt, video.modelIdentifier(), "no-speech", std::nullopt);
  return DeliveredSpeech::transcript(video, silence, found.pairing, recording.duration);
}

std::optional<Transcript> AppModel::deliveredTranscript(const SourceAsset& recording,
                                                        const std::optional<Uuid>& projectID) {
  auto video = ownResidentTranscript(recording, projectID);
  if (!video) return std::nullopt;
  auto found = deliveredPairing(recording, projectID);
  if (!found) return video;
  auto recorder = ownResidentTranscript(found->recorder, found->projectID);
  return deliveredComposition(recording, *video, *found, recorder);
}

Task<std::optional<Transcript>> AppModel::cachedDeliveredTranscript(SourceAsset recording) {
  if (!main_.isMainThread()) co_await resumeOn(main_);
  if (!residentTranscripts) co_return deliveredTranscript(recording, std::nullopt);
  // One memo for both loads of this request.
  auto load = residentTranscripts->faultingLoad();
  auto video = co_await load(recording, std::nullopt);
  if (!video) co_return std::nullopt;
  // The projects as they stand now that the video's words have arrived.
  auto found = deliveredPairing(recording, std::nullopt);
  if (!found) co_return video;
  auto recorder = co_await load(found->recorder, found->projectID);
  co_return deliveredComposition(recording, *video, *found, recorder);
}

void AppModel::cacheResidentTranscript(Transcript transcript, const Uuid& recordingID) {
  if (residentTranscripts) residentTranscripts->cacheResidentTranscript(std::move(transcript), recordingID);
}

}  // namespace dedava
