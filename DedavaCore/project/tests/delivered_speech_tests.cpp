/*
 * Checks how DeliveredSpeech finds the recorder a video is heard through, and which speakers and
 * names follow from that. The pairing test starts from one valid video and recorder, then copies
 * the video and spoils one stored field at a time, so a changed result comes from that field.
 * Three outcomes are kept apart: a pairing, nullopt when the asset is heard through its own sound,
 * and an exception when the stored choice can't be used. The second test builds a project with
 * speakers on both assets and checks their order, their labels and what happens without a usable
 * pairing.
 */
#include "project/delivered_speech.h"
#include "project/production_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using State = SourceAsset::AutomaticAudioSelectionState;

// The duration of 100 comes back as the last field of the Pairing expected below.
SourceAsset recording(MediaFile::Kind kind, std::string name) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/footage/day1/" + name;
  asset.kind = kind;
  asset.duration = 100;
  asset.displayName = std::move(name);
  return asset;
}

// Copies the recorder's id and path, so the recorder has to be complete before this is called.
SourceAsset pairedVideo(const SourceAsset& recorder) {
  SourceAsset video = recording(MediaFile::Kind::video, "A001.mov");
  video.automaticAudioSelectionState = State::selected;
  video.defaultAudioSourceAssetID = recorder.id;
  video.defaultAudioSourceMediaPath = recorder.url.string();
  video.defaultAudioSourceOffset = 2.0;
  video.defaultAudioSourceDriftRate = 0.001;
  return video;
}

// The id joins the asset's id and the label, so SPEAKER_00 on the video and SPEAKER_00 on the
// recorder stay two speakers.
Speaker speaker(const SourceAsset& source, std::string label, std::string name, std::optional<Uuid> person = {}) {
  return Speaker{source.id.text() + "/" + label, std::move(name), label, source.id, person, std::nullopt,
                 std::nullopt};
}

TEST(DeliveredSpeech, Pairing) {
  const SourceAsset recorder = recording(MediaFile::Kind::audio, "ZOOM0001.WAV");
  const SourceAsset video = pairedVideo(recorder);
  EXPECT_EQ(DeliveredSpeech::pairing(video, {video, recorder}),
            (DeliveredSpeech::Pairing{recorder.id, 2.0, 0.001, 100}));
  EXPECT_EQ(DeliveredSpeech::pairing(recorder, {video, recorder}), std::nullopt);

  SourceAsset ownSound = video;
  // The stored audio path now names the asset itself once ".." is resolved. Comparing the raw
  // strings would miss that and return a pairing.
  ownSound.url = "/footage/day1/../day1/ZOOM0001.WAV";
  EXPECT_EQ(DeliveredSpeech::pairing(ownSound, {ownSound, recorder}), std::nullopt);
  SourceAsset skipped = video;
  // The stored id, path and offset are still there; the state alone has to switch the pairing off.
  skipped.automaticAudioSelectionState = State::skipped;
  EXPECT_EQ(DeliveredSpeech::pairing(skipped, {skipped, recorder}), std::nullopt);

  SourceAsset selecting = video;
  selecting.automaticAudioSelectionState = State::selecting;
  // An unfinished choice throws instead of returning nullopt, which would pass for a decision to
  // use the camera's own sound.
  EXPECT_THROW(DeliveredSpeech::pairing(selecting, {selecting, recorder}), ProductionAudioSourceError);
  try {
    DeliveredSpeech::pairing(video, {video});
    ADD_FAILURE();
  } catch (const DeliveredSpeech::Failure& failure) {
    EXPECT_EQ(failure.kind(), DeliveredSpeech::Failure::Kind::recorderNotInSession);
    // With no recorder asset to take a display name from, the message falls back on the stored
    // path.
    EXPECT_EQ(failure.description(),
              "A001.mov is heard through the recording at /footage/day1/ZOOM0001.WAV, which isn't part of this "
              "session, so its words can't be read. Choose its audio in Details (\u24D8 in the toolbar).");
  }
  SourceAsset noPath = video;
  noPath.defaultAudioSourceMediaPath.reset();
  EXPECT_THROW(DeliveredSpeech::pairing(noPath, {noPath}), ProductionAudioSourceError);
  SourceAsset noOffset = video;
  noOffset.defaultAudioSourceOffset.reset();
  EXPECT_THROW(DeliveredSpeech::pairing(noOffset, {noOffset, recorder}), ProductionAudioSourceError);

  // Stored values that would divide by zero or run time backwards.
  struct Broken {
    double offset;
    double driftRate;
  };
  // Recorder time is divided by 1 + driftRate: -1 gives 0 and -1.5 gives -0.5. NaN needs its own
  // check, because a comparison such as driftRate <= -1 is false for it.
  for (const Broken& broken : {Broken{std::nan(""), 0}, Broken{INFINITY, 0}, Broken{2, -1}, Broken{2, -1.5},
                               Broken{2, std::nan("")}}) {
    SourceAsset stored = video;
    stored.defaultAudioSourceOffset = broken.offset;
    stored.defaultAudioSourceDriftRate = broken.driftRate;
    EXPECT_THROW(DeliveredSpeech::pairing(stored, {stored, recorder}), ProductionAudioSourceError)
        << broken.offset << " " << broken.driftRate;
  }
}

