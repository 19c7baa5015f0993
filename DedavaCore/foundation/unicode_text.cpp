/*
 * Turns UTF-8 into ICU's UTF-16 strings where a rule needs whole-text mapping (normalising, case),
 * and walks the bytes in place where offsets or views into the caller's text are returned. The
 * normalisers are shared by the process, while the character iterator is kept per thread and
 * carries its text and position from call to call. Lengths are handed to ICU as int32_t, so texts
 * must stay below 2 GiB. The views returned by trimming and splitting live only as long as the
 * caller's bytes.
 */
#include "foundation/unicode_text.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace dedava::unicode_text {
namespace {

// Takes the ICU getter as a parameter so that both forms share one failure check. ICU owns the
// returned instance, so it is never deleted here.
const icu::Normalizer2& loadedNormalizer(const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    throw std::runtime_error("The Unicode normalisation data could not be loaded.");
  }
  return *normalizer;
}

const icu::Normalizer2& nfcNormalizer() {
  // Initialised once, even when threads race to it; if loading throws, the next call tries again.
  static const icu::Normalizer2& normalizer = loadedNormalizer(&icu::Normalizer2::getNFCInstance);
  return normalizer;
}

const icu::Normalizer2& nfdNormalizer() {
  static const icu::Normalizer2& normalizer = loadedNormalizer(&icu::Normalizer2::getNFDInstance);
  return normalizer;
}

// One character iterator per thread: creating one costs far more than a word.
icu::BreakIterator& characterIterator() {
  // An iterator holds its text and position, so threads cannot share one, and every user must call
  // setText before moving it.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      throw std::runtime_error("The Unicode character break rules could not be loaded.");
    }
    return created;
  }();
  return *iterator;
}

}  // namespace

icu::UnicodeString nfc(std::string_view utf8Text) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8Text.data(), static_cast<int32_t>(utf8Text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2& normalizer = nfcNormalizer();
  if (normalizer.isNormalized(text, status) && U_SUCCESS(status)) return text;
  // ICU functions do nothing when handed a failed status, so it is cleared before the next call.
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = normalizer.normalize(text, status);
  // If normalising fails, the caller gets the converted text as it was rather than an error.
  return U_SUCCESS(status) ? normalized : text;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Moves to the end of the text and steps back one boundary: "a" followed by "e" and U+0301 gives
// 1, as the accent belongs to the "e". An empty text has no earlier boundary and gives 0.
int32_t lastCharacterStart(const icu::UnicodeString& text) {
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(text);
  iterator.last();
  int32_t start = iterator.previous();
  return start == icu::BreakIterator::DONE ? 0 : start;
}

// Finds the first boundary after from, counted in UTF-16 units; with none left, the end of the
// text stands in.
int32_t firstCharacterEnd(const icu::UnicodeString& text, int32_t from) {
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(text);
  int32_t end = iterator.following(from);
  return end == icu::BreakIterator::DONE ? text.length() : end;
}

// The length test comes first so that a base letter with a combining mark does not pass as the
// bare letter: "e" with U+0301 spans 2 units, while U+0065 needs 1. Code points past U+FFFF need
// 2.
bool characterIs(const icu::UnicodeString& text, int32_t start, int32_t end, char32_t codePoint) {
  return end - start == U16_LENGTH(codePoint) && text.char32At(start) == static_cast<UChar32>(codePoint);
}

namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isWhitespace(UChar32 scalar) { return scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE); }

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

// Works out offsets so that neighbouring entries enclose one character: "a\r\nb" gives 0, 1, 3, 4.
// ASCII text skips ICU altogether.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  if (isAscii(text)) {
    // Every ASCII byte is a character of its own, except that CR LF is one.
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') continue;
      boundaries.push_back(i);
    }
    return boundaries;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A UText over UTF-8 reports positions in bytes, so the boundaries need no conversion from
  // UTF-16: "é" as two bytes gives 0 and 2.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    throw std::runtime_error("The text could not be divided into characters.");
  }
  iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
    boundaries.push_back(static_cast<std::size_t>(end));
  }
  // Leave the thread's iterator on a text of its own before the UText goes.
  static const icu::UnicodeString empty;
  iterator.setText(empty);
  utext_close(utext);
  // Keeps the promise that the last offset is the size of the text.
  if (boundaries.back() != text.size()) boundaries.push_back(text.size());
  return boundaries;
}

