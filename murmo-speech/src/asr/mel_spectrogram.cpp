// Log-mel front end on FFTW. One real-to-complex plan per extractor, made
// under the process-wide planner lock; every call brings its own aligned
// buffers, so computations on one extractor may run at once.
#include "asr/mel_spectrogram.h"

#include "runtime/ggml/tensor_container.h"

#include <fftw3.h>
#include <ggml-backend.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// FFTW's planner is not thread-safe.
std::mutex& planner_mutex() {
  // A function-local static is built on the first call, under the language's own lock, so
  // extractors made on several threads at once still share one mutex.
  static std::mutex mutex;
  return mutex;
}

// Memory from fftw_alloc_real and fftw_alloc_complex must go back through fftw_free, not delete or
// free.
struct FftwDeleter {
  void operator()(void* data) const { fftw_free(data); }
};
// The single-object form of unique_ptr, because fftw_complex is itself an array of two doubles;
// elements are reached through get()[k].
template <typename T>
using FftwBuffer = std::unique_ptr<T, FftwDeleter>;

std::string text(long long value) { return std::to_string(value); }

// Per-feature mean and sample variance of frame-major frames, as the encoder
// computes its normalisation statistics: sums in double, the variance from
// the sum of squares, a negative one clamped to 0, one frame giving 0.
void feature_statistics(const float* mel, int frames, int features, float* means, float* variances) {
  for (int f = 0; f < features; ++f) {
    double sum = 0.0;
    double sum_squares = 0.0;
    for (int t = 0; t < frames; ++t) {
      const double value = mel[static_cast<std::size_t>(t) * features + f];
      sum += value;
      sum_squares = std::fma(value, value, sum_squares);
    }
    // No frames give mean 0 and variance 0 instead of a division by zero.
    const double mean = frames > 0 ? sum / frames : 0.0;
    means[f] = static_cast<float>(mean);
    double variance = 0.0;
    // Sum of squares minus frames x mean², over frames - 1. Values 1, 2, 3 have sum 6, squares 14
    // and mean 2, so (14 - 3 x 2 x 2) / 2 = 1.
    if (frames > 1) variance = std::fma(mean * -static_cast<double>(frames), mean, sum_squares) / (frames - 1);
    // Rounding can push the variance of a nearly constant feature just below zero, and the square
    // root taken in compute would then be NaN.
    variances[f] = static_cast<float>(variance < 0.0 ? 0.0 : variance);
  }
}

}  // namespace

// Computations only read this state, which is what lets them run at once. set_mel_basis is the
// exception: it replaces the basis without a lock, so it must finish before any computation
// starts.
struct MelSpectrogramExtractor::Impl {
  MelSpecConfig config;
  murmo_speech::asr::BatchingConfig batching;
  // Not owned, and only tested for null by has_compute_backend; the transform itself runs through
  // FFTW either way.
  ggml_runtime::BackendManager* manager = nullptr;
  int hop = 0;
  int window_length = 0;
  int bins = 0;
  std::vector<double> window;  // n_fft values, the Hann window centred, zeros around it
  std::vector<float> basis;    // n_mels x bins
  // Made as the last step of the constructor. A constructor that throws never reaches the
  // destructor, so a check placed after planning would leak the plan.
  fftw_plan plan = nullptr;

  void frames_of(const float* samples, std::size_t count, std::size_t padded, std::vector<float>& mel,
                 int& frames, bool apply_log) const;
};

