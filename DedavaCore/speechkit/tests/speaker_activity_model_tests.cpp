#include "speechkit/energy_voice_activity.h"
#include "speechkit/speaker_activity_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>

namespace dedava {
namespace {

std::vector<float> unit(std::vector<float> v) {
  double norm = 0;
  for (float x : v) norm += x * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// The slots that win a frame of sound.
int slotsUsed(const SpanClusterActivityModel& model, std::span<const float> window,
              const SpeakerActivityModel::WindowContext& context) {
  auto output = model.run(window, context);
  std::set<int> used;
  for (std::int64_t f = 0; f < output.frames; ++f) {
    const float* p = &output.probabilities[static_cast<std::size_t>(f * model.slotCount())];
    const auto best = std::max_element(p, p + model.slotCount());
    if (*best > 0) used.insert(static_cast<int>(best - p));
  }
  return static_cast<int>(used.size());
}

// 1 s silence, 3 s of 300 Hz, 1 s silence, 3 s of 900 Hz, 1 s silence.
std::vector<float> twoTones() {
  std::vector<float> window(9 * 16000, 0.0f);
  for (std::size_t i = 16000; i < 4 * 16000; ++i) window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * i / 16000.0));
  for (std::size_t i = 5 * 16000; i < 8 * 16000; ++i) window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 900 * i / 16000.0));
  return window;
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

// The closest pair, searched over every pair of living clusters each time,
// the first in row order on a tie; labels numbered as the model numbers them.
std::vector<int> clusteredByFullSearch(const std::vector<std::vector<float>>& vectors, double joinSimilarity,
                                       int maxClusters, SpanClusterActivityModel::Linkage linkage) {
  const std::size_t n = vectors.size();
  auto dotted = [](const std::vector<double>& x, const std::vector<double>& y) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t d = 0; d < x.size(); ++d) xy += x[d] * y[d], xx += x[d] * x[d], yy += y[d] * y[d];
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  std::vector<std::vector<double>> sums;
  for (const auto& v : vectors) sums.emplace_back(v.begin(), v.end());
  std::vector<std::vector<double>> similarity(n, std::vector<double>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double sum = 0;
      for (std::size_t d = 0; d < vectors[i].size(); ++d) sum += static_cast<double>(vectors[i][d]) * vectors[j][d];
      similarity[i][j] = similarity[j][i] = sum;
    }
  }
  std::vector<std::size_t> size(n, 1), root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  std::vector<bool> alive(n, true);
  for (std::size_t clusters = n; clusters > 1; --clusters) {
    double best = -std::numeric_limits<double>::infinity();
    std::size_t a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (alive[i] && alive[j] && similarity[i][j] > best) best = similarity[i][j], a = i, b = j;
      }
    }
    if (best < joinSimilarity && clusters <= static_cast<std::size_t>(std::max(1, maxClusters))) break;
    for (std::size_t d = 0; d < sums[a].size(); ++d) sums[a][d] += sums[b][d];
    for (std::size_t k = 0; k < n; ++k) {
      if (!alive[k] || k == a || k == b) continue;
      similarity[a][k] = similarity[k][a] =
          linkage == SpanClusterActivityModel::Linkage::centroid
              ? dotted(sums[a], sums[k])
              : (size[a] * similarity[a][k] + size[b] * similarity[b][k]) / static_cast<double>(size[a] + size[b]);
    }
    size[a] += size[b];
    alive[b] = false;
    for (auto& r : root) r = r == b ? a : r;
  }
  std::vector<int> labels(n), numberOfRoot(n, -1);
  int next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (numberOfRoot[root[i]] < 0) numberOfRoot[root[i]] = next++;
    labels[i] = numberOfRoot[root[i]];
  }
  return labels;
}

