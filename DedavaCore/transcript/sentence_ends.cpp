/*
 * Decides whether a recognised word closes a sentence from its punctuation, the language's
 * abbreviation lists and the words around it. `ends` normalises the word to NFC, strips quotes and
 * brackets through `core`, then tests from the clearest mark to the most ambiguous: question and
 * exclamation marks, ellipses, listed abbreviations, dotted initialisms, single initials. Where a
 * period alone does not settle it, `startsSentence` looks at the next word. Rule tables and
 * compiled patterns are built on first use and shared, while matchers are kept per thread because
 * they hold the text being searched.
 */
#include "transcript/sentence_ends.h"

#include "foundation/unicode_text.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <unicode/regex.h>
#include <unicode/uchar.h>

namespace dedava {
namespace {

using icu::UnicodeString;
using namespace unicode_text;

// Entries go through the same nfc and utf8 steps as the words looked up later, so a plain string
// comparison finds "núm" however its accent was encoded.
std::set<std::string> nfcSet(std::initializer_list<const char*> entries) {
  std::set<std::string> out;
  for (const char* entry : entries) out.insert(utf8(nfc(entry)));
  return out;
}

// The three fixed patterns, compiled once; each thread keeps its own matchers.
enum class Pattern { dotLetterRun, dottedInitialism, singleInitial };

// The enumerator's value is the index into the list, so `sources` must stay in the order of
// Pattern. If a pattern fails to compile, the exception leaves the static uninitialised and the
// next call tries again.
const icu::RegexPattern& compiled(Pattern which) {
  static const std::vector<std::unique_ptr<icu::RegexPattern>> patterns = [] {
    // In order: a core made wholly of period-letter pairs with a closing period (".a.b."); two or
    // more cased letters, each with its period, at the end of the text ("p.m."); one cased letter
    // with a period, alone or after letters and a hyphen. The second is not anchored at the start,
    // which is why dottedInitialism checks what precedes the match.
    const char16_t* sources[] = {
        u"^(\\.\\p{L})+\\.$",
        u"([\\p{Lu}\\p{Ll}\\p{Lt}]\\.){2,}$",
        u"^(\\p{L}+-)?[\\p{Lu}\\p{Ll}\\p{Lt}]\\.$",
    };
    std::vector<std::unique_ptr<icu::RegexPattern>> out;
    for (const char16_t* source : sources) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> pattern(
          icu::RegexPattern::compile(UnicodeString(source), 0, parseError, status));
      if (U_FAILURE(status) || !pattern) throw std::logic_error("A sentence-end pattern does not compile.");
      out.push_back(std::move(pattern));
    }
    return out;
  }();
  return *patterns[static_cast<std::size_t>(which)];
}

// The matcher refers to `input` without copying it, so the text must outlive every use of the
// result. The next call for the same pattern on this thread resets the same matcher, so read one
// result before asking for another.
icu::RegexMatcher& matcher(Pattern which, const UnicodeString& input) {
  thread_local std::unique_ptr<icu::RegexMatcher> matchers[3];
  auto& slot = matchers[static_cast<std::size_t>(which)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(compiled(which).matcher(status));
    if (U_FAILURE(status) || !slot) throw std::runtime_error("A sentence-end pattern matcher could not be made.");
  }
  slot->reset(input);
  return *slot;
}

// A matching error counts as no match, and the caller goes on to its next test.
bool found(Pattern which, const UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  bool result = matcher(which, text).find(status);
  return U_SUCCESS(status) && result;
}

bool lastCharacterIs(const UnicodeString& text, char32_t codePoint) {
  if (text.isEmpty()) return false;
  return characterIs(text, lastCharacterStart(text), text.length(), codePoint);
}

// The word without closing marks at its end, then without opening marks at its start.
UnicodeString core(const UnicodeString& word) {
  UnicodeString text = word;
  const auto& closing = SentenceEnds::closingMarks();
  while (!text.isEmpty()) {
    int32_t start = lastCharacterStart(text);
    // A mark is stripped only when it is a character by itself, one code point long; a quote with
    // a combining accent attached stops the loop. The word `Hello.")` loses two marks and becomes
    // `Hello.`, which exposes the period to the tests in `ends`.
    if (text.length() - start != U16_LENGTH(text.char32At(start)) ||
        !closing.contains(static_cast<char32_t>(text.char32At(start)))) {
      break;
    }
    text.truncate(start);
  }
  // Some marks are in both sets, so a word made only of straight quotes is already empty here, and
  // callers have to expect an empty core.
  const auto& opening = SentenceEnds::openingMarks();
  while (!text.isEmpty()) {
    int32_t end = firstCharacterEnd(text);
    if (end != U16_LENGTH(text.char32At(0)) || !opening.contains(static_cast<char32_t>(text.char32At(0)))) break;
    text.remove(0, end);
  }
  return text;
}

// Whether the next word begins like a sentence, judged by the case of its first letter. A null
// `next` gives false, so "etc." as the last word of a list is not reported as a sentence end.
bool startsSentence(const std::string* next) {
  if (next == nullptr) return false;
  static const std::set<char32_t> skipped = {U'"', U'\'', U'\u201C', U'\u2018', U'(', U'[', U'{', U'\u00AB', U'\u201E'};
  UnicodeString word = nfc(*next);
  int32_t position = 0;
  bool pastOpeners = false;
  while (position < word.length()) {
    int32_t end = firstCharacterEnd(word, position);
    UChar32 first = word.char32At(position);
    bool single = end - position == U16_LENGTH(first);
    if (!pastOpeners) {
      if (single && skipped.contains(static_cast<char32_t>(first))) {
        position = end;
        continue;
      }
      pastOpeners = true;
      // Inverted marks count only directly after the skipped openers: "(¿qué" returns true here
      // although its first letter is lowercase.
      if (single && (first == U'\u00BF' || first == U'\u00A1')) return true;
    }
    // The first alphabetic character decides, and digits or other signs before it are passed over:
    // "3D" gives true, "3rd" gives false, and "2024" has no letter and falls through to false.
    // Letters of scripts without case are not uppercase, so they give false too.
    if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)) return u_hasBinaryProperty(first, UCHAR_UPPERCASE);
    position = end;
  }
  return false;
}