MelSpectrogramExtractor::MelSpectrogramExtractor(const MelSpecConfig& config, ggml_runtime::BackendManager* manager,
                                                 const murmo_speech::asr::BatchingConfig& batching)
    : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.config = config;
  impl.batching = batching;
  impl.manager = manager;
  if (config.sample_rate < 1 || config.n_fft < 2 || config.n_mels < 1) {
    throw std::invalid_argument("mel front end: sample rate, n_fft and n_mels must be positive (got " +
                                text(config.sample_rate) + " Hz, " + text(config.n_fft) + ", " +
                                text(config.n_mels) + ")");
  }
  // Adding 0.5 before the cast rounds to the nearest sample; plain truncation would lose one
  // whenever the float product lands just under a whole number. 0.01 s at 16000 Hz gives 160.
  impl.hop = static_cast<int>(config.window_stride * static_cast<float>(config.sample_rate) + 0.5f);
  impl.window_length = static_cast<int>(config.window_size * static_cast<float>(config.sample_rate) + 0.5f);
  if (impl.hop < 1) {
    throw std::invalid_argument("mel front end: the hop is " + text(impl.hop) +
                                " samples; window_stride x sample_rate must give at least one sample");
  }
  // A window longer than n_fft would make the left margin below negative and write outside the
  // window array.
  if (impl.window_length < 1 || impl.window_length > config.n_fft) {
    throw std::invalid_argument("mel front end: a window of " + text(impl.window_length) +
                                " samples does not fit n_fft " + text(config.n_fft));
  }
  if (config.dither) throw std::invalid_argument("mel front end: dither is not offered");
  impl.bins = config.n_fft / 2 + 1;
  impl.window.assign(static_cast<std::size_t>(config.n_fft), 0.0);
  // With n_fft 512 and a window of 400 the margin is 56, so the window fills 56 to 455 with 56
  // zeros on either side. An odd difference leaves the extra zero on the right.
  const int left = (config.n_fft - impl.window_length) / 2;
  for (int i = 0; i < impl.window_length; ++i) {
    // The symmetric Hann form: dividing by length - 1 makes both end points zero. A length of 1
    // would divide by zero, hence its own case.
    const double hann = impl.window_length == 1
                            ? 1.0
                            : 0.5 - 0.5 * std::cos(2.0 * M_PI * i / static_cast<double>(impl.window_length - 1));
    impl.window[static_cast<std::size_t>(left + i)] = hann;
  }
  // Scratch arrays for planning only, freed when the constructor ends. The plan later runs on
  // other arrays, which must be aligned like these and also be separate for input and output.
  FftwBuffer<double> in(fftw_alloc_real(static_cast<std::size_t>(config.n_fft)));
  FftwBuffer<fftw_complex> out(fftw_alloc_complex(static_cast<std::size_t>(impl.bins)));
  std::lock_guard<std::mutex> lock(planner_mutex());
  // FFTW_ESTIMATE chooses a plan without timing trial transforms, so construction stays quick.
  impl.plan = fftw_plan_dft_r2c_1d(config.n_fft, in.get(), out.get(), FFTW_ESTIMATE);
  if (impl.plan == nullptr) throw std::runtime_error("mel front end: FFTW could not plan an FFT of " + text(config.n_fft));
}

MelSpectrogramExtractor::~MelSpectrogramExtractor() {
  // Destroying a plan touches the planner's shared data as well, so it takes the same lock as
  // making one.
  std::lock_guard<std::mutex> lock(planner_mutex());
  fftw_destroy_plan(impl_->plan);
}

void MelSpectrogramExtractor::set_mel_basis(const float* basis, int n_mels, int n_bins) {
  if (basis == nullptr || n_mels != impl_->config.n_mels || n_bins != impl_->bins) {
    throw std::invalid_argument("mel front end: the filter bank is " + text(n_mels) + " x " + text(n_bins) +
                                ", expected " + text(impl_->config.n_mels) + " x " + text(impl_->bins) +
                                " (n_mels x n_fft / 2 + 1)");
  }
  // The filter bank is copied, so the caller may release its array afterwards.
  impl_->basis.assign(basis, basis + static_cast<std::size_t>(n_mels) * n_bins);
}

