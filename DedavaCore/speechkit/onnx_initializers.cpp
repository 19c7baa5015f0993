/*
 * Extracts the named float weights of an ONNX model by walking its protocol-buffer bytes directly.
 * readOnnxInitializers loads the file and passes the bytes to parseOnnxInitializers, which looks
 * inside each graph for initializers and has tensor decode each one. All levels use WireReader,
 * whose fields are views into the same bytes, so nothing is copied until a tensor takes its name
 * and values. Damage at any level ends in an OnnxModelError that carries the model's name.
 */
#include "speechkit/onnx_initializers.h"

#include "foundation/durable_file.h"

#include <bit>
#include <cstring>
#include <optional>

namespace dedava {

namespace {

// Protocol-buffer wire format, read with every length checked against the input.
class WireReader {
 public:
  // Both the bytes and the name are held without copying, so they must outlive the reader.
  WireReader(std::string_view bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  bool atEnd() const { return position_ >= bytes_.size(); }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    // Each byte adds seven bits, lowest first, and a clear top bit ends the number: AC 02 gives 44
    // + (2 << 7) = 300. Ten bytes cover 64 bits; a number that still continues after them is
    // refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (atEnd()) fail();
      auto byte = static_cast<unsigned char>(bytes_[position_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return value;
    }
    fail();
  }

  // The next field: its number, wire type and, for length-delimited ones, the bytes.
  struct Field {
    std::uint64_t number = 0;
    int wireType = 0;
    std::uint64_t integer = 0;
    std::string_view bytes;
  };

  Field next() {
    Field field;
    std::uint64_t key = varint();
    // The low three bits are the wire type and the rest the field number: a key of 0x4A (74) is
    // field 9 with type 2.
    field.number = key >> 3;
    field.wireType = static_cast<int>(key & 7);
    switch (field.wireType) {
      case 0: field.integer = varint(); break;
      case 1: skip(8); break;
      case 5: skip(4); break;
      case 2: {
        std::uint64_t length = varint();
        // Comparing with the bytes left, rather than adding length to position_, cannot overflow
        // for a huge declared length.
        if (length > bytes_.size() - position_) fail();
        field.bytes = bytes_.substr(position_, length);
        position_ += length;
        break;
      }
      // The group types 3 and 4 are refused as well, since they carry no length by which to pass
      // over them.
      default: fail();
    }
    return field;
  }

  [[noreturn]] void fail() const {
    throw OnnxModelError("The speech model " + name_ + " is damaged or is no ONNX model. Install it again.");
  }

 private:
  void skip(std::size_t count) {
    if (count > bytes_.size() - position_) fail();
    position_ += count;
  }

  std::string_view bytes_;
  const std::string& name_;
  std::size_t position_ = 0;
};

constexpr int kFloatType = 1;

std::optional<std::pair<std::string, OnnxTensor>> tensor(std::string_view bytes, const std::string& name) {
  static_assert(std::endian::native == std::endian::little, "weights are stored as little-endian floats");
  WireReader reader(bytes, name);
  std::string tensorName;
  OnnxTensor tensor;
  std::uint64_t dataType = 0;
  std::string_view raw;
  std::vector<float> listed;
  while (!reader.atEnd()) {
    auto field = reader.next();
    // The dimensions may come one per field or packed together in one; both forms append in file
    // order. Fields not picked out in this loop are passed over.
    if (field.number == 1 && field.wireType == 0) tensor.dims.push_back(static_cast<std::int64_t>(field.integer));
    if (field.number == 1 && field.wireType == 2) {
      WireReader packed(field.bytes, name);
      while (!packed.atEnd()) tensor.dims.push_back(static_cast<std::int64_t>(packed.varint()));
    }
    if (field.number == 2 && field.wireType == 0) dataType = field.integer;
    if (field.number == 8 && field.wireType == 2) tensorName = std::string(field.bytes);
    if (field.number == 9 && field.wireType == 2) raw = field.bytes;
    if (field.number == 4 && field.wireType == 2) {
      // The listed floats may be spread over several fields, so each run is appended. memcpy is
      // used because the bytes need not be aligned for floats.
      if (field.bytes.size() % 4 != 0) reader.fail();
      std::size_t first = listed.size();
      listed.resize(first + field.bytes.size() / 4);
      std::memcpy(listed.data() + first, field.bytes.data(), field.bytes.size());
    }
  }
  // Tensors of other types, or without a name, are skipped rather than treated as damage, and this
  // happens before their shape is looked at.
  if (dataType != kFloatType || tensorName.empty()) return std::nullopt;
  std::uint64_t count = 1;
  for (auto dim : tensor.dims) {
    // Holding the product to 2^40 keeps count * 4 below from overflowing. No dimensions mean one
    // value, a zero dimension means none.
    if (dim < 0 || (dim > 0 && count > (std::uint64_t{1} << 40) / static_cast<std::uint64_t>(dim))) reader.fail();
    count *= static_cast<std::uint64_t>(dim);
  }
  if (!raw.empty()) {
    // The data must match the shape exactly before anything is allocated from it: dimensions 2 and
    // 3 need 6 values, or 24 raw bytes.
    if (raw.size() != count * 4) reader.fail();
    tensor.values.resize(count);
    std::memcpy(tensor.values.data(), raw.data(), raw.size());
  } else {
    if (listed.size() != count) reader.fail();
    tensor.values = std::move(listed);
  }
  return std::make_pair(std::move(tensorName), std::move(tensor));
}

}  // namespace

std::map<std::string, OnnxTensor> parseOnnxInitializers(std::string_view bytes, const std::string& name) {
  constexpr std::uint64_t kGraph = 7;
  constexpr std::uint64_t kInitializer = 5;
  std::map<std::string, OnnxTensor> tensors;
  WireReader model(bytes, name);
  bool sawGraph = false;
  while (!model.atEnd()) {
    auto field = model.next();
    if (field.number != kGraph || field.wireType != 2) continue;
    sawGraph = true;
    WireReader graph(field.bytes, name);
    while (!graph.atEnd()) {
      auto entry = graph.next();
      if (entry.number != kInitializer || entry.wireType != 2) continue;
      // When a name occurs twice, the later tensor replaces the earlier one.
      if (auto named = tensor(entry.bytes, name)) tensors.insert_or_assign(named->first, std::move(named->second));
    }
  }
  // Input without a graph, empty input included, counts as damaged, whereas a graph without float
  // initializers gives an empty map.
  if (!sawGraph) model.fail();
  return tensors;
}

std::map<std::string, OnnxTensor> readOnnxInitializers(const std::filesystem::path& model) {
  // An installed model of a few megabytes, which may be a link; a FIFO, a
  // device or a file far larger than such a model is refused.
  constexpr std::size_t largestModelBytes = std::size_t{256} << 20;
  std::string name = model.filename().string();
  std::string bytes;
  try {
    bytes = DurableFile::read(model, {.limit = largestModelBytes, .links = DurableFile::Links::follow});
  } catch (const DurableFileError& error) {
    // A non-zero number is reported as a failure to open the file; otherwise the message gives the
    // reader's own reason and the full path.
    if (error.errorNumber() != 0) {
      throw OnnxModelError("The speech model " + name + " could not be opened. Run the set-up script to install it.");
    }
    throw OnnxModelError("The speech model " + model.string() + " was not read: " + error.reason() +
                         ". Run the set-up script to install it again.");
  }
  // The returned tensors own their names and values, so they stay valid after the local bytes are
  // gone.
  return parseOnnxInitializers(bytes, name);
}

}  // namespace dedava
