/*
 * Turns the rows and words of a source into labelled text lines and works out which rows and words
 * belong to a range. A row is a timed unit, an untimed line or a refused range, and render picks
 * the form by that kind; the timed form also draws on the words, their voices and neighbouring
 * rows. Row indices handed in by a caller are checked by rowAt, which throws when they lie outside
 * the source, before rows are indexed directly. Clips convert to candidates and JSON here, and
 * free-standing helpers format clocks, choose speaker names and split text into tokens.
 */
#include "clipreader/transcript_reader_text.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "speakers/speaker_naming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace dedava::TranscriptReader {

namespace {

std::string labels(const std::vector<std::int64_t>& rows) {
  std::vector<std::string> texts;
  for (auto row : rows) texts.push_back(Source::label(row));
  return joined(texts, ", ");
}

}  // namespace

// The index keeps repeated words apart: word 3 with the text "plan." gives "W3_plan."
std::string Word::address() const { return "W" + formatInteger(index) + "_" + text; }

// The section index counts from zero, but the reason text counts from one, so section 0 is written
// as 1.
ClipCandidate Clip::candidate(std::int64_t section) const {
  return ClipCandidate::llm(id, start, end, std::nullopt,
                            std::string(reasonPrefix) + formatInteger(section + 1) + ".", quote, title);
}

Json Clip::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("opening", opening)
      .set("ending", ending)
      .set("title", title)
      .set("start", start)
      .set("end", end)
      .set("quote", quote)
      .take();
}

Clip Clip::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  // The values are listed in the order in which Clip declares its fields, and the keys must stay
  // the same as in toJson. Each one is read as required, so no field gets a default here.
  return Clip{reader.required<Uuid>("id"),        reader.required<std::string>("opening"),
              reader.required<std::string>("ending"), reader.required<std::string>("title"),
              reader.required<double>("start"),   reader.required<double>("end"),
              reader.required<std::string>("quote")};
}

const Row& Source::rowAt(std::int64_t row) const {
  // The index is signed, so a negative value is caught here before the cast to size_t would turn
  // it into a huge one.
  if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) {
    throw std::out_of_range("Row " + formatInteger(row) + " was asked for in a source of " +
                            formatInteger(static_cast<std::int64_t>(rows.size())) + " rows.");
  }
  return rows[static_cast<std::size_t>(row)];
}

const Word& Source::wordAt(std::int64_t word) const {
  if (word < 0 || word >= static_cast<std::int64_t>(words.size())) {
    throw std::out_of_range("Word " + formatInteger(word) + " was asked for in a source of " +
                            formatInteger(static_cast<std::int64_t>(words.size())) + " words.");
  }
  return words[static_cast<std::size_t>(word)];
}

std::optional<IndexRange> Source::wordRange(IndexRange range) const {
  // Checking both ends is enough to index directly in the loop, as the rows between them then
  // exist too. A reversed range of valid rows runs no iteration and gives nullopt.
  rowAt(range.lower);
  rowAt(range.upper);
  std::optional<IndexRange> result;
  for (auto row = range.lower; row <= range.upper; ++row) {
    const auto* unit = rows[static_cast<std::size_t>(row)].timed();
    if (unit == nullptr) continue;
    if (!result) {
      result = IndexRange{unit->first, unit->last};
    } else {
      result->lower = std::min(result->lower, unit->first);
      result->upper = std::max(result->upper, unit->last);
    }
  }
  return result;
}