// 16000 samples with hop 160 give 101 frames when centred, and (16000 - 512) / 160 + 1 = 97 with
// n_fft 512 when not. The length test comes before the subtraction because the unsigned difference
// would wrap for short input. frames_of repeats this formula, so the two must change together.
int MelSpectrogramExtractor::frame_count(std::size_t samples) const {
  const std::size_t hop = static_cast<std::size_t>(impl_->hop);
  if (impl_->config.center) return static_cast<int>(samples / hop + 1);
  const std::size_t n_fft = static_cast<std::size_t>(impl_->config.n_fft);
  return samples < n_fft ? 0 : static_cast<int>((samples - n_fft) / hop + 1);
}

int MelSpectrogramExtractor::hop_length() const { return impl_->hop; }
int MelSpectrogramExtractor::window_length() const { return impl_->window_length; }
const MelSpecConfig& MelSpectrogramExtractor::config() const { return impl_->config; }
bool MelSpectrogramExtractor::has_compute_backend() const { return impl_->manager != nullptr; }

// Frames of count real samples followed by zeros up to padded.
void MelSpectrogramExtractor::Impl::frames_of(const float* samples, std::size_t count, std::size_t padded,
                                              std::vector<float>& mel, int& frames, bool apply_log) const {
  if (basis.empty()) throw std::logic_error("mel front end: set_mel_basis was not called");
  const int n_fft = config.n_fft;
  const int n_mels = config.n_mels;
  const std::size_t total = std::max(count, padded);
  frames = config.center ? static_cast<int>(total / static_cast<std::size_t>(hop) + 1)
                         : (total < static_cast<std::size_t>(n_fft)
                                ? 0
                                : static_cast<int>((total - static_cast<std::size_t>(n_fft)) / hop + 1));
  mel.assign(static_cast<std::size_t>(frames) * n_mels, 0.0f);
  // Reads one pre-emphasised sample and gives zero outside the real ones, which supplies both the
  // centring margin and the padding. The first sample has no predecessor and stays as it is. With
  // preemph 0.97, samples 0.5 and 0.6 become 0.5 and 0.6 - 0.485 = 0.115.
  const auto emphasised = [&](std::ptrdiff_t i) -> double {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(count)) return 0.0;
    const double value = samples[i];
    if (i == 0 || config.preemph == 0.0f) return value;
    return value - static_cast<double>(config.preemph) * samples[i - 1];
  };
  FftwBuffer<double> in(fftw_alloc_real(static_cast<std::size_t>(n_fft)));
  FftwBuffer<fftw_complex> out(fftw_alloc_complex(static_cast<std::size_t>(bins)));
  std::vector<double> spectrum(static_cast<std::size_t>(bins));
  // Centring puts the middle of frame t on sample t x hop, so with n_fft 512 frame 0 starts at
  // -256. The positions are signed for that reason.
  const std::ptrdiff_t shift = config.center ? n_fft / 2 : 0;
  for (int t = 0; t < frames; ++t) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(t) * hop - shift;
    for (int k = 0; k < n_fft; ++k) in.get()[k] = emphasised(first + k) * window[static_cast<std::size_t>(k)];
    // The new-array form of execute leaves the shared plan unchanged, so threads can use it
    // together, each with its own buffers.
    fftw_execute_dft_r2c(plan, in.get(), out.get());
    for (int k = 0; k < bins; ++k) {
      const double power = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
      spectrum[static_cast<std::size_t>(k)] = config.magnitude ? std::sqrt(power) : power;
    }
    float* row = mel.data() + static_cast<std::size_t>(t) * n_mels;
    for (int m = 0; m < n_mels; ++m) {
      const float* weights = basis.data() + static_cast<std::size_t>(m) * bins;
      double energy = 0.0;
      for (int k = 0; k < bins; ++k) energy += weights[k] * spectrum[static_cast<std::size_t>(k)];
      // A silent frame has energy 0; a positive log_guard keeps its logarithm finite.
      row[m] = static_cast<float>(apply_log ? std::log(energy + config.log_guard) : energy);
    }
  }
}

