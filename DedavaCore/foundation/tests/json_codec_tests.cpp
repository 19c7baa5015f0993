/*
 * Pins the JSON layer from typed values down to text: encoding and decoding through a sample
 * record, the compact, pretty and spaced writers, the strict parser, and dates and UUIDs as
 * strings. Typed decoding carries a path along, so the errors are checked for the place they name
 * as well as for being thrown. The last test runs `jsonFaultInWords` and `parseJson` over the same
 * texts, because the two have to agree on what counts as JSON.
 */
#include "foundation/json_codec.h"
#include "foundation/json_fault_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

enum class Color { red, darkBlue };

}  // namespace

// An explicit specialization has to stand in a namespace that encloses its primary template. The
// unnamed namespace does not, so it is closed before this and reopened after it.
template <>
struct JsonEnumNames<Color> {
  static constexpr std::array<std::pair<Color, std::string_view>, 2> cases{{
      {Color::red, "red"},
      {Color::darkBlue, "darkBlue"},
  }};
};

namespace {

// Brings the field kinds together in one record: a required text and enum, optional values, a list
// with a fallback and a UUID. `toJson` and `fromJson` have to use the same member names, or the
// round trip fails.
struct Sample {
  std::string name;
  std::optional<double> gain;
  Color color = Color::red;
  std::vector<int> counts;
  std::optional<Uuid> id;

