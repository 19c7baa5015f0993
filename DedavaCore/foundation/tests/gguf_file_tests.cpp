// The GGUF reader against files written by ggml's own GGUF writer.
#include "foundation/gguf_file.h"

#include "testsupport/scratch_folder.h"

#include <ggml.h>
#include <gtest/gtest.h>
#include <speech_gguf_writer.h>

#include <cstring>
#include <functional>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using speech_gguf::scalar_key;
using speech_gguf::seeded_tensor;

// Describes the sample file in memory, for write_file to put on disk. The fixed seed lets a test
// ask tensor_bytes for the same data again and compare it with what the reader returns. Tests
// index the tensors by position (0 is dense.weight, 2 is half), so a new tensor belongs at the
// end.
speech_gguf::FileContents sampleContents() {
  speech_gguf::FileContents contents;
  contents.seed = 77;
  // The integer keys probe the edges of unsignedInteger: depth is stored signed but positive,
  // negative must be refused, and big is above 4294967295, so a reader that narrowed it to 32 bits
  // would return another number.
  contents.keys = {scalar_key("general.architecture", GGUF_TYPE_STRING, "sample"),
                   scalar_key("sample.width", GGUF_TYPE_UINT32, "40"),
                   scalar_key("sample.depth", GGUF_TYPE_INT32, "3"),
                   scalar_key("sample.negative", GGUF_TYPE_INT32, "-2"),
                   scalar_key("sample.big", GGUF_TYPE_UINT64, "5000000000"),
                   scalar_key("sample.scale", GGUF_TYPE_FLOAT32, "0.5"),
                   scalar_key("sample.flag", GGUF_TYPE_BOOL, "true"),
                   speech_gguf::parse_key("sample.list=arr[i32]:1,2,3")};
  // Data sizes follow from shape and type: dense.weight holds 3 * 2 = 6 floats in 24 bytes, half
  // holds 5 * 1 * 2 = 10 values in 20 bytes. The packed tensor is 32 wide because Q8_0 stores
  // values in blocks of 32.
  contents.tensors = {seeded_tensor("dense.weight", {3, 2}), seeded_tensor("dense.bias", {2}),
                      seeded_tensor("half", {5, 1, 2}, GGML_TYPE_F16), seeded_tensor("packed", {32}, GGML_TYPE_Q8_0)};
  return contents;
}

TEST(GGUFFile, ReadsKeysTensorsAndValuesAsTheWriterWroteThem) {
  testing::ScratchFolder folder{"gguf"};
  const auto contents = sampleContents();
  const fs::path path = folder.path() / "sample.gguf";
  speech_gguf::write_file(path, contents);

  const GGUFFile file = GGUFFile::open(path);
  EXPECT_EQ(file.version(), 3u);
  EXPECT_EQ(file.string("general.architecture"), "sample");
  EXPECT_EQ(file.unsignedInteger("sample.width"), 40u);
  // Stored as a signed integer, yet readable as a count, because the value is not negative.
  EXPECT_EQ(file.unsignedInteger("sample.depth"), 3u);
  EXPECT_EQ(file.unsignedInteger("sample.big"), 5'000'000'000u);
  // 0.5 has an exact binary form, so widening the stored f32 to double loses nothing and plain
  // equality holds.
  EXPECT_EQ(std::get<double>(file.entries().at("sample.scale").value), 0.5);
  EXPECT_EQ(std::get<bool>(file.entries().at("sample.flag").value), true);
  EXPECT_EQ(file.entries().at("sample.list").type, GGUFValueType::array);
  EXPECT_EQ(file.optionalString("general.name"), std::nullopt);
  // 32 is GGUF's default alignment, and the tensor data starts on a multiple of it after the
  // header.
  EXPECT_EQ(file.dataOffset() % 32, 0u);

  ASSERT_EQ(file.tensors().size(), 4u);
  EXPECT_EQ(file.tensor("half").shape, (std::vector<std::uint64_t>{5, 1, 2}));
  EXPECT_EQ(file.tensor("half").type, GGUFFile::typeF16);

  // f32 bit for bit; f16 as ggml widens it.
  auto weightBytes = speech_gguf::tensor_bytes(contents.tensors[0], contents.seed);
  std::vector<float> weight(6);
  std::memcpy(weight.data(), weightBytes.data(), weightBytes.size());
  const std::uint64_t weightShape[] = {3, 2};
  // With a shape given, floats also checks it against the file; the call for half below passes
  // none and takes the tensor as it is.
  EXPECT_EQ(file.floats("dense.weight", weightShape), weight);
  auto halfBytes = speech_gguf::tensor_bytes(contents.tensors[2], contents.seed);
  std::vector<float> half(10);
  // ggml's own conversion gives the expected values, so the reader's widening must match it in
  // each of the 10 elements.
  ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(halfBytes.data()), half.data(), 10);
  EXPECT_EQ(file.floats("half"), half);
}

