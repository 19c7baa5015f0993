// gguf-info: prints the metadata and the tensor table of a GGUF file as the
// speech library's loader sees them.
//
//   gguf-info <file.gguf>
//
// Keys, one a line: "key <name> <type> = <value>" (arrays as [a, b, ...], the
// first 64 elements of a longer one);
// tensors, one a line: "tensor <name> type=<ggml type> shape=[ne0, ...] offset=<absolute byte>".

#include "foundation/command_line.h"
#include "runtime/ggml/loader.h"
#include "runtime/ggml/logging.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Token lists run to tens of thousands of entries; their head is enough.
constexpr std::size_t kLongestArrayShown = 64;

// Gives the short names that the key lines show. Arrays fall to the default here, because
// print_key builds their name itself from the type of their elements.
std::string type_text(gguf_type type) {
  switch (type) {
    case GGUF_TYPE_UINT8: return "u8";
    case GGUF_TYPE_INT8: return "i8";
    case GGUF_TYPE_UINT16: return "u16";
    case GGUF_TYPE_INT16: return "i16";
    case GGUF_TYPE_UINT32: return "u32";
    case GGUF_TYPE_INT32: return "i32";
    case GGUF_TYPE_UINT64: return "u64";
    case GGUF_TYPE_INT64: return "i64";
    case GGUF_TYPE_FLOAT32: return "f32";
    case GGUF_TYPE_FLOAT64: return "f64";
    case GGUF_TYPE_BOOL: return "bool";
    case GGUF_TYPE_STRING: return "str";
    default: return "?";
  }
}

// One value of a scalar type at raw, as text.
std::string value_text(gguf_type type, const void* raw) {
  // The longest text written here is a 64-bit float of about 24 characters, so 64 bytes are ample.
  char text[64];
  switch (type) {
    case GGUF_TYPE_UINT8: std::snprintf(text, sizeof text, "%u", *static_cast<const std::uint8_t*>(raw)); break;
    case GGUF_TYPE_INT8: std::snprintf(text, sizeof text, "%d", *static_cast<const std::int8_t*>(raw)); break;
    case GGUF_TYPE_UINT16: std::snprintf(text, sizeof text, "%u", *static_cast<const std::uint16_t*>(raw)); break;
    case GGUF_TYPE_INT16: std::snprintf(text, sizeof text, "%d", *static_cast<const std::int16_t*>(raw)); break;
    case GGUF_TYPE_UINT32: std::snprintf(text, sizeof text, "%" PRIu32, *static_cast<const std::uint32_t*>(raw)); break;
    case GGUF_TYPE_INT32: std::snprintf(text, sizeof text, "%" PRId32, *static_cast<const std::int32_t*>(raw)); break;
    case GGUF_TYPE_UINT64: std::snprintf(text, sizeof text, "%" PRIu64, *static_cast<const std::uint64_t*>(raw)); break;
    case GGUF_TYPE_INT64: std::snprintf(text, sizeof text, "%" PRId64, *static_cast<const std::int64_t*>(raw)); break;
    // Nine significant digits for f32, and 17 for f64 below, are enough to read back exactly the
    // same number.
    case GGUF_TYPE_FLOAT32: std::snprintf(text, sizeof text, "%.9g", *static_cast<const float*>(raw)); break;
    case GGUF_TYPE_FLOAT64: std::snprintf(text, sizeof text, "%.17g", *static_cast<const double*>(raw)); break;
    // GGUF stores a bool as one byte, so it is read as such and not through a C++ bool.
    case GGUF_TYPE_BOOL: return *static_cast<const std::int8_t*>(raw) != 0 ? "true" : "false";
    default: return "?";
  }
  return text;
}

