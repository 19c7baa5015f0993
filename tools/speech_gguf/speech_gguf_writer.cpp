/*
 * Turns lists of keys and tensors into GGUF files, filling tensors that have no bytes of their own
 * with reproducible pseudo-random values. Text specs are parsed into entries, or helpers build the
 * entries directly; values of keys stay text until they are written. write_file opens a temporary
 * file and hands it to write_to, which sets the keys, checks the tensors, produces their bytes and
 * lets ggml serialise the result. Bad input is reported as std::invalid_argument and failed file
 * operations as std::runtime_error. The size limits are tested before tensor memory is allocated,
 * and the byte arithmetic relies on check_tensor having run first.
 */
#include "speech_gguf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace speech_gguf {

namespace {

// The table serves both directions: parse_key looks up the text, key_type_text searches for the
// enum value. Arrays have no entry, so an array of arrays is already an unknown type when parsed.
const std::map<std::string, gguf_type>& scalar_types() {
  static const std::map<std::string, gguf_type> types = {
      {"u8", GGUF_TYPE_UINT8},   {"i8", GGUF_TYPE_INT8},     {"u16", GGUF_TYPE_UINT16}, {"i16", GGUF_TYPE_INT16},
      {"u32", GGUF_TYPE_UINT32}, {"i32", GGUF_TYPE_INT32},   {"u64", GGUF_TYPE_UINT64}, {"i64", GGUF_TYPE_INT64},
      {"f32", GGUF_TYPE_FLOAT32}, {"f64", GGUF_TYPE_FLOAT64}, {"bool", GGUF_TYPE_BOOL},  {"str", GGUF_TYPE_STRING}};
  return types;
}

// Empty parts are kept and the result has at least one part: "a,,b" gives three, and an empty text
// gives one empty string. Callers that want an empty list must test for it themselves.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Whole-text number parsing; anything left over is an error.
template <typename T>
T parse_number(const std::string& key, const std::string& text) {
  // The standard parsers throw on text without a number and on overflow. Swallowing that here lets
  // each failure, trailing characters and range errors included, end in the one message below,
  // which names the key.
  try {
    std::size_t used = 0;
    if constexpr (std::is_floating_point_v<T>) {
      const long double value = std::stold(text, &used);
      if (used == text.size()) return static_cast<T>(value);
    } else if constexpr (std::is_signed_v<T>) {
      // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. The parse is done in
      // 64 bits and then held against T's range, so 200 is refused for an i8 and not wrapped.
      const long long value = std::stoll(text, &used, 0);
      if (used == text.size() && value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(value);
      }
    } else {
      const unsigned long long value = std::stoull(text, &used, 0);
      // std::stoull accepts "-1" and wraps it to the largest 64-bit value, which would pass the
      // range test for a u64. The test on the first character stops that.
      if (used == text.size() && !text.empty() && text[0] != '-' && value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(value);
      }
    }
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("key " + key + ": \"" + text + "\" is not a valid value of its type");
}

bool parse_bool(const std::string& key, const std::string& text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  throw std::invalid_argument("key " + key + ": \"" + text + "\" is not true or false");
}

// Bytes of the values of a numeric or boolean key, in the file's layout.
template <typename T>
void append_value(std::vector<std::uint8_t>& bytes, T value) {
  // Copies the value in the host's byte order. The bytes are packed without padding, so a reader
  // has to copy them out again and not cast the pointer.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Values are laid end to end, as GGUF stores array data. parse_key also calls this just for its
// exceptions and discards the bytes.
std::vector<std::uint8_t> numeric_bytes(const std::string& key, gguf_type type, const std::vector<std::string>& values) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& text : values) {
    switch (type) {
      case GGUF_TYPE_UINT8: append_value(bytes, parse_number<std::uint8_t>(key, text)); break;
      case GGUF_TYPE_INT8: append_value(bytes, parse_number<std::int8_t>(key, text)); break;
      case GGUF_TYPE_UINT16: append_value(bytes, parse_number<std::uint16_t>(key, text)); break;
      case GGUF_TYPE_INT16: append_value(bytes, parse_number<std::int16_t>(key, text)); break;
      case GGUF_TYPE_UINT32: append_value(bytes, parse_number<std::uint32_t>(key, text)); break;
      case GGUF_TYPE_INT32: append_value(bytes, parse_number<std::int32_t>(key, text)); break;
      case GGUF_TYPE_UINT64: append_value(bytes, parse_number<std::uint64_t>(key, text)); break;
      case GGUF_TYPE_INT64: append_value(bytes, parse_number<std::int64_t>(key, text)); break;
      case GGUF_TYPE_FLOAT32: append_value(bytes, parse_number<float>(key, text)); break;
      case GGUF_TYPE_FLOAT64: append_value(bytes, parse_number<double>(key, text)); break;
      // GGUF stores a boolean as one byte, so the value is narrowed to an 8-bit integer of 0 or 1
      // before it is appended.
      case GGUF_TYPE_BOOL: append_value(bytes, static_cast<std::int8_t>(parse_bool(key, text))); break;
      default: throw std::invalid_argument("key " + key + ": unsupported type");
    }
  }
  return bytes;
}

void set_scalar(gguf_context* context, const KeyEntry& key) {
  // An empty list must be caught before values[0] and the first byte of raw are read below.
  if (key.values.size() != 1) throw std::invalid_argument("key " + key.name + " needs exactly one value");
  const char* name = key.name.c_str();
  if (key.type == GGUF_TYPE_STRING) {
    gguf_set_val_str(context, name, key.values[0].c_str());
    return;
  }
  const std::vector<std::uint8_t> bytes = numeric_bytes(key.name, key.type, key.values);
  const std::uint8_t* raw = bytes.data();
  switch (key.type) {
    case GGUF_TYPE_UINT8: gguf_set_val_u8(context, name, *raw); break;
    case GGUF_TYPE_INT8: gguf_set_val_i8(context, name, static_cast<std::int8_t>(*raw)); break;
    // memcpy moves the wider types out because the byte vector promises no typed object at that
    // address; the same pattern repeats for the types below.
    case GGUF_TYPE_UINT16: { std::uint16_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_u16(context, name, v); break; }
    case GGUF_TYPE_INT16: { std::int16_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_i16(context, name, v); break; }
    case GGUF_TYPE_UINT32: { std::uint32_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_u32(context, name, v); break; }
    case GGUF_TYPE_INT32: { std::int32_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_i32(context, name, v); break; }
    case GGUF_TYPE_UINT64: { std::uint64_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_u64(context, name, v); break; }
    case GGUF_TYPE_INT64: { std::int64_t v; std::memcpy(&v, raw, sizeof v); gguf_set_val_i64(context, name, v); break; }
    case GGUF_TYPE_FLOAT32: { float v; std::memcpy(&v, raw, sizeof v); gguf_set_val_f32(context, name, v); break; }
    case GGUF_TYPE_FLOAT64: { double v; std::memcpy(&v, raw, sizeof v); gguf_set_val_f64(context, name, v); break; }
    case GGUF_TYPE_BOOL: gguf_set_val_bool(context, name, *raw != 0); break;
    default: throw std::invalid_argument("key " + key.name + ": unsupported type");
  }
}

void set_key(gguf_context* context, const KeyEntry& key) {
  if (key.name.empty()) throw std::invalid_argument("a key needs a name");
  if (key.type != GGUF_TYPE_ARRAY) {
    set_scalar(context, key);
    return;
  }
  if (key.element_type == GGUF_TYPE_ARRAY) throw std::invalid_argument("key " + key.name + ": arrays of arrays are not written");
  if (key.element_type == GGUF_TYPE_STRING) {
    // The pointers borrow from key.values, which outlives the call. The list is built in full
    // before its data pointer is passed on.
    std::vector<const char*> texts;
    for (const std::string& value : key.values) texts.push_back(value.c_str());
    gguf_set_arr_str(context, key.name.c_str(), texts.data(), texts.size());
    return;
  }
  const std::vector<std::uint8_t> bytes = numeric_bytes(key.name, key.element_type, key.values);
  // The count is in elements, not bytes: three u16 values are 6 bytes and a count of 3. An empty
  // list gives an array of length 0.
  gguf_set_arr_data(context, key.name.c_str(), key.element_type, bytes.data(), key.values.size());
}

// splitmix64: a small generator whose output is the same everywhere.
class Generator {
 public:
  // The seed is the entire state, so equal seeds give equal sequences. Changing a constant or a
  // shift below changes the contents of each generated tensor.
  explicit Generator(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // The top 24 bits fit a float exactly, so the result is the same on each platform with IEEE
  // floats and lies in [-1, 1): 0 maps to -1, 2^23 to 0, and the largest draw to just under 1.
  float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f; }

