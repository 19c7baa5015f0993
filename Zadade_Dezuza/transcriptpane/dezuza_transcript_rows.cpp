/*
 * Flattens a transcript's display rows into one list of entries and works out the texts, colours
 * and marks those entries show. entries() walks the rows in order and passes each sentence row to
 * appendLineEntries, which looks the line up in the derived maps by its index and adds its pieces
 * with the headers and markers around them; an evidence row becomes a single entry. The remaining
 * functions compute from their arguments alone and keep no state, so highlightedText can be asked
 * again with a new playhead or query while the entries stay as they are.
 */
#include "transcriptpane/dezuza_transcript_rows.h"

#include "foundation/format.h"
#include "look/time_formatting.h"
#include "transcript/timecode.h"
#include "transcriptpane/transcript_search_query.h"

#include <cmath>

namespace dedava::dezuza {

// ---- entries -------------------------------------------------------------------

namespace {

using Entry = DezuzaTranscriptListEntry;

// The order of the pushes here is the order on screen: headers, start marker, piece, end marker,
// repeated for each piece. Every entry carries the same rowId, and the entries of one line must
// stay adjacent because the list model looks them up as one run.
void appendLineEntries(const TranscriptLine& line, const DezuzaTranscriptInclusion& inclusion,
                       const DezuzaTranscriptDerivedMaps& maps, const SpeakerNames& speakerNames,
                       std::vector<Entry>& entries) {
  const std::string rowId = "s" + formatInteger(line.index);
  const std::vector<DezuzaTranscriptRowPart> parts = DezuzaTranscriptRowPart::parts(line, inclusion);
  const auto openRail = maps.openRail.find(line.index);
  const std::optional<DezuzaTranscriptRowRail> open =
      openRail != maps.openRail.end() ? std::optional(openRail->second) : std::nullopt;
  const auto otherRail = maps.otherRails.find(line.index);
  const std::optional<DezuzaTranscriptRowRail> other =
      otherRail != maps.otherRails.end() ? std::optional(otherRail->second) : std::nullopt;
  const auto headers = maps.regionHeaders.find(line.index);

  // The open clip's header sits above its first piece in the clip.
  int startOrdinal = 0;
  // With pieces 0 (outside), 1 (in the clip) and 2 (outside), startOrdinal becomes 1, so the open
  // clip's header lands directly above its first words. It stays 0 when the clip does not start in
  // this line.
  if (open && open->isStart) {
    for (const auto& part : parts) {
      if (part.inClip) {
        startOrdinal = part.ordinal;
        break;
      }
    }
  }
  auto marker = [&](Entry::Kind kind, const DezuzaTranscriptRowPart& part, const char* suffix) {
    Entry entry;
    entry.kind = kind;
    entry.rowId = rowId;
    entry.id = part.id() + suffix;
    entry.lineIndex = line.index;
    entries.push_back(std::move(entry));
  };
  for (const auto& part : parts) {
    if (headers != maps.regionHeaders.end()) {
      for (const auto& mark : headers->second) {
        // Each header matches exactly one ordinal, which keeps a line split into several pieces
        // from repeating it.
        if (part.ordinal != (mark.isSelected ? startOrdinal : 0)) continue;
        Entry entry;
        entry.kind = Entry::Kind::regionHeader;
        entry.rowId = rowId;
        entry.id = part.id() + ".header." + mark.id.text();
        entry.lineIndex = line.index;
        entry.mark = mark;
        entries.push_back(std::move(entry));
      }
    }
    if (open && open->isStart && part.inClip) marker(Entry::Kind::openClipStart, part, ".start");

    Entry piece;
    piece.kind = Entry::Kind::linePiece;
    piece.rowId = rowId;
    piece.id = part.id();
    piece.lineIndex = line.index;
    // Only the first piece may name the speaker, so a split line shows the name once.
    if (part.ordinal == 0 && maps.speakerLabelRows.count(line.index) > 0) {
      piece.speakerLabel = DezuzaTranscriptPaneModel::speakerLabel(line, speakerNames);
    }
    // A piece outside the clip takes the other region's rail even when the line has an open rail;
    // with neither, the rail stays empty.
    piece.rail = part.inClip && open ? open : other;
    piece.part = part;
    entries.push_back(std::move(piece));

    if (open && open->isEnd && part.inClip) marker(Entry::Kind::openClipEnd, part, ".end");
  }
}

// UTF-16 units of valid UTF-8 text: one per scalar, two from U+10000 on.
int utf16Length(std::string_view text) {
  // Continuation bytes (10xxxxxx) add nothing. An "a" followed by an emoji of four bytes gives 1 +
  // 2 = 3 units from 5 bytes.
  int units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte
    if (byte >= 0xF0) ++units;           // a four-byte sequence: a surrogate pair
  }
  return units;
}

// The clock text of a start, floored to whole seconds after adding 1 ms.
std::string flooredClock(double start) {
  // NaN and infinity have to leave before the arithmetic, since neither max nor floor would turn
  // them into a usable number. The added millisecond absorbs rounding just below a whole second:
  // 12.9995 becomes 13.0005 and shows as 13 s, while 12.9 still shows as 12 s.
  if (!std::isfinite(start)) return Timecode::compact(0);
  return Timecode::compact(std::floor(std::max(start, 0.0) + 0.001));
}

}  // namespace

