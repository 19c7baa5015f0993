/*
 * Takes one proposed clip through a chain of checks, each relying on those before it, and ends
 * with a timed clip or the first failure. validate resolves both boundaries and the focus against
 * the rows the section displays, then passes bound boundaries to intervalVerdict, which compares
 * word indices first, clocks next and refused audio last. Failures come back as Diagnostic values
 * whose geometry lines draw on both boundaries, so one answer can tell more than the rule that
 * stopped it.
 */
#include "clipreader/clip_validation.h"

#include "clipreader/reader_digests.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "transcript/clip_tail.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dedava::TranscriptReader {

namespace {

std::string seconds3(double value) { return formatFixed(value, 3); }

// Whether two spans overlap, compared at 32-bit precision.
bool overlapsAsFloats(double aStart, double aEnd, double bStart, double bEnd) {
  // Both sides are narrowed before comparing, so differences too small for a float vanish; near
  // 1000 s that is about 0.00006 s. The comparison is strict: spans that merely touch, such as 1–2
  // and 2–3, do not overlap.
  const float later = std::max(static_cast<float>(aStart), static_cast<float>(bStart));
  const float earlier = std::min(static_cast<float>(aEnd), static_cast<float>(bEnd));
  return later < earlier;
}

// Leaves the diagnostic's match count unset, since these failures do not come from counting quote
// matches.
Verdict rejectedWith(FailureClass failureClass, std::string field, std::vector<std::string> geometry,
                     std::string summary) {
  return Verdict::rejected(
      Diagnostic{failureClass, std::move(field), std::nullopt, std::move(geometry), std::move(summary)});
}

// The rows of the range that exist in the source, or none.
std::optional<IndexRange> existingRows(IndexRange range, const Source& source) {
  // Both ends are inclusive. With 10 rows, 8–14 becomes 8–9; with no rows the upper end is -1,
  // which falls below the lower end and gives none.
  const IndexRange clamped{std::max<std::int64_t>(range.lower, 0),
                           std::min<std::int64_t>(range.upper, static_cast<std::int64_t>(source.rows.size()) - 1)};
  if (clamped.lower > clamped.upper) return std::nullopt;
  return clamped;
}

std::optional<IndexRange> wordsOfRows(IndexRange rows, const Source& source) {
  const auto existing = existingRows(rows, source);
  if (!existing) return std::nullopt;
  return source.wordRange(*existing);
}

// "Opening U12 word W345 at 61.020–61.480 s overlaps UNSELECTABLE U13 at
// 61.300–75.000 s." for the first refused row the word's span overlaps.
std::optional<std::string> refusedOverlapLine(std::string_view label, const std::string& unitText, const Word& word,
                                              const Source& source) {
  for (std::size_t row = 0; row < source.rows.size(); ++row) {
    const Row& unit = source.rows[row];
    if (!unit.isRefused()) continue;
    // A refused row whose end lies before its start is treated as empty at its start, and an empty
    // span overlaps nothing here.
    if (!overlapsAsFloats(word.start, word.end, unit.start, std::max(unit.start, unit.end))) continue;
    return std::string(label) + " " + unitText + " word W" + formatInteger(word.index) + " at " +
           seconds3(word.start) + "–" + seconds3(word.end) + " s overlaps UNSELECTABLE " +
           Source::label(static_cast<std::int64_t>(row)) + " at " + seconds3(unit.start) + "–" + seconds3(unit.end) +
           " s.";
  }
  return std::nullopt;
}

// Holds the entry by reference, so it must not outlive the AnswerEntry given to validate.
struct Bindings {
  const AnswerEntry& entry;
  Binding opening;
  Binding ending;
};

// Lines locating the bound boundaries' words on refused material; the
// opening's first.
std::vector<std::string> geometryLines(const Bindings& bindings, const Source& source) {
  // Only the clip's outer edges are looked at: the first word of the opening and the last word of
  // the ending. An unbound boundary has no words and adds no line.
  std::vector<std::string> lines;
  if (const auto* words = bindings.opening.words()) {
    if (auto line = refusedOverlapLine("Opening", bindings.entry.opening.unit, words->first, source)) {
      lines.push_back(std::move(*line));
    }
  }
  if (const auto* words = bindings.ending.words()) {
    if (auto line = refusedOverlapLine("Ending", bindings.entry.ending.unit, words->last, source)) {
      lines.push_back(std::move(*line));
    }
  }
  return lines;
}

// Replaces the failure's geometry instead of adding to it, so the caller must first copy the
// failure's own lines into the list it passes.
Verdict unboundVerdict(const Diagnostic& failure, std::vector<std::string> geometry) {
  Diagnostic diagnostic = failure;
  diagnostic.geometry = std::move(geometry);
  return Verdict::rejected(std::move(diagnostic));
}

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// Rules on the words and times of two bound boundaries, in order.
Verdict intervalVerdict(const Bindings& bindings, const Row::Timed& focusUnit, const Source& source,
                        const Transcript& transcript, const Uuid& sourceAssetID, const LoudnessEnvelope& loudness) {
  // Both boundaries must be bound: words() is dereferenced without a test, and validate returns
  // earlier when either one failed.
  const auto& opening = *bindings.opening.words();
  const auto& ending = *bindings.ending.words();
  const std::int64_t a1 = opening.first.index, a2 = opening.last.index;
  const std::int64_t b1 = ending.first.index, b2 = ending.last.index;
  const auto geometry = geometryLines(bindings, source);
  // Example with an opening on words 10–14: an ending on 5–8 is reversed, one on 11–12 stops
  // before the opening quote does, and one on 8–20 starts before it. Overlapping quotes such as
  // 10–14 and 12–16 pass, as does the same single word for both.
  if (b2 < a1) return rejectedWith(FailureClass::boundariesReversed, "interval", geometry,
                                   "opening must precede ending in native word order");
  if (b2 < a2) return rejectedWith(FailureClass::quoteOutsideInterval, "opening", geometry,
                                   "opening quote extends after the selected ending");
  if (b1 < a1) return rejectedWith(FailureClass::quoteOutsideInterval, "ending", geometry,
                                   "ending quote begins before the selected opening");
  // Sharing one word is enough: a focus unit of words 20–30 passes with a clip of words 30–40.
  if (focusUnit.last < a1 || b2 < focusUnit.first) {
    return rejectedWith(FailureClass::focusOutsideInterval, "focus", geometry,
                        "focus must be inside the opening…ending interval");
  }
  const std::string title(unicode_text::trimmedWhitespace(bindings.entry.title));
  if (title.empty()) return rejectedWith(FailureClass::emptyTitle, "title", geometry, "empty title");

  const std::string span = opening.first.address() + "…" + ending.last.address();
  const double media = source.mediaDuration;
  const double start = opening.first.start;
  const double lastEnd = ending.last.end;
  // Comes before the checks against media, because a comparison with NaN is false and an unknown
  // duration would otherwise slip through lastEnd > media.
  if (!std::isfinite(media) || !(media > 0)) {
    return rejectedWith(FailureClass::mediaDurationUnknown, "interval", geometry,
                        span + " cannot be checked against a media duration of " + formatShortestDecimal(media));
  }
  // Word order was settled by index above, but the clocks need not follow it, so the times are
  // checked separately. The negated comparison also refuses a start equal to the end.
  if (!std::isfinite(start) || !std::isfinite(lastEnd) || start < 0 || !(start < lastEnd)) {
    return rejectedWith(FailureClass::intervalNotPositive, "interval", geometry,
                        span + " is not a positive interval (" + seconds3(start) + "–" + seconds3(lastEnd) + " s)");
  }
  if (lastEnd > media) {
    return rejectedWith(FailureClass::endsAfterMedia, "interval", geometry,
                        span + " ends at " + seconds3(lastEnd) + " s, after the media ends at " + seconds3(media) +
                            " s");
  }
  // Uses the word's index as its position in source.words. The edge words' clocks do not bound
  // those between them: in a clip of 61.020–75.000 s, an inner word starting at 60.900 s fails.
  // Only the first such word is reported, and its line takes the place of the boundary geometry.
  for (auto index = a1; index <= b2; ++index) {
    const Word& word = source.words.at(static_cast<std::size_t>(index));
    if (static_cast<float>(word.start) < static_cast<float>(start) ||
        static_cast<float>(word.end) > static_cast<float>(lastEnd)) {
      return rejectedWith(FailureClass::wordClockOutsideInterval, "interval",
                          {"Selected W" + formatInteger(index) + " is at " + seconds3(word.start) + "–" +
                           seconds3(word.end) + " s; boundaries cover " + seconds3(start) + "–" + seconds3(lastEnd) +
                           " s."},
                          "a selected word has a native clock outside the proposed media interval");
    }
  }
  // The padded end must be checked before placedEnd, which falls back on it when there is no quiet
  // end.
  const double padded = WordTailPad::paddedEnd(lastEnd, transcript, media);
  if (!std::isfinite(padded) || !(padded > start) || padded > media) {
    return rejectedWith(FailureClass::paddedIntervalInvalid, "interval", geometry,
                        span + " padded to " + seconds3(padded) + " s is not a positive interval inside the media");
  }
  // Refused ranges are tested against the placed end, not the padded one. With a padded end of
  // 75.4 s, a quiet end of 75.2 s and a refused range from 75.3 s, the clip passes.
  const double end = placedEnd(start, ending.last, padded, transcript, loudness);
  for (const SecondsRange& refused : source.unselectable) {
    if (overlapsAsFloats(start, end, refused.lower, refused.upper)) {
      return rejectedWith(FailureClass::crossesRefusedRange, "interval", geometry,
                          span + " crosses a decoder-refused range at " + Source::clock(refused.lower));
    }
  }
  const std::string first = opening.first.address();
  const std::string last = ending.last.address();
  // The identifier depends on the recording and the two word addresses alone, so another title or
  // end time for the same words keeps it. The title stored is the trimmed one.
  return Verdict::clip(Clip{clipID(sourceAssetID, first, last), first, last, title, start, end,
                            openingExcerpt(a1, b2, source.words)});
}

}  // namespace

