// Small readers of the line-oriented text that ffmpeg and ffprobe print.
#pragma once

#include <string_view>
#include <vector>

namespace dedava::media_text {

// Splits at every newline character (LF, VT, FF, CR, CR LF as one, NEL,
// U+2028, U+2029). Empty lines are kept, so a line's index is its number
// less one; a text of n line breaks gives n + 1 lines.
std::vector<std::string_view> lines(std::string_view text);
// The same without the empty lines.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// Splits at the separator; empty pieces are kept or dropped as asked.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty);

// Without leading and trailing spaces and tabs.
std::string_view trimmedBlanks(std::string_view text);

}  // namespace dedava::media_text
