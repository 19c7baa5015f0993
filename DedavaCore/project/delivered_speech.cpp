/*
 * Works out, for a video heard through a separate recorder, which recording that is, which part of
 * the video it covers and whose speakers go with it. The pairing step reads the choice stored on
 * the video and yields a clock mapping, nothing, or an error. The speaker list builds on it but
 * falls back to the video's own speakers when it throws, and the reader's names are made from that
 * list. The stretch methods split the video's time between recorder and camera; they need 1 +
 * driftRate above zero, which the pairing step checks.
 */
#include "project/delivered_speech.h"

#include "foundation/format.h"
#include "project/production_audio_source.h"
#include "speakers/speaker_naming.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace dedava {

DeliveredSpeech::Failure DeliveredSpeech::Failure::recorderNotInSession(const std::string& videoName,
                                                                         const std::string& recorderPath) {
  return Failure(Kind::recorderNotInSession,
                 videoName + " is heard through the recording at " + recorderPath +
                     ", which isn't part of this session, so its words can't be read. Choose its audio in Details "
                     "(\u24D8 in the toolbar).");
}

DeliveredSpeech::Failure DeliveredSpeech::Failure::recorderSpeechUnavailable(const std::string& videoName,
                                                                              const std::string& recorderName,
                                                                              const std::string& reason) {
  return Failure(Kind::recorderSpeechUnavailable, videoName + " is heard through " + recorderName +
                                                      ", so its words come from that recording, but " + reason +
                                                      " Retry reads it again.");
}

DeliveredSpeech::Failure DeliveredSpeech::Failure::recorderAudioEndedEarly(const std::string& recorderName, double at) {
  return Failure(Kind::recorderAudioEndedEarly,
                 "The sound of " + recorderName + " ends at " + formatFixed(at, 2) +
                     " s, before the length its file states, so where its clips end couldn't be measured.");
}

DeliveredSpeech::Failure DeliveredSpeech::Failure::unusableTiming(const std::string& description) {
  return Failure(Kind::unusableTiming, description);
}

// Solves the clock mapping for the video times at which the recorder starts and ends, then cuts
// them to the video. Offset -5, no drift, a 60 s recorder and a 100 s video give [5, 65).
std::optional<DeliveredSpeech::Stretch> DeliveredSpeech::Pairing::recorderStretch(double videoDuration) const {
  const double lower = std::max(0.0, -offset / (1 + driftRate));
  const double upper = std::min(videoDuration, (recorderDuration - offset) / (1 + driftRate));
  if (lower < upper) return Stretch{lower, upper};
  return std::nullopt;
}

std::vector<DeliveredSpeech::Stretch> DeliveredSpeech::Pairing::cameraStretches(double videoDuration) const {
  std::vector<Stretch> stretches;
  if (auto stretch = recorderStretch(videoDuration)) {
    // Exact comparison works because max and min return one of their inputs unchanged, so a bound
    // that was cut equals 0 or videoDuration exactly. The stretch [5, 65) of 100 s leaves [0, 5)
    // and [65, 100).
    if (stretch->lower != 0) stretches.push_back({0, stretch->lower});
    if (stretch->upper != videoDuration) stretches.push_back({stretch->upper, videoDuration});
  } else if (videoDuration > 0) {
    stretches.push_back({0, videoDuration});
  }
  return stretches;
}

// Each reason starts in lower case and ends with a full stop, so that it fits into the middle of
// the message recorderSpeechUnavailable builds.
std::optional<std::string> DeliveredSpeech::unavailableReason(const SourceAsset& recorder) {
  using Analysis = SourceAsset::AnalysisState;
  using Speakers = SourceAsset::SpeakerIdentificationState;
  // A transcript of an older schema is recorded as a failed transcription
  // with the stale-schema message; it is named as such, not as a failure.
  if (recorder.requiresRetranscriptionForSpeechVerification())
    return "its transcript was made by an earlier version and has to be made again.";
  switch (recorder.analysisState) {
    case Analysis::imported:
    case Analysis::inspected: return "it hasn't been transcribed yet.";
    // Words count as ready only once speaker identification is neither running nor failed; its
    // other states don't hold them back.
    case Analysis::transcribed:
      if (recorder.speakerIdentificationState == Speakers::identifying) return "its speakers are still being identified.";
      if (recorder.speakerIdentificationState == Speakers::failed) return "identifying its speakers failed.";
      return std::nullopt;
    case Analysis::failed:
    case Analysis::unreadable:
      // An empty message says nothing; it reads as none rather than "()".
      if (recorder.failureMessage && !recorder.failureMessage->empty())
        return "it couldn't be transcribed (" + *recorder.failureMessage + ").";
      return "it couldn't be transcribed.";
    // No speech is a finished result: there is nothing to wait for, so no reason is given.
    case Analysis::noSpeech: return std::nullopt;
  }
  return std::nullopt;
}

