// The production-audio composition: the worked examples, no overlap, missing
// sound and unknown lengths, picture tracks with their own turns, and absurd
// values that must not wrap a tick count.
#include "preview/production_composition.h"
#include "preview/tests/preview_test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza::preview {

namespace {

// Checks, on facts made in memory, how composeProductionAudio lines a recorder up with a picture:
// picture second t plays recorder second offset + (1 + drift) * t, cut to the stretch where both
// exist. The two helpers describe the camera and the recorder, so no file is opened until the
// checks on generated recordings near the end. Those read real facts and then run
// productionComposition, which joins reading and composing.
MediaFacts facts(const std::string& name, std::optional<double> seconds, int videoTracks, int audioTracks) {
  MediaFacts made;
  made.file = "/recordings/" + name;
  made.durationSeconds = seconds;
  // The first two values are the stream index and the quarter turns, so track i is turned i times.
  // The test with two picture tracks tells them apart by this.
  for (int i = 0; i < videoTracks; ++i) made.videoTracks.push_back({i, i, 1, 600, 64, 48, 30});
  // Sound streams are numbered after the picture streams: with 2 picture tracks the first sound is
  // stream 2, with none it is stream 0.
  for (int i = 0; i < audioTracks; ++i) made.audioTracks.push_back({videoTracks + i, 48000, 2});
  return made;
}

// The path equals the one facts("recorder.wav", ...) makes, so the source and the facts name the
// same file.
ProductionAudioSource recorder(double offset, double drift) {
  return ProductionAudioSource(std::nullopt, "/recordings/recorder.wav", offset, drift);
}

TEST(ProductionComposition, WorkedExamplesPlaceTheRecorderUnderThePicture) {
  struct Case {
    double recorderSeconds, offset, drift;
    double first, last, sourceStart, sourceEnd;
    bool scaled;
  };
  // A negative offset means the recorder started after the camera: at -3 the picture runs 3 s
  // before recorder second 0 is heard, and 60 - 3 = 57 is the last second read. A 50 s recorder at
  // 2.5 runs out at picture second 50 - 2.5 = 47.5. A drift of 1e-10 shifts the end of 60 s by
  // only 6e-9 s and must not cause scaling, while 1e-4 reads 60.006 s of sound for 60 s of picture
  // and must.
  const Case cases[] = {
      {100, 2.5, 0, 0, 60, 2.5, 62.5, false},     {100, -3, 0, 3, 60, 0, 57, false},
      {50, 2.5, 0, 0, 47.5, 2.5, 50, false},      {100, -10, 0, 10, 60, 0, 50, false},
      {100, 2.5, 1e-10, 0, 60, 2.5, 62.5, false}, {100, 2.5, 1e-4, 0, 60, 2.5, 2.5 + 1.0001 * 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " drift " << c.drift);
    auto composed = composeProductionAudio(facts("camera.mov", 60, 1, 1),
                                           facts("recorder.wav", c.recorderSeconds, 0, 1), recorder(c.offset, c.drift));
    EXPECT_NEAR(composed.firstCoveredSeconds, c.first, 1e-9);
    EXPECT_NEAR(composed.lastCoveredSeconds, c.last, 1e-9);
    // Ticks are compared exactly, so the composition has to round its seconds to the same tick as
    // fromSeconds does.
    EXPECT_EQ(composed.audio.insertAt, *MediaTime::fromSeconds(c.first));
    EXPECT_EQ(composed.audio.sourceStart, *MediaTime::fromSeconds(c.sourceStart));
    EXPECT_EQ(composed.audio.sourceEnd, *MediaTime::fromSeconds(c.sourceEnd));
    EXPECT_EQ(composed.audio.scaledDuration.has_value(), c.scaled);
    EXPECT_EQ(composed.audio.file, "/recordings/recorder.wav") << "no camera sound in the composition";
    // The picture keeps its full length even where the recorder covers only part of it.
    EXPECT_EQ(composed.duration, *MediaTime::fromSeconds(60));
  }
}

TEST(ProductionComposition, RefusalsNameTheFileConcerned) {
  using Kind = ProductionAudioPreviewError::Kind;
  // Far beyond what a 64-bit tick count can hold, so a conversion without a range check would
  // overflow.
  const double huge = 1e300, infinite = std::numeric_limits<double>::infinity();
  struct Case {
    MediaFacts camera, recorderFacts;
    double offset, drift;
    Kind kind;
    std::string text;
  };
  const std::string noOverlap =
      "The selected production audio (recorder.wav) doesn't overlap this recording at the fitted offset.";
  // The first rows sit on the edges: at offset 100 a 100 s recorder ends just as the picture
  // starts, and at -59.95 only 0.05 s is shared, which is still too little. A drift of -1 makes
  // recorder time stand still and -2 runs it backwards. The rows with both lengths enormous do
  // overlap on paper, yet must be refused as noOverlap rather than give wrapped times.
  const Case cases[] = {
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), 100, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), 120, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 10, 0, 1), -59.95, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), 0, -1, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), 0, -2, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), -huge, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 1), 0, huge, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", huge, 0, 1), -huge / 2, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", huge, 1, 1), facts("recorder.wav", huge, 0, 1), 0, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 1e16, 1, 1), facts("recorder.wav", 3e16, 0, 1), 1e16, 0, Kind::noOverlap, noOverlap},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 100, 0, 0), 0, 0, Kind::audioTrackMissing,
       "The selected production audio (recorder.wav) has no audio track."},
      {facts("camera.mov", std::nullopt, 1, 1), facts("recorder.wav", 100, 0, 1), 0, 0, Kind::indefiniteDuration,
       "Preview needs a known duration for camera.mov to line it up with its production audio."},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", infinite, 0, 1), 0, 0, Kind::indefiniteDuration,
       "Preview needs a known duration for recorder.wav to line it up with its production audio."},
      {facts("camera.mov", 60, 1, 1), facts("recorder.wav", 0, 0, 1), 0, 0, Kind::indefiniteDuration,
       "Preview needs a known duration for recorder.wav to line it up with its production audio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " offset " + std::to_string(c.offset));
    try {
      composeProductionAudio(c.camera, c.recorderFacts, recorder(c.offset, c.drift));
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and fails the test as well.
      ADD_FAILURE() << "composed";
    } catch (const ProductionAudioPreviewError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.description(), c.text);
    }
  }
}