// Grows the owned rows in two stages, first by time and then by the untimed lines tied to the
// units on display. The result always contains the owned rows.
IndexRange Source::displayedRows(IndexRange owned, const Parameters& parameters) const {
  // These lookups come before the order check, so a row outside the source is reported as such
  // even if the range is also reversed.
  const double start = rowAt(owned.lower).start;
  const double end = rowAt(owned.upper).end;
  if (owned.lower > owned.upper) {
    throw std::out_of_range("Rows " + formatInteger(owned.lower) + " through " + formatInteger(owned.upper) +
                            " are no range.");
  }
  const auto count = static_cast<std::int64_t>(rows.size());
  // The two time limits differ at the edge: a row that ends exactly where the leading context
  // begins stays out, while a row that starts exactly where the trailing context ends is included.
  // Each loop stops at the first row that fails its test.
  IndexRange shown = owned;
  while (shown.lower > 0 && start - parameters.leadingContextSeconds < rows[shown.lower - 1].end) --shown.lower;
  while (shown.upper + 1 < count && end + parameters.trailingContextSeconds >= rows[shown.upper + 1].start) {
    ++shown.upper;
  }
  // Repeats until a pass adds nothing, because a line pulled in from further away also brings in
  // the rows between, and those may have lines of their own. The range only grows, so the loop
  // comes to an end.
  for (;;) {
    IndexRange widened = shown;
    for (auto row = shown.lower; row <= shown.upper; ++row) {
      const auto context = contextForUnit.find(row);
      if (context == contextForUnit.end()) continue;
      for (auto line : context->second) {
        widened.lower = std::min(widened.lower, line);
        widened.upper = std::max(widened.upper, line);
      }
    }
    if (widened == shown) return shown;
    shown = widened;
  }
}

std::string Source::label(std::int64_t row) { return "U" + formatInteger(row); }

std::optional<double> Source::pauseBefore(std::int64_t row) const {
  const auto* unit = rowAt(row).timed();
  // Word 0 has no word before it, so a source that opens late shows no pause.
  if (unit == nullptr || unit->first <= 0) return std::nullopt;
  // Measured from the word before by index, whatever rows lie between. For words ending at 12.3
  // and starting at 15.0 this is 2.7 s.
  const double gap = wordAt(unit->first).start - wordAt(unit->first - 1).end;
  if (gap >= Parameters::unitPauseSeconds) return gap;
  return std::nullopt;
}

std::string Source::render(std::int64_t row, std::optional<std::int64_t> markBefore,
                           std::optional<std::int64_t> markAfter) const {
  const Row& unit = rowAt(row);
  // The marks reach timed rows only; the other two kinds have no word positions to mark. A row
  // that is neither timed nor untimed is a refused range.
  if (const auto* timed = unit.timed()) return renderTimed(row, *timed, markBefore, markAfter);
  if (const auto* untimed = unit.untimed()) return renderUntimed(row, unit, *untimed);
  return "UNSELECTABLE [" + label(row) + "] (the decoder refused this range)";
}

// Notes appear only where they apply, with the missing word clock always first. The segment's
// clock is printed only when it overlaps timed units.
std::string Source::renderUntimed(std::int64_t row, const Row& line, const Row::Untimed& untimed) const {
  std::vector<std::string> notes{"no word clock"};
  const auto& provenance = untimed.provenance;
  if (provenance.orderUncertain) {
    notes.push_back("spoken order uncertain; associated with " + labels(provenance.associatedUnits));
  }
  if (!provenance.overlapping.empty()) {
    notes.push_back("segment clock " + formatFixed(line.start, 3) + "\u2013" + formatFixed(line.end, 3) +
                    " s overlaps " + labels(provenance.overlapping));
  }
  return "UNTIMED [" + label(row) + "] " + line.speaker.value_or("unlabeled") + " (" + joined(notes, "; ") +
         "): " + untimed.text;
}