// The offsets include the leading 0, so there is one more of them than characters; empty text
// gives {0} and so 0.
std::size_t characterCount(std::string_view text) { return characterBoundaries(text).size() - 1; }

std::string_view trimmedWhere(std::string_view text, bool (*isTrimmed)(char32_t)) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // Invalid bytes decode to a negative scalar, which is never trimmed.
  auto trims = [&](UChar32 scalar) { return scalar >= 0 && isTrimmed(static_cast<char32_t>(scalar)); };
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 scalar = 0;
    U8_NEXT(bytes, next, length, scalar);
    if (!trims(scalar)) break;
    begin = next;
  }
  int32_t end = length;
  // The backward walk stops at begin, so a text trimmed away entirely ends as an empty view and
  // the length never goes negative.
  while (end > begin) {
    int32_t previous = end;
    UChar32 scalar = 0;
    U8_PREV(bytes, begin, previous, scalar);
    if (!trims(scalar)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trimmedWhitespace(std::string_view text) {
  return trimmedWhere(text, [](char32_t scalar) { return isWhitespace(static_cast<UChar32>(scalar)); });
}

std::string_view trimmedBlanks(std::string_view text) {
  return trimmedWhere(text, [](char32_t scalar) {
    // The tab is named on its own because its category is control, not space separator. Line feed
    // and carriage return are controls too, which is why they stay.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
  });
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // -1 means no piece is open. For " ab c" a piece opens at 1, is cut at 3 as "ab", and the one
  // opened at 4 is added after the loop.
  int32_t pieceStart = -1;
  for (int32_t position = 0; position < length;) {
    int32_t next = position;
    UChar32 scalar = 0;
    U8_NEXT(bytes, next, length, scalar);
    if (isWhitespace(scalar)) {
      if (pieceStart >= 0) pieces.push_back(text.substr(pieceStart, position - pieceStart));
      pieceStart = -1;
    } else if (pieceStart < 0) {
      pieceStart = position;
    }
    position = next;
  }
  if (pieceStart >= 0) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  // Folding can change the length, as "ß" becomes "ss", so the folded texts are compared whole.
  // Nothing is normalised: a composed "é" differs from "e" with U+0301.
  return left.foldCase(U_FOLD_CASE_DEFAULT) == right.foldCase(U_FOLD_CASE_DEFAULT);
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t position = 0; position < length;) {
    UChar32 scalar = 0;
    U8_NEXT(bytes, position, length, scalar);
    out.push_back(scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar));
  }
  return out;
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  for (char32_t scalar : scalars) {
    // Must come before the append, since U8_APPEND_UNSAFE checks nothing and the buffer holds just
    // the four bytes that a valid scalar can need.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = U'\uFFFD';
    char buffer[4];
    int32_t written = 0;
    U8_APPEND_UNSAFE(buffer, written, static_cast<UChar32>(scalar));
    out.append(buffer, static_cast<std::size_t>(written));
  }
  return out;
}

// The cast selects the UChar32 overload above; without it the function would call itself
// endlessly.
bool isWhitespace(char32_t scalar) { return isWhitespace(static_cast<UChar32>(scalar)); }

UCharCategory generalCategory(char32_t scalar) {
  return static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)));
}

bool isControl(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

std::string lowercased(std::string_view text) {
  icu::UnicodeString value = fromUtf8(text);
  // The root locale keeps the result independent of the user's language: "I" becomes "i", not the
  // Turkish dotless letter.
  value.toLower(icu::Locale::getRoot());
  return utf8(value);
}

std::string uppercased(std::string_view text) {
  icu::UnicodeString value = fromUtf8(text);
  value.toUpper(icu::Locale::getRoot());
  return utf8(value);
}

std::size_t decomposedByteCount(std::string_view text) {
  icu::UnicodeString value = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString decomposed = nfdNormalizer().normalize(value, status);
  // A composed "é" is 2 bytes but counts as 3: one for "e", two for U+0301. If decomposing fails,
  // the size of the input is used.
  return U_SUCCESS(status) ? utf8(decomposed).size() : text.size();
}

// Identical bytes are answered without converting either text.
bool canonicallyEquivalent(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool isAlphanumeric(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0; }

// Not exclusive with isLetter: the ideograph "三" is alphabetic and also has a numeric type.
bool isNumber(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace dedava::unicode_text
