/*
 * Cuts text into lines and pieces without copying characters: non-empty results are views into the
 * caller's text, which must outlive them. Lines are found by a byte scan that knows the UTF-8
 * forms of the wider newline characters.
 */
#include "media/media_text.h"

namespace dedava::media_text {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  std::size_t index = 0;
  auto close = [&](std::size_t separatorLength) {
    result.push_back(text.substr(start, index - start));
    index += separatorLength;
    start = index;
  };
  // Gives 0 past the end, so the look-aheads below need no bounds checks when the text ends in CR
  // or in a cut-off UTF-8 sequence.
  auto byteAt = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
  while (index < text.size()) {
    const unsigned char byte = byteAt(index);
    if (byte == '\r') {
      close(byteAt(index + 1) == '\n' ? 2 : 1);
    } else if (byte == '\n' || byte == '\v' || byte == '\f') {
      close(1);
    } else if (byte == 0xC2 && byteAt(index + 1) == 0x85) {
      close(2);  // NEL
    } else if (byte == 0xE2 && byteAt(index + 1) == 0x80 && (byteAt(index + 2) == 0xA8 || byteAt(index + 2) == 0xA9)) {
      close(3);  // line and paragraph separators
    } else {
      ++index;
    }
  }
  // Whatever follows the last break, even nothing: "a\n" gives "a" and "", and empty text gives
  // one empty line.
  result.push_back(text.substr(start));
  return result;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> result = lines(text);
  std::erase_if(result, [](std::string_view line) { return line.empty(); });
  return result;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    // After a trailing separator `start` equals the text's size, where find and substr are still
    // valid; "a:" then ends with an empty piece.
    start = end + 1;
  }
  return pieces;
}

std::string_view trimmedBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace dedava::media_text
