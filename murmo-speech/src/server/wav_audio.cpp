/*
 * Decodes a WAV file from a byte view by walking its chunks in file order and returning as soon as
 * the data chunk is decoded. A format chunk must come first, because its fields decide how the
 * data bytes are turned into floats. The helpers that fetch integers do no bounds checks of their
 * own, so each caller proves the length beforehand. Every refusal is a WavError, and no partial
 * result is returned.
 */
#include "server/wav_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace murmo_speech::server {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Assembles the value byte by byte, lowest first, so neither alignment nor the host's byte order
// matters. The unsigned char view keeps bytes of 0x80 and above from being sign-extended. The
// caller must ensure that four bytes exist at this offset.
std::uint32_t u32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  bool seen = false;
};

Format read_format(std::string_view chunk) {
  if (chunk.size() < 16) throw WavError("the WAV audio's format chunk is shorter than 16 bytes");
  // Offsets 8 to 13, the byte rate and block size, are skipped: nothing here depends on them, so
  // wrong values there are not noticed.
  Format format{u16(chunk, 0), u16(chunk, 2), u32(chunk, 4), u16(chunk, 14), true};
  if (format.tag == kFormatExtensible) {
    // The real tag sits at offsets 24 and 25, so 26 bytes are the least that can be read.
    if (chunk.size() < 26) throw WavError("the WAV audio's extensible format chunk is too short");
    format.tag = u16(chunk, 24);  // the first two bytes of the sub-format GUID
  }
  return format;
}

std::vector<float> samples_of(std::string_view data, const Format& format) {
  std::vector<float> samples;
  if (format.tag == kFormatFloat && format.bits == 32) {
    if (data.size() % 4 != 0) throw WavError("the WAV audio's data is not a whole number of 32-bit samples");
    samples.resize(data.size() / 4);
    // An empty data chunk leaves the vector without storage, and memcpy
    // takes no null pointer even for no bytes.
    if (!samples.empty()) std::memcpy(samples.data(), data.data(), data.size());
    // A NaN or infinite sample would reach the engine's comparisons, which
    // assume ordered numbers.
    const auto bad = std::find_if(samples.begin(), samples.end(), [](float value) { return !std::isfinite(value); });
    if (bad != samples.end()) {
      throw WavError("the WAV audio holds a sample that is not a finite number (sample " +
                     std::to_string(bad - samples.begin()) + " is " + (std::isnan(*bad) ? "NaN" : "infinite") +
                     "); send finite samples");
    }
  } else if (format.tag == kFormatPcm && format.bits == 16) {
    if (data.size() % 2 != 0) throw WavError("the WAV audio's data is not a whole number of 16-bit samples");
    samples.resize(data.size() / 2);
    // The cast to int16_t restores the sign: bytes 00 C0 give 0xC000, which is -16384 and becomes
    // -0.5.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(data, 2 * i))) / 32768.0f;
  } else {
    throw WavError("the WAV audio must hold 32-bit float or 16-bit PCM samples (found format " +
                   std::to_string(format.tag) + " with " + std::to_string(format.bits) + " bits)");
  }
  return samples;
}

}  // namespace

WavAudio read_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    throw WavError("the audio is not a WAV file (no RIFF/WAVE header)");
  Format format;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = u32(bytes, at + 4);
    const std::size_t body = at + 8;
    // Subtracting avoids an overflowing sum, and it cannot wrap because the loop condition
    // guarantees that body is at most the file's length.
    if (size > bytes.size() - body) throw WavError("the WAV audio's \"" + std::string(id) + "\" chunk runs past its end");
    const std::string_view chunk = bytes.substr(body, static_cast<std::size_t>(size));
    if (id == "fmt ") {
      format = read_format(chunk);
    } else if (id == "data") {
      if (!format.seen) throw WavError("the WAV audio has its data before its format chunk");
      if (format.channels != 1)
        throw WavError("the WAV audio must be mono (found " + std::to_string(format.channels) + " channels)");
      // The upper limit also ensures that the rate fits the int it is cast to below.
      if (format.rate == 0 || format.rate > 1000000)
        throw WavError("the WAV audio's sample rate " + std::to_string(format.rate) + " Hz is not usable");
      return {samples_of(chunk, format), static_cast<int>(format.rate)};
    }
    // Chunks start on even offsets, so an odd size is followed by one padding byte: a 3-byte chunk
    // at offset 12 has its body at 20 and the next chunk at 24. Unknown chunks are skipped this
    // way.
    at = body + static_cast<std::size_t>(size) + (size % 2);
  }
  throw WavError("the WAV audio has no data chunk");
}

}  // namespace murmo_speech::server
