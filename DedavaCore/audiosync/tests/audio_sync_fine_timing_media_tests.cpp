/*
 * Runs the sync code end to end on generated audio whose true offset and drift are known. The
 * fixture supplies a camera and recorder pair, and the tests refine rough guesses on it, run the
 * whole resolver twice over one cache, and compare two ways of decoding. A wrapper around the real
 * decoder counts its runs, which shows where the samples came from as well as whether the timing
 * is right.
 */
#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "audiosync/audio_sync_fine_timing.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "media/source_audio.h"
#include "testsupport/audio_sync_media.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace dedava {
namespace {

// Recorder time is 2.5 + 1.0002 * camera time, so the drift adds 0.072 s by the end of the 360 s
// clip.
constexpr double trueOffset = 2.5, trueDrift = 0.0002;

class FineTimingOnAGeneratedPair : public ::testing::Test {
 protected:
  // The members initialise in declaration order and each builds on those above it, so they can't
  // be reordered. The clip's end falls at recorder time 2.5 + 1.0002 * 360 = 362.572 s, inside the
  // recorder's 380 s.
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
                                                  AudioSyncDecoder::ffmpeg(), {})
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
  // The tolerance is a tenth of the true drift, so a result that left the drift at 0 would fail.
  EXPECT_NEAR(fine->driftRate, trueDrift, 20e-6);
  // A single point would pass the minimum of 1 but only hand back the caller's drift. Several
  // points show that the drift was measured.
  EXPECT_GE(fine->points, 5);
}

TEST_F(FineTimingOnAGeneratedPair, RefinesAnOffsetFromWordsThatIsOffByHalfASecond) {
  // The transcript-anchor outcome's settings: a 0.5 s radius and 3 agreeing points.
  auto fine = timing.refineAlongClip(camera, recorder, trueOffset + 0.4, 0, 0.5, 3);
  ASSERT_TRUE(fine);
  EXPECT_NEAR(fine->offset, trueOffset, 0.002);
  EXPECT_NEAR(fine->driftRate, trueDrift, 20e-6);

  // An error of 0.7 s is beyond that radius but still recovered, to a looser 20 ms. An error of 3
  // s must give no answer rather than a wrong one.
  auto rescued = timing.refineOffsetAcoustically(camera, recorder, trueOffset + 0.7, trueDrift);
  ASSERT_TRUE(rescued);
  EXPECT_NEAR(*rescued, trueOffset, 0.02);
  EXPECT_EQ(timing.refineOffsetAcoustically(camera, recorder, trueOffset + 3, trueDrift), std::nullopt);

  // A length of 0 means unknown. No windows can be planned for it, even with the exact offset and
  // drift.
  AudioSyncFineTiming::Recording unknownLength{cameraFile, 0};
  EXPECT_EQ(timing.refineAlongClip(unknownLength, recorder, trueOffset, trueDrift, 0.06, 1), std::nullopt);
}

// The real decoder, counting its runs: streamed recordings and window sets.
struct CountingDecoder {
  std::atomic<int> streams = 0, windowSets = 0;

  // The returned decoder holds a pointer to this object, so the counter must outlive it and
  // whatever keeps it. The real decoder is copied into both lambdas and needs no such care.
  AudioSyncDecoder decoder() {
    const AudioSyncDecoder real = AudioSyncDecoder::ffmpeg();
    return AudioSyncDecoder(
        [this, real](const std::filesystem::path& file, int rate, const AudioSyncDecoder::SampleSink& sink,
                     const std::stop_token& stop) {
          ++streams;
          real.stream(file, rate, sink, stop);
        },
        [this, real](const std::filesystem::path& file, const std::vector<AudioSyncDecoder::SampleRange>& ranges,
                     int rate, const std::stop_token& stop) {
          ++windowSets;
          return real.ranges(file, ranges, rate, stop);
        });
  }
};

// This process's scratch files of decoded audio.
int keptAudioFiles() {
  // The dash after the process ID keeps process 12 from counting the files of process 123.
  const std::string prefix = std::string(SourceAudio::artifactNamePrefix) + formatInteger(::getpid()) + "-";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Locations::privateTemporary()))
    count += entry.path().filename().string().starts_with(prefix) && entry.path().extension() == ".f32";
  return count;
}

TEST_F(FineTimingOnAGeneratedPair, AMatchingRunDecodesEachRecordingOnceAndReusesTheCache) {
  CountingDecoder counting;
  AudioSyncCandidateCache cache({}, counting.decoder());
  AudioSourceSyncResolver::Request request;
  // Both runs below use this one request, so the IDs, paths and lengths the second run asks for
  // are those of the first.
  request.visualSource = {Uuid::random(), cameraFile, true, cameraFile.filename().string(), 360};
  request.candidateSources = {{Uuid::random(), recorderFile, false, recorderFile.filename().string(), 380}};

  auto first = AudioSourceSyncResolver(cache).resolve(request);
  ASSERT_TRUE(first.choice) << first.report.rejectionReason.value_or("");
  EXPECT_NEAR(first.choice->offset, trueOffset, 0.002);
  EXPECT_NEAR(first.choice->driftRate, trueDrift, 20e-6);
  // One streamed read per file for the features; fine timing takes its
  // windows from what those reads kept.
  EXPECT_EQ(counting.streams, 2);
  EXPECT_EQ(counting.windowSets, 0);
  EXPECT_EQ(keptAudioFiles(), 0) << "the decoded audio outlived the run";

  // The features come from the cache, and fine timing reads all its windows
  // of a file in one pass, to the same result.
  auto again = AudioSourceSyncResolver(cache).resolve(request);
  ASSERT_TRUE(again.choice);
  EXPECT_EQ(counting.streams, 2);
  // The counters run on from the first run: still two streams, plus one window set for each of the
  // two files.
  EXPECT_EQ(counting.windowSets, 2);
  // Exact equality is meant: kept samples and freshly decoded windows must lead to the same
  // numbers.
  EXPECT_EQ(again.choice->offset, first.choice->offset);
  EXPECT_EQ(again.choice->driftRate, first.choice->driftRate);
}

TEST_F(FineTimingOnAGeneratedPair, StreamedFeaturesEqualWindowedOnes) {
  auto build = [&](const AudioSyncDecoder& decoder) {
    return AudioSyncCandidateCache::buildFeatures(Uuid::random(), recorderFile, 380, {}, {}, decoder, {});
  };
  auto streamed = build(AudioSyncDecoder::ffmpeg());
  // This decoder is built from a function that returns one window at a time, so the features are
  // pieced together from separate reads.
  auto windowed = build(AudioSyncDecoder::SampleExtractor(
      [](const std::filesystem::path& file, double start, double duration, int rate, const std::stop_token& stop) {
        return FFmpegTool::audioSamples(file, start, duration, rate, stop);
      }));
  ASSERT_TRUE(streamed.features && windowed.features);
  EXPECT_TRUE(streamed.coverage.reachedEnd);
  EXPECT_EQ(streamed.coverage.failureReason, std::nullopt);
  EXPECT_NEAR(streamed.coverage.indexedThrough, 380, 0.05);
  // No tolerance here either: the joins between windows must leave no trace in the features.
  EXPECT_EQ(*streamed.features, *windowed.features);
  EXPECT_EQ(streamed.coverage.indexedThrough, windowed.coverage.indexedThrough);
}

}  // namespace
}  // namespace dedava