 private:
  std::uint64_t state;
};

// Reading the characters as unsigned matters: with a signed char, bytes above 127 would be
// sign-extended and non-ASCII names would hash differently between platforms.
std::uint64_t name_hash(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : name) hash = (hash ^ byte) * 0x100000001b3ULL;
  return hash;
}

// Multiplies without an overflow test, so check_tensor has to accept the shape first.
std::int64_t element_count(const TensorEntry& tensor) {
  std::int64_t count = 1;
  for (std::int64_t extent : tensor.shape) count *= extent;
  return count;
}

// The bytes of the tensor's values, none when they do not fit 64 bits.
std::optional<std::size_t> value_bytes(const TensorEntry& tensor) {
  // The first extent is left out of the row count because ggml packs blocks along it. For q4_0,
  // with 32 values in 18 bytes, a shape of 64 x 3 has 2 blocks or 36 bytes a row, and 108 bytes in
  // total.
  std::uint64_t rows = 1;
  for (std::size_t axis = 1; axis < tensor.shape.size(); ++axis) {
    const auto extent = static_cast<std::uint64_t>(tensor.shape[axis]);
    // Dividing the limit shows an overflow before the multiplication could wrap. The extent must
    // not be zero, which check_tensor ensures before it calls this function.
    if (rows > std::numeric_limits<std::uint64_t>::max() / extent) return std::nullopt;
    rows *= extent;
  }
  const auto blocks = static_cast<std::uint64_t>(tensor.shape[0] / ggml_blck_size(tensor.type));
  const std::uint64_t block_bytes = ggml_type_size(tensor.type);
  if (blocks > std::numeric_limits<std::uint64_t>::max() / block_bytes) return std::nullopt;
  const std::uint64_t row_bytes = blocks * block_bytes;
  if (rows > std::numeric_limits<std::uint64_t>::max() / row_bytes) return std::nullopt;
  return static_cast<std::size_t>(rows * row_bytes);
}

