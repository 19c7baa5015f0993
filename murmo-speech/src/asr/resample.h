// Sample-rate conversion of mono float audio (libsoxr, high quality).
#pragma once

#include <cstddef>
#include <vector>

namespace murmo_speech::audio {

// The signal at the target rate: count × target / source samples, rounded
// to the nearest. Rates must be positive (std::invalid_argument); a failure
// of the converter is a std::runtime_error.
std::vector<float> resample_audio(const float* samples, std::size_t count, int source_rate, int target_rate);

}  // namespace murmo_speech::audio
