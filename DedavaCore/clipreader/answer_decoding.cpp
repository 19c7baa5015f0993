/*
 * Turns the text of a model's answer into typed clips, resolutions or check results. Each decoder
 * first gets a JSON object out of the text, takes the one array it must hold, and then decodes the
 * elements strictly, with no extra or missing keys. decodeAnswer and decodeCheck reject the whole
 * answer at the first bad element, while decodeCorrection records a bad element as invalid and
 * goes on. The toJson and fromJson pairs are a separate path, which reports errors by JSON path.
 */
#include "clipreader/answer_decoding.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "llmserving/llama_request_encoding.h"

#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace dedava::TranscriptReader {

namespace {

constexpr std::string_view fence = "```";

// Every scalar a letter or a mark that rides on one, the first a letter.
bool isLetters(std::string_view text) {
  const auto scalars = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t at = 0; at < scalars.length();) {
    const UChar32 scalar = scalars.char32At(at);
    const auto mask = static_cast<std::uint32_t>(U_GET_GC_MASK(scalar));
    const bool isLetter = (mask & U_GC_L_MASK) != 0;
    if (!isLetter && (at == 0 || (mask & U_GC_M_MASK) == 0)) return false;
    // A scalar outside the basic plane takes two UTF-16 units, so a step of 1 would land in the
    // middle of it.
    at += U16_LENGTH(scalar);
  }
  return true;
}

std::string_view withoutFence(std::string_view text) {
  // The size test keeps the opening and closing fence from sharing characters, as they would in a
  // text of three backticks. Six backticks with nothing between them are left as they are.
  const bool fenced = text.size() >= 2 * fence.size() && text.starts_with(fence) && text.ends_with(fence) &&
                      unicode_text::characterCount(text) > 6;
  if (!fenced) return text;
  text = text.substr(fence.size(), text.size() - 2 * fence.size());
  const auto lineEnd = text.find('\n');
  // For a fenced "json", line break, "{}", the tag is dropped and "{}" remains after trimming. A
  // first line that isn't all letters, such as one that opens the object, is content and stays.
  if (lineEnd != std::string_view::npos && isLetters(text.substr(0, lineEnd))) text = text.substr(lineEnd);
  return unicode_text::trimmedWhitespace(text);
}

// Equal size plus every key present means the same set, as long as the caller lists no key twice.
// Callers rely on this before they use at().
bool hasExactKeys(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

// The one array under `key` of an answer object with no other key.
const Json& topLevelArray(const Json& object, std::string_view key) {
  if (hasExactKeys(object, {key}) && object.at(std::string(key)).is_array()) return object.at(std::string(key));
  std::vector<std::string> keys;
  // nlohmann keeps keys in byte order, which is UTF-8 scalar order.
  for (const auto& [name, value] : object.items()) keys.push_back(LlamaOrderedValue::escaped(name));
  throw ReaderError::malformedAnswer("expected exactly one key, \"" + std::string(key) +
                                     "\", holding an array; got keys [" + joined(keys, ", ") + "]");
}

// Messages count from 1, so index 0 reads as "1".
std::string position(std::size_t index) { return formatInteger(static_cast<std::int64_t>(index) + 1); }

// A JSON number with no fractional part inside the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const Json& value) {
  // nlohmann's is_number_integer is also true for unsigned values, which need the range check
  // below before they are converted.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  // The largest signed value, 2^63 - 1, has no exact double, so the upper bound is 2^63 itself and
  // excluded, while -2^63 is allowed. Without the range check the cast would be undefined. 3.0
  // gives 3; 2.5 gives nothing.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

Resolution::Outcome resolutionOutcome(const Json& element, std::size_t index) {
  auto invalid = [&](std::string_view reason) {
    return Resolution::Invalid{"resolution " + position(index) + ": " + std::string(reason)};
  };
  if (!hasExactKeys(element, {"id", "clip", "decline"}) || !element.at("id").is_string()) {
    return invalid("expected exactly id, clip and decline, with a string ID");
  }
  const Json& clip = element.at("clip");
  // A null clip and a malformed one both decode to nothing, so the next line looks at the value
  // itself to tell them apart.
  const auto entry = decodeEntry(clip);
  if (!entry && !clip.is_null()) return invalid("clip is neither null nor an exact clip object");
  const Json& decline = element.at("decline");
  if (!decline.is_null() && !decline.is_string()) return invalid("decline is neither null nor a string");
  if (entry && decline.is_null()) return Resolution::Clip{*entry};
  if (!entry && decline.is_string()) {
    auto reason = decline.get<std::string>();
    // A blank reason falls through to the final error, as do both fields given or both null. The
    // reason is kept untrimmed.
    if (!unicode_text::trimmedWhitespace(reason).empty()) return Resolution::Decline{std::move(reason)};
  }
  return invalid("provide exactly one corrected clip or a nonempty decline reason");
}

}  // namespace

