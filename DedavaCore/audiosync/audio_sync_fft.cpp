// FFT plans for audio sync: one double and one single precision plan per
// power-of-two size, made once under the process's FFT planner lock and then
// executed from any thread. The plans are in-place
// transforms of interleaved complex arrays: FFTW's in-place split-array plans
// gave wrong sums and wrote past their arrays at some sizes (64 points), so
// the split arrays are copied through a per-thread interleaved buffer.
#include "audiosync/audio_sync_dsp.h"
#include "foundation/fft_planner_lock.h"
#include "foundation/format.h"

#include <fftw3.h>

#include <atomic>
#include <bit>
#include <complex>
#include <map>
#include <mutex>

namespace dedava {
namespace {

class FFTPlanCache {
 public:
  static FFTPlanCache& shared() {
    static auto* cache = new FFTPlanCache();  // never released: plans live for the process
    return *cache;
  }

  fftw_plan plan(unsigned log2n) {
    return made<std::complex<double>, fftw_complex>(plans_, log2n, "double", fftw_plan_dft_1d);
  }
  fftwf_plan floatPlan(unsigned log2n) {
    return made<std::complex<float>, fftwf_complex>(floatPlans_, log2n, "single", fftwf_plan_dft_1d);
  }

  std::atomic<int> failingLog2n{-1};

 private:
  void refuseIfFailing(unsigned log2n, const char* precision) const {
    if (failingLog2n.load() == static_cast<int>(log2n)) throw failure(log2n, precision);
  }
  // The cached plan of 2^log2n points, made on first use while both locks are held.
  template <typename Buffer, typename Complex, typename Plan, typename Planner>
  Plan made(std::map<unsigned, Plan>& plans, unsigned log2n, const char* precision, Planner planner) {
    refuseIfFailing(log2n, precision);
    std::lock_guard cached(mutex_);
    if (auto found = plans.find(log2n); found != plans.end()) return found->second;
    std::lock_guard planning(fftPlannerLock());
    const int n = 1 << log2n;
    std::vector<Buffer> buffer(static_cast<std::size_t>(n));
    auto* data = reinterpret_cast<Complex*>(buffer.data());
    Plan plan = planner(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
    if (!plan) throw failure(log2n, precision);
    plans.emplace(log2n, plan);
    return plan;
  }

  static AudioSyncFFTError failure(unsigned log2n, const char* precision) {
    return AudioSyncFFTError(std::string("The FFT library could not plan a ") + precision +
                             "-precision transform of 2^" + formatInteger(log2n) + " points.");
  }

  std::mutex mutex_;
  std::map<unsigned, fftw_plan> plans_;
  std::map<unsigned, fftwf_plan> floatPlans_;
};

template <typename T>
unsigned checkedLog2(const std::vector<T>& re, const std::vector<T>& im) {
  std::size_t n = re.size();
  if (!std::has_single_bit(n) || im.size() != n)
    throw std::invalid_argument("An FFT needs a power-of-two length and equal real and imaginary parts.");
  return static_cast<unsigned>(std::countr_zero(n));
}

// Forward transform of (re, im) in place; with `swapped` the parts are
// exchanged on the way in and out, which turns it into the unscaled inverse.
template <typename T, typename Complex, typename Plan, typename Execute>
void transform(std::vector<T>& re, std::vector<T>& im, bool swapped, Plan plan, Execute execute) {
  thread_local std::vector<std::complex<T>> buffer;
  const std::size_t n = re.size();
  buffer.resize(n);
  std::vector<T>& first = swapped ? im : re;
  std::vector<T>& second = swapped ? re : im;
  for (std::size_t i = 0; i < n; ++i) buffer[i] = {first[i], second[i]};
  auto* data = reinterpret_cast<Complex*>(buffer.data());
  execute(plan, data, data);
  for (std::size_t i = 0; i < n; ++i) {
    first[i] = buffer[i].real();
    second[i] = buffer[i].imag();
  }
}

}  // namespace

void AudioSyncDSP::fftSplit(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const std::size_t n = re.size();
  if (n < 2) return;
  fftw_plan plan = FFTPlanCache::shared().plan(checkedLog2(re, im));
  transform<double, fftw_complex>(re, im, inverse, plan, fftw_execute_dft);
  if (!inverse) return;
  const double scale = 1.0 / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
}

void AudioSyncDSP::fftInterleaved(std::vector<std::complex<double>>& values) {
  const std::size_t n = values.size();
  if (n < 2) return;
  if (!std::has_single_bit(n)) throw std::invalid_argument("An FFT needs a power-of-two length.");
  fftw_plan plan = FFTPlanCache::shared().plan(static_cast<unsigned>(std::countr_zero(n)));
  auto* data = reinterpret_cast<fftw_complex*>(values.data());
  fftw_execute_dft(plan, data, data);
}

void AudioSyncDSP::fftSplitFloat(std::vector<float>& re, std::vector<float>& im, bool inverse) {
  if (re.size() < 2) return;
  fftwf_plan plan = FFTPlanCache::shared().floatPlan(checkedLog2(re, im));
  transform<float, fftwf_complex>(re, im, inverse, plan, fftwf_execute_dft);
}

void AudioSyncDSP::failFFTPlansForTesting(int log2n) { FFTPlanCache::shared().failingLog2n.store(log2n); }

}  // namespace dedava
