// Readers for stored values that later become parts of paths: file URLs and
// content digests are checked where they are read, so a damaged or hostile
// project.json cannot steer a file operation.
#pragma once

#include "foundation/json_value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// A "file://" URL with an absolute path.
std::filesystem::path readFileURL(const JsonObjectReader& reader, std::string_view key);
// A 64-character lower-case hexadecimal SHA-256 text, when present.
std::optional<std::string> readOptionalDigest(const JsonObjectReader& reader, std::string_view key);

}  // namespace dedava
