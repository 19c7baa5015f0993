/*
 * Turns a GGUF model file into a lookup of header values and tensor positions, and decodes tensor
 * data to floats on request. GGUFFile::open walks a GGUFCursor through preamble, counts, entries
 * and tensor infos in file order, because a part's start is known only once the one before it has
 * been read; where the walk ends fixes the start of the data section. The cursor keeps its own
 * offset and reads with pread, so later floats() calls can put a new cursor on the same
 * descriptor. Refused content is thrown as GGUFReadError, a failed open or read as
 * std::system_error.
 */
#include "foundation/gguf_file.h"

#include "foundation/format.h"
#include "foundation/utf8_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

namespace dedava {

namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read little-endian
// One more than the highest GGUFValueType code (12). A code read from the file is compared with
// this before it is cast to the enum; a new type must raise both together.
constexpr std::uint32_t kValueTypeCount = 13;

std::string count(std::uint64_t value) { return formatInteger(static_cast<std::int64_t>(value)); }

// Size of one value of a fixed-size type; 0 for strings and arrays.
std::uint64_t fixedSize(GGUFValueType type) {
  switch (type) {
    case GGUFValueType::uint8: case GGUFValueType::int8: case GGUFValueType::boolean: return 1;
    case GGUFValueType::uint16: case GGUFValueType::int16: return 2;
    case GGUFValueType::uint32: case GGUFValueType::int32: case GGUFValueType::float32: return 4;
    case GGUFValueType::uint64: case GGUFValueType::int64: case GGUFValueType::float64: return 8;
    case GGUFValueType::string: case GGUFValueType::array: return 0;
  }
  return 0;
}

// IEEE half precision to single.
float halfToFloat(std::uint16_t half) {
  // Moves the sign from bit 15 to bit 31, where a single keeps it.
  const std::uint32_t sign = (half & 0x8000u) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1f;
  std::uint32_t mantissa = half & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    // Infinity (mantissa 0) and not-a-number (mantissa not 0) keep their kind, since the mantissa
    // bits are carried over.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference of the exponent biases, 127 - 15, and 13 that of the mantissa widths,
    // 23 - 10. So 0x3c00 has exponent 15, which becomes 127, and reads as 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A half subnormal is a normal number in single precision, so its mantissa is shifted up until
    // the implicit leading bit appears, lowering the exponent once per shift. For 0x0001 that
    // takes ten shifts: 113 falls to 103, which gives 2^(103 - 127) = 2^-24. The loop ends because
    // a zero mantissa was handled above.
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    // The leading bit is implied in a single, so it is masked off before the mantissa is placed.
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

}  // namespace

// Private, so errors are made through the factories below, which decide what version_ and detail_
// hold for a kind. Equality compares those fields and not the text.
GGUFReadError::GGUFReadError(Kind kind, std::uint32_t version, std::string detail, const std::string& text)
    : std::runtime_error(text), kind_(kind), version_(version), detail_(std::move(detail)) {}

GGUFReadError GGUFReadError::unsupportedVersion(std::uint32_t version) {
  return GGUFReadError(Kind::unsupportedVersion, version, {}, "unsupported GGUF version " + std::to_string(version));
}
GGUFReadError GGUFReadError::malformed(std::string detail) {
  // The text is built before detail is moved into the error; the other order would read a
  // moved-from string. keyMissing and tensorMissing keep the same order.
  std::string text = "malformed GGUF header: " + detail;
  return GGUFReadError(Kind::malformed, 0, std::move(detail), text);
}
GGUFReadError GGUFReadError::keyMissing(std::string key) {
  std::string text = key + " is absent from the GGUF header";
  return GGUFReadError(Kind::keyMissing, 0, std::move(key), text);
}
GGUFReadError GGUFReadError::notGGUF() { return GGUFReadError(Kind::notGGUF, 0, {}, "not a GGUF file (bad magic)"); }
GGUFReadError GGUFReadError::truncated() { return GGUFReadError(Kind::truncated, 0, {}, "GGUF header is truncated"); }
// Shares Kind::truncated with truncated(), but carries the tensor's name in detail, so the two do
// not compare equal when the name is not empty.
GGUFReadError GGUFReadError::truncatedTensor(const std::string& name, std::uint64_t endByte, std::uint64_t fileBytes) {
  return GGUFReadError(Kind::truncated, 0, name,
                       "the data of tensor " + name + " ends at byte " + count(endByte) + " of a file of " +
                           count(fileBytes) + " bytes (the file is truncated)");
}
GGUFReadError GGUFReadError::tensorMissing(std::string name) {
  std::string text = "the tensor " + name + " is absent from the GGUF file";
  return GGUFReadError(Kind::tensorMissing, 0, std::move(name), text);
}
GGUFReadError GGUFReadError::tensorMismatch(const std::string& name, const std::string& what) {
  return GGUFReadError(Kind::tensorMismatch, 0, name, "the tensor " + name + " " + what);
}

GGUFOpenFile::GGUFOpenFile(const std::filesystem::path& file) {
  do {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. An open broken
    // off by a signal is tried again.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open the model file " + file.string());
}

// A constructor that throws runs no destructor, so fd_ is a real descriptor here.
GGUFOpenFile::~GGUFOpenFile() { ::close(fd_); }

// Borrows the descriptor, which must stay open as long as the cursor is used. The size is taken
// once, and later bounds are measured against it.
GGUFCursor::GGUFCursor(int fileDescriptor) : fd_(fileDescriptor) {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || status.st_size < 0) throw GGUFReadError::truncated();
  size_ = static_cast<std::uint64_t>(status.st_size);
}

std::uint32_t GGUFCursor::readUInt32() { return readLittleEndian<std::uint32_t>(); }
std::uint64_t GGUFCursor::readUInt64() { return readLittleEndian<std::uint64_t>(); }

std::string GGUFCursor::readData(std::uint64_t count) {
  // Tested before the allocation, so a huge count in a small file fails here and not by exhausting
  // memory. The min keeps the subtraction from wrapping should offset_ stand past size_.
  if (count > size_ - std::min(offset_, size_)) throw GGUFReadError::truncated();
  std::string bytes(static_cast<std::size_t>(count), '\0');
  readExactly(bytes.data(), bytes.size());
  return bytes;
}

std::string GGUFCursor::readString() {
  const auto length = readUInt64();
  // The cap of 16777215 bytes applies even when the file is large enough to hold the string;
  // readData then checks what is left.
  if (length > maximumStringLength) throw GGUFReadError::malformed("implausible string length " + std::to_string(length));
  auto bytes = readData(length);
  if (!isValidUtf8(bytes)) throw GGUFReadError::malformed("non-UTF8 string");
  return bytes;
}

void GGUFCursor::skip(std::uint64_t count) {
  // Rules out wraparound first, because a wrapped sum would look small and pass the size test
  // below. Skipping exactly to the end of the file is allowed.
  if (count > std::numeric_limits<std::uint64_t>::max() - offset_) {
    throw GGUFReadError::malformed("implausible skip length " + std::to_string(count));
  }
  if (offset_ + count > size_) throw GGUFReadError::truncated();
  offset_ += count;
}

GGUFValueType GGUFCursor::readValueType(const std::string& key) {
  const auto code = readUInt32();
  if (code >= kValueTypeCount) {
    throw GGUFReadError::malformed("unknown value type " + std::to_string(code) + " for key " + key);
  }
  return static_cast<GGUFValueType>(code);
}

// Moves past a value without building it. Fixed-size types are one skip; strings and nested arrays
// have lengths of their own and must be walked one by one.
void GGUFCursor::skipValue(GGUFValueType type, int depth) {
  if (type == GGUFValueType::string) {
    skip(readUInt64());
    return;
  }
  if (type != GGUFValueType::array) {
    skip(fixedSize(type));
    return;
  }
  const auto elementCode = readUInt32();
  if (elementCode >= kValueTypeCount) {
    throw GGUFReadError::malformed("unknown array element type " + std::to_string(elementCode));
  }
  const auto elementType = static_cast<GGUFValueType>(elementCode);
  const auto count = readUInt64();
  const auto elementSize = fixedSize(elementType);
  // Size 1 needs no multiplication, so the overflow test is left to the wider types. An array of
  // 1000 float32 values is a single skip of 4000 bytes.
  if (elementSize == 1) {
    skip(count);
  } else if (elementSize > 1) {
    if (count > std::numeric_limits<std::uint64_t>::max() / elementSize) {
      throw GGUFReadError::malformed("implausible array count " + std::to_string(count));
    }
    skip(count * elementSize);
  } else {
    // A string or nested array takes at least its 8-byte length, so more elements than the file
    // has bytes cannot fit.
    if (count > size_) throw GGUFReadError::truncated();
    // The outermost array has depth 0, so one at depth 63 is the last allowed and may not itself
    // hold arrays. This bounds the recursion below.
    if (elementType == GGUFValueType::array && depth + 1 >= maximumArrayNesting) {
      throw GGUFReadError::malformed("arrays nested deeper than " + std::to_string(maximumArrayNesting) + " levels");
    }
    for (std::uint64_t i = 0; i < count; ++i) skipValue(elementType, depth + 1);
  }
}

// readExactly works at offset_, so the cursor is moved there and put back, also when the read
// throws.
void GGUFCursor::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
  const std::uint64_t kept = offset_;
  offset_ = offset;
  try {
    readExactly(buffer, count);
  } catch (...) {
    offset_ = kept;
    throw;
  }
  offset_ = kept;
}

