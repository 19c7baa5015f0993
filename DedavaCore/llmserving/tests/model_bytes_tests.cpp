// Model byte fingerprints of MLX packs: listing order, refusals, the manifest
// digest, fingerprints and declared identity.

#include "foundation/digest.h"
#include "llmserving/model_bytes.h"
#include "llmserving/tests/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stop_token>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Gives each test a fresh, empty pack folder inside its own scratch folder. The tests fill it step
// by step, so the order of the writes within a test is part of what is checked.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pack_ = scratch_.path() / "pack";
    fs::create_directories(pack_);
  }
  void write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the next call reads the pack. Truncation lets a test replace a member by writing the same
    // name again.
    std::ofstream(pack_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Turns "no refusal" into the text "(none)", so that accepted and refused packs compare as plain
  // strings.
  std::string rejection() const { return ModelBytes::rejection(pack_.string()).value_or("(none)"); }

  ScratchFolder scratch_{"pack"};
  fs::path pack_;
};

TEST_F(PackTest, ManifestDigestOfAPack) {
  const std::string config(1234, 'c');
  write("config.json", config);
  write("model.safetensors", "0123456789");
  write(".DS_Store", "hidden");
  // One line per member: name, size in bytes and the hex digest of its content, separated by tabs
  // and each ended by a newline. The pack's digest is the SHA-256 of this text, and the hidden
  // file has no line in it.
  const std::string manifest = "config.json\t1234\t" + hexString(Sha256::of(config)) + "\n" +
                               "model.safetensors\t10\t" + hexString(Sha256::of("0123456789")) + "\n";
  EXPECT_EQ(ModelBytes::sha256Hex(pack_.string()), hexString(Sha256::of(manifest)));
  EXPECT_EQ(ModelBytes::rejection(pack_.string()), std::nullopt);
  auto fingerprint = ModelBytes::Fingerprint::ofPath(pack_.string());
  ASSERT_TRUE(fingerprint);
  // The hidden file is left out of the fingerprint too.
  EXPECT_EQ(fingerprint->members.size(), 2u);
  EXPECT_EQ(fingerprint->members.at("model.safetensors").size, 10);

  std::stop_source stopped;
  stopped.request_stop();
  // A stop requested before the call gives no digest at all, not a partial one.
  EXPECT_EQ(ModelBytes::sha256HexOffPool(pack_.string(), stopped.get_token()), std::nullopt);
  EXPECT_EQ(ModelBytes::sha256HexOffPool(pack_.string()), ModelBytes::sha256Hex(pack_.string()));
}

TEST_F(PackTest, ByteOrderPutsUpperCaseAndPrefixesFirst) {
  write("config.json", "{}");
  write("config.json.bak", "x");
  write("b.safetensors", "w");
  write("Z.txt", "z");
  auto listing = ModelBytes::packMembers(pack_.string());
  ASSERT_TRUE(std::holds_alternative<std::vector<ModelBytes::PackMember>>(listing));
  std::vector<std::string> names;
  for (const auto& member : std::get<0>(listing)) names.push_back(member.name);
  // Names compare byte by byte: 'Z' (0x5A) comes before 'b' (0x62), and a name comes before a
  // longer one that starts with it. The order matters because the manifest lists members in
  // sequence, so another order would change the digest.
  EXPECT_EQ(names, (std::vector<std::string>{"Z.txt", "b.safetensors", "config.json", "config.json.bak"}));
}

