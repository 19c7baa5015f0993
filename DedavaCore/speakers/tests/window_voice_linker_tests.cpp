#include "foundation/json_codec.h"
#include "speakers/speaker_embedder.h"
#include "speakers/vector_math.h"
#include "speakers/window_voice_linker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace dedava {
namespace {

using Turn = WindowVoiceLinker::Turn;
using Window = WindowVoiceLinker::Window;

// A unit vector with the given similarity to axis a, the rest along axis b.
std::vector<float> toward(int a, int b, double similarity = 1.0) {
  std::vector<float> v(6, 0.0f);
  v[a] = static_cast<float>(similarity);
  if (b != a) v[b] = static_cast<float>(std::sqrt(1.0 - similarity * similarity));
  return v;
}

WindowVoice voice(int window, double exclusiveSeconds, std::vector<float> embedding, int slot = 0) {
  return {window, slot, exclusiveSeconds, std::move(embedding)};
}

const DiarizationTuning tuning = DiarizationTuning::production();

// What holds whichever embedder is in use.
constexpr ClusterScore clusterScores[] = {ClusterScore::meanPairwiseSimilarity, ClusterScore::summedVoiceCosine};

TEST(WindowVoiceLinking, SpeakersAreNumberedByFirstAppearance) {
  for (const ClusterScore score : clusterScores) {
    SCOPED_TRACE(toString(score));
    EXPECT_TRUE(WindowVoiceLinker::link({}, tuning, std::nullopt, score).empty());
    // Two anchors on their own axes; two short voices alike each other only.
    std::vector<WindowVoice> voices{voice(0, 1, toward(2, 2)), voice(1, 3, toward(0, 0)), voice(2, 1, toward(2, 2)),
                                    voice(3, 3, toward(1, 1))};
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, score), (std::vector<int>{0, 1, 0, 2}));
  }
}

TEST(WindowVoiceLinking, WithoutAnchorsTheLongestAloneVoiceAnchors) {
  for (const ClusterScore score : clusterScores) {
    SCOPED_TRACE(toString(score));
    std::vector<WindowVoice> voices{voice(0, 1.0, toward(0, 1, 0.9)), voice(1, 1.5, toward(0, 0)),
                                    voice(2, 1.5, toward(0, 1, 0.41)), voice(3, 0.5, toward(0, 1, 0.39))};
    // 0.9 and 0.41 join the anchor; 0.39 does not and becomes a speaker of its own.
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, score), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, 2, score), (std::vector<int>{0, 0, 0, 0}));
  }
}

TEST(WindowVoiceLinking, VoicesOfOneWindowStayApartUnlessACountForcesThem) {
  for (const ClusterScore score : clusterScores) {
    SCOPED_TRACE(toString(score));
    std::vector<WindowVoice> anchors{voice(0, 3, toward(0, 0), 0), voice(0, 3, toward(0, 1, 0.69), 1)};
    EXPECT_EQ(WindowVoiceLinker::link(anchors, tuning, std::nullopt, score), (std::vector<int>{0, 1}));
    EXPECT_EQ(WindowVoiceLinker::link(anchors, tuning, 1, score), (std::vector<int>{0, 0}));
    EXPECT_EQ(WindowVoiceLinker::link(anchors, tuning, 0, score), (std::vector<int>{0, 0}));
    EXPECT_EQ(WindowVoiceLinker::link(anchors, tuning, -3, score), (std::vector<int>{0, 0}));

    // A short voice of window 0 below 0.7 to that window's anchor cannot join
    // the anchor's speaker; it joins the other.
    std::vector<WindowVoice> voices{voice(0, 3, toward(0, 0), 0), voice(1, 3, toward(1, 1)),
                                    voice(0, 1, toward(0, 1, 0.6), 1)};
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, score), (std::vector<int>{0, 1, 1}));
  }
}

TEST(WindowVoiceLinking, ACountAboveTheAnchorsSplitsNothing) {
  for (const ClusterScore score : clusterScores) {
    SCOPED_TRACE(toString(score));
    std::vector<WindowVoice> voices{voice(0, 3, toward(0, 0)), voice(1, 3, toward(0, 1, 0.95)),
                                    voice(2, 1, toward(2, 2)), voice(0, 1, toward(0, 1, 0.1), 1)};
    // The two anchors are alike enough to merge without a count.
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, score), (std::vector<int>{0, 0, 1, 2}));
    // With a count of 5 the anchors stay two speakers; every short voice joins
    // the most similar compatible one, or the most similar one at all.
    EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, 5, score), (std::vector<int>{0, 1, 0, 1}));
  }
}