std::uint32_t GGUFCursor::readPreamble() {
  // The magic is judged before the version, so a file of another format is reported as notGGUF and
  // not by a meaningless version. A file shorter than four bytes is truncated instead.
  if (readUInt32() != kMagic) throw GGUFReadError::notGGUF();
  const auto version = readUInt32();
  if (version != 2 && version != 3) throw GGUFReadError::unsupportedVersion(version);
  return version;
}

template <typename Unsigned>
Unsigned GGUFCursor::readLittleEndian() {
  unsigned char bytes[sizeof(Unsigned)];
  readExactly(bytes, sizeof bytes);
  Unsigned value = 0;
  // Goes from the last byte to the first, so the result does not depend on the host's byte order:
  // 03 00 00 00 gives 3.
  for (std::size_t i = sizeof bytes; i-- > 0;) value = static_cast<Unsigned>((value << 8) | bytes[i]);
  return value;
}

void GGUFCursor::readExactly(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  // pread may return fewer bytes than asked for, so it is repeated until the count is met. offset_
  // advances with each part and stays advanced if a later part fails.
  while (done < count) {
    // An offset beyond off_t would turn negative in the cast below.
    if (offset_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) throw GGUFReadError::truncated();
    const ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset_));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot read the model file's header");
    }
    // Zero bytes means the end of the file, which also catches a file that shrank after its size
    // was taken.
    if (got == 0) throw GGUFReadError::truncated();
    done += static_cast<std::size_t>(got);
    offset_ += static_cast<std::uint64_t>(got);
  }
}

