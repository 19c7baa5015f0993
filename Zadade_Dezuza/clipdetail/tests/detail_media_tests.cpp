// What the clip view plays for its recording: the recorder gate of the
// playback file, the state the player box reports, the production audio and
// the audio-choice identity, over a project and a stand-in store.
#include "clipdetail/dezuza_detail_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using State = DezuzaPreviewMediaState;
using Selection = SourceAsset::AutomaticAudioSelectionState;

// A project of one camera video and one recorder, with no disk access: the paths are made up, the
// store answers from states and the presence check from presentFiles. A file with no entry in
// states is one the store knows nothing about. Tests change the fields and then call media() for a
// fresh object.
struct Rig {
  Project project;
  SourceAsset video;
  SourceAsset recorder;
  std::map<fs::path, State> states;
  std::set<fs::path> presentFiles;

  Rig() {
    video.id = Uuid::random();
    video.url = "/talks/camera.mov";
    video.kind = MediaFile::Kind::video;
    video.displayName = "Camera";
    recorder.id = Uuid::random();
    recorder.url = "/talks/recorder.wav";
    recorder.displayName = "Recorder";
    presentFiles = {video.url, recorder.url};
  }
  // Makes the recorder the video's chosen sound. The defaults are the offset and drift that the
  // production audio rows expect back.
  void pair(double offset = 1.5, double drift = 2e-05) {
    video.automaticAudioSelectionState = Selection::selected;
    video.defaultAudioSourceAssetID = recorder.id;
    video.defaultAudioSourceOffset = offset;
    video.defaultAudioSourceDriftRate = drift;
  }
  // Copies the two recordings into the project again on each call, so edits to video or recorder
  // count only after a new call. The result is handed pointers to project and current and
  // callbacks that capture this rig, so the rig must outlive it and stay where it is.
  DezuzaDetailMedia media() {
    project.sourceAssets = {video, recorder};
    current = project.sourceAssets[0];
    // The first callback gives the playable file: the copy when ready, the file itself when
    // original, and nothing for other states or an unknown file. The second gives the state
    // itself, so a file still being built is told apart from an unknown one.
    DezuzaDetailMedia::Store store{[this](const fs::path& url) -> std::optional<fs::path> {
                                     auto found = states.find(url);
                                     if (found == states.end()) return std::nullopt;
                                     if (found->second.kind == State::Kind::ready) return found->second.copy;
                                     if (found->second.kind == State::Kind::original) return url;
                                     return std::nullopt;
                                   },
                                   [this](const fs::path& url) -> std::optional<State> {
                                     auto found = states.find(url);
                                     return found == states.end() ? std::nullopt : std::optional<State>(found->second);
                                   }};
    return DezuzaDetailMedia(&project, &current, store,
                             [this](const fs::path& url) { return presentFiles.contains(url); });
  }
  SourceAsset current;
};

TEST(DetailMedia, ARecorderBlocksPlaybackUntilPlayableAndItsStateIsTheOneShown) {
  Rig rig;
  rig.pair();
  rig.states[rig.video.url] = State::checking();
  auto media = rig.media();
  // The video is still being checked, so it is the subject, although the recorder has no state
  // either.
  EXPECT_EQ(media.sourcePlaybackURL(), std::nullopt);
  EXPECT_EQ(media.previewSubject()->id, rig.video.id);
  EXPECT_EQ(media.previewMediaState(), State::checking());

  rig.states[rig.video.url] = State::original();
  // The video is now playable as it is, so the subject moves on to the recorder. With no entry in
  // states, the recorder is reported as checking.
  media = rig.media();
  EXPECT_EQ(media.sourcePlaybackURL(), std::nullopt) << "the recorder is not known yet";
  EXPECT_EQ(media.previewSubject()->id, rig.recorder.id);
  EXPECT_EQ(media.previewMediaState(), State::checking());

  rig.states[rig.recorder.url] = State::building(0.4, "Making a preview copy");
  media = rig.media();
  EXPECT_EQ(media.previewMediaState(), State::building(0.4, "Making a preview copy"));
  EXPECT_EQ(media.sourcePlaybackURL(), std::nullopt);

  rig.states[rig.recorder.url] = State::ready("/cache/recorder.m4a");
  media = rig.media();
  // The recorder's copy only opens the gate: the file played is the video's own, while the state
  // shown is the recorder's.
  EXPECT_EQ(media.sourcePlaybackURL(), rig.video.url);
  EXPECT_EQ(media.previewMediaState(), State::ready("/cache/recorder.m4a"));

  // Without a record, nothing plays and nothing is reported.
  DezuzaDetailMedia none(&rig.project, nullptr, {});
  // This object has an empty store as well as no record, so the answers cannot depend on the
  // store.
  EXPECT_EQ(none.sourcePlaybackURL(), std::nullopt);
  EXPECT_EQ(none.previewMediaState(), std::nullopt);
  EXPECT_EQ(none.audioChoiceIdentity(), std::nullopt);
}

