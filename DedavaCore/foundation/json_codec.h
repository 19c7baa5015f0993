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

#include "foundation/json_value.h"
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