// Either the argument or the configuration can switch normalisation on; passing false does not
// override a configuration that asks for it.
void MelSpectrogramExtractor::compute(const float* samples, std::size_t count, std::vector<float>& mel, int& frames,
                                      bool apply_log, bool normalize) const {
  if (samples == nullptr && count > 0) throw std::invalid_argument("mel front end: no samples");
  impl_->frames_of(samples, count, count, mel, frames, apply_log);
  if (!(normalize || impl_->config.normalize) || frames == 0) return;
  const int n_mels = impl_->config.n_mels;
  std::vector<float> means(static_cast<std::size_t>(n_mels));
  std::vector<float> variances(static_cast<std::size_t>(n_mels));
  feature_statistics(mel.data(), frames, n_mels, means.data(), variances.data());
  for (int t = 0; t < frames; ++t) {
    for (int f = 0; f < n_mels; ++f) {
      float& value = mel[static_cast<std::size_t>(t) * n_mels + f];
      // The small constant keeps a constant feature, or a single frame, from dividing by zero: its
      // values come out as 0.
      value = static_cast<float>((value - means[f]) / (std::sqrt(static_cast<double>(variances[f])) + 1e-5));
    }
  }
}

// Writes log-mel frames without normalising them and hands the statistics back, so means and
// variances each need room for items x n_mels floats. Items are checked one at a time as they are
// processed: when one throws, those before it are already in the destination.
void MelSpectrogramExtractor::compute_padded_batch(const std::vector<PaddedItem>& items, std::size_t padded_length,
                                                   const ggml_runtime::DeviceTensor& destination, float* means,
                                                   float* variances) const {
  if (!destination.is_valid() || destination.tensor->type != GGML_TYPE_F32) {
    throw std::invalid_argument("mel front end: the batch destination is not a float32 tensor with memory");
  }
  const int n_mels = impl_->config.n_mels;
  const std::size_t row_bytes = static_cast<std::size_t>(n_mels) * sizeof(float);
  const std::size_t capacity = ggml_nbytes(destination.tensor);
  std::vector<float> mel;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PaddedItem& item = items[i];
    if ((item.samples == nullptr && item.count > 0) || item.count > item.padded || item.padded > padded_length) {
      throw std::invalid_argument("mel front end: batch item " + text(static_cast<long long>(i)) + " has " +
                                  text(static_cast<long long>(item.count)) + " samples padded to " +
                                  text(static_cast<long long>(item.padded)) + ", beyond the batch length " +
                                  text(static_cast<long long>(padded_length)));
    }
    int produced = 0;
    impl_->frames_of(item.samples, item.count, item.padded, mel, produced, true);
    // An item may ask for fewer frames than its padded length yields; the surplus at the end is
    // neither uploaded nor counted in the statistics.
    if (item.frames < 1 || produced < item.frames) {
      throw std::runtime_error("mel front end: batch item " + text(static_cast<long long>(i)) + " asks for " +
                               text(item.frames) + " frames; its " + text(static_cast<long long>(item.padded)) +
                               " samples give " + text(produced));
    }
    const std::size_t bytes = static_cast<std::size_t>(item.frames) * row_bytes;
    const std::size_t offset = destination.offset + item.byte_offset;
    // Comparing with the room left avoids an offset + bytes sum that could wrap, and the first
    // test keeps the subtraction from wrapping. At capacity 1000 and offset 900, 200 bytes exceed
    // the remaining 100 and are refused.
    if (offset > capacity || bytes > capacity - offset) {
      throw std::invalid_argument("mel front end: batch item " + text(static_cast<long long>(i)) +
                                  " does not fit the destination tensor (" + text(static_cast<long long>(bytes)) +
                                  " bytes at " + text(static_cast<long long>(offset)) + " of " +
                                  text(static_cast<long long>(capacity)) + ")");
    }
    // The call copies the data before returning, so the next item can reuse mel.
    ggml_backend_tensor_set(destination.tensor, mel.data(), offset, bytes);
    feature_statistics(mel.data(), item.frames, n_mels, means + i * n_mels, variances + i * n_mels);
  }
}
