/*
 * Turns sound into per-frame cepstra, energy and pitch, sums up a stretch of frames as one vector
 * of statistics, and learns how to weigh such vectors so that differences between voices count and
 * variation within a voice does not. Sound goes through VoiceFeatures::frames, then statistics for
 * each stretch, then VoiceStatisticsScale::fit over the stretches of a recording, and weighed
 * applies the result to one vector. The transform plans and cosine table are made once and shared
 * by the threads, while working buffers belong to one block of frames.
 */
#include "speechkit/voice_statistics.h"

#include "foundation/fft_planner_lock.h"
#include "speechkit/fft_buffer.h"
#include "speechkit/log_mel_frames.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace dedava {

namespace {

constexpr std::size_t melBands = 40;
constexpr std::size_t cepstra = VoiceFeatures::cepstra;  // c1 to c19; c0 (loudness) says nothing about the voice
// Pitch: 40 ms frames, autocorrelation through a zero-padded transform, 60 to 400 Hz.
constexpr std::size_t pitchFrameSamples = 640;
// A transform's autocorrelation wraps around. The 640 samples plus the longest lag of 267 make
// 907, which fits in 1024, so no lag that is searched mixes with the wrapped part.
constexpr std::size_t pitchFftSize = 1024;
constexpr std::size_t pitchBins = pitchFftSize / 2 + 1;
// At 16 kHz, 400 Hz repeats every 40 samples.
constexpr std::size_t shortestLag = 40;
// 60 Hz repeats every 266.7 samples, rounded up.
constexpr std::size_t longestLag = 267;
constexpr float voicedCorrelation = 0.45f;
constexpr double pitchReferenceHertz = 150.0;
constexpr float quietShare = VoiceFeatures::quietShare;

// Running sums for the mean and standard deviation of several values at once, without keeping the
// frames. With nothing added both are 0.
struct Accumulator {
  std::vector<double> sum, squares;
  std::size_t count = 0;
  explicit Accumulator(std::size_t size) : sum(size, 0.0), squares(size, 0.0) {}
  void add(const float* values) {
    for (std::size_t i = 0; i < sum.size(); ++i) {
      sum[i] += values[i];
      squares[i] += static_cast<double>(values[i]) * values[i];
    }
    ++count;
  }
  double mean(std::size_t i) const { return count == 0 ? 0.0 : sum[i] / static_cast<double>(count); }
  double spread(std::size_t i) const {
    if (count == 0) return 0.0;
    // Rounding can push the difference slightly below zero when the values are nearly equal, and
    // the square root would then be NaN.
    return std::sqrt(std::max(0.0, squares[i] / static_cast<double>(count) - mean(i) * mean(i)));
  }
};

}  // namespace

// Read-only once built, so threads can share it. FFTW allows a plan to run on other arrays if they
// are aligned like the ones it was planned with, which is why planning and use both go through
// FftBuffer.
struct VoiceFeatures::Tables {
  LogMelFrames logMel{melBands};
  std::vector<float> cosines;  // cepstra × melBands, DCT-II
  fftwf_plan pitchForward = nullptr;
  fftwf_plan pitchBackward = nullptr;

  Tables() {
    // Starts at 1, so the first row of the table belongs to c1 and the constant c0 is left out.
    for (std::size_t c = 1; c <= cepstra; ++c) {
      for (std::size_t m = 0; m < melBands; ++m) {
        cosines.push_back(static_cast<float>(std::cos(std::numbers::pi * static_cast<double>(c) * (m + 0.5) / melBands)));
      }
    }
    // FFTW's planner is not thread-safe, so making and destroying plans takes the lock. Executing
    // a plan does not need it.
    std::lock_guard lock(fftPlannerLock());
    FftBuffer<float> real(pitchFftSize);
    FftBuffer<fftwf_complex> complex(pitchBins);
    pitchForward = fftwf_plan_dft_r2c_1d(static_cast<int>(pitchFftSize), real.data, complex.data, FFTW_ESTIMATE);
    pitchBackward = fftwf_plan_dft_c2r_1d(static_cast<int>(pitchFftSize), complex.data, real.data, FFTW_ESTIMATE);
    // The destructor does not run when a constructor throws, so a plan that was made has to be
    // destroyed here.
    if (!pitchForward || !pitchBackward) {
      for (fftwf_plan plan : {pitchForward, pitchBackward}) {
        if (plan) fftwf_destroy_plan(plan);
      }
      throw std::runtime_error("The FFT library could not plan a 1024-point transform.");
    }
  }
  ~Tables() {
    std::lock_guard lock(fftPlannerLock());
    fftwf_destroy_plan(pitchForward);
    fftwf_destroy_plan(pitchBackward);
  }