Verdict validate(const AnswerEntry& entry, const Section& section, const Source& source, const Transcript& transcript,
                 const Uuid& sourceAssetID, const LoudnessEnvelope& loudness) {
  if (!wordsOfRows(section.ownedRows, source)) {
    return rejectedWith(FailureClass::noSelectableWords, "focus", {}, "this section has no selectable words");
  }
  const IndexRange shown = section.displayedRows;
  // Both boundaries are resolved before the focus is judged, so that focus failures can carry
  // their geometry lines too.
  const Bindings bindings{entry, resolveBoundary(entry.opening, false, source, shown),
                          resolveBoundary(entry.ending, true, source, shown)};
  const auto focus = resolveUnit(entry.focus, source, shown);
  if (!focus) {
    return rejectedWith(FailureClass::focusNotSelectable, "focus", geometryLines(bindings, source),
                        "focus must be an exact selectable displayed U label");
  }
  // Boundaries may use any displayed timed unit, but the focus must be owned. If rows 8–22 are
  // displayed and 10–20 owned, a clip may end in U21 but not have it as focus.
  if (*focus < section.ownedRows.lower || *focus > section.ownedRows.upper) {
    return rejectedWith(FailureClass::focusNotOwned, "focus", geometryLines(bindings, source),
                        "focus " + entry.focus + " is not in this section's owned focus units");
  }
  // When both boundaries fail, the class and summary are the opening's, and the ending's geometry
  // is added so that its trouble is reported in the same round.
  if (const auto* failure = bindings.opening.failure()) {
    std::vector<std::string> lines = failure->geometry;
    append(lines, geometryLines(bindings, source));
    if (const auto* endingFailure = bindings.ending.failure()) append(lines, endingFailure->geometry);
    return unboundVerdict(*failure, std::move(lines));
  }
  if (const auto* failure = bindings.ending.failure()) {
    std::vector<std::string> lines = geometryLines(bindings, source);
    append(lines, failure->geometry);
    return unboundVerdict(*failure, std::move(lines));
  }
  // resolveUnit returns only rows inside the source whose timed() is not null, which both the
  // index and the dereference depend on.
  const auto& focusUnit = *source.rows[static_cast<std::size_t>(*focus)].timed();
  return intervalVerdict(bindings, focusUnit, source, transcript, sourceAssetID, loudness);
}

