/*
 * Selects the speech that falls in a time range and renders it as speaker-tagged text. A segment's
 * words pass through timedWords, get one instant each and are tested against the range; speech
 * gathers the results into pieces, which taggedText prints. Segments without usable word timing
 * take a separate path and are kept whole or left out. Word indices in a piece refer to the
 * segment's full word list, not to the filtered one, so the two numberings must not be mixed.
 */
#include "transcript/clip_text.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"

#include <algorithm>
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
    // Blank words are skipped before the time check, so bad times on them do no harm, whereas one
    // bad time on a word with text makes the whole segment untimed.
    if (text.empty()) continue;
    if (!std::isfinite(word.start) || !std::isfinite(word.end) || word.start < 0 || word.start > word.end) {
      return std::nullopt;
    }
    kept.push_back({index, TranscriptWord{word.start, word.end, std::string(text), std::nullopt}});
  }
  // Words that all sit at one moment, such as 5.0 to 5.0, carry no usable timing and are refused
  // here.
  if (kept.empty() || !(kept.front().word.start < kept.back().word.end)) return std::nullopt;
  return kept;
}

// Words without extent borrow an instant so that they stay with a neighbour when a range is cut.
// For words at 1-2, 2-2, 3-5 and 5-5 the instants are 1.5, 4, 4 and 4: the second looks ahead, the
// last looks back.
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
      // Reached when no word in the list has extent.
      instants[i] = midpoint(words[i]);
    }
  }
  return instants;
}

std::vector<bool> DezuzaClipText::included(const std::vector<TranscriptWord>& words, double start, double end) {
  std::vector<bool> result;
  result.reserve(words.size());
  // The half-open test gives an instant of 4 to the range from 4 to 8 and not to the one from 0 to
  // 4, so adjoining ranges do not both claim it.
  for (double instant : membershipInstants(words)) result.push_back(start <= instant && instant < end);
  return result;
}

std::vector<DezuzaClipText::Piece> DezuzaClipText::speech(const Transcript& transcript, double start, double end) {
  std::vector<Piece> pieces;
  const auto& segments = transcript.segments();
  for (std::size_t position = 0; position < segments.size(); ++position) {
    const TranscriptSegment& segment = segments[position];
    // A coarse filter that includes both edges; the exact half-open tests follow. A segment with a
    // NaN time fails it.
    if (!(start <= segment.end && segment.start <= end)) continue;
    if (auto timed = timedWords(segment)) {
      const std::vector<bool> inRange = included(wordsOf(*timed), start, end);
      std::vector<std::size_t> indices;
      for (std::size_t k = 0; k < timed->size(); ++k) {
        // k counts the non-blank words, while the stored index points into the segment's own list.
        if (inRange[k]) indices.push_back((*timed)[k].index);
      }
      if (indices.empty()) continue;
      // Comparing with the first and last timed words means that a blank word at either edge of
      // the segment does not count as a cut.
      pieces.push_back({position, indices, indices.front() != timed->front().index,
                        indices.back() != timed->back().index});
      continue;
    }
    // An end before the start is read as zero length, so a segment from 8 to 6 has its middle at
    // 8.
    const double middle = (segment.start + std::max(segment.start, segment.end)) * 0.5;
    if (!(start <= middle && middle < end)) continue;
    if (unicode_text::trimmedWhitespace(segment.text).empty()) continue;
    // Tested last because it walks the transcript's other segments and extracts their words again.
    if (!untimedOrderIsDefinite(position, transcript)) continue;
    pieces.push_back({position, std::nullopt, false, false});
  }
  return pieces;
}

bool DezuzaClipText::untimedOrderIsDefinite(std::size_t segment, const Transcript& transcript) {
  const auto& segments = transcript.segments();
  const TranscriptSegment& untimed = segments.at(segment);
  const double s = untimed.start;
  const double c = std::max(untimed.start, untimed.end);

  // Looks back to the nearest segment with timed words and stops there; untimed ones in between
  // are passed over. The loop after it does the same forwards.
  for (std::size_t i = segment; i-- > 0;) {
    if (auto timed = timedWords(segments[i])) {
      if (timed->back().word.end > s) return false;
      break;
    }
  }
  for (std::size_t i = segment + 1; i < segments.size(); ++i) {
    if (auto timed = timedWords(segments[i])) {
      if (timed->front().word.start < c) return false;
      break;
    }
  }
  // Overlap with any timed word anywhere, compared at 32-bit precision so
  // times that differ only by rounding noise do not count as overlapping.
  const float s32 = static_cast<float>(s);
  const float c32 = static_cast<float>(c);
  for (const TranscriptSegment& other : segments) {
    auto timed = timedWords(other);
    if (!timed) continue;
    for (const TimedWord& entry : *timed) {
      const float wordStart = static_cast<float>(entry.word.start);
      const float wordEnd = static_cast<float>(std::max(entry.word.start, entry.word.end));
      if (s32 < c32) {
        // Touching is not overlapping: a segment from 4 to 6 beside a word from 6 to 7 gives max 6
        // and min 6, which passes. A segment of zero length conflicts only when it falls strictly
        // inside a word.
        if (std::max(s32, wordStart) < std::min(wordEnd, c32)) return false;
      } else if (wordStart < s32 && s32 < wordEnd) {
        return false;
      }
    }
  }
  return true;
}

std::string DezuzaClipText::taggedText(const Transcript& transcript,
                                       const std::unordered_map<std::string, std::string>& nameByID, double start,
                                       double end) {
  const std::vector<Piece> pieces = speech(transcript, start, end);
  if (pieces.empty()) return {};
  std::vector<std::string> parts;
  std::optional<std::string> previousSpeaker;
  for (const Piece& piece : pieces) {
    const TranscriptSegment& segment = transcript.segments()[piece.segment];
    std::string text;
    if (piece.words) {
      std::vector<std::string_view> texts;
      for (std::size_t index : *piece.words) texts.push_back(unicode_text::trimmedBlanks((*segment.words)[index].text));
      text = TranscriptWord::spokenText(texts);
    } else {
      text = std::string(unicode_text::trimmedWhitespace(segment.text));
    }
    if (segment.speakerId && segment.speakerId != previousSpeaker) {
      auto name = nameByID.find(*segment.speakerId);
      parts.push_back("[" + (name != nameByID.end() ? name->second : *segment.speakerId) + "]");
    }
    // Stored even when the segment has no speaker, so a speaker who resumes after an unattributed
    // segment is tagged again.
    previousSpeaker = segment.speakerId;
    parts.push_back(std::move(text));
  }
  std::string joinedText = joined(parts, " ");
  // Just the outer edges of the whole clip are marked; cut flags on pieces in between add nothing
  // to the text.
  if (pieces.front().cutAtHead) joinedText = "\u2026" + joinedText;
  if (pieces.back().cutAtTail) joinedText += "\u2026";
  return joinedText;
}

}  // namespace dedava
