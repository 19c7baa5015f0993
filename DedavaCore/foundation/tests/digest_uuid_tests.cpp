/*
 * Checks SHA-256 digests and their hex form, the text form of random UUIDs and its parser, and the
 * random byte source. Digests and UUIDs are compared both as values and as text.
 */
#include "foundation/digest.h"
#include "foundation/secure_random.h"
#include "foundation/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace dedava {
namespace {

TEST(Digest, KnownVectors) {
  EXPECT_EQ(hexString(Sha256::of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexString(Sha256::of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest depends on the joined bytes, so splitting abc into a and bc must not change it.
  Sha256 incremental;
  incremental.update("a");
  incremental.update("bc");
  EXPECT_EQ(incremental.finish(), Sha256::of("abc"));
}

TEST(Digest, HexStringIsTwoLowerCaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x7b};
  EXPECT_EQ(hexString(std::span<const std::uint8_t>(bytes)), "0aff007b");
  EXPECT_EQ(hexString(std::string_view()), "");
  EXPECT_TRUE(isSha256Hex(hexString(Sha256::of("x"))));
  EXPECT_FALSE(isSha256Hex(std::string(64, 'A')));
  // 3 + 61 characters make 64, so the length is right and the refusal must come from the
  // characters.
  EXPECT_FALSE(isSha256Hex("../" + std::string(61, 'a')));
  EXPECT_FALSE(isSha256Hex(std::string(63, 'a')));
}

TEST(Uuid, TextAndParsing) {
  auto id = Uuid::random();
  std::string text = id.text();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');  // version 4
  // The variant bits of this digit are binary 10, which leaves 8, 9, A or B.
  EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
  EXPECT_EQ(Uuid::parse(text), id);
  std::string lower = text;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Uuid::parse(lower), id);
  // Refused in turn: empty text, no hyphens, a G as last digit, an underscore for a hyphen, and
  // braces.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                          "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  EXPECT_TRUE(Uuid().isNil());
}

TEST(SecureRandom, BytesDiffer) {
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 16; ++i) seen.insert(secureRandomBytes(32));
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(secureRandomBytes(0).empty());
}

}  // namespace
}  // namespace dedava
