// Sound played more than once found among feature rows, and the halves
// that keep every copy of it on one side.
#include "speechkit/replayed_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace dedava {
namespace {

constexpr std::size_t dimensions = 8;
constexpr std::size_t compared = 4;

// Rows that change from frame to frame as speech does: each value a slow
// wave plus its own jitter, none alike for long.
struct Rows {
  std::vector<float> values;  // rows × dimensions
  std::vector<std::size_t> frames;
  void add(const float* row, std::size_t frame) {
    values.insert(values.end(), row, row + dimensions);
    frames.push_back(frame);
  }
  std::size_t count() const { return frames.size(); }
};

std::vector<float> speechLike(std::size_t count, std::mt19937& random) {
  std::normal_distribution<float> jitter(0.0f, 1.0f);
  std::vector<float> values(count * dimensions);
  std::vector<float> state(dimensions, 0.0f);
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t d = 0; d < dimensions; ++d) {
      state[d] = 0.6f * state[d] + jitter(random);
      values[f * dimensions + d] = state[d];
    }
  }
  return values;
}

// New sound, then `phrase` played again (each copy a little noisy), new
// sound between the copies; 0.3 s of quiet (no rows) after each part.
struct Recording {
  Rows rows;
  std::vector<std::vector<std::size_t>> copies;  // the rows of each copy of the phrase
};

Recording recordingWithCopies(int copies, float noise, bool isSteady) {
  std::mt19937 random(11);
  std::normal_distribution<float> jitter(0.0f, noise);
  const std::size_t phraseFrames = 80;
  auto phrase = speechLike(phraseFrames, random);
  if (isSteady) {
    for (std::size_t f = 1; f < phraseFrames; ++f) {
      for (std::size_t d = 0; d < dimensions; ++d) phrase[f * dimensions + d] = phrase[d] + 0.01f * jitter(random);
    }
  }
  Recording recording;
  std::size_t frame = 0;
  auto addPart = [&](const std::vector<float>& values, bool isNoisy) {
    std::vector<std::size_t> rows;
    for (std::size_t f = 0; f < values.size() / dimensions; ++f) {
      std::vector<float> row(values.begin() + static_cast<std::ptrdiff_t>(f * dimensions),
                             values.begin() + static_cast<std::ptrdiff_t>((f + 1) * dimensions));
      if (isNoisy) {
        for (float& v : row) v += jitter(random);
      }
      rows.push_back(recording.rows.count());
      recording.rows.add(row.data(), frame++);
    }
    frame += 30;
    return rows;
  };
  for (int c = 0; c < copies; ++c) {
    addPart(speechLike(150, random), false);
    recording.copies.push_back(addPart(phrase, true));
  }
  addPart(speechLike(150, random), false);
  return recording;
}

TEST(ReplayedSound, EveryCopyOfAPhraseSharesOneStretchAndNewSoundNone) {
  const auto recording = recordingWithCopies(3, 0.05f, false);
  const auto stretch =
      replayed_sound::replayedStretches(recording.rows.values, dimensions, compared, recording.rows.frames);
  ASSERT_EQ(stretch.size(), recording.rows.count());
  const int first = stretch[recording.copies[0][0]];
  EXPECT_GE(first, 0);
  std::size_t copied = 0;
  for (const auto& copy : recording.copies) {
    for (std::size_t r : copy) {
      EXPECT_EQ(stretch[r], first) << r;
      ++copied;
    }
  }
  std::size_t marked = 0;
  for (int s : stretch) marked += s >= 0 ? 1 : 0;
  EXPECT_EQ(marked, copied);
}

TEST(ReplayedSound, SteadySoundIsNotTakenForACopy) {
  const auto recording = recordingWithCopies(3, 0.05f, true);
  const auto stretch =
      replayed_sound::replayedStretches(recording.rows.values, dimensions, compared, recording.rows.frames);
  for (int s : stretch) EXPECT_EQ(s, -1);
}

TEST(ReplayedSound, OnlyNearCopiesCount) {
  // The same phrase under noise as large as the sound's own changes.
  const auto recording = recordingWithCopies(3, 1.0f, false);
  const auto stretch =
      replayed_sound::replayedStretches(recording.rows.values, dimensions, compared, recording.rows.frames);
  for (int s : stretch) EXPECT_EQ(s, -1);
}

TEST(ReplayedSound, RunsOfAVoiceAlternateAndCopiesKeepTheHalfOfTheFirst) {
  // Voices 0 and 1 in turn, runs of two rows; no replayed sound.
  const std::vector<int> voice = {0, 0, 1, 1, -1, 0, 0, 1, 1, 0, 0};
  const std::vector<int> none(voice.size(), -1);
  EXPECT_EQ(replayed_sound::alternatingHalves(voice, none), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1}));

  // Rows 5 and 9 replay row 0: they take row 0's half, and the rest of
  // their runs their runs' own.
  std::vector<int> replayed = none;
  replayed[0] = replayed[5] = replayed[9] = 0;
  const auto half = replayed_sound::alternatingHalves(voice, replayed);
  EXPECT_EQ(half[0], half[5]);
  EXPECT_EQ(half[0], half[9]);
  EXPECT_EQ(half, (std::vector<int>{1, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace dedava
