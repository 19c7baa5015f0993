/*
 * Turns the unit labels and quotes of an answer into native words by comparing spoken tokens
 * rather than raw text. resolveBoundary finds the unit with resolveUnit, splits its words with
 * spokenPieces and accepts a quote only if occurrences finds exactly one match. When there is
 * none, quoteLocation repeats the search over the displayed timed units to produce a hint, which
 * never binds the boundary. Row and word ranges are inclusive at both ends throughout.
 */
#include "clipreader/quote_matching.h"

#include "foundation/format.h"

#include <algorithm>
#include <stdexcept>

namespace dedava::TranscriptReader {

std::optional<std::int64_t> resolveUnit(std::string_view label, const Source& source, IndexRange shown) {
  if (!label.starts_with("U")) return std::nullopt;
  const auto row = parseInteger(label.substr(1));
  // Writing the number back as a label rejects other spellings of it: "U012" parses to 12, whose
  // label is "U12".
  if (!row || Source::label(*row) != label) return std::nullopt;
  if (*row < shown.lower || *row > shown.upper) return std::nullopt;
  // The shown range may reach past the source, so being shown does not yet make the row a valid
  // index.
  if (*row < 0 || *row >= static_cast<std::int64_t>(source.rows.size())) return std::nullopt;
  if (source.rows[static_cast<std::size_t>(*row)].timed() == nullptr) return std::nullopt;
  return row;
}

std::vector<SpokenPiece> spokenPieces(IndexRange wordRange, const std::vector<Word>& words) {
  const auto count = static_cast<std::int64_t>(words.size());
  // An empty range, with lower above upper, throws as well; callers need at least one word.
  if (wordRange.lower < 0 || wordRange.upper >= count || wordRange.lower > wordRange.upper) {
    throw std::out_of_range("Words " + formatInteger(wordRange.lower) + " through " + formatInteger(wordRange.upper) +
                            " are not in a list of " + formatInteger(count) + " words.");
  }
  auto continues = [&](std::int64_t word) {
    return TranscriptWord::continuesPreviousWord(words[static_cast<std::size_t>(word)].text);
  };
  std::vector<SpokenPiece> pieces;
  for (auto word = wordRange.lower; word <= wordRange.upper; ++word) {
    const auto tokens = spokenTokens(words[static_cast<std::size_t>(word)].text);
    // Neighbours outside the range are ignored, which makes its ends count as word edges. If word
    // 8 continues word 7 and each has one token, 7 only begins and 8 only ends, so a quote of
    // either alone cannot match. A word without tokens adds no piece.
    const bool continuesPredecessor = word > wordRange.lower && continues(word);
    const bool continuedBySuccessor = word < wordRange.upper && continues(word + 1);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      pieces.push_back(SpokenPiece{tokens[i], word, i == 0 && !continuesPredecessor,
                                   i + 1 == tokens.size() && !continuedBySuccessor});
    }
  }
  return pieces;
}

std::vector<std::size_t> occurrences(const std::vector<std::string>& tokens, const std::vector<SpokenPiece>& pieces) {
  std::vector<std::size_t> found;
  const std::size_t n = tokens.size();
  // An empty quote must leave here, since p + n - 1 would wrap below zero at the first position.
  if (n == 0 || pieces.size() < n) return found;
  // Moves on one piece at a time, so overlapping matches count separately: "no no" is found twice
  // in "no no no".
  for (std::size_t p = 0; p + n <= pieces.size(); ++p) {
    if (!pieces[p].begins || !pieces[p + n - 1].ends) continue;
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) equal = pieces[p + i].token == tokens[i];
    if (equal) found.push_back(p);
  }
  return found;
}