std::string Source::renderTimed(std::int64_t row, const Row::Timed& unit, std::optional<std::int64_t> markBefore,
                                std::optional<std::int64_t> markAfter) const {
  std::vector<std::string> tokens{"[" + label(row) + "]"};
  if (const auto gap = pauseBefore(row)) tokens.push_back("(after " + formatFixed(*gap, 1) + " s without timed words)");
  // Looks back to the nearest timed row, skipping untimed and refused ones, and lets that row
  // alone decide. The break keeps an older unit cut by length from being named.
  for (auto before = row - 1; before >= 0; --before) {
    const Row& previous = rows[static_cast<std::size_t>(before)];
    if (previous.timed() == nullptr) continue;
    if (previous.closure == Row::Closure::lengthLimit) tokens.push_back("(continued from " + label(before) + ")");
    break;
  }
  std::string lastVoice;
  for (auto index = unit.first; index <= unit.last; ++index) {
    const Word& word = wordAt(index);
    // voices runs parallel to words, one entry for each; at() throws should it be shorter.
    const std::string voice = voices.at(static_cast<std::size_t>(index)).value_or("unlabeled");
    // The first word gets a speaker label even when the row before had the same voice, so a line
    // can be read by itself.
    const bool needsSpeaker = index == unit.first || voice != lastVoice;
    if (needsSpeaker) {
      tokens.push_back("[" + voice + "]");
      lastVoice = voice;
    }
    // A continuation piece is glued to the token before it, so "15" and ".5" give "15.5". At the
    // start of a row or after a change of voice that token would be the speaker label, so the
    // piece then becomes a token of its own.
    if (index != unit.first && !needsSpeaker && TranscriptWord::continuesPreviousWord(word.text)) {
      tokens.back() += word.text;
    } else {
      // An empty optional equals no index, so without marks neither symbol is added.
      if (markBefore == index) tokens.push_back("\u25B6");
      tokens.push_back(word.text);
    }
    if (markAfter == index) tokens.push_back("\u25A0");
  }
  // Names the next timed row, the one whose line says "continued from". If no timed row follows,
  // the note is left out.
  if (rowAt(row).closure == Row::Closure::lengthLimit) {
    for (auto next = row + 1; next < static_cast<std::int64_t>(rows.size()); ++next) {
      if (rows[static_cast<std::size_t>(next)].timed() == nullptr) continue;
      tokens.push_back("(display limit: continues in " + label(next) + ")");
      break;
    }
  }
  return joined(tokens, " ");
}

std::string Source::rendered() const {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (std::size_t row = 0; row < rows.size(); ++row) lines.push_back(render(static_cast<std::int64_t>(row)));
  return joined(lines, "\n");
}

std::string Source::clock(double seconds) {
  // Has to come first, since neither the floor nor the cast below gives a usable number for NaN or
  // infinity.
  if (!std::isfinite(seconds)) return "-:--:--";
  double whole = std::floor(seconds);
  if (whole < 0) whole = 0;
  // Past 2^62 s the hour count no longer matters to anyone; keep it defined.
  constexpr double limit = 4611686018427387904.0;
  const auto total = static_cast<std::int64_t>(whole < limit ? whole : limit);
  // Hours are not wrapped or capped at two digits. For 3725 this gives 3725 / 3600 = 1, 62 % 60 =
  // 2 and 3725 % 60 = 5, so "1:02:05".
  return formatInteger(total / 3600) + ":" + formatZeroPadded(total / 60 % 60, 2) + ":" + formatZeroPadded(total % 60, 2);
}

SpeakerNames speakerNames(const std::vector<Speaker>& deliveredSpeakers, const std::vector<Person>& people) {
  const auto named = SpeakerNaming::nameByID(deliveredSpeakers, people);
  SpeakerNames names;
  // nameByID keeps the last speaker of a key, and so does this map.
  for (const auto& speaker : deliveredSpeakers) {
    const auto trimmed = unicode_text::trimmedWhitespace(named.at(speaker.id));
    // The fallback is the display name as delivered, not trimmed, and it is used when the chosen
    // name is blank.
    names[speaker.id] = trimmed.empty() ? speaker.displayName : std::string(trimmed);
  }
  return names;
}

std::vector<std::string> spokenTokens(std::string_view text) {
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Lowercased as a whole before the split. The root locale keeps the result the same whatever
  // language the machine is set to.
  lowered.toLower(icu::Locale::getRoot());
  std::vector<std::string> tokens;
  icu::UnicodeString run;
  auto flush = [&] {
    // An empty run adds no token, so several separators in a row, or text made only of them, leave
    // no empty strings behind.
    if (run.isEmpty()) return;
    std::string token;
    run.toUTF8String(token);
    tokens.push_back(std::move(token));
    run.remove();
  };
  for (int32_t index = 0; index < lowered.length();) {
    // Steps by code point, not by UTF-16 unit: U16_LENGTH is 2 for a character outside the basic
    // plane, so a surrogate pair is never split.
    const UChar32 scalar = lowered.char32At(index);
    if (unicode_text::isAlphanumeric(static_cast<char32_t>(scalar))) {
      run.append(scalar);
    } else {
      flush();
    }
    index += U16_LENGTH(scalar);
  }
  // The last token has no separator after it, so without this call the "t" of "Don't" would be
  // lost.
  flush();
  return tokens;
}

}  // namespace dedava::TranscriptReader