TEST(DeliveredSpeech, SpeakersAndTheReaderNames) {
  const SourceAsset recorder = recording(MediaFile::Kind::audio, "ZOOM0001.WAV");
  const SourceAsset video = pairedVideo(recorder);
  Project project;
  project.sourceAssets = {video, recorder};
  const Person dana{Uuid::random(), "Dana", std::nullopt, std::nullopt, {}};
  project.people = {dana};
  project.speakers = {
      speaker(video, "SPEAKER_00", "Dana"),                // unlinked, same name as a recorder speaker
      speaker(video, "SPEAKER_01", "Speaker 2", dana.id),  // linked: keeps its name
      speaker(recorder, "SPEAKER_00", "Speaker 1", dana.id),
      speaker(recorder, "SPEAKER_01", "Sam"),
  };
  const auto delivered = DeliveredSpeech::speakers(video.id, project);
  ASSERT_EQ(delivered.size(), 4u);
  // The recorder's speakers come first although the project lists the video's first.
  EXPECT_EQ(delivered[0].id, project.speakers[2].id);
  EXPECT_EQ(delivered[1].id, project.speakers[3].id);
  // The clash is with the linked person's name: the recorder's speaker is stored as "Speaker 1"
  // but shown as Dana.
  EXPECT_EQ(delivered[2].displayName, "Dana (camera audio)");
  EXPECT_EQ(delivered[3].displayName, "Speaker 2");

  // Linked speakers take the person's name, so two ids may both read "Dana" without a suffix,
  // being the same person.
  EXPECT_EQ(TranscriptReader::speakerNames(project, video.id),
            (TranscriptReader::SpeakerNames{{project.speakers[0].id, "Dana (camera audio)"},
                                            {project.speakers[1].id, "Dana"},
                                            {project.speakers[2].id, "Dana"},
                                            {project.speakers[3].id, "Sam"}}));
  EXPECT_EQ(TranscriptReader::speakerNames(project, recorder.id),
            (TranscriptReader::SpeakerNames{{project.speakers[2].id, "Dana"}, {project.speakers[3].id, "Sam"}}));

  Project unpaired = project;
  // Index 0 is the video. Its pairing now throws, yet speakers() answers with the video's own two
  // and adds no suffix.
  unpaired.sourceAssets[0].automaticAudioSelectionState = State::selecting;
  const auto own = DeliveredSpeech::speakers(video.id, unpaired);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].displayName, "Dana");
  EXPECT_TRUE(DeliveredSpeech::speakers(Uuid::random(), project).empty());
}

}  // namespace
}  // namespace dedava
