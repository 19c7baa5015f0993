// The chat-completions request the speech helper serves, read strictly from
// its JSON body: one user message whose content holds one "input_audio" part
// (base64 WAV, mono float or 16-bit PCM) and at most one "text" part, the
// instruction. Bad input throws RequestError with a message for the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo_speech::server {

class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CompletionRequest {
  std::vector<float> samples;
  int sample_rate = 0;
  std::string prompt;  // the text part; empty when there is none
  float temperature = 0.0f;
  bool word_timestamps = true;
  std::optional<std::int64_t> seed;
};

CompletionRequest read_completion_request(std::string_view body);

}  // namespace murmo_speech::server
