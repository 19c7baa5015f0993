// The JSON value type and what a header needs to declare a record's
// encoding: the value itself is only declared here (nlohmann's forward
// header), so a header that names Json in declarations does not make every
// source that includes it parse the whole JSON library. Sources that build,
// read or encode values include foundation/json_codec.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dedava {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

class JsonDecodeError : public std::runtime_error {
 public:
  JsonDecodeError(std::string path, const std::string& problem);
  // A record whose values are each well-formed but contradict one another;
  // the description is shown as it is.
  static JsonDecodeError dataCorrupted(std::string path, const std::string& description);
  const std::string& path() const { return path_; }

 private:
  struct Verbatim {};
  JsonDecodeError(Verbatim, std::string path, const std::string& description)
      : std::runtime_error(description), path_(std::move(path)) {}
  std::string path_;
};

class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a value sits inside a document, for error texts: `segments[3].start`.
class JsonPath {
 public:
  JsonPath() = default;
  explicit JsonPath(std::string root) : text_(std::move(root)) {}
  JsonPath key(std::string_view name) const;
  JsonPath index(std::size_t position) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Parses a whole document. Refuses syntax errors, trailing bytes, invalid UTF-8
// and repeated keys in one object.
Json parseJson(std::string_view text, const JsonPath& where = JsonPath("document"));

// Compact text with sorted keys; throws JsonEncodeError for a non-finite number
// or a text that is not valid UTF-8.
std::string dumpJsonCompact(const Json& value);
// Two-space indented text with sorted keys, same checks.
std::string dumpJsonPretty(const Json& value);
// The form files read by other programs expect: sorted keys, two-space
// indent, " : " between key and value, "/" escaped as "\/", numbers in
// their shortest form that reads back the same ("30", "29.97002997002997"),
// empty objects and lists as "{}" and "[]". Same checks as above.
std::string dumpJsonSpacedPretty(const Json& value);

// ISO-8601 internet date-time, UTC, whole seconds: "2025-03-01T09:30:00Z".
std::string formatIso8601(TimePoint when);
// The same moment to the millisecond in 20 characters for file names,
// "20250301T093000.250Z"; names with such stamps sort as text in time order.
std::string formatCompactMillisecondStamp(TimePoint when);
// Accepts "Z" or a numeric zone; refuses fractional seconds, a missing zone
// and a date outside what a TimePoint holds (about the years 1678 to 2261).
// A stored date that is refused names its field.
std::optional<TimePoint> parseIso8601(std::string_view text);

// ---- enumerations ----------------------------------------------------------
//
// Specialise for each stored enumeration:
//   template <> struct JsonEnumNames<Phase> {
//     static constexpr std::array<std::pair<Phase, std::string_view>, 3> cases{{...}};
//   };
template <typename E>
struct JsonEnumNames;

template <typename E>
concept JsonNamedEnum = std::is_enum_v<E> && requires { JsonEnumNames<E>::cases; };

template <JsonNamedEnum E>
constexpr std::string_view enumName(E value) {
  for (const auto& [candidate, name] : JsonEnumNames<E>::cases) {
    if (candidate == value) return name;
  }
  return {};
}

template <JsonNamedEnum E>
std::optional<E> enumFromName(std::string_view name) {
  for (const auto& [candidate, text] : JsonEnumNames<E>::cases) {
    if (text == name) return candidate;
  }
  return std::nullopt;
}

// ---- value codecs ----------------------------------------------------------
//
// A record type provides
//   Json toJson() const;
//   static T fromJson(const Json&, const JsonPath&);
template <typename T>
struct JsonCodec;

class JsonObjectReader;
class JsonObjectWriter;

}  // namespace dedava
