/*
 * Reduces slot probabilities to one byte per frame, then moves those bytes between slots by
 * comparing Gaussian log likelihoods summed over a sliding stretch of frames. The result of the
 * first step feeds the second, and both mark a frame without a winner by the same sentinel, so
 * such frames pass through untouched. A pass fits its voices from the current winners, builds
 * prefix sums of the scores and writes its choices into a copy, so no decision sees another one of
 * the same pass.
 */
#include "speakers/frame_winners.h"

#include "speakers/window_voice_linker.h"
#include "speechkit/span_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace dedava {

// The probabilities lie frame by frame: with 4 slots, frame 3 reads entries 12 to 15. The span's
// length is not checked here, so the caller must supply at least frames * slots values and a frame
// count that is not negative.
std::vector<std::uint8_t> frameWinners(std::span<const float> probabilities, std::int64_t frames, int slots,
                                       float threshold) {
  std::vector<std::uint8_t> winners(static_cast<std::size_t>(frames), WindowVoiceLinker::noWinner);
  for (std::int64_t f = 0; f < frames; ++f) {
    const int winner = span_clustering::winningSlot(probabilities.data() + f * slots, slots, threshold);
    if (winner >= 0) winners[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(winner);
  }
  return winners;
}

std::vector<std::uint8_t> resegmented(std::vector<std::uint8_t> winners, const VoiceFeatures::Frames& frames) {
  constexpr int passes = 2;
  constexpr std::int64_t halfStretch = 100;  // frames on either side
  constexpr std::size_t leastFrames = 100;
  constexpr double leastGainPerFrame = 0.2;
  // The two lengths may differ; winners past the shorter one are returned as they came.
  const std::size_t count = std::min(winners.size(), frames.count);
  if (count == 0) return winners;
  constexpr std::size_t dims = VoiceFeatures::cepstra;
  float loudest = 0;
  for (std::size_t f = 0; f < count; ++f) loudest = std::max(loudest, frames.energy[f]);
  // The threshold is relative to the loudest frame, so it follows the recording's level. When
  // every energy is 0 the threshold is 0 as well and every frame counts as sounding.
  auto sounding = [&](std::size_t f) { return frames.energy[f] >= loudest * VoiceFeatures::quietShare; };
  for (int pass = 0; pass < passes; ++pass) {
    std::map<int, std::pair<std::vector<double>, std::vector<double>>> moments;  // slot: sums, squares
    std::map<int, std::size_t> counts;
    for (std::size_t f = 0; f < count; ++f) {
      if (winners[f] == WindowVoiceLinker::noWinner || !sounding(f)) continue;
      auto& [sum, squares] = moments[winners[f]];
      sum.resize(dims, 0.0);
      squares.resize(dims, 0.0);
      const float* row = frames.cepstra.data() + f * dims;
      for (std::size_t d = 0; d < dims; ++d) sum[d] += row[d], squares[d] += static_cast<double>(row[d]) * row[d];
      ++counts[winners[f]];
    }
    std::vector<int> slots;
    std::vector<std::vector<double>> means, precisions;
    std::vector<double> constants;
    for (const auto& [slot, moment] : moments) {
      const double n = static_cast<double>(counts[slot]);
      if (counts[slot] < leastFrames) continue;
      std::vector<double> mean(dims), precision(dims);
      double constant = 0;
      for (std::size_t d = 0; d < dims; ++d) {
        mean[d] = moment.first[d] / n;
        // Variance is the mean square minus the squared mean: values 1 and 3 give 5 - 4 = 1. The
        // floor keeps the reciprocal and the logarithm finite when a coefficient hardly varies or
        // rounding takes the difference below 0.
        const double variance = std::max(1e-6, moment.second[d] / n - mean[d] * mean[d]);
        precision[d] = 1 / variance;
        // The term with 2 pi is left out because it is the same for each voice and cancels when
        // scores are compared.
        constant -= 0.5 * std::log(variance);
      }
      slots.push_back(slot);
      means.push_back(std::move(mean));
      precisions.push_back(std::move(precision));
      constants.push_back(constant);
    }
    // With fewer than two fitted voices there is nothing to compare; in the second pass this keeps
    // what the first one moved.
    if (slots.size() < 2) return winners;
    // Per frame and voice the log likelihood; 0 where the frame is silent.
    std::vector<std::vector<double>> scores(slots.size(), std::vector<double>(count + 1, 0.0));  // prefix sums
    for (std::size_t v = 0; v < slots.size(); ++v) {
      for (std::size_t f = 0; f < count; ++f) {
        double score = 0;
        if (winners[f] != WindowVoiceLinker::noWinner && sounding(f)) {
          const float* row = frames.cepstra.data() + f * dims;
          score = constants[v];
          for (std::size_t d = 0; d < dims; ++d) {
            const double difference = row[d] - means[v][d];
            score -= 0.5 * difference * difference * precisions[v][d];
          }
        }
        scores[v][f + 1] = scores[v][f] + score;
      }
    }
    std::vector<std::size_t> sounded(count + 1, 0);  // prefix counts of the frames scored
    for (std::size_t f = 0; f < count; ++f) {
      sounded[f + 1] = sounded[f] + (winners[f] != WindowVoiceLinker::noWinner && sounding(f) ? 1 : 0);
    }
    std::vector<std::uint8_t> next = winners;
    for (std::size_t f = 0; f < count; ++f) {
      if (winners[f] == WindowVoiceLinker::noWinner) continue;
      // Frame 250 is judged on frames 150 to 350, frame 30 on 0 to 130. The subtraction is signed
      // because an unsigned one would wrap around near the start.
      const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(f) - halfStretch));
      const auto to = std::min(count, f + static_cast<std::size_t>(halfStretch) + 1);
      double best = -std::numeric_limits<double>::infinity();
      std::optional<double> current;
      std::uint8_t choice = winners[f];
      for (std::size_t v = 0; v < slots.size(); ++v) {
        const double score = scores[v][to] - scores[v][from];
        if (slots[v] == winners[f]) current = score;
        if (score > best) best = score, choice = static_cast<std::uint8_t>(slots[v]);
      }
      const double leastGain = leastGainPerFrame * static_cast<double>(sounded[to] - sounded[from]);
      // With 150 scored frames in the stretch, a rival must lead by more than 30 nats. A frame
      // whose own slot was not fitted has no score to defend and goes to the best fitted voice
      // without any margin.
      if (!current || best - *current > leastGain) next[f] = choice;
    }
    winners = std::move(next);
  }
  return winners;
}

}  // namespace dedava
