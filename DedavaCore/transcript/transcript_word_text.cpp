// Joining recognised word texts: no space inside scripts written without
// spaces, none before a fragment that continues the previous word.
#include "transcript/transcript.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace dedava {

namespace {

constexpr std::array<std::pair<char32_t, char32_t>, 12> unspacedScriptRanges{{
    {0x0E00, 0x0E7F},    // Thai
    {0x3000, 0x303F},    // CJK symbols and punctuation
    {0x3040, 0x30FF},    // Hiragana and Katakana
    {0x31F0, 0x31FF},    // Katakana phonetic extensions
    {0x3400, 0x4DBF},    // CJK unified ideographs extension A
    {0x4E00, 0x9FFF},    // CJK unified ideographs
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE30, 0xFE4F},    // CJK compatibility forms
    {0xFF00, 0xFFEF},    // halfwidth and fullwidth forms
    {0x20000, 0x2A6DF},  // CJK unified ideographs extension B
    {0x2A700, 0x2CEAF},  // CJK unified ideographs extensions C to E
    {0x2F800, 0x2FA1F},  // CJK compatibility ideographs supplement
}};

// Decodes UTF-8 one scalar at a time; malformed bytes read as U+FFFD.
class ScalarReader {
 public:
  explicit ScalarReader(std::string_view text) : text_(text) {}
  bool atEnd() const { return forward_ >= static_cast<std::int32_t>(text_.size()); }
  bool atStart() const { return backward_ <= 0; }
  char32_t next() {
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text_.data()), forward_, static_cast<std::int32_t>(text_.size()),
            scalar);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
  }
  char32_t previous() {
    UChar32 scalar = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text_.data()), 0, backward_, scalar);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
  }

 private:
  std::string_view text_;
  std::int32_t forward_ = 0;
  std::int32_t backward_ = static_cast<std::int32_t>(text_.size());
};

bool isWhitespace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isPunctuation(char32_t scalar) {
  switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return true;
    default: return false;
  }
}

bool isLetter(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC); }

bool isNumber(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Whether a scalar joins the character before it (no grapheme break before it).
bool extendsPreviousCharacter(char32_t scalar) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_EXTEND:
    case U_GCB_SPACING_MARK:
    case U_GCB_ZWJ: return true;
    default: return false;
  }
}

// The first scalar that is not white space or punctuation (except that a
// scalar of the table always answers) decides.
template <typename NextScalar, typename AtEdge>
bool edgeIsUnspaced(NextScalar&& next, AtEdge&& done) {
  while (!done()) {
    char32_t scalar = next();
    if (TranscriptWord::isUnspacedScript(scalar)) return true;
    if (isWhitespace(scalar) || isPunctuation(scalar)) continue;
    return false;
  }
  return false;
}

bool startIsUnspaced(std::string_view text) {
  ScalarReader reader(text);
  return edgeIsUnspaced([&] { return reader.next(); }, [&] { return reader.atEnd(); });
}

bool endIsUnspaced(std::string_view text) {
  ScalarReader reader(text);
  return edgeIsUnspaced([&] { return reader.previous(); }, [&] { return reader.atStart(); });
}

}  // namespace

bool TranscriptWord::isUnspacedScript(char32_t scalar) {
  for (const auto& [low, high] : unspacedScriptRanges) {
    if (scalar < low) return false;  // the table is sorted
    if (scalar <= high) return true;
  }
  return false;
}

bool TranscriptWord::isUnspacedScriptWord(std::string_view text) {
  ScalarReader reader(text);
  bool hasUnspaced = false;
  while (!reader.atEnd()) {
    char32_t scalar = reader.next();
    if (isUnspacedScript(scalar)) {
      hasUnspaced = true;
    } else if (!isWhitespace(scalar) && !isPunctuation(scalar)) {
      return false;
    }
  }
  return hasUnspaced;
}

bool TranscriptWord::continuesPreviousWord(std::string_view text) {
  ScalarReader reader(text);
  if (reader.atEnd()) return false;
  char32_t first = reader.next();
  if (first != U'.' && first != U'-' && first != U',') return false;
  // The first character must be the bare mark: a combining scalar after it
  // would make it part of the same character.
  if (reader.atEnd()) return false;
  char32_t second = reader.next();
  if (extendsPreviousCharacter(second)) return false;
  if (first == U',') return isNumber(second);
  return isLetter(second) || isNumber(second);
}

std::string_view TranscriptWord::separator(std::string_view previous, std::string_view next) {
  if (continuesPreviousWord(next)) return "";
  if (endIsUnspaced(previous)) return "";
  if (startIsUnspaced(next)) return "";
  return " ";
}

}  // namespace dedava