// The order of the tests matters: there must be a first extent before shape[0] is read, and the
// extents must be positive before value_bytes divides by them. The name limit leaves room for the
// terminating zero in ggml's fixed-size name field.
void check_tensor(const TensorEntry& tensor) {
  if (tensor.name.empty() || tensor.name.size() >= GGML_MAX_NAME) {
    throw std::invalid_argument("tensor name \"" + tensor.name + "\" must have 1 to " + std::to_string(GGML_MAX_NAME - 1) + " characters");
  }
  if (tensor.shape.empty() || tensor.shape.size() > 4) throw std::invalid_argument("tensor " + tensor.name + " needs 1 to 4 extents");
  for (std::int64_t extent : tensor.shape) {
    if (extent <= 0) throw std::invalid_argument("tensor " + tensor.name + " has an extent below 1");
  }
  // A row is made of whole blocks. A q4_0 row of 48 values would need one and a half blocks of 32
  // and is refused.
  if (tensor.shape[0] % ggml_blck_size(tensor.type) != 0) {
    throw std::invalid_argument("tensor " + tensor.name + ": the first extent must be a multiple of " +
                                std::to_string(ggml_blck_size(tensor.type)) + " for type " + ggml_type_name(tensor.type));
  }
  const auto bytes = value_bytes(tensor);
  // A size that does not fit 64 bits comes back empty and counts as too large; testing that first
  // keeps the dereference valid.
  if (!bytes || *bytes > largest_tensor_bytes) {
    throw std::invalid_argument("tensor " + tensor.name + " would hold more than " +
                                std::to_string(largest_tensor_bytes >> 30) + " GiB of values");
  }
}

template <typename T>
std::vector<std::uint8_t> integer_bytes(Generator& generator, std::int64_t count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * sizeof(T));
  for (std::int64_t index = 0; index < count; ++index) {
    // The remainder 0 to 200 is shifted to -100 to 100, a range that even an 8-bit integer holds.
    // The cast to signed comes before the subtraction, as an unsigned 0 - 100 would wrap.
    const T value = static_cast<T>(static_cast<std::int64_t>(generator.next() % 201) - 100);
    std::memcpy(bytes.data() + index * sizeof(T), &value, sizeof value);
  }
  return bytes;
}

}  // namespace

