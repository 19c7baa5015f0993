/*
 * Checks the signal processing against slow, direct versions of the same formulas, on noise from
 * fixed seeds. The naive functions are the reference: each spells out one definition with plain
 * loops, and a test compares the fast result with it inside a tolerance. Where two paths must
 * agree exactly, such as split against interleaved transforms or one thread against several, the
 * comparison is for equality. Other tests cut pieces out of a noise recording and expect them to
 * be found at the offset they were cut from. Two array layouts occur, frame by frame and band by
 * band, and the index expressions must keep them apart.
 */
#include "audiosync/audio_sync_dsp.h"
#include "testsupport/test_cores.h"

#include <gtest/gtest.h>


#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace dedava {
namespace {

using Complex = std::complex<double>;

std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> distribution(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}

// The textbook DFT, sign −1 forward.
std::vector<Complex> naiveDFT(const std::vector<Complex>& x, bool inverse = false) {
  // Neither direction is scaled, so after an inverse the caller must divide by the size itself.
  // The work grows with the square of the size, which is why the inputs stay small.
  const std::size_t n = x.size();
  std::vector<Complex> out(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t t = 0; t < n; ++t)
      out[k] += x[t] * std::polar(1.0, sign * 2 * std::numbers::pi * static_cast<double>(k * t) / n);
  return out;
}

// Expects b to be at least as long as a, and returns one value for each lag at which a lies wholly
// inside b: 13 against 30 samples give 18.
std::vector<float> naiveGccPhat(const std::vector<float>& a, const std::vector<float>& b) {
  // Zero padding to at least the combined length keeps the circular correlation from wrapping into
  // the lags returned; 13 + 30 = 43 becomes 64.
  std::size_t size = 1;
  while (size < a.size() + b.size()) size *= 2;
  std::vector<Complex> fa(size), fb(size);
  for (std::size_t i = 0; i < a.size(); ++i) fa[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) fb[i] = b[i];
  fa = naiveDFT(fa);
  fb = naiveDFT(fb);
  std::vector<Complex> x(size);
  for (std::size_t i = 0; i < size; ++i) {
    Complex product = fb[i] * std::conj(fa[i]);
    // Dividing by the magnitude leaves just the phase, so all bins weigh the same. Bins that are
    // practically zero are dropped, as their phase means nothing and the division would blow up.
    x[i] = std::abs(product) > 1e-12 ? product / std::abs(product) : 0.0;
  }
  x = naiveDFT(x, true);
  std::vector<float> out(b.size() - a.size() + 1);
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(x[k].real() / size);
  return out;
}

TEST(AudioSyncDSP, FFTMatchesTheTextbookTransformAndInvertsItself) {
  for (std::size_t n : {0u, 1u, 2u, 8u, 64u, 1024u}) {
    auto realPart = noise(n, 1), imaginaryPart = noise(n, 2);
    std::vector<double> re(realPart.begin(), realPart.end()), im(imaginaryPart.begin(), imaginaryPart.end());
    std::vector<Complex> input(n);
    for (std::size_t i = 0; i < n; ++i) input[i] = {re[i], im[i]};
    // Lengths 0 and 1 have to come back unchanged.
    auto expected = n < 2 ? input : naiveDFT(input);
    AudioSyncDSP::fftSplit(re, im, false);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(re[i], expected[i].real(), 1e-9) << "n=" << n << " bin " << i;
      EXPECT_NEAR(im[i], expected[i].imag(), 1e-9) << "n=" << n << " bin " << i;
    }
    // The double-precision inverse divides by n, so the round trip returns the input. The
    // single-precision one does not.
    AudioSyncDSP::fftSplit(re, im, true);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(re[i], input[i].real(), 1e-9);
      EXPECT_NEAR(im[i], input[i].imag(), 1e-9);
    }
  }
  // Six is not a power of two, which is refused instead of being padded.
  std::vector<double> odd(6), oddIm(6);
  EXPECT_THROW(AudioSyncDSP::fftSplit(odd, oddIm, false), std::invalid_argument);
}

