// Where a proposed boundary lands in the words: unit labels resolved against
// the units a section shows, quotes matched as runs of spoken tokens that
// start and end on native word edges, and the text that tells the model where
// a quote occurs when it is not in its unit.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/reader_failures.h"
#include "clipreader/transcript_reader_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

// One spoken token of a word.
struct SpokenPiece {
  std::string token;
  std::int64_t word = 0;  // index in the source's words
  bool begins = false;    // first token of a word that does not continue the one before
  bool ends = false;      // last token of a word the next one does not continue
  bool operator==(const SpokenPiece&) const = default;
};

// The words a boundary selects, or why it selects none.
class Binding {
 public:
  struct Bound {
    Word first;
    Word last;
    bool operator==(const Bound&) const = default;
  };

  static Binding bound(Word first, Word last) { return Binding(Bound{std::move(first), std::move(last)}); }
  static Binding unbound(Diagnostic diagnostic) { return Binding(std::move(diagnostic)); }

  const Bound* words() const { return std::get_if<Bound>(&value_); }
  const Diagnostic* failure() const { return std::get_if<Diagnostic>(&value_); }

  bool operator==(const Binding&) const = default;

 private:
  explicit Binding(std::variant<Bound, Diagnostic> value) : value_(std::move(value)) {}
  std::variant<Bound, Diagnostic> value_;
};

// The row a label names when it is exactly "U" and the row's decimal number,
// the row is shown and is a timed unit; none otherwise (a number beyond 64
// bits included).
std::optional<std::int64_t> resolveUnit(std::string_view label, const Source& source, IndexRange shown);

// The spoken pieces of the words in order. The first word of the range never
// continues and the last is never continued. A range outside the words
// throws std::out_of_range.
std::vector<SpokenPiece> spokenPieces(IndexRange wordRange, const std::vector<Word>& words);

// The positions of the pieces where the tokens match from a word's start to a
// word's end, ascending.
std::vector<std::size_t> occurrences(const std::vector<std::string>& tokens, const std::vector<SpokenPiece>& pieces);

// Where the quote occurs among the shown timed units, one line for the model;
// a match may run across neighbouring units.
std::string quoteLocation(const std::vector<std::string>& tokens, std::string_view field, const Source& source,
                          IndexRange shown);

// The first and last word a boundary selects among the shown units.
Binding resolveBoundary(const Boundary& boundary, bool ending, const Source& source, IndexRange shown);

// The index of "W12_fine"; none without the "W", the "_" or a 64-bit decimal.
std::optional<std::int64_t> wordIndex(std::string_view address);


}  // namespace dedava::TranscriptReader