double placedEnd(double start, const Word& lastWord, double paddedEnd, const Transcript& transcript,
                 const LoudnessEnvelope& loudness) {
  return QuietTail::clipEnd(start, lastWord.start, lastWord.end, paddedEnd, transcript, loudness).value_or(paddedEnd);
}

std::string openingExcerpt(std::int64_t firstWord, std::int64_t lastWord, const std::vector<Word>& words) {
  constexpr std::int64_t excerptWords = 12;
  // The reference return type matters: texts holds string views, which would dangle if the lambda
  // returned a copy of each text.
  const auto textOf = [&](std::int64_t index) -> const std::string& {
    return words.at(static_cast<std::size_t>(index)).text;
  };
  std::int64_t covered = lastWord;
  bool cut = false;
  // For words 100–130 the excerpt first covers 100–111. If word 112 continues 111 it is taken in
  // as well, so no spoken word is cut in half. Should the continuations reach the last word,
  // nothing is left out and no "…" is added.
  if (firstWord + excerptWords - 1 < lastWord) {
    covered = firstWord + excerptWords - 1;
    while (covered < lastWord && TranscriptWord::continuesPreviousWord(textOf(covered + 1))) ++covered;
    cut = covered != lastWord;
  }
  std::vector<std::string_view> texts;
  for (auto index = firstWord; index <= covered; ++index) texts.emplace_back(textOf(index));
  std::string excerpt = TranscriptWord::spokenText(texts);
  if (cut) excerpt += " …";
  return excerpt;
}

SecondsRange loudnessRange(const Section& section, const Source& source) {
  const auto words = wordsOfRows(section.displayedRows, source);
  if (!words) return {0, 0};
  const double lower = std::max(0.0, source.words.at(static_cast<std::size_t>(words->lower)).start - 3);
  double lastEnd = source.words.at(static_cast<std::size_t>(words->lower)).end;
  // Takes the latest end among the words, since the last word by index need not be the last to
  // end.
  for (auto index = words->lower; index <= words->upper; ++index) {
    lastEnd = std::max(lastEnd, source.words[static_cast<std::size_t>(index)].end);
  }
  // Words from 2.0 to 58.5 s in a 60 s recording give 0–60. The outer max keeps the range from
  // inverting when the recording's duration lies below the lower end; the result is then empty.
  return {lower, std::max(lower, std::min(lastEnd + 3, source.mediaDuration))};
}

}  // namespace dedava::TranscriptReader
