/*
 * Works out which files stand for one recording in the clip view: its paired recorder, its
 * production audio, the copy to play and the subject whose preparation is shown. Each answer is
 * computed afresh from the project, the recording and the store's callbacks, so it follows their
 * current state. The project and the recording are borrowed and must outlive this object. Without
 * a recording every query is empty.
 */
#include "clipdetail/dezuza_detail_media.h"

#include "foundation/format.h"

namespace dedava::dezuza {

DezuzaDetailMedia::DezuzaDetailMedia(const Project* project, const SourceAsset* recording, Store store,
                                     ProductionAudioSource::FileExists fileExists)
    : project_(project), recording_(recording), store_(std::move(store)), fileExists_(std::move(fileExists)) {}

// Only a finished selection counts. An asset with the recording's own file is passed over, so a
// recording is never its own recorder.
std::optional<SourceAsset> DezuzaDetailMedia::pairedRecorder() const {
  if (!project_ || !recording_) return std::nullopt;
  if (recording_->automaticAudioSelectionState != SourceAsset::AutomaticAudioSelectionState::selected ||
      !recording_->defaultAudioSourceAssetID) {
    return std::nullopt;
  }
  for (const SourceAsset& candidate : project_->sourceAssets) {
    if (candidate.id == *recording_->defaultAudioSourceAssetID && candidate.url != recording_->url) return candidate;
  }
  return std::nullopt;
}

std::optional<ProductionAudioSource> DezuzaDetailMedia::productionAudio() const {
  if (!project_ || !recording_) return std::nullopt;
  const Project& project = *project_;
  auto source = ProductionAudioSource::resolve(
      *recording_,
      [&project](const Uuid& id) -> std::optional<std::filesystem::path> {
        for (const SourceAsset& candidate : project.sourceAssets) {
          if (candidate.id == id) return candidate.url;
        }
        return std::nullopt;
      },
      fileExists_);
  if (!source) return std::nullopt;
  const auto copy = store_.playbackURL ? store_.playbackURL(source->url) : std::nullopt;
  // Without a separate playback copy the original file is used. Otherwise only the path changes;
  // the offset and drift rate carry over to the copy.
  if (!copy || *copy == source->url) return source;
  return ProductionAudioSource(source->assetID, *copy, source->offset, source->driftRate);
}

std::string DezuzaDetailMedia::selectionStateName(SourceAsset::AutomaticAudioSelectionState state) {
  using State = SourceAsset::AutomaticAudioSelectionState;
  switch (state) {
    case State::notStarted: return "notStarted";
    case State::selecting: return "selecting";
    case State::selected: return "selected";
    case State::skipped: return "skipped";
  }
  return "notStarted";
}

// Joins the fields of the audio choice into one text to compare. A missing offset reads the same
// as 0, and a missing asset leaves its place between the bars empty.
std::optional<std::string> DezuzaDetailMedia::audioChoiceIdentity() const {
  if (!recording_) return std::nullopt;
  const SourceAsset& recording = *recording_;
  return selectionStateName(recording.automaticAudioSelectionState) + "|" +
         (recording.defaultAudioSourceAssetID ? recording.defaultAudioSourceAssetID->text() : std::string()) + "|" +
         formatShortestDecimal(recording.defaultAudioSourceOffset.value_or(0)) + "|" +
         formatShortestDecimal(recording.defaultAudioSourceDriftRate);
}

std::optional<std::filesystem::path> DezuzaDetailMedia::sourcePlaybackURL() const {
  if (!recording_ || !store_.playbackURL) return std::nullopt;
  auto playback = store_.playbackURL(recording_->url);
  if (!playback) return std::nullopt;
  // A recording with a paired recorder is held back until both have a playback copy.
  if (const auto recorder = pairedRecorder(); recorder && !store_.playbackURL(recorder->url)) return std::nullopt;
  return playback;
}

// The recording comes first; once it has a playback copy, the recorder becomes the subject, the
// other file sourcePlaybackURL() waits for.
std::optional<SourceAsset> DezuzaDetailMedia::previewSubject() const {
  if (!recording_) return std::nullopt;
  if (auto recorder = pairedRecorder(); recorder && store_.playbackURL && store_.playbackURL(recording_->url)) {
    return recorder;
  }
  return *recording_;
}

std::optional<DezuzaPreviewMediaState> DezuzaDetailMedia::previewMediaState() const {
  const auto subject = previewSubject();
  if (!subject) return std::nullopt;
  if (auto state = store_.state ? store_.state(subject->url) : std::nullopt) return state;
  // With no state from the store, the recording itself reports none, while a recorder counts as
  // still being checked.
  if (subject->id == recording_->id) return std::nullopt;
  return DezuzaPreviewMediaState::checking();
}

}  // namespace dedava::dezuza