TEST(AudioSyncDSP, InterleavedTransformGivesTheBitsOfTheSplitOne) {
  for (std::size_t n : {2u, 8u, 512u, 4096u}) {
    auto realPart = noise(n, 3), imaginaryPart = noise(n, 4);
    std::vector<double> re(realPart.begin(), realPart.end()), im(imaginaryPart.begin(), imaginaryPart.end());
    std::vector<Complex> interleaved(n);
    for (std::size_t i = 0; i < n; ++i) interleaved[i] = {re[i], im[i]};
    AudioSyncDSP::fftSplit(re, im, false);
    AudioSyncDSP::fftInterleaved(interleaved);
    for (std::size_t i = 0; i < n; ++i) {
      // Equality and not closeness: both layouts must go through the same arithmetic in the same
      // order.
      EXPECT_EQ(interleaved[i].real(), re[i]) << "n=" << n << " bin " << i;
      EXPECT_EQ(interleaved[i].imag(), im[i]) << "n=" << n << " bin " << i;
    }
  }
  std::vector<Complex> odd(6);
  EXPECT_THROW(AudioSyncDSP::fftInterleaved(odd), std::invalid_argument);
}

TEST(AudioSyncDSP, SinglePrecisionInverseIsUnscaled) {
  std::vector<float> re = noise(32, 3), im(32, 0.0f);
  const auto input = re;
  AudioSyncDSP::fftSplitFloat(re, im, false);
  AudioSyncDSP::fftSplitFloat(re, im, true);
  // Forward and back multiply the values by the length, here 32, and callers have to allow for
  // that.
  for (std::size_t i = 0; i < re.size(); ++i) EXPECT_NEAR(re[i], 32 * input[i], 1e-3);
}

TEST(AudioSyncDSP, AFailedPlanIsATypedError) {
  // The argument is the exponent: 5 stands for 2^5 = 32 points, the length of the buffers below,
  // and applies to both precisions. The last check shows that a failed plan is not remembered once
  // the setting is back at -1.
  AudioSyncDSP::failFFTPlansForTesting(5);
  std::vector<double> re(32), im(32);
  std::vector<float> floatRe(32), floatIm(32);
  EXPECT_THROW(AudioSyncDSP::fftSplit(re, im, false), AudioSyncFFTError);
  EXPECT_THROW(AudioSyncDSP::fftSplitFloat(floatRe, floatIm, false), AudioSyncFFTError);
  AudioSyncDSP::failFFTPlansForTesting(-1);
  EXPECT_NO_THROW(AudioSyncDSP::fftSplit(re, im, false));
}

TEST(AudioSyncDSP, GccPhat) {
  // An empty clip, or one longer than the source, has no lag at which it fits and gives an empty
  // result. Equal lengths leave a single lag.
  EXPECT_TRUE(AudioSyncDSP::gccPhat({}, noise(8, 1)).empty());
  EXPECT_TRUE(AudioSyncDSP::gccPhat(noise(8, 1), noise(7, 2)).empty());
  EXPECT_EQ(AudioSyncDSP::gccPhat(noise(8, 1), noise(8, 2)).size(), 1u);

  auto clip = noise(13, 4), source = noise(30, 5);
  auto fast = AudioSyncDSP::gccPhat(clip, source);
  auto reference = naiveGccPhat(clip, source);
  ASSERT_EQ(fast.size(), reference.size());
  for (std::size_t k = 0; k < fast.size(); ++k) EXPECT_NEAR(fast[k], reference[k], 1e-5) << "lag " << k;

  // White noise found at its shift.
  auto recorder = noise(4000, 6);
  // 2976 = 4000 - 1024 is the last shift at which the piece still fits.
  for (std::size_t shift : {0u, 137u, 2976u}) {
    std::vector<float> piece(recorder.begin() + shift, recorder.begin() + shift + 1024);
    auto correlation = AudioSyncDSP::gccPhat(piece, recorder);
    auto peak = AudioSyncDSP::peakToSidelobeRatio(correlation, 3);
    EXPECT_EQ(peak.peakIndex, static_cast<std::int64_t>(shift));
    EXPECT_GT(peak.psr, 20);
  }
}