// Splits at the first '=' and the first ':' after it, so a value may contain both: "a.b=str:x:y=z"
// has the value "x:y=z". The name may contain ':' but not '='.
KeyEntry parse_key(const std::string& text) {
  const std::size_t equals = text.find('=');
  const std::size_t colon = equals == std::string::npos ? std::string::npos : text.find(':', equals);
  if (equals == std::string::npos || equals == 0 || colon == std::string::npos) {
    throw std::invalid_argument("key \"" + text + "\" is not of the form name=type:value");
  }
  KeyEntry key;
  key.name = text.substr(0, equals);
  const std::string type = text.substr(equals + 1, colon - equals - 1);
  const std::string value = text.substr(colon + 1);
  // "arr[u32]" has 8 characters, and the 3 after the bracket are the element type. The size test
  // demands at least one character between the brackets.
  if (type.rfind("arr[", 0) == 0 && type.size() > 5 && type.back() == ']') {
    const auto element = scalar_types().find(type.substr(4, type.size() - 5));
    if (element == scalar_types().end()) throw std::invalid_argument("key " + key.name + ": unknown element type in " + type);
    key.type = GGUF_TYPE_ARRAY;
    key.element_type = element->second;
    // Without this test an empty value would become an array with one empty element. Since commas
    // separate elements, a string element cannot contain one.
    if (!value.empty()) key.values = split(value, ',');
    // Parsing now and dropping the bytes reports a bad number while the key is being read, before
    // a file is opened.
    if (key.element_type != GGUF_TYPE_STRING) (void)numeric_bytes(key.name, key.element_type, key.values);
    return key;
  }
  const auto scalar = scalar_types().find(type);
  if (scalar == scalar_types().end()) throw std::invalid_argument("key " + key.name + ": unknown type " + type);
  key.type = scalar->second;
  key.values = {value};
  if (key.type != GGUF_TYPE_STRING) (void)numeric_bytes(key.name, key.type, key.values);
  return key;
}

// Reads for example "w:f32:16x4" as 16 values a row and 4 rows. The colon separates parts, so a
// name cannot contain one, and 'x' separates extents, so these cannot be written in hexadecimal.
TensorEntry parse_tensor(const std::string& text) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() != 3) throw std::invalid_argument("tensor \"" + text + "\" is not of the form name:type:d0xd1...");
  TensorEntry tensor;
  tensor.name = parts[0];
  const std::optional<ggml_type> type = ggml_type_from_name(parts[1]);
  if (!type) throw std::invalid_argument("tensor " + tensor.name + ": unknown ggml type " + parts[1]);
  tensor.type = *type;
  for (const std::string& extent : split(parts[2], 'x')) tensor.shape.push_back(parse_number<std::int64_t>(tensor.name, extent));
  check_tensor(tensor);
  return tensor;
}

std::string key_type_text(gguf_type type, gguf_type element_type) {
  auto name_of = [](gguf_type scalar) -> std::string {
    for (const auto& [text, value] : scalar_types()) {
      if (value == scalar) return text;
    }
    // Reached for types outside the table, among them an array given as an element type.
    return "?";
  };
  return type == GGUF_TYPE_ARRAY ? "arr[" + name_of(element_type) + "]" : name_of(type);
}

std::optional<ggml_type> ggml_type_from_name(const std::string& name) {
  for (int index = 0; index < GGML_TYPE_COUNT; ++index) {
    const auto type = static_cast<ggml_type>(index);
    // Retired slots in ggml's type enum have a block size of 0. Skipping them also keeps the
    // modulo in check_tensor from dividing by zero. The name must match exactly, including case,
    // as in "q4_K".
    if (ggml_blck_size(type) != 0 && name == ggml_type_name(type)) return type;
  }
  return std::nullopt;
}