// The dotted initialism at the end of the core, accepted only when it is the whole core or follows
// a hyphen. "ex-U.S." gives "U.S.", while "Ph.D." matches from the "h" and is rejected because "P"
// stands before it.
std::optional<UnicodeString> dottedInitialism(const UnicodeString& text) {
  icu::RegexMatcher& m = matcher(Pattern::dottedInitialism, text);
  UErrorCode status = U_ZERO_ERROR;
  if (!m.find(status) || U_FAILURE(status)) return std::nullopt;
  int32_t start = m.start(status);
  if (U_FAILURE(status)) return std::nullopt;
  if (start > 0 && text.char32At(text.moveIndex32(start, -1)) != U'-') return std::nullopt;
  return m.group(status);
}

}  // namespace

const std::map<std::string, SentenceEnds::Rules, std::less<>>& SentenceEnds::Rules::byLanguage() {
  static const std::map<std::string, Rules, std::less<>> table = [] {
    std::map<std::string, Rules, std::less<>> t;
    t["en"] = {nfcSet({"Mr", "Mrs", "Ms", "Dr", "Prof", "St", "Mt", "vs", "v"}),
               nfcSet({"etc", "Jr", "Sr", "Inc", "Ltd", "Co", "Corp"}),
               nfcSet({"a.m.", "p.m.", "A.M.", "P.M."})};
    // "EE" is a title and "UU" a closer so that "EE. UU." recognised as two words is not cut in
    // the middle; recognised as one word, its stem is "EE.UU", which has its own entry.
    t["es"] = {nfcSet({"Sr", "Sra", "Srta", "Sres", "Dr", "Dra", "Lic", "Ing", "Prof", "Profa", "Ud", "Uds", "Vd",
                       "Vds", "Dña", "Sto", "Sta", "Avda", "vs", "núm", "pág", "ej", "EE"}),
               nfcSet({"etc", "aprox", "UU", "EE.UU"}), nfcSet({"a.m.", "p.m."})};
    t["fr"] = {nfcSet({"M", "MM", "Mme", "Mmes", "Mlle", "Mlles", "Dr", "Pr", "St", "Ste", "vs", "cf", "av", "bd"}),
               nfcSet({"etc"}), {}};
    t["de"] = {nfcSet({"Dr", "Prof", "Hr", "Fr", "Nr", "St", "Str", "ca", "bzw", "vgl", "ggf", "evtl", "inkl", "Abs"}),
               nfcSet({"usw", "etc", "Mio", "Mrd"}), nfcSet({"u.a.", "u.Ä.", "u.ä."})};
    // Only the final period is removed before the lookup, so entries such as "Sig.ra" keep their
    // inner one and match the word "Sig.ra.".
    t["it"] = {nfcSet({"Sig", "Sigg", "Sig.ra", "Sig.na", "Dott", "Dott.ssa", "Dr", "Prof", "Prof.ssa", "Avv", "Ing",
                       "Arch", "Geom", "pag", "vs"}),
               nfcSet({"ecc", "etc"}), {}};
    t["pt"] = {nfcSet({"Sr", "Sra", "Srta", "Dr", "Dra", "Prof", "Profa", "Exmo", "Exma", "Av", "Sto", "Sta", "vs"}),
               nfcSet({"etc"}), {}};
    t["ru"] = {nfcSet({"ул", "им", "проф", "акад", "тов", "стр", "св"}),
               nfcSet({"г", "гг", "др", "тыс", "млн", "млрд", "руб", "коп"}), nfcSet({"т.д.", "т.п."})};
    // The empty entries matter: without them forLanguage would apply the English lists to these
    // two codes.
    t["zh"] = {};
    t["yue"] = {};
    return t;
  }();
  return table;
}

