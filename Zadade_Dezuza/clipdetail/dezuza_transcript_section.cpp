/*
 * Builds the transcript pane's inputs from the clip view's current state, and reduces them to a
 * comparable value that tells whether the pane needs new ones. The overloads that take a view
 * gather its project, clips and edits and pass them to the overloads that work on plain values.
 * The seek, trim and speaker actions hold weak pointers to the view or the session model and lock
 * them when they run. Speaker edits and seeks are spawned as tasks on the main executor, while a
 * trim is set directly.
 */
#include "clipdetail/dezuza_transcript_section.h"

#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipfinding/clip_finder.h"
#include "preview/dezuza_preview_controller.h"
#include "project/delivered_speech.h"
#include "speakers/speaker_naming.h"

#include <unordered_map>

namespace dedava::dezuza {

namespace {

using Self = DezuzaTranscriptSection;

// A speaker edit of the session, with a finder of its own that lives as
// long as the edit.
Task<void> editSpeakers(std::weak_ptr<DezuzaModel> model, std::function<Task<void>(const DezuzaClipFinder&)> edit) {
  // The finder and `edit`, a by-value parameter, both live in the coroutine's frame until the
  // awaited task ends. References that task holds to the finder or to the strings captured in
  // `edit` therefore stay valid.
  const DezuzaClipFinder finder(std::move(model));
  co_await edit(finder);
}

void startSpeakerEdit(const std::weak_ptr<DezuzaModel>& weak, std::function<Task<void>(const DezuzaClipFinder&)> edit) {
  // Locked just to reach the executor; the task itself gets the weak pointer. When the model is
  // gone the edit is dropped without a report.
  const auto model = weak.lock();
  if (!model) return;
  spawn(model->mainExecutor(), editSpeakers(weak, std::move(edit)));
}

// Holds the view until its cue has ended, as the pane does not wait for it.
Task<void> seekFrom(std::shared_ptr<DezuzaMomentDetailView> view, double seconds) {
  co_await view->seekPreview(seconds);
}

}  // namespace

SpeakerNames Self::speakerNames(const Project* project, const Uuid& sourceID) {
  if (!project) return {};
  return SpeakerNaming::nameByID(DeliveredSpeech::speakers(sourceID, *project), project->people);
}

std::vector<Self::Voice> Self::voices(const std::vector<Speaker>& speakers, const SpeakerNames& names) {
  std::vector<Voice> voices;
  voices.reserve(speakers.size());
  // Counts the voices that show each name. Merging is judged in a second loop because a later
  // speaker can still raise the count of an earlier name.
  std::unordered_map<std::string, int> showing;
  for (const Speaker& speaker : speakers) {
    const auto named = names.find(speaker.id);
    Voice voice{speaker.id, named != names.end() ? named->second : speaker.displayName, false};
    // Counted before the voice is moved into the list, as the move may leave its name empty.
    ++showing[voice.name];
    voices.push_back(std::move(voice));
  }
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const auto& link = speakers[i].linkProvenance;
    // Relies on voices and speakers sharing their indexes. With two speakers shown as "Ana" the
    // count is 2, and just those with a user-set link are marked; a user-set link under a name
    // that shows once is not.
    voices[i].isMerged = showing[voices[i].name] > 1 && link && link->kind == NameProvenance::Kind::userSet;
  }
  return voices;
}

std::vector<DezuzaTranscriptRegionMark> Self::regionMarks(const std::vector<DezuzaMoment>& moments,
                                                          const std::map<Uuid, DezuzaMomentEdit>& savedEdits,
                                                          const DezuzaMoment& shown) {
  std::vector<DezuzaTranscriptRegionMark> marks;
  for (std::size_t position = 0; position < moments.size(); ++position) {
    const DezuzaMoment& moment = moments[position];
    if (moment.sourceAssetID != shown.sourceAssetID) continue;
    DezuzaTranscriptRegionMark mark;
    mark.id = moment.id();
    // Clips of other recordings are skipped but still counted: in a list with recordings A, B, A,
    // the marks for A get ranks 1 and 3.
    mark.rank = static_cast<std::int64_t>(position) + 1;
    mark.label = moment.displayTitle.value_or(std::string(DezuzaMoment::missingTitleLabel));
    mark.labelIsPlaceholder = !moment.displayTitle.has_value();
    mark.isSelected = moment.id() == shown.id();
    mark.start = moment.candidate.start;
    mark.end = moment.candidate.end;
    const auto saved = savedEdits.find(moment.id());
    if (saved != savedEdits.end() && saved->second.hasPlayableTrim()) {
      mark.start = saved->second.trimStart;
      mark.end = saved->second.trimEnd;
    }
    marks.push_back(std::move(mark));
  }
  return marks;
}

