#include "llmserving/gguf_metadata.h"
#include "foundation/utf8_text.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

namespace dedava {

GGUFReadError::GGUFReadError(Kind kind, std::uint32_t version, std::string detail, const std::string& text)
    : std::runtime_error(text), kind_(kind), version_(version), detail_(std::move(detail)) {}

GGUFReadError GGUFReadError::unsupportedVersion(std::uint32_t version) {
  return GGUFReadError(Kind::unsupportedVersion, version, {}, "unsupported GGUF version " + std::to_string(version));
}
GGUFReadError GGUFReadError::malformed(std::string detail) {
  std::string text = "malformed GGUF header: " + detail;
  return GGUFReadError(Kind::malformed, 0, std::move(detail), text);
}
GGUFReadError GGUFReadError::keyMissing(std::string key) {
  std::string text = key + " is absent from the GGUF header";
  return GGUFReadError(Kind::keyMissing, 0, std::move(key), text);
}
GGUFReadError GGUFReadError::notGGUF() { return GGUFReadError(Kind::notGGUF, 0, {}, "not a GGUF file (bad magic)"); }
GGUFReadError GGUFReadError::truncated() { return GGUFReadError(Kind::truncated, 0, {}, "GGUF header is truncated"); }

namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read little-endian

enum class ValueType : std::uint32_t {
  uint8 = 0, int8 = 1, uint16 = 2, int16 = 3, uint32 = 4, int32 = 5, float32 = 6,
  boolean = 7, string = 8, array = 9, uint64 = 10, int64 = 11, float64 = 12,
};
constexpr std::uint32_t kValueTypeCount = 13;

// Size of one value of a fixed-size type; 0 for strings and arrays.
std::uint64_t fixedSize(ValueType type) {
  switch (type) {
    case ValueType::uint8: case ValueType::int8: case ValueType::boolean: return 1;
    case ValueType::uint16: case ValueType::int16: return 2;
    case ValueType::uint32: case ValueType::int32: case ValueType::float32: return 4;
    case ValueType::uint64: case ValueType::int64: case ValueType::float64: return 8;
    case ValueType::string: case ValueType::array: return 0;
  }
  return 0;
}

// A read cursor over an open descriptor. Reads go through pread at a cursor
// kept here, so a skip is arithmetic bounded by the file's size, never a read.
class Reader {
 public:
  explicit Reader(int fileDescriptor) : fd_(fileDescriptor) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || status.st_size < 0) throw GGUFReadError::truncated();
    size_ = static_cast<std::uint64_t>(status.st_size);
  }

  std::uint64_t fileSize() const { return size_; }

  std::uint32_t readUInt32() { return readLittleEndian<std::uint32_t>(); }
  std::uint64_t readUInt64() { return readLittleEndian<std::uint64_t>(); }

  std::string readData(std::uint64_t count) {
    // Never allocate more than what is left in the file.
    if (count > size_ - std::min(offset_, size_)) throw GGUFReadError::truncated();
    std::string bytes(static_cast<std::size_t>(count), '\0');
    readExactly(bytes.data(), bytes.size());
    return bytes;
  }

  std::string readString() {
    const auto length = readUInt64();
    if (length > GGUFMetadata::maximumStringLength) {
      throw GGUFReadError::malformed("implausible string length " + std::to_string(length));
    }
    auto bytes = readData(length);
    if (!isValidUtf8(bytes)) throw GGUFReadError::malformed("non-UTF8 string");
    return bytes;
  }

  void skip(std::uint64_t count) {
    if (count > std::numeric_limits<std::uint64_t>::max() - offset_) {
      throw GGUFReadError::malformed("implausible skip length " + std::to_string(count));
    }
    if (offset_ + count > size_) throw GGUFReadError::truncated();
    offset_ += count;
  }

  static ValueType valueType(std::uint32_t code) { return static_cast<ValueType>(code); }

  void skipValue(ValueType type, int depth = 0) {
    if (type == ValueType::string) {
      skip(readUInt64());
      return;
    }
    if (type != ValueType::array) {
      skip(fixedSize(type));
      return;
    }
    const auto elementCode = readUInt32();
    if (elementCode >= kValueTypeCount) {
      throw GGUFReadError::malformed("unknown array element type " + std::to_string(elementCode));
    }
    const auto elementType = valueType(elementCode);
    const auto count = readUInt64();
    const auto elementSize = fixedSize(elementType);
    if (elementSize == 1) {
      skip(count);
    } else if (elementSize > 1) {
      if (count > std::numeric_limits<std::uint64_t>::max() / elementSize) {
        throw GGUFReadError::malformed("implausible array count " + std::to_string(count));
      }
      skip(count * elementSize);
    } else {
      if (count > size_) throw GGUFReadError::truncated();
      if (elementType == ValueType::array && depth + 1 >= GGUFMetadata::maximumArrayNesting) {
        throw GGUFReadError::malformed("arrays nested deeper than " +
                                       std::to_string(GGUFMetadata::maximumArrayNesting) + " levels");
      }
      for (std::uint64_t i = 0; i < count; ++i) skipValue(elementType, depth + 1);
    }
  }

 private:
  template <typename Unsigned>
  Unsigned readLittleEndian() {
    unsigned char bytes[sizeof(Unsigned)];
    readExactly(bytes, sizeof bytes);
    Unsigned value = 0;
    for (std::size_t i = sizeof bytes; i-- > 0;) value = static_cast<Unsigned>((value << 8) | bytes[i]);
    return value;
  }

  void readExactly(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      if (offset_ > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) throw GGUFReadError::truncated();
      const ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset_));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "Cannot read the model file's header");
      }
      if (got == 0) throw GGUFReadError::truncated();
      done += static_cast<std::size_t>(got);
      offset_ += static_cast<std::uint64_t>(got);
    }
  }

  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& file) {
    do {
      fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(), "Cannot open the model file " + file.string());
    }
  }
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::map<std::string, std::string> GGUFMetadata::stringValues(int fileDescriptor, const std::set<std::string>& keys) {
  Reader reader(fileDescriptor);
  if (reader.readUInt32() != kMagic) throw GGUFReadError::notGGUF();
  const auto version = reader.readUInt32();
  if (version != 2 && version != 3) throw GGUFReadError::unsupportedVersion(version);
  (void)reader.readUInt64();  // tensor count
  const auto entryCount = reader.readUInt64();

  std::map<std::string, std::string> found;
  for (std::uint64_t entry = 0; entry < entryCount; ++entry) {
    auto key = reader.readString();
    const auto code = reader.readUInt32();
    if (code >= kValueTypeCount) {
      throw GGUFReadError::malformed("unknown value type " + std::to_string(code) + " for key " + key);
    }
    const auto type = Reader::valueType(code);
    if (keys.contains(key)) {
      if (type != ValueType::string) throw GGUFReadError::malformed(key + " is not a string");
      found[key] = reader.readString();
      if (found.size() == keys.size()) return found;
    } else {
      reader.skipValue(type);
    }
  }
  return found;
}

std::map<std::string, std::string> GGUFMetadata::stringValues(const std::filesystem::path& file,
                                                              const std::set<std::string>& keys) {
  OpenFile open(file);
  return stringValues(open.descriptor(), keys);
}

std::string GGUFMetadata::architecture(const std::filesystem::path& file) {
  static const std::string key = "general.architecture";
  auto values = stringValues(file, {key});
  auto it = values.find(key);
  if (it == values.end()) throw GGUFReadError::keyMissing(key);
  return it->second;
}

GGUFMetadata::DeclaredIdentity GGUFMetadata::declaredIdentity(const std::filesystem::path& file) {
  static const std::string architectureKey = "general.architecture";
  static const std::string nameKey = "general.name";
  auto values = stringValues(file, {architectureKey, nameKey});
  auto architecture = values.find(architectureKey);
  if (architecture == values.end()) throw GGUFReadError::keyMissing(architectureKey);
  auto name = values.find(nameKey);
  if (name == values.end()) throw GGUFReadError::keyMissing(nameKey);
  return {architecture->second, name->second};
}

}  // namespace dedava
