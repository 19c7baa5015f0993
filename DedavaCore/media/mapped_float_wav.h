// The 16 kHz mono 32-bit float WAV files that all speech work exchanges.
// The reader maps a prepared file (RIFF or RF64) read-only and lends its
// samples in place; the writer builds the small in-memory files sent to the
// speech helper.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// The "fmt " chunk of a WAVE file; `tag` is the sub-format of an extensible one.
struct WaveFormat {
  std::uint16_t tag = 0;  // 1 integer PCM, 3 IEEE float
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;

  bool isSpeechFormat() const;  // 16 kHz mono 32-bit float
};

struct WaveLayout {
  std::optional<WaveFormat> format;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data;  // sample bytes [start, end)
};

// Walks the chunks of a RIFF or RF64 WAVE file held in `bytes` (the whole file
// or only its head) up to its "data" chunk; none when the bytes are no WAVE
// file. Every read stays inside the bytes, whatever the chunk sizes claim; a
// data chunk longer than the bytes ends with them.
std::optional<WaveLayout> walkWaveChunks(std::span<const std::byte> bytes);

class MappedFloatWAV {
 public:
  static constexpr int sampleRate = 16000;
  // The most samples a 32-bit RIFF size field can describe (36 + 4n < 2^32).
  static constexpr std::size_t maximumWrittenSamples = 1'073'741'814;

  class Unreadable : public std::runtime_error {
   public:
    Unreadable(std::string path, std::string reason);
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    bool operator==(const Unreadable& other) const { return path_ == other.path_ && reason_ == other.reason_; }

   private:
    std::string path_;
    std::string reason_;
  };

  // Maps and checks the file. Throws std::filesystem::filesystem_error when the
  // file cannot be opened or mapped, Unreadable when it is not 16 kHz mono float.
  explicit MappedFloatWAV(const std::filesystem::path& path);
  ~MappedFloatWAV();
  MappedFloatWAV(const MappedFloatWAV&) = delete;
  MappedFloatWAV& operator=(const MappedFloatWAV&) = delete;

  // Byte offset of the first sample in the file, and the number of whole samples.
  std::size_t offset() const { return offset_; }
  std::size_t count() const { return count_; }

  // Calls the function with a read-only span of all samples.
  template <typename Function>
  decltype(auto) withSamples(Function&& function) const {
    return withSamples(0, count_, std::forward<Function>(function));
  }

  // The same for the samples [lower, upper). The span points into the mapping
  // when it is 4-byte aligned, else into a copy of just that range that lives
  // until the function returns. A range outside 0...count throws std::out_of_range.
  template <typename Function>
  decltype(auto) withSamples(std::size_t lower, std::size_t upper, Function&& function) const {
    static_assert(std::endian::native == std::endian::little, "samples are lent as little-endian floats");
    checkRange(lower, upper);
    const std::size_t n = upper - lower;
    const std::byte* first = bytes_ + offset_ + 4 * lower;
    if (n == 0 || reinterpret_cast<std::uintptr_t>(first) % alignof(float) == 0) {
      return function(std::span<const float>(reinterpret_cast<const float*>(first), n));
    }
    std::vector<float> aligned(n);
    std::memcpy(aligned.data(), first, 4 * n);
    return function(std::span<const float>(aligned.data(), n));
  }

  // The bytes of a 44-byte-header RIFF float WAV holding the samples.
  // More than maximumWrittenSamples throws std::length_error.
  static std::vector<std::uint8_t> floatWAV(std::span<const float> samples);

 private:
  void checkRange(std::size_t lower, std::size_t upper) const;

  const std::byte* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dedava
