/*
 * Pins the digest of a component list: the components joined by the byte 0x1F and hashed with
 * SHA-256 as they stand.
 */
#include "foundation/params_hash.h"

#include "foundation/digest.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(ParamsHash, DigestVectors) {
  struct Case {
    std::vector<std::string> components;
    std::string bytes;  // what must be hashed
  };
  // Literals are split after \x1F because a following b would be read as another hexadecimal
  // digit.
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", ""}, "a\x1F"},
      {{"", ""}, "\x1F"},
      {{"a", "b"}, "a\x1F" "b"},
      {{"a\x1F" "b"}, "a\x1F" "b"},
      {{"caf\xC3\xA9"}, "caf\xC3\xA9"},  // composed é, hashed as its own bytes
      {{"cafe\xCC\x81"}, "cafe\xCC\x81"},  // decomposed, not normalised
  };
  for (const auto& c : cases) {
    std::string digest = ParamsHash::digest(c.components);
    EXPECT_EQ(digest, hexString(Sha256::of(c.bytes)));
    EXPECT_TRUE(isSha256Hex(digest));
  }
  EXPECT_EQ(ParamsHash::digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A trailing empty component still adds its separator.
  EXPECT_NE(ParamsHash::digest({"a", ""}), ParamsHash::digest({"a"}));
  // Separators inside a component are not escaped, so these two lists share a digest.
  EXPECT_EQ(ParamsHash::digest({"a\x1F" "b"}), ParamsHash::digest({"a", "b"}));
  EXPECT_NE(ParamsHash::digest({"caf\xC3\xA9"}), ParamsHash::digest({"cafe\xCC\x81"}));
}

}  // namespace
}  // namespace dedava
