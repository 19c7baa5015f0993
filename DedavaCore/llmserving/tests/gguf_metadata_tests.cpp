/*
 * Feeds handmade GGUF headers to the metadata reader and checks which strings it returns or which
 * GGUFReadError it throws. GgufBytes assembles each header in memory, ScratchFolder puts it on
 * disk, and the reader gets the path. Most of the damage sits in counts and lengths, where a
 * reader that trusted the file would overflow, overrun or recurse too far. One header is written
 * by llama.cpp's own gguf functions, so the reader is also held against an independent writer.
 */
#include "llmserving/gguf_metadata.h"
#include "llmserving/tests/test_files.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace dedava {
namespace {

using testing::GgufBytes;
using testing::ScratchFolder;

constexpr const char* kArch = "general.architecture";
constexpr const char* kName = "general.name";

// One header and its outcome; the label goes into the failure trace.
struct HeaderCase {
  std::string label;
  std::string bytes;
  std::string expectedError;  // empty: declaredIdentity succeeds
};

std::vector<HeaderCase> headerCases() {
  // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in 64 bits and would pass for an
  // empty array. The int16 case reaches the same product with 2^63 elements of 2 bytes.
  const std::uint64_t big = std::uint64_t{1} << 61;
  // Handwritten entries are a key, a type number and a value. Type 8 is a string; type 9 is an
  // array, followed by its element type and its count. The number given to header is the entry
  // count the file claims, so a claim of 3 with one entry present runs off the end, while a claim
  // of 5 does no harm once both wanted keys have been found.
  std::vector<HeaderCase> cases{
      {"short file", "GGU", "GGUF header is truncated"},
      {"bad magic", GgufBytes().raw("GGUL").u32(3).bytes(), "not a GGUF file (bad magic)"},
      {"version 1", GgufBytes().header(0, 1).bytes(), "unsupported GGUF version 1"},
      {"version 4", GgufBytes().header(0, 4).bytes(), "unsupported GGUF version 4"},
      {"version 2 reads", GgufBytes().header(2, 2).stringEntry(kArch, "qwen2").stringEntry(kName, "Tiny").bytes(), ""},
      {"architecture not a string", GgufBytes().header(1).u32Entry(kArch, 7).bytes(),
       "malformed GGUF header: general.architecture is not a string"},
      {"no name", GgufBytes().header(1).stringEntry(kArch, "qwen2").bytes(),
       "general.name is absent from the GGUF header"},
      {"neither key", GgufBytes().header(1).stringEntry("other", "x").bytes(),
       "general.architecture is absent from the GGUF header"},
      {"more entries than present", GgufBytes().header(3).stringEntry(kArch, "qwen2").bytes(),
       "GGUF header is truncated"},
      {"entries beyond the keys go unread",
       GgufBytes().header(5).stringEntry(kArch, "qwen2").stringEntry(kName, "Tiny").raw("garbage").bytes(), ""},
      {"key too long", GgufBytes().header(1).u64(std::uint64_t{1} << 24).bytes(),
       "malformed GGUF header: implausible string length 16777216"},
      {"non-UTF-8 key", GgufBytes().header(1).str("gen\xff").u32(8).str("x").bytes(),
       "malformed GGUF header: non-UTF8 string"},
      {"non-UTF-8 value", GgufBytes().header(1).str(kArch).u32(8).str("\xc0\x80").bytes(),
       "malformed GGUF header: non-UTF8 string"},
      {"unknown value type", GgufBytes().header(1).str("weird").u32(13).bytes(),
       "malformed GGUF header: unknown value type 13 for key weird"},
      {"unknown array element type", GgufBytes().header(1).str("a").u32(9).u32(99).u64(1).bytes(),
       "malformed GGUF header: unknown array element type 99"},
      {"uint64 array count overflows", GgufBytes().header(1).str("a").u32(9).u32(10).u64(big).bytes(),
       "malformed GGUF header: implausible array count 2305843009213693952"},
      {"int16 array count overflows", GgufBytes().header(1).str("a").u32(9).u32(3).u64(std::uint64_t{1} << 63).bytes(),
       "malformed GGUF header: implausible array count 9223372036854775808"},
      {"string array longer than the file", GgufBytes().header(1).str("a").u32(9).u32(8).u64(1000).bytes(),
       "GGUF header is truncated"},
      {"skip past 2^64", GgufBytes().header(1).str("a").u32(9).u32(0).u64(~std::uint64_t{0}).bytes(),
       "malformed GGUF header: implausible skip length 18446744073709551615"},
      {"skip past the end", GgufBytes().header(1).str("a").u32(8).u64(1000).bytes(), "GGUF header is truncated"},
      {"skipped values of every kind",
       GgufBytes()
           .header(6)
           .str("u8").u32(0).u8(1)
           .str("f64").u32(12).u64(0)
           .str("long skipped string").u32(8).str(std::string(300, 'z'))
           .str("nested").u32(9).u32(9).u64(2).u32(4).u64(1).u32(5).u32(8).u64(1).str("t")
           .stringEntry(kName, "Tiny")
           .stringEntry(kArch, "llama")
           .bytes(),
       ""},
  };
  // Arrays of arrays nested past the cap: malformed, not a stack overflow.
  GgufBytes deep;
  // Each level adds only an element type and a count, 12 bytes, so 10000 levels fit in about 120
  // kB. The reader has to give up at its cap of 64, long before the point where the innermost
  // value is absent.
  deep.header(1).str("deep").u32(9);
  for (int level = 0; level < 10000; ++level) deep.u32(9).u64(1);
  cases.push_back({"arrays nested too deep", deep.bytes(), "malformed GGUF header: arrays nested deeper than 64 levels"});
  return cases;
}

TEST(GGUFMetadataTest, HeaderFixtures) {
  ScratchFolder folder("gguf");
  for (const auto& c : headerCases()) {
    SCOPED_TRACE(c.label);
    // Each case overwrites the same file, so its check must finish before the next write.
    const auto file = folder.write("model.gguf", c.bytes);
    // An empty text marks a header that must be read without an exception.
    if (c.expectedError.empty()) {
      EXPECT_NO_THROW(GGUFMetadata::declaredIdentity(file));
      continue;
    }
    try {
      GGUFMetadata::declaredIdentity(file);
      // Reached only when nothing was thrown; without it a header accepted by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "expected " << c.expectedError;
    } catch (const GGUFReadError& error) {
      EXPECT_EQ(error.what(), c.expectedError);
    }
  }
}

TEST(GGUFMetadataTest, ErrorKindsCarryTheirPayload) {
  ScratchFolder folder("gguf");
  // Turns the exception into a value. If nothing is thrown the result is nullopt, which equals no
  // error, so the comparisons below fail then too.
  auto failure = [&](const std::string& bytes) -> std::optional<GGUFReadError> {
    try {
      GGUFMetadata::declaredIdentity(folder.write("m.gguf", bytes));
    } catch (const GGUFReadError& error) {
      return error;
    }
    return std::nullopt;
  };
  // Compares error values instead of message texts, so the version number and the key name have to
  // be carried along.
  EXPECT_EQ(failure(GgufBytes().header(0, 4).bytes()), GGUFReadError::unsupportedVersion(4));
  EXPECT_EQ(failure(GgufBytes().header(1).stringEntry(kArch, "x").bytes()), GGUFReadError::keyMissing(kName));
  // Two bytes are too few to judge the magic, hence truncated; eight wrong bytes are enough to say
  // that it is no GGUF file.
  EXPECT_EQ(failure("GG"), GGUFReadError::truncated());
  EXPECT_EQ(failure("XXXXXXXX"), GGUFReadError::notGGUF());
}

TEST(GGUFMetadataTest, ArchitectureNeedsOnlyThatKey) {
  ScratchFolder folder("gguf");
  const auto file = folder.write("m.gguf", GgufBytes().header(1).stringEntry(kArch, "qwen2").bytes());
  // The name is absent here, which makes declaredIdentity fail but must not trouble architecture.
  EXPECT_EQ(GGUFMetadata::architecture(file), "qwen2");
}

TEST(GGUFMetadataTest, EmptyKeySetWalksEveryEntry) {
  ScratchFolder folder("gguf");
  const auto whole = folder.write("a.gguf", GgufBytes().header(1).stringEntry(kArch, "qwen2").bytes());
  EXPECT_TRUE(GGUFMetadata::stringValues(whole, {}).empty());
  // Claims two entries but holds one. With no wanted key there is no early end, so the walk
  // reaches the gap and throws.
  const auto damaged = folder.write("b.gguf", GgufBytes().header(2).stringEntry(kArch, "qwen2").bytes());
  EXPECT_THROW(GGUFMetadata::stringValues(damaged, {}), GGUFReadError);
}

TEST(GGUFMetadataTest, LongestAllowedStringIsRead) {
  ScratchFolder folder("gguf");
  // The limit is 2^24 - 1 = 16777215 bytes; the "key too long" fixture above is one byte beyond
  // it.
  const std::string longest(GGUFCursor::maximumStringLength, 'a');
  const auto file = folder.write("m.gguf", GgufBytes().header(1).stringEntry(kArch, longest).bytes());
  EXPECT_EQ(GGUFMetadata::architecture(file).size(), 16777215u);
}

TEST(GGUFMetadataTest, MissingFileIsAFileError) {
  // A file that cannot be opened is reported as a system error, apart from the errors for a
  // malformed header.
  EXPECT_THROW(GGUFMetadata::architecture("/nonexistent/zareve/model.gguf"), std::system_error);
}

TEST(GGUFMetadataTest, ReadsAHeaderWrittenByLlamaCpp) {
  ScratchFolder folder("gguf");
  const auto file = folder.path() / "written.gguf";
  gguf_context* context = gguf_init_empty();
  gguf_set_val_u32(context, "general.quantization_version", 2);
  // The string and float arrays are set before the two wanted keys, so the reader must step over
  // both kinds of array to reach them.
  const char* tokens[] = {"<s>", "a", "b"};
  gguf_set_arr_str(context, "tokenizer.ggml.tokens", tokens, 3);
  const float scores[] = {0.5f, 0.25f, 0.125f};
  gguf_set_arr_data(context, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores, 3);
  gguf_set_val_str(context, kArch, "qwen2");
  gguf_set_val_str(context, kName, "Zareve Tiny");
  ASSERT_TRUE(gguf_write_to_file(context, file.c_str(), /*only_meta=*/true));
  gguf_free(context);

  EXPECT_EQ(GGUFMetadata::declaredIdentity(file), (GGUFMetadata::DeclaredIdentity{"qwen2", "Zareve Tiny"}));
}

}  // namespace
}  // namespace dedava
