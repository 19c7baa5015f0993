#include "media/media_text.h"

namespace dedava::media_text {

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t index = 0;
  auto close = [&](std::size_t end, std::size_t separatorLength) {
    if (end > start) lines.push_back(text.substr(start, end - start));
    index = end + separatorLength;
    start = index;
  };
  while (index < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
      close(index, 1);
    } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x85) {
      close(index, 2);  // NEL
    } else if (byte == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[index + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[index + 2]) == 0xA9)) {
      close(index, 3);  // line and paragraph separators
    } else {
      ++index;
    }
  }
  if (text.size() > start) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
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
