// The one JSON layer for stored records and outside JSON.
//
// Rules every record follows:
//  - keys equal the field names;
//  - an absent optional is left out when encoding; absent or null reads as none;
//  - enumerations are stored as their case-name text, and a text that names no
//    case fails the whole record (so does a number or a wrong-case name);
//  - a number that is not finite cannot be encoded (nlohmann would write null);
//  - a wrong type or a missing field is an error naming the field's path;
//  - input holding one key twice in an object is refused.
#pragma once

#include "foundation/uuid.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

template <typename T>
concept JsonRecord = requires(const T& value, const Json& json, const JsonPath& path) {
  { value.toJson() } -> std::convertible_to<Json>;
  { T::fromJson(json, path) } -> std::same_as<T>;
};

[[noreturn]] void throwJsonTypeError(const JsonPath& path, std::string_view expected, const Json& found);

template <>
struct JsonCodec<bool> {
  static Json encode(bool value) { return value; }
  static bool decode(const Json& json, const JsonPath& path) {
    if (!json.is_boolean()) throwJsonTypeError(path, "a Boolean", json);
    return json.get<bool>();
  }
};

template <>
struct JsonCodec<std::string> {
  static Json encode(const std::string& value) { return value; }
  static std::string decode(const Json& json, const JsonPath& path) {
    if (!json.is_string()) throwJsonTypeError(path, "a text", json);
    return json.get<std::string>();
  }
};

template <>
struct JsonCodec<double> {
  static Json encode(double value);
  static double decode(const Json& json, const JsonPath& path);
};

// 32-bit floats travel as JSON numbers that read back as the same float.
template <>
struct JsonCodec<float> {
  static Json encode(float value);
  static float decode(const Json& json, const JsonPath& path);
};

template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct JsonCodec<I> {
  static Json encode(I value) { return value; }
  static I decode(const Json& json, const JsonPath& path) {
    if (json.is_number_unsigned()) {
      auto value = json.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        throw JsonDecodeError(path.text(), "is out of range");
      }
      return static_cast<I>(value);
    }
    if (json.is_number_integer()) {
      auto value = json.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (value < 0) throw JsonDecodeError(path.text(), "is negative");
      } else {
        if (value < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            value > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
          throw JsonDecodeError(path.text(), "is out of range");
        }
      }
      return static_cast<I>(value);
    }
    throwJsonTypeError(path, "a whole number", json);
  }
};

template <JsonNamedEnum E>
struct JsonCodec<E> {
  static Json encode(E value) { return std::string(enumName(value)); }
  static E decode(const Json& json, const JsonPath& path) {
    if (!json.is_string()) throwJsonTypeError(path, "a case name", json);
    auto text = json.get<std::string>();
    if (auto value = enumFromName<E>(text)) return *value;
    throw JsonDecodeError(path.text(), "names no known case (\"" + text + "\")");
  }
};

template <>
struct JsonCodec<Uuid> {
  static Json encode(const Uuid& value) { return value.text(); }
  static Uuid decode(const Json& json, const JsonPath& path);
};

template <>
struct JsonCodec<TimePoint> {
  static Json encode(TimePoint value) { return formatIso8601(value); }
  static TimePoint decode(const Json& json, const JsonPath& path);
};

template <JsonRecord T>
struct JsonCodec<T> {
  static Json encode(const T& value) { return value.toJson(); }
  static T decode(const Json& json, const JsonPath& path) {
    if (!json.is_object()) throwJsonTypeError(path, "an object", json);
    return T::fromJson(json, path);
  }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
  static Json encode(const std::vector<T>& values) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(JsonCodec<T>::encode(value));
    return array;
  }
  static std::vector<T> decode(const Json& json, const JsonPath& path) {
    if (!json.is_array()) throwJsonTypeError(path, "a list", json);
    std::vector<T> values;
    values.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) values.push_back(JsonCodec<T>::decode(json[i], path.index(i)));
    return values;
  }
};

template <typename T>
struct JsonCodec<std::map<std::string, T>> {
  static Json encode(const std::map<std::string, T>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = JsonCodec<T>::encode(value);
    return object;
  }
  static std::map<std::string, T> decode(const Json& json, const JsonPath& path) {
    if (!json.is_object()) throwJsonTypeError(path, "an object", json);
    std::map<std::string, T> values;
    for (const auto& [key, value] : json.items()) values.emplace(key, JsonCodec<T>::decode(value, path.key(key)));
    return values;
  }
};

template <typename T>
Json encodeJson(const T& value) {
  return JsonCodec<T>::encode(value);
}

template <typename T>
T decodeJson(const Json& json, const JsonPath& path = JsonPath("document")) {
  return JsonCodec<T>::decode(json, path);
}

// Reads the fields of one object.
class JsonObjectReader {
 public:
  JsonObjectReader(const Json& object, JsonPath path);

  bool has(std::string_view key) const;  // present and not null

  template <typename T>
  T required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) throw JsonDecodeError(path_.key(key).text(), "is missing");
    return JsonCodec<T>::decode(*value, path_.key(key));
  }

  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return JsonCodec<T>::decode(*value, path_.key(key));
  }

  // Fields the type keeps with a default when the key is absent.
  template <typename T>
  T valueOr(std::string_view key, T fallback) const {
    auto value = optional<T>(key);
    return value ? std::move(*value) : std::move(fallback);
  }

  // Refuses keys outside the given set, for records whose key set is exact.
  void refuseUnknownKeys(std::initializer_list<std::string_view> known) const;

  const JsonPath& path() const { return path_; }
  const Json& object() const { return object_; }

 private:
  const Json* find(std::string_view key) const;
  const Json& object_;
  JsonPath path_;
};

// Builds one object; optionals that hold nothing are left out.
class JsonObjectWriter {
 public:
  template <typename T>
  JsonObjectWriter& set(std::string_view key, const T& value) {
    object_[std::string(key)] = JsonCodec<T>::encode(value);
    return *this;
  }

  template <typename T>
  JsonObjectWriter& set(std::string_view key, const std::optional<T>& value) {
    if (value) object_[std::string(key)] = JsonCodec<T>::encode(*value);
    return *this;
  }

  JsonObjectWriter& set(std::string_view key, const char* value) { return set(key, std::string(value)); }

  Json take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

}  // namespace dedava
