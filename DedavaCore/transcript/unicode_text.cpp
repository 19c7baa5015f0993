/*
 * Converts between UTF-8 and normalised UTF-16 and finds character boundaries with ICU. Positions
 * taken and returned here are UTF-16 code unit indexes, not bytes or characters. The boundary
 * functions share one iterator per thread and hand it their text on every call, so no position
 * carries over from one call to the next. Loading the ICU data happens on first use and throws
 * when it fails.
 */
#include "transcript/unicode_text.h"

#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>

namespace dedava::unicode_text {
namespace {

const icu::Normalizer2& nfcNormalizer() {
  // A throw leaves the static uninitialised, so the next call tries again. ICU owns the instance,
  // so it is never deleted here.
  static const icu::Normalizer2* normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
      throw std::runtime_error("The Unicode normalisation data could not be loaded.");
    }
    return instance;
  }();
  return *normalizer;
}

// One character iterator per thread: creating one costs far more than a word.
icu::BreakIterator& characterIterator() {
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
  // Text already in NFC is returned without a second conversion. If the check itself fails, status
  // is reset below, because ICU functions do nothing when handed a failure code.
  if (normalizer.isNormalized(text, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = normalizer.normalize(text, status);
  return U_SUCCESS(status) ? normalized : text;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

int32_t lastCharacterStart(const icu::UnicodeString& text) {
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(text);
  // Moves to the end of the text, so that previous() lands on the start of the last character. For
  // an empty text there is no earlier boundary and the result is 0.
  iterator.last();
  int32_t start = iterator.previous();
  return start == icu::BreakIterator::DONE ? 0 : start;
}

int32_t firstCharacterEnd(const icu::UnicodeString& text, int32_t from) {
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(text);
  int32_t end = iterator.following(from);
  return end == icu::BreakIterator::DONE ? text.length() : end;
}

bool characterIs(const icu::UnicodeString& text, int32_t start, int32_t end, char32_t codePoint) {
  // The length test rejects a base letter with a combining mark: "e" plus U+0301 spans two units,
  // while U+0065 alone needs one.
  return end - start == U16_LENGTH(codePoint) && text.char32At(start) == static_cast<UChar32>(codePoint);
}

}  // namespace dedava::unicode_text
