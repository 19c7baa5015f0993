// The mel front end of the recognizer library: log-mel frames of a mono
// signal (pre-emphasis, Hann window, centred frames, FFT, power spectrum, the
// filter bank given by set_mel_basis, natural log with a small guard), and a
// batch form that writes each item's frames straight into a ggml tensor and
// returns the per-feature statistics the encoder normalises with.
#pragma once

#include "asr/recognizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ggml_runtime {
class BackendManager;
struct DeviceTensor;
}  // namespace ggml_runtime

struct MelSpecConfig {
  std::int32_t sample_rate = 16000;
  std::int32_t n_fft = 512;
  std::int32_t n_mels = 128;
  float window_size = 0.025f;    // seconds
  float window_stride = 0.01f;   // seconds
  float preemph = 0.97f;         // 0 turns pre-emphasis off
  bool dither = false;           // not offered; true is refused
  float log_guard = 5.9604645e-08f;  // 2^-24, added before the log
  std::uint64_t reserved = 0;
  bool normalize = false;  // per-feature normalisation of every computed matrix
  bool center = true;      // frames centred on multiples of the hop
  bool magnitude = false;  // magnitude instead of power spectrum
};

class MelSpectrogramExtractor {
 public:
  // One signal of a padded batch: its samples (count of them real, the rest
  // up to padded zeros), the frames wanted and the byte offset of its first
  // frame in the destination tensor.
  struct PaddedItem {
    const float* samples = nullptr;
    std::size_t count = 0;
    std::size_t padded = 0;
    std::int32_t frames = 0;
    std::size_t byte_offset = 0;
  };

  // The manager, when given, is where compute_padded_batch's destination
  // lives (has_compute_backend() then answers true); the batching settings
  // bound a padded batch. A configuration that cannot be honoured (window
  // longer than n_fft, hop below one sample, dither) is refused with
  // std::invalid_argument.
  MelSpectrogramExtractor(const MelSpecConfig& config, ggml_runtime::BackendManager* manager,
                          const murmo_speech::asr::BatchingConfig& batching);
  ~MelSpectrogramExtractor();
  MelSpectrogramExtractor(const MelSpectrogramExtractor&) = delete;
  MelSpectrogramExtractor& operator=(const MelSpectrogramExtractor&) = delete;

  // The filter bank, n_mels rows of n_bins (= n_fft / 2 + 1) weights. A bank
  // of another size is refused with std::invalid_argument.
  void set_mel_basis(const float* basis, int n_mels, int n_bins);

  // Frames of a signal of n samples: n / hop + 1 when centred.
  int frame_count(std::size_t samples) const;
  int hop_length() const;
  int window_length() const;
  const MelSpecConfig& config() const;
  bool has_compute_backend() const;

  // Frames of the signal into mel, frame-major, n_mels values per frame, and
  // their number into frames. apply_log takes the guarded natural log;
  // normalize normalises each feature over the frames (also when the
  // configuration asks for it). Thread-safe.
  void compute(const float* samples, std::size_t count, std::vector<float>& mel, int& frames, bool apply_log,
               bool normalize) const;

  // For each item, its first `frames` log-mel frames written into the
  // float32 tensor of the view at view offset + the item's byte offset, and
  // n_mels means and n_mels sample variances of those frames at item × n_mels
  // in the two host arrays. padded_length bounds every item's padded count.
  void compute_padded_batch(const std::vector<PaddedItem>& items, std::size_t padded_length,
                            const ggml_runtime::DeviceTensor& destination, float* means, float* variances) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
