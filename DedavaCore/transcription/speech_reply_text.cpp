/*
 * Replaces or counts the tags of a reply with ICU regular expressions and sorts single code points
 * into the classes that word matching asks about. Both tag functions take a matcher of their own
 * from a pattern cache shared under a mutex. The class tests work on UTF-32 code points, which
 * scalars and utf8 convert from and back to UTF-8.
 */
#include "transcription/speech_reply_text.h"

#include "foundation/unicode_text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace dedava::speech_reply_text {

namespace {

// Compiled once; each use gets a matcher of its own.
const icu::RegexPattern& compiled(std::string_view pattern) {
  static std::mutex mutex;
  // The keys are views, so the characters of a pattern must outlive the cache, as the header's
  // constants do.
  static std::map<std::string_view, std::unique_ptr<icu::RegexPattern>> patterns;
  // Held through lookup and compiling. The returned reference stays valid after unlocking, because
  // a compiled entry is not erased or replaced.
  std::lock_guard lock(mutex);
  auto& entry = patterns[pattern];
  if (!entry) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    entry.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !entry) throw std::logic_error("a reply tag pattern does not compile");
  }
  return *entry;
}

// The matcher refers to the text instead of copying it, so the text must outlive the matcher.
std::unique_ptr<icu::RegexMatcher> matcher(std::string_view pattern, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> result(compiled(pattern).matcher(text, status));
  if (U_FAILURE(status) || !result) throw std::runtime_error("a reply tag matcher could not be made");
  return result;
}

bool inCategories(char32_t scalar, std::uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

}  // namespace

// "a<spk:1>b" becomes "a b": the space keeps the words on both sides of a tag apart.
std::string replacingTags(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  auto tags = matcher(tagPattern, unicode);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString replaced = tags->replaceAll(" ", status);
  std::string result;
  replaced.toUTF8String(result);
  return result;
}

std::int64_t distinctSpeakerTags(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  auto speakers = matcher(speakerTagPattern, unicode);
  std::set<std::string> numbers;
  UErrorCode status = U_ZERO_ERROR;
  while (speakers->find(status) && U_SUCCESS(status)) {
    std::string number;
    speakers->group(1, status).toUTF8String(number);
    numbers.insert(number);
  }
  return static_cast<std::int64_t>(numbers.size());
}

bool hasAlphanumeric(std::string_view text) {
  for (char32_t scalar : scalars(text)) {
    if (unicode_text::isAlphanumeric(scalar)) return true;
  }
  return false;
}

bool isWhitespace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isLexical(char32_t scalar) {
  return inCategories(scalar, U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK | U_GC_ZS_MASK | U_GC_ZL_MASK |
                                  U_GC_ZP_MASK);
}

// "(" and "$" count as opening; the straight quote does not, since Unicode files it under other
// punctuation.
bool isOpening(char32_t scalar) { return inCategories(scalar, U_GC_PS_MASK | U_GC_PI_MASK | U_GC_SC_MASK); }

std::u32string scalars(std::string_view utf8Text) {
  std::u32string result;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8Text.data());
  const auto length = static_cast<std::int32_t>(utf8Text.size());
  for (std::int32_t position = 0; position < length;) {
    UChar32 scalar = 0;
    // Moves position past the bytes it reads, hence the loop without an increment, and gives a
    // negative value for an ill-formed sequence.
    U8_NEXT(bytes, position, length, scalar);
    result.push_back(scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar));
  }
  return result;
}

std::string utf8(std::u32string_view text) {
  std::string result;
  for (char32_t scalar : text) {
    std::uint8_t buffer[4];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(scalar), failed);
    // A surrogate or a value above U+10FFFF has no UTF-8 form and is left out.
    if (failed) continue;
    result.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return result;
}

}  // namespace dedava::speech_reply_text
