// The mixture of diagonal Gaussians that measures how much better separate
// voices explain a stretch's sound than one voice does (VoiceMixture in
// voice_statistics.h).
#include "speechkit/voice_statistics.h"

#include "speechkit/replayed_sound.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace dedava {

namespace {

// The block size does not depend on the number of threads, so partial sums are cut at the same
// rows and their floating-point rounding stays the same. For example, 2500 rows give blocks 0 to
// 1000, 1000 to 2000 and 2000 to 2500.
constexpr std::size_t mixtureBlockRows = 1000;
constexpr int mixturePasses = 8;
// No component's spread falls below this share of the whole sound's.
constexpr double leastSpreadShare = 0.01;

// Log of the sum of exponentials, with the largest value taken out first so that very negative
// scores do not all underflow to zero. Two values of -1000 give -1000 + log 2, about -999.31,
// where a direct sum would give log 0. No values give minus infinity.
double logSumExp(const double* values, std::size_t count) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < count; ++i) top = std::max(top, values[i]);
  if (!std::isfinite(top)) return top;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += std::exp(values[i] - top);
  return top + std::log(sum);
}

// Calls block(from, to, b) for the blocks of mixtureBlockRows of [0, count)
// over the work's threads; b numbers the block.
template <typename Block>
void forEachRowBlock(std::size_t count, const ParallelWork& work, Block&& block) {
  const std::size_t blocks = (count + mixtureBlockRows - 1) / mixtureBlockRows;
  ParallelLoop::forEachIndex(blocks, std::max(work.threads, 1), [&](std::size_t b) {
    work.checkStop();
    block(b * mixtureBlockRows, std::min(count, (b + 1) * mixtureBlockRows), b);
  });
}

}  // namespace

VoiceMixture::VoiceMixture(const VoiceFeatures::Frames& frames, const ParallelWork& work)
    : VoiceMixture(frames, work, Options{}) {}