// Returns the tensor's contents in ggml's layout: a copy of the given bytes if there are some,
// else values generated from the seed. Given bytes are checked for their size alone.
std::vector<std::uint8_t> tensor_bytes(const TensorEntry& tensor, std::uint64_t seed) {
  check_tensor(tensor);
  const std::int64_t count = element_count(tensor);
  const std::size_t size = ggml_row_size(tensor.type, tensor.shape[0]) * static_cast<std::size_t>(count / tensor.shape[0]);
  if (tensor.bytes) {
    if (tensor.bytes->size() != size) {
      throw std::invalid_argument("tensor " + tensor.name + ": " + std::to_string(tensor.bytes->size()) + " bytes given, " +
                                  std::to_string(size) + " needed");
    }
    return *tensor.bytes;
  }
  // Mixing in the name gives each tensor its own sequence that does not depend on its place in the
  // list, so adding or reordering tensors leaves the others' bytes unchanged.
  Generator generator(seed ^ name_hash(tensor.name));
  switch (tensor.type) {
    case GGML_TYPE_I8: return integer_bytes<std::int8_t>(generator, count);
    case GGML_TYPE_I16: return integer_bytes<std::int16_t>(generator, count);
    case GGML_TYPE_I32: return integer_bytes<std::int32_t>(generator, count);
    case GGML_TYPE_I64: return integer_bytes<std::int64_t>(generator, count);
    default: break;
  }
  // The floats are drawn first and converted afterwards, so the same name, seed and shape give the
  // same numbers in f32 and f16 apart from rounding. For quantized types this buffer is larger
  // than the result.
  std::vector<float> values(static_cast<std::size_t>(count));
  for (float& value : values) value = generator.uniform();
  std::vector<std::uint8_t> bytes(size);
  if (tensor.type == GGML_TYPE_F32) {
    std::memcpy(bytes.data(), values.data(), size);
  } else if (tensor.type == GGML_TYPE_F64) {
    for (std::size_t index = 0; index < values.size(); ++index) {
      const double value = values[index];
      std::memcpy(bytes.data() + index * sizeof value, &value, sizeof value);
    }
  } else if (tensor.type == GGML_TYPE_F16) {
    ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(bytes.data()), count);
  } else if (tensor.type == GGML_TYPE_BF16) {
    ggml_fp32_to_bf16_row(values.data(), reinterpret_cast<ggml_bf16_t*>(bytes.data()), count);
  } else if (ggml_is_quantized(tensor.type) && !ggml_quantize_requires_imatrix(tensor.type)) {
    // The arguments are the start offset, the number of rows, the row length and the importance
    // matrix. None is supplied, which is why types that require one are excluded by the condition.
    ggml_quantize_chunk(tensor.type, values.data(), bytes.data(), 0, count / tensor.shape[0], tensor.shape[0], nullptr);
  } else {
    throw std::invalid_argument("tensor " + tensor.name + ": type " + ggml_type_name(tensor.type) + " cannot be generated");
  }
  return bytes;
}

// Throws when the description is bad and returns false when ggml cannot write the stream. The
// stream stays open for the caller to close.
bool write_to(std::FILE* stream, const FileContents& contents) {
  std::unique_ptr<gguf_context, decltype(&gguf_free)> file(gguf_init_empty(), gguf_free);
  for (const KeyEntry& key : contents.keys) set_key(file.get(), key);

  std::vector<std::vector<std::uint8_t>> tensor_data;
  std::set<std::string> names;
  std::size_t data_bytes = 0;
  std::size_t value_total = 0;
  // A separate pass adds up the sizes first, so a description over the limit is refused before
  // tensor bytes are generated.
  for (const TensorEntry& tensor : contents.tensors) {
    check_tensor(tensor);
    value_total += *value_bytes(tensor);
    if (value_total > largest_file_bytes) {
      throw std::invalid_argument("the tensors would hold more than " + std::to_string(largest_file_bytes >> 30) +
                                  " GiB of values");
    }
  }
  for (const TensorEntry& tensor : contents.tensors) {
    if (!names.insert(tensor.name).second) throw std::invalid_argument("tensor " + tensor.name + " is listed twice");
    tensor_data.push_back(tensor_bytes(tensor, contents.seed));
    // ggml rounds each tensor's memory up to its alignment, so each one reserves that much in
    // addition. Tensors of 100 and 50 bytes reserve 150 plus two alignments.
    data_bytes += tensor_data.back().size() + GGML_MEM_ALIGN;
  }
  ggml_init_params params{};
  params.mem_size = data_bytes + (contents.tensors.size() + 1) * ggml_tensor_overhead();
  // The context must allocate data memory, because the loop below copies into made->data.
  params.no_alloc = false;
  // The gguf context refers to the tensor data held here and does not own it, so this context has
  // to live until the write at the end has returned.
  std::unique_ptr<ggml_context, decltype(&ggml_free)> context(ggml_init(params), ggml_free);
  if (!context) throw std::runtime_error("cannot create a ggml context for the tensors");
  for (std::size_t index = 0; index < contents.tensors.size(); ++index) {
    const TensorEntry& tensor = contents.tensors[index];
    ggml_tensor* made = ggml_new_tensor(context.get(), tensor.type, static_cast<int>(tensor.shape.size()), tensor.shape.data());
    ggml_set_name(made, tensor.name.c_str());
    std::memcpy(made->data, tensor_data[index].data(), tensor_data[index].size());
    gguf_add_tensor(file.get(), made);
  }
  // The last argument asks for the tensor data as well as the metadata.
  return gguf_write_to_file_ptr(file.get(), stream, false);
}

