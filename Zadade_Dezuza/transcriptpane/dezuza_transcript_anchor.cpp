/*
 * Turns the transcript's sentence units into lines and works out clip ranges from them.
 * sentences() numbers the lines by position and hands each the same shared transcript, which the
 * anchoring functions later use to pad a line's end. anchoredIn and anchoredOut first ask
 * cutAnchorRefusal, then combine the line's times with the clip's other edge and pass the result
 * through atLeastMinimum.
 */
#include "transcriptpane/dezuza_transcript_anchor.h"

#include "transcript/clip_tail.h"
#include "transcript/clip_text.h"
#include "transcript/sentence_units.h"
#include "transcriptpane/transcript_search_query.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace {

// The line's end extended by the tail pad, never past the recording's end.
double paddedEndCapped(const DezuzaTranscriptAnchor::Sentence& line, double sourceDuration) {
  if (!line.tailPadTranscript) return std::min(sourceDuration, line.end);
  return std::min(WordTailPad::paddedEnd(line.end, *line.tailPadTranscript, sourceDuration), sourceDuration);
}

// Lengthens a short range by moving its start back: 4.95 to 5.0 becomes 4.9 to 5.0. The start
// stops at 0, so an end below 0.1 leaves a shorter range, and an end at 0 gives none.
std::optional<DezuzaTranscriptAnchor::Range> atLeastMinimum(double start, double end) {
  if (end - start < DezuzaTranscriptAnchor::minimumClipSeconds) {
    start = std::max(end - DezuzaTranscriptAnchor::minimumClipSeconds, 0.0);
  }
  if (!(start < end)) return std::nullopt;
  return DezuzaTranscriptAnchor::Range{start, end};
}

}  // namespace

std::vector<double> DezuzaTranscriptAnchor::Sentence::effectiveWordInstants() const {
  if (wordInstants.size() == words.size()) return wordInstants;
  return DezuzaClipText::membershipInstants(words);
}

std::optional<std::string> DezuzaTranscriptAnchor::Sentence::cutAnchorRefusal(double sourceDuration) const {
  if (isUntimed) return std::string(untimedRefusal);
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return std::string(lengthlessRefusal);
  // Only the start is held against the duration: a line from 58 to 61 in a 60 s recording is
  // accepted, and paddedEndCapped brings its end down to 60.
  if (!(start < sourceDuration)) return std::string(pastEndRefusal);
  return std::nullopt;
}

DezuzaTranscriptAnchor::Sentence DezuzaTranscriptAnchor::Sentence::slice(double newStart, double newEnd, std::size_t lo,
                                                                         std::size_t hi) const {
  // hi is clamped first because lo is then clamped to it; with 5 words, 7 to 9 becomes the empty
  // slice 5 to 5.
  hi = std::min(hi, words.size());
  lo = std::min(lo, hi);
  const std::vector<double> instants = effectiveWordInstants();
  Sentence part;
  part.index = index;
  part.start = newStart;
  part.end = newEnd;
  part.speakerId = speakerId;
  part.words.assign(words.begin() + static_cast<std::ptrdiff_t>(lo), words.begin() + static_cast<std::ptrdiff_t>(hi));
  part.wordInstants.assign(instants.begin() + static_cast<std::ptrdiff_t>(lo),
                           instants.begin() + static_cast<std::ptrdiff_t>(hi));
  // The views point into part.words, which must not change until the text is joined.
  std::vector<std::string_view> texts;
  texts.reserve(part.words.size());
  for (const auto& word : part.words) texts.emplace_back(word.text);
  part.text = TranscriptWord::spokenText(texts);
  part.tailPadTranscript = tailPadTranscript;
  part.isUntimed = isUntimed;
  return part;
}

bool DezuzaTranscriptAnchor::Sentence::operator==(const Sentence& other) const {
  return index == other.index && start == other.start && end == other.end && text == other.text &&
         speakerId == other.speakerId && words == other.words &&
         effectiveWordInstants() == other.effectiveWordInstants();
}

std::vector<DezuzaTranscriptAnchor::Sentence> DezuzaTranscriptAnchor::sentences(const Transcript& transcript) {
  // The lines hold on to this copy, so they can outlive the caller's transcript.
  return sentences(std::make_shared<const Transcript>(transcript));
}

std::vector<DezuzaTranscriptAnchor::Sentence> DezuzaTranscriptAnchor::sentences(
    std::shared_ptr<const Transcript> shared) {
  std::vector<SentenceUnit> units = SentenceUnitizer::units(*shared);
  std::vector<Sentence> lines;
  lines.reserve(units.size());
  for (auto& unit : units) {
    Sentence line;
    line.index = static_cast<int>(lines.size());
    line.start = unit.start;
    line.end = unit.end;
    line.text = std::move(unit.text);
    line.speakerId = std::move(unit.speakerId);
    line.words = std::move(unit.words);
    line.wordInstants = std::move(unit.wordInstants);
    line.tailPadTranscript = shared;
    line.isUntimed = unit.isUntimed;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<DezuzaTranscriptAnchor::Range> DezuzaTranscriptAnchor::anchoredIn(const Sentence& line, double currentEnd,
                                                                                double sourceDuration) {
  if (line.cutAnchorRefusal(sourceDuration) || std::isnan(currentEnd)) return std::nullopt;
  // For a line from 10 to 12, a current end of 15 stays, while 11 gives way to the line's padded
  // end.
  double end = currentEnd < line.end ? paddedEndCapped(line, sourceDuration) : currentEnd;
  const double start = std::max(line.start, 0.0);
  // Lengthens a very short clip forwards so that it still starts at its line: 10.0 to 10.04
  // becomes 10.0 to 10.1. Only when the recording ends too soon for that does atLeastMinimum move
  // the start back.
  end = std::max(end, std::min(start + minimumClipSeconds, sourceDuration));
  return atLeastMinimum(start, end);
}

std::optional<DezuzaTranscriptAnchor::Range> DezuzaTranscriptAnchor::anchoredOut(const Sentence& line,
                                                                                 double currentStart,
                                                                                 double sourceDuration) {
  if (line.cutAnchorRefusal(sourceDuration) || std::isnan(currentStart)) return std::nullopt;
  const double end = std::max(paddedEndCapped(line, sourceDuration), 0.0);
  // For a line that starts at 10, a current start of 8 is kept and one of 11 moves back to 10.
  const double start = std::min(std::max(line.start, 0.0), currentStart);
  return atLeastMinimum(start, end);
}

std::vector<int> DezuzaTranscriptAnchor::matches(const std::vector<Sentence>& lines, std::string_view query) {
  std::vector<int> found;
  const TranscriptSearchQuery search(query);
  if (search.isEmpty()) return found;
  for (const auto& line : lines) {
    if (search.isFoundIn(line.text)) found.push_back(line.index);
  }
  return found;
}

std::optional<int> DezuzaTranscriptAnchor::sentenceIndex(double time, const std::vector<Sentence>& lines) {
  if (lines.empty()) return std::nullopt;
  for (const auto& line : lines) {
    if (line.end > time) return line.index;
  }
  return static_cast<int>(lines.size()) - 1;
}

}  // namespace dedava::dezuza
