// The selectable source languages, the word form used to compare recognizer
// output, and detection of a recognizer stuck repeating itself.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

struct SpeechText {
  struct LanguageCode {
    std::string_view name;
    std::string_view code;
  };

  struct RepetitionRun {
    std::size_t start = 0;   // index of the first token of the run
    std::size_t period = 0;  // tokens per repeated block
    std::size_t repeats = 0; // copies of the block in a row
    bool operator==(const RepetitionRun&) const = default;
  };

  // The minimum number of copies of a word block that the speech client treats as a loop.
  static constexpr std::size_t loopRepeats = 20;

  // The 38 selectable languages, in menu order ("English", "en") ... ("Maltese", "mt").
  static std::span<const LanguageCode> sourceLanguageCodes();
  static std::vector<std::string> sourceLanguages();
  // The code of the language with exactly this name (case-sensitive).
  static std::optional<std::string> languageCode(std::string_view name);

  // The word lower-cased, keeping only letters, marks, digits and the apostrophe.
  static std::string unit(std::string_view word);

  // The first run (then the shortest period) of a block of 1 to 8 tokens repeated
  // at least minimumRepeats times in a row, comparing tokens lower-cased.
  static std::optional<RepetitionRun> repetitionRun(std::span<const std::string> tokens,
                                                    std::size_t minimumRepeats);
};

}  // namespace dedava