// Builds a valid pack one file at a time. A hidden file alone, config.json alone and an upper-case
// extension are all still "not a pack"; the lower-case .safetensors file is what turns the answer.
TEST_F(PackTest, Refusals) {
  const std::string notAPack =
      "model_path is a directory without config.json and safetensors, so not an MLX pack (" + pack_.string() + ")";
  write(".hidden", "x");
  EXPECT_EQ(rejection(), notAPack);
  write("config.json", "{}");
  EXPECT_EQ(rejection(), notAPack);
  write("weights.SAFETENSORS", "w");
  EXPECT_EQ(rejection(), notAPack);
  write("weights.safetensors", "w");
  EXPECT_EQ(rejection(), "(none)");
  // Even an empty subfolder spoils a pack that was accepted a moment before, and then neither a
  // digest nor a fingerprint is given.
  fs::create_directories(pack_ / "assets");
  EXPECT_EQ(rejection(), "model pack member is not a regular file (" + pack_.string() + "/assets)");
  EXPECT_EQ(ModelBytes::sha256Hex(pack_.string()), std::nullopt);
  EXPECT_EQ(ModelBytes::Fingerprint::ofPath(pack_.string()), std::nullopt);

  auto cwd = fs::current_path();
  // From here "pack" does resolve to the folder, so the refusal is about the relative form of the
  // path and not about a missing folder. It also comes before the complaint about the assets
  // folder, which is still there.
  fs::current_path(scratch_.path());
  EXPECT_EQ(ModelBytes::rejection("pack"),
            "model path 'pack' is relative; bytes can only be attested through an absolute path");
  EXPECT_EQ(ModelBytes::sha256Hex("pack"), std::nullopt);
  EXPECT_EQ(ModelBytes::Fingerprint::ofPath("pack"), std::nullopt);
  // The working directory belongs to the whole process, so it is put back for later tests.
  fs::current_path(cwd);
}

TEST_F(PackTest, MembersOverTheBoundAreRefusedAndExactlyTheBoundIsAccepted) {
  write("config.json", "");
  write("a.safetensors", "");
  // Sets the size without writing the content. With an empty config.json the sum is exactly the
  // bound.
  fs::resize_file(pack_ / "a.safetensors", static_cast<std::uintmax_t>(ModelBytes::forensicHashBound));
  EXPECT_TRUE(std::holds_alternative<std::vector<ModelBytes::PackMember>>(ModelBytes::packMembers(pack_.string())));
  // One more byte, in the other member, makes the sum bound + 1: the limit is on the pack's total,
  // not on a single file.
  write("config.json", "x");
  EXPECT_EQ(rejection(), "model pack exceeds the forensic hash bound (" + pack_.string() + ")");
}

TEST_F(PackTest, DeclaredIdentity) {
  write("config.json", R"({"model_type":"qwen3_5"})");
  write("raver_runtime.json", R"({"base_trunk":"Qwen/Qwen3.8-27B"})");
  // The pack holds no weights here, so the identity is read from the two JSON files alone.
  EXPECT_EQ(ModelBytes::declaredIdentity(pack_.string()),
            (GGUFMetadata::DeclaredIdentity{"qwen3_5", "Qwen/Qwen3.8-27B"}));
  struct Case {
    std::string config;
    std::string runtime;
    std::string description;
  };
  // The second case pairs a bad config.json with a runtime file that is not even JSON and still
  // expects the config.json message, so config.json is judged first. An empty string and a number
  // both count as having no model_type.
  const std::vector<Case> cases{
      {"[1]", "{}", "unreadable MLX pack metadata: config.json is not a JSON object"},
      {R"({"model_type":""})", "[", "unreadable MLX pack metadata: config.json has no model_type"},
      {R"({"model_type":5})", "[", "unreadable MLX pack metadata: config.json has no model_type"},
      {R"({"model_type":"x"})", "[]", "unreadable MLX pack metadata: raver_runtime.json is not a JSON object"},
      {R"({"model_type":"x"})", R"({"base_trunk":""})", "unreadable MLX pack metadata: raver_runtime.json has no base_trunk"},
  };
  for (const auto& testCase : cases) {
    write("config.json", testCase.config);
    write("raver_runtime.json", testCase.runtime);
    try {
      ModelBytes::declaredIdentity(pack_.string());
      ADD_FAILURE() << testCase.config;
    } catch (const PackMetadataError& error) {
      EXPECT_EQ(std::string(error.what()), testCase.description);
    }
  }
}

TEST(ModelBytesFileTest, AFileHasOneFingerprintMemberUnderTheEmptyName) {
  ScratchFolder scratch("bytes-file");
  auto file = scratch.write("m.gguf", "GGUF....");
  auto fingerprint = ModelBytes::Fingerprint::ofPath(file.string());
  ASSERT_TRUE(fingerprint);
  ASSERT_EQ(fingerprint->members.size(), 1u);
  EXPECT_TRUE(fingerprint->members.contains(""));
  // A single file's digest is taken over its bytes directly, without the manifest used for a pack.
  EXPECT_EQ(ModelBytes::sha256Hex(file.string()), hexString(Sha256::of("GGUF....")));
}

}  // namespace
}  // namespace dedava
