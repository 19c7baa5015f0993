// The hot path of recorder matching: every camera chunk against the whole
// recorder, in single precision. Chunk spectra are made once per call,
// recorder band spectra once per segment and shared by all chunks, bands are
// summed in the frequency domain before one inverse transform per chunk and
// segment, and per chunk only running sums and one maximum per 50 lags are
// kept, never the full correlation.
#include "audiosync/audio_sync_dsp.h"
#include "runtime/parallel_loop.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace dedava {
namespace {

constexpr std::int64_t blockLags = 50;

struct ComplexBuffer {
  std::vector<float> re, im;
  explicit ComplexBuffer(std::size_t n = 0) : re(n, 0.0f), im(n, 0.0f) {}
};

// Running statistics of one chunk over all lags.
struct ChunkTally {
  // Doubles, because summing single-precision values over a long recorder would lose the small
  // ones.
  double sum = 0, sumOfSquares = 0;
  std::vector<float> blockMaximum;
  std::vector<std::int64_t> blockLag;
};

// Y += conj(C)·X over all bins.
void accumulateConjugateProduct(ComplexBuffer& y, const ComplexBuffer& c, const ComplexBuffer& x) {
  const std::size_t n = y.re.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Conjugating the chunk's spectrum turns the product into a correlation rather than a
    // convolution. The transform is linear, so bands added here come out as the sum of their
    // correlations.
    y.re[i] += c.re[i] * x.re[i] + c.im[i] * x.im[i];
    y.im[i] += c.re[i] * x.im[i] - c.im[i] * x.re[i];
  }
}

// Divides each bin by its magnitude raised to whitening: with 0.5 a bin of magnitude 100 shrinks
// to 10, and with 1 little but the phase is left. Epsilon keeps an empty bin from becoming 0/0.
void whiten(ComplexBuffer& y, double whitening) {
  if (whitening <= 0) return;
  const auto exponent = static_cast<float>(whitening);
  const float epsilon = 1e-9f;
  for (std::size_t i = 0; i < y.re.size(); ++i) {
    float weight = std::pow(std::sqrt(y.re[i] * y.re[i] + y.im[i] * y.im[i]) + epsilon, exponent);
    y.re[i] /= weight;
    y.im[i] /= weight;
  }
}

std::optional<AudioSyncDSP::LagPeak> peakOf(const ChunkTally& tally, std::int64_t lags, std::int64_t overhang,
                                           std::int64_t guard) {
  double mean = tally.sum / static_cast<double>(lags);
  // Rounding can push the variance just below zero, and the clamp keeps the root from turning into
  // not-a-number. A flat correlation has no peak to measure and gives no result.
  double sd = std::sqrt(std::max(0.0, tally.sumOfSquares / static_cast<double>(lags) - mean * mean));
  if (sd <= 1e-9) return std::nullopt;
  std::size_t peakBlock = 0;
  for (std::size_t j = 1; j < tally.blockMaximum.size(); ++j)
    if (tally.blockMaximum[j] > tally.blockMaximum[peakBlock]) peakBlock = j;
  const std::int64_t peakLag = tally.blockLag[peakBlock];
  std::optional<float> runnerUp;
  for (std::size_t j = 0; j < tally.blockMaximum.size(); ++j) {
    auto blockStart = static_cast<std::int64_t>(j) * blockLags;
    // Skips each block that touches the guard zone, so the flank of the main peak can't count as
    // its rival. With the peak at 1020 and a guard of 100, blocks starting at 900 to 1100 are left
    // out. If no block remains, the runner-up's z is 0.
    if (blockStart + blockLags > peakLag - guard && blockStart <= peakLag + guard) continue;
    if (!runnerUp || tally.blockMaximum[j] > *runnerUp) runnerUp = tally.blockMaximum[j];
  }
  double z = (static_cast<double>(tally.blockMaximum[peakBlock]) - mean) / sd;
  double runnerUpZ = runnerUp ? (static_cast<double>(*runnerUp) - mean) / sd : 0.0;
  // Lag 0 inside the tally stands for a chunk starting overhang frames before the recorder, hence
  // the subtraction.
  return AudioSyncDSP::LagPeak{peakLag - overhang, z, runnerUpZ};
}

}  // namespace