// Each case damages the sample file or asks it for the wrong thing; the error
// names what is wrong.
TEST(GGUFFile, RefusalsNameTheKeyOrTensorAtFault) {
  testing::ScratchFolder folder{"gguf"};
  const fs::path path = folder.path() / "sample.gguf";
  speech_gguf::write_file(path, sampleContents());
  const std::uint64_t fullSize = fs::file_size(path);
  std::uint64_t halfEnd = 0;  // the byte after the f16 tensor's data
  {
    const GGUFFile whole = GGUFFile::open(path);
    // A tensor's offset counts from the start of the data section, so dataOffset is added to get a
    // position in the file. The 20 is the size of half: 10 values of 2 bytes.
    halfEnd = whole.dataOffset() + whole.tensor("half").offset + 20;
  }
  // Has the same 6 elements as the real [3, 2], so comparing element counts alone would let it
  // through.
  const std::uint64_t wrongShape[] = {2, 3};
  struct Case {
    std::string name;
    std::uint64_t keepBytes;  // the file cut to this size
    std::function<void(const GGUFFile&)> ask;
    GGUFReadError::Kind kind;
    std::string text;
  };
  // The two cuts fall in different places. Keeping halfEnd - 1 bytes leaves the header whole and
  // takes the last byte of half, while keeping 100 bytes ends inside the header, so opening must
  // fail and the empty ask is not reached.
  const std::vector<Case> cases = {
      {"missing tensor", fullSize, [](const GGUFFile& f) { f.floats("conv.0.weight"); },
       GGUFReadError::Kind::tensorMissing, "the tensor conv.0.weight is absent from the GGUF file"},
      {"wrong shape", fullSize, [&](const GGUFFile& f) { f.floats("dense.weight", wrongShape); },
       GGUFReadError::Kind::tensorMismatch, "the tensor dense.weight has shape [3, 2] where [2, 3] is expected"},
      {"unread type", fullSize, [](const GGUFFile& f) { f.floats("packed"); }, GGUFReadError::Kind::tensorMismatch,
       "the tensor packed has ggml type 8; only f32 (0) and f16 (1) are read"},
      {"missing key", fullSize, [](const GGUFFile& f) { f.unsignedInteger("sample.height"); },
       GGUFReadError::Kind::keyMissing, "sample.height is absent from the GGUF header"},
      {"negative count", fullSize, [](const GGUFFile& f) { f.unsignedInteger("sample.negative"); },
       GGUFReadError::Kind::malformed, "malformed GGUF header: sample.negative is not an unsigned integer"},
      {"text as count", fullSize, [](const GGUFFile& f) { f.unsignedInteger("general.architecture"); },
       GGUFReadError::Kind::malformed, "malformed GGUF header: general.architecture is not an unsigned integer"},
      {"truncated data", halfEnd - 1, [](const GGUFFile& f) { f.floats("half"); }, GGUFReadError::Kind::truncated,
       "the data of tensor half ends at byte " + std::to_string(halfEnd) + " of a file of " +
           std::to_string(halfEnd - 1) + " bytes (the file is truncated)"},
      {"truncated header", 100, [](const GGUFFile&) {}, GGUFReadError::Kind::truncated, "GGUF header is truncated"},
  };
  const std::string whole = testing::fileContents(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is cut from the intact bytes read above, not from the previous damaged file, so
    // the order of the cases does not matter.
    const fs::path damaged = folder.write("damaged.gguf", std::string_view(whole).substr(0, c.keepBytes));
    try {
      // Opening and asking share one try block, since a refusal may come from either. An exception
      // of another type leaves the loop, and the cases after it do not run.
      c.ask(GGUFFile::open(damaged));
      ADD_FAILURE() << "no refusal";
    } catch (const GGUFReadError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

// A file that cannot be opened is reported apart from bad contents, as std::system_error. Only the
// file name is looked for in the message, because the rest of the wording is not fixed here.
TEST(GGUFFile, AMissingFileIsASystemErrorNamingIt) {
  testing::ScratchFolder folder{"gguf"};
  try {
    GGUFFile::open(folder.path() / "absent.gguf");
    ADD_FAILURE() << "opened a missing file";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("absent.gguf"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace dedava
