/*
 * Finds the format and the sample bytes of a RIFF or RF64 WAVE file, maps such a file for reading,
 * and builds float files in memory. The constructor of MappedFloatWAV maps the whole file, has
 * walkWaveChunks locate the chunks, and keeps the offset and count of the samples; withSamples in
 * the header lends from these once checkRange has passed the range. The mapping belongs to the
 * object and lasts until its destructor. Header fields are put together byte by byte, so reading
 * them needs no aligned address.
 */
#include "media/mapped_float_wav.h"

#include "foundation/durable_file.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dedava {
namespace {

// A 32-bit data size with all bits set says that the real size stands elsewhere, for RF64 in the
// ds64 chunk.
constexpr std::uint32_t sizeFromDs64 = 0xFFFFFFFFu;

std::uint16_t readU16(const std::byte* at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(at[0]) | (std::to_integer<unsigned>(at[1]) << 8));
}

std::uint32_t readU32(const std::byte* at) {
  return static_cast<std::uint32_t>(readU16(at)) | (static_cast<std::uint32_t>(readU16(at + 2)) << 16);
}

std::uint64_t readU64(const std::byte* at) {
  return static_cast<std::uint64_t>(readU32(at)) | (static_cast<std::uint64_t>(readU32(at + 4)) << 32);
}

bool hasTag(const std::byte* at, const char* tag) { return std::memcmp(at, tag, 4) == 0; }

void putU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(std::uint8_t* at, std::uint32_t value) {
  putU16(at, static_cast<std::uint16_t>(value & 0xFFFF));
  putU16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

bool WaveFormat::isSpeechFormat() const {
  return tag == 3 && channels == 1 && sampleRate == MappedFloatWAV::sampleRate && bitsPerSample == 32;
}

std::optional<WaveLayout> walkWaveChunks(std::span<const std::byte> file) {
  const std::byte* bytes = file.data();
  const std::uint64_t size = file.size();
  const bool isRIFF = size >= 12 && hasTag(bytes, "RIFF");
  const bool isRF64 = size >= 12 && hasTag(bytes, "RF64");
  // The size is tested before the tags, so fewer than 12 bytes are never read, not even through
  // the null pointer of an empty span.
  if (!(isRIFF || isRF64) || !hasTag(bytes + 8, "WAVE")) return std::nullopt;
  WaveLayout layout;
  std::optional<std::uint64_t> ds64DataSize;
  std::uint64_t position = 12;
  // Room for a whole chunk header is required, which also keeps the subtraction for `available`
  // from wrapping below zero.
  while (position + 8 <= size) {
    const std::byte* header = bytes + position;
    const std::uint64_t chunkSize = readU32(header + 4);
    const std::uint64_t body = position + 8;
    const std::uint64_t available = size - body;
    if (hasTag(header, "fmt ") && chunkSize >= 16 && available >= 16) {
      WaveFormat format;
      format.tag = readU16(bytes + body);
      format.channels = readU16(bytes + body + 2);
      format.sampleRate = readU32(bytes + body + 4);
      format.bitsPerSample = readU16(bytes + body + 14);
      // An extensible header keeps its sample type in the first two bytes of the sub-format, at
      // byte 24, so a float file gets tag 3 here and can pass isSpeechFormat.
      if (format.tag == 0xFFFE && chunkSize >= 26 && available >= 26) format.tag = readU16(bytes + body + 24);
      layout.format = format;
    } else if (hasTag(header, "ds64") && isRF64 && chunkSize >= 16 && available >= 16) {
      // Capped at the file size so that adding it to `body` cannot overflow, whatever the field
      // claims.
      ds64DataSize = std::min<std::uint64_t>(readU64(bytes + body + 8), size);
    } else if (hasTag(header, "data")) {
      std::uint64_t end;
      if (chunkSize == sizeFromDs64) {
        // Without a ds64 chunk before this one, the data is taken to run to the end of the bytes.
        end = ds64DataSize ? body + *ds64DataSize : size;
      } else {
        end = body + chunkSize;
      }
      layout.data = std::make_pair(body, std::min(end, size));
      break;
    }
    // Chunks start at even offsets: a body of 17 bytes at offset 20 has a pad byte after it, so
    // the next header is at 38.
    position = body + chunkSize + (chunkSize % 2);
  }
  return layout;
}

MappedFloatWAV::Unreadable::Unreadable(std::string path, std::string reason)
    : std::runtime_error("The prepared audio " + path + " is unreadable: " + reason + "."),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

MappedFloatWAV::MappedFloatWAV(const std::filesystem::path& path) {
  // Opened without waiting: only a plain file is mapped.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    throw std::filesystem::filesystem_error("The prepared audio could not be opened",
                                            path, std::error_code(errno, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    // Kept before the close, which may change errno.
    const int error = errno;
    ::close(descriptor);
    throw std::filesystem::filesystem_error("The prepared audio could not be read", path,
                                            std::error_code(error, std::generic_category()));
  }
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    ::close(descriptor);
    throw Unreadable(path.string(), DurableFile::notAFileReason(status.st_mode) + "; try again to prepare it anew");
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
      const int error = errno;
      ::close(descriptor);
      throw std::filesystem::filesystem_error("The prepared audio could not be mapped", path,
                                              std::error_code(error, std::generic_category()));
    }
    // The mapping stays valid after the descriptor is closed. An empty file is not mapped, since
    // mmap refuses a length of zero; bytes_ stays null and the walk below rejects it.
    bytes_ = static_cast<const std::byte*>(mapping);
  }
  ::close(descriptor);

  // The destructor does not run for an object whose constructor throws, so the handler has to
  // unmap the file itself.
  try {
    const auto layout = walkWaveChunks(std::span<const std::byte>(bytes_, size_));
    if (!layout) throw Unreadable(path.string(), "not a RIFF/RF64 WAVE file");
    if (!layout->format || !layout->format->isSpeechFormat()) {
      throw Unreadable(path.string(), "expected 16 kHz mono float32");
    }
    if (!layout->data) throw Unreadable(path.string(), "no data chunk");
    offset_ = static_cast<std::size_t>(layout->data->first);
    // The division drops an incomplete last sample: 10 data bytes count as 2 samples.
    count_ = static_cast<std::size_t>((layout->data->second - layout->data->first) / 4);
  } catch (...) {
    if (bytes_ != nullptr) ::munmap(const_cast<std::byte*>(bytes_), size_);
    bytes_ = nullptr;
    throw;
  }
}