namespace {

// Widens to one alternative per family: unsigned types to uint64, signed ones to int64, floats to
// double. The accessors rely on this. Byte 0xff becomes 255 as uint8 but -1 as int8, since the
// narrow cast comes before the widening.
GGUFFile::Scalar readScalar(GGUFCursor& cursor, GGUFValueType type) {
  switch (type) {
    case GGUFValueType::uint8: return std::uint64_t{static_cast<std::uint8_t>(cursor.readData(1)[0])};
    case GGUFValueType::int8: return std::int64_t{static_cast<std::int8_t>(cursor.readData(1)[0])};
    case GGUFValueType::boolean: return cursor.readData(1)[0] != 0;
    case GGUFValueType::uint16: {
      auto bytes = cursor.readData(2);
      return std::uint64_t{static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                                      (static_cast<unsigned char>(bytes[1]) << 8))};
    }
    case GGUFValueType::int16: {
      auto bytes = cursor.readData(2);
      auto bits = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                             (static_cast<unsigned char>(bytes[1]) << 8));
      return std::int64_t{static_cast<std::int16_t>(bits)};
    }
    case GGUFValueType::uint32: return std::uint64_t{cursor.readUInt32()};
    case GGUFValueType::int32: return std::int64_t{static_cast<std::int32_t>(cursor.readUInt32())};
    case GGUFValueType::float32: return double{std::bit_cast<float>(cursor.readUInt32())};
    case GGUFValueType::uint64: return cursor.readUInt64();
    case GGUFValueType::int64: return static_cast<std::int64_t>(cursor.readUInt64());
    case GGUFValueType::float64: return std::bit_cast<double>(cursor.readUInt64());
    case GGUFValueType::string: return cursor.readString();
    // Arrays yield monostate and consume nothing, so the caller must skip their bytes itself, as
    // open does.
    case GGUFValueType::array: break;
  }
  return std::monostate{};
}