std::vector<float> unit(std::vector<float> v) {
  float norm = 0;
  for (float x : v) norm += x * x;
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// One speaker heard in four windows: within the first two and the last two
// 0.55, between them 0.47; and a voice apart from it in the first window.
std::vector<WindowVoice> aSpeakerVaryingAcrossWindows() {
  return {voice(0, 3, unit({1, 0.5f, 0.6f, 0, 0, 0})), voice(1, 3, unit({1, 0.5f, -0.6f, 0, 0, 0})),
          voice(2, 3, unit({1, -0.5f, 0, 0.6f, 0, 0})), voice(3, 3, unit({1, -0.5f, 0, -0.6f, 0, 0})),
          voice(0, 3, toward(5, 5), 1)};
}

// The classical embedder's voices of one speaker vary from window to window:
// pairs of them are about as alike as the threshold, but the sums of its
// voices point the same way, and it stays one speaker. The voice apart from
// it stays another.
TEST(WindowVoiceLinking, ASpeakerVaryingAcrossWindowsStaysOne) {
  const ClusterScore classical = SpeakerEmbedder().network().clusterScore();
  EXPECT_EQ(classical, ClusterScore::summedVoiceCosine);
  EXPECT_EQ(WindowVoiceLinker::link(aSpeakerVaryingAcrossWindows(), tuning, std::nullopt, classical),
            (std::vector<int>{0, 0, 0, 0, 1}));
}

// Anchors of different windows whose similarities are the table's, as unit
// vectors (the rows of the table's Cholesky factor).
std::vector<WindowVoice> anchorsWithSimilarities(const std::vector<std::vector<double>>& table) {
  const std::size_t n = table.size();
  std::vector<std::vector<double>> factor(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double rest = table[i][j];
      for (std::size_t k = 0; k < j; ++k) rest -= factor[i][k] * factor[j][k];
      factor[i][j] = i == j ? std::sqrt(rest) : rest / factor[j][j];
    }
  }
  std::vector<WindowVoice> voices;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> embedding(6, 0.0f);
    for (std::size_t k = 0; k < n; ++k) embedding[k] = static_cast<float>(factor[i][k]);
    voices.push_back(voice(static_cast<int>(i), 3, std::move(embedding)));
  }
  return voices;
}

// With a trained network's voices two clusters merge by the mean similarity
// of their pairs of voices, S[i][j] / (size i × size j), the best pair
// first and only while it reaches the threshold.
TEST(WindowVoiceLinking, ClustersMergeByTheMeanSimilarityOfTheirVoicesPairs) {
  const std::vector<std::vector<double>> table{{1.00, 0.56, 0.52, 0.52},  //
                                               {0.56, 1.00, 0.00, 0.00},
                                               {0.52, 0.00, 1.00, 0.60},
                                               {0.52, 0.00, 0.60, 1.00}};
  const auto voices = anchorsWithSimilarities(table);
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = 0; j < table.size(); ++j) {
      EXPECT_NEAR(VectorMath::dot(voices[i].embedding, voices[j].embedding), table[i][j], 1e-6) << i << ", " << j;
    }
  }
  // The last two merge first (0.6); then the first with the second (0.56)
  // scores above the first with the last two (0.52 on average), and the two
  // pairs stay apart (0.26 on average).
  EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, ClusterScore::meanPairwiseSimilarity),
            (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, 2, ClusterScore::meanPairwiseSimilarity),
            (std::vector<int>{0, 0, 1, 1}));
  // The summed voices' cosine of the first and the last two is 1.04 / √3.2
  // (0.58), so there the first joins the last two instead.
  EXPECT_EQ(WindowVoiceLinker::link(voices, tuning, std::nullopt, ClusterScore::summedVoiceCosine),
            (std::vector<int>{0, 1, 0, 0}));

  // The speaker varying across windows is two speakers by the mean (0.47
  // between its halves), one by the sums.
  EXPECT_EQ(WindowVoiceLinker::link(aSpeakerVaryingAcrossWindows(), tuning, std::nullopt,
                                    ClusterScore::meanPairwiseSimilarity),
            (std::vector<int>{0, 0, 1, 1, 2}));
}

// Labels of (window, slot) → (speaker, voice), counting the calls.
struct Labels {
  std::map<std::pair<int, int>, std::pair<int, int>> table;
  std::map<std::pair<int, int>, int> calls;
  WindowVoiceLinker::Label function() {
    return [this](int window, int slot) -> std::optional<std::pair<int, int>> {
      ++calls[{window, slot}];
      auto found = table.find({window, slot});
      if (found == table.end()) return std::nullopt;
      return found->second;
    };
  }
};

std::vector<std::uint8_t> frames(std::initializer_list<std::pair<std::uint8_t, int>> runs) {
  std::vector<std::uint8_t> winners;
  for (auto [slot, count] : runs) winners.insert(winners.end(), static_cast<std::size_t>(count), slot);
  return winners;
}

void expectTurns(const std::vector<Turn>& actual, const std::vector<Turn>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].speaker, expected[i].speaker) << i;
    EXPECT_EQ(actual[i].voice, expected[i].voice) << i;
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << i;
  }
}

