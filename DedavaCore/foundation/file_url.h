// File URLs as stored records write them: "file://" and the percent-encoded
// absolute path ("file:///x/Take%201.wav").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// The bytes with each one the test does not keep written as "%" and two
// upper-case hexadecimal digits.
std::string percentEncoded(std::string_view bytes, bool (*isKept)(unsigned char));

// Throws std::invalid_argument for a path that is not absolute.
std::string fileURLText(const std::filesystem::path& path);

// The path of a "file://" URL with an empty or "localhost" host; none for any
// other URL, a malformed escape, a NUL byte, a query or a fragment.
std::optional<std::filesystem::path> parseFileURL(std::string_view text);

// The last path component, trailing slashes ignored ("/" for the root).
std::string lastPathComponent(const std::filesystem::path& path);

// The path as an absolute one, resolved against the current folder when it
// is relative, lexically normal; nothing is looked up but the current
// folder. Throws std::invalid_argument when the current folder cannot be
// read ("<path> is a relative path and the current folder cannot be read
// (<reason>); give its full path.") or the path is empty.
std::filesystem::path absolutePath(const std::filesystem::path& path);

}  // namespace dedava
