/*
 * Checks the 10 ms loudness grid in three steps: turning seconds into frame numbers, measuring a
 * level for each frame of samples, and deciding whether an envelope holds enough frames to answer
 * for a time range. Frame numbers count from the recording's start, so an envelope may begin at
 * any frame.
 */
#include "transcript/loudness_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

// Whole steps need a tolerance: 0.07 * 100 is slightly above 7 in double precision, and plain
// rounding up would give frame 8. The real fraction in 1.2301 must still round up to 124.
TEST(LoudnessGrid, TimesOnWholeStepsLandOnTheSameFrameBothWays) {
  const struct {
    double seconds;
    std::int64_t atOrAfter;
    std::int64_t containing;
  } cases[] = {
      {1.23, 123, 123}, {1.2301, 124, 123}, {0, 0, 0}, {0.005, 1, 0}, {-0.005, 0, -1}, {2.0, 200, 200},
      {0.07, 7, 7},     {1234.56, 123456, 123456},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(LoudnessEnvelope::frameAtOrAfter(entry.seconds), entry.atOrAfter) << entry.seconds;
    EXPECT_EQ(LoudnessEnvelope::frameContaining(entry.seconds), entry.containing) << entry.seconds;
  }
  // An empty range still occupies the one frame it falls in.
  EXPECT_EQ(LoudnessEnvelope::clockFrames(2.0, 2.0), (std::pair<std::int64_t, std::int64_t>{200, 201}));
  EXPECT_EQ(LoudnessEnvelope::clockFrames(2.0, 2.5), (std::pair<std::int64_t, std::int64_t>{200, 250}));
  EXPECT_DOUBLE_EQ(LoudnessEnvelope::timeOfFrame(123), 1.23);
}

TEST(LoudnessGrid, UnusableTimesGiveNoFrame) {
  // 1e17 is finite, but a hundred frames per second makes it 1e19, beyond the 64-bit limit of
  // about 9.2e18.
  for (double seconds : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, 1e17}) {
    EXPECT_FALSE(LoudnessEnvelope::frameAtOrAfter(seconds)) << seconds;
    EXPECT_FALSE(LoudnessEnvelope::frameContaining(seconds)) << seconds;
    EXPECT_FALSE(LoudnessEnvelope::clockFrames(0, seconds)) << seconds;
    EXPECT_FALSE(LoudnessEnvelope::silence(seconds, 1)) << seconds;
  }
  const LoudnessEnvelope envelope(0, std::vector<float>(10, -20.0f), std::nullopt);
  EXPECT_FALSE(envelope.covers(NAN, 0.05));
  EXPECT_FALSE(envelope.covers(0, INFINITY));
}

TEST(LoudnessLevels, FramesOf160SamplesFlooredAtMinus120) {
  // Only full frames are measured: 159 samples give none, and 319 give one with the rest dropped.
  EXPECT_TRUE(LoudnessEnvelope(0, std::vector<float>(159, 0.5f)).decibels.empty());
  EXPECT_EQ(LoudnessEnvelope(0, std::vector<float>(319, 0.5f)).decibels.size(), 1u);

  const LoudnessEnvelope silent(7, std::vector<float>(1600, 0.0f));
  EXPECT_EQ(silent.firstFrame, 7);
  EXPECT_EQ(silent.decibels, std::vector<float>(10, -120.0f));
  EXPECT_FALSE(silent.audioEndFrame);

  std::vector<float> square(480);
  // A square wave of full scale has an RMS of 1 and so measures 0 dB in each of the three frames.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 == 0 ? 1.0f : -1.0f;
  for (float level : LoudnessEnvelope(0, square).decibels) EXPECT_FLOAT_EQ(level, 0.0f);

  // Half scale is about -6 dB; a NaN sample floors the frame instead of poisoning it.
  EXPECT_NEAR(LoudnessEnvelope(0, std::vector<float>(160, 0.5f)).decibels[0], -6.0206f, 1e-3f);
  std::vector<float> poisoned(160, 0.5f);
  poisoned[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(LoudnessEnvelope(0, poisoned).decibels[0], -120.0f);
}

TEST(LoudnessEnvelopeSilence, FramesOfTheRange) {
  const auto envelope = LoudnessEnvelope::silence(1.0, 1.5);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->firstFrame, 100);
  EXPECT_EQ(envelope->decibels, std::vector<float>(50, -120.0f));
  // A reversed range gives an envelope without frames, whereas an unusable time gives no envelope
  // at all.
  EXPECT_TRUE(LoudnessEnvelope::silence(2.0, 1.0)->decibels.empty());
}

// Time after a known audio end counts as covered, because there is nothing left to measure.
// Without a known end, 1.2 to 1.6 fails, since frames 150 to 159 are simply missing. The empty
// range at 1.495 needs frame 149, the last one measured.
TEST(LoudnessEnvelopeCovers, RangesAgainstFramesAndAudioEnd) {
  // Frames 100..149 measured; the audio stopped at frame 150.
  const LoudnessEnvelope ended(100, std::vector<float>(50, -30.0f), 150);
  const LoudnessEnvelope whole(100, std::vector<float>(50, -30.0f), std::nullopt);
  const struct {
    double start, end;
    bool endedCovers, wholeCovers;
  } cases[] = {
      {1.0, 1.49, true, true},   // inside
      {1.2, 1.6, true, false},   // straddles the audio end
      {1.6, 1.9, true, false},   // wholly after the audio end
      {0.99, 1.2, false, false}, // starts before the first frame
      {1.495, 1.495, true, true},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(ended.covers(entry.start, entry.end), entry.endedCovers) << entry.start << "-" << entry.end;
    EXPECT_EQ(whole.covers(entry.start, entry.end), entry.wholeCovers) << entry.start << "-" << entry.end;
  }
  // An audio end the frames do not reach leaves the straddling range uncovered.
  const LoudnessEnvelope shortOfEnd(100, std::vector<float>(40, -30.0f), 150);
  // Frames 140 to 149 lie before the audio end but were not measured.
  EXPECT_FALSE(shortOfEnd.covers(1.2, 1.6));
  EXPECT_EQ(whole.decibelsAtFrame(100), -30.0f);
  EXPECT_FALSE(whole.decibelsAtFrame(99));
  EXPECT_FALSE(whole.decibelsAtFrame(150));
  // The lowest 64-bit value less the first frame, 100, does not fit in 64 bits, yet the lookup
  // must still answer with no level.
  EXPECT_FALSE(whole.decibelsAtFrame(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(whole.decibelsAtFrame(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace dedava
