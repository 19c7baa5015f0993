#include "speechkit/energy_voice_activity.h"
#include "speechkit/speaker_activity_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

std::vector<float> unit(std::vector<float> v) {
  double norm = 0;
  for (float x : v) norm += x * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

TEST(SpanClustering, JoinsCloseVectorsUpToTheLimit) {
  const std::vector<std::vector<float>> vectors = {unit({1, 0, 0}),     unit({1, 0.1f, 0}), unit({0, 1, 0}),
                                                   unit({0.1f, 1, 0}), unit({0, 0, 1}),    unit({1, 0.05f, 0})};
  struct Case {
    double similarity;
    int maxClusters;
    std::vector<int> labels;
  };
  for (const auto& c : std::vector<Case>{{0.9, 4, {0, 0, 1, 1, 2, 0}},
                                         {0.9, 2, {0, 0, 0, 0, 1, 0}},  // the two near groups before the far vector
                                         {0.9, 1, {0, 0, 0, 0, 0, 0}},
                                         {-1.0, 4, {0, 0, 0, 0, 0, 0}},
                                         {1.1, 6, {0, 1, 2, 3, 4, 5}}}) {
    EXPECT_EQ(SpanClusterActivityModel::cluster(vectors, c.similarity, c.maxClusters), c.labels)
        << c.similarity << " " << c.maxClusters;
  }
  EXPECT_TRUE(SpanClusterActivityModel::cluster({}, 0.5, 4).empty());
}

// Two "voices" told apart by pitch: the test's embedding is the sign pattern
// of the zero-crossing rate, so each tone is one direction.
TEST(SpanClusterActivity, FramesOfEachToneGoToTheirOwnSlot) {
  auto embedding = [](std::span<const float> samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    double rate = static_cast<double>(crossings) / static_cast<double>(samples.size());
    return rate > 0.06 ? std::vector<float>{0, 1} : std::vector<float>{1, 0};
  };
  SpanClusterActivityModel model(std::make_shared<EnergyVoiceActivityDetector>(), embedding);
  EXPECT_EQ(model.identity(), "span-cluster-activity-v1");
  EXPECT_EQ(model.slotCount(), 4);
  // 1 s silence, 3 s low tone, 1 s silence, 3 s high tone, 1 s silence.
  std::vector<float> window(9 * 16000, 0.0f);
  for (std::size_t i = 16000; i < 4 * 16000; ++i) window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * i / 16000.0));
  for (std::size_t i = 5 * 16000; i < 8 * 16000; ++i) window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 900 * i / 16000.0));
  auto output = model.run(window);
  ASSERT_EQ(output.frames, 900);
  ASSERT_EQ(output.probabilities.size(), 900u * 4);
  auto p = [&](int frame, int slot) { return output.probabilities[frame * 4 + slot]; };
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(p(50, slot), 0.0f) << slot;
  EXPECT_GT(p(250, 0), 0.9f);
  EXPECT_LT(p(250, 1), 0.1f);
  EXPECT_GT(p(650, 1), 0.9f);
  EXPECT_LT(p(650, 0), 0.1f);
  EXPECT_EQ(p(650, 2), 0.0f);
  for (float v : output.probabilities) EXPECT_TRUE(v >= 0 && v <= 1);

  auto silent = model.run(std::vector<float>(16000 + 100, 0.0f));
  EXPECT_EQ(silent.frames, 100);
  for (float v : silent.probabilities) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace dedava