const SentenceEnds::Rules& SentenceEnds::Rules::forLanguage(std::optional<std::string_view> language) {
  const auto& table = byLanguage();
  if (language) {
    if (auto found = table.find(*language); found != table.end()) return found->second;
  }
  // The result is dereferenced without a check, so the table must keep its "en" entry.
  return table.find("en")->second;
}

const std::set<char32_t>& SentenceEnds::closingMarks() {
  // Guillemets are in both this set and the opening one, because languages differ in which way
  // they point.
  static const std::set<char32_t> marks = {U'"',      U'\'',     U'\u201D', U'\u2019', U')',      U']',     U'}',
                                           U'\u300D', U'\u300F', U'\u300B', U'\uFF09', U'\u00BB', U'\u00AB'};
  return marks;
}

const std::set<char32_t>& SentenceEnds::openingMarks() {
  static const std::set<char32_t> marks = {U'"',      U'\'',     U'\u201C', U'\u2018', U'(',      U'[',
                                           U'{',      U'\u300C', U'\u300E', U'\u300A', U'\uFF08', U'\u00AB',
                                           U'\u00BB', U'\u201E', U'\u00BF', U'\u00A1'};
  return marks;
}

// Uses the same core and title list as `ends` but ignores the words around it: in English "(Dr."
// is reduced to "Dr" and gives true. One period is removed, so "Dr.." does not match.
bool SentenceEnds::isTitle(std::string_view word, std::optional<std::string_view> language) {
  UnicodeString c = core(nfc(word));
  if (!lastCharacterIs(c, U'.')) return false;
  c.truncate(c.length() - 1);
  return Rules::forLanguage(language).titles.contains(utf8(c));
}

bool SentenceEnds::ends(std::size_t at, std::span<const std::string> words, std::optional<std::string_view> language) {
  if (at >= words.size()) {
    throw std::out_of_range("Word " + std::to_string(at) + " was asked for in a list of " +
                            std::to_string(words.size()) + " words; no sentence end can be found there.");
  }
  const Rules& rules = Rules::forLanguage(language);
  const UnicodeString c = core(nfc(words[at]));
  const std::string* next = at + 1 < words.size() ? &words[at + 1] : nullptr;

  if (c.isEmpty()) return false;
  const int32_t lastStart = lastCharacterStart(c);
  const auto lastIs = [&](char32_t codePoint) { return characterIs(c, lastStart, c.length(), codePoint); };
  // These marks end a sentence whatever follows, so they are tested before anything looks at the
  // next word.
  for (char32_t terminal : {U'?', U'!', U'\u3002', U'\uFF1F', U'\uFF01'}) {
    if (lastIs(terminal)) return true;
  }
  // This has to come before the plain period tests, where "wait..." would reach the default and
  // always end a sentence. Here it ends one before "And", but not before "and" or at the end of
  // the list.
  if (lastIs(U'\u2026') || (lastIs(U'.') && c.endsWith(UnicodeString(u"...")))) return startsSentence(next);
  if (!lastIs(U'.')) return false;

  const std::string stem = utf8(UnicodeString(c, 0, c.length() - 1));
  // The lookup keeps the word's case. With the English lists "Mr." never ends a sentence, and
  // "etc." ends one before "The" but not before "and".
  if (rules.titles.contains(stem)) return false;
  if (rules.closers.contains(stem)) return startsSentence(next);

  if (characterIs(c, 0, firstCharacterEnd(c), U'.') && found(Pattern::dotLetterRun, c)) return false;
  // An initialism that is not listed never ends a sentence: in English "p.m." does before "The",
  // "U.S." does not.
  if (auto initialism = dottedInitialism(c)) {
    return rules.closingInitialisms.contains(utf8(*initialism)) && startsSentence(next);
  }
  // Every other word with a final period, such as "house.", ends a sentence even if the next word
  // is lowercase or absent.
  if (!found(Pattern::singleInitial, c)) return true;

  // A single initial ("J.", "Jean-P.").
  if (next != nullptr && found(Pattern::singleInitial, core(nfc(*next)))) return false;
  UnicodeString run = c;
  int initials = 1;
  // Collects the initials directly before this one, in case an initialism was recognised as
  // separate words. Each is inserted at the front to keep reading order: "p." and "m." become
  // "p.m.", which is then looked up like the one-word form. The loop visits at - 1 down to 0 and
  // stops at the first word that is no initial.
  for (std::size_t k = at; k-- > 0;) {
    UnicodeString previous = core(nfc(words[k]));
    if (!found(Pattern::singleInitial, previous)) break;
    run.insert(0, previous);
    ++initials;
  }
  if (initials >= 2) return rules.closingInitialisms.contains(utf8(run)) && startsSentence(next);
  // Unlike a run, a lone initial at the end of the list does end a sentence, as in "Plan B.".
  return next == nullptr || startsSentence(next);
}

}  // namespace dedava
