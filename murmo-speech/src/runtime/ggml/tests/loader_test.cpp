// GGUFLoader over generated files: metadata getters, the tensor table,
// staging-buffer sizing, mapped and buffered reads and their limits.
#include "runtime/ggml/loader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using ggml_runtime::GGUFLoader;
using speech_test::key;
using speech_test::thrown_message;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Restores mapping after a test that refused it.
struct MappingRefused {
  // The refusal is set through a free function, not on a loader, so it reaches loaders built while
  // it is in force. Declare this object before the loader it is meant for; one built earlier keeps
  // its mapping. Without the reset in the destructor the setting would carry over into later
  // tests.
  explicit MappingRefused(const std::string& reason) { ggml_runtime::set_mapping_failure_for_testing(reason); }
  ~MappingRefused() { ggml_runtime::set_mapping_failure_for_testing(""); }
};

class LoaderTest : public ::testing::Test {
 protected:
  // Writes metadata.gguf anew on each call and returns its path. The keys cover the scalar types
  // the getters read, a u8 that none of them reads, and arrays with matching, foreign and no
  // elements. The values are chosen to expose wrong reads: 4000000000 lies above the signed 32-bit
  // maximum of 2147483647, -17 needs a sign, and 0.25 is exact in binary.
  std::filesystem::path metadata_file() {
    speech_gguf::FileContents contents;
    contents.keys = {key("general.architecture=str:ctc_timestamp"),
                 key("m.u32=u32:4000000000"),
                 key("m.i32=i32:-17"),
                 key("m.f32=f32:0.25"),
                 key("m.bool=bool:true"),
                 key("m.str=str:hello speech"),
                 key("m.u8=u8:200"),
                 key("m.strs=arr[str]:alpha,beta,gamma"),
                 key("m.i32s=arr[i32]:3,-1,7"),
                 key("m.u32s=arr[u32]:3,1"),
                 key("m.empty=arr[i32]:")};
    // Data sizes are 8 x 4 x 2 = 64 bytes for enc.weight, 4 x 4 = 16 for enc.bias and 2 x 3 x 5 x
    // 4 = 120 for enc.table. Later tests spell out these numbers and the shapes, so change them
    // together. The names are out of alphabetical order on purpose: tensor_names() is expected to
    // sort them.
    contents.tensors = {speech_test::seeded_tensor("enc.weight", GGML_TYPE_F16, {8, 4}),
                    speech_test::seeded_tensor("enc.bias", GGML_TYPE_F32, {4}),
                    speech_test::seeded_tensor("enc.table", GGML_TYPE_I32, {2, 3, 5})};
    return speech_test::write_gguf(folder, "metadata.gguf", contents);
  }

  // As a fixture member it outlives the loaders that are local to the test bodies.
  speech_test::ScratchFolder folder;
};

TEST_F(LoaderTest, GettersReturnStoredValuesOrTheDefault) {
  const GGUFLoader loader(metadata_file().string());
  // The default passed for a stored key differs from the stored value, so a getter that just
  // returned its default would fail here.
  EXPECT_EQ(loader.get_u32("m.u32", 1), 4000000000u);
  EXPECT_EQ(loader.get_u32("absent", 9), 9u);
  EXPECT_EQ(loader.get_i32("m.i32", 1), -17);
  EXPECT_EQ(loader.get_i32("absent", -3), -3);
  EXPECT_FLOAT_EQ(loader.get_f32("m.f32", 1.0f), 0.25f);
  EXPECT_FLOAT_EQ(loader.get_f32("absent", 1.5f), 1.5f);
  EXPECT_TRUE(loader.get_bool("m.bool", false));
  EXPECT_FALSE(loader.get_bool("absent", false));
  EXPECT_EQ(loader.get_str("m.str", "x"), "hello speech");
  EXPECT_EQ(loader.get_str("absent", "fallback"), "fallback");
  // has_key() looks at presence alone, so it also finds the u8 key that the getters above have no
  // match for.
  EXPECT_TRUE(loader.has_key("m.u8"));
  EXPECT_FALSE(loader.has_key("absent"));
}