// The sizes are those of the elements as they lie packed in an array. Strings and nested arrays
// have no fixed size and give 0, so print_key must deal with them before it computes an offset.
std::size_t scalar_size(gguf_type type) {
  switch (type) {
    case GGUF_TYPE_UINT8: case GGUF_TYPE_INT8: case GGUF_TYPE_BOOL: return 1;
    case GGUF_TYPE_UINT16: case GGUF_TYPE_INT16: return 2;
    case GGUF_TYPE_UINT32: case GGUF_TYPE_INT32: case GGUF_TYPE_FLOAT32: return 4;
    case GGUF_TYPE_UINT64: case GGUF_TYPE_INT64: case GGUF_TYPE_FLOAT64: return 8;
    default: return 0;
  }
}

// Takes one of three roads by type: a string is printed as it is, an array is joined element by
// element, and a scalar goes through value_text. One line is printed at the end in each case.
void print_key(const gguf_context* meta, std::int64_t id) {
  const gguf_type type = gguf_get_kv_type(meta, id);
  std::string value;
  std::string type_name = type_text(type);
  if (type == GGUF_TYPE_STRING) {
    value = gguf_get_val_str(meta, id);
  } else if (type == GGUF_TYPE_ARRAY) {
    const gguf_type element = gguf_get_arr_type(meta, id);
    type_name = "arr[" + type_text(element) + "]";
    const std::size_t count = gguf_get_arr_n(meta, id);
    // An array of 100 elements shows the first 64 and then ", ... (100 elements)", with the full
    // count. One of exactly 64 is shown whole, and an empty one prints as "[]".
    const std::size_t shown = std::min(count, kLongestArrayShown);
    value = "[";
    for (std::size_t index = 0; index < shown; ++index) {
      if (index != 0) value += ", ";
      if (element == GGUF_TYPE_STRING) {
        value += gguf_get_arr_str(meta, id, index);
      } else if (element == GGUF_TYPE_ARRAY) {
        // The elements of a nested array aren't opened; each stands as "..." in the list.
        value += "...";
      } else {
        // Only fixed-size elements get here, so an element's place is its index times its size:
        // the third u32 starts at byte 8.
        const auto* data = static_cast<const std::uint8_t*>(gguf_get_arr_data(meta, id));
        value += value_text(element, data + index * scalar_size(element));
      }
    }
    if (shown < count) value += ", ... (" + std::to_string(count) + " elements)";
    value += "]";
  } else {
    value = value_text(type, gguf_get_val_data(meta, id));
  }
  std::printf("key %s %s = %s\n", gguf_get_key(meta, id), type_name.c_str(), value.c_str());
}

const dedava::CommandLine commandLine =
    dedava::CommandLine("gguf-info", "Prints the metadata and tensor table of a GGUF file.")
        .positional("<file.gguf>", dedava::ArgumentValue::inputFile("a GGUF file"));

// Prints the file's path, the number of keys and the keys, then the number of tensors and the
// tensors. Each count comes before its entries.
int list(const dedava::CommandLineArguments& arguments) {
  // Only errors of the reader reach standard error; the listing is stdout.
  ggml_runtime::install_log_callback_once();
  const std::string path = arguments.path("<file.gguf>")->string();
  ggml_runtime::GGUFLoader loader(path);
  const gguf_context* meta = loader.metadata();
  std::printf("file %s\n", path.c_str());
  std::printf("keys %" PRId64 "\n", gguf_get_n_kv(meta));
  for (std::int64_t id = 0; id < gguf_get_n_kv(meta); ++id) print_key(meta, id);
  const std::vector<std::string> names = loader.tensor_names();
  std::printf("tensors %zu\n", names.size());
  for (const std::string& name : names) {
    std::string shape = "[";
    // The text starts as "[", one character long, so a longer one means that an extent is already
    // there and a comma is due: 64 and 32 give "[64, 32]".
    for (std::int64_t extent : loader.shape(name)) shape += (shape.size() > 1 ? ", " : "") + std::to_string(extent);
    shape += "]";
    // The loader hands out the type as a number of its own, which is cast to ggml's enum to get
    // the name.
    std::printf("tensor %s type=%s shape=%s offset=%" PRIu64 "\n", name.c_str(),
                ggml_type_name(static_cast<ggml_type>(loader.tensor_info(name))), shape.c_str(),
                loader.tensor_offset(name));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, list); }
