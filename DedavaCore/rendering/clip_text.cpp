/*
 * Decides which words of a transcript a cut from start to end takes in. Each segment is first
 * tried word by word: its words are checked, each gets one instant, and a word belongs where that
 * instant falls. A segment without usable word times is taken or left whole by its own span.
 */
#include "rendering/clip_text.h"

#include "transcript/unicode_text.h"

#include <cmath>

namespace dedava {
namespace {

bool hasExtent(const TranscriptWord& word) { return word.start < word.end; }
double midpoint(const TranscriptWord& word) { return (word.start + word.end) / 2; }

std::vector<TranscriptWord> wordsOf(const std::vector<DezuzaClipText::TimedWord>& timed) {
  std::vector<TranscriptWord> words;
  words.reserve(timed.size());
  for (const auto& entry : timed) words.push_back(entry.word);
  return words;
}

}  // namespace

std::optional<std::vector<DezuzaClipText::TimedWord>> DezuzaClipText::timedWords(const TranscriptSegment& segment) {
  if (!segment.words || segment.words->empty()) return std::nullopt;
  std::vector<TimedWord> kept;
  for (std::size_t index = 0; index < segment.words->size(); ++index) {
    const TranscriptWord& word = (*segment.words)[index];
    const std::string_view text = unicode_text::trimmedWhitespace(word.text);
    // Blank words are dropped before their times are checked, so a bad time on one does no harm;
    // on a word with text it rejects the whole segment.
    if (text.empty()) continue;
    if (!std::isfinite(word.start) || !std::isfinite(word.end) || word.start < 0 || word.start > word.end) {
      return std::nullopt;
    }
    // The index is the position in the segment's own list, which the dropped blanks would
    // otherwise shift.
    kept.push_back({index, TranscriptWord{word.start, word.end, std::string(text), std::nullopt}});
  }
  if (kept.empty() || !(kept.front().word.start < kept.back().word.end)) return std::nullopt;
  return kept;
}

// A word of no length borrows the midpoint of the next word with extent, else of the one before,
// so both fall on the same side of a cut: 1.0–1.0 followed by 1.0–2.0 gives 1.5 twice.
std::vector<double> DezuzaClipText::membershipInstants(const std::vector<TranscriptWord>& words) {
  const std::size_t n = words.size();
  // The nearest word with extent at or after each position, found from the back.
  std::vector<std::optional<std::size_t>> nextWithExtent(n);
  std::optional<std::size_t> following;
  for (std::size_t i = n; i-- > 0;) {
    if (hasExtent(words[i])) following = i;
    nextWithExtent[i] = following;
  }
  std::vector<double> instants(n);
  std::optional<std::size_t> preceding;
  for (std::size_t i = 0; i < n; ++i) {
    if (hasExtent(words[i])) {
      instants[i] = midpoint(words[i]);
      preceding = i;
    } else if (nextWithExtent[i]) {
      instants[i] = midpoint(words[*nextWithExtent[i]]);
    } else if (preceding) {
      instants[i] = midpoint(words[*preceding]);
    } else {
      instants[i] = midpoint(words[i]);
    }
  }
  return instants;
}

std::vector<bool> DezuzaClipText::included(const std::vector<TranscriptWord>& words, double start, double end) {
  std::vector<bool> result;
  result.reserve(words.size());
  // The end is exclusive, so a word at 5.0 goes to the cut 5–8 and not to 2–5.
  for (double instant : membershipInstants(words)) result.push_back(start <= instant && instant < end);
  return result;
}

std::vector<DezuzaClipText::Piece> DezuzaClipText::speech(const Transcript& transcript, double start, double end) {
  std::vector<Piece> pieces;
  for (const TranscriptSegment& segment : transcript.segments()) {
    if (auto timed = timedWords(segment)) {
      const std::vector<bool> inRange = included(wordsOf(*timed), start, end);
      std::vector<std::size_t> indices;
      for (std::size_t k = 0; k < timed->size(); ++k) {
        if (inRange[k]) indices.push_back((*timed)[k].index);
      }
      if (indices.empty()) continue;
      pieces.push_back({segment, indices, !inRange.front(), !inRange.back()});
      continue;
    }
    if (unicode_text::trimmedWhitespace(segment.text).empty()) continue;
    const bool overlaps = segment.start < end && start < segment.end;
    const bool startsInside = start <= segment.start && segment.start < end;  // also a segment of no length
    if (!overlaps && !startsInside) continue;
    // Without word times the piece has no indices; a segment 4–9 in the cut 5–8 sets both flags.
    pieces.push_back({segment, std::nullopt, start > segment.start, end < segment.end});
  }
  return pieces;
}

}  // namespace dedava