TEST(AudioSyncDSP, PeakToSidelobeRatio) {
  struct Case {
    std::vector<float> values;
    std::int64_t guard;
    AudioSyncDSP::PeakRatio expected;
  };
  // The ratio is the peak's absolute value less the median of the values outside the guard,
  // divided by their median absolute deviation. In the last case the guard removes {2, 10, 2}; the
  // rest {1, 1, 3, 2} have the median 1.5 and the deviation 0.5, so (10 - 1.5) / 0.5 = 17.
  const Case cases[] = {
      {{}, 2, {0, 0}},
      {{1, 5, 2}, 1, {1, 0}},           // the guard leaves one value
      // Ties go to the first; sidelobe {3, 7, 1, 0}: median 2, deviations {1, 5, 1, 2} → 1.5.
      {{3, -7, 7, 1, 0}, 0, {1, 5 / 1.5}},
      {{1, 2, 10, 2, 1, 3, 2}, 1, {2, 17}},
  };
  for (const auto& c : cases) {
    auto got = AudioSyncDSP::peakToSidelobeRatio(c.values, c.guard);
    EXPECT_EQ(got.peakIndex, c.expected.peakIndex);
    EXPECT_NEAR(got.psr, c.expected.psr, 1e-9);
  }
}

TEST(AudioSyncDSP, Median) {
  // An even count gives the mean of the two middle values: 5 and 7 make 6 in the last case. An
  // empty list gives 0.
  const std::pair<std::vector<double>, double> cases[] = {
      {{}, 0}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{5}, 5}, {{9, 9, 1, 1, 5, 7}, 6}};
  for (const auto& [values, expected] : cases) EXPECT_DOUBLE_EQ(AudioSyncDSP::median(values), expected);
}

TEST(AudioSyncDSP, LogMagnitudeBandFramesAndOnsetEnvelope) {
  // One sample fewer than the transform length gives no frame at all; the tail is not padded.
  EXPECT_TRUE(AudioSyncDSP::logMagBandFrames(noise(63, 1), 16000, 64, 16, 300, 3800).empty());
  auto samples = noise(64, 2);
  auto frames = AudioSyncDSP::logMagBandFrames(samples, 16000, 64, 16, 300, 3800);
  ASSERT_EQ(frames.size(), 1u);
  // bins ⌈300/250⌉ = 2 … ⌊3800/250⌋ = 15
  ASSERT_EQ(frames[0].size(), 14u);
  // The Hann window divides by 63, so it reaches zero at both ends. The product is taken in single
  // precision before it is widened.
  std::vector<Complex> windowed(64);
  for (int j = 0; j < 64; ++j)
    windowed[j] = static_cast<double>(samples[j] * static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / 63)));
  auto spectrum = naiveDFT(windowed);
  for (int k = 2; k <= 15; ++k) EXPECT_NEAR(frames[0][k - 2], std::log(std::abs(spectrum[k]) + 1), 1e-5);

  // Three hops beyond the first window make four frames.
  EXPECT_EQ(AudioSyncDSP::logMagBandFrames(noise(64 + 3 * 16, 3), 16000, 64, 16, 300, 3800).size(), 4u);
  // The envelope measures changes between neighbouring frames, so a single frame gives nothing and
  // 22 frames give 21 values.
  EXPECT_TRUE(AudioSyncDSP::onsetEnvelope(noise(64, 4), 16000, 64, 16).empty());
  auto envelope = AudioSyncDSP::onsetEnvelope(noise(4000, 5), 16000, 512, 160);
  ASSERT_EQ(envelope.size(), (4000 - 512) / 160u);
  double sum = 0;
  for (float value : envelope) sum += value;
  // The envelope has its mean removed, so its values cancel out up to rounding.
  EXPECT_NEAR(sum, 0, 1e-3);
}