// Seeded sets of unit vectors, some of whole-number directions so that
// similarities tie, clustered as a search over every pair clusters them.
TEST(SpanClustering, JoinsThePairsAFullSearchJoins) {
  std::mt19937 generator(20241216);
  std::normal_distribution<float> normal;
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 1 + generator() % 60, dimension = 2 + generator() % 6;
    const bool ties = round % 2 == 1;
    std::vector<std::vector<float>> vectors(count, std::vector<float>(dimension));
    for (auto& v : vectors) {
      for (float& x : v) x = ties ? static_cast<float>(static_cast<int>(generator() % 3) - 1) : normal(generator);
      if (std::all_of(v.begin(), v.end(), [](float x) { return x == 0; })) v[0] = 1;
      v = unit(v);
    }
    const double join = std::vector<double>{-1.0, 0.0, 0.3, 0.8, 1.1}[round % 5];
    const int most = 1 + static_cast<int>(generator() % 5);
    for (auto linkage : {SpanClusterActivityModel::Linkage::average, SpanClusterActivityModel::Linkage::centroid}) {
      EXPECT_EQ(SpanClusterActivityModel::cluster(vectors, join, most, linkage),
                clusteredByFullSearch(vectors, join, most, linkage))
          << "round " << round;
    }
  }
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
  auto output = model.run(twoTones());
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

// A speaker count given by the caller decides how many slots the window's
// spans fill, whatever the clustering would have found on its own: three
// tones that the clustering joins into one voice, or one tone whose spans are
// split into two slots.
TEST(SpanClusterActivity, SpeakerCountDecidesTheSlots) {
  auto embedding = [](std::span<const float> samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const double rate = static_cast<double>(crossings) / static_cast<double>(samples.size());
    return unit({1.0f, static_cast<float>(2 * rate)});  // every tone close to every other
  };
  SpanClusterActivityModel model(std::make_shared<EnergyVoiceActivityDetector>(), embedding);
  // 1 s silence, then 3 s each of 300, 900 and 2700 Hz with 1 s of silence after each.
  std::vector<float> window(13 * 16000, 0.0f);
  for (int tone = 0; tone < 3; ++tone) {
    const double hertz = 300 * std::pow(3, tone);
    for (std::size_t i = (1 + 4 * tone) * 16000; i < (4 + 4 * tone) * 16000u; ++i) {
      window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hertz * i / 16000.0));
    }
  }
  struct Case {
    std::optional<int> speakerCount;
    int slotsUsed;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 1}, {1, 1}, {2, 2}, {3, 3}}) {
    EXPECT_EQ(slotsUsed(model, window, {c.speakerCount}), c.slotsUsed) << (c.speakerCount ? *c.speakerCount : 0);
  }
}

// Where the window is the whole recording, or a part of it long enough, the
// penalty decides how many speakers there are: two tones whose embeddings
// differ a little are one speaker there, two that differ clearly are two. In
// a shorter part of the recording the clustering keeps the little
// difference, and the linking of the windows decides.
TEST(SpanClusterActivity, PenaltyDecidesTheCountOfAWholeRecordingOrALongPart) {
  struct Case {
    double highToneAngleDegrees;  // between the two tones' embeddings
    bool isWholeRecording;
    double longPartWindowSeconds;  // the window is 9 s long
    int slotsUsed;
  };
  const std::vector<Case> cases{{30, true, 0, 1}, {30, false, 0, 2},  {30, false, 9, 1},
                                {30, false, 10, 2}, {90, true, 0, 2}, {90, false, 9, 2}};
  for (const auto& c : cases) {
    const double angle = c.highToneAngleDegrees * M_PI / 180;
    auto embedding = [angle](std::span<const float> samples) {
      int crossings = 0;
      for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
      const double rate = static_cast<double>(crossings) / static_cast<double>(samples.size());
      return rate > 0.06 ? std::vector<float>{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))}
                         : std::vector<float>{1, 0};
    };
    auto settings = SpanClusterActivityModel::Settings::bySimilarityOnly();
    settings.counting = SpanClusterActivityModel::Settings::Counting::byPenalty;
    settings.clusterSimilarity = 0.99;
    settings.speakerPenalty = 0.5;
    settings.secondSpeakerPenalty = 0.5;
    settings.longPartWindowSeconds = c.longPartWindowSeconds;
    SpanClusterActivityModel model(std::make_shared<EnergyVoiceActivityDetector>(), embedding, settings);
    EXPECT_EQ(slotsUsed(model, twoTones(), {std::nullopt, c.isWholeRecording}), c.slotsUsed)
        << c.highToneAngleDegrees << (c.isWholeRecording ? " whole" : " part") << " " << c.longPartWindowSeconds;
  }
}

