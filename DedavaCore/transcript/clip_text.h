// Which words of a transcript a clip's time range holds. Every word stands for
// one instant (its midpoint); a word belongs to a range when its instant lies
// inside it, so neighbouring ranges never share or lose a word.
#pragma once

#include "transcript/transcript.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dedava {

struct DezuzaClipText {
  // A non-blank word of a segment (text trimmed, probability dropped) with its
  // index in the segment's word list.
  struct TimedWord {
    std::size_t index = 0;
    TranscriptWord word;
    bool operator==(const TimedWord&) const = default;
  };

  // The spoken part of one segment inside a range.
  struct Piece {
    std::size_t segment = 0;  // position in the transcript's segment list
    // Indices of the included words, ascending; none for a segment without
    // usable word timing, which is taken whole.
    std::optional<std::vector<std::size_t>> words;
    bool cutAtHead = false;  // the first included word is not the first timed word
    bool cutAtTail = false;  // the last included word is not the last timed word
    bool operator==(const Piece&) const = default;
  };

  // The segment's non-blank words when their timing is usable: every start and
  // end finite, no negative start, no start after its end, and the first start
  // before the last end. None otherwise (also with no non-blank word).
  static std::optional<std::vector<TimedWord>> timedWords(const TranscriptSegment& segment);

  // One instant per word: its midpoint when start < end; else the midpoint of
  // the nearest later word with start < end, else of the nearest earlier one,
  // else its own midpoint.
  static std::vector<double> membershipInstants(const std::vector<TranscriptWord>& words);

  // Whether each word's instant lies in [start, end).
  static std::vector<bool> included(const std::vector<TranscriptWord>& words, double start, double end);

  // The spoken pieces of [start, end), in segment order. A segment with word
  // timing contributes the words whose instants lie in the range; one without
  // is taken whole when its midpoint lies in the range, its text is not blank
  // and its place among the timed words is unambiguous. Two ranges hold the
  // same speech when their pieces are equal.
  static std::vector<Piece> speech(const Transcript& transcript, double start, double end);

  // Whether an untimed segment's place among the transcript's timed words is
  // unambiguous: it overlaps no timed word, and its timed neighbours end
  // before it starts and start after it ends. `segment` must be a valid index.
  static bool untimedOrderIsDefinite(std::size_t segment, const Transcript& transcript);

  // The clip's text as the clip-ordering prompt reads it: every change of
  // speaker tagged "[Name]" (the name from `nameByID`, which callers take from
  // SpeakerNaming::nameByID, else the identifier), with "…" where the range
  // cuts into a segment. Empty when the range holds no speech.
  static std::string taggedText(const Transcript& transcript,
                                const std::unordered_map<std::string, std::string>& nameByID, double start,
                                double end);
};

}  // namespace dedava