// The normalisation written out directly, frame by frame.
std::vector<float> naiveFlux(const std::vector<float>& logs, const std::vector<bool>& silent, int bands, int window) {
  // Needs at least one frame that is not silent, because the search for the first one has no other
  // end. The logs are stored frame by frame, the result band by band.
  const int n = static_cast<int>(silent.size());
  int f0 = 0;
  while (silent[f0]) ++f0;
  std::vector<float> out(static_cast<std::size_t>(bands * n), 0.0f);
  for (int b = 0; b < bands; ++b) {
    std::vector<double> flux(n);
    float previous = logs[f0 * bands + b];
    for (int f = 0; f < n; ++f) {
      // A silent frame repeats the last sounding level. Its own flux is therefore 0, and the next
      // sounding frame is compared with the sound before the gap, not with the silence. Without
      // this, each return from silence would look like an onset.
      float current = silent[f] ? previous : logs[f * bands + b];
      flux[f] = std::max(0.0f, current - previous);
      previous = current;
    }
    for (int f = 0; f < n; ++f) {
      if (silent[f]) continue;
      double sum = 0, sumOfSquares = 0;
      int count = 0;
      // The window starts half its width before the frame and is clipped at both ends: with a
      // width of 8, frame 20 uses frames 16 to 23 and frame 0 uses 0 to 3. Silent frames do not
      // count, but the frame itself does, so count is at least 1.
      for (int g = std::max(0, f - window / 2); g < std::min(n, f - window / 2 + window); ++g) {
        if (silent[g]) continue;
        sum += flux[g];
        sumOfSquares += flux[g] * flux[g];
        ++count;
      }
      double mean = sum / count;
      // The floor avoids a division by zero where the flux is constant; rounding could even make
      // the difference slightly negative.
      double variance = std::max(sumOfSquares / count - mean * mean, 1e-9);
      out[b * n + f] = static_cast<float>((flux[f] - mean) / std::sqrt(variance));
    }
  }
  return out;
}

TEST(AudioSyncDSP, NormalizedBandFlux) {
  const int bands = 3, frames = 40;
  auto logs = noise(bands * frames, 7);
  std::vector<bool> silent(frames, false);
  // Covers silence at the start, a run in the middle and a single frame.
  for (int f : {0, 1, 9, 10, 11, 30}) silent[f] = true;
  auto flux = AudioSyncDSP::normalizedBandFlux(logs, silent, bands, 8);
  auto expected = naiveFlux(logs, silent, bands, 8);
  ASSERT_EQ(flux.size(), expected.size());
  for (std::size_t i = 0; i < flux.size(); ++i) EXPECT_NEAR(flux[i], expected[i], 1e-4) << i;
  for (int b = 0; b < bands; ++b)
    for (int f : {0, 1, 9, 10, 11, 30}) EXPECT_EQ(flux[b * frames + f], 0.0f);

  const std::vector<float> zeros(bands * frames, 0.0f);
  EXPECT_EQ(AudioSyncDSP::normalizedBandFlux(logs, std::vector<bool>(frames, true), bands, 8), zeros);
  // One value too few for the number of frames: the answer is zeros of the full size, not an
  // exception.
  EXPECT_EQ(AudioSyncDSP::normalizedBandFlux(noise(bands * frames - 1, 8), silent, bands, 8),
            std::vector<float>(bands * frames, 0.0f));
  EXPECT_TRUE(AudioSyncDSP::normalizedBandFlux({}, {}, bands, 8).empty());
}

// Peaks of the plain (unwhitened) correlation, computed lag by lag.
std::optional<AudioSyncDSP::LagPeak> naivePeak(const std::vector<float>& recorder, std::int64_t frames,
                                               const std::vector<float>& chunk, std::int64_t length, int bands,
                                               std::int64_t overhang, std::int64_t guard) {
  // At most length - 1 frames may hang over, so at least one frame of the chunk meets the recorder
  // at any lag.
  const std::int64_t hang = std::max<std::int64_t>(0, std::min(length - 1, overhang));
  // With 400 frames, a length of 60 and an overhang of 20 there are 341 + 40 = 381 lags. Index k
  // stands for the lag k - hang, so the first ones are negative.
  const std::int64_t lags = frames - length + 1 + 2 * hang;
  std::vector<double> values(lags);
  double sum = 0, sumOfSquares = 0;
  for (std::int64_t k = 0; k < lags; ++k) {
    double value = 0;
    for (int b = 0; b < bands; ++b)
      for (std::int64_t t = 0; t < length; ++t) {
        std::int64_t frame = k - hang + t;
        // Chunk frames beyond either end of the recorder add nothing to the sum.
        if (frame >= 0 && frame < frames) value += double(chunk[b * length + t]) * recorder[b * frames + frame];
      }
    values[k] = value;
    sum += value;
    sumOfSquares += value * value;
  }
  double mean = sum / lags, sd = std::sqrt(std::max(0.0, sumOfSquares / lags - mean * mean));
  // A flat correlation has no peak, and dividing by its deviation would be meaningless.
  if (sd <= 1e-9) return std::nullopt;
  std::int64_t peak = 0;
  for (std::int64_t k = 1; k < lags; ++k)
    if (values[k] > values[peak]) peak = k;
  std::optional<double> runnerUp;
  for (std::int64_t block = 0; block * 50 < lags; ++block) {
    // The runner-up is searched in blocks of 50 lags, and a block that touches the guarded range
    // is left out whole. With the peak at index 143 and a guard of 30, the range 113 to 173
    // removes the blocks starting at 100 and 150.
    if (block * 50 + 50 > peak - guard && block * 50 <= peak + guard) continue;
    for (std::int64_t k = block * 50; k < std::min(lags, block * 50 + 50); ++k)
      if (!runnerUp || values[k] > *runnerUp) runnerUp = values[k];
  }
  return AudioSyncDSP::LagPeak{peak - hang, (values[peak] - mean) / sd, runnerUp ? (*runnerUp - mean) / sd : 0};
}