std::vector<std::optional<AudioSyncDSP::LagPeak>> AudioSyncDSP::bandCorrelationPeaks(
    const std::vector<float>& recorder, std::int64_t recorderFrames, const std::vector<std::vector<float>>& chunks,
    std::int64_t chunkLength, int bandCount, std::int64_t overhang, double whitening, std::int64_t guardLags) {
  if (chunks.empty()) return {};
  const std::int64_t length = chunkLength;
  // At most length - 1, so at least one chunk frame still overlaps the recorder. For 1000 recorder
  // frames, a length of 200 and an overhang of 50 there are 901 lags, from -50 to 850.
  const std::int64_t hang = std::max<std::int64_t>(0, std::min(length - 1, overhang));
  const std::int64_t lags = recorderFrames - length + 1 + 2 * hang;
  std::vector<std::optional<LagPeak>> peaks(chunks.size());
  const std::int64_t bands = bandCount;
  if (length < 1 || lags < 1 || bands < 1) return peaks;
  for (const auto& chunk : chunks)
    if (static_cast<std::int64_t>(chunk.size()) < bands * length ||
        static_cast<std::int64_t>(recorder.size()) < bands * recorderFrames)
      throw std::invalid_argument("Band correlation needs bandCount × length values per chunk and recorder.");

  const auto size = static_cast<std::int64_t>(std::max<std::size_t>(
      16384, std::bit_ceil(static_cast<std::size_t>(2 * length))));
  // The transform wraps around, so only the first size - length + 1 outputs of a segment are true
  // lags, and the next segment starts right after them. A length of 3000 gives size 16384 and step
  // 13385.
  const std::int64_t step = size - length + 1;

  // Every chunk, band and recorder band is transformed and tallied on its
  // own, so they are shared among threads.
  const int threads = ParallelLoop::threadsFor(chunks.size() * static_cast<std::size_t>(bands));
  std::vector<std::vector<ComplexBuffer>> chunkSpectra(chunks.size(),
                                                       std::vector<ComplexBuffer>(static_cast<std::size_t>(bands)));
  ParallelLoop::forEachIndex(chunks.size() * static_cast<std::size_t>(bands), threads, [&](std::size_t index) {
    const std::size_t c = index / static_cast<std::size_t>(bands);
    const auto b = static_cast<std::int64_t>(index % static_cast<std::size_t>(bands));
    ComplexBuffer spectrum(static_cast<std::size_t>(size));
    std::copy_n(chunks[c].begin() + b * length, length, spectrum.re.begin());
    fftSplitFloat(spectrum.re, spectrum.im, false);
    chunkSpectra[c][static_cast<std::size_t>(b)] = std::move(spectrum);
  });

  const auto blockCount = static_cast<std::size_t>((lags + blockLags - 1) / blockLags);
  std::vector<ChunkTally> tallies(chunks.size());
  for (auto& tally : tallies) {
    // Lowest float, so that a block whose values are all negative still records its maximum and
    // lag.
    tally.blockMaximum.assign(blockCount, -std::numeric_limits<float>::max());
    tally.blockLag.assign(blockCount, 0);
  }

  std::vector<ComplexBuffer> recorderSpectra(static_cast<std::size_t>(bands));
  for (std::int64_t segment = 0; segment < lags; segment += step) {
    ParallelLoop::forEachIndex(static_cast<std::size_t>(bands), threads, [&](std::size_t b) {
      ComplexBuffer& x = recorderSpectra[b];
      x.re.assign(static_cast<std::size_t>(size), 0.0f);
      x.im.assign(static_cast<std::size_t>(size), 0.0f);
      const float* band = recorder.data() + static_cast<std::int64_t>(b) * recorderFrames;
      for (std::int64_t j = 0; j < size; ++j) {
        std::int64_t frame = segment + j - hang;
        // Frames before the start or past the end stay zero, which is what lets a chunk overhang
        // the recorder.
        if (frame >= 0 && frame < recorderFrames) x.re[j] = band[frame];
      }
      fftSplitFloat(x.re, x.im, false);
    });
    // The last segment may have fewer lags left than step; reading on would count lags that do not
    // exist and overrun the blocks.
    const std::int64_t valid = std::min(lags - segment, step);
    ParallelLoop::forEachIndex(chunks.size(), threads, [&](std::size_t c) {
      ComplexBuffer sum(static_cast<std::size_t>(size));
      for (std::int64_t b = 0; b < bands; ++b) accumulateConjugateProduct(sum, chunkSpectra[c][b], recorderSpectra[b]);
      whiten(sum, whitening);
      fftSplitFloat(sum.re, sum.im, true);
      // Each index writes to its own tally, so the threads need no lock here.
      ChunkTally& tally = tallies[c];
      for (std::int64_t j = 0; j < valid; ++j) {
        float value = sum.re[j];
        std::int64_t lag = segment + j;
        tally.sum += value;
        tally.sumOfSquares += static_cast<double>(value) * value;
        auto block = static_cast<std::size_t>(lag / blockLags);
        if (value > tally.blockMaximum[block]) {
          tally.blockMaximum[block] = value;
          tally.blockLag[block] = lag;
        }
      }
    });
  }
  for (std::size_t c = 0; c < chunks.size(); ++c) peaks[c] = peakOf(tallies[c], lags, hang, guardLags);
  return peaks;
}

}  // namespace dedava
