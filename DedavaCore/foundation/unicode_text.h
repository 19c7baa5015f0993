// Small ICU helpers shared by the text rules of transcripts, captions and file
// names: NFC and NFD forms of UTF-8, user-perceived characters (extended
// grapheme clusters), scalar properties and root-locale case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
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

// Letters, marks and numbers: the general categories L, M and N.
bool isAlphanumeric(char32_t scalar);
// Letters by the Alphabetic property, numbers by having a numeric type.
bool isLetter(char32_t scalar);
bool isNumber(char32_t scalar);

// Whole texts equal under Unicode default case folding, whatever the locale
// ("ALEX" and "alex", "Straße" and "STRASSE").
bool equalIgnoringCase(std::string_view a, std::string_view b);

// The Unicode scalars of UTF-8 text; invalid bytes read as U+FFFD.
std::u32string scalars(std::string_view utf8Text);
// Scalars back to UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string utf8(std::u32string_view scalars);

// The scalar's White_Space property.
bool isWhitespace(char32_t scalar);
// The scalar's general category.
UCharCategory generalCategory(char32_t scalar);
// C0 and C1 control characters, NUL and DEL included.
bool isControl(char32_t scalar);

// Lower-cased under the root locale.
std::string lowercased(std::string_view utf8Text);
// Upper-cased under the root locale ("straße" becomes "STRASSE").
std::string uppercased(std::string_view utf8Text);
// The number of UTF-8 bytes of the text's canonical decomposition (NFD): what
// file systems that store decomposed names count.
std::size_t decomposedByteCount(std::string_view utf8Text);
// Whether two texts are the same characters, however composed.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace dedava::unicode_text
