// Small ICU helpers shared by the transcript text rules: NFC conversion from
// UTF-8 and user-perceived characters (extended grapheme clusters).
#pragma once

#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace dedava::unicode_text {

// UTF-8 to NFC UTF-16; invalid bytes become U+FFFD.
icu::UnicodeString nfc(std::string_view utf8);
std::string utf8(const icu::UnicodeString& text);

// Index where the last character of a non-empty text starts.
int32_t lastCharacterStart(const icu::UnicodeString& text);
// Index where the first character of a non-empty text ends.
int32_t firstCharacterEnd(const icu::UnicodeString& text, int32_t from = 0);

// Whether text[start, end) is exactly the one code point.
bool characterIs(const icu::UnicodeString& text, int32_t start, int32_t end, char32_t codePoint);

}  // namespace dedava::unicode_text
