// The lines of the transcript pane and the pure rules that work on them:
// starting or ending the clip at a line (snapped to its words, padded after
// the last word, never shorter than 0.1 s), why a line can't carry a clip
// edge, search, the line at a playback time, and part of a line. Keeps no
// state and changes nothing.
#pragma once

#include "transcript/transcript.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaTranscriptAnchor {
  DezuzaTranscriptAnchor() = delete;

  static constexpr double minimumClipSeconds = 0.1;

  // One line: a sentence unit of the transcript.
  struct Sentence {
    int index = 0;  // position in the line list, and the line's identity
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<std::string> speakerId;
    std::vector<TranscriptWord> words;
    std::vector<double> wordInstants;
    // The whole transcript the line came from, shared by every line of it;
    // used to find where the speech after the line begins.
    std::shared_ptr<const Transcript> tailPadTranscript;
    bool isUntimed = false;

    int id() const { return index; }

    // The stored instants when there is one per word, else the membership
    // instants of the words.
    std::vector<double> effectiveWordInstants() const;

    // Why no clip edge can be placed on this line; none when one can.
    std::optional<std::string> cutAnchorRefusal(double sourceDuration) const;

    // The words lo..<hi as a line of their own, from `newStart` to `newEnd`.
    // Both ends are clamped to the word count (and lo to hi).
    Sentence slice(double newStart, double newEnd, std::size_t lo, std::size_t hi) const;

    // Index, times, text, speaker, words and effective instants; neither the
    // transcript nor isUntimed takes part.
    bool operator==(const Sentence& other) const;
  };

  struct Range {
    double start = 0;
    double end = 0;
    bool operator==(const Range&) const = default;
  };

  static constexpr std::string_view untimedRefusal =
      "This line has no word timing, so a clip can't start or end on it. Choose a timed line next to it.";
  static constexpr std::string_view lengthlessRefusal =
      "This line has no length of its own; its words play with the line next to it. Choose that line.";
  static constexpr std::string_view pastEndRefusal = "This line is past the end of the media.";

  // The transcript's lines in order, each sharing one copy of the transcript.
  static std::vector<Sentence> sentences(const Transcript& transcript);
  static std::vector<Sentence> sentences(std::shared_ptr<const Transcript> transcript);

  // The clip range that starts at the line: its start, and the current end
  // unless that lies before the line's end (then the line's padded end).
  static std::optional<Range> anchoredIn(const Sentence& line, double currentEnd, double sourceDuration);
  // The clip range that ends with the line's padded end; the start moves back
  // to the line's start when the line begins before it.
  static std::optional<Range> anchoredOut(const Sentence& line, double currentStart, double sourceDuration);

  // Indices of the lines whose text contains the query (trimmed; case and
  // accents ignored), in list order. A blank query finds nothing.
  static std::vector<int> matches(const std::vector<Sentence>& lines, std::string_view query);

  // The first line that ends after the time; past every line, the last one.
  static std::optional<int> sentenceIndex(double time, const std::vector<Sentence>& lines);
};

}  // namespace dedava::dezuza
