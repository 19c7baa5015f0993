/*
 * Finds where a short clip lies inside a longer source and turns audio into spectral frames and
 * onset curves that can be compared. Both correlations pad the two signals to a common power of
 * two, transform them, multiply the spectra, flatten the magnitudes and transform back, so that a
 * lag shows up as a peak. The onset side goes from windowed frames to log levels to rises between
 * frames, then removes a mean. Working memory belongs to the call or, for one overload, to the
 * caller.
 */
#include "audiosync/audio_sync_dsp.h"
#include "runtime/parallel_loop.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace dedava {
namespace {

std::size_t powerOfTwoAtLeast(std::size_t n) { return std::bit_ceil(std::max<std::size_t>(n, 1)); }

// Dividing by n - 1 makes both ends zero, so n must be at least 2; five points give 0, 0.5, 1,
// 0.5, 0. The frame routine rejects smaller sizes before calling.
std::vector<float> hannWindow(int n) {
  std::vector<float> window(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    window[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / (n - 1)));
  return window;
}

// Holds references, so writing through a const Spectrum changes the vectors behind it, and those
// must outlive it.
struct Spectrum {
  std::vector<double>& re;
  std::vector<double>& im;
};

// The transform of the samples padded with zeros to n points, into `spectrum`.
void forwardPadded(const std::vector<float>& samples, std::size_t n, const Spectrum& spectrum) {
  // Assigning clears whatever a reused buffer held from an earlier window. n must be at least the
  // sample count, or the copy below runs past the end.
  spectrum.re.assign(n, 0.0);
  spectrum.im.assign(n, 0.0);
  std::copy(samples.begin(), samples.end(), spectrum.re.begin());
  AudioSyncDSP::fftSplit(spectrum.re, spectrum.im, false);
}

// X = B·conj(A), written into the first spectrum.
void crossSpectrum(const Spectrum& a, const Spectrum& b, std::size_t i) {
  // Both parts are computed before either is stored, since the imaginary part still needs the old
  // a.re[i].
  double re = b.re[i] * a.re[i] + b.im[i] * a.im[i];
  double im = a.re[i] * b.im[i] - b.re[i] * a.im[i];
  a.re[i] = re;
  a.im[i] = im;
}

}  // namespace

std::vector<float> AudioSyncDSP::gccPhat(const std::vector<float>& clip, const std::vector<float>& source) {
  std::size_t n = clip.size(), m = source.size();
  if (n == 0 || m < n) return {};
  // Room for n + m points keeps negative lags away from the ones read. With n = 3 and m = 5 the
  // size is 8: lags 0 to 2 sit at indices 0 to 2, while -1 and -2 land at 7 and 6.
  std::size_t size = powerOfTwoAtLeast(n + m);
  std::vector<double> are, aim, bre, bim;
  const Spectrum a{are, aim}, b{bre, bim};
  forwardPadded(clip, size, a);
  forwardPadded(source, size, b);
  for (std::size_t i = 0; i < size; ++i) {
    crossSpectrum(a, b, i);
    double r = std::hypot(a.re[i], a.im[i]);
    // Dividing by the magnitude keeps only the phase. A bin with almost no energy has no
    // meaningful phase and would divide by nearly zero, so it is cleared.
    if (r > 1e-12) {
      a.re[i] /= r;
      a.im[i] /= r;
    } else {
      a.re[i] = 0;
      a.im[i] = 0;
    }
  }
  fftSplit(a.re, a.im, true);
  std::vector<float> result(m - n + 1);
  for (std::size_t k = 0; k < result.size(); ++k) result[k] = static_cast<float>(a.re[k]);
  return result;
}

AudioSyncDSP::PeakRatio AudioSyncDSP::peakToSidelobeRatio(const std::vector<float>& values, std::int64_t guardRadius) {
  if (values.empty()) return {};
  auto n = static_cast<std::int64_t>(values.size());
  std::int64_t peak = 0;
  for (std::int64_t i = 1; i < n; ++i)
    if (std::fabs(static_cast<double>(values[i])) > std::fabs(static_cast<double>(values[peak]))) peak = i;
  std::vector<double> sidelobe;
  // With 10 values, a peak at 4 and a radius of 2, indices 2 to 6 are left out and the sidelobe is
  // 0, 1, 7, 8 and 9.
  std::int64_t rightStart = std::min(peak + guardRadius + 1, n);
  for (std::int64_t j = 0; j < n; ++j)
    if (j < peak - guardRadius || j >= rightStart) sidelobe.push_back(std::fabs(static_cast<double>(values[j])));
  // One value or none gives no spread to measure against, so the ratio is reported as 0 with the
  // peak index still valid.
  if (sidelobe.size() < 2) return {peak, 0};
  double med = median(sidelobe);
  std::vector<double> deviations;
  deviations.reserve(sidelobe.size());
  for (double s : sidelobe) deviations.push_back(std::fabs(s - med));
  double mad = median(std::move(deviations));
  // For sidelobe values 1, 2, 3 and a peak of 10, the median is 2 and the deviation 1, giving 8.
  // The small constant avoids dividing by zero when the sidelobe is flat.
  return {peak, (std::fabs(static_cast<double>(values[peak])) - med) / (mad + 1e-12)};
}