  // The pitch of one 40 ms frame in octaves above pitchReferenceHertz, or NaN
  // when the frame is not clearly periodic.
  float framePitch(std::span<const float> frame, FftBuffer<float>& signal, FftBuffer<fftwf_complex>& spectrum) const {
    // A constant offset would correlate with itself at every lag and make any frame look periodic,
    // so the mean is removed.
    double mean = 0;
    for (float s : frame) mean += s;
    mean /= static_cast<double>(frame.size());
    std::fill(signal.data, signal.data + pitchFftSize, 0.0f);
    for (std::size_t i = 0; i < frame.size(); ++i) signal.data[i] = static_cast<float>(frame[i] - mean);
    fftwf_execute_dft_r2c(pitchForward, signal.data, spectrum.data);
    for (std::size_t k = 0; k < pitchBins; ++k) {
      // The inverse transform of the power spectrum is the autocorrelation. FFTW leaves out the
      // division by the length, but only ratios to lag 0 are used, so the factor cancels.
      float power = spectrum.data[k][0] * spectrum.data[k][0] + spectrum.data[k][1] * spectrum.data[k][1];
      spectrum.data[k][0] = power;
      spectrum.data[k][1] = 0.0f;
    }
    fftwf_execute_dft_c2r(pitchBackward, spectrum.data, signal.data);
    const float* correlation = signal.data;
    constexpr float none = std::numeric_limits<float>::quiet_NaN();
    // Lag 0 is the frame's energy. A frame that is constant, and so empty once its mean is gone,
    // has no pitch.
    if (correlation[0] <= 0.0f) return none;
    std::size_t best = shortestLag;
    for (std::size_t lag = shortestLag; lag <= longestLag; ++lag) {
      // On equal peaks the shorter lag, the higher pitch, is kept. Longer lags overlap fewer
      // samples, which also favours the first period over its multiples.
      if (correlation[lag] > correlation[best]) best = lag;
    }
    if (correlation[best] < voicedCorrelation * correlation[0]) return none;
    const double hertz = static_cast<double>(VoiceFeatures::sampleRate) / static_cast<double>(best);
    // A best lag of 80 samples is 200 Hz, and log2(200 / 150) is about 0.415 octaves.
    return static_cast<float>(std::log2(hertz / pitchReferenceHertz));
  }
};

VoiceFeatures::VoiceFeatures() : tables_(std::make_unique<Tables>()) {}

// Defined here, where Tables is a complete type, as unique_ptr needs that to delete it.
VoiceFeatures::~VoiceFeatures() = default;

VoiceFeatures::Frames VoiceFeatures::frames(std::span<const float> samples) const { return frames(samples, {}); }

