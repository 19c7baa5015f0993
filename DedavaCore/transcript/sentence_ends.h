// Where a sentence ends in a list of recognised word texts. The speech client,
// the clip reader and the sentence unitizer all cut text through this one rule,
// so that sentences end at the same places everywhere.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace dedava {

class SentenceEnds {
 public:
  // Per-language abbreviation lists; every entry is NFC text, matched exactly.
  struct Rules {
    // Written without their final period; a period after them never ends a sentence.
    std::set<std::string> titles;
    // Written without their final period; they end a sentence only before a word
    // that starts one.
    std::set<std::string> closers;
    // Dotted initialisms with all their periods ("p.m."); they end a sentence only
    // before a word that starts one.
    std::set<std::string> closingInitialisms;

    // en, es, fr, de, it, pt, ru, zh and yue; built once, never changed.
    static const std::map<std::string, Rules, std::less<>>& byLanguage();
    // The rules of that exact code; none or any other code (also "en-US") gets "en".
    static const Rules& forLanguage(std::optional<std::string_view> language);
  };

  SentenceEnds() = delete;

  // Whether a sentence ends after words[at]. An index outside the list throws
  // std::out_of_range.
  static bool ends(std::size_t at, std::span<const std::string> words,
                   std::optional<std::string_view> language);

  // Whether the word's core ends in "." and the rest is one of the language's titles.
  static bool isTitle(std::string_view word, std::optional<std::string_view> language);

  // The closing marks stripped from a word's end and the opening marks stripped
  // from its start, as code points.
  static const std::set<char32_t>& closingMarks();
  static const std::set<char32_t>& openingMarks();
};

}  // namespace dedava