// Collects the sounding frames as rows of cepstra and their slopes, then fits the mixture to them
// by expectation-maximisation. The fitted model_ describes all the sound together; adapted() later
// shifts its means towards one voice or one half.
VoiceMixture::VoiceMixture(const VoiceFeatures::Frames& frames, const ParallelWork& work, Options options)
    : relevanceFrames_(options.relevanceFrames) {
  constexpr std::size_t K = components, D = dimensions, C = VoiceFeatures::cepstra;
  float loudest = 0;
  for (std::size_t f = 0; f < frames.count; ++f) loudest = std::max(loudest, frames.energy[f]);
  // The slope needs a frame on either side, so the first and last frames are left out. With fewer
  // than three frames the loop does not run.
  for (std::size_t f = 1; f + 1 < frames.count; ++f) {
    if (!(loudest > 0) || frames.energy[f] < loudest * VoiceFeatures::quietShare) continue;
    // Row r comes from frame indices_[r]. The indices rise strictly, which the moving window in
    // resegmented relies on.
    indices_.push_back(f);
    const float* before = frames.cepstra.data() + (f - 1) * C;
    const float* row = before + C;
    const float* after = row + C;
    rows_.insert(rows_.end(), row, row + C);
    for (std::size_t c = 0; c < C; ++c) rows_.push_back((after[c] - before[c]) / 2);
  }
  const std::size_t n = indices_.size();
  // There must be at least one row per component to start from. Otherwise everything is cleared
  // and the model stays unfitted, which heldOutGain recognises by the empty indices_.
  if (n < K) {
    indices_.clear();
    rows_.clear();
    return;
  }
  replayed_ = options.replays == Replays::keptTogether ? replayed_sound::replayedStretches(rows_, D, C, indices_)
                                                       : std::vector<int>(n, -1);
  std::vector<double> mean(D, 0.0), spread(D, 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t d = 0; d < D; ++d) mean[d] += rows_[r * D + d];
  }
  for (double& m : mean) m /= static_cast<double>(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t d = 0; d < D; ++d) spread[d] += (rows_[r * D + d] - mean[d]) * (rows_[r * D + d] - mean[d]);
  }
  // The floor keeps a dimension that does not vary at all from giving a zero variance, whose
  // inverse and logarithm would not be finite.
  for (double& v : spread) v = std::max(v / static_cast<double>(n), 1e-12);
  // Start: components on frames spread evenly over the stretch, each with the whole sound's spread.
  std::vector<double> weights(K, 1.0 / K), means(K * D), variances(K * D);
  for (std::size_t k = 0; k < K; ++k) {
    // Takes the middle row of each of K equal parts. With 1000 rows and 4 components these would
    // be rows 125, 375, 625 and 875. As n is at least K, no row is picked twice.
    const std::size_t r = static_cast<std::size_t>((static_cast<double>(k) + 0.5) * static_cast<double>(n) / K);
    for (std::size_t d = 0; d < D; ++d) {
      means[k * D + d] = rows_[r * D + d];
      variances[k * D + d] = spread[d];
    }
  }
  // Stores inverse variances and puts all terms that do not depend on the sound into one constant
  // per component, so scoring a row needs no logarithm or division. It must run again whenever
  // weights, means or variances change.
  auto setModel = [&] {
    model_.means = means;
    model_.precisions.assign(K * D, 0.0);
    model_.constants.assign(K, 0.0);
    for (std::size_t k = 0; k < K; ++k) {
      double constant = std::log(weights[k]);
      for (std::size_t d = 0; d < D; ++d) {
        model_.precisions[k * D + d] = 1 / variances[k * D + d];
        constant -= 0.5 * std::log(2 * std::numbers::pi * variances[k * D + d]);
      }
      model_.constants[k] = constant;
    }
  };
  setModel();
  const std::size_t blocks = (n + mixtureBlockRows - 1) / mixtureBlockRows;
  const std::size_t stride = K + 2 * K * D;  // per block: counts, sums, sums of squares
  for (int pass = 0; pass < mixturePasses; ++pass) {
    // Every block adds into its own slice, so threads share no sums and need no lock. The slices
    // start at zero in each pass.
    std::vector<double> parts(blocks * stride, 0.0);
    forEachRowBlock(n, work, [&](std::size_t from, std::size_t to, std::size_t b) {
      double* counts = parts.data() + b * stride;
      double* sums = counts + K;
      double* squares = sums + K * D;
      std::vector<double> scores(K);
      for (std::size_t r = from; r < to; ++r) {
        componentScores(model_, r, scores.data());
        const double total = logSumExp(scores.data(), K);
        const float* x = rows_.data() + r * D;
        for (std::size_t k = 0; k < K; ++k) {
          // The share of this row that component k accounts for. The shares of one row add up to
          // 1, so the counts of all components add up to about n.
          const double p = std::exp(scores[k] - total);
          counts[k] += p;
          for (std::size_t d = 0; d < D; ++d) {
            sums[k * D + d] += p * x[d];
            squares[k * D + d] += p * x[d] * x[d];
          }
        }
      }
    });
    std::vector<double> totals(stride, 0.0);
    // The slices are added in block order after the threads are done. Adding them as threads
    // finish could change the last bits from run to run.
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < stride; ++i) totals[i] += parts[b * stride + i];
    }
    for (std::size_t k = 0; k < K; ++k) {
      const double count = totals[k];
      // The floor keeps the logarithm of the weight finite when a component has lost all its rows.
      weights[k] = std::max(count, 1e-3) / static_cast<double>(n);
      // A component holding less than one row in total keeps its old mean and variance, as a
      // division by so small a count would make them meaningless.
      if (count < 1) continue;
      for (std::size_t d = 0; d < D; ++d) {
        const double m = totals[K + k * D + d] / count;
        means[k * D + d] = m;
        // Variance as the mean square less the squared mean. The lower bound also catches a result
        // that rounding made negative, and stops a component from shrinking onto a few nearly
        // equal frames.
        variances[k * D + d] = std::max(totals[K + K * D + k * D + d] / count - m * m, leastSpreadShare * spread[d]);
      }
    }
    setModel();
  }
}

// Log of weight times density for each component on row r, left unsummed so that callers can use
// both the total and the shares. The caller provides room for one score per component.
void VoiceMixture::componentScores(const Model& model, std::size_t r, double* scores) const {
  constexpr std::size_t K = components, D = dimensions;
  const float* x = rows_.data() + r * D;
  for (std::size_t k = 0; k < K; ++k) {
    const double* mean = model.means.data() + k * D;
    const double* precision = model.precisions.data() + k * D;
    double distance = 0;
    for (std::size_t d = 0; d < D; ++d) {
      const double difference = x[d] - mean[d];
      distance += difference * difference * precision[d];
    }
    scores[k] = model.constants[k] - 0.5 * distance;
  }
}