MappedFloatWAV::~MappedFloatWAV() {
  if (bytes_ != nullptr) ::munmap(const_cast<std::byte*>(bytes_), size_);
}

void MappedFloatWAV::checkRange(std::size_t lower, std::size_t upper) const {
  // With lower <= upper <= count_, the caller's `upper - lower` cannot wrap and the span stays
  // inside the data; an empty range at count_ passes.
  if (lower > upper || upper > count_) {
    throw std::out_of_range("Samples " + std::to_string(lower) + " to " + std::to_string(upper) +
                            " were asked for in prepared audio of " + std::to_string(count_) + " samples.");
  }
}

std::vector<std::uint8_t> MappedFloatWAV::floatWAV(std::span<const float> samples) {
  static_assert(std::endian::native == std::endian::little, "samples are written as little-endian floats");
  if (samples.size() > maximumWrittenSamples) {
    throw std::length_error("The audio has " + std::to_string(samples.size()) +
                            " samples, more than one WAV file can hold; cut it into shorter windows.");
  }
  // The length check above makes this fit 32 bits, header included. 16000 samples give 64000 data
  // bytes, a RIFF size of 64036 and 64044 bytes in all.
  const auto dataBytes = static_cast<std::uint32_t>(4 * samples.size());
  std::vector<std::uint8_t> out(44 + std::size_t{dataBytes});
  std::uint8_t* header = out.data();
  std::memcpy(header, "RIFF", 4);
  putU32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putU32(header + 16, 16);
  putU16(header + 20, 3);   // IEEE float
  putU16(header + 22, 1);   // channels
  putU32(header + 24, sampleRate);
  putU32(header + 28, sampleRate * 4);
  putU16(header + 32, 4);   // block align
  putU16(header + 34, 32);  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putU32(header + 40, dataBytes);
  if (dataBytes > 0) std::memcpy(header + 44, samples.data(), dataBytes);
  return out;
}

}  // namespace dedava