// Works out the frames in blocks, each writing only its own part of the preallocated results, so
// no lock is needed and the number of threads does not change the values. Pitch starts as NaN and
// is filled in where it can be measured.
VoiceFeatures::Frames VoiceFeatures::frames(std::span<const float> samples, const ParallelWork& work) const {
  Frames result;
  result.count = LogMelFrames::wholeFrames(samples.size());
  result.cepstra.assign(result.count * cepstra, 0.0f);
  result.energy.assign(result.count, 0.0f);
  result.pitch.assign(result.count, std::numeric_limits<float>::quiet_NaN());
  ParallelLoop::forEachBlock(result.count, blockFrames, work.threads, [&](std::size_t from, std::size_t to) {
    work.checkStop();
    std::vector<float> logMel((to - from) * melBands);
    tables_->logMel.frames(samples, from, to - from, logMel);
    FftBuffer<float> signal(pitchFftSize);
    FftBuffer<fftwf_complex> spectrum(pitchBins);
    for (std::size_t f = from; f < to; ++f) {
      // The log-mel rows are counted from the start of the block, the results from the start of
      // the sound.
      const float* bands = logMel.data() + (f - from) * melBands;
      float* row = result.cepstra.data() + f * cepstra;
      for (std::size_t c = 0; c < cepstra; ++c) {
        const float* cosine = tables_->cosines.data() + c * melBands;
        float sum = 0;
        for (std::size_t m = 0; m < melBands; ++m) sum += cosine[m] * bands[m];
        row[c] = sum;
      }
      const std::size_t start = f * hopSamples;
      float energy = 0;
      for (std::size_t i = start; i < start + LogMelFrames::frameSamples; ++i) energy += samples[i] * samples[i];
      result.energy[f] = energy;
      // Pitch needs 640 samples from the frame's start. Closer to the end than that, the frame
      // keeps its cepstra and energy but its pitch stays NaN.
      if (energy > 0 && start + pitchFrameSamples <= samples.size()) {
        result.pitch[f] = tables_->framePitch(samples.subspan(start, pitchFrameSamples), signal, spectrum);
      }
    }
  });
  return result;
}

// Describes frames from up to but not including to: mean and spread of each cepstrum, spread of
// its slope, then mean pitch, pitch spread and the share of frames with a pitch. With 19 cepstra
// that makes 60 values. An empty or silent range gives an empty vector, which callers must expect.
std::vector<float> VoiceFeatures::statistics(const Frames& frames, std::size_t from, std::size_t to) {
  to = std::min(to, frames.count);
  std::vector<float> result;
  if (from >= to) return result;
  // Loudness is judged within this stretch, so a quiet speaker's frames are not dropped because
  // someone else is louder elsewhere.
  const float loudest = *std::max_element(frames.energy.begin() + static_cast<std::ptrdiff_t>(from),
                                          frames.energy.begin() + static_cast<std::ptrdiff_t>(to));
  if (!(loudest > 0)) return result;
  auto carriesVoice = [&](std::size_t f) { return f >= from && f < to && frames.energy[f] >= loudest * quietShare; };
  auto row = [&](std::size_t f) { return frames.cepstra.data() + f * cepstra; };
  Accumulator shape(cepstra), motion(cepstra), pitch(1);
  std::vector<float> delta(cepstra);
  for (std::size_t f = from; f < to; ++f) {
    if (!carriesVoice(f)) continue;
    shape.add(row(f));
    // A slope is taken only where both neighbours lie in the range and carry voice, so the jump
    // into or out of a pause does not count as motion.
    if (f > from && carriesVoice(f - 1) && carriesVoice(f + 1)) {
      for (std::size_t c = 0; c < cepstra; ++c) delta[c] = (row(f + 1)[c] - row(f - 1)[c]) / 2;
      motion.add(delta.data());
    }
    if (!std::isnan(frames.pitch[f])) pitch.add(&frames.pitch[f]);
  }
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(shape.mean(c)));
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(shape.spread(c)));
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(motion.spread(c)));
  // Without any pitched frame, mean and spread are 0, the same as a steady 150 Hz. The share that
  // follows, then 0, tells the two apart.
  result.push_back(static_cast<float>(pitch.mean(0)));
  result.push_back(static_cast<float>(pitch.spread(0)));
  result.push_back(static_cast<float>(pitch.count) / static_cast<float>(shape.count));
  return result;
}

