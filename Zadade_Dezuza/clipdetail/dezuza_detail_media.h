// What the clip view can play for its clip's recording, worked out from the
// open project, the recording's record and the preview-copy store: the
// session recording that gives a video its sound (the paired recorder), the
// production audio handed to the player with every load, the file the player
// plays, which recording's preview state the player box reports, and the
// short text that changes whenever the recording's audio choice changes.
// Keeps no state: every call reads what it is given. Main thread only.
#pragma once

#include "project/production_audio_source.h"
#include "project/project.h"
#include "project/source_asset.h"
#include "session/dezuza_preview_media_state.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dedava::dezuza {

class DezuzaDetailMedia {
 public:
  // What the preview-copy store answers (looked up by the recording's file).
  struct Store {
    // The ready copy, or the recording itself when it plays as it is; none otherwise.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> playbackURL;
    std::function<std::optional<DezuzaPreviewMediaState>(const std::filesystem::path&)> state;
  };

  // `project` and `recording` may be null (no open project, no record of
  // the clip's recording); both must outlive the value.
  DezuzaDetailMedia(const Project* project, const SourceAsset* recording, Store store,
                    ProductionAudioSource::FileExists fileExists = &ProductionAudioSource::fileExistsOnDisk);

  // The session recording chosen as the video's sound: only for a choice
  // that is `selected` with a recorder identifier, and never the video's own file.
  std::optional<SourceAsset> pairedRecorder() const;
  // The sound to play under the video, from a ready preview copy of the
  // recorder when there is one; none: the recording's own sound. Throws
  // ProductionAudioSourceError (still deciding, incomplete, recorder missing).
  std::optional<ProductionAudioSource> productionAudio() const;
  // "selected|<UUID>|<offset>|<drift>", the numbers in shortest decimal
  // form ("0.0", "1e-05"); none without a record.
  std::optional<std::string> audioChoiceIdentity() const;

  // The file the player plays: the recording's playback file, but only once
  // its paired recorder (if any) has one too.
  std::optional<std::filesystem::path> sourcePlaybackURL() const;
  // The recording whose preview state the player box shows: the recorder
  // once the video plays, else the clip's recording.
  std::optional<SourceAsset> previewSubject() const;
  // The subject's state; a recorder the store knows nothing of yet is `checking`.
  std::optional<DezuzaPreviewMediaState> previewMediaState() const;

  static std::string selectionStateName(SourceAsset::AutomaticAudioSelectionState state);

 private:
  const Project* project_;
  const SourceAsset* recording_;
  Store store_;
  ProductionAudioSource::FileExists fileExists_;
};

}  // namespace dedava::dezuza