double AudioSyncDSP::median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::size_t middle = values.size() / 2;
  // Only a partial sort is needed: everything before the middle is no larger than it, so the lower
  // middle value is the maximum of that part. For 4, 1, 3, 2 the two are 3 and 2, giving 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

std::vector<std::vector<float>> AudioSyncDSP::logMagBandFrames(const std::vector<float>& samples, int sampleRate,
                                                               int fftSize, int hop, double bandLowHz,
                                                               double bandHighHz) {
  auto length = static_cast<std::int64_t>(samples.size());
  if (fftSize < 2 || hop <= 0 || length < fftSize) return {};
  // Only whole frames count: 1000 samples with a size of 256 and a hop of 128 give 6 frames, and
  // the last 104 samples are unused.
  std::int64_t frameCount = (length - fftSize) / hop + 1;
  double binHz = static_cast<double>(sampleRate) / fftSize;
  // Edges round inward, and bin 0 is skipped. At 8000 Hz with 256 points a bin is 31.25 Hz wide,
  // so 300 to 3800 Hz covers bins 10 to 121.
  int first = std::max(1, static_cast<int>(std::ceil(bandLowHz / binHz)));
  int last = std::min(fftSize / 2, static_cast<int>(std::floor(bandHighHz / binHz)));
  // A narrow band that falls between two bins gives last = first - 1, which is allowed and yields
  // empty frames.
  if (last < first - 1) throw std::invalid_argument("The band of spectral frames is inverted.");
  std::vector<float> window = hannWindow(fftSize);
  std::vector<std::vector<float>> frames;
  frames.reserve(static_cast<std::size_t>(frameCount));
  std::vector<double> re(static_cast<std::size_t>(fftSize)), im(static_cast<std::size_t>(fftSize));
  for (std::int64_t i = 0; i < frameCount; ++i) {
    const float* start = samples.data() + i * hop;
    for (int k = 0; k < fftSize; ++k) {
      re[k] = static_cast<double>(start[k] * window[k]);
      im[k] = 0;
    }
    fftSplit(re, im, false);
    std::vector<float> frame;
    frame.reserve(static_cast<std::size_t>(std::max(0, last - first + 1)));
    for (int k = first; k <= last; ++k) frame.push_back(static_cast<float>(std::log(std::hypot(re[k], im[k]) + 1)));
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<float> AudioSyncDSP::onsetEnvelope(const std::vector<float>& samples, int sampleRate, int fftSize,
                                               int hop) {
  auto frames = logMagBandFrames(samples, sampleRate, fftSize, hop, 300, 3800);
  if (frames.size() < 2) return {};
  // Entry i - 1 holds the rise from frame i - 1 to frame i, so the envelope is one shorter than
  // the frames.
  std::vector<float> envelope(frames.size() - 1);
  float sum = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    float rise = 0;
    for (std::size_t k = 0; k < frames[i].size(); ++k) rise += std::max(0.0f, frames[i][k] - frames[i - 1][k]);
    envelope[i - 1] = rise;
    sum += rise;
  }
  float mean = sum / static_cast<float>(envelope.size());
  for (float& value : envelope) value -= mean;
  return envelope;
}

std::vector<float> AudioSyncDSP::normalizedBandFlux(const std::vector<float>& logs, const std::vector<bool>& silent,
                                                    int bandCount, int normalizationFrames) {
  const auto n = static_cast<std::int64_t>(silent.size());
  if (n == 0) return {};
  const std::int64_t bands = std::max(bandCount, 0);
  std::vector<float> out(static_cast<std::size_t>(bands * n), 0.0f);
  auto firstSounding = std::find(silent.begin(), silent.end(), false);
  // Levels of the wrong size, or nothing but silence, give an all-zero result of the normal size
  // rather than an error.
  if (static_cast<std::int64_t>(logs.size()) != bands * n || firstSounding == silent.end()) return out;
  const std::int64_t f0 = firstSounding - silent.begin();
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  // Running totals let the loop below get the sounding frames, sum and squares of any window by
  // one subtraction each.
  for (std::int64_t f = 0; f < n; ++f) count[f + 1] = count[f] + (silent[f] ? 0 : 1);
  const std::int64_t window = normalizationFrames, half = normalizationFrames / 2;
  // The bands are independent: each thread takes a run of them with sums of its own.
  auto normaliseBands = [&](std::size_t first, std::size_t end) {
    std::vector<double> flux(static_cast<std::size_t>(n)), s1(static_cast<std::size_t>(n) + 1),
        s2(static_cast<std::size_t>(n) + 1);
    for (auto b = static_cast<std::int64_t>(first); b < static_cast<std::int64_t>(end); ++b) {
      // Starting from the first sounding frame's level keeps leading silence from producing a
      // false onset there.
      float previous = logs[f0 * bands + b];
      for (std::int64_t f = 0; f < n; ++f) {
        // Silence holds the last sounding level, so sound is compared across the gap. Levels 2, 5,
        // silent, 4, 6 give rises 0, 3, 0, 0, 2.
        float current = silent[f] ? previous : logs[f * bands + b];
        float rise = current - previous;
        flux[f] = rise >= 0 ? static_cast<double>(rise) : 0.0;
        previous = current;
        s1[f + 1] = s1[f] + (silent[f] ? 0 : flux[f]);
        s2[f + 1] = s2[f] + (silent[f] ? 0 : flux[f] * flux[f]);
      }
      for (std::int64_t f = 0; f < n; ++f) {
        if (silent[f]) continue;
        std::int64_t lo = std::max<std::int64_t>(0, f - half);
        // A window of 5 at frame 10 covers frames 8 to 12; near either end it is cut short, and c
        // counts what remains.
        std::int64_t hi = std::min(n, f - half + window);
        auto c = static_cast<double>(count[hi] - count[lo]);
        if (c <= 0) continue;
        double mean = (s1[hi] - s1[lo]) / c;
        // The floor covers a constant flux, whose variance is zero or slightly negative after
        // rounding, before the square root divides.
        double variance = std::max((s2[hi] - s2[lo]) / c - mean * mean, 1e-9);
        out[b * n + f] = static_cast<float>((flux[f] - mean) / std::sqrt(variance));
      }
    }
  };
  const auto bandTotal = static_cast<std::size_t>(bands);
  ParallelLoop::forEachRun(bandTotal, ParallelLoop::threadsFor(bandTotal, 4), normaliseBands);
  return out;
}

std::optional<AudioSyncDSP::Shift> AudioSyncDSP::bandLimitedPhatShift(const std::vector<float>& clip,
                                                                      const std::vector<float>& source, int sampleRate,
                                                                      double lowHz, double highHz, double beta) {
  PhatBuffers buffers;
  return bandLimitedPhatShift(clip, source, sampleRate, lowHz, highHz, beta, buffers);
}

std::optional<AudioSyncDSP::Shift> AudioSyncDSP::bandLimitedPhatShift(const std::vector<float>& clip,
                                                                      const std::vector<float>& source, int sampleRate,
                                                                      double lowHz, double highHz, double beta,
                                                                      PhatBuffers& buffers) {
  std::size_t n = clip.size(), m = source.size();
  if (n == 0 || m < n) return std::nullopt;
  std::size_t size = powerOfTwoAtLeast(n + m);
  // The caller's buffers are overwritten here, so two calls running at once must not share them.
  const Spectrum a{buffers.clipRe, buffers.clipIm}, b{buffers.sourceRe, buffers.sourceIm};
  forwardPadded(clip, size, a);
  forwardPadded(source, size, b);
  for (std::size_t i = 0; i < size; ++i) {
    // Bins past the middle mirror the lower ones: at 8000 Hz and size 8, bins 3 and 5 are both
    // 3000 Hz. Treating the pair alike keeps the inverse real.
    double frequency = static_cast<double>(sampleRate) / static_cast<double>(size) *
                       static_cast<double>(std::min(i, size - i));
    if (frequency < lowHz || frequency > highHz) {
      a.re[i] = 0;
      a.im[i] = 0;
      continue;
    }
    crossSpectrum(a, b, i);
    // A beta of 1 keeps phase alone, 0 leaves the magnitudes as they are, and values between
    // weaken loud bins partly.
    double weight = std::pow(std::hypot(a.re[i], a.im[i]) + 1e-12, beta);
    a.re[i] /= weight;
    a.im[i] /= weight;
  }
  fftSplit(a.re, a.im, true);
  std::vector<double> magnitudes(m - n + 1);
  std::size_t best = 0;
  for (std::size_t k = 0; k < magnitudes.size(); ++k) {
    // The absolute value lets a clip with inverted polarity match too; on a tie the earliest shift
    // wins.
    magnitudes[k] = std::fabs(a.re[k]);
    if (magnitudes[k] > magnitudes[best]) best = k;
  }
  double peak = magnitudes[best];
  // The median here is over all lags, the peak included, with no guard zone, so this ratio is not
  // on the scale of peakToSidelobeRatio.
  return Shift{static_cast<std::int64_t>(best), peak / (median(std::move(magnitudes)) + 1e-12)};
}

}  // namespace dedava
