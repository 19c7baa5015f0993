// The audio choice of a video: the entries its picker offers and the one
// chosen, carrying a change out through the application model, and the texts
// that say what a video plays and where its words come from.
#include "session/model.h"

#include "appmodel/audio_choice_refused.h"
#include "foundation/format.h"
#include "look/time_formatting.h"
#include "project/automatic_audio_source_selection_stage.h"
#include "project/delivered_speech.h"
#include "project/recording_relink.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using Selection = SourceAsset::AutomaticAudioSelectionState;
using Provenance = SourceAsset::AudioSourceSelectionProvenance;

// Returns a pointer into the project's own list, so it holds only while that list is neither
// changed nor destroyed.
const SourceAsset* recordingIn(const Project& project, const Uuid& id) {
  for (const SourceAsset& recording : project.sourceAssets) {
    if (recording.id == id) return &recording;
  }
  return nullptr;
}

// A null project, an unknown id and an audio recording all give null, so callers have one test to
// make.
const SourceAsset* videoIn(const Project* project, const Uuid& id) {
  const SourceAsset* recording = project ? recordingIn(*project, id) : nullptr;
  return recording && recording->kind == MediaFile::Kind::video ? recording : nullptr;
}

bool holdsRecorder(const Project& project) {
  return std::any_of(project.sourceAssets.begin(), project.sourceAssets.end(),
                     [](const SourceAsset& recording) { return recording.kind == MediaFile::Kind::audio; });
}

// "+1.25", "-0.40", "+0.00": always signed, two decimals, locale-free.
std::string signedSeconds(double seconds) {
  std::string text = formatFixed(seconds, 2);
  return text.starts_with('-') ? text : "+" + text;
}

// A video left without a recorder because its file holds no sound: it has
// none to play, and none to match a recorder by.
bool soundless(const SourceAsset& video) {
  // The reason text alone is not enough: a video whose choice was not automatic is not reported as
  // soundless, even with the same reason still stored.
  return video.defaultAudioSourceProvenance == Provenance::automatic &&
         video.defaultAudioSourceReason == AutomaticAudioSourceSelectionStage::noCameraSoundReason;
}

std::string matchedBy(const std::optional<std::string>& reason) {
  // The way of matching is read from how the stored reason begins, so a reason with another
  // opening, or none at all, gives the plain "matched".
  if (reason && reason->starts_with("Transcript-anchor")) return "matched by the words both recorded";
  if (reason && reason->starts_with("Audio pattern")) return "matched by its sound";
  return "matched";
}

// An id that the project no longer holds is not an error: the name then comes from the saved path,
// where "/a/rec.wav" gives "rec.wav", and last from a general wording.
std::string recorderName(const SourceAsset& video, const Project& project) {
  if (video.defaultAudioSourceAssetID) {
    if (const SourceAsset* recorder = recordingIn(project, *video.defaultAudioSourceAssetID)) {
      return recorder->displayName;
    }
  }
  if (video.defaultAudioSourceMediaPath) {
    return std::filesystem::path(*video.defaultAudioSourceMediaPath).filename().string();
  }
  return "a recorder";
}

// A recorder matched automatically by its sound, with offset 1.25 and drift rate 0.00002, reads
// "Plays rec.wav (matched by its sound; starts +1.25 s from the video, clock drift 20 ppm)." A
// missing offset reads as +0.00, and a drift of exactly 0 leaves its clause out.
std::string matchedRecorderSentence(const SourceAsset& video, const Project& project) {
  const std::string name = recorderName(video, project);
  std::string sentence = "Plays " + name + " (";
  if (video.defaultAudioSourceProvenance != Provenance::automatic) sentence += "you chose it, ";
  sentence += matchedBy(video.defaultAudioSourceReason);
  sentence += "; starts " + signedSeconds(video.defaultAudioSourceOffset.value_or(0)) + " s from the video";
  if (video.defaultAudioSourceDriftRate != 0) {
    sentence += ", clock drift " + formatFixed(video.defaultAudioSourceDriftRate * 1'000'000, 0) + " ppm";
  }
  // wordsNote is either empty or begins with its own space, so it can follow the full stop
  // directly.
  return sentence + ")." + DezuzaModel::wordsNote(video, project, name);
}

}  // namespace

