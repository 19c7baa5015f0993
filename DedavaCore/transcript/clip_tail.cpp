/*
 * Computes clip ends in two opposite directions: WordTailPad extends the end past the last word,
 * and QuietTail shortens a padded end using measured loudness. padBarrier supplies the next speech
 * start to the paddedEnd arithmetic, whose result suits clipEnd as its padded end. clipEnd then
 * asks end for a quiet cut and compares the speech pieces at both cuts. Uncertain cases fall back
 * to the padded end, while none means that the last word was not measured.
 */
#include "transcript/clip_tail.h"

#include "foundation/format.h"
#include "transcript/clip_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

namespace QuietTail {

float percentile(std::vector<float> values, double p) {
  if (values.empty()) return LoudnessEnvelope::floorDecibels;
  std::sort(values.begin(), values.end());
  // For four levels and p = 0.1 the position is 0.3, so the result lies 30 percent of the way from
  // the lowest level to the second lowest.
  const double position = p * static_cast<double>(values.size() - 1);
  // NaN or infinity cannot be cast to an index: positive infinity takes the highest level, NaN and
  // negative infinity the lowest.
  if (!std::isfinite(position)) return values[position > 0 ? values.size() - 1 : 0];
  const double clamped = std::clamp(position, 0.0, static_cast<double>(values.size() - 1));
  const auto i = static_cast<std::size_t>(std::floor(clamped));
  const std::size_t j = std::min(values.size() - 1, i + 1);
  return values[i] + (values[j] - values[i]) * static_cast<float>(clamped - static_cast<double>(i));
}

namespace {

// The levels the envelope has among frames [first, end).
std::vector<float> levelsWithin(const LoudnessEnvelope& envelope, std::int64_t first, std::int64_t end) {
  // Clamping to the measured frames is what lets the loop dereference each level without a check.
  first = std::max(first, envelope.firstFrame);
  end = std::min(end, envelope.endFrame());
  std::vector<float> levels;
  for (std::int64_t frame = first; frame < end; ++frame) levels.push_back(*envelope.decibelsAtFrame(frame));
  return levels;
}

}  // namespace

std::optional<double> end(double lastWordStart, double lastWordEnd, double paddedEnd,
                          const LoudnessEnvelope& envelope) {
  // The negated comparison also sends NaN times down this path.
  if (!(lastWordEnd < paddedEnd)) return paddedEnd;
  if (!envelope.covers(lastWordStart, lastWordEnd)) return std::nullopt;
  // covers has just succeeded, which requires clockFrames to give a range for the same times, so
  // the dereference has a value.
  const auto wordFrames = *LoudnessEnvelope::clockFrames(lastWordStart, lastWordEnd);
  const auto floorFirst = LoudnessEnvelope::frameAtOrAfter(lastWordEnd - floorContext);
  const auto floorEnd = LoudnessEnvelope::frameAtOrAfter(lastWordEnd + floorContext);
  const auto scanFirst = LoudnessEnvelope::frameAtOrAfter(lastWordEnd);
  const auto scanEnd = LoudnessEnvelope::frameAtOrAfter(paddedEnd);
  if (!floorFirst || !floorEnd || !scanFirst || !scanEnd) return paddedEnd;

  const std::vector<float> wordLevels = levelsWithin(envelope, wordFrames.first, wordFrames.second);
  const float peak =
      wordLevels.empty() ? LoudnessEnvelope::floorDecibels : *std::max_element(wordLevels.begin(), wordLevels.end());
  const float floor = percentile(levelsWithin(envelope, *floorFirst, *floorEnd), 0.1);
  // With a peak of -20 and a floor of -60 the threshold is max(-50, -52) = -50. With a floor of
  // -40 it is -32, less than 15 dB under the peak, and the next line keeps the padded end because
  // quiet cannot be told from speech.
  const float threshold = std::max(peak - quietBelowPeak, floor + quietAboveFloor);
  if (!(threshold <= peak - minimumSignal)) return paddedEnd;

  auto isQuiet = [&](std::int64_t frame) {
    // An unmeasured frame is not quiet, so a stretch stops at the envelope's end at the latest.
    const auto level = envelope.decibelsAtFrame(frame);
    return level && *level < threshold;
  };
  for (std::int64_t frame = *scanFirst; frame < *scanEnd;) {
    if (!envelope.decibelsAtFrame(frame)) return paddedEnd;
    if (!isQuiet(frame)) {
      ++frame;
      continue;
    }
    // The stretch may run past the padded end, so quiet that begins just before it is still judged
    // by its full length.
    std::int64_t stretchEnd = frame;
    while (isQuiet(stretchEnd)) ++stretchEnd;
    if (stretchEnd - frame >= minimumQuiet) {
      // For quiet from 10.10 to 10.50 the cut is min(10.45, 10.25) = 10.25; for quiet from 10.10
      // to 10.22 it is min(10.17, 10.25) = 10.17, which stays clear of the sound that follows.
      const double stretchEndCut = LoudnessEnvelope::timeOfFrame(stretchEnd) - margin;
      const double kept = std::min(LoudnessEnvelope::timeOfFrame(frame) + keep, paddedEnd);
      return std::max(lastWordEnd, std::min(stretchEndCut, kept));
    }
    frame = stretchEnd;
  }
  return paddedEnd;
}

std::optional<double> clipEnd(double start, double lastWordStart, double lastWordEnd, double paddedEnd,
                              const Transcript& transcript, const LoudnessEnvelope& envelope) {
  const auto quiet = end(lastWordStart, lastWordEnd, paddedEnd, envelope);
  if (!quiet) return std::nullopt;
  if (paddedEnd > *quiet) {
    // Pieces compare by segment, word indices and cut flags, so a quiet cut that would lose a word
    // or a whole untimed segment is rejected.
    const bool sameSpeech = DezuzaClipText::speech(transcript, start, *quiet) ==
                            DezuzaClipText::speech(transcript, start, paddedEnd);
    return sameSpeech ? *quiet : paddedEnd;
  }
  return paddedEnd;
}

}  // namespace QuietTail