namespace {

using Matrix = std::vector<double>;  // square, row-major

// Eigenvalues and eigenvectors (as columns) of a symmetric matrix by cyclic
// Jacobi rotations.
void symmetricEigen(Matrix a, std::size_t n, std::vector<double>& values, Matrix& vectors) {
  // Starts as the identity and collects every rotation, so its columns end up as the eigenvectors.
  vectors.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) vectors[i * n + i] = 1;
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0, diagonal = 0;
    for (std::size_t i = 0; i < n; ++i) {
      diagonal += a[i * n + i] * a[i * n + i];
      for (std::size_t j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
    }
    // Done when what is left off the diagonal is negligible beside it. The limit of 60 sweeps ends
    // the work if that point is not reached.
    if (off <= 1e-22 * diagonal || off == 0) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (apq == 0) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        // The smaller of the two possible tangents, so a rotation turns by at most 45 degrees. For
        // the matrix (2, 1; 1, 2) theta is 0 and t is 1, which leaves 1 and 3 on the diagonal.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        // The rotation is applied to the columns and then to the rows. Both are needed to clear
        // the entry at p, q and keep the matrix symmetric with the same eigenvalues.
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - sn * akq;
          a[k * n + q] = sn * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - sn * aqk;
          a[q * n + k] = sn * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
          vectors[k * n + p] = c * vkp - sn * vkq;
          vectors[k * n + q] = sn * vkp + c * vkq;
        }
      }
    }
  }
  values.resize(n);
  // Values are not sorted; value i belongs to column i of vectors.
  for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
}

}  // namespace

// Until fitted, the axes are the identity and the centre is zero, so weighed passes the statistics
// through and adds the constant.
VoiceStatisticsScale::VoiceStatisticsScale()
    : centre_(VoiceFeatures::statisticCount, 0.0f),
      axes_(VoiceFeatures::statisticCount * VoiceFeatures::statisticCount, 0.0f) {
  for (std::size_t i = 0; i < VoiceFeatures::statisticCount; ++i) axes_[i * VoiceFeatures::statisticCount + i] = 1;
}

