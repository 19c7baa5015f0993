// File-name stems of exported clips and timelines, and the caption word test.
#include <algorithm>
#include <cmath>

#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "rendering/export_support.h"

namespace dedava {
namespace {

// Each of these ends a word in sanitizedForFilename, as whitespace and control characters do, so
// "a/b" turns into "a b".
constexpr std::u32string_view kForbiddenInFileNames = U"/\\:?%*|\"<>";
// Sentence and list punctuation that vanishes from burned captions; every
// other "other punctuation" (#, %, &, *, @, /, \, §) is shown.
constexpr std::u32string_view kSilentPunctuation =
    U".,;:!?\u00A1\u00BF\u2026\u00B7\u2027\"'\u3002\uFF0C\u3001\uFF01\uFF1F\uFF1A\uFF1B\uFF0E";
// Clip starts past this (about 31,700 years) are written as this.
constexpr double kLargestStemSeconds = 1e12;

// Judges one scalar by its Unicode category: letters, digits and symbols count, while brackets,
// dashes and the silent marks above do not. So "%" and "&" count, but a dash or a comma does not.
bool countsAsCaptionScalar(char32_t scalar) {
  if (unicode_text::isWhitespace(scalar)) return false;
  switch (unicode_text::generalCategory(scalar)) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: return false;
    case U_OTHER_PUNCTUATION: return kSilentPunctuation.find(scalar) == std::u32string_view::npos;
    default: return true;
  }
}

bool separatesFileNameWords(char32_t scalar) {
  return kForbiddenInFileNames.find(scalar) != std::u32string_view::npos || unicode_text::isWhitespace(scalar) ||
         unicode_text::isControl(scalar);
}

// The display name without its last extension ("Talk.final.mov" → "Talk.final");
// a name that only starts with a dot has none.
std::string_view withoutExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // The name stays whole without a dot, with its last dot at or before the start of the last
  // component (".hidden", "a.b/Talk"), or with a dot at the very end ("Talk.").
  if (dot == std::string_view::npos || dot <= componentStart || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

std::string stemTime(double start) {
  // The added 0.001 lifts a start that rounding left just under a whole second: 59.9995 becomes 60
  // and reads "1m00s". Negative, infinite and NaN starts count as 0.
  double seconds = std::isfinite(start) ? std::floor(std::max(start, 0.0) + 0.001) : 0;
  // Has to come before the cast, since converting a double beyond the integer's range is
  // undefined.
  seconds = std::min(seconds, kLargestStemSeconds);
  const auto whole = static_cast<std::int64_t>(seconds);
  return formatInteger(whole / 60) + "m" + formatZeroPadded(whole % 60, 2) + "s";
}

// The first `count` user-perceived characters.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  const std::vector<std::size_t> boundaries = unicode_text::characterBoundaries(text);
  // The list holds one boundary more than there are characters, so boundaries[count] is where the
  // kept part ends. This relies on at least one entry even for empty text, as size() - 1 would
  // otherwise wrap round.
  if (boundaries.size() - 1 <= count) return text;
  return text.substr(0, boundaries[count]);
}

}  // namespace

// One counting scalar is enough: "(50%)" is burned, while "..." and empty text are not.
bool DezuzaExportSupport::burnsAsCaptionWord(std::string_view text) {
  const std::u32string scalars = unicode_text::scalars(text);
  return std::any_of(scalars.begin(), scalars.end(), countsAsCaptionScalar);
}

// Collects the runs between separators and joins them with single spaces, so repeated separators
// collapse and the ends need no trimming: " a: b/c " becomes "a b c".
std::string DezuzaExportSupport::sanitizedForFilename(std::string_view text) {
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t scalar : unicode_text::scalars(text)) {
    if (!separatesFileNameWords(scalar)) {
      piece.push_back(scalar);
    } else if (!piece.empty()) {
      pieces.push_back(unicode_text::utf8(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(unicode_text::utf8(piece));
  std::string name = joined(pieces, " ");
  // A leading dot would name a hidden file.
  const std::size_t visible = name.find_first_not_of(". ");
  // Dots and spaces go together, because removing a dot can uncover a space: ". .Talk" becomes
  // "Talk". Text made only of these gives an empty string, which exportStem leaves out.
  return visible == std::string::npos ? std::string() : name.substr(visible);
}

// Cuts between whole characters so that the decomposed form fits in maxBytes; an "é" then weighs
// three bytes, not two. Text that already fits comes back unchanged, with any dashes at its ends.
std::string DezuzaExportSupport::boundedStemBase(std::string_view text, std::size_t maxBytes) {
  if (unicode_text::decomposedByteCount(text) <= maxBytes) return std::string(text);
  const std::vector<std::size_t> boundaries = unicode_text::characterBoundaries(text);
  std::size_t used = 0;
  std::size_t characters = 0;
  std::size_t lastDash = std::string::npos;  // character position of the last "-" kept
  for (; characters + 1 < boundaries.size(); ++characters) {
    const std::string_view character =
        text.substr(boundaries[characters], boundaries[characters + 1] - boundaries[characters]);
    used += unicode_text::decomposedByteCount(character);
    // Leaves before the counter moves on, so characters is the number that fitted, without the one
    // that went over.
    if (used > maxBytes) break;
    if (character == "-") lastDash = characters;
  }
  std::string_view kept = text.substr(0, boundaries[characters]);
  // Ending at a dash avoids a broken word, but only if at least half survives: of 20 characters, a
  // dash at position 12 sets the cut, one at 4 is ignored.
  if (lastDash != std::string::npos && lastDash >= characters / 2) kept = kept.substr(0, boundaries[lastDash]);
  const std::size_t first = kept.find_first_not_of("-_");
  if (first == std::string_view::npos) return {};
  return std::string(kept.substr(first, kept.find_last_not_of("-_") - first + 1));
}

// Joins source, start time and title: "Talk.mov", 75.2 and "Why: now" give "Talk 1m15s Why now".
// The time is always present, so the stem is never empty even if both texts vanish.
std::string DezuzaExportSupport::exportStem(std::string_view sourceDisplayName, double start, std::string_view title) {
  const std::string sourcePart = boundedStemBase(sanitizedForFilename(withoutExtension(sourceDisplayName)), 70);
  const std::string sanitizedTitle = sanitizedForFilename(title);
  // Two limits apply in turn, 60 characters and then 90 bytes, as characters can take several
  // bytes each. Trimming comes last because either cut can leave a space at the end.
  const std::string titlePart(
      unicode_text::trimmedWhitespace(boundedStemBase(leadingCharacters(sanitizedTitle, 60), 90)));
  std::vector<std::string> parts;
  if (!sourcePart.empty()) parts.push_back(sourcePart);
  parts.push_back(stemTime(start));
  if (!titlePart.empty()) parts.push_back(titlePart);
  return joined(parts, " ");
}

// A missing name and one of whitespace alone both give plain "Timeline".
std::string DezuzaExportSupport::timelineName(const std::optional<std::string>& sessionName) {
  const std::string given = sessionName.value_or(std::string());
  const std::string_view name = unicode_text::trimmedWhitespace(given);
  return name.empty() ? std::string("Timeline") : std::string(name) + " timeline";
}

std::string DezuzaExportSupport::timelineStem(const std::optional<std::string>& sessionName) {
  // The word is added before cleaning and cutting, so "Q1/Q2" gives "Q1 Q2 timeline", while a very
  // long name can lose the word to the limit.
  return boundedStemBase(sanitizedForFilename(timelineName(sessionName)), 180);
}

}  // namespace dedava
