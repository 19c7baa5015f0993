// File URLs as stored records write them: "file://" and the percent-encoded
// absolute path ("file:///x/Take%201.wav").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// Throws std::invalid_argument for a path that is not absolute.
std::string fileURLText(const std::filesystem::path& path);

// The path of a "file://" URL with an empty or "localhost" host; none for any
// other URL, a malformed escape, a NUL byte, a query or a fragment.
std::optional<std::filesystem::path> parseFileURL(std::string_view text);

// The last path component, trailing slashes ignored ("/" for the root).
std::string lastPathComponent(const std::filesystem::path& path);

}  // namespace dedava