// Array getters answer a type mismatch with an empty vector, while the scalar getters in the next
// test throw. A caller therefore can't tell a missing key, an empty array and an array of another
// type apart.
TEST_F(LoaderTest, ArraysAreReadOnlyWhenTheElementTypeMatches) {
  const GGUFLoader loader(metadata_file().string());
  struct Case {
    const char* key;
    std::vector<std::string> strings;
    std::vector<std::int32_t> integers;
  };
  const std::vector<Case> cases = {
      {"m.strs", {"alpha", "beta", "gamma"}, {}},
      {"m.i32s", {}, {3, -1, 7}},
      {"m.u32s", {}, {}},   // an array of another element type
      {"m.str", {}, {}},    // a single string where an array is asked
      {"m.empty", {}, {}},
      {"absent", {}, {}},
  };
  // Both getters run on every key. For m.strs the string getter must give three elements and the
  // integer getter none; for m.i32s it is the other way round.
  for (const Case& c : cases) {
    EXPECT_EQ(loader.get_str_array(c.key), c.strings) << c.key;
    EXPECT_EQ(loader.get_i32_array(c.key), c.integers) << c.key;
  }
}

TEST_F(LoaderTest, KeyOfAnotherTypeThrowsNamingTheKeyAndBothTypes) {
  const std::string path = metadata_file().string();
  const GGUFLoader loader(path);
  struct Case {
    std::function<void()> read;
    const char* key;
    const char* stored;
    const char* asked;
  };
  // There is no conversion, even where the value would fit: m.u8 holds 200, which an i32 can
  // represent, yet get_i32() refuses it. An array read as a string reports its stored type as arr,
  // without the element type.
  const std::vector<Case> cases = {
      {[&] { (void)loader.get_u32("m.i32", 0); }, "m.i32", "i32", "u32"},
      {[&] { (void)loader.get_i32("m.u8", 0); }, "m.u8", "u8", "i32"},
      {[&] { (void)loader.get_f32("m.str", 0); }, "m.str", "str", "f32"},
      {[&] { (void)loader.get_bool("m.u32", false); }, "m.u32", "u32", "bool"},
      {[&] { (void)loader.get_str("m.strs", ""); }, "m.strs", "arr", "str"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_message<std::runtime_error>(c.read), std::string("GGUF key '") + c.key + "' in " + path +
                                                              " holds a value of type " + c.stored +
                                                              ", but it is read as type " + c.asked);
  }
}

TEST_F(LoaderTest, ComponentIsFoundByArchitectureOrByTheComponentList) {
  speech_gguf::FileContents listed;
  // speech_encoder is both the architecture and a list entry here, while ctc_timestamp stands only
  // in the list. The ctc_timestamp check on this file is thus the one that proves the list is
  // read.
  listed.keys = {key("general.architecture=str:speech_encoder"), key("murmo_speech.components=arr[str]:speech_encoder,ctc_timestamp")};
  speech_gguf::FileContents plain;
  // With neither an architecture nor a component list, the lookup has to answer false instead of
  // throwing.
  plain.keys = {key("general.name=str:nothing here")};
  const GGUFLoader by_architecture(metadata_file().string());
  const GGUFLoader by_list(speech_test::write_gguf(folder, "listed.gguf", listed).string());
  const GGUFLoader without(speech_test::write_gguf(folder, "plain.gguf", plain).string());

  EXPECT_TRUE(by_architecture.has_component("ctc_timestamp"));
  EXPECT_FALSE(by_architecture.has_component("speech_encoder"));
  EXPECT_TRUE(by_list.has_component("ctc_timestamp"));
  EXPECT_TRUE(by_list.has_component("speech_encoder"));
  EXPECT_FALSE(by_list.has_component("diarizer"));
  EXPECT_FALSE(without.has_component("ctc_timestamp"));
}