GGUFFile::TensorInfo readTensorInfo(GGUFCursor& cursor) {
  GGUFFile::TensorInfo info;
  info.name = cursor.readString();
  const auto dimensions = cursor.readUInt32();
  if (dimensions == 0 || dimensions > GGUFFile::maximumDimensions) {
    throw GGUFReadError::malformed("tensor " + info.name + " has " + std::to_string(dimensions) + " dimensions");
  }
  for (std::uint32_t d = 0; d < dimensions; ++d) {
    const auto extent = cursor.readUInt64();
    // With zero extents refused, a tensor from the table has at least one element.
    if (extent == 0 || extent > cursor.fileSize()) {
      throw GGUFReadError::malformed("tensor " + info.name + " has an implausible extent " + count(extent));
    }
    info.shape.push_back(extent);
  }
  // Type and offset are kept as read and checked in floats(), so a file with tensors of other
  // types still opens.
  info.type = cursor.readUInt32();
  info.offset = cursor.readUInt64();
  return info;
}

}  // namespace

std::uint64_t GGUFFile::TensorInfo::elementCount() const {
  // Saturates rather than wraps, so a crafted shape cannot pass a size check.
  std::uint64_t elements = 1;
  for (auto extent : shape) {
    // Dividing tests the product without forming it. For extents 2^40 and 2^40 the quotient is
    // 2^24 - 1, less than 2^40, so the count saturates.
    if (extent != 0 && elements > std::numeric_limits<std::uint64_t>::max() / extent) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    elements *= extent;
  }
  return elements;
}

GGUFFile GGUFFile::open(const std::filesystem::path& file) {
  GGUFFile result;
  result.path_ = file;
  result.file_ = std::make_unique<GGUFOpenFile>(file);
  GGUFCursor cursor(result.file_->descriptor());
  result.fileSize_ = cursor.fileSize();
  result.version_ = cursor.readPreamble();
  const auto tensorCount = cursor.readUInt64();
  const auto entryCount = cursor.readUInt64();
  // Every entry and tensor info takes more than 8 bytes.
  if (tensorCount > cursor.fileSize() / 8 || entryCount > cursor.fileSize() / 8) throw GGUFReadError::truncated();
  for (std::uint64_t i = 0; i < entryCount; ++i) {
    auto key = cursor.readString();
    Entry entry;
    entry.type = cursor.readValueType(key);
    if (entry.type == GGUFValueType::array) {
      // The bytes must be passed even though the value is dropped, or the next key would be read
      // from inside the array.
      cursor.skipValue(entry.type);
    } else {
      entry.value = readScalar(cursor, entry.type);
    }
    // emplace leaves an existing key alone and reports false. The key is copied in, so it is still
    // there for the message.
    if (!result.entries_.emplace(key, std::move(entry)).second) throw GGUFReadError::malformed("key " + key + " appears twice");
  }
  std::set<std::string> names;
  for (std::uint64_t i = 0; i < tensorCount; ++i) {
    auto info = readTensorInfo(cursor);
    if (!names.insert(info.name).second) throw GGUFReadError::malformed("tensor " + info.name + " appears twice");
    result.tensors_.push_back(std::move(info));
  }
  std::uint64_t alignment = defaultAlignment;
  // An alignment of a non-integer type or a negative one is refused inside unsignedInteger.
  if (result.entries_.contains("general.alignment")) alignment = result.unsignedInteger("general.alignment");
  // A power of two shares no bit with its predecessor: 32 & 31 is 0, while 48 & 47 is 32.
  if (alignment == 0 || alignment > 65536 || (alignment & (alignment - 1)) != 0) {
    throw GGUFReadError::malformed("general.alignment " + count(alignment) + " is not a power of two");
  }
  // Rounds up to the next multiple and leaves an exact one alone: with alignment 32, offset 100
  // gives 131 / 32 * 32 = 128, and 128 stays 128. The cursor must stand right behind the last
  // tensor info here.
  result.dataOffset_ = (cursor.offset() + alignment - 1) / alignment * alignment;
  return result;
}

