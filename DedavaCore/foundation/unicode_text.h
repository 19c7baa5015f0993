// Small ICU helpers shared by the transcript text rules: NFC conversion from
// UTF-8 and user-perceived characters (extended grapheme clusters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Byte offsets of the character boundaries of UTF-8 text, from 0 to its size.
std::vector<std::size_t> characterBoundaries(std::string_view utf8Text);
// The number of user-perceived characters.
std::size_t characterCount(std::string_view utf8Text);

// The text without White_Space scalars at either end.
std::string_view trimmedWhitespace(std::string_view utf8Text);
// The text without the scalars the test accepts at either end; bytes that
// are not UTF-8 stop the trimming.
std::string_view trimmedWhere(std::string_view utf8Text, bool (*isTrimmed)(char32_t));
// The text without blanks at either end: tabs and Unicode space separators
// (the space, no-break spaces, the ideographic space), never line breaks.
std::string_view trimmedBlanks(std::string_view utf8Text);
// The runs of text between White_Space scalars; no empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view utf8Text);

// Full lower-casing of the NFC text with the root locale, so no language's
// own rules apply ("İ" keeps its dot as a combining mark everywhere).
icu::UnicodeString lowercased(std::string_view utf8Text);
// Letters, marks and numbers: the general categories L, M and N.
bool isAlphanumeric(char32_t scalar);
// Letters by the Alphabetic property, numbers by having a numeric type.
bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);

// Whole texts equal under Unicode default case folding, whatever the locale
// ("ALEX" and "alex", "Straße" and "STRASSE").
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace dedava::unicode_text
