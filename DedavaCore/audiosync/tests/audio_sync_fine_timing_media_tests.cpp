#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_fine_timing.h"
#include "testsupport/audio_sync_media.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

constexpr double trueOffset = 2.5, trueDrift = 0.0002;

class FineTimingOnAGeneratedPair : public ::testing::Test {
 protected:
  std::filesystem::path folder = ZAREVE_TEST_MEDIA_DIR;
  std::filesystem::path recorderFile = testing::audioSyncRecorder(folder, "sync-recorder-380s-seeded.wav", 380, 1);
  std::filesystem::path cameraFile =
      testing::audioSyncCamera(folder, "sync-camera-360s-200ppm-seeded.mp4", recorderFile, 360, trueOffset, trueDrift);
  AudioSyncFineTiming::Recording camera{cameraFile, 360}, recorder{recorderFile, 380};
  AudioSyncFineTiming timing;
};

TEST_F(FineTimingOnAGeneratedPair, RefinesTheOnsetMatchAlongTheClip) {
  auto features = [](const std::filesystem::path& file) {
    return AudioSyncCandidateCache::buildFeatures(Uuid::random(), file, 0, {}, {},
                                                  AudioSyncCandidateCache::defaultSampleExtractor(), {})
        .features;
  };
  auto cameraFeatures = features(cameraFile), recorderFeatures = features(recorderFile);
  ASSERT_TRUE(cameraFeatures && recorderFeatures);
  auto coarse = AudioOnsetCorrelator().match(*cameraFeatures, *recorderFeatures);
  ASSERT_TRUE(coarse && coarse->isAccepted);

  // The acoustic outcome's settings: a 60 ms radius, one point is enough.
  auto fine = timing.refineAlongClip(camera, recorder, coarse->offset, coarse->driftRate, 0.06, 1);
  ASSERT_TRUE(fine);
  EXPECT_NEAR(fine->offset, trueOffset, 0.002);
  EXPECT_NEAR(fine->driftRate, trueDrift, 20e-6);
  EXPECT_GE(fine->points, 5);
}

TEST_F(FineTimingOnAGeneratedPair, RefinesAnOffsetFromWordsThatIsOffByHalfASecond) {
  // The transcript-anchor outcome's settings: a 0.5 s radius and 3 agreeing points.
  auto fine = timing.refineAlongClip(camera, recorder, trueOffset + 0.4, 0, 0.5, 3);
  ASSERT_TRUE(fine);
  EXPECT_NEAR(fine->offset, trueOffset, 0.002);
  EXPECT_NEAR(fine->driftRate, trueDrift, 20e-6);

  auto rescued = timing.refineOffsetAcoustically(camera, recorder, trueOffset + 0.7, trueDrift);
  ASSERT_TRUE(rescued);
  EXPECT_NEAR(*rescued, trueOffset, 0.02);
  EXPECT_EQ(timing.refineOffsetAcoustically(camera, recorder, trueOffset + 3, trueDrift), std::nullopt);

  AudioSyncFineTiming::Recording unknownLength{cameraFile, 0};
  EXPECT_EQ(timing.refineAlongClip(unknownLength, recorder, trueOffset, trueDrift, 0.06, 1), std::nullopt);
}

}  // namespace
}  // namespace dedava