// Given a measure of how well voices explain the sound, a whole recording
// settles its spans into two, three, ... speakers and keeps each count only
// while its voices gain enough over one speaker fewer; a second speaker
// also has to stand apart in the spans as the penalty asks. Measured on too
// few frames, the gains say nothing and the penalty decides.
TEST(SpanClusterActivity, VoiceGainsDecideTheCountOfAWholeRecording) {
  // 1 s silence, then 3 s each of 300, 900 and 2700 Hz, each followed by 1 s silence.
  std::vector<float> window(13 * 16000, 0.0f);
  for (int t = 0; t < 3; ++t) {
    const double hertz = 300 * std::pow(3, t);
    for (auto i = static_cast<std::size_t>(1 + 4 * t) * 16000; i < static_cast<std::size_t>(4 + 4 * t) * 16000; ++i) {
      window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0));
    }
  }
  struct Case {
    double angleDegrees;         // between the tones' embeddings, one after the other
    std::vector<double> gains;   // per frame, for two, three and four speakers
    std::size_t frames;          // measured
    int slotsUsed;
    std::size_t measuredCounts;
  };
  // Over 10,000 frames a second speaker has to gain 0.001 per frame, a third
  // 0.002 more. The spans of tones 10 degrees apart do not carry a second
  // speaker; measured on 100 frames the gains say nothing, and the penalty
  // settles the tones 60 degrees apart as two speakers.
  const std::vector<Case> cases{
      {60, {0.01, 0.011, 0.012}, 10000, 2, 2}, {60, {0.0005, 0.01, 0.02}, 10000, 1, 1},
      {60, {0.01, 0.013, 0.014}, 10000, 3, 3}, {10, {0.01, 0.013, 0.014}, 10000, 1, 1},
      {60, {0.0, 0.0, 0.0}, 100, 2, 1},        {10, {0.01, 0.013, 0.014}, 100, 1, 1}};
  for (const auto& c : cases) {
    const double angle = c.angleDegrees * M_PI / 180;
    auto embedding = [angle](std::span<const float> samples) {
      int crossings = 0;
      for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
      const double rate = static_cast<double>(crossings) / static_cast<double>(samples.size());
      const double turn = rate < 0.06 ? 0 : rate < 0.2 ? angle : 2 * angle;
      return std::vector<float>{static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))};
    };
    auto settings = SpanClusterActivityModel::Settings::bySimilarityOnly();
    settings.counting = SpanClusterActivityModel::Settings::Counting::byVoiceGains;
    settings.clusterSimilarity = 0.99;
    settings.speakerPenalty = 0.5;
    settings.secondSpeakerPenalty = 0.5;
    settings.shortSecondSpeakerPenalty = 0.5;
    settings.speakerGainPenalty = 1;
    settings.furtherSpeakerGainFactor = 2;
    settings.leastGainFrames = 1000;
    std::vector<std::vector<int>> measured;
    auto gains = [&](std::span<const float>, const SpeakerActivityModel::WindowContext&) {
      return [&](const std::vector<int>& labels) {
        measured.push_back(labels);
        return VoiceMixture::Gain{c.gains[std::min(measured.size(), c.gains.size()) - 1], c.frames};
      };
    };
    SpanClusterActivityModel::SpanEmbedding spanEmbedding = embedding;
    SpanClusterActivityModel model(
        std::make_shared<EnergyVoiceActivityDetector>(),
        [spanEmbedding](std::span<const float> samples, const std::vector<SpanClusterActivityModel::Span>& spans,
                        const SpeakerActivityModel::WindowContext&) {
          std::vector<std::vector<float>> embeddings;
          for (auto [start, end] : spans) embeddings.push_back(spanEmbedding(samples.subspan(start, end - start)));
          return embeddings;
        },
        settings, gains);
    const std::string name = std::to_string(c.angleDegrees) + " degrees, " + std::to_string(c.gains[0]) + " over " +
                             std::to_string(c.frames);
    EXPECT_EQ(slotsUsed(model, window, {std::nullopt, true}), c.slotsUsed) << name;
    // Counts are measured only while they are kept: two always, three only
    // after two. A labelling names each 10 ms frame: none in the quiet; with
    // two speakers the low and the high tone apart, with three every tone
    // its own.
    ASSERT_EQ(measured.size(), c.measuredCounts) << name;
    ASSERT_EQ(measured[0].size(), window.size() / 160) << name;
    EXPECT_EQ(measured[0][50], -1) << name;
    EXPECT_NE(measured[0][250], measured[0][1050]) << name;
    if (measured.size() > 1) {
      EXPECT_EQ(std::set<int>({measured[1][250], measured[1][650], measured[1][1050]}).size(), 3u) << name;
    }
    // Told a count, the gains are not asked.
    measured.clear();
    EXPECT_EQ(slotsUsed(model, window, {2, true}), 2) << name;
    EXPECT_TRUE(measured.empty()) << name;
  }
}

