// Reading GGUF files: the typed key/value header, the tensor table and the
// float values of a tensor. GGUFCursor is the bounded read cursor every GGUF
// walk shares (the local model server's identity reader streams the header
// through it and stops early); GGUFFile reads a whole header once and then
// hands out tensors, for the small networks that run in plain C++.
//
// Layout read (versions 2 and 3, little-endian): "GGUF", version u32, tensor
// count u64, entry count u64; entries (key string, type u32, value); tensor
// infos (name string, dimension count u32, extents u64 each with the fastest
// varying first, type u32, offset u64); the data section, which starts at the
// next multiple of "general.alignment" (32 when absent), each tensor at its
// offset within it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace dedava {

// A refusal of a GGUF reader. The text is the user-facing description.
class GGUFReadError : public std::runtime_error {
 public:
  enum class Kind { unsupportedVersion, malformed, keyMissing, notGGUF, truncated, tensorMissing, tensorMismatch };

  static GGUFReadError unsupportedVersion(std::uint32_t version);
  static GGUFReadError malformed(std::string detail);
  static GGUFReadError keyMissing(std::string key);
  static GGUFReadError notGGUF();
  static GGUFReadError truncated();
  // A tensor's data runs past the end of the file; detail is the tensor's name.
  static GGUFReadError truncatedTensor(const std::string& name, std::uint64_t endByte, std::uint64_t fileBytes);
  static GGUFReadError tensorMissing(std::string name);
  // The tensor has another shape or type than its reader needs; detail is the tensor's name.
  static GGUFReadError tensorMismatch(const std::string& name, const std::string& what);

  Kind kind() const { return kind_; }
  // The version of unsupportedVersion, else 0.
  std::uint32_t version() const { return version_; }
  // The detail of malformed, the key of keyMissing or the tensor's name, else empty.
  const std::string& detail() const { return detail_; }

  friend bool operator==(const GGUFReadError& a, const GGUFReadError& b) {
    return a.kind_ == b.kind_ && a.version_ == b.version_ && a.detail_ == b.detail_;
  }

 private:
  GGUFReadError(Kind kind, std::uint32_t version, std::string detail, const std::string& text);
  Kind kind_;
  std::uint32_t version_;
  std::string detail_;
};

enum class GGUFValueType : std::uint32_t {
  uint8 = 0, int8 = 1, uint16 = 2, int16 = 3, uint32 = 4, int32 = 5, float32 = 6,
  boolean = 7, string = 8, array = 9, uint64 = 10, int64 = 11, float64 = 12,
};

// A read-only descriptor of a model file, closed when destroyed.
class GGUFOpenFile {
 public:
  // Throws std::system_error naming the file when it cannot be opened.
  explicit GGUFOpenFile(const std::filesystem::path& file);
  ~GGUFOpenFile();
  GGUFOpenFile(const GGUFOpenFile&) = delete;
  GGUFOpenFile& operator=(const GGUFOpenFile&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// A read cursor over an open descriptor. Reads go through pread at a cursor
// kept here, so a skip is arithmetic bounded by the file's size, never a
// read, and no allocation exceeds what is left in the file.
class GGUFCursor {
 public:
  // Longest key or read string value, in bytes.
  static constexpr std::uint64_t maximumStringLength = (std::uint64_t{1} << 24) - 1;
  // Deepest nesting of arrays inside arrays that is walked; deeper is malformed
  // (a crafted header must not exhaust the stack).
  static constexpr int maximumArrayNesting = 64;

  explicit GGUFCursor(int fileDescriptor);

  std::uint64_t fileSize() const { return size_; }
  std::uint64_t offset() const { return offset_; }

  std::uint32_t readUInt32();
  std::uint64_t readUInt64();
  std::string readData(std::uint64_t count);
  // A length-prefixed UTF-8 string.
  std::string readString();
  void skip(std::uint64_t count);
  // Reads a value type code; malformed when it names no type.
  GGUFValueType readValueType(const std::string& key);
  void skipValue(GGUFValueType type, int depth = 0);
  // count bytes from the absolute offset, leaving the cursor where it is.
  void readAt(std::uint64_t offset, void* buffer, std::size_t count);

  // Reads the magic and version; returns the version (2 or 3).
  std::uint32_t readPreamble();

 private:
  template <typename Unsigned>
  Unsigned readLittleEndian();
  void readExactly(void* buffer, std::size_t count);

  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
};

// A whole GGUF header, read once, and the tensors behind it. Arrays in the
// header are recorded by type only; scalar values are kept.
class GGUFFile {
 public:
  static constexpr std::uint32_t typeF32 = 0;
  static constexpr std::uint32_t typeF16 = 1;
  static constexpr std::uint64_t defaultAlignment = 32;
  // Most extents of one tensor.
  static constexpr std::size_t maximumDimensions = 4;

  using Scalar = std::variant<std::monostate, std::uint64_t, std::int64_t, double, bool, std::string>;
  struct Entry {
    GGUFValueType type = GGUFValueType::uint8;
    Scalar value;  // monostate for arrays
  };

  struct TensorInfo {
    std::string name;
    std::vector<std::uint64_t> shape;  // fastest varying first
    std::uint32_t type = 0;            // ggml type code
    std::uint64_t offset = 0;          // within the data section
    std::uint64_t elementCount() const;
  };

  // Reads the header and the tensor table. Throws GGUFReadError, or
  // std::system_error when the file cannot be opened or read.
  static GGUFFile open(const std::filesystem::path& file);

  GGUFFile(GGUFFile&&) noexcept;
  GGUFFile& operator=(GGUFFile&&) noexcept;
  ~GGUFFile();

  const std::filesystem::path& path() const { return path_; }
  std::uint32_t version() const { return version_; }
  const std::map<std::string, Entry>& entries() const { return entries_; }
  const std::vector<TensorInfo>& tensors() const { return tensors_; }
  std::uint64_t dataOffset() const { return dataOffset_; }

  // Typed values; keyMissing when absent, malformed naming the key when of
  // another type (any integer type that holds the value is accepted).
  std::string string(const std::string& key) const;
  std::optional<std::string> optionalString(const std::string& key) const;
  std::uint64_t unsignedInteger(const std::string& key) const;

  // tensorMissing when the file has no tensor of that name.
  const TensorInfo& tensor(const std::string& name) const;
  // The values of an f32 or f16 tensor, in file order. With an expected
  // shape, tensorMismatch names the tensor when its shape differs.
  std::vector<float> floats(const std::string& name) const;
  std::vector<float> floats(const std::string& name, std::span<const std::uint64_t> expectedShape) const;

  // "[a, b, c]"
  static std::string shapeText(std::span<const std::uint64_t> shape);

 private:
  GGUFFile() = default;
  std::filesystem::path path_;
  std::unique_ptr<GGUFOpenFile> file_;
  std::uint64_t fileSize_ = 0;
  std::uint32_t version_ = 0;
  std::map<std::string, Entry> entries_;
  std::vector<TensorInfo> tensors_;
  std::uint64_t dataOffset_ = 0;
};

}  // namespace dedava