TEST(DetailMedia, ProductionAudioRows) {
  // A row with an error expects a throw with exactly that text. A row with neither error nor file
  // expects no separate source, and drift counts only where a file is given.
  struct Row {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::optional<std::string> error;
    std::optional<fs::path> file;
    double drift = 0;
  };
  const Row rows[] = {
      {"camera sound", [](Rig&) {}, std::nullopt, std::nullopt},
      {"still deciding", [](Rig& rig) { rig.video.automaticAudioSelectionState = Selection::selecting; },
       "Audio matching is still deciding which recording Camera is heard through. Try again when it finishes.",
       std::nullopt},
      {"the recorder is the video itself",
       [](Rig& rig) {
         // The two identifiers still differ, so it is the equal path that makes this count as the
         // camera's own sound.
         rig.pair();
         rig.recorder.url = rig.video.url;
       },
       std::nullopt, std::nullopt},
      {"a moved recorder",
       [](Rig& rig) {
         // The pairing stays and only the presence check changes, so the missing file is an error,
         // not a silent return to the camera sound.
         rig.pair();
         rig.presentFiles.erase(rig.recorder.url);
       },
       "Camera is set to use separate production audio, but that recording is missing at /talks/recorder.wav. Put "
       "the file back there and try again.",
       std::nullopt},
      {"the recorder's file", [](Rig& rig) { rig.pair(); }, std::nullopt, fs::path("/talks/recorder.wav"), 2e-05},
      {"a ready preview copy replaces the recorder's file",
       [](Rig& rig) {
         // Only the path changes: the asset identifier, offset and drift are still the recorder's.
         rig.pair();
         rig.states[rig.recorder.url] = State::ready("/cache/recorder.m4a");
       },
       std::nullopt, fs::path("/cache/recorder.m4a"), 2e-05},
      {"a drift that is not a number becomes 0", [](Rig& rig) { rig.pair(1.5, std::nan("")); }, std::nullopt,
       fs::path("/talks/recorder.wav"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    row.arrange(rig);
    auto media = rig.media();
    if (row.error) {
      try {
        // Returning normally is a failure here, and an exception of another type is not caught, so
        // it fails the test too.
        media.productionAudio();
        ADD_FAILURE() << "no error";
      } catch (const ProductionAudioSourceError& error) {
        EXPECT_EQ(std::string(error.what()), *row.error);
      }
      // Going on would call productionAudio() again outside the try block.
      continue;
    }
    const auto source = media.productionAudio();
    // A mismatch ends the test here, so the file is never dereferenced when the row has none.
    ASSERT_EQ(source.has_value(), row.file.has_value());
    if (!source) continue;
    EXPECT_EQ(source->url, *row.file);
    EXPECT_EQ(source->assetID, rig.recorder.id);
    EXPECT_EQ(source->offset, 1.5);
    // An exact comparison also catches a drift that stayed not a number, since such a value equals
    // nothing, not even itself.
    EXPECT_EQ(source->driftRate, row.drift);
  }
}

TEST(DetailMedia, AudioChoiceIdentityWritesShortestDecimals) {
  Rig rig;
  // The fields are the selection state, the recorder's identifier, the offset and the drift.
  // Without a recorder the second is empty, and zeros are written as 0.0.
  EXPECT_EQ(rig.media().audioChoiceIdentity(), "notStarted||0.0|0.0");
  rig.pair(-1.25, 1e-05);
  EXPECT_EQ(rig.media().audioChoiceIdentity(), "selected|" + rig.recorder.id.text() + "|-1.25|1e-05");
  // Drift alone, from 1e-05 to 2e-05, must change the identity even though recorder and offset
  // stay the same.
  rig.video.defaultAudioSourceDriftRate = 2e-05;
  EXPECT_NE(rig.media().audioChoiceIdentity(), "selected|" + rig.recorder.id.text() + "|-1.25|1e-05");
}

}  // namespace
}  // namespace dedava::dezuza
