#include "speechkit/voice_activity.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

constexpr double kChunk = 4096.0 / 16000;  // seconds

SpeechSegmentationSettings detectionSettings() {
  SpeechSegmentationSettings s;
  s.minSpeechDuration = 0.15;
  s.minSilenceDuration = 0.75;
  s.maxSpeechDuration = 86400;
  s.speechPadding = 0.1;
  return s;
}

std::vector<SpeechSegment> segments(const std::vector<float>& probabilities, const SpeechSegmentationSettings& s,
                                    std::size_t extraSamples = 0) {
  return segmentSpeech(probabilities, probabilities.size() * 4096 + extraSamples, s, 0.5f);
}

void expectSegments(const std::vector<SpeechSegment>& actual, const std::vector<SpeechSegment>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << i;
  }
}

TEST(SpeechSegmentation, OneRangeEndsAfterTheMinimumSilence) {
  // Speech in chunks 2 to 4; the silence from chunk 5 lasts long enough at chunk 8.
  auto found = segments({0, 0, 0.9f, 1, 0.8f, 0, 0, 0, 0, 0}, detectionSettings());
  expectSegments(found, {{2 * kChunk - 0.1, 5 * kChunk + 0.1}});
}

TEST(SpeechSegmentation, ShortSilencesDoNotSplit) {
  auto found = segments({1, 0, 0, 1, 0, 0, 0, 0, 0}, detectionSettings());
  expectSegments(found, {{0, 4 * kChunk + 0.1}});
}

TEST(SpeechSegmentation, UndecidedChunksNeitherStartNorEndSpeech) {
  // 0.4 lies between the negative threshold (0.35) and the activation (0.5).
  auto found = segments({0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f, 0.4f, 0, 0, 0, 0, 0}, detectionSettings());
  expectSegments(found, {{2 * kChunk - 0.1, 7 * kChunk + 0.1}});
}

TEST(SpeechSegmentation, SpeechRunningToTheEndEndsWithTheAudio) {
  auto found = segments({0, 0, 1, 1}, detectionSettings(), 0);
  expectSegments(found, {{2 * kChunk - 0.1, 4 * kChunk}});
}

TEST(SpeechSegmentation, TooShortSpeechIsDropped) {
  auto settings = detectionSettings();
  settings.minSpeechDuration = 0.5;
  EXPECT_TRUE(segments({0, 1, 0, 0, 0, 0, 0}, settings).empty());
  EXPECT_TRUE(segments({}, settings).empty());
}

TEST(SpeechSegmentation, CloseRangesShareTheGapBetweenThem) {
  auto settings = detectionSettings();
  settings.minSilenceDuration = 0.2;
  settings.speechPadding = 0.3;
  // Two ranges two chunks (0.512 s) apart: less than twice the padding.
  auto found = segments({1, 0, 0, 1, 0, 0, 0}, settings);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0].end, found[1].start, 1.0 / 16000);
}

TEST(SpeechSegmentation, LongSpeechSplitsAtItsLongestQuietStretch) {
  auto settings = detectionSettings();
  settings.maxSpeechDuration = 3;
  // A short dip at chunk 3 and a longer one at chunks 7-8, then speech on past the maximum.
  std::vector<float> probabilities = {1, 1, 1, 0.1f, 1, 1, 1, 0.1f, 0.1f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  auto found = segments(probabilities, settings);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[0].end, 7 * kChunk + 0.1, 1e-9);
  EXPECT_NEAR(found[1].start, 9 * kChunk - 0.1, 1e-9);
}

TEST(SpeechSegmentation, SplitIgnoresQuietStretchesAboveTheSplitThreshold) {
  auto settings = detectionSettings();
  settings.maxSpeechDuration = 3;
  // The long dip stays at 0.32: below the negative threshold, not below the split threshold.
  std::vector<float> probabilities = {1, 1, 1, 0.1f, 1, 1, 1, 0.32f, 0.32f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  auto found = segments(probabilities, settings);
  ASSERT_GE(found.size(), 2u);
  EXPECT_NEAR(found[0].end, 3 * kChunk + 0.1, 1e-9);
}

}  // namespace
}  // namespace dedava
