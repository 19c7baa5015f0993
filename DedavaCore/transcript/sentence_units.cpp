/*
 * Turns a transcript into units by flattening its segments into one stream of words ordered by
 * start and closing a group wherever two neighbours may not stay together. `wordStream` trims the
 * texts, gives each word its speaker and instant, and clamps overlapping ends; this comes first
 * because pauses are measured from the clamped ends. `units` forms the groups, `split` cuts the
 * overlong ones at pauses, and `unitOf` turns each piece into a unit.
 */
#include "transcript/sentence_units.h"

#include "transcript/clip_text.h"
#include "transcript/sentence_ends.h"
#include "foundation/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dedava {
namespace {

// A word together with what it needs from its segment, since sorting mixes the words of different
// segments.
struct AttributedWord {
  double start = 0;
  double end = 0;
  std::string text;  // trimmed, never empty
  std::optional<std::string> speakerId;
  bool isLegacyWholeSegment = false;  // the one word standing for a segment without words
  bool isUntimed = false;             // its segment has no usable word timing
  // Computed before the ends are clamped, so the clamp does not move it.
  double instant = 0;
};

using Run = std::vector<AttributedWord>;

// A segment without words contributes its whole text as one word. Blank words are dropped, so a
// segment holding nothing else contributes none.
void appendSegmentWords(const TranscriptSegment& segment, std::vector<AttributedWord>& stream) {
  const bool hasWords = segment.words && !segment.words->empty();
  const std::vector<TranscriptWord> wholeSegment = {{segment.start, segment.end, segment.text, std::nullopt}};
  const std::vector<TranscriptWord>& source = hasWords ? *segment.words : wholeSegment;
  const bool isUntimed = !DezuzaClipText::timedWords(segment).has_value();

  std::vector<TranscriptWord> kept;
  for (const TranscriptWord& word : source) {
    const std::string_view text = unicode_text::trimmedWhitespace(word.text);
    if (!text.empty()) kept.push_back({word.start, word.end, std::string(text), std::nullopt});
  }
  std::vector<double> instants;
  if (isUntimed) {
    // All words of an untimed segment share its midpoint: 10 to 14 gives 12 for each. If the start
    // lies after the end, the start is used.
    const double instant = segment.start > segment.end ? segment.start : (segment.start + segment.end) / 2;
    instants.assign(kept.size(), instant);
  } else {
    // Taken from `kept`, not from `source`, because the loop below pairs instants and words by
    // index.
    instants = DezuzaClipText::membershipInstants(kept);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    stream.push_back({kept[i].start, kept[i].end, std::move(kept[i].text), segment.speakerId, !hasWords, isUntimed,
                      instants[i]});
  }
}

std::vector<AttributedWord> wordStream(const Transcript& transcript) {
  std::vector<AttributedWord> stream;
  for (const TranscriptSegment& segment : transcript.segments()) appendSegmentWords(segment, stream);

  // Stable by start; a start that is not a number sorts last, so the order stays strict.
  std::stable_sort(stream.begin(), stream.end(), [](const AttributedWord& a, const AttributedWord& b) {
    if (std::isnan(a.start) || std::isnan(b.start)) return !std::isnan(a.start) && std::isnan(b.start);
    return a.start < b.start;
  });

  // Every timed word ends no later than the first strictly later start among the
  // words after it. Whole-segment words are neither clamped nor barriers.
  std::vector<std::size_t> timed;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (!stream[i].isLegacyWholeSegment) timed.push_back(i);
  }
  std::optional<double> barrier;
  // Walks backwards so that the barrier is already known for each word. It moves only when the
  // previous timed word starts strictly earlier, so words with equal starts share one: starts 1,
  // 1, 2 with ends 3, 1.5, 4 give ends 2, 1.5, 4. It is set after the word's own clamp, otherwise
  // the word would be cut to zero length.
  for (std::size_t t = timed.size(); t-- > 0;) {
    AttributedWord& word = stream[timed[t]];
    if (barrier && *barrier < word.end) word.end = *barrier;
    if (t > 0 && word.start > stream[timed[t - 1]].start) barrier = word.start;
  }
  return stream;
}