// Learns the centre and axes from a recording's stretches, with neighbours giving pairs of indices
// into statistics that are mostly the same voice. Each vector needs at least statisticCount
// values, so empty ones must be left out beforehand, and keptShare has to lie between 0 and 1.
VoiceStatisticsScale VoiceStatisticsScale::fit(const std::vector<std::vector<float>>& statistics,
                                               const std::vector<std::pair<std::size_t, std::size_t>>& neighbours,
                                               double keptShare) {
  constexpr std::size_t n = VoiceFeatures::statisticCount;
  VoiceStatisticsScale scale;
  // On an early return the axes stay zero and the constant 1, so every full vector is weighed to
  // the same result.
  std::fill(scale.axes_.begin(), scale.axes_.end(), 0.0f);
  scale.constant_ = 1;
  if (statistics.empty()) return scale;
  std::vector<double> mean(n, 0.0);
  for (const auto& values : statistics) {
    for (std::size_t i = 0; i < n; ++i) mean[i] += values[i];
  }
  for (double& m : mean) m /= static_cast<double>(statistics.size());
  for (std::size_t i = 0; i < n; ++i) scale.centre_[i] = static_cast<float>(mean[i]);
  // Fewer than three neighbour pairs cannot say how a voice varies: every
  // statistic then weighs nothing, and all stretches are alike.
  if (neighbours.size() < 3 || statistics.size() < 3) return scale;

  // How statistics vary within a voice: the covariance of neighbour
  // differences, leaving out all but the keptShare that differ least (the
  // rest are mostly changes of voice), shrunk a little towards its diagonal.
  Matrix total(n * n, 0.0), within(n * n, 0.0);
  for (const auto& values : statistics) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) total[i * n + j] += (values[i] - mean[i]) * (values[j] - mean[j]);
    }
  }
  for (double& v : total) v /= static_cast<double>(statistics.size());
  std::vector<std::vector<double>> differences;
  std::vector<double> sizes;
  for (auto [a, b] : neighbours) {
    std::vector<double> d(n);
    double size = 0;
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = static_cast<double>(statistics[a][i]) - statistics[b][i];
      // Each squared difference is divided by that statistic's variance over the recording, so a
      // statistic with large numbers does not decide alone which pairs differ least.
      size += d[i] * d[i] / (total[i * n + i] + 1e-12);
    }
    differences.push_back(std::move(d));
    sizes.push_back(size);
  }
  std::vector<double> sorted = sizes;
  std::sort(sorted.begin(), sorted.end());
  // With 11 pairs and a share of 0.5 the limit is the sixth smallest size, so six pairs are kept,
  // or more if sizes tie. At least the smallest passes, so used is not 0.
  const double limit = sorted[static_cast<std::size_t>(keptShare * static_cast<double>(sorted.size() - 1))];
  std::size_t used = 0;
  for (std::size_t k = 0; k < differences.size(); ++k) {
    if (sizes[k] > limit) continue;
    ++used;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) within[i * n + j] += differences[k][i] * differences[k][j];
    }
  }
  // The difference of two independent draws has twice the variance of one, hence the 2.
  for (double& v : within) v /= 2.0 * static_cast<double>(used);
  // Few pairs say little about how statistics vary together. With 60 statistics, 60 pairs keep 0.4
  // of each off-diagonal entry, and six or fewer keep none.
  const double shrink = std::min(1.0, 0.1 + static_cast<double>(n) / static_cast<double>(used + n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) within[i * n + j] *= 1 - shrink;
    }
    // Keeps a statistic that did not vary between neighbours from getting a variance of zero and
    // so an enormous weight.
    within[i * n + i] += 1e-9 + 1e-3 * total[i * n + i];
  }

  // Whiten the within-voice spread, then find the directions in which the
  // recording varies more than a voice does; each keeps the weight of its
  // excess spread.
  std::vector<double> withinValues, totalValues;
  Matrix withinVectors, totalVectors;
  symmetricEigen(within, n, withinValues, withinVectors);
  Matrix whitening(n * n, 0.0);  // column k: eigenvector k / sqrt(value k)
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      whitening[i * n + k] = withinVectors[i * n + k] / std::sqrt(std::max(withinValues[k], 1e-12));
    }
  }
  // Expresses the recording's covariance in whitened coordinates, as whitening transposed × total
  // × whitening.
  Matrix whitenedTotal(n * n, 0.0), temporary(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      double sum = 0;
      for (std::size_t j = 0; j < n; ++j) sum += total[i * n + j] * whitening[j * n + k];
      temporary[i * n + k] = sum;
    }
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      double sum = 0;
      for (std::size_t i = 0; i < n; ++i) sum += whitening[i * n + a] * temporary[i * n + b];
      whitenedTotal[a * n + b] = sum;
    }
  }
  symmetricEigen(whitenedTotal, n, totalValues, totalVectors);
  double noise = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // After whitening a voice varies by 1 in every direction, so only what exceeds 1 can point to
    // different voices. A value of 5 gives an excess of 4 and a weight of 2; a value of 1 or less
    // drops the direction.
    const double excess = std::max(0.0, totalValues[k] - 1);
    noise += excess;
    const double weight = std::sqrt(excess);
    // Axis k over the raw statistics: whitening × eigenvector k × weight.
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0;
      for (std::size_t j = 0; j < n; ++j) sum += whitening[i * n + j] * totalVectors[j * n + k];
      scale.axes_[k * n + i] = static_cast<float>(sum * weight);
    }
  }
  // Each kept axis carries a within-voice variance equal to its excess, so this is the root of
  // their sum. If no direction stands out, 1 keeps the weighed vector from being all zeros.
  scale.constant_ = noise > 0 ? static_cast<float>(std::sqrt(noise)) : 1.0f;
  return scale;
}

// Centres the statistics and projects them on each axis, giving one value more than there are
// statistics.
std::vector<float> VoiceStatisticsScale::weighed(std::span<const float> statistics) const {
  constexpr std::size_t n = VoiceFeatures::statisticCount;
  std::vector<float> result(n + 1, 0.0f);
  // Too short an input, such as the empty vector of a silent stretch, gives all zeros including
  // the last value, unlike any vector that could be weighed.
  if (statistics.size() < n) return result;
  std::vector<float> centred(n);
  for (std::size_t i = 0; i < n; ++i) centred[i] = statistics[i] - centre_[i];
  for (std::size_t k = 0; k < n; ++k) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += axes_[k * n + i] * centred[i];
    result[k] = sum;
  }
  result.back() = constant_;
  return result;
}

}  // namespace dedava