// Gives nothing for an id that is not a video of the current project. Otherwise the two fixed
// entries come first, and a project without recorders offers just those.
std::vector<DezuzaAudioChoice> DezuzaModel::audioChoices(const Uuid& videoID) const {
  const Project* project = currentProject();
  if (!videoIn(project, videoID)) return {};
  std::vector<const SourceAsset*> recorders;
  for (const SourceAsset& recording : project->sourceAssets) {
    if (recording.kind == MediaFile::Kind::audio) recorders.push_back(&recording);
  }
  // Sorts pointers, not the project's list itself. Being stable, it keeps recorders whose names
  // compare equal in project order.
  std::stable_sort(recorders.begin(), recorders.end(), [](const SourceAsset* a, const SourceAsset* b) {
    return RecordingRelink::displayNameOrder(a->displayName, b->displayName) < 0;
  });
  std::vector<DezuzaAudioChoice> choices{{DezuzaAudioChoice::Kind::automatic(), "Automatic"},
                                         {DezuzaAudioChoice::Kind::camera(), "Camera audio"}};
  for (const SourceAsset* recorder : recorders) {
    choices.push_back({DezuzaAudioChoice::Kind::recorder(recorder->id), recorder->displayName});
  }
  return choices;
}

std::optional<DezuzaAudioChoice::Kind> DezuzaModel::currentAudioChoice(const Uuid& videoID) const {
  const SourceAsset* video = videoIn(currentProject(), videoID);
  if (!video) return std::nullopt;
  // Must come before the recorder test: an automatic match can also be in the selected state with
  // a recorder id, and would otherwise show as the user's own choice.
  if (video->defaultAudioSourceProvenance == Provenance::automatic) return DezuzaAudioChoice::Kind::automatic();
  if (video->automaticAudioSelectionState == Selection::selected && video->defaultAudioSourceAssetID) {
    return DezuzaAudioChoice::Kind::recorder(*video->defaultAudioSourceAssetID);
  }
  return DezuzaAudioChoice::Kind::camera();
}

// One change at a time for the whole session: a change in flight for one video also blocks the
// choice for the others.
bool DezuzaModel::canChooseAudio() const {
  const auto& runFlow = flow.get();
  return runFlow && runFlow->phase() == DezuzaFlow::Phase::complete && runFlow->generatedWorkIsAuthorized &&
         !isLeavingSession.get() && audioChoiceInFlight.get().empty();
}

Task<void> DezuzaModel::chooseAudio(DezuzaAudioChoice::Kind kind, Uuid videoID) {
  const std::shared_ptr<DezuzaFlow> runFlow = flow.get();
  if (!runFlow || !runFlow->projectID.get() || !canChooseAudio()) {
    throw AudioChoiceRefused(std::string(audioChangeRefusal));
  }
  const Uuid projectID = *runFlow->projectID.get();
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  // There is no wait between the check above and this insert, so a second call cannot pass the
  // check while this one is suspended.
  auto inFlight = audioChoiceInFlight.get();
  inFlight.insert(videoID);
  audioChoiceInFlight.set(std::move(inFlight));
  // Leaves the set on every way out, also when the model has gone.
  struct InFlightMark {
    // Weak, so a change under way does not keep the model alive. The mark lasts until the
    // coroutine ends, which keeps canChooseAudio false through the save and the clipping wait too.
    std::weak_ptr<DezuzaModel> weak;
    Uuid videoID;
    ~InFlightMark() {
      if (const auto model = weak.lock()) {
        auto ids = model->audioChoiceInFlight.get();
        ids.erase(videoID);
        model->audioChoiceInFlight.set(std::move(ids));
      }
    }
  } mark{weak, videoID};

  // Held strongly, because the application model must outlast the waits below even if this model
  // goes.
  const std::shared_ptr<AppModel> app = appModel_;
  switch (kind.which) {
    case DezuzaAudioChoice::Kind::Case::recorder: co_await app->useRecorder(kind.recorderID, videoID, projectID); break;
    case DezuzaAudioChoice::Kind::Case::automatic: co_await app->rematchAudio(videoID, projectID); break;
    case DezuzaAudioChoice::Kind::Case::camera: app->useCameraAudio(videoID, projectID); break;
  }
  auto model = weak.lock();
  // The session may have closed or changed during the wait; the run is then left as it is and
  // nothing more is saved from here.
  if (!model || model->flow.get() != runFlow) co_return;
  runFlow->reorderRequested.set(true);
  model->refreshSourceReports(*runFlow);
  model.reset();  // held only between waits

  const bool saved = co_await persistManifestCheckpoint(runFlow);
  model = weak.lock();
  if (!model) co_return;
  // A failed save comes back as false, not as an exception. Its message is taken from the failure
  // recorded on the run, with a general text if there is none.
  if (!saved) {
    const auto& failure = runFlow->failure.get();
    throw AudioChoiceRefused(failure ? failure->message : std::string(sessionNotSavedText));
  }
  // Read while the model is still held, before the reset gives it up for the next wait.
  const std::int64_t finishes = model->clippingWorkerFinishes;
  model.reset();
  co_await finishClippingAgain(runFlow, finishes);
}

