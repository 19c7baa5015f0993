/*
 * Scales and pre-emphasises the whole signal once, then cuts it into overlapping frames and sends
 * each through a power spectrum, the mel filters, a logarithm, a cosine transform and the lifter.
 * The filter, lifter and cosine tables are built once per call of mfcc, before the frame loop. The
 * transform and its buffers also belong to the call, so concurrent calls share just the planner
 * lock.
 */
#include "reframing/speech_features.h"

#include "foundation/fft_planner_lock.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace dedava::ActiveSpeaker {

namespace {

constexpr int frameLength = 400;
constexpr int frameStep = 160;
constexpr int nfft = 512;
constexpr int bins = nfft / 2 + 1;
constexpr int melFilters = 26;
constexpr int coefficients = 13;
// This is 2^-52. It stands in for smaller sums before a logarithm, so that silence gives about
// -36.04 and not minus infinity.
constexpr double floorValue = 2.220446049250313e-16;

// One real transform of 512 points, made and released with its buffers.
class RealTransform {
 public:
  RealTransform() : input_(fftw_alloc_real(nfft)), output_(fftw_alloc_complex(bins)) {
    // FFTW's planner keeps global state, so making and destroying plans must be serialised across
    // threads. Executing a plan needs no lock.
    std::lock_guard lock(fftPlannerLock());
    plan_ = fftw_plan_dft_r2c_1d(nfft, input_, output_, FFTW_ESTIMATE);
  }
  ~RealTransform() {
    {
      std::lock_guard lock(fftPlannerLock());
      fftw_destroy_plan(plan_);
    }
    fftw_free(output_);
    fftw_free(input_);
  }
  RealTransform(const RealTransform&) = delete;
  RealTransform& operator=(const RealTransform&) = delete;

  // The power |X[k]|² / 512 of the zero-padded frame.
  void power(const double* frame, std::array<double, bins>& out) {
    // The 112 inputs past the 400 samples stay zero, which pads the frame to the transform's
    // length.
    std::fill(input_, input_ + nfft, 0.0);
    std::copy(frame, frame + frameLength, input_);
    fftw_execute(plan_);
    for (int k = 0; k < bins; ++k) out[k] = (output_[k][0] * output_[k][0] + output_[k][1] * output_[k][1]) / nfft;
  }

 private:
  double* input_;
  fftw_complex* output_;
  fftw_plan plan_;
};

}  // namespace

std::vector<double> filterPoints(int filters, int nfft, double rate) {
  // The points are evenly spaced on the mel scale and mapped back to bin numbers. With 26 filters,
  // 512 points and 16000 Hz they begin 0, 2, 4, 7 and end at floor(256.5) = 256.
  double b = std::log10(1 + (rate / 2) / 700);
  std::vector<double> points;
  for (int i = 0; i <= filters + 1; ++i) {
    points.push_back(std::floor((nfft + 1) * 700 * (std::pow(10.0, b * i / (filters + 1)) - 1) / rate));
  }
  return points;
}

std::vector<std::vector<double>> filterbank(int filters, int nfft, double rate) {
  std::vector<double> p = filterPoints(filters, nfft, rate);
  std::vector<std::vector<double>> bank(filters, std::vector<double>(nfft / 2 + 1, 0.0));
  for (int m = 0; m < filters; ++m) {
    int low = static_cast<int>(p[m]), mid = static_cast<int>(p[m + 1]), high = static_cast<int>(p[m + 2]);
    // Each filter rises from its lower point to 1 at the middle one and falls to the upper. Points
    // 0, 2, 4 give bins 0 to 3 the weights 0, 0.5, 1, 0.5. When two points share a bin the loop
    // between them doesn't run, so their zero difference never divides.
    for (int k = low; k < mid && k < nfft / 2 + 1; ++k) bank[m][k] = (k - p[m]) / (p[m + 1] - p[m]);
    for (int k = mid; k < high && k < nfft / 2 + 1; ++k) bank[m][k] = (p[m + 2] - k) / (p[m + 2] - p[m + 1]);
  }
  return bank;
}

std::vector<FeatureFrame> mfcc(const std::vector<float>& samples) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  // Rounds up so that the last samples get a frame, padded with zeros: 400 samples make 1 frame,
  // 401 to 560 make 2, and 561 make 3.
  std::size_t frames = n <= frameLength ? 1 : 1 + (n - frameLength + frameStep - 1) / frameStep;
  std::vector<double> signal((frames - 1) * frameStep + frameLength, 0.0);
  // The first sample has no predecessor to subtract, so it is only scaled to the 16-bit range.
  signal[0] = 32768.0 * samples[0];
  for (std::size_t k = 1; k < n; ++k) signal[k] = 32768.0 * samples[k] - 0.97 * 32768.0 * samples[k - 1];

  auto bank = filterbank(melFilters, nfft, 16000);
  std::array<double, coefficients> lifter{};
  // The weight is 1 at k = 0 and peaks at 12 for k = 11.
  for (int k = 0; k < coefficients; ++k) lifter[k] = 1 + 11 * std::sin(std::numbers::pi * k / 22);
  std::vector<std::array<double, melFilters>> dct(coefficients);
  for (int k = 0; k < coefficients; ++k) {
    double w = k == 0 ? std::sqrt(1.0 / melFilters) : std::sqrt(2.0 / melFilters);
    for (int m = 0; m < melFilters; ++m) dct[k][m] = w * std::cos(std::numbers::pi * k * (2 * m + 1) / (2.0 * melFilters));
  }

  RealTransform transform;
  std::array<double, bins> power{};
  std::array<double, melFilters> logMel{};
  std::vector<FeatureFrame> out(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    transform.power(signal.data() + f * frameStep, power);
    double energy = 0;
    for (double value : power) energy += value;
    for (int m = 0; m < melFilters; ++m) {
      double e = 0;
      for (int k = 0; k < bins; ++k) e += bank[m][k] * power[k];
      logMel[m] = std::log(std::max(e, floorValue));
    }
    for (int k = 0; k < coefficients; ++k) {
      double sum = 0;
      for (int m = 0; m < melFilters; ++m) sum += dct[k][m] * logMel[m];
      out[f][k] = static_cast<float>(lifter[k] * sum);
    }
    // This must follow the loop above, which also writes element 0. The energy is summed over all
    // 257 bins before the mel filters, and it is not liftered.
    out[f][0] = static_cast<float>(std::log(std::max(energy, floorValue)));
  }
  return out;
}

}  // namespace dedava::ActiveSpeaker
