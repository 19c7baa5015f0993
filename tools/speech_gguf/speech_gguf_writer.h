// Writes small GGUF speech-model files for tests and experiments: metadata
// keys of every GGUF type, a component marker and seeded tensors of chosen
// types and shapes, through ggml's own GGUF writer. The same description and
// seed always give the same bytes.
#pragma once

#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace speech_gguf {

// One metadata key. type is a GGUF scalar type or GGUF_TYPE_ARRAY; arrays
// carry their element type. values holds one text per element (one for a
// scalar), parsed by the key's type.
struct KeyEntry {
  std::string name;
  gguf_type type = GGUF_TYPE_STRING;
  gguf_type element_type = GGUF_TYPE_STRING;
  std::vector<std::string> values;
};

// One tensor. Without explicit bytes its values are drawn from the seed
// (uniform in [-1, 1) for float and quantized types, small integers for
// integer types); with bytes, they must fill the tensor exactly.
struct TensorEntry {
  std::string name;
  ggml_type type = GGML_TYPE_F32;
  std::vector<std::int64_t> shape;  // 1 to 4 extents, ne0 first
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct FileContents {
  std::vector<KeyEntry> keys;
  std::vector<TensorEntry> tensors;
  std::uint64_t seed = 1;
};

// "name=type:value" with type u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool str,
// or arr[<type>] with comma-separated values ("arr[i32]:1,2,3"; an empty
// value gives an empty array). Throws std::invalid_argument on bad text.
KeyEntry parse_key(const std::string& text);
// "name:type:d0xd1x..." with a ggml type name ("f32", "f16", "q8_0", ...).
// Throws std::invalid_argument on bad text, and for a tensor of more than
// largest_tensor_bytes.
TensorEntry parse_tensor(const std::string& text);

// The most a tensor's values, and all of a file's, may take: these files are
// small models for tests, and the values are made in memory before ggml
// writes them.
inline constexpr std::size_t largest_tensor_bytes = std::size_t(1) << 30;
inline constexpr std::size_t largest_file_bytes = std::size_t(4) << 30;

// The short type names used above, both ways.
std::string key_type_text(gguf_type type, gguf_type element_type);
std::optional<ggml_type> ggml_type_from_name(const std::string& name);

// Seeded values of one tensor as the file stores them.
std::vector<std::uint8_t> tensor_bytes(const TensorEntry& tensor, std::uint64_t seed);

// Writes the whole file into the stream through ggml's GGUF writer; false
// when a write failed (errno then says why). Throws std::invalid_argument
// for bad contents and tensors of more than largest_file_bytes.
bool write_to(std::FILE* stream, const FileContents& contents);

// Writes the file (replacing it) through "<path>.partial", made new and
// never through a link, which is gone again whatever happens. Throws
// std::runtime_error on failure, and std::invalid_argument as write_to.
void write_file(const std::filesystem::path& path, const FileContents& contents);

// Builders of model descriptions: a scalar key from its text, a seeded
// tensor, a layer norm (".weight", ".bias" of the width) and a linear layer
// (weight [in, out], optional bias [out]).
KeyEntry scalar_key(const std::string& name, gguf_type type, const std::string& value);
TensorEntry seeded_tensor(const std::string& name, std::vector<std::int64_t> shape, ggml_type type = GGML_TYPE_F32);
void add_norm(std::vector<TensorEntry>& tensors, const std::string& name, std::int64_t width);
void add_linear(std::vector<TensorEntry>& tensors, const std::string& name, std::int64_t in, std::int64_t out, bool bias);

// Raw bytes of a float vector, for TensorEntry::bytes.
std::vector<std::uint8_t> f32_bytes(const std::vector<float>& values);

}  // namespace speech_gguf