std::optional<std::string> DezuzaModel::audioSummary(const Uuid& videoID) const {
  const Project* project = currentProject();
  const SourceAsset* recording = project ? recordingIn(*project, videoID) : nullptr;
  if (!recording) return std::nullopt;
  return audioSummary(*recording, *project);
}

// Only a skipped video gets past the switch. The reasons below are then tried from the most
// specific: the user's choice, a silent file, a project without recorders, and last the stored
// reason.
std::optional<std::string> DezuzaModel::audioSummary(const SourceAsset& recording, const Project& project) {
  if (recording.kind != MediaFile::Kind::video) return std::nullopt;
  switch (recording.automaticAudioSelectionState) {
    case Selection::notStarted: return std::nullopt;
    case Selection::selecting: return "Matching its audio to the recorders\u2026";
    case Selection::selected: return matchedRecorderSentence(recording, project);
    case Selection::skipped: break;
  }
  if (recording.defaultAudioSourceProvenance != Provenance::automatic) {
    return "Plays its own audio: you chose camera audio.";
  }
  // Tested before the recorder check, since a silent video in a project without recorders would
  // otherwise be said to play its own audio.
  if (soundless(recording)) {
    return "Has no sound of its own, so no recorder can be matched to it: its clips are silent.";
  }
  if (!holdsRecorder(project)) return "Plays its own audio: no separate recorder was imported.";
  return "Plays its own audio: " + recording.defaultAudioSourceReason.value_or("no recorder matched it.");
}

// Returns an empty text when there is no pairing or working it out throws, so the caller can
// append the result unconditionally.
std::string DezuzaModel::wordsNote(const SourceAsset& video, const Project& project, const std::string& recorderName) {
  std::optional<DeliveredSpeech::Pairing> pairing;
  try {
    pairing = DeliveredSpeech::pairing(video, project.sourceAssets);
  } catch (const std::exception&) {
    // an unfinished or broken pairing says nothing about the words
  }
  if (!pairing) return {};
  std::vector<std::string> stretches;
  for (const auto& stretch : pairing->cameraStretches(video.duration)) {
    // Stretches shorter than one second are not worth naming: 4.0 to 4.6 is dropped, 12.0 to 15.0
    // is listed.
    if (stretch.upper - stretch.lower >= 1.0) {
      stretches.push_back(TimeFormatting::range(stretch.lower, stretch.upper));
    }
  }
  const std::string note = " Its words and captions come from " + recorderName;
  if (stretches.empty()) return note + ".";
  return note + ", except over " + joined(stretches, " and ") + ", where " + recorderName +
         " doesn't run and they come from the video's own sound.";
}

// Lists videos that automatic matching left without a recorder. A project with no recorder gives
// no notes, and neither does a video whose camera audio the user chose.
std::vector<std::string> DezuzaModel::audioNotes(const Project& project) {
  std::vector<std::string> notes;
  if (!holdsRecorder(project)) return notes;
  for (const SourceAsset& recording : project.sourceAssets) {
    if (recording.kind == MediaFile::Kind::video && recording.automaticAudioSelectionState == Selection::skipped &&
        recording.defaultAudioSourceProvenance == Provenance::automatic) {
      if (soundless(recording)) {
        notes.push_back(recording.displayName +
                        " has no sound of its own, so no recorder can be matched to it: its clips are silent.");
        // A silent video gets this note alone, not also the advice to choose other audio.
        continue;
      }
      notes.push_back(recording.displayName + " plays its own audio, not a recorder: " +
                      recording.defaultAudioSourceReason.value_or("No recorder matched it.") +
                      " Choose its audio in Details (\u24d8 in the toolbar).");
    }
  }
  return notes;
}

}  // namespace dedava::dezuza
