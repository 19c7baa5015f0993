// Reading a WAV file held in memory: mono 32-bit float or 16-bit PCM
// samples and their rate. Anything else is refused with a message that says
// what was found.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace murmo_speech::server {

struct WavAudio {
  std::vector<float> samples;
  int sample_rate = 0;
};

class WavError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws WavError.
WavAudio read_wav(std::string_view bytes);

}  // namespace murmo_speech::server