// Cuts a run at its largest pauses, front to back. A run of 30 s or less comes back whole, and no
// piece is ever empty.
std::vector<Run> split(Run run) {
  const std::size_t n = run.size();
  if (n == 0) return {};
  const double lastEnd = run.back().end;
  if (!(lastEnd - run.front().start > SentenceUnitizer::longestRunSeconds)) return {std::move(run)};

  std::vector<Run> pieces;
  std::size_t begin = 0;
  while (true) {
    std::optional<std::size_t> cut;
    double largestPause = 0;
    for (std::size_t d = begin; d + 1 < n; ++d) {
      // A cut needs 8 s on both sides: in a run from 0 to 40 the word before it ends at 8 or later
      // and the word after it starts at 32 or earlier.
      if (!(run[d].end - run[begin].start >= SentenceUnitizer::shortestPieceSeconds)) continue;
      if (!(lastEnd - run[d + 1].start >= SentenceUnitizer::shortestPieceSeconds)) continue;
      const double pause = run[d + 1].start - run[d].end;
      // The first candidate is taken even if its pause is zero or negative; after that only a
      // strictly larger pause wins, so ties go to the earliest.
      if (!cut || pause > largestPause) {
        cut = d;
        largestPause = pause;
      }
    }
    // Without an allowed cut, as in a run of one 35 s word, the rest stays one long piece.
    if (!cut) break;
    pieces.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(begin),
                        run.begin() + static_cast<std::ptrdiff_t>(*cut + 1));
    begin = *cut + 1;
    if (!(lastEnd - run[begin].start > SentenceUnitizer::longestRunSeconds)) break;
  }
  pieces.emplace_back(run.begin() + static_cast<std::ptrdiff_t>(begin), run.end());
  return pieces;
}

// `piece` must not be empty, since its first and last words give the times and the speaker.
SentenceUnit unitOf(const Run& piece) {
  SentenceUnit unit;
  unit.start = piece.front().start;
  unit.end = piece.back().end;
  unit.speakerId = piece.front().speakerId;
  unit.isUntimed = true;
  std::vector<std::string_view> texts;
  for (const AttributedWord& word : piece) {
    texts.push_back(word.text);
    unit.words.push_back({word.start, word.end, word.text, std::nullopt});
    unit.wordInstants.push_back(word.instant);
    unit.isUntimed = unit.isUntimed && word.isUntimed;
  }
  unit.text = TranscriptWord::spokenText(texts);
  return unit;
}

}  // namespace

std::vector<SentenceUnit> SentenceUnitizer::units(const Transcript& transcript) {
  const std::vector<AttributedWord> stream = wordStream(transcript);
  // Parallel to `stream`, so index i means the same word in both and SentenceEnds can see
  // neighbours beyond the current group.
  std::vector<std::string> texts;
  texts.reserve(stream.size());
  for (const AttributedWord& word : stream) texts.push_back(word.text);
  const std::optional<std::string_view> language =
      transcript.language() ? std::optional<std::string_view>(*transcript.language()) : std::nullopt;

  std::vector<SentenceUnit> units;
  Run group;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    group.push_back(stream[i]);
    const bool isLast = i + 1 == stream.size();
    // `!isLast` comes first because the later tests read stream[i + 1]. An end at 4 and a next
    // start at 5 make a pause of exactly 1 s, which closes the group.
    const bool staysTogether =
        !isLast && !SentenceEnds::ends(i, texts, language) && stream[i + 1].start - stream[i].end < pauseSeconds &&
        stream[i].speakerId == stream[i + 1].speakerId && !stream[i].isLegacyWholeSegment &&
        !stream[i + 1].isLegacyWholeSegment;
    if (staysTogether) continue;
    for (const Run& piece : split(std::move(group))) units.push_back(unitOf(piece));
    // The group was moved from, so it is cleared before it is filled again.
    group.clear();
  }
  return units;
}

}  // namespace dedava