GGUFFile::GGUFFile(GGUFFile&&) noexcept = default;
GGUFFile& GGUFFile::operator=(GGUFFile&&) noexcept = default;
GGUFFile::~GGUFFile() = default;

std::string GGUFFile::string(const std::string& key) const {
  auto value = optionalString(key);
  if (!value) throw GGUFReadError::keyMissing(key);
  return *value;
}

// An empty result means the key is absent. A value of another type throws, arrays included, since
// they hold monostate.
std::optional<std::string> GGUFFile::optionalString(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second.value)) return *text;
  throw GGUFReadError::malformed(key + " is not a string");
}

std::uint64_t GGUFFile::unsignedInteger(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) throw GGUFReadError::keyMissing(key);
  if (const auto* value = std::get_if<std::uint64_t>(&it->second.value)) return *value;
  // Signed types are stored as int64, so an int32 of 32 is accepted here and -1 falls through to
  // the error.
  if (const auto* value = std::get_if<std::int64_t>(&it->second.value); value && *value >= 0) {
    return static_cast<std::uint64_t>(*value);
  }
  throw GGUFReadError::malformed(key + " is not an unsigned integer");
}

// Searches the table in file order; the reference points into tensors_ and is no copy.
const GGUFFile::TensorInfo& GGUFFile::tensor(const std::string& name) const {
  for (const auto& info : tensors_) {
    if (info.name == name) return info;
  }
  throw GGUFReadError::tensorMissing(name);
}

std::vector<float> GGUFFile::floats(const std::string& name) const {
  const TensorInfo& info = tensor(name);
  if (info.type != typeF32 && info.type != typeF16) {
    throw GGUFReadError::tensorMismatch(name, "has ggml type " + std::to_string(info.type) + "; only f32 (0) and f16 (1) are read");
  }
  const std::uint64_t elements = info.elementCount();
  const std::uint64_t width = info.type == typeF32 ? 4 : 2;
  const std::uint64_t start = dataOffset_ + info.offset;
  // The first two tests come before the product is formed, so elements * width cannot wrap; a
  // saturated element count fails the second. An f16 tensor of shape [3, 2] at byte 128 needs 12
  // bytes, hence a file of at least 140.
  if (info.offset > fileSize_ || elements > fileSize_ / width || start + elements * width > fileSize_) {
    // Capping the elements keeps a saturated count from wrapping the product in the message.
    throw GGUFReadError::truncatedTensor(name, start + std::min(elements, fileSize_) * width, fileSize_);
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(elements * width));
  GGUFCursor cursor(file_->descriptor());
  cursor.readAt(start, bytes.data(), bytes.size());
  std::vector<float> values(static_cast<std::size_t>(elements));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned char* at = bytes.data() + i * width;
    if (width == 4) {
      // The top byte is made unsigned before the shift, as a promoted int would have its sign bit
      // hit from 0x80 on. Bytes 00 00 80 3f give 0x3f800000, which is 1.0.
      std::uint32_t bits = at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
      values[i] = std::bit_cast<float>(bits);
    } else {
      values[i] = halfToFloat(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    }
  }
  return values;
}

std::vector<float> GGUFFile::floats(const std::string& name, std::span<const std::uint64_t> expectedShape) const {
  const TensorInfo& info = tensor(name);
  // Compares lengths as well as extents, so [6] matches neither [2, 3] nor [3, 2]. This comes
  // before any tensor data is read.
  if (!std::equal(info.shape.begin(), info.shape.end(), expectedShape.begin(), expectedShape.end())) {
    throw GGUFReadError::tensorMismatch(name, "has shape " + shapeText(info.shape) + " where " +
                                                  shapeText(expectedShape) + " is expected");
  }
  return floats(name);
}

std::string GGUFFile::shapeText(std::span<const std::uint64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + count(shape[i]);
  return text + "]";
}

}  // namespace dedava