// Where the slots already name the recording's speakers, the same slot is
// the same speaker in every window, whatever the voices sound like, in the
// slots' order, and a slot no window has a voice for leaves no gap.
TEST(WindowVoiceLinking, SlotsThatNameSpeakersKeepTheirOrderWithoutGaps) {
  EXPECT_TRUE(WindowVoiceLinker::speakersOfSlots({}).empty());
  std::vector<WindowVoice> voices{voice(0, 3, toward(0, 0), 2), voice(0, 3, toward(1, 1), 0),
                                  voice(1, 0, toward(1, 1), 2), voice(1, 3, toward(0, 0), 3),
                                  voice(2, 3, toward(2, 2), 0)};
  EXPECT_EQ(WindowVoiceLinker::speakersOfSlots(voices), (std::vector<int>{1, 0, 1, 2, 0}));
}

TEST(WindowVoiceTurns, SilenceAndUnlabelledSlotsEndTurns) {
  Labels labels;
  labels.table = {{{0, 0}, {0, 0}}, {{0, 1}, {1, 1}}};
  std::vector<Window> windows{{10.0, frames({{0, 30}, {255, 5}, {0, 30}, {7, 5}, {1, 30}})}};
  expectTurns(WindowVoiceLinker::turns(windows, labels.function(), 0.2),
              {{0, 0, 10.0, 10.3}, {0, 0, 10.35, 10.65}, {1, 1, 10.7, 11.0}});
  EXPECT_EQ(labels.calls.size(), 3u);
  for (const auto& [key, count] : labels.calls) EXPECT_EQ(count, 1) << key.first << "/" << key.second;
}

TEST(WindowVoiceTurns, ShortTurnsAreDroppedAtTheLimit) {
  Labels labels;
  labels.table = {{{0, 0}, {0, 0}}};
  for (auto [count, expected] : std::vector<std::pair<int, std::size_t>>{{19, 0}, {20, 1}}) {
    std::vector<Window> windows{{0.0, frames({{0, count}, {255, 10}})}};
    EXPECT_EQ(WindowVoiceLinker::turns(windows, labels.function(), 0.2).size(), expected) << count;
  }
}

TEST(WindowVoiceTurns, WindowBoundariesWithinFiveMillisecondsContinueATurn) {
  Labels labels;
  labels.table = {{{0, 0}, {0, 0}}, {{1, 2}, {0, 4}}};
  std::vector<Window> joined{{0.0, frames({{0, 30}})}, {0.304, frames({{2, 30}})}};
  expectTurns(WindowVoiceLinker::turns(joined, labels.function(), 0.2), {{0, 0, 0.0, 0.604}});
  std::vector<Window> apart{{0.0, frames({{0, 30}})}, {0.306, frames({{2, 30}})}};
  expectTurns(WindowVoiceLinker::turns(apart, labels.function(), 0.2), {{0, 0, 0.0, 0.3}, {0, 4, 0.306, 0.606}});
}

TEST(WindowVoiceTurns, VoteTiesGoToTheLowestVoice) {
  Labels labels;
  labels.table = {{{0, 0}, {2, 5}}, {{0, 1}, {2, 3}}};
  std::vector<Window> windows{{0.0, frames({{0, 20}, {1, 20}})}};
  expectTurns(WindowVoiceLinker::turns(windows, labels.function(), 0.2), {{2, 3, 0.0, 0.4}});
}

TEST(DiarizationTuningRecord, ProductionValuesRoundTripAndBadValuesAreRefused) {
  auto production = DiarizationTuning::production();
  EXPECT_EQ(production.windowSeconds, 300);
  EXPECT_EQ(production.activityThreshold, 0.4f);
  EXPECT_EQ(DiarizationTuning::fromJson(production.toJson(), JsonPath("tuning")), production);
  auto json = production.toJson();
  json.erase("minTurnSeconds");
  try {
    DiarizationTuning::fromJson(json, JsonPath("tuning"));
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_EQ(error.path(), "tuning.minTurnSeconds");
  }
  EXPECT_NO_THROW(production.validate());
  auto empty = production;
  empty.windowSeconds = 0.005;
  EXPECT_THROW(empty.validate(), std::invalid_argument);
  // A huge finite window would overflow the count of samples per window.
  auto huge = production;
  huge.windowSeconds = 1e300;
  EXPECT_THROW(huge.validate(), std::invalid_argument);
  huge.windowSeconds = DiarizationTuning::longestWindowSeconds;
  EXPECT_NO_THROW(huge.validate());
  auto notANumber = production;
  notANumber.linkThreshold = std::nan("");
  EXPECT_THROW(notANumber.validate(), std::invalid_argument);
}

}  // namespace
}  // namespace dedava
