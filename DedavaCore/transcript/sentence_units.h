// A transcript cut into one speaker's sentences (or pieces of very long ones),
// each with one representative instant per word. The transcript pane lists,
// searches and anchors clip edges on these units.
#pragma once

#include "transcript/transcript.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct SentenceUnit {
  double start = 0;  // the first word's start
  double end = 0;    // the last word's end, after the end clamp
  std::string text;  // the word texts joined by TranscriptWord::spokenText
  std::optional<std::string> speakerId;
  std::vector<TranscriptWord> words;  // trimmed texts, clamped ends, no probability
  std::vector<double> wordInstants;   // one per word
  bool isUntimed = false;             // every word comes from a segment without usable word timing

  bool operator==(const SentenceUnit&) const = default;
};

struct SentenceUnitizer {
  // A unit ends at a sentence end, a pause of 1 s or more, a change of speaker
  // and around a segment without words; runs over 30 s are then cut at their
  // largest pause into pieces of at least 8 s.
  static constexpr double pauseSeconds = 1.0;
  static constexpr double longestRunSeconds = 30.0;
  static constexpr double shortestPieceSeconds = 8.0;

  static std::vector<SentenceUnit> units(const Transcript& transcript);
};

}  // namespace dedava
