// Output guards of the speech-LM engine: the script guard (is a request's
// language written in Latin script, and is a text) and the loop guard, which
// watches one request's token stream and fires once the model has started
// repeating itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace murmo_speech::speechlm::guards {

// True for the 29 Latin-script language codes, with or without one region
// part ("pt-BR", "EN_us"); false for three parts or an empty first part.
bool latin_script_language(std::string_view code);
// False when disabled, else latin_script_language(language).
bool script_guard(std::string_view language, bool disabled);
// True when every letter and mark of the UTF-8 text lies in a Latin range;
// ill-formed text and U+FFFD are not Latin. Empty text is Latin.
bool is_latin_script(std::string_view text);

// The period (1 to 32) of a repetition that ends the first `end` tokens, or 0.
// Periods of 1 to 3 must cover the last 32 tokens, longer ones must repeat
// four times; a period of 4 to 12 that a shorter one explains does not count.
std::size_t loop_period(const std::vector<int>& tokens, std::size_t end);

// One per decode slot; reset when a request takes the slot.
struct LoopGuard {
  std::vector<std::int32_t> tokens;
  std::uint64_t period_mark = 0;
  bool fired = false;
  std::vector<std::uint64_t> hashes;
  std::unordered_set<std::uint64_t> seen;
  std::deque<std::uint8_t> flags;
  std::int32_t repeats = 0;
  std::uint64_t replayed = 0;

  // Checks the history before this token (unless already fired), appends the
  // token and returns the latched result.
  bool push(int token);
  bool fires(std::size_t end);
  // Hashes the 16-token windows up to `end` and tells whether at least 231 of
  // the last 256 had occurred before.
  bool replay(std::size_t end);
  void reset();
};

// The generated letter-and-mark table (Unicode 15.0), for tests.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
const CodePointRange* letter_mark_ranges(std::size_t* count);

}  // namespace murmo_speech::speechlm::guards