// Told the count, a whole recording settles its spans as it does when it
// decides the count itself, only stopping at the told number: a half-second
// sound unlike both voices (a cough) joins the voice it lies closest to
// instead of taking one of the two told speakers, the two 6 s voices, that
// differ less from each other than from it, staying apart. Told three, each
// keeps its own slot.
TEST(SpanClusterActivity, ToldCountSettlesAWholeRecordingLikeTheDecidedCount) {
  // 1 s silence, 6 s of 300 Hz, 1 s silence, 6 s of 900 Hz, 1 s silence,
  // 0.5 s of 2700 Hz, 1 s silence.
  std::vector<float> window(static_cast<std::size_t>(16.5 * 16000), 0.0f);
  auto tone = [&](double from, double to, double hertz) {
    for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i) {
      window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 16000.0));
    }
  };
  tone(1, 7, 300);
  tone(8, 14, 900);
  tone(15, 15.5, 2700);
  auto embedding = [](std::span<const float> samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const double rate = static_cast<double>(crossings) / static_cast<double>(samples.size());
    if (rate < 0.06) return unit({1, 0, 0});
    if (rate < 0.2) return unit({0.5f, 0.866f, 0});
    return unit({0.3f, 0, 0.954f});
  };
  auto settings = SpanClusterActivityModel::Settings::bySimilarityOnly();
  settings.counting = SpanClusterActivityModel::Settings::Counting::byPenalty;
  settings.leastSpeakerShare = 0.1;
  settings.speakerPenalty = 0.5;
  settings.secondSpeakerPenalty = 0.5;
  settings.reassignmentPasses = 5;
  SpanClusterActivityModel model(std::make_shared<EnergyVoiceActivityDetector>(), embedding, settings);
  struct Case {
    int told;
    bool isCoughWithTheLowVoice;
    int slotsUsed;
  };
  for (const auto& c : std::vector<Case>{{2, true, 2}, {3, false, 3}}) {
    auto output = model.run(window, {c.told, true});
    auto winner = [&](double seconds) {
      const float* p = &output.probabilities[static_cast<std::size_t>(seconds * 100) * model.slotCount()];
      return static_cast<int>(std::max_element(p, p + model.slotCount()) - p);
    };
    EXPECT_NE(winner(4), winner(11)) << c.told;
    EXPECT_EQ(winner(15.25) == winner(4), c.isCoughWithTheLowVoice) << c.told;
    EXPECT_EQ(slotsUsed(model, window, {c.told, true}), c.slotsUsed) << c.told;
  }
}

}  // namespace
}  // namespace dedava
