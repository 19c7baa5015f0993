/*
 * Reads a string through the JSON reader, checks its form, and throws JsonDecodeError with the
 * key's path and the rejected text, so a caller gets a well-formed value or an exception.
 */
#include "project/stored_values.h"

#include "foundation/digest.h"
#include "foundation/file_url.h"
#include "foundation/json_codec.h"

namespace dedava {

std::filesystem::path readFileURL(const JsonObjectReader& reader, std::string_view key) {
  auto text = reader.required<std::string>(key);
  auto path = parseFileURL(text);
  if (!path) throw JsonDecodeError(reader.path().key(key).text(), "is not a file URL (\"" + text + "\")");
  return *path;
}

std::optional<std::string> readOptionalDigest(const JsonObjectReader& reader, std::string_view key) {
  auto text = reader.optional<std::string>(key);
  // An absent digest skips the check and is returned empty.
  if (text && !isSha256Hex(*text)) {
    throw JsonDecodeError(reader.path().key(key).text(),
                          "is not a 64-character lower-case hexadecimal digest (\"" + *text + "\")");
  }
  return text;
}

}  // namespace dedava