std::vector<DezuzaTranscriptListEntry> DezuzaTranscriptListEntry::entries(
    const std::vector<DezuzaTranscriptDisplayRow>& rows, const DezuzaTranscriptInclusion& inclusion,
    const DezuzaTranscriptDerivedMaps& maps, const SpeakerNames& speakerNames) {
  std::vector<Entry> entries;
  // Only a starting size: a sentence row can add several entries.
  entries.reserve(rows.size());
  for (const auto& row : rows) {
    if (const TranscriptLine* line = row.sentence()) {
      appendLineEntries(*line, inclusion, maps, speakerNames, entries);
      continue;
    }
    Entry entry;
    entry.kind = Kind::evidence;
    entry.rowId = row.id();
    // An evidence row has a single entry, so its row identity is already unique; lineIndex keeps
    // its default of -1.
    entry.id = entry.rowId;
    entry.evidenceStart = row.start();
    entry.evidenceSummary = row.evidenceSummary();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// ---- row texts -------------------------------------------------------------------

std::string DezuzaTranscriptRowTexts::timeColumn(double start) { return flooredClock(start); }

// Spans are pushed as words outside the clip, then search matches, then the active word, because
// later spans win when drawn. For a line with words the text is rebuilt from them instead of taken
// from line.text, so the offsets fit the returned text by construction.
DezuzaTranscriptHighlightedText DezuzaTranscriptRowTexts::highlightedText(
    const TranscriptLine& line, const DezuzaTranscriptInclusion& inclusion,
    const DezuzaTranscriptRowDecoration& decoration) {
  using Mark = DezuzaTranscriptHighlightedText::Mark;
  DezuzaTranscriptHighlightedText result;
  std::optional<DezuzaTranscriptHighlightedText::Span> activeWord;
  if (!line.words.empty()) {
    const std::vector<bool> inside = inclusion.contains(line);
    int length = 0;
    std::string_view previous;
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      const TranscriptWord& word = line.words[i];
      // An empty word adds neither text nor separator and leaves `previous` alone, so the next
      // separator is chosen between two words that are shown. The index still advances, keeping
      // inside[i] in step with line.words.
      if (word.text.empty()) continue;
      if (!previous.empty()) {
        const std::string_view separator = TranscriptWord::separator(previous, word.text);
        result.text += separator;
        length += utf16Length(separator);
      }
      // The separator is already counted in `length`, so the span covers the word alone. For "Hi"
      // and "there" joined by one space, the second span starts at 3 and is 5 long.
      const DezuzaTranscriptHighlightedText::Span span{length, utf16Length(word.text), Mark::outsideClip};
      result.text += word.text;
      length += span.length;
      previous = word.text;
      if (!inside[i]) result.spans.push_back(span);
      // The last word whose span holds the playhead is the active one.
      if (decoration.playhead && word.start <= *decoration.playhead && *decoration.playhead < word.end) {
        activeWord = span;
      }
    }
  } else {
    result.text = line.text;
    // Without word times the line can't be split, so it is marked as a whole, and only if the clip
    // plays none of it.
    if (!inclusion.playsAnyOf(line)) result.spans.push_back({0, utf16Length(line.text), Mark::outsideClip});
  }

  if (decoration.matchQuery) {
    // The search runs on the built text, since its byte offsets must index that string. They are
    // then converted to UTF-16: in "é no" the match "no" covers bytes 3 to 5 and becomes start 2,
    // length 2.
    for (const auto& found : TranscriptSearchQuery(*decoration.matchQuery).occurrencesIn(result.text)) {
      const std::string_view text(result.text);
      result.spans.push_back({utf16Length(text.substr(0, found.byteStart)),
                              utf16Length(text.substr(found.byteStart, found.byteEnd - found.byteStart)),
                              Mark::searchMatch});
    }
  }

  if (activeWord) {
    const double playhead = *decoration.playhead;
    // While paused, the word is marked only strictly inside the clip and short of the margin. For
    // a clip from 10 to 20 s, a playhead at 19.9 marks its word, but 10.0 and 19.97 do not. While
    // playing, the clip range doesn't matter.
    const bool insideClip = playhead > inclusion.start && playhead < inclusion.end - pausedPlayheadEndMarginSeconds;
    if (decoration.isPlaying || insideClip) {
      activeWord->mark = decoration.isPlaying ? Mark::playingWord : Mark::pausedWord;
      result.spans.push_back(*activeWord);
    }
  }
  return result;
}

// The order of the tests is the priority: a matching line in the clip shows the yellow of the
// match, not the accent tint.
std::optional<ColorRef> DezuzaTranscriptRowTexts::background(const TranscriptLine& line,
                                                             const DezuzaTranscriptInclusion& inclusion,
                                                             const DezuzaTranscriptRowDecoration& decoration) {
  if (decoration.isCurrentMatch) return ColorRef{ThemeColor::yellow, 0.30};
  if (decoration.matchQuery) return ColorRef{ThemeColor::yellow, 0.12};
  if (inclusion.playsAnyOf(line)) return ColorRef{ThemeColor::accent, 0.09};
  return std::nullopt;
}

ColorRef DezuzaTranscriptRowTexts::markColor(DezuzaTranscriptHighlightedText::Mark mark) {
  using Mark = DezuzaTranscriptHighlightedText::Mark;
  switch (mark) {
    case Mark::outsideClip: return {ThemeColor::secondaryLabel};
    case Mark::searchMatch: return {ThemeColor::yellow, 0.45};
    case Mark::playingWord: return {ThemeColor::accent, 0.35};
    // Leaves the switch for the final return, so the function returns a colour on every path.
    case Mark::pausedWord: break;
  }
  return {ThemeColor::accent};
}

ColorRef DezuzaTranscriptRowTexts::railColor(DezuzaTranscriptRowRail::Tone tone) {
  return tone == DezuzaTranscriptRowRail::Tone::open ? ColorRef{ThemeColor::accent} : otherRailColor;
}

std::string DezuzaTranscriptRowTexts::lineIdentifier(const TranscriptLine& line) {
  return "dezuza.transcript.line." + formatInteger(line.index) + "." + formatShortestDecimal(line.start);
}

// Speaks the whole line, even when the entry is one piece of it. With a label reading "Ana" and a
// start of 12.4 s it begins "Ana, 0:12, "; without a label it begins with the time.
std::string DezuzaTranscriptRowTexts::lineAccessibleLabel(
    const std::optional<DezuzaTranscriptSpeakerLabel>& speakerLabel, const TranscriptLine& line) {
  std::string label = speakerLabel ? speakerLabel->text() + ", " : std::string();
  return label + timeColumn(line.start) + ", " + line.text;
}

std::string DezuzaTranscriptRowTexts::evidenceAccessibleLabel(double start, const std::string& summary) {
  return timeColumn(start) + ", " + summary;
}

std::string DezuzaTranscriptRowTexts::regionHeaderIdentifier(const DezuzaTranscriptRegionMark& mark) {
  return "dezuza.transcript.regionHeader." + formatInteger(mark.rank);
}

std::string DezuzaTranscriptRowTexts::regionBadge(const DezuzaTranscriptRegionMark& mark) {
  return "#" + formatInteger(mark.rank);
}

std::string DezuzaTranscriptRowTexts::regionTimes(const DezuzaTranscriptRegionMark& mark) {
  return TimeFormatting::range(mark.start, mark.end) + " \u00B7 " + TimeFormatting::length(mark.end - mark.start);
}

std::string DezuzaTranscriptRowTexts::regionTrailing(const DezuzaTranscriptRegionMark& mark) {
  return mark.isSelected ? "this clip" : "open";
}

std::string DezuzaTranscriptRowTexts::regionHelp(const DezuzaTranscriptRegionMark& mark) {
  if (mark.isSelected) return "The clip you have open. Click to jump to its start.";
  return "Clip #" + formatInteger(mark.rank) + " starts here. Click to open it.";
}

// Uses the same two colours as railColor; change both together to keep headers and rails matching.
ColorRef DezuzaTranscriptRowTexts::regionColor(const DezuzaTranscriptRegionMark& mark) {
  return mark.isSelected ? ColorRef{ThemeColor::accent} : otherRailColor;
}

std::string DezuzaTranscriptRowTexts::openClipEdgeLabel(const std::string& openClipName, bool isStart) {
  return openClipName + (isStart ? " starts" : " ends");
}

// The time comes from the inclusion, not from a region mark, so it follows the clip range passed
// in.
std::string DezuzaTranscriptRowTexts::openClipEdgeTime(const DezuzaTranscriptInclusion& inclusion, bool isStart) {
  return TimeFormatting::preciseTimestamp(isStart ? inclusion.start : inclusion.end);
}

std::string DezuzaTranscriptRowTexts::openClipEdgeIdentifier(bool isStart) {
  return isStart ? "dezuza.transcript.openClipStart" : "dezuza.transcript.openClipEnd";
}

}  // namespace dedava::dezuza
