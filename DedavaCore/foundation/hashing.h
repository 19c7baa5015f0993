// Hashing of stored records, consistent with their field-by-field equality:
// numbers hash by value (0 and -0 alike), an absent optional hashes apart from
// any present value, lists hash their length and elements in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dedava {

class HashBuilder;

// A record hashes its fields in field order: void hashInto(HashBuilder&) const.
template <typename T>
concept HashableRecord = requires(const T& value, HashBuilder& builder) { value.hashInto(builder); };

// Folds values one after another into a single state, so the order of the add calls is part of the
// result.
class HashBuilder {
 public:
  HashBuilder& add(double value) {
    if (value == 0) value = 0;  // -0 hashes as 0
    return mix(std::hash<double>{}(value));
  }
  HashBuilder& add(float value) { return add(static_cast<double>(value)); }
  HashBuilder& add(bool value) { return mix(value ? 0x9e37u : 0x7f4au); }
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  HashBuilder& add(I value) {
    // Integer types go through one width, so the same value hashes alike as int or int64.
    return mix(std::hash<std::int64_t>{}(static_cast<std::int64_t>(value)));
  }
  template <typename E>
    requires std::is_enum_v<E>
  HashBuilder& add(E value) {
    return add(static_cast<std::int64_t>(value));
  }
  template <typename Clock, typename Duration>
  HashBuilder& add(std::chrono::time_point<Clock, Duration> value) {
    // Counts ticks in the value's own duration: one second is 1, but 1000 in milliseconds. Equal
    // instants hash alike only within one time_point type.
    return add(static_cast<std::int64_t>(value.time_since_epoch().count()));
  }
  HashBuilder& add(std::string_view value) { return mix(std::hash<std::string_view>{}(value)); }
  HashBuilder& add(const std::string& value) { return add(std::string_view(value)); }
  // Hashes the characters, not the address, and needs a non-null, terminated string. Without it a
  // literal would convert to bool.
  HashBuilder& add(const char* value) { return add(std::string_view(value)); }

  template <typename T>
    requires(!HashableRecord<T> && requires(const T& v) { std::hash<T>{}(v); } && !std::is_arithmetic_v<T> &&
             !std::is_enum_v<T>)
  HashBuilder& add(const T& value) {
    return mix(std::hash<T>{}(value));
  }

  template <HashableRecord T>
  HashBuilder& add(const T& value) {
    value.hashInto(*this);
    return *this;
  }

  template <typename T>
  HashBuilder& add(const std::optional<T>& value) {
    if (!value) return mix(0x51ab5e47u);
    // Marks presence before the value, so a present value takes two steps and an absent one a
    // single step.
    mix(0x9e3779b9u);
    return add(*value);
  }

  template <typename T>
  HashBuilder& add(const std::vector<T>& values) {
    // The length separates neighbouring lists: [a], [b, c] and [a, b], [c] mix different
    // sequences.
    mix(values.size());
    for (const auto& value : values) add(value);
    return *this;
  }

  std::size_t value() const { return state_; }

 private:
  HashBuilder& mix(std::size_t part) {
    // The shifted copies of the state make the result depend on order, which a plain xor would
    // not.
    state_ ^= part + 0x9e3779b97f4a7c15ull + (state_ << 6) + (state_ >> 2);
    return *this;
  }
  std::size_t state_ = 0xcbf29ce484222325ull;
};

// Builds on std::hash, whose results need only agree within one run, so the value is not for
// storing.
template <HashableRecord T>
std::size_t hashValue(const T& value) {
  HashBuilder builder;
  value.hashInto(builder);
  return builder.value();
}

}  // namespace dedava
