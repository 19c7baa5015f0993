// Puts a diarization's speaker turns onto a transcript. Every word votes for
// the speaker whose turns overlap it most; a segment whose words vote for two
// or more speakers is cut at the speaker changes, after short or unplaceable
// runs have been folded into their neighbours. Each resulting segment gets a
// speaker id and a confidence, or neither when no speaker can be decided
// (no turns, no overlap, an exact tie). Pure functions; nothing is thrown.
#pragma once

#include "transcript/transcript.h"
#include "transcription/speaker_turn.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

struct SpeakerAssigner {
  // One piece of a segment, and the speaker its words voted for (absent: the
  // piece is labelled by the overlap of its whole span).
  struct Piece {
    TranscriptSegment segment;
    std::optional<std::string> wordVote;
    bool operator==(const Piece&) const = default;
  };

  // The transcript with its segments split and labelled anew, in
  // chronological order, coverage recomputed.
  static Transcript assignTranscript(const Transcript& transcript, const std::vector<SpeakerTurn>& turns);
  // The segment labelled by the overlap of its voting span.
  static TranscriptSegment assign(const TranscriptSegment& segment, const std::vector<SpeakerTurn>& turns);
  // Segments cut at speaker changes; when any was cut, every piece's id is
  // renumbered from 0 in order.
  static std::vector<Piece> splitSegmentsOnSpeakerTurns(const std::vector<TranscriptSegment>& segments,
                                                        const std::vector<SpeakerTurn>& turns);

  // Runs shorter than this (or of one word) fold into a neighbour they run into.
  static constexpr double inseparableSpanSeconds = 0.5;
  // Two runs at most this far apart run into each other.
  static constexpr double runIntoGapSeconds = 0.2;

 private:
  struct WordBucket {
    std::optional<std::string> speakerId;
    std::vector<TranscriptWord> words;
    std::vector<TranscriptWord> clocks;  // parallel to words
  };
  using Overlaps = std::map<std::string, double>;

  static std::vector<Piece> split(const TranscriptSegment& segment, const std::vector<SpeakerTurn>& turns);
  static std::vector<TranscriptWord> votingClocks(const std::vector<TranscriptWord>& words);
  static Overlaps overlapBySpeaker(double start, double end, const std::vector<SpeakerTurn>& turns);
  static std::optional<std::string> bestSpeaker(const TranscriptWord& clock, const std::vector<SpeakerTurn>& turns);
  static std::optional<std::pair<std::string, double>> unambiguousMaximum(const Overlaps& overlaps);
  static double wordOverlapShare(std::string_view speakerId, const std::vector<TranscriptWord>& words,
                                 const std::vector<SpeakerTurn>& turns);
  static void absorbInseparablePieces(std::vector<WordBucket>& buckets);
  static void joinUnclaimedWords(std::vector<WordBucket>& buckets);
  static std::vector<std::string> splitTexts(const std::vector<WordBucket>& buckets, std::string_view text);
  static std::optional<std::vector<std::pair<std::size_t, std::size_t>>> wordRanges(
      const std::vector<TranscriptWord>& words, std::string_view text);
};

}  // namespace dedava