// Moves the means of the general model towards the given rows and leaves weights and variances
// alone. The stored constants therefore stay valid, as they do not contain the means. An empty
// list of rows returns the general model unchanged.
VoiceMixture::Model VoiceMixture::adapted(const std::vector<std::size_t>& rows, const ParallelWork& work) const {
  constexpr std::size_t K = components, D = dimensions;
  const std::size_t blocks = (rows.size() + mixtureBlockRows - 1) / mixtureBlockRows;
  const std::size_t stride = K + K * D;
  std::vector<double> parts(blocks * stride, 0.0);
  forEachRowBlock(rows.size(), work, [&](std::size_t from, std::size_t to, std::size_t b) {
    double* counts = parts.data() + b * stride;
    double* sums = counts + K;
    std::vector<double> scores(K);
    for (std::size_t i = from; i < to; ++i) {
      // Shares are taken under the general model, so component k keeps covering the same kind of
      // sound in every adapted model.
      componentScores(model_, rows[i], scores.data());
      const double total = logSumExp(scores.data(), K);
      const float* x = rows_.data() + rows[i] * D;
      for (std::size_t k = 0; k < K; ++k) {
        const double p = std::exp(scores[k] - total);
        counts[k] += p;
        for (std::size_t d = 0; d < D; ++d) sums[k * D + d] += p * x[d];
      }
    }
  });
  std::vector<double> totals(stride, 0.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < stride; ++i) totals[i] += parts[b * stride + i];
  }
  Model model = model_;
  for (std::size_t k = 0; k < K; ++k) {
    const double count = totals[k];
    if (!(count > 0)) continue;
    // The more rows a component has seen, the further its mean moves. If relevanceFrames_ were 10,
    // a count of 10 would go halfway to the rows' own mean and a count of 30 three quarters of the
    // way; a component without rows stays where it is.
    const double share = count / (count + relevanceFrames_);
    for (std::size_t d = 0; d < D; ++d) {
      model.means[k * D + d] = share * totals[K + k * D + d] / count + (1 - share) * model_.means[k * D + d];
    }
  }
  return model;
}

// Sum of the rows' natural-log likelihoods, a total and not a mean. Blocks are added in order for
// the same reason as in the fit.
double VoiceMixture::logLikelihood(const Model& model, const std::vector<std::size_t>& rows,
                                   const ParallelWork& work) const {
  const std::size_t blocks = (rows.size() + mixtureBlockRows - 1) / mixtureBlockRows;
  std::vector<double> parts(blocks, 0.0);
  forEachRowBlock(rows.size(), work, [&](std::size_t from, std::size_t to, std::size_t b) {
    std::vector<double> scores(components);
    for (std::size_t i = from; i < to; ++i) {
      componentScores(model, rows[i], scores.data());
      parts[b] += logSumExp(scores.data(), components);
    }
  });
  double sum = 0;
  for (double part : parts) sum += part;
  return sum;
}

