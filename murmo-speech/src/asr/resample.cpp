/*
 * Converts a whole mono signal in a single soxr call, after refusing bad arguments and answering
 * the cases that need no conversion directly.
 */
#include "asr/resample.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmo_speech::audio {

std::vector<float> resample_audio(const float* samples, std::size_t count, int source_rate, int target_rate) {
  if (source_rate <= 0 || target_rate <= 0) {
    throw std::invalid_argument("resampling needs positive sample rates (got " + std::to_string(source_rate) +
                                " Hz to " + std::to_string(target_rate) + " Hz)");
  }
  // A null pointer is accepted with a count of 0, which then gives an empty result.
  if (samples == nullptr && count > 0) throw std::invalid_argument("resampling got no samples");
  if (count == 0) return {};
  if (source_rate == target_rate) return std::vector<float>(samples, samples + count);
  // 1000 samples from 44100 Hz to 16000 Hz come to 362.8, so 363 are asked for.
  const auto wanted = static_cast<std::size_t>(
      std::llround(static_cast<double>(count) * target_rate / static_cast<double>(source_rate)));
  std::vector<float> out(wanted);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t used = 0;
  std::size_t produced = 0;
  const soxr_error_t error = soxr_oneshot(source_rate, target_rate, 1, samples, count, &used, out.data(),
                                          out.size(), &produced, &io, &quality, nullptr);
  if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
  // Drops the zero-filled tail when the converter delivers fewer samples than the buffer holds.
  out.resize(produced);
  return out;
}

}  // namespace murmo_speech::audio
