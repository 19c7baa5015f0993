/*
 * Finds a query in transcript text by folding both to plain UTF-16 strings and searching one in
 * the other. The constructor trims and folds the query once and keeps the result as the needle. A
 * search folds its text anew into a FoldedText; isFoundIn needs just the folded string, while
 * occurrencesIn uses the tables beside it to turn hits back into byte ranges of the original.
 */
#include "transcriptpane/transcript_search_query.h"

#include "foundation/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace dedava::dezuza {

namespace {

// The instance is shared and owned by ICU, so callers must not delete it.
const icu::Normalizer2& decomposition() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) throw std::runtime_error("Unicode decomposition is not available.");
  return *nfd;
}

// "É" decomposes to E and a combining acute; the accent is dropped and E folds to "e". If
// decomposition fails, the character is returned unfolded.
icu::UnicodeString foldCharacter(std::string_view character) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString original =
      icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
  const icu::UnicodeString decomposed = decomposition().normalize(original, status);
  if (U_FAILURE(status)) return original;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 scalar = decomposed.char32At(i);
    if (u_charType(scalar) != U_NON_SPACING_MARK) kept.append(scalar);
    // Steps by one or two units, so a surrogate pair is read once as a whole.
    i += U16_LENGTH(scalar);
  }
  return kept.foldCase(U_FOLD_CASE_DEFAULT);
}

// A folded text with the way back to its characters.
struct FoldedText {
  icu::UnicodeString text;
  std::vector<std::size_t> characterOfUnit;      // for each UTF-16 unit of `text`
  std::vector<int32_t> firstUnitOfCharacter;     // one per character, and one past the end
  std::vector<std::size_t> characterBoundaries;  // UTF-8 byte offsets into the original

  // For "aß" the boundaries are 0, 1, 3, the text is "ass", characterOfUnit is 0, 1, 1 and
  // firstUnitOfCharacter is 0, 1, 3. A character that folds to nothing adds no units and shares
  // its first unit with the next one.
  explicit FoldedText(std::string_view original) : characterBoundaries(unicode_text::characterBoundaries(original)) {
    for (std::size_t character = 0; character + 1 < characterBoundaries.size(); ++character) {
      const std::size_t from = characterBoundaries[character];
      const icu::UnicodeString piece = foldCharacter(original.substr(from, characterBoundaries[character + 1] - from));
      firstUnitOfCharacter.push_back(text.length());
      text.append(piece);
      characterOfUnit.insert(characterOfUnit.end(), static_cast<std::size_t>(piece.length()), character);
    }
    firstUnitOfCharacter.push_back(text.length());
  }
};

}  // namespace

struct TranscriptSearchQuery::Folded {
  icu::UnicodeString needle;
};

std::string_view TranscriptSearchQuery::trimmed(std::string_view query) {
  return unicode_text::trimmedWhitespace(query);
}

TranscriptSearchQuery::TranscriptSearchQuery(std::string_view query)
    : folded_(std::make_unique<Folded>(Folded{FoldedText(trimmed(query)).text})) {}
// Defaulted here because unique_ptr needs the complete Folded to destroy it. A moved-from query
// holds no needle and must not be searched with.
TranscriptSearchQuery::~TranscriptSearchQuery() = default;
TranscriptSearchQuery::TranscriptSearchQuery(TranscriptSearchQuery&&) noexcept = default;
TranscriptSearchQuery& TranscriptSearchQuery::operator=(TranscriptSearchQuery&&) noexcept = default;

bool TranscriptSearchQuery::isEmpty() const { return folded_->needle.isEmpty(); }

bool TranscriptSearchQuery::isFoundIn(std::string_view text) const {
  return !isEmpty() && FoldedText(text).text.indexOf(folded_->needle) >= 0;
}

std::vector<TranscriptSearchQuery::Occurrence> TranscriptSearchQuery::occurrencesIn(std::string_view text) const {
  std::vector<Occurrence> found;
  // Also guards the index at + length - 1 below, which needs a needle of at least one unit.
  if (isEmpty()) return found;
  const icu::UnicodeString& needle = folded_->needle;
  const FoldedText haystack(text);
  for (int32_t at = haystack.text.indexOf(needle); at >= 0;) {
    // A match that begins or ends inside one character's folding ("ß" folds
    // to "ss") covers that whole character; the next search starts after it.
    const std::size_t first = haystack.characterOfUnit[static_cast<std::size_t>(at)];
    const std::size_t last = haystack.characterOfUnit[static_cast<std::size_t>(at + needle.length() - 1)];
    found.push_back({haystack.characterBoundaries[first], haystack.characterBoundaries[last + 1]});
    // Searching "s" in "aß" hits unit 1, reports bytes 1–3 and resumes at unit 3, the end. The
    // resume point lies past the hit's last unit, so the loop ends.
    at = haystack.text.indexOf(needle, haystack.firstUnitOfCharacter[last + 1]);
  }
  return found;
}

}  // namespace dedava::dezuza