SpeakerNames Self::speakerNames(const DezuzaMomentDetailView& view) {
  return speakerNames(view.project(), view.moment().sourceAssetID);
}

std::optional<DezuzaTranscriptSpeakerEditing> Self::speakerEditing(const DezuzaMomentDetailView& view) {
  const std::weak_ptr<DezuzaModel> model = view.sharedModel();
  if (!DezuzaClipFinder(model).canEditSpeakers()) return std::nullopt;
  const Project* project = view.project();
  if (!project) return std::nullopt;
  DezuzaTranscriptSpeakerEditing editing;
  editing.voices = voices(DeliveredSpeech::speakers(view.moment().sourceAssetID, *project), speakerNames(view));
  // The three actions copy the weak model and their strings, because the caller's arguments may be
  // gone by the time the spawned task runs.
  editing.rename = [model](const std::string& speakerID, const std::string& name) {
    startSpeakerEdit(
        model, [speakerID, name](const DezuzaClipFinder& finder) { return finder.renameSpeaker(speakerID, name); });
  };
  editing.merge = [model](const std::string& speakerID, const std::string& intoID) {
    startSpeakerEdit(
        model, [speakerID, intoID](const DezuzaClipFinder& finder) { return finder.mergeSpeaker(speakerID, intoID); });
  };
  editing.separate = [model](const std::string& speakerID) {
    startSpeakerEdit(model, [speakerID](const DezuzaClipFinder& finder) { return finder.separateSpeaker(speakerID); });
  };
  return editing;
}

std::vector<DezuzaTranscriptRegionMark> Self::regionMarks(const DezuzaMomentDetailView& view) {
  return regionMarks(view.flow()->moments.get(), view.flow()->presentationEdits.get(), view.moment());
}

DezuzaTranscriptPaneState::Inputs Self::paneInputs(const std::shared_ptr<DezuzaMomentDetailView>& view) {
  // A shared pointer captured in the actions would keep the view alive for as long as the pane
  // holds its inputs.
  const std::weak_ptr<DezuzaMomentDetailView> weak = view;
  DezuzaTranscriptPaneState::Inputs inputs;
  inputs.speakerNames = speakerNames(*view);
  inputs.speakerEditing = speakerEditing(*view);
  inputs.inclusion = {view->trim().start(), view->trim().end()};
  inputs.anchoring.sourceDuration = view->moment().sourceDuration;
  inputs.anchoring.setTrim = [weak](double start, double end) {
    if (const auto shown = weak.lock()) shown->setTrim(start, end, false);
  };
  inputs.anchoring.canEdit = view->editorIsReady();
  inputs.position = view->preview().position.get();
  inputs.isPlaying = view->preview().isPlaying.get();
  inputs.seek = [weak](double seconds) {
    // Locked before spawning, so a view that has gone starts no task; the locked pointer then
    // passes into the task.
    if (const auto shown = weak.lock()) spawn(shown->model().mainExecutor(), seekFrom(shown, seconds));
  };
  inputs.reveal = view->transcriptReveal();
  inputs.regionMarks = regionMarks(*view);
  inputs.onOpenRegion = view->selectMoment();
  return inputs;
}

Self::Shown Self::shown(const DezuzaTranscriptPaneState::Inputs& inputs) {
  // The playhead is left out because it would make the values differ at nearly every tick of
  // playback, and the actions because std::function objects can't be compared with each other. A
  // new input that the pane must react to has to be copied here as well, or its change goes
  // unnoticed.
  Shown shown;
  shown.speakerNames = inputs.speakerNames;
  if (inputs.speakerEditing) shown.voices = inputs.speakerEditing->voices;
  shown.inclusion = inputs.inclusion;
  shown.sourceDuration = inputs.anchoring.sourceDuration;
  shown.canEdit = inputs.anchoring.canEdit;
  shown.reveal = inputs.reveal;
  shown.regionMarks = inputs.regionMarks;
  return shown;
}

std::optional<Self::PaneKey> Self::paneKey(const DezuzaMomentDetailView& view) {
  const auto& load = view.transcriptLoad();
  // A finished load with a null transcript still gives a key, so "no transcript" and "still
  // loading" stay apart.
  if (!load.isDone) return std::nullopt;
  return PaneKey{view.moment().sourceAssetID, load.transcript};
}

}  // namespace dedava::dezuza
