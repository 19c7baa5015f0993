// The user's choice of a video's sound: its camera audio, one recorder of the
// session (adopted only when the matcher hears the video in it), or the
// automatic match again. Changes go through mutateSourceAsset; nothing here
// saves the package.
#include "appmodel/app_model.h"

#include "foundation/core_log.h"

#include <algorithm>

namespace dedava {

namespace {

using Stage = AutomaticAudioSourceSelectionStage;

constexpr const char* goneText = "That recording is no longer in this session.";
constexpr const char* cameraAudioReason = "You chose the camera's own audio.";
// Starts in lower case and ends with a full stop because useRecorder puts it after a colon and
// adds another sentence behind it.
constexpr const char* noMatchReason = "its sound didn't match the video's.";

const SourceAsset* findRecording(const Project& project, const Uuid& id) {
  auto found = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                            [&](const SourceAsset& a) { return a.id == id; });
  return found == project.sourceAssets.end() ? nullptr : &*found;
}

}  // namespace

// Returns false for anything but a video and changes nothing then. The provenance is manual,
// unlike the camera audio default that the selection stage sets by itself, and no candidate digest
// is passed because no set of candidates was weighed.
bool AppModel::useCameraAudio(const Uuid& recordingID, const Uuid& projectID) {
  return mutateSourceAsset(recordingID, projectID, [](SourceAsset& recording) {
    if (recording.kind != MediaFile::Kind::video) return false;
    recording.useCameraAudioAsDefault(SourceAsset::AudioSourceSelectionProvenance::manual, std::nullopt,
                                      cameraAudioReason);
    return true;
  });
}

// A normal return means that the recorder was adopted; a refusal is thrown as AudioChoiceRefused
// with text for the user. The video is not touched before the matcher has answered, so a refusal
// leaves its audio as it was.
Task<void> AppModel::useRecorder(Uuid recorderID, Uuid videoID, Uuid projectID) {
  const Project* project = findOpenProject(projectID);
  const SourceAsset* foundVideo = project ? findRecording(*project, videoID) : nullptr;
  const SourceAsset* foundRecorder = project ? findRecording(*project, recorderID) : nullptr;
  if (!foundVideo || foundVideo->kind != MediaFile::Kind::video || !foundRecorder ||
      foundRecorder->kind != MediaFile::Kind::audio) {
    throw AudioChoiceRefused(goneText);
  }
  // Copied before the co_await below, since the project can change during matching and the
  // pointers into it may then no longer be valid.
  const SourceAsset video = *foundVideo;
  const SourceAsset recorder = *foundRecorder;
  std::map<Uuid, SourceAsset> assetsByID;
  for (const auto& asset : project->sourceAssets) assetsByID.emplace(asset.id, asset);

  // The chosen recorder is the only candidate, so the matcher answers whether this one fits and
  // not which recorder fits best.
  Stage::Request request{video, {recorder}, {}, {}, {}};
  if (residentTranscripts && packageURL(projectID)) {
    request.transcriptLookup = residentTranscripts->residentTranscriptLookup(projectID, std::move(assetsByID));
  }
  Stage::Result result;
  if (audioSourceSelectionOverride) {
    result = co_await audioSourceSelectionOverride(std::move(request));
  } else {
    auto match = [request = std::move(request)](const TaskContext& context) {
      return Stage{}.selectDefaultAudioSource(request, context.stopToken);
    };
    result = co_await runInBackground(background_, std::move(match));
  }

  if (result.choice && result.choice->sourceAssetID == recorderID) {
    const AudioSync::Choice choice = *result.choice;
    const bool adopted = mutateSourceAsset(videoID, projectID, [&](SourceAsset& current) {
      // The match was computed from the video as it was at the start. If its content hash has
      // changed since, the offset may not fit the new content, so the choice is dropped and the
      // user is told.
      if (current.contentHash != video.contentHash) return false;
      current.applyManualAudioSelection(choice);
      return true;
    });
    if (adopted) co_return;
    throw AudioChoiceRefused(video.displayName + " changed while its audio was being matched, so nothing was changed.");
  }
  const std::string reason = result.report.rejectionReason.value_or(noMatchReason);
  throw AudioChoiceRefused(recorder.displayName + " can't be used for " + video.displayName + ": " + reason +
                           " Its clips keep the audio they had.");
}

// The reset comes first and stands even if no analysis request is installed or the request fails.
// A failure is logged and not rethrown, so callers can't tell from the return that matching
// succeeded.
Task<void> AppModel::rematchAudio(Uuid recordingID, Uuid projectID) {
  mutateSourceAsset(recordingID, projectID, [](SourceAsset& recording) {
    recording.resetAutomaticAudioSelection(false);
    return true;
  });
  if (!audioRematchAnalysisRequest) co_return;
  std::string failure;
  try {
    co_await audioRematchAnalysisRequest(projectID, recordingID);
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  CoreLog::error("AppModel.rematchAudio: the analysis request failed for project=" + projectID.text() +
                 " source=" + recordingID.text() + ": " + failure);
}

}  // namespace dedava