// The target changes in the final rename alone, so when the write fails or the description is
// refused, an existing file there keeps its contents.
void write_file(const std::filesystem::path& path, const FileContents& contents) {
  // Written beside the target and renamed, so a failed write leaves no half
  // file: in the target's folder, held open, and never through a link.
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  const std::string name = path.filename().string();
  const std::string partial = name + ".partial";
  const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  ::unlinkat(folder, partial.c_str(), 0);
  // O_EXCL fails if the name exists, which is why a leftover partial file is unlinked just before.
  // That call's result is ignored, since usually there is nothing to remove.
  const int descriptor = ::openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Cleans up on return and on exceptions alike. It holds the partial name by reference, so that
  // string must be declared before the guard and is destroyed after it.
  struct Finished {
    int folder, descriptor;
    const std::string& partial;
    ~Finished() {
      if (descriptor >= 0) ::close(descriptor);
      ::unlinkat(folder, partial.c_str(), 0);  // after the rename, nothing is there
      ::close(folder);
    }
  } finished{folder, descriptor, partial};
  // Tested after the guard exists, so the folder is closed on this path too.
  if (descriptor < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  // The stream gets a duplicate because fclose closes its descriptor and the guard closes the
  // original; sharing one would close it twice. If dup fails, fdopen returns null, which the test
  // below handles.
  std::FILE* stream = ::fdopen(::dup(descriptor), "wb");
  const bool written = stream != nullptr && write_to(stream, contents);
  const int error = errno;
  // fclose stands before the test of written so that the stream is closed after a failed write
  // too. It also flushes the buffer, so a full disk may show up here first.
  if (stream == nullptr || std::fclose(stream) != 0 || !written) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
  }
  // Source and target are in the same folder, so the rename replaces an existing target in one
  // step.
  if (::renameat(folder, partial.c_str(), folder, name.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

// The bytes are in host order and suit f32 tensors; another type needs a conversion of its own.
std::vector<std::uint8_t> f32_bytes(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The text is not checked here; a bad number surfaces when the key is written. element_type is
// filled in as well, though set_key reads it just for arrays.
KeyEntry scalar_key(const std::string& name, gguf_type type, const std::string& value) {
  KeyEntry entry;
  entry.name = name;
  entry.type = type;
  entry.element_type = type;
  entry.values = {value};
  return entry;
}

// Leaves bytes unset, which tells tensor_bytes to generate the values. A caller that assigns bytes
// afterwards overrides the seed.
TensorEntry seeded_tensor(const std::string& name, std::vector<std::int64_t> shape, ggml_type type) {
  TensorEntry entry;
  entry.name = name;
  entry.type = type;
  entry.shape = std::move(shape);
  return entry;
}

void add_norm(std::vector<TensorEntry>& tensors, const std::string& name, std::int64_t width) {
  tensors.push_back(seeded_tensor(name + ".weight", {width}));
  tensors.push_back(seeded_tensor(name + ".bias", {width}));
}

// ggml lists the row length first, so the weight has one row of in values for each output: 128
// inputs and 32 outputs make 32 rows of 128. The bias has one value per output.
void add_linear(std::vector<TensorEntry>& tensors, const std::string& name, std::int64_t in, std::int64_t out, bool bias) {
  tensors.push_back(seeded_tensor(name + ".weight", {in, out}));
  if (bias) tensors.push_back(seeded_tensor(name + ".bias", {out}));
}

}  // namespace speech_gguf