// The camera has sound streams 2 and 3 and the recorder 0, 1 and 2, so stream 0 can only be the
// recorder's first.
TEST(ProductionComposition, EveryPictureTrackKeepsItsOwnTurnsAndOneRecorderTrackPlays) {
  auto composed =
      composeProductionAudio(facts("camera.mov", 60, 2, 2), facts("recorder.wav", 100, 0, 3), recorder(1, 0));
  ASSERT_EQ(composed.video.size(), 2u);
  EXPECT_EQ(composed.video[0].quarterTurns, 0);
  EXPECT_EQ(composed.video[1].quarterTurns, 1);
  EXPECT_EQ(composed.video[1].streamIndex, 1);
  EXPECT_EQ(composed.audio.streamIndex, 0) << "the recorder's first sound track";
}

// A recorder whose file's timeline starts late (an MP3 at its encoder's
// delay): the fit counts from its first sound, so its track is read that
// much later, and it runs to the end of its timeline.
TEST(ProductionComposition, ARecorderWhoseTimelineStartsLateIsReadFromItsStart) {
  MediaFacts mp3 = facts("recorder.mp3", 50.138, 0, 1);
  mp3.startSeconds = 0.138;
  const auto composed = composeProductionAudio(facts("camera.mov", 60, 1, 1), mp3, recorder(2.5, 0));
  // The start is added to the fitted offset: 2.5 + 0.138. The 50.138 s timeline then ends at
  // picture second 50.138 - 2.638 = 47.5.
  EXPECT_NEAR(composed.offsetSeconds, 2.638, 1e-9);
  EXPECT_NEAR(composed.firstCoveredSeconds, 0, 1e-9);
  EXPECT_NEAR(composed.lastCoveredSeconds, 47.5, 1e-9);
  EXPECT_EQ(composed.audio.sourceStart, *MediaTime::fromSeconds(2.638));
  EXPECT_EQ(composed.audio.sourceEnd, *MediaTime::fromSeconds(50.138));
  // Started 3 s after the camera: heard from picture time 3 on.
  const auto late = composeProductionAudio(facts("camera.mov", 60, 1, 1), mp3, recorder(-3, 0));
  // The offset becomes -3 + 0.138 = -2.862, but nothing lies before recorder second 0.138, so
  // cover starts at 0.138 + 2.862 = 3 and not at 2.862.
  EXPECT_NEAR(late.firstCoveredSeconds, 3, 1e-9);
  EXPECT_EQ(late.audio.sourceStart, *MediaTime::fromSeconds(0.138));
  // The facts of a real MP3 say where its timeline starts.
  EXPECT_NEAR(readMediaFacts(testing::burstRecorder("libmp3lame", 8000, ".mp3")).startSeconds, 1105.0 / 8000, 1e-4);
  EXPECT_EQ(readMediaFacts(testing::burstRecorder("pcm_s16le", 8000, ".wav")).startSeconds, 0);
}

TEST(ProductionComposition, RealFilesAreReadAndAnUnreadableOneKeepsItsOwnError) {
  auto camera = testing::flashClick(10);
  auto composed =
      productionComposition(camera, ProductionAudioSource(std::nullopt, testing::driftingRecorder(), 2.5, 1e-4));
  // The tolerance is wide because the length comes from a generated file rather than from an exact
  // number.
  EXPECT_NEAR(composed.lastCoveredSeconds, 10.0, 0.05);
  EXPECT_EQ(composed.video.size(), 1u);
  try {
    // The camera is readable here, so the failure can only concern the recorder. It has to arrive
    // as MediaOpenError, not turned into a ProductionAudioPreviewError.
    productionComposition(camera, ProductionAudioSource(std::nullopt, "/nowhere/recorder.wav", 0, 0));
    ADD_FAILURE() << "composed a missing recorder";
  } catch (const MediaOpenError& error) {
    EXPECT_NE(std::string(error.what()).find("recorder.wav"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace dedava::dezuza::preview