std::vector<float> bandMajorPiece(const std::vector<float>& recorder, std::int64_t frames, int bands,
                                  std::int64_t from, std::int64_t length, unsigned fillSeed) {
  // Starts as noise and is then overwritten where the piece lies inside the recorder, so from may
  // be negative or run past the end. The overhanging part is then unrelated to the recorder.
  auto filler = noise(static_cast<std::size_t>(bands * length), fillSeed);
  for (int b = 0; b < bands; ++b)
    for (std::int64_t t = 0; t < length; ++t)
      if (from + t >= 0 && from + t < frames) filler[b * length + t] = recorder[b * frames + from + t];
  return filler;
}

TEST(AudioSyncDSP, BandCorrelationMatchesTheDirectSumWithoutWhitening) {
  const int bands = 2;
  const std::int64_t frames = 400, length = 60;
  auto recorder = noise(bands * frames, 9);
  std::vector<std::vector<float>> chunks{bandMajorPiece(recorder, frames, bands, 123, length, 10),
                                         noise(bands * length, 11)};
  // The three last arguments are the overhang, the whitening, here turned off to match the plain
  // sum, and the guard. The second chunk is unrelated noise, so a weak peak is compared too.
  auto peaks = AudioSyncDSP::bandCorrelationPeaks(recorder, frames, chunks, length, bands, 20, 0, 30);
  ASSERT_EQ(peaks.size(), 2u);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    auto expected = naivePeak(recorder, frames, chunks[c], length, bands, 20, 30);
    ASSERT_TRUE(peaks[c] && expected);
    EXPECT_EQ(peaks[c]->lag, expected->lag);
    EXPECT_NEAR(peaks[c]->z, expected->z, 1e-3);
    EXPECT_NEAR(peaks[c]->runnerUpZ, expected->runnerUpZ, 1e-3);
  }
  EXPECT_EQ(peaks[0]->lag, 123);
}

TEST(AudioSyncDSP, BandCorrelationFindsCopiedChunks) {
  const int bands = 4;
  const std::int64_t frames = 30000, length = 3000;
  auto recorder = noise(bands * frames, 12);
  struct Case {
    std::int64_t from;  // recorder frame of the chunk's first frame
  };
  // Inside, across several segments, and overhanging either end by half a chunk.
  const Case cases[] = {{0}, {17345}, {frames - length}, {frames - length / 2}, {-length / 2}};
  std::vector<std::vector<float>> chunks;
  for (const auto& c : cases) chunks.push_back(bandMajorPiece(recorder, frames, bands, c.from, length, 13));
  // The overhang must exceed half a chunk, as the last two cases lie at the lags 28500 and -1500.
  auto peaks = AudioSyncDSP::bandCorrelationPeaks(recorder, frames, chunks, length, bands, length / 2 + 10, 0.5, 100);
  ASSERT_EQ(peaks.size(), std::size(cases));
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    ASSERT_TRUE(peaks[i]) << cases[i].from;
    EXPECT_EQ(peaks[i]->lag, cases[i].from);
    EXPECT_GT(peaks[i]->z - peaks[i]->runnerUpZ, 6) << cases[i].from;
  }
}