// None means the video plays its own sound; a choice still running, incomplete or pointing outside
// the session throws instead. The result holds copies, so it may outlive the recordings passed in.
std::optional<DeliveredSpeech::Pairing> DeliveredSpeech::pairing(const SourceAsset& video,
                                                                 const std::vector<SourceAsset>& recordings) {
  using State = SourceAsset::AutomaticAudioSelectionState;
  if (video.kind != MediaFile::Kind::video) return std::nullopt;
  switch (video.automaticAudioSelectionState) {
    case State::notStarted:
    case State::skipped: return std::nullopt;
    case State::selecting: throw ProductionAudioSourceError::selectionInProgress(video.displayName);
    case State::selected: break;
  }
  const SourceAsset* recorder = nullptr;
  if (video.defaultAudioSourceAssetID) {
    for (const auto& recording : recordings) {
      if (recording.id == *video.defaultAudioSourceAssetID) {
        recorder = &recording;
        break;
      }
    }
  }
  if (recorder == nullptr) {
    // A stored path lets the error name the absent recorder; without one the choice counts as
    // incomplete.
    if (video.defaultAudioSourceMediaPath) {
      throw Failure::recorderNotInSession(video.displayName, *video.defaultAudioSourceMediaPath);
    }
    throw ProductionAudioSourceError::selectionIncomplete(video.displayName);
  }
  // A video chosen as its own source needs no pairing. The paths are compared as text only, so two
  // different links to one file count as different files.
  if (recorder->url.lexically_normal() == video.url.lexically_normal()) return std::nullopt;
  // An offset that is not a number, or a drift that stops or reverses the
  // recorder's clock, maps no time; it is an unfinished choice, not a pairing.
  if (!video.defaultAudioSourceOffset || !std::isfinite(*video.defaultAudioSourceOffset) ||
      !std::isfinite(video.defaultAudioSourceDriftRate) || !(1 + video.defaultAudioSourceDriftRate > 0))
    throw ProductionAudioSourceError::selectionIncomplete(video.displayName);
  return Pairing{recorder->id, *video.defaultAudioSourceOffset, video.defaultAudioSourceDriftRate,
                 recorder->duration};
}

std::vector<Speaker> DeliveredSpeech::speakers(const Uuid& sourceID, const Project& project) {
  auto speakersOf = [&](const Uuid& id) {
    std::vector<Speaker> found;
    for (const auto& speaker : project.speakers) {
      if (speaker.sourceAssetID == id) found.push_back(speaker);
    }
    return found;
  };
  std::vector<Speaker> camera = speakersOf(sourceID);
  const SourceAsset* video = nullptr;
  for (const auto& recording : project.sourceAssets) {
    if (recording.id == sourceID) video = &recording;
  }
  if (video == nullptr) return camera;
  std::optional<Pairing> paired;
  try {
    paired = pairing(*video, project.sourceAssets);
  } catch (const std::exception&) {
    return camera;  // a pairing that cannot be made leaves the video's own speakers
  }
  if (!paired) return camera;
  std::vector<Speaker> result = speakersOf(paired->recorderID);
  // Filled before the camera's speakers are added to the result, so the set holds recorder names
  // only.
  std::unordered_set<std::string> recorderNames;
  for (const auto& [id, name] : SpeakerNaming::nameByID(result, project.people)) recorderNames.insert(name);
  for (auto speaker : camera) {
    // A camera speaker linked to a person keeps the name even when a recorder speaker shares it.
    // An unlinked "Speaker 1" met on both sides becomes "Speaker 1 (camera audio)".
    if (!speaker.personID && recorderNames.contains(speaker.displayName)) speaker.displayName += " (camera audio)";
    result.push_back(std::move(speaker));
  }
  return result;
}

namespace TranscriptReader {

SpeakerNames speakerNames(const Project& project, const Uuid& sourceID) {
  return speakerNames(DeliveredSpeech::speakers(sourceID, project), project.people);
}

}  // namespace TranscriptReader

}  // namespace dedava
