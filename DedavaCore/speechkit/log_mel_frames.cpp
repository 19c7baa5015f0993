/*
 * Turns audio samples into rows of log-mel band energies. The constructor prepares everything that
 * is reused: the window, the filters with their non-zero ranges, and the FFT plan. The frames
 * methods then only read those members and use buffers of their own, which lets threads share one
 * object. The allocating overload forwards to the one that writes into a destination, so both give
 * the same values.
 */
#include "speechkit/log_mel_frames.h"

#include "foundation/fft_planner_lock.h"
#include "speechkit/fft_buffer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace dedava {

namespace {

double melOf(double hertz) { return 2595.0 * std::log10(1.0 + hertz / 700.0); }
double hertzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

// The plan runs on any aligned buffers of its shape, so calls on several
// threads each bring their own buffers and need no lock.
struct LogMelFrames::Plan {
  fftwf_plan forward = nullptr;
  Plan() {
    // FFTW's planner is not thread-safe, though executing a finished plan is, so both creating and
    // destroying a plan take the shared lock.
    std::lock_guard lock(fftPlannerLock());
    FftBuffer<float> real(fftSize);
    FftBuffer<fftwf_complex> complex(bins);
    // The buffers here serve only for planning and are freed on return. Later runs pass others,
    // which must have the same alignment; FftBuffer gets that from fftwf_malloc.
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize), real.data, complex.data, FFTW_ESTIMATE);
    if (!forward) throw std::runtime_error("The FFT library could not plan a 512-point transform.");
  }
  ~Plan() {
    std::lock_guard lock(fftPlannerLock());
    fftwf_destroy_plan(forward);
  }
};

LogMelFrames::LogMelFrames(std::size_t bands) : bands_(bands), plan_(std::make_unique<Plan>()) {
  if (bands == 0 || bands > bins) throw std::invalid_argument("A log-mel front end needs 1 to 257 bands.");
  for (std::size_t i = 0; i < frameSamples; ++i) {
    window_.push_back(static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (frameSamples - 1))));
  }
  const double low = melOf(lowestHertz), high = melOf(highestHertz);
  std::vector<double> edges;
  // Each filter spans three neighbouring edges, hence bands + 2 of them: band m rises from edge m,
  // peaks at m + 1 and reaches zero at m + 2, where band m + 1 peaks.
  for (std::size_t b = 0; b < bands + 2; ++b) edges.push_back(hertzOf(low + (high - low) * b / (bands + 1)));
  for (std::size_t m = 0; m < bands; ++m) {
    std::vector<float> filter(bins, 0.0f);
    for (std::size_t k = 0; k < bins; ++k) {
      double hz = static_cast<double>(k) * sampleRate / fftSize;
      double rise = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      double fall = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      filter[k] = static_cast<float>(std::max(0.0, std::min(rise, fall)));
    }
    // Bins lie 31.25 Hz apart, so a very narrow triangle may fall between two of them. Its range
    // is then empty (257, 257), and the band always yields ln(1e-10), about -23.03.
    std::size_t first = 0;
    while (first < bins && !(filter[first] > 0.0f)) ++first;
    std::size_t end = bins;
    while (end > first && !(filter[end - 1] > 0.0f)) --end;
    weightedBins_.emplace_back(first, end);
    filters_.push_back(std::move(filter));
  }
}

// Defined here because unique_ptr needs the complete Plan to delete it.
LogMelFrames::~LogMelFrames() = default;

std::span<const float> LogMelFrames::filter(std::size_t band) const { return filters_.at(band); }

std::size_t LogMelFrames::wholeFrames(std::size_t sampleCount) {
  // The early test avoids unsigned wrap-around: 399 samples give 0 frames, 400 give 1, and 16000
  // give 15600 / 160 + 1 = 98.
  return sampleCount < frameSamples ? 0 : (sampleCount - frameSamples) / hopSamples + 1;
}

std::vector<float> LogMelFrames::frames(std::span<const float> samples, std::size_t frameCount) const {
  std::vector<float> result(frameCount * bands_);
  frames(samples, 0, frameCount, result);
  return result;
}

void LogMelFrames::frames(std::span<const float> samples, std::size_t firstFrame, std::size_t frameCount,
                          std::span<float> destination) const {
  if (destination.size() < frameCount * bands_) {
    throw std::invalid_argument("A log-mel destination holds fewer values than its frames.");
  }
  FftBuffer<float> in(fftSize);
  FftBuffer<fftwf_complex> out(bins);
  std::vector<float> frame(frameSamples);
  std::vector<float> power(bins);
  for (std::size_t f = 0; f < frameCount; ++f) {
    const std::size_t start = (firstFrame + f) * hopSamples;
    for (std::size_t i = 0; i < frameSamples; ++i) frame[i] = start + i < samples.size() ? samples[start + i] : 0.0f;
    std::fill(in.data, in.data + fftSize, 0.0f);
    for (std::size_t i = 0; i < frameSamples; ++i) {
      // Reading nothing from before the frame makes each row independent of firstFrame, so a
      // recording can be split into ranges without changing its values.
      float previous = i == 0 ? frame[0] : frame[i - 1];
      in.data[i] = (frame[i] - preEmphasis * previous) * window_[i];
    }
    fftwf_execute_dft_r2c(plan_->forward, in.data, out.data);
    for (std::size_t k = 0; k < bins; ++k) power[k] = out.data[k][0] * out.data[k][0] + out.data[k][1] * out.data[k][1];
    float* row = destination.data() + f * bands_;
    for (std::size_t m = 0; m < bands_; ++m) {
      const auto [first, end] = weightedBins_[m];
      const float* weights = filters_[m].data();
      float energy = 0;
      for (std::size_t k = first; k < end; ++k) energy += weights[k] * power[k];
      row[m] = std::log(energy + energyFloor);
    }
  }
}

}  // namespace dedava