TEST(AudioSyncDSP, LoopsSharedAmongThreadsGiveTheBitsOfOne) {
  const int bands = 16;
  const std::int64_t frames = 30000, length = 3000;
  auto recorder = noise(bands * frames, 21);
  std::vector<bool> silent(frames, false);
  for (std::int64_t f = 0; f < frames; f += 97) silent[f] = true;
  std::vector<std::vector<float>> chunks;
  // The last piece runs 500 frames past the end, so an overhanging chunk is part of the
  // comparison.
  for (std::int64_t from : {0, 5000, 12345, 20000, 26000, 27500})
    chunks.push_back(bandMajorPiece(recorder, frames, bands, from, length, 22));
  auto run = [&] {
    return std::pair(AudioSyncDSP::normalizedBandFlux(recorder, silent, bands, 200),
                     AudioSyncDSP::bandCorrelationPeaks(recorder, frames, chunks, length, bands, length / 2, 0.5, 100));
  };
  // The same work, first limited to one processor and then free to use more. The results must be
  // equal to the last bit, so a change to how the loops are divided must not alter the order in
  // which values are added.
  const auto alone = testing::onOneProcessor(run);
  const auto shared = run();
  EXPECT_EQ(alone.first, shared.first);
  EXPECT_EQ(alone.second, shared.second);
}

TEST(AudioSyncDSP, BandCorrelationDegenerateInputs) {
  const int bands = 2;
  auto recorder = noise(bands * 500, 14);
  auto chunk = bandMajorPiece(recorder, 500, bands, 10, 100, 15);
  EXPECT_TRUE(AudioSyncDSP::bandCorrelationPeaks(recorder, 500, {}, 100, bands, 0, 0.5, 10).empty());
  // The result keeps one entry for each chunk even when nothing can be correlated, so callers can
  // match results to chunks by index.
  auto none = AudioSyncDSP::bandCorrelationPeaks(recorder, 500, {chunk, chunk}, 0, bands, 0, 0.5, 10);
  EXPECT_EQ(none, (std::vector<std::optional<AudioSyncDSP::LagPeak>>{std::nullopt, std::nullopt}));
  // A silent recorder correlates to 0 at every lag, which is the flat case and gives no peak.
  std::vector<float> silence(bands * 500, 0.0f);
  EXPECT_EQ(AudioSyncDSP::bandCorrelationPeaks(silence, 500, {chunk}, 100, bands, 50, 0.5, 10).front(), std::nullopt);
  // 41 lags: one block, so no runner-up.
  auto single = AudioSyncDSP::bandCorrelationPeaks(recorder, 140, {bandMajorPiece(recorder, 500, bands, 0, 100, 16)},
                                                   100, bands, 0, 0.5, 0);
  ASSERT_TRUE(single.front());
  EXPECT_EQ(single.front()->runnerUpZ, 0);
}

TEST(AudioSyncDSP, BandLimitedPhatShift) {
  // An empty clip and one longer than its source give no result at all, unlike the empty band at
  // the end of this test, which gives a shift and a ratio of 0.
  EXPECT_FALSE(AudioSyncDSP::bandLimitedPhatShift({}, noise(10, 1), 16000, 100, 4000, 1));
  EXPECT_FALSE(AudioSyncDSP::bandLimitedPhatShift(noise(11, 1), noise(10, 2), 16000, 100, 4000, 1));
  auto source = noise(16000, 17);
  // The last shift is 13952, the furthest at which the clip still fits.
  for (std::int64_t shift : {0, 4321, 16000 - 2048}) {
    std::vector<float> clip(source.begin() + shift, source.begin() + shift + 2048);
    auto found = AudioSyncDSP::bandLimitedPhatShift(clip, source, 16000, 300, 3000, 0.8);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->shift, shift);
    EXPECT_GT(found->psr, 10);
  }
  // No bin between 7000 and 7001 Hz at this length: nothing correlates.
  auto empty = AudioSyncDSP::bandLimitedPhatShift(noise(8, 3), noise(8, 4), 16000, 7000.1, 7000.2, 1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (AudioSyncDSP::Shift{0, 0}));
}

}  // namespace
}  // namespace dedava