  Json toJson() const {
    // The optionals are passed as they are; an empty one adds no member, so no branch is needed
    // here.
    return JsonObjectWriter().set("name", name).set("gain", gain).set("color", color).set("counts", counts).set("id", id).take();
  }
  static Sample fromJson(const Json& json, const JsonPath& path) {
    JsonObjectReader reader(json, path);
    Sample sample;
    sample.name = reader.required<std::string>("name");
    sample.gain = reader.optional<double>("gain");
    sample.color = reader.required<Color>("color");
    // A missing list reads as an empty one, which lets the tests below leave `counts` out of their
    // texts.
    sample.counts = reader.valueOr<std::vector<int>>("counts", {});
    sample.id = reader.optional<Uuid>("id");
    return sample;
  }
};

TEST(JsonCodec, RoundTripLeavesAbsentOptionalsOut) {
  Sample sample{"a", std::nullopt, Color::darkBlue, {1, 2}, std::nullopt};
  Json json = encodeJson(sample);
  // Members come out sorted by name, not in the order they were set, and the two empty optionals
  // leave no trace, not even a null.
  EXPECT_EQ(dumpJsonCompact(json), R"({"color":"darkBlue","counts":[1,2],"name":"a"})");
  Sample back = decodeJson<Sample>(parseJson(dumpJsonCompact(json)));
  EXPECT_EQ(back.name, "a");
  EXPECT_EQ(back.color, Color::darkBlue);
  EXPECT_FALSE(back.gain.has_value());
}

TEST(JsonCodec, NullReadsAsNone) {
  auto sample = decodeJson<Sample>(parseJson(R"({"name":"x","color":"red","gain":null,"id":null})"));
  EXPECT_FALSE(sample.gain.has_value());
  EXPECT_FALSE(sample.id.has_value());
}

TEST(JsonCodec, EnumsOnlyFromTheirExactCaseName) {
  // Each entry is raw JSON spliced in without added quotes, so 1 and "1" reach the decoder as a
  // number and a text. Neither a position nor another letter case stands for a case, and null does
  // not pass for a required field.
  for (const char* bad : {R"(1)", R"("1")", R"("Red")", R"("RED")", R"("darkblue")", R"(null)", R"(true)"}) {
    std::string text = std::string(R"({"name":"x","color":)") + bad + "}";
    EXPECT_THROW(decodeJson<Sample>(parseJson(text)), JsonDecodeError) << bad;
  }
  EXPECT_EQ(encodeJson(Color::darkBlue), Json("darkBlue"));
}

TEST(JsonCodec, ErrorsNameTheField) {
  try {
    // The given path is the root of the reported one; member names follow after a dot and list
    // positions in brackets, counted from zero. The text "2" is the second element, hence
    // `counts[1]`.
    decodeJson<Sample>(parseJson(R"({"name":"x","color":"red","counts":[1,"2"]})"), JsonPath("sample.json"));
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_EQ(error.path(), "sample.json.counts[1]");
    EXPECT_NE(std::string(error.what()).find("should be a whole number but is a text"), std::string::npos);
  }
  try {
    // With no path given, the root is called `document`.
    decodeJson<Sample>(parseJson(R"({"color":"red"})"));
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_EQ(std::string(error.what()), "The value at \"document.name\" is missing.");
  }
}

TEST(JsonCodec, IntegersAreStrict) {
  EXPECT_THROW(decodeJson<int>(Json(1.5)), JsonDecodeError);
  // 4294967296 is 2 to the 32nd, one past what 32 bits can hold. Cut down to an int it would
  // silently become 0, so the range has to be checked before the conversion.
  EXPECT_THROW(decodeJson<int>(Json(4294967296LL)), JsonDecodeError);
  EXPECT_THROW(decodeJson<unsigned>(Json(-1)), JsonDecodeError);
  EXPECT_THROW(decodeJson<int>(Json(true)), JsonDecodeError);
  // 9007199254740993 is 2 to the 53rd plus one, which a double cannot hold. It would come back
  // ending in 992 if the decoder went through floating point.
  EXPECT_EQ(decodeJson<std::int64_t>(Json(9007199254740993LL)), 9007199254740993LL);
  EXPECT_EQ(decodeJson<double>(Json(3)), 3.0);
}

TEST(JsonCodec, NonFiniteNumbersCannotBeEncoded) {
  EXPECT_THROW(encodeJson(std::numeric_limits<double>::infinity()), JsonEncodeError);
  // Values put straight into a `Json` do not pass through `encodeJson`, so the writers have to
  // look for non-finite numbers themselves, including those nested in arrays.
  Json raw = {{"x", std::nan("")}};
  EXPECT_THROW(dumpJsonCompact(raw), JsonEncodeError);
  Json nested = {{"a", Json::array({1.0, -std::numeric_limits<double>::infinity()})}};
  EXPECT_THROW(dumpJsonPretty(nested), JsonEncodeError);
}

TEST(JsonCodec, SpacedPrettyFormSortsEscapesSlashesAndWritesShortestNumbers) {
  Json value = {{"b", Json::array({30.0, 29.97002997002997, 2, false})},
                {"a/b", "x/y \"q\""},
                {"c", Json::object()},
                {"d", Json::array()},
                {"e", {{"z", nullptr}, {"y", 0.1}}}};
  // The expected text fixes the layout byte for byte: a space on both sides of the colon, slashes
  // escaped in keys and values alike, 30.0 written as 30, and empty containers kept on one line.
  EXPECT_EQ(dumpJsonSpacedPretty(value),
            "{\n"
            "  \"a\\/b\" : \"x\\/y \\\"q\\\"\",\n"
            "  \"b\" : [\n"
            "    30,\n"
            "    29.97002997002997,\n"
            "    2,\n"
            "    false\n"
            "  ],\n"
            "  \"c\" : {},\n"
            "  \"d\" : [],\n"
            "  \"e\" : {\n"
            "    \"y\" : 0.1,\n"
            "    \"z\" : null\n"
            "  }\n"
            "}");
  EXPECT_THROW(dumpJsonSpacedPretty(Json{{"x", Json::array({std::nan("")})}}), JsonEncodeError);
  // The byte 0xFF occurs nowhere in valid UTF-8, so this text has no JSON form.
  EXPECT_THROW(dumpJsonSpacedPretty(Json("\xff")), JsonEncodeError);
}

TEST(JsonCodec, ParseRefusesRepeatedKeysAndGarbage) {
  EXPECT_THROW(parseJson(R"({"a":1,"a":2})"), JsonDecodeError);
  // A repeated key is refused at any depth and even when both values are equal. The set of seen
  // names belongs to one object: siblings, or an object inside another, may use the same name
  // again.
  EXPECT_THROW(parseJson(R"({"o":{"b":1,"b":1}})"), JsonDecodeError);
  EXPECT_NO_THROW(parseJson(R"([{"a":1},{"a":2}])"));  // same key in sibling objects is fine
  EXPECT_NO_THROW(parseJson(R"({"a":{"a":1}})"));
  EXPECT_THROW(parseJson(R"({"a":1} x)"), JsonDecodeError);
  // A number too large for a double is the decoding error too, not the JSON library's own.
  for (const char* huge : {"[1e400]", R"({"n":-99994444444E444444})"}) {
    EXPECT_THROW(parseJson(huge), JsonDecodeError) << huge;
  }
  EXPECT_THROW(parseJson("{\"a\":\"\xff\"}"), JsonDecodeError);
  EXPECT_THROW(parseJson(""), JsonDecodeError);
}

TEST(JsonCodec, InvalidUtf8CannotBeEncoded) {
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain parenthesis and cannot continue it.
  Json value = std::string("\xc3\x28");
  EXPECT_THROW(dumpJsonCompact(value), JsonEncodeError);
}

TEST(JsonCodec, ExactKeySets) {
  Json json = parseJson(R"({"a":1,"b":2})");
  JsonObjectReader reader(json, JsonPath("r"));
  // The list says what may be present, not what must be: `c` is allowed and absent, which is no
  // error. Leaving `b` off the list is what makes the second call throw.
  EXPECT_NO_THROW(reader.refuseUnknownKeys({"a", "b", "c"}));
  EXPECT_THROW(reader.refuseUnknownKeys({"a"}), JsonDecodeError);
}

TEST(JsonCodec, Iso8601Dates) {
  auto when = parseIso8601("2025-03-01T09:30:00Z");
  ASSERT_TRUE(when);
  EXPECT_EQ(formatIso8601(*when), "2025-03-01T09:30:00Z");
  // The offset is subtracted on reading, so 10:30 at +01:00 is written as 09:30 in UTC.
  EXPECT_EQ(formatIso8601(*parseIso8601("2025-03-01T10:30:00+01:00")), "2025-03-01T09:30:00Z");
  // In order: no zone, a fraction of a second, a day February does not have, a space for the T, a
  // two-digit year, and nothing at all.
  for (const char* bad : {"2025-03-01T09:30:00", "2025-03-01T09:30:00.5Z", "2025-02-30T00:00:00Z",
                          "2025-03-01 09:30:00Z", "25-03-01T09:30:00Z", ""}) {
    EXPECT_FALSE(parseIso8601(bad)) << bad;
  }
  // Fractional seconds are dropped when writing.
  EXPECT_EQ(formatIso8601(*when + std::chrono::milliseconds(999)), "2025-03-01T09:30:00Z");
  EXPECT_EQ(formatIso8601(TimePoint{}), "1970-01-01T00:00:00Z");
  // File-name stamps keep the milliseconds.
  EXPECT_EQ(formatCompactMillisecondStamp(*when + std::chrono::microseconds(250999)), "20250301T093000.250Z");
  EXPECT_EQ(formatCompactMillisecondStamp(TimePoint{}), "19700101T000000.000Z");
}

TEST(JsonCodec, DatesATimePointCannotHoldAreRefusedWithTheirPath) {
  // The clock counts nanoseconds in 64 bits: about 1677-09-21 to 2262-04-11.
  struct Case {
    const char* text;
    bool fits;
  };
  // The limits fall inside a second. The largest count is about 9223372036.85 seconds after 1970,
  // so 23:47:16 fits and 23:47:17 does not; on the early side 00:12:44 is the first whole second
  // that fits. The last row has a local date past the limit, but its instant is not, so the range
  // has to be judged after the offset is applied.
  const Case cases[] = {
      {"2262-04-11T23:47:16Z", true},      {"2262-04-11T23:47:17Z", false}, {"2262-04-12T00:00:00Z", false},
      {"2600-01-01T00:00:00Z", false},     {"9999-12-31T23:59:59Z", false}, {"1677-09-21T00:12:44Z", true},
      {"1677-09-21T00:12:43Z", false},     {"0000-01-01T00:00:00Z", false},
      {"2262-04-12T01:00:00+02:00", true},  // 2262-04-11T23:00:00Z
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(parseIso8601(testCase.text).has_value(), testCase.fits) << testCase.text;
    Json record = Json::object();
    record["createdAt"] = testCase.text;
    JsonObjectReader reader(record, JsonPath("project.json"));
    if (testCase.fits) {
      EXPECT_EQ(reader.required<TimePoint>("createdAt"), *parseIso8601(testCase.text)) << testCase.text;
      continue;
    }
    try {
      reader.required<TimePoint>("createdAt");
      ADD_FAILURE() << testCase.text << " was accepted";
    } catch (const JsonDecodeError& error) {
      EXPECT_EQ(error.path(), "project.json.createdAt");
      // `parseIso8601` returns an empty result for a bad form and for a date out of range alike.
      // The reader has to tell them apart, since this message speaks of the range and quotes the
      // text.
      EXPECT_EQ(std::string(error.what()),
                std::string("The value at \"project.json.createdAt\" is a date outside the range that can be kept, "
                            "1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z (\"") +
                    testCase.text + "\").");
    }
  }
}

TEST(JsonCodec, UuidsReadEitherCaseWriteUpper) {
  auto id = decodeJson<Uuid>(Json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
  EXPECT_EQ(encodeJson(id), Json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
  // The hyphens are part of the form; the same digits without them are refused.
  EXPECT_THROW(decodeJson<Uuid>(Json("e621e1f8c36c495a93fc0c247a3e6e5f")), JsonDecodeError);
}

// What parseJson refuses is told in words: where the text stops being JSON
// and what stands there; what it takes has no fault.
TEST(JsonFaultInWords, SaysWhereAndHowATextStopsBeingJson) {
  // Lines and columns count from one, and columns count characters, not bytes: each é takes two
  // bytes, yet the closing quotation mark after them is still at column 13. A text that breaks off
  // is reported one past its last character, so a lone brace ends at column 2.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"{", "it ends at line 1, column 2 before it is complete"},
      {"{\n  \"look\": \"dark\",\n", "it ends at line 3, column 1 before it is complete"},
      {"", "it is empty"},
      {" \n\t", "it is empty"},
      {R"({"a": tru})", "line 1, column 7 holds \u201Ctru\u201D, which JSON does not allow there"},
      {R"({"a": True})", "line 1, column 7 holds \u201CTrue\u201D, which JSON does not allow there"},
      {R"({"a": 1,})", "line 1, column 9 holds \u201C}\u201D, which JSON does not allow there"},
      {R"({"a":1} x)", "line 1, column 9 holds \u201Cx\u201D, which JSON does not allow there"},
      {"{\"a\": \"two\nlines\"}", "line 1, column 11 holds a line break inside a text, which JSON does not allow there"},
      {"{\"\u00e9t\u00e9\": \"x\" \u00bb}", "line 1, column 13 holds \u201C\u00bb\u201D, which JSON does not allow there"},
      {"{\"a\":\"\xff\"}", "line 1, column 7 holds a byte that is not UTF-8 text"},
      {"[1e400]", "line 1, column 2 holds the number \u201C1e400\u201D, which is too large to read"},
      {R"({"a":1,"a":2})", "it names \u201Ca\u201D twice in one object"},
      {R"({"o":{"b":1,"b":1}})", "it names \u201Cb\u201D twice in one object"},
      {R"([{"a":1},{"a":2}])", std::nullopt},
      {R"({"a":{"a":1}})", std::nullopt},
      {"[1, 2]", std::nullopt},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(jsonFaultInWords(text), words);
    // Tied to the parser on purpose: a fault told for a text that parses, or a refusal without
    // words, fails here.
    if (words) {
      EXPECT_THROW(parseJson(text), JsonDecodeError);
    } else {
      EXPECT_NO_THROW(parseJson(text));
    }
  }
}

}  // namespace
}  // namespace dedava
