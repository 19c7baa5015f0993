/*
 * Turns absolute paths into file URLs and back, byte by byte. Writing escapes each byte that
 * isPathAllowed does not keep and parsing undoes the escapes, so a path without NUL bytes survives
 * the round trip whatever its encoding. The path helpers at the end work on the text of the path,
 * and only absolutePath asks the system for anything.
 */
#include "foundation/file_url.h"

#include <stdexcept>

namespace dedava {

namespace {

// Compares ASCII ranges instead of using isalnum, so the locale cannot change a stored URL. "%",
// "?" and "#" must stay out of the list: parseFileURL reads them as an escape or refuses them.
bool isPathAllowed(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  switch (byte) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case '-':
    case '.': case '/': case ':': case ';': case '=': case '@': case '_': case '~': return true;
    default: return false;
  }
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEncoded(std::string_view bytes, bool (*isKept)(unsigned char)) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  // Unsigned, so that a byte of 0x80 or more shifts to a digit index from 0 to 15: 0xC3 becomes
  // "%C3".
  for (unsigned char byte : bytes) {
    if (isKept(byte)) {
      text += static_cast<char>(byte);
    } else {
      text += '%';
      text += digits[byte >> 4];
      text += digits[byte & 0x0F];
    }
  }
  return text;
}

std::string fileURLText(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty() || native.front() != '/') {
    throw std::invalid_argument("The path \"" + native + "\" is not absolute, so it cannot be stored as a file URL.");
  }
  return "file://" + percentEncoded(native, isPathAllowed);
}

std::optional<std::filesystem::path> parseFileURL(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (text.size() < scheme.size() || text.substr(0, scheme.size()) != scheme) return std::nullopt;
  text.remove_prefix(scheme.size());
  // Drops the host but keeps its slash, which the next check requires: "localhost/x" becomes "/x".
  if (text.starts_with("localhost/")) text.remove_prefix(std::string_view("localhost").size());
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?' || c == '#' || c == '\0') return std::nullopt;
    if (c != '%') {
      decoded += c;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    decoded += byte;
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return std::filesystem::path(decoded);
}

std::string lastPathComponent(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return text;
  auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::filesystem::path absolutePath(const std::filesystem::path& path) {
  if (path.empty()) throw std::invalid_argument("An empty path names no file; give the file's full path.");
  if (path.is_absolute()) return path.lexically_normal();
  std::error_code error;
  // The error_code form keeps a failure from surfacing as a filesystem_error.
  auto current = std::filesystem::current_path(error);
  if (error) {
    throw std::invalid_argument(path.string() + " is a relative path and the current folder cannot be read (" +
                                error.message() + "); give its full path.");
  }
  return (current / path).lexically_normal();
}

}  // namespace dedava
