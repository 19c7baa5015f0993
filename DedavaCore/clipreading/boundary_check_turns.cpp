// The user messages of the two boundary checks: for each clip a bounded
// window of units around the edge under review, the played words marked.
#include "clipreading/boundary_checks.h"

#include "clipreader/quote_matching.h"
#include "foundation/format.h"
#include "llmserving/llama_request_encoding.h"

#include <algorithm>

namespace dedava::TranscriptReader {

namespace {

// Where a clip's edges lie among the shown rows.
struct ClipPlace {
  // The two words are indices into the recording's word list, while the two positions count within
  // the section's shown rows and are not row numbers.
  std::int64_t openingWord = 0;
  std::int64_t endingWord = 0;
  std::size_t openingPosition = 0;  // j
  std::size_t endingPosition = 0;   // k
};

// Clamps the section's range to rows that exist; a range wholly outside them gives an empty list.
std::vector<std::int64_t> shownRows(const Section& section, const Source& source) {
  std::vector<std::int64_t> rows;
  const auto last = std::min<std::int64_t>(section.displayedRows.upper, static_cast<std::int64_t>(source.rows.size()) - 1);
  for (auto row = std::max<std::int64_t>(section.displayedRows.lower, 0); row <= last; ++row) rows.push_back(row);
  return rows;
}

std::optional<std::size_t> positionHolding(std::int64_t word, const std::vector<std::int64_t>& rows,
                                           const Source& source) {
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const auto* unit = source.rows[static_cast<std::size_t>(rows[position])].timed();
    if (unit != nullptr && unit->first <= word && word <= unit->last) return position;
  }
  return std::nullopt;
}

// None when an address gives no word index or its word lies in no shown timed unit. Such a clip is
// then left out of the turn.
std::optional<ClipPlace> placeOf(const Clip& clip, const std::vector<std::int64_t>& rows, const Source& source) {
  const auto opening = wordIndex(clip.opening);
  const auto ending = wordIndex(clip.ending);
  if (!opening || !ending) return std::nullopt;
  const auto j = positionHolding(*opening, rows, source);
  const auto k = positionHolding(*ending, rows, source);
  if (!j || !k) return std::nullopt;
  return ClipPlace{*opening, *ending, *j, *k};
}

// With number 0, title Rain, verb opens, unit U3 and no quote, the line reads: CLIP 0: "Rain" —
// opens U3 quote null.
std::string headLine(std::size_t number, const CheckItem& item, const char* verb, const Boundary& boundary) {
  return "CLIP " + formatInteger(static_cast<std::int64_t>(number)) + ": \"" + item.clip.title + "\" \u2014 " + verb +
         " " + boundary.unit + " quote " + (boundary.quote ? LlamaOrderedValue::escaped(*boundary.quote) : "null");
}

// Shows up to ten units before the opening and six after it, but nothing past the clip's ending
// unit. An opening at position 12 with the ending at 14 shows 2 to 14; an opening at 4 with the
// ending at 30 shows 0 to 10.
std::string openingBlock(std::size_t number, const CheckItem& item, const ClipPlace& place,
                         const std::vector<std::int64_t>& rows, const Source& source) {
  std::vector<std::string> lines{headLine(number, item, "opens", item.entry.opening)};
  // The positions are unsigned, so the comparison keeps an opening near the top from wrapping
  // around.
  const std::size_t from = place.openingPosition >= 10 ? place.openingPosition - 10 : 0;
  const std::size_t to = std::min(place.openingPosition + 6, place.endingPosition);
  for (std::size_t position = from; position <= to; ++position) {
    const bool opens = position == place.openingPosition;
    lines.push_back(source.render(rows[position], opens ? std::optional(place.openingWord) : std::nullopt));
  }
  return joined(lines, "\n");
}

std::string endingBlock(std::size_t number, const CheckItem& item, const ClipPlace& place,
                        const std::vector<std::int64_t>& rows, const Source& source) {
  std::vector<std::string> lines{headLine(number, item, "ends", item.entry.ending)};
  const std::size_t j = place.openingPosition;
  const std::size_t k = place.endingPosition;
  // The rows cannot be empty here, because the clip's edges were found among them, so subtracting
  // 1 does not wrap.
  const std::size_t to = std::min(k + 15, rows.size() - 1);
  // A clip of 15 units or more is shortened to its first three and last eight; the units after the
  // ending stay. With j = 0 and k = 14 it shows 0 to 2, a note for the 4 units from 3 to 6, then 7
  // onwards.
  const bool long_clip = k >= j + 14;
  std::optional<std::size_t> previous;
  for (std::size_t position = j; position <= to; ++position) {
    if (long_clip && !(position < j + 3 || position + 8 > k)) continue;
    if (previous && position > *previous + 1) {
      lines.push_back("\u2026 (" + formatInteger(static_cast<std::int64_t>(position - *previous - 1)) +
                      " units inside the clip not shown) \u2026");
    }
    previous = position;
    // A clip that opens and ends in the same unit gets both marks on one line.
    lines.push_back(source.render(rows[position], position == j ? std::optional(place.openingWord) : std::nullopt,
                                  position == k ? std::optional(place.endingWord) : std::nullopt));
  }
  return joined(lines, "\n");
}

// The number in a block is the clip's index in the batch, counted from 0. A clip that cannot be
// placed leaves a gap in the numbering instead of shifting the clips after it.
template <typename Block>
std::string checkTurn(const std::vector<CheckItem>& batch, const Section& section, const Source& source, Block block) {
  const auto rows = shownRows(section, source);
  std::vector<std::string> blocks;
  for (std::size_t number = 0; number < batch.size(); ++number) {
    if (const auto place = placeOf(batch[number].clip, rows, source)) {
      blocks.push_back(block(number, batch[number], *place, rows, source));
    }
  }
  return joined(blocks, "\n\n");
}

}  // namespace

// Gives an empty text when no clip of the batch can be placed.
std::string openingCheckTurn(const std::vector<CheckItem>& batch, const Section& section, const Source& source) {
  return checkTurn(batch, section, source, openingBlock);
}

std::string endingCheckTurn(const std::vector<CheckItem>& batch, const Section& section, const Source& source) {
  return checkTurn(batch, section, source, endingBlock);
}

}  // namespace dedava::TranscriptReader
