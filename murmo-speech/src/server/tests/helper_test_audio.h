// Request audio for the helper's tests: WAV files built byte by byte, the
// standard base64 the completion request carries them in, and the body the
// helper's client sends.
#pragma once

#include "ctc_adapter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace murmo_speech::server::test {

inline void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline std::string wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       const std::string& data) {
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, format);
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * channels * bits / 8);
  put16(out, static_cast<std::uint16_t>(channels * bits / 8));
  put16(out, bits);
  out += "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

inline std::string float_data(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  // An empty vector may have no storage: memcpy takes no null pointer.
  if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// Mono 32-bit float at 16 kHz.
inline std::string wav_of(const std::vector<float>& samples) { return wav(3, 1, 16000, 32, float_data(samples)); }

// Standard base64, as the completion request carries audio.
inline std::string encode64(const std::string& bytes) { return speech_gguf::encode_base64(bytes); }

// A completion request body carrying this audio and, unless null, this text.
inline nlohmann::json body_with(const std::string& audio, const nlohmann::json& text = "Transcribe this.") {
  nlohmann::json content =
      nlohmann::json::array({{{"type", "input_audio"}, {"input_audio", {{"data", encode64(audio)}, {"format", "wav"}}}}});
  if (!text.is_null()) content.push_back({{"type", "text"}, {"text", text}});
  return {{"model", "salm"}, {"temperature", 0}, {"word_timestamps", true},
          {"messages", nlohmann::json::array({{{"role", "user"}, {"content", content}}})}};
}

}  // namespace murmo_speech::server::test
