// The schema gate every versioned stored record passes when it is read: a
// record from a newer build is refused; an older one is handed back to its
// store, which decides what the old work is still good for.
#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

// The version of a stored record that carries no schemaVersion at all.
inline constexpr int legacyVersion = 1;

class SchemaVersionError : public std::runtime_error {
 public:
  static SchemaVersionError fileFromNewerApp(std::string store, int found, int supported);

  const std::string& store() const { return store_; }
  int found() const { return found_; }
  int supported() const { return supported_; }
  std::string description() const { return what(); }
  std::string errorDescription() const { return what(); }

  bool operator==(const SchemaVersionError& other) const {
    return store_ == other.store_ && found_ == other.found_ && supported_ == other.supported_;
  }

 private:
  SchemaVersionError(std::string store, int found, int supported, const std::string& message)
      : std::runtime_error(message), store_(std::move(store)), found_(found), supported_(supported) {}
  std::string store_;
  int found_;
  int supported_;
};

namespace detail {

// The unqualified name of a type, read from the compiler's signature text.
template <typename T>
constexpr std::string_view unqualifiedTypeName() {
  std::string_view signature = __PRETTY_FUNCTION__;
  // "... unqualifiedTypeName() [with T = dedava::DedavaProjectPackage; ...]"
  auto start = signature.find("T = ") + 4;
  auto end = signature.find_first_of(";]", start);
  std::string_view name = signature.substr(start, end - start);
  if (auto colon = name.rfind("::"); colon != std::string_view::npos) name.remove_prefix(colon + 2);
  return name;
}

template <typename T>
concept HasSchemaStoreName = requires {
  { T::schemaStoreName } -> std::convertible_to<std::string_view>;
};

}  // namespace detail

// A versioned store: `static constexpr int currentSchemaVersion`, and optionally
// `static constexpr std::string_view schemaStoreName` (default: the type's name).
template <typename T>
concept SchemaVersioned = requires {
  { T::currentSchemaVersion } -> std::convertible_to<int>;
};

template <SchemaVersioned T>
constexpr std::string_view schemaStoreName() {
  if constexpr (detail::HasSchemaStoreName<T>) {
    return T::schemaStoreName;
  } else {
    return detail::unqualifiedTypeName<T>();
  }
}

// Returns the effective version (absent means legacyVersion) or throws
// SchemaVersionError::fileFromNewerApp for a version above the current one.
template <SchemaVersioned T>
int gateDecodedSchemaVersion(std::optional<int> decoded) {
  int effective = decoded.value_or(legacyVersion);
  if (effective > T::currentSchemaVersion) {
    throw SchemaVersionError::fileFromNewerApp(std::string(schemaStoreName<T>()), effective, T::currentSchemaVersion);
  }
  return effective;
}

}  // namespace dedava
