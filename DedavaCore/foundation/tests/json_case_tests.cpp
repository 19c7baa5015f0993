/*
 * Pins how a named case with a payload is stored as JSON and read back. Encoding is compared as
 * compact text. Decoding runs a table through one loop in which a null name marks a row that has
 * to throw, so accepted and refused texts take the same path.
 */
#include "foundation/json_case.h"
#include "foundation/json_codec.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(JsonCase, OneMemberNamedAfterTheCase) {
  EXPECT_EQ(dumpJsonCompact(encodeJsonCase("declined", Json{{"reason", "weak"}})), R"({"declined":{"reason":"weak"}})");
  EXPECT_EQ(dumpJsonCompact(encodeJsonCase("neverDecoded")), R"({"neverDecoded":{}})");

  // Members are counted by the names handed to the decoder: `note` beside `declined` still makes
  // one, while `kept` alone makes none and gets the same message as two known cases.
  const struct {
    const char* stored;
    const char* name;  // none: refused
    const char* problem;
  } cases[] = {
      {R"({"declined":{"reason":"weak"}})", "declined", ""},
      {R"({"declined":{"reason":"weak"},"note":3})", "declined", ""},
      {R"({"accepted":{},"declined":{}})", nullptr, "Invalid number of keys found, expected one."},
      {R"({})", nullptr, "Invalid number of keys found, expected one."},
      {R"({"kept":{"note":1}})", nullptr, "Invalid number of keys found, expected one."},
      {R"({"declined":"weak"})", nullptr, "The value at \"value.declined\" should be an object"},
      {R"(["declined"])", nullptr, "The value at \"value\" should be an object"},
  };
  for (const auto& entry : cases) {
    const Json stored = parseJson(entry.stored);
    try {
      const auto decoded = decodeJsonCase(stored, JsonPath("value"), {"accepted", "declined", "unresolved"});
      // Fatal, so that a null name is not used as a key below.
      ASSERT_NE(entry.name, nullptr) << entry.stored;
      EXPECT_EQ(decoded.name, entry.name);
      EXPECT_EQ(*decoded.payload, stored.at(entry.name));
      EXPECT_EQ(decoded.path.text(), std::string("value.") + entry.name);
    } catch (const JsonDecodeError& error) {
      EXPECT_EQ(entry.name, nullptr) << entry.stored;
      // Accepted rows have an empty problem, which any text starts with, so the null check alone
      // reports a throw they should not cause.
      EXPECT_TRUE(std::string(error.what()).starts_with(entry.problem)) << error.what();
    }
  }
}

}  // namespace
}  // namespace dedava