TEST_F(LoaderTest, TensorTableHoldsTypeShapeAndAbsoluteOffset) {
  const std::filesystem::path path = metadata_file();
  const GGUFLoader loader(path.string());
  // The order is alphabetical, not the order in which metadata_file() lists the tensors.
  EXPECT_EQ(loader.tensor_names(), (std::vector<std::string>{"enc.bias", "enc.table", "enc.weight"}));
  EXPECT_EQ(loader.tensor_info("enc.weight"), GGML_TYPE_F16);
  EXPECT_EQ(loader.n_dims("enc.table"), 3);
  EXPECT_EQ(loader.shape("enc.table"), (std::vector<std::int64_t>{2, 3, 5}));
  // For an unknown name n_dims() and shape() give 0 and an empty vector, whereas tensor_offset()
  // and tensor_info() throw. Code that probes for an optional tensor can rely on the first two.
  EXPECT_EQ(loader.n_dims("unknown"), 0);
  EXPECT_TRUE(loader.shape("unknown").empty());

  // The offsets point at the generated bytes.
  speech_gguf::TensorEntry bias = speech_test::seeded_tensor("enc.bias", GGML_TYPE_F32, {4});
  // Seeding with the same name, type and shape must reproduce the 16 bytes that metadata_file()
  // wrote, so no copy of the data has to be passed around.
  const std::vector<std::uint8_t> expected = speech_gguf::tensor_bytes(bias, 1);
  std::vector<std::uint8_t> on_disk(expected.size());
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The offset counts from the start of the file, not from the start of the tensor data, hence
  // SEEK_SET with nothing added.
  std::fseek(file, static_cast<long>(loader.tensor_offset("enc.bias")), SEEK_SET);
  ASSERT_EQ(std::fread(on_disk.data(), 1, on_disk.size(), file), on_disk.size());
  std::fclose(file);
  EXPECT_EQ(on_disk, expected);
}

TEST_F(LoaderTest, UnknownTensorsAndUnreadableFilesGiveClearErrors) {
  GGUFLoader loader(metadata_file().string());
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)loader.tensor_offset("nope"); }), "Tensor not found: nope");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)loader.tensor_info("nope"); }), "Tensor not found: nope");
  // The requested size of 4 plays no part: the name lookup fails first, on the buffered and the
  // mapped path alike.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)loader.read_tensor("nope", 4); }), "Tensor not found: nope");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)loader.mapped_tensor_ptr("nope", 4); }), "Tensor not found: nope");

  const std::filesystem::path junk = folder.file("junk.gguf");
  std::FILE* file = std::fopen(junk.c_str(), "wb");
  std::fputs("this is not a model file", file);
  std::fclose(file);
  // One path exists with content that is not GGUF, the other was never created. Both give the same
  // message, so it doesn't reveal which of the two happened.
  for (const std::filesystem::path& path : {junk, folder.file("missing.gguf")}) {
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { GGUFLoader refused(path.string()); }),
              "Failed to load GGML file: " + path.string());
  }
}

TEST_F(LoaderTest, StagingBufferCoversTheLargestTensorRoundedUpToWholeMebibytes) {
  struct Case {
    const char* name;
    std::int64_t largest_floats;
    std::size_t expected_mib;
  };
  // The expected size is the whole mebibytes in the largest tensor plus one. 1000 floats are 4000
  // bytes, giving 0 + 1; 1048576 floats are exactly 4 MiB, giving 4 + 1 = 5 and not 4; 1441792
  // floats are 5.5 MiB, giving 5 + 1 = 6.
  const std::vector<Case> cases = {
      {"all within the first MiB", 1000, 1},
      {"exactly 4 MiB", static_cast<std::int64_t>(4 * kMiB / 4), 5},
      {"5.5 MiB", static_cast<std::int64_t>(11 * kMiB / 8), 6},
  };
  for (const Case& c : cases) {
    speech_gguf::FileContents contents;
    contents.tensors = {speech_test::seeded_tensor("big", GGML_TYPE_F32, {c.largest_floats}),
                    speech_test::seeded_tensor("small", GGML_TYPE_F32, {16})};
    // Every case rewrites staging.gguf. The loader is local to the loop body, so it is gone before
    // the next case overwrites the file it has open.
    const GGUFLoader loader(speech_test::write_gguf(folder, "staging.gguf", contents).string());
    EXPECT_EQ(loader.staging_bytes(), c.expected_mib * kMiB) << c.name;
  }
}