namespace WordTailPad {

const std::string& digestComponent() {
  // Changing the pad length by a millisecond or more alters this text by itself; a change to the
  // other rules needs the literal parts edited.
  static const std::string text = "tail-pad:" + formatFixed(seconds, 3) + ";unread-clamp-f32;played-words";
  return text;
}

double paddedEnd(double wordEnd, std::optional<double> nextSpeechStart, double mediaEnd) {
  double candidate = std::min(mediaEnd, wordEnd + seconds);
  if (nextSpeechStart && *nextSpeechStart < candidate) candidate = *nextSpeechStart;
  // A media end or barrier before the word end gives no padding: a word ending at 12.0 in media
  // ending at 11.8 keeps 12.0.
  return std::max(wordEnd, candidate);
}

double paddedEnd(double wordEnd, const Transcript& transcript, double sourceWallDuration) {
  return paddedEnd(wordEnd, padBarrier(wordEnd, transcript), sourceWallDuration);
}

std::optional<double> padBarrier(double after, const Transcript& transcript) {
  const float after32 = static_cast<float>(after);
  std::optional<double> barrier;
  auto consider = [&](double start) {
    // A start slightly before the given time passes if both round to the same float, so the
    // barrier can lie just below it; paddedEnd absorbs that with its final max.
    if (after32 <= static_cast<float>(start) && (!barrier || start < *barrier)) barrier = start;
  };
  for (const TranscriptSegment& segment : transcript.segments()) {
    consider(segment.start);
    if (!segment.words || !(after <= segment.start || after <= segment.end)) continue;
    if (auto timed = DezuzaClipText::timedWords(segment)) {
      std::vector<TranscriptWord> words;
      words.reserve(timed->size());
      for (const auto& entry : *timed) words.push_back(entry.word);
      // included leaves out its end, so the next larger double is used to make a word whose
      // instant equals the given time count as heard.
      const double heardUpTo = std::nextafter(after, std::numeric_limits<double>::infinity());
      const std::vector<bool> heard =
          DezuzaClipText::included(words, -std::numeric_limits<double>::infinity(), heardUpTo);
      for (std::size_t i = 0; i < words.size(); ++i)
        if (!heard[i]) consider(words[i].start);
    } else {
      for (const TranscriptWord& word : *segment.words) consider(word.start);
    }
  }
  if (const auto& coverage = transcript.coverage(); coverage && coverage->unreadRanges) {
    for (const TranscriptUnreadRange& range : *coverage->unreadRanges)
      if (!range.isDigitallySilent()) consider(range.start);
  }
  return barrier;
}

}  // namespace WordTailPad

}  // namespace dedava
