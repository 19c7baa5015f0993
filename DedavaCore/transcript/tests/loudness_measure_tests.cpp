/*
 * Measures short recordings that FFmpeg's lavfi sources generate and compares the resulting
 * envelopes with levels that can be worked out by hand. Frame numbers count from the start of the
 * recording at 100 per second, so 1.5 s of range gives 150 levels. The second and third arguments
 * bound the range in seconds and the fourth is the claimed length of the recording, which may
 * differ from the audio really in the file.
 */
#include "transcript/loudness_envelope.h"

#include "media/ffmpeg_error.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

std::filesystem::path lavfiAudio(const std::string& name, const std::string& source) {
  return testing::testMedia(name, {"-f", "lavfi", "-i", source, "-c:a", "pcm_f32le"});
}

std::filesystem::path silence() { return lavfiAudio("loudness-silence.wav", "anullsrc=r=16000:cl=mono:d=2"); }
// The 0.1 phase offset keeps samples off the zero crossings, where sgn would give 0. With it each
// sample is +1 or -1, so the level is 0 dB in every frame.
std::filesystem::path square() {
  return lavfiAudio("loudness-square.wav", "aevalsrc=sgn(sin(2*PI*100*t+0.1)):s=16000:d=2");
}
std::filesystem::path shortTone() {
  return lavfiAudio("loudness-tone-2.5s.wav", "sine=frequency=440:sample_rate=16000:duration=2.5");
}

TEST(LoudnessMeasure, SilenceIsAtTheFloor) {
  const auto envelope = LoudnessEnvelope::measure(silence(), 0, 1.5, 2, 0.5);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->firstFrame, 0);
  EXPECT_EQ(envelope->decibels, std::vector<float>(150, -120.0f));
  EXPECT_FALSE(envelope->audioEndFrame);
}

TEST(LoudnessMeasure, FullScaleSquareWaveIsZeroDecibels) {
  const auto envelope = LoudnessEnvelope::measure(square(), 0.25, 1.25, 2, 0.3);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->firstFrame, 25);
  ASSERT_EQ(envelope->decibels.size(), 100u);
  for (float level : envelope->decibels) EXPECT_NEAR(level, 0.0f, 0.01f);
}

// Frames 100 to 249 hold levels and 250 is the end of the audio. A full-scale amplitude of 1/8
// gives 20*log10(0.125/sqrt(2)), about -21.07 dB.
TEST(LoudnessMeasure, AudioThatEndsEarlyGivesItsEndFrame) {
  // The recording claims 3 s but its audio stops at 2.5 s.
  const auto envelope = LoudnessEnvelope::measure(shortTone(), 1.0, 3.0, 3.0, 1.0);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->firstFrame, 100);
  EXPECT_EQ(envelope->audioEndFrame, 250);
  EXPECT_EQ(envelope->decibels.size(), 150u);
  EXPECT_NEAR(envelope->decibels.back(), -21.07f, 0.1f);  // the lavfi sine: amplitude 1/8
  // Time after the end of the audio counts as covered, whereas 0.5 s lies before the first
  // measured frame and does not.
  EXPECT_TRUE(envelope->covers(2.6, 2.9));
  EXPECT_TRUE(envelope->covers(2.4, 2.8));
  EXPECT_FALSE(envelope->covers(0.5, 1.2));
}

TEST(LoudnessMeasure, RangeIsClampedToTheRecording) {
  const auto clamped = LoudnessEnvelope::measure(silence(), -0.5, 9, 2, 5);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->firstFrame, 0);
  EXPECT_EQ(clamped->decibels.size(), 200u);
  EXPECT_FALSE(clamped->audioEndFrame);

  // A range wholly past the 2 s recording keeps its own first frame, 300, and has no levels; it is
  // not an error.
  const auto after = LoudnessEnvelope::measure(silence(), 3, 4, 2, 1);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, LoudnessEnvelope(300, std::vector<float>{}, std::nullopt));
}

// The missing path would raise FFmpegError if FFmpeg ran, as the next test shows, so an empty
// result proves the numbers were rejected first. 1e300 is finite yet still refused.
TEST(LoudnessMeasure, UnusableNumbersGiveNoEnvelopeWithoutRunningFfmpeg) {
  const std::filesystem::path missing = "/nonexistent/recording.wav";
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, NAN, 1, 2, 1));
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, 0, NAN, 2, 1));
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, 0, 1, NAN, 1));
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, 0, 1, 2, NAN));
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, 0, INFINITY, INFINITY, 1));
  EXPECT_FALSE(LoudnessEnvelope::measure(missing, 0, 1e300, 1e300, 1));
}

TEST(LoudnessMeasure, FailuresAndCancellation) {
  EXPECT_THROW(LoudnessEnvelope::measure("/nonexistent/recording.wav", 0, 1, 2, 1), FFmpegError);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(LoudnessEnvelope::measure(silence(), 0, 1, 2, 1, TaskContext{stopped.get_token()}), CancelledError);
}

}  // namespace
}  // namespace dedava