TEST_F(LoaderTest, MappedAndBufferedReadsGiveTheSameBytes) {
  const std::filesystem::path path = metadata_file();
  GGUFLoader mapped(path.string());
  ASSERT_TRUE(mapped.has_mmap());
  ASSERT_NE(mapped.mapping(), nullptr);
  EXPECT_EQ(mapped.mapped_base(), mapped.mapping()->addr());

  // Order matters from here on: the capture must exist before the second loader logs its fallback,
  // and the refusal must start after the first loader has mapped the file.
  speech_test::LogCapture log;
  MappingRefused refused("refused for the test");
  GGUFLoader buffered(path.string());
  EXPECT_FALSE(buffered.has_mmap());
  EXPECT_EQ(buffered.mapped_base(), nullptr);
  EXPECT_TRUE(log.contains("mmap of " + path.string() + " failed (refused for the test); falling back to buffered reads\n"));
  EXPECT_EQ(thrown_message<std::logic_error>([&] { (void)buffered.mapped_tensor_ptr("enc.bias", 16); }),
            "mapped_tensor_ptr() called without an active mmap mapping");

  for (const std::string& name : mapped.tensor_names()) {
    // These are the full data sizes of the three tensors, so the comparison below covers every
    // byte of each.
    const std::size_t bytes = name == "enc.weight" ? 64 : name == "enc.bias" ? 16 : 120;
    const auto* from_mapping = static_cast<const std::uint8_t*>(mapped.mapped_tensor_ptr(name, bytes));
    // The bytes are compared before the next read_tensor() call, so the test doesn't depend on how
    // long an earlier result stays valid.
    const auto* from_buffer = static_cast<const std::uint8_t*>(buffered.read_tensor(name, bytes));
    EXPECT_EQ(std::memcmp(from_mapping, from_buffer, bytes), 0) << name;
  }
}

TEST_F(LoaderTest, ReadTensorAfterReleaseFileReopensTheFile) {
  GGUFLoader loader(metadata_file().string());
  std::vector<std::uint8_t> before(16);
  // The bytes are copied out because release_file() drops the staging buffer, after which the
  // returned pointer must not be used.
  std::memcpy(before.data(), loader.read_tensor("enc.bias", 16), 16);
  loader.release_file();
  EXPECT_EQ(loader.staging_bytes(), 0u);
  std::vector<std::uint8_t> after(16);
  std::memcpy(after.data(), loader.read_tensor("enc.bias", 16), 16);
  EXPECT_EQ(before, after);
}

TEST_F(LoaderTest, ReadsUpToTheExactEndOfTheFileAndNotOneByteMore) {
  // The tensor is written last, so its bytes end where the file ends.
  speech_gguf::FileContents contents;
  contents.tensors = {speech_test::seeded_tensor("first", GGML_TYPE_F32, {8}),
                  speech_test::seeded_tensor("last", GGML_TYPE_F32, {8})};
  const std::filesystem::path path = speech_test::write_gguf(folder, "end.gguf", contents);
  const std::uint64_t file_bytes = std::filesystem::file_size(path);
  for (const bool use_mapping : {true, false}) {
    // Declared inside the loop and ahead of the loader, so each round picks its own read mode and
    // the setting is restored before the next one.
    MappingRefused refused(use_mapping ? "" : "buffered reads for the test");
    GGUFLoader loader(path.string());
    ASSERT_EQ(loader.has_mmap(), use_mapping);
    // For eight floats at the end of the file this comes to 32 bytes. A read of 32 must succeed
    // and one of 33 must throw, which pins the limit to the byte in both modes.
    const std::size_t to_end = file_bytes - loader.tensor_offset("last");
    auto read = [&](std::size_t bytes) {
      return use_mapping ? loader.mapped_tensor_ptr("last", bytes) : loader.read_tensor("last", bytes);
    };
    EXPECT_NE(read(to_end), nullptr) << (use_mapping ? "mapped" : "buffered");
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)read(to_end + 1); }), "Tensor data out of range: last")
        << (use_mapping ? "mapped" : "buffered");
  }
}

}  // namespace
