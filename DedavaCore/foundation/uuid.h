// Random (version 4) UUIDs. Text out is the canonical upper-case form; text in
// may use either case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);

  std::string text() const;  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool isNil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace dedava

template <>
struct std::hash<dedava::Uuid> {
  std::size_t operator()(const dedava::Uuid& id) const noexcept;
};
