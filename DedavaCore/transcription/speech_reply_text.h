// The tags of the speech helper's reply text (speaker, event and style tags
// in angle brackets) and the character classes the reply reader needs; the
// patterns and Unicode properties come from ICU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dedava::speech_reply_text {

// "<spk:N>", "<ev:name>", "<sty:stt:name>", "<sty:end:name>"; N is any decimal digit (Nd).
inline constexpr std::string_view tagPattern = R"(<(?:spk:\d+|ev:[a-z_]+|sty:(?:stt|end):[a-z_]+)>)";
inline constexpr std::string_view speakerTagPattern = R"(<spk:(\d+)>)";

// Every tag replaced by one space.
std::string replacingTags(std::string_view text);
// The number of distinct speaker numbers, compared as written ("1" and "01" are two).
std::int64_t distinctSpeakerTags(std::string_view text);
// A letter, mark or number anywhere in the text.
bool hasAlphanumeric(std::string_view text);

bool isWhitespace(char32_t scalar);
// Letters, numbers and separators: what a word match may never skip.
bool isLexical(char32_t scalar);
// Open and initial punctuation and currency signs: they lean on the next word.
bool isOpening(char32_t scalar);

std::u32string scalars(std::string_view utf8);  // invalid bytes become U+FFFD
std::string utf8(std::u32string_view scalars);

}  // namespace dedava::speech_reply_text
