/*
 * Keeps the table of selectable languages and normalizes recognizer words through ICU. The
 * language lookups read one constant table, so its order is the menu order. Word forms and loop
 * detection share one lower-casing helper, but only the word form strips characters, so the loop
 * search still tells "no" from "no,".
 */
#include "transcript/speech_text.h"

#include "foundation/unicode_text.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>

namespace dedava {
namespace {

constexpr std::array<SpeechText::LanguageCode, 38> languageTable = {{
    {"English", "en"},    {"Spanish", "es"},   {"French", "fr"},    {"German", "de"},     {"Italian", "it"},
    {"Portuguese", "pt"}, {"Russian", "ru"},   {"Chinese", "zh"},   {"Japanese", "ja"},   {"Korean", "ko"},
    {"Arabic", "ar"},     {"Hindi", "hi"},     {"Bengali", "bn"},   {"Tamil", "ta"},      {"Thai", "th"},
    {"Vietnamese", "vi"}, {"Indonesian", "id"}, {"Filipino", "tl"}, {"Turkish", "tr"},    {"Hebrew", "he"},
    {"Greek", "el"},      {"Dutch", "nl"},     {"Danish", "da"},    {"Swedish", "sv"},    {"Finnish", "fi"},
    {"Estonian", "et"},   {"Latvian", "lv"},   {"Lithuanian", "lt"}, {"Polish", "pl"},    {"Czech", "cs"},
    {"Slovak", "sk"},     {"Slovenian", "sl"}, {"Croatian", "hr"},  {"Bulgarian", "bg"},  {"Romanian", "ro"},
    {"Hungarian", "hu"},  {"Ukrainian", "uk"}, {"Maltese", "mt"},
}};

icu::UnicodeString lowerCased(std::string_view text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language: under Turkish rules
  // "I" would become a dotless i and no longer match "i".
  value.toLower(icu::Locale::getRoot());
  return value;
}

}  // namespace

std::span<const SpeechText::LanguageCode> SpeechText::sourceLanguageCodes() { return languageTable; }

std::vector<std::string> SpeechText::sourceLanguages() {
  std::vector<std::string> names;
  for (const auto& entry : languageTable) names.emplace_back(entry.name);
  return names;
}

std::optional<std::string> SpeechText::languageCode(std::string_view name) {
  for (const auto& entry : languageTable) {
    if (entry.name == name) return std::string(entry.code);
  }
  return std::nullopt;
}

std::string SpeechText::unit(std::string_view word) {
  const icu::UnicodeString lower = lowerCased(word);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    if (c == U'\'' || unicode_text::isAlphanumeric(static_cast<char32_t>(c))) kept.append(c);
    // A character outside the 16-bit range takes two UTF-16 units, so a step of one would land
    // inside the pair. "Don't!" comes out as "don't".
    i += U16_LENGTH(c);
  }
  return unicode_text::utf8(kept);
}

std::optional<SpeechText::RepetitionRun> SpeechText::repetitionRun(std::span<const std::string> tokens,
                                                                   std::size_t minimumRepeats) {
  std::vector<std::string> lower;
  lower.reserve(tokens.size());
  for (const auto& token : tokens) lower.push_back(unicode_text::utf8(lowerCased(token)));
  const std::size_t n = lower.size();
  const auto blockRepeats = [&](std::size_t at, std::size_t period) {
    for (std::size_t k = 0; k < period; ++k) {
      if (lower[at + k] != lower[at - period + k]) return false;
    }
    return true;
  };

  std::optional<RepetitionRun> found;
  for (std::size_t period = 1; period <= 8; ++period) {
    // Skipping periods that cannot fit also keeps the unsigned subtraction below from wrapping.
    if (period * minimumRepeats > n) continue;
    const std::size_t lastStart = n - period * minimumRepeats;
    // A longer period replaces a found run only by starting earlier, so the shorter one wins a
    // tie. With "a a a a" and a minimum of 2, period 1 is found at 0 and period 2 is never tried.
    for (std::size_t start = 0; start <= lastStart && (!found || start < found->start); ++start) {
      std::size_t copies = 1;
      while (start + (copies + 1) * period <= n && blockRepeats(start + copies * period, period)) ++copies;
      if (copies >= minimumRepeats) {
        found = RepetitionRun{start, period, copies};
        break;
      }
    }
  }
  return found;
}

}  // namespace dedava