// Corrects the labels in several passes: each voice gets a model adapted to its current rows, then
// each labelled row goes to the voice that best explains the sound around it. Unlabelled rows stay
// unlabelled, and a voice may lose all its rows.
std::vector<int> VoiceMixture::resegmented(std::vector<int> voice, int voices, const ParallelWork& work) const {
  // Counted in frames, not rows: a row at frame 500 is judged on the rows from frames 400 to 600,
  // so quiet frames in between shorten the evidence but do not widen the window.
  constexpr std::size_t halfStretch = 100;  // frames on either side
  const std::size_t n = indices_.size();
  for (int pass = 0; pass < resegmentationPasses; ++pass) {
    std::vector<std::vector<std::size_t>> rows(static_cast<std::size_t>(voices));
    for (std::size_t r = 0; r < n; ++r) {
      if (voice[r] >= 0) rows[static_cast<std::size_t>(voice[r])].push_back(r);
    }
    // Per voice, prefix sums of the rows' log likelihoods (0 for unlabelled rows).
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(voices), std::vector<double>(n + 1, 0.0));
    for (std::size_t v = 0; v < rows.size(); ++v) {
      // A voice without rows would get the unadapted general model and could win rows with it, so
      // it is left out here and in the comparison below.
      if (rows[v].empty()) continue;
      const Model model = adapted(rows[v], work);
      std::vector<double> scores(n, 0.0);
      forEachRowBlock(n, work, [&](std::size_t from, std::size_t to, std::size_t) {
        std::vector<double> componentLikelihoods(components);
        for (std::size_t r = from; r < to; ++r) {
          if (voice[r] < 0) continue;
          componentScores(model, r, componentLikelihoods.data());
          scores[r] = logSumExp(componentLikelihoods.data(), components);
        }
      });
      for (std::size_t r = 0; r < n; ++r) sums[v][r + 1] = sums[v][r] + scores[r];
    }
    std::vector<int> next = voice;
    // The window holds rows from up to but not including to. Both ends only move forward as r
    // grows, so a pass walks over the rows once and not once per window.
    std::size_t from = 0, to = 0;
    for (std::size_t r = 0; r < n; ++r) {
      if (voice[r] < 0) continue;
      while (indices_[from] + halfStretch < indices_[r]) ++from;
      while (to < n && indices_[to] <= indices_[r] + halfStretch) ++to;
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t v = 0; v < rows.size(); ++v) {
        if (rows[v].empty()) continue;
        // The difference of two prefix sums is the window's total, whatever its length.
        const double score = sums[v][to] - sums[v][from];
        // On equal scores the voice with the lower number wins, as only a strictly better one
        // replaces it.
        if (score > best) best = score, next[r] = static_cast<int>(v);
      }
    }
    voice = std::move(next);
  }
  return voice;
}

// Scores each half of the rows with models adapted to the other half, once with a model per voice
// and once with one model for all. The gain is the mean difference in log likelihood per labelled
// row, so above zero separate voices explain unheard sound better. When all rows have one label,
// both models come from the same rows and the gain is exactly 0.
VoiceMixture::Gain VoiceMixture::heldOutGain(std::span<const int> labels, const ParallelWork& work) const {
  Gain gain;
  if (indices_.empty()) return gain;
  std::vector<int> voice(indices_.size(), -1);
  int voices = 0;
  for (std::size_t r = 0; r < indices_.size(); ++r) {
    const std::size_t f = indices_[r];
    // Labels are given per frame. Frames past the end of labels count as unlabelled, and any value
    // below -1 becomes -1.
    voice[r] = f < labels.size() ? std::max(-1, labels[f]) : -1;
    // Room for every number up to the highest label: labels 0 and 2 give three voices, of which
    // voice 1 has no rows.
    voices = std::max(voices, voice[r] + 1);
  }
  voice = resegmented(std::move(voice), voices, work);
  // Each labelled row's half: a voice's runs alternate between the halves,
  // and every copy of a replayed stretch lies in the half of its first.
  const std::vector<int> half = replayed_sound::alternatingHalves(voice, replayed_);
  // Counted after the labels are corrected. Over the two rounds below each labelled row is tested
  // once, so this is the right divisor for the mean.
  gain.frames = static_cast<std::size_t>(std::count_if(voice.begin(), voice.end(), [](int v) { return v >= 0; }));
  if (gain.frames == 0) return gain;
  double sum = 0;
  for (int fitted = 0; fitted < 2; ++fitted) {
    std::vector<std::size_t> all;
    std::vector<std::vector<std::size_t>> fitRows(static_cast<std::size_t>(voices)),
        testRows(static_cast<std::size_t>(voices));
    for (std::size_t r = 0; r < indices_.size(); ++r) {
      if (voice[r] < 0) continue;
      if (half[r] == fitted) {
        all.push_back(r);
        fitRows[static_cast<std::size_t>(voice[r])].push_back(r);
      } else {
        testRows[static_cast<std::size_t>(voice[r])].push_back(r);
      }
    }
    const Model one = adapted(all, work);
    for (std::size_t v = 0; v < static_cast<std::size_t>(voices); ++v) {
      if (testRows[v].empty()) continue;
      // A voice that lies wholly in the tested half has no rows to fit, so it is scored with the
      // general model.
      sum += logLikelihood(adapted(fitRows[v], work), testRows[v], work) - logLikelihood(one, testRows[v], work);
    }
  }
  gain.perFrame = sum / static_cast<double>(gain.frames);
  return gain;
}

}  // namespace dedava