namespace {

// The shown rows that exist in the source, or none.
std::optional<IndexRange> rowsInSource(IndexRange shown, const Source& source) {
  const IndexRange clamped{std::max<std::int64_t>(shown.lower, 0),
                           std::min<std::int64_t>(shown.upper, static_cast<std::int64_t>(source.rows.size()) - 1)};
  if (clamped.lower > clamped.upper) return std::nullopt;
  return clamped;
}

// Runs of consecutive shown timed units.
std::vector<std::vector<std::int64_t>> timedRuns(const Source& source, IndexRange shown) {
  // A row that is not timed ends the run, so no match can reach across it. If rows 3, 4 and 6 are
  // timed and 5 is not, the runs are 3–4 and 6.
  std::vector<std::vector<std::int64_t>> runs;
  const auto rows = rowsInSource(shown, source);
  if (!rows) return runs;
  std::vector<std::int64_t> run;
  for (auto row = rows->lower; row <= rows->upper; ++row) {
    if (source.rows[static_cast<std::size_t>(row)].timed() != nullptr) {
      run.push_back(row);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      // The moved-from vector is cleared to give it a known empty state before reuse.
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

}  // namespace

std::string quoteLocation(const std::vector<std::string>& tokens, std::string_view field, const Source& source,
                          IndexRange shown) {
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& run : timedRuns(source, shown)) {
    std::vector<SpokenPiece> pieces;
    // Runs parallel to pieces and gives the row each piece came from; the two must grow together.
    std::vector<std::int64_t> unitOfPiece;
    for (const auto row : run) {
      const auto* unit = source.rows[static_cast<std::size_t>(row)].timed();
      // Splitting each unit by itself gives its first and last words the same edges as in
      // resolveBoundary.
      for (auto& piece : spokenPieces({unit->first, unit->last}, source.words)) {
        pieces.push_back(std::move(piece));
        unitOfPiece.push_back(row);
      }
    }
    for (const auto p : occurrences(tokens, pieces)) {
      ++total;
      const auto first = unitOfPiece[p];
      const auto last = unitOfPiece[p + tokens.size() - 1];
      std::string name = Source::label(first);
      if (last != first) name += "–" + Source::label(last) + " (across a unit boundary)";
      // Names are listed once but every match counts in total: three matches in U4 and one over
      // U5–U6 read as 4 times in two places.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  std::string line = std::string(field == "ending" ? "Ending" : "Opening") + " quote: the quoted words ";
  if (total == 0) return line + "do not occur in any displayed timed unit.";
  line += total == 1 ? std::string("occur once") : "occur " + formatInteger(static_cast<std::int64_t>(total)) + " times";
  line += " in the displayed timed units: in ";
  // At most three places are spelled out; with five, the line ends in "and 2 more locations".
  const std::vector<std::string> listed(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, names.size())));
  line += joined(listed, ", ");
  if (names.size() > 3) line += " and " + formatInteger(static_cast<std::int64_t>(names.size() - 3)) + " more locations";
  return line + ".";
}

Binding resolveBoundary(const Boundary& boundary, bool ending, const Source& source, IndexRange shown) {
  const std::string field = ending ? "ending" : "opening";
  const auto row = resolveUnit(boundary.unit, source, shown);
  if (!row) {
    return Binding::unbound(Diagnostic{FailureClass::unitNotSelectable, field, std::nullopt, {},
                                       field + " " + boundary.unit + " is not an exact selectable displayed U label"});
  }
  const auto* unit = source.rows[static_cast<std::size_t>(*row)].timed();
  const auto wordAt = [&](std::int64_t index) { return source.words.at(static_cast<std::size_t>(index)); };
  // Without a quote one word serves as both first and last: the unit's last word for an ending,
  // its first for an opening.
  if (!boundary.quote) {
    const Word edge = wordAt(ending ? unit->last : unit->first);
    return Binding::bound(edge, edge);
  }
  const auto tokens = spokenTokens(*boundary.quote);
  // A quote that is present but has no spoken words fails instead of falling back to the unit's
  // edge.
  if (tokens.empty()) {
    return Binding::unbound(Diagnostic{FailureClass::quoteEmpty, field, 0, {},
                                       field + " quote in " + boundary.unit +
                                           " contains no spoken words; use null only when choosing the unit edge"});
  }
  const auto pieces = spokenPieces({unit->first, unit->last}, source.words);
  const auto found = occurrences(tokens, pieces);
  if (found.size() == 1) {
    // Pieces are tokens, not words, so positions are mapped back through word; a three-token quote
    // may cover fewer than three words.
    return Binding::bound(wordAt(pieces[found[0]].word), wordAt(pieces[found[0] + tokens.size() - 1].word));
  }
  const std::int64_t wordCount = unit->last - unit->first + 1;
  const std::string summary = field + " quote has " + formatInteger(static_cast<std::int64_t>(found.size())) +
                              " exact spoken-word matches inside " + boundary.unit + " (" + boundary.unit +
                              " holds " + formatInteger(wordCount) + " native word" + (wordCount == 1 ? "" : "s") +
                              ")";
  // The search above stays inside one unit, so a quote running over a unit boundary ends up here,
  // and the location line can name both units.
  if (found.empty()) {
    return Binding::unbound(Diagnostic{FailureClass::quoteNoMatch, field, 0,
                                       {quoteLocation(tokens, field, source, shown)}, summary});
  }
  // Several matches are never settled by picking one; the count goes into the diagnostic instead.
  return Binding::unbound(
      Diagnostic{FailureClass::quoteAmbiguous, field, static_cast<std::int64_t>(found.size()), {}, summary});
}

// Text after the first underscore is not examined, and the index is not checked against any word
// list.
std::optional<std::int64_t> wordIndex(std::string_view address) {
  if (!address.starts_with("W")) return std::nullopt;
  const auto underscore = address.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  return parseInteger(address.substr(1, underscore - 1));
}

}  // namespace dedava::TranscriptReader