Json Boundary::toJson() const {
  Json object = Json::object();
  object["unit"] = unit;
  // An absent quote is written as null rather than left out, because fromJson treats a missing key
  // as an error.
  object["quote"] = quote ? Json(*quote) : Json(nullptr);
  return object;
}

Boundary Boundary::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  // Checked by hand so that a missing key isn't taken for an absent quote.
  if (!json.contains("quote")) throw JsonDecodeError(path.key("quote").text(), "is missing");
  return Boundary{reader.required<std::string>("unit"), reader.optional<std::string>("quote")};
}

Json AnswerEntry::toJson() const {
  return JsonObjectWriter().set("focus", focus).set("opening", opening).set("ending", ending).set("title", title).take();
}

AnswerEntry AnswerEntry::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  // Braced initialisers are evaluated left to right, so of several bad fields the first in this
  // order is the one reported.
  return AnswerEntry{reader.required<std::string>("focus"), reader.required<Boundary>("opening"),
                     reader.required<Boundary>("ending"), reader.required<std::string>("title")};
}

Json jsonObject(std::string_view answer) {
  const auto text = withoutFence(unicode_text::trimmedWhitespace(answer));
  // Text that doesn't parse and valid JSON that is an array or a plain value end in the same error
  // below.
  try {
    Json value = parseJson(text, JsonPath("answer"));
    if (value.is_object()) return value;
  } catch (const JsonDecodeError&) {
    // The parser's own message is not what the model needs to hear.
  }
  throw ReaderError::malformedAnswer("not a JSON object");
}

// Returns nothing for any mismatch and leaves the message to the caller, who knows the element's
// position.
std::optional<Boundary> decodeBoundary(const Json& value) {
  if (!hasExactKeys(value, {"unit", "quote"})) return std::nullopt;
  const Json& unit = value.at("unit");
  const Json& quote = value.at("quote");
  if (!unit.is_string() || !(quote.is_null() || quote.is_string())) return std::nullopt;
  Boundary boundary{unit.get<std::string>(), std::nullopt};
  if (quote.is_string()) boundary.quote = quote.get<std::string>();
  return boundary;
}

std::optional<AnswerEntry> decodeEntry(const Json& value) {
  if (!hasExactKeys(value, {"focus", "opening", "ending", "title"})) return std::nullopt;
  if (!value.at("focus").is_string() || !value.at("title").is_string()) return std::nullopt;
  auto opening = decodeBoundary(value.at("opening"));
  auto ending = decodeBoundary(value.at("ending"));
  // Both boundaries must be present before they are moved out below.
  if (!opening || !ending) return std::nullopt;
  return AnswerEntry{value.at("focus").get<std::string>(), std::move(*opening), std::move(*ending),
                     value.at("title").get<std::string>()};
}

// An empty array is a valid answer and gives an empty list.
std::vector<AnswerEntry> decodeAnswer(std::string_view answer) {
  const Json object = jsonObject(answer);
  const Json& clips = topLevelArray(object, "clips");
  std::vector<AnswerEntry> entries;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    auto entry = decodeEntry(clips[i]);
    if (!entry) {
      throw ReaderError::malformedAnswer(
          "clip " + position(i) +
          " is not an object with a string focus/title and exact opening/ending boundary objects");
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<Resolution> decodeCorrection(std::string_view answer) {
  const Json object = jsonObject(answer);
  const Json& elements = topLevelArray(object, "resolutions");
  std::vector<Resolution> resolutions;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& element = elements[i];
    std::string id;
    // The ID is read before the strict check, so a resolution with, say, an extra key still names
    // the clip it was meant for. Without a string ID it stays empty.
    if (element.is_object() && element.contains("id") && element.at("id").is_string()) {
      id = element.at("id").get<std::string>();
    }
    resolutions.push_back(Resolution{std::move(id), resolutionOutcome(element, i)});
  }
  return resolutions;
}

std::vector<CheckAnswer> decodeCheck(std::string_view answer, Edge edge) {
  // The edge's name doubles as the JSON key, so renaming an enum value would change what answers
  // are accepted.
  const std::string boundaryKey(enumName(edge));
  const Json object = jsonObject(answer);
  const Json& clips = topLevelArray(object, "clips");
  std::vector<CheckAnswer> answers;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Json& element = clips[i];
    std::optional<std::int64_t> number;
    std::optional<Boundary> boundary;
    if (hasExactKeys(element, {"clip", boundaryKey})) {
      // The number is returned as given: 2.0 is accepted as 2, and whether such a clip exists
      // isn't checked here.
      number = wholeNumber(element.at("clip"));
      boundary = decodeBoundary(element.at(boundaryKey));
    }
    if (!number || !boundary) {
      throw ReaderError::malformedAnswer("clip " + position(i) +
                                         " is not an object with an integer clip number and an exact " + boundaryKey +
                                         " boundary object");
    }
    answers.push_back(CheckAnswer{*number, std::move(*boundary)});
  }
  return answers;
}

}  // namespace dedava::TranscriptReader
