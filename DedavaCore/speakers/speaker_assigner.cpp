/*
 * Labels transcript segments with speakers by measuring how long each speaker's turns overlap the
 * words. Each segment's words get voting clocks, consecutive words with the same vote form
 * buckets, and small buckets are folded into neighbours before the segment is cut. A piece that
 * carries a word vote takes that speaker, with a confidence measured over its words; the others
 * are labelled by the overlap of their whole span. Within a bucket, words and clocks run in
 * parallel: clocks decide votes and gaps, while words supply the times and text of the result.
 */
#include "speakers/speaker_assigner.h"

#include "foundation/unicode_text.h"

#include <algorithm>
#include <set>

namespace dedava {

namespace {

// Needs a non-empty list. Measures from the first start to the last end, so pauses between words
// count.
double spanOf(const std::vector<TranscriptWord>& clocks) { return clocks.back().end - clocks.front().start; }

bool hasLength(const TranscriptWord& word) { return word.start < word.end; }

// Buckets without a speaker are not counted: A, none, A gives 1.
template <typename Buckets>
std::size_t distinctSpeakerCount(const Buckets& buckets) {
  std::set<std::string> speakers;
  for (const auto& bucket : buckets) {
    if (bucket.speakerId) speakers.insert(*bucket.speakerId);
  }
  return speakers.size();
}

// Words and clocks are copied together to keep them parallel. The source bucket stays in place, so
// the caller has to erase it; the receiving bucket keeps its own speaker.
template <typename Bucket>
void appendRun(Bucket& into, const Bucket& from) {
  into.words.insert(into.words.end(), from.words.begin(), from.words.end());
  into.clocks.insert(into.clocks.end(), from.clocks.begin(), from.clocks.end());
}

template <typename Bucket>
void prependRun(Bucket& into, const Bucket& from) {
  into.words.insert(into.words.begin(), from.words.begin(), from.words.end());
  into.clocks.insert(into.clocks.begin(), from.clocks.begin(), from.clocks.end());
}

}  // namespace

// Sums the overlap of all turns per speaker. For a span of 1 to 4, turns A 0–2 and B 2–5 give A 1
// and B 2. A turn that merely touches the span adds no entry, so an empty map means no overlap at
// all.
SpeakerAssigner::Overlaps SpeakerAssigner::overlapBySpeaker(double start, double end,
                                                            const std::vector<SpeakerTurn>& turns) {
  Overlaps overlaps;
  for (const auto& turn : turns) {
    const double overlap = std::min(turn.end, end) - std::max(turn.start, start);
    if (overlap > 0) overlaps[turn.speakerId] += overlap;
  }
  return overlaps;
}

std::optional<std::pair<std::string, double>> SpeakerAssigner::unambiguousMaximum(const Overlaps& overlaps) {
  const std::pair<const std::string, double>* best = nullptr;
  bool tied = false;
  for (const auto& entry : overlaps) {
    if (best == nullptr || entry.second > best->second) {
      best = &entry;
      // A new maximum cancels an earlier tie: 1, 1, 2 has a clear winner, while 2, 1, 2 has none.
      tied = false;
    } else if (entry.second == best->second) {
      tied = true;
    }
  }
  if (best == nullptr || tied) return std::nullopt;
  return std::make_pair(best->first, best->second);
}

// Gives one clock per word, in the same order, so that words without a length can still vote by
// overlap. With words at 0–1, 1–1 and 1.2–1.5, the middle one votes with 1.2–1.5. If no word has a
// length there is nothing to borrow and the words serve as they are.
std::vector<TranscriptWord> SpeakerAssigner::votingClocks(const std::vector<TranscriptWord>& words) {
  if (std::none_of(words.begin(), words.end(), hasLength)) return words;
  std::vector<TranscriptWord> clocks;
  clocks.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (hasLength(words[i])) {
      clocks.push_back(words[i]);
      continue;
    }
    // Borrow the times of the nearest following word with a length, else of
    // the nearest preceding one (one exists: some word has a length).
    const TranscriptWord* lender = nullptr;
    for (std::size_t k = i + 1; k < words.size() && lender == nullptr; ++k) {
      if (hasLength(words[k])) lender = &words[k];
    }
    // Starting at i and reading k - 1 lets the unsigned index count down to the first word without
    // wrapping.
    for (std::size_t k = i; k > 0 && lender == nullptr; --k) {
      if (hasLength(words[k - 1])) lender = &words[k - 1];
    }
    clocks.push_back(TranscriptWord{lender->start, lender->end, words[i].text, std::nullopt});
  }
  return clocks;
}

std::optional<std::string> SpeakerAssigner::bestSpeaker(const TranscriptWord& clock,
                                                        const std::vector<SpeakerTurn>& turns) {
  const Overlaps overlaps = overlapBySpeaker(clock.start, clock.end, turns);
  if (!overlaps.empty()) {
    auto winner = unambiguousMaximum(overlaps);
    // A tie leaves the word without a speaker; it does not fall through to the midpoint test.
    return winner ? std::optional<std::string>(winner->first) : std::nullopt;
  }
  // A zero-length clock inside a turn: the turn that holds its instant.
  const double midpoint = (clock.start + clock.end) * 0.5;
  for (const auto& turn : turns) {
    // The end is exclusive, so with turns 0–2 and 2–4 the instant 2 belongs to the second. Where
    // turns overlap, the first in the list wins.
    if (turn.start <= midpoint && turn.end > midpoint) return turn.speakerId;
  }
  return std::nullopt;
}

TranscriptSegment SpeakerAssigner::assign(const TranscriptSegment& segment, const std::vector<SpeakerTurn>& turns) {
  const auto clocks = votingClocks(segment.words.value_or(std::vector<TranscriptWord>{}));
  const double start = clocks.empty() ? segment.start : clocks.front().start;
  const double end = clocks.empty() ? segment.end : clocks.back().end;
  const Overlaps overlaps = overlapBySpeaker(start, end, turns);
  auto winner = unambiguousMaximum(overlaps);
  if (!winner) return segment.with(std::nullopt, std::nullopt);
  double total = 0;
  for (const auto& entry : overlaps) total += entry.second;
  // The confidence is the winner's part of all speaker overlap, not of the segment's length: 3
  // seconds against 1 gives 0.75, however much silence surrounds them. A winner has a positive
  // overlap, so total is not zero.
  return segment.with(winner->first, winner->second / total);
}

// Measures with the words' own times, not borrowed clocks, so words without a length add nothing.
// If no word overlaps a turn the share is 0, which also avoids dividing by zero.
double SpeakerAssigner::wordOverlapShare(std::string_view speakerId, const std::vector<TranscriptWord>& words,
                                         const std::vector<SpeakerTurn>& turns) {
  double total = 0;
  double mine = 0;
  for (const auto& word : words) {
    for (const auto& [id, overlap] : overlapBySpeaker(word.start, word.end, turns)) {
      total += overlap;
      if (id == speakerId) mine += overlap;
    }
  }
  return total > 0 ? mine / total : 0;
}

// Folds one small bucket per round, the shortest first, and then measures again, because each fold
// changes spans and neighbours. Every round removes at least one bucket, so the loop ends. Buckets
// must not be empty, as their first and last clocks are read.
void SpeakerAssigner::absorbInseparablePieces(std::vector<WordBucket>& buckets) {
  auto span = [&](std::size_t i) { return spanOf(buckets[i].clocks); };
  auto runsInto = [&](std::size_t earlier, std::size_t later) {
    // The gap can be negative when clocks overlap, for instance borrowed ones; that counts as
    // touching too.
    return buckets[later].clocks.front().start - buckets[earlier].clocks.back().end <= runIntoGapSeconds;
  };
  while (buckets.size() >= 2) {
    const std::size_t count = buckets.size();
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < count; ++i) {
      const bool small = span(i) < inseparableSpanSeconds || buckets[i].words.size() == 1;
      const bool touches = (i >= 1 && runsInto(i - 1, i)) || (i + 1 < count && runsInto(i, i + 1));
      // The strict comparison keeps the earlier bucket when two spans are equal.
      if (small && touches && (!chosen || span(i) < span(*chosen))) chosen = i;
    }
    if (!chosen) return;
    const std::size_t i = *chosen;
    const bool previousTouches = i >= 1 && runsInto(i - 1, i);
    const bool nextTouches = i + 1 < count && runsInto(i, i + 1);
    // With the same speaker on both sides, all three become one bucket; folding into one side only
    // would leave two touching runs of one speaker.
    if (previousTouches && nextTouches && buckets[i - 1].speakerId == buckets[i + 1].speakerId) {
      appendRun(buckets[i - 1], buckets[i]);
      appendRun(buckets[i - 1], buckets[i + 1]);
      buckets.erase(buckets.begin() + static_cast<std::ptrdiff_t>(i), buckets.begin() + static_cast<std::ptrdiff_t>(i + 2));
      continue;
    }
    // The longer neighbour takes the bucket, and the previous one wins a tie: a 0.3 second run
    // between runs of 2 and 1 seconds joins the 2 second one.
    const bool intoPrevious = previousTouches && (!nextTouches || span(i - 1) >= span(i + 1));
    if (intoPrevious) {
      appendRun(buckets[i - 1], buckets[i]);
    } else {
      prependRun(buckets[i + 1], buckets[i]);
    }
    buckets.erase(buckets.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Handles single words without a speaker that stood too far from both neighbours to be folded
// earlier. Between two runs of the same speaker such a word joins them, whatever the gap.
void SpeakerAssigner::joinUnclaimedWords(std::vector<WordBucket>& buckets) {
  if (buckets.size() < 3) return;
  std::size_t i = 1;
  while (i + 1 < buckets.size()) {
    const WordBucket& middle = buckets[i];
    const auto& before = buckets[i - 1].speakerId;
    const auto& after = buckets[i + 1].speakerId;
    if (!middle.speakerId && middle.words.size() == 1 && before && after && *before == *after) {
      appendRun(buckets[i - 1], buckets[i]);
      appendRun(buckets[i - 1], buckets[i + 1]);
      // The index stays put, since the next bucket has moved into this place and may be a
      // candidate itself. The references above are no longer valid after the erase.
      buckets.erase(buckets.begin() + static_cast<std::ptrdiff_t>(i), buckets.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else {
      ++i;
    }
  }
}

// Finds the byte range of each word in the text. The search resumes after the previous match, so
// repeated words map in order: "no no" gives 0–2 and 3–5. One word that is blank or not found
// voids the whole result, so callers never get a partial list.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> SpeakerAssigner::wordRanges(
    const std::vector<TranscriptWord>& words, std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t cursor = 0;
  for (const auto& word : words) {
    const std::string_view needle = unicode_text::trimmedWhitespace(word.text);
    if (needle.empty()) return std::nullopt;
    const std::size_t found = text.find(needle, cursor);
    if (found == std::string_view::npos) return std::nullopt;
    ranges.emplace_back(found, found + needle.size());
    cursor = found + needle.size();
  }
  return ranges;
}

std::vector<std::string> SpeakerAssigner::splitTexts(const std::vector<WordBucket>& buckets, std::string_view text) {
  std::vector<TranscriptWord> allWords;
  for (const auto& bucket : buckets) allWords.insert(allWords.end(), bucket.words.begin(), bucket.words.end());
  const auto ranges = wordRanges(allWords, text);
  std::vector<std::string> texts;
  std::size_t k = 0;
  for (const auto& bucket : buckets) {
    const std::size_t n = bucket.words.size();
    if (ranges) {
      const std::size_t from = (*ranges)[k].first;
      // k is the index of the bucket's first word among all words. The slice keeps the original
      // spacing and punctuation between its words, but drops what lies between two buckets. An
      // empty bucket would make k + n - 1 wrong.
      const std::size_t to = (*ranges)[k + n - 1].second;
      texts.emplace_back(text.substr(from, to - from));
    } else {
      // The words as spoken, joined by the transcript's one joining rule.
      std::vector<std::string_view> wordTexts;
      for (const auto& word : bucket.words) wordTexts.emplace_back(word.text);
      texts.push_back(TranscriptWord::spokenText(wordTexts));
    }
    k += n;
  }
  return texts;
}

std::vector<SpeakerAssigner::Piece> SpeakerAssigner::split(const TranscriptSegment& segment,
                                                           const std::vector<SpeakerTurn>& turns) {
  const std::vector<Piece> whole{Piece{segment, std::nullopt}};
  if (!segment.words || segment.words->size() < 2) return whole;
  const std::vector<TranscriptWord>& words = *segment.words;
  const auto clocks = votingClocks(words);
  std::vector<WordBucket> buckets;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto speaker = bestSpeaker(clocks[i], turns);
    // An absent speaker compares as a value of its own, so undecided words form separate buckets.
    if (buckets.empty() || buckets.back().speakerId != speaker) buckets.push_back(WordBucket{speaker, {}, {}});
    buckets.back().words.push_back(words[i]);
    buckets.back().clocks.push_back(clocks[i]);
  }
  if (distinctSpeakerCount(buckets) < 2) return whole;
  absorbInseparablePieces(buckets);
  joinUnclaimedWords(buckets);
  // Folding left one run, so the segment stays uncut with its own text and times, but keeps the
  // vote of the surviving bucket.
  if (buckets.size() == 1) return {Piece{segment, buckets.front().speakerId}};
  // Several buckets may still share one speaker: in A, B, A, a short B that touches only the first
  // A is folded into it and leaves two A runs apart.
  if (distinctSpeakerCount(buckets) < 2) return whole;

  const auto texts = splitTexts(buckets, segment.text);
  std::vector<Piece> pieces;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    const WordBucket& bucket = buckets[b];
    // Times come from the words themselves, not from their clocks. The pieces share the segment's
    // id until the caller renumbers them.
    TranscriptSegment piece{segment.id, bucket.words.front().start, bucket.words.back().end, texts[b],
                            std::nullopt, std::nullopt, bucket.words};
    pieces.push_back(Piece{std::move(piece), bucket.speakerId});
  }
  return pieces;
}

std::vector<SpeakerAssigner::Piece> SpeakerAssigner::splitSegmentsOnSpeakerTurns(
    const std::vector<TranscriptSegment>& segments, const std::vector<SpeakerTurn>& turns) {
  std::vector<Piece> pieces;
  bool anySplit = false;
  for (const auto& segment : segments) {
    if (turns.empty()) {
      pieces.push_back(Piece{segment, std::nullopt});
      continue;
    }
    auto parts = split(segment, turns);
    anySplit = anySplit || parts.size() > 1;
    for (auto& part : parts) pieces.push_back(std::move(part));
  }
  if (anySplit) {
    // Uncut segments are renumbered too, so ids stay unique: three segments with the second cut in
    // two become 0 to 3.
    for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].segment.id = static_cast<std::int64_t>(i);
  }
  return pieces;
}

Transcript SpeakerAssigner::assignTranscript(const Transcript& transcript, const std::vector<SpeakerTurn>& turns) {
  std::vector<TranscriptSegment> labelled;
  for (auto& piece : splitSegmentsOnSpeakerTurns(transcript.segments(), turns)) {
    if (piece.wordVote) {
      const double share =
          wordOverlapShare(*piece.wordVote, piece.segment.words.value_or(std::vector<TranscriptWord>{}), turns);
      labelled.push_back(piece.segment.with(piece.wordVote, share));
    } else {
      // Without a word vote the whole span decides; with no turns this leaves the segment without
      // a speaker.
      labelled.push_back(assign(piece.segment, turns));
    }
  }
  return transcript.replacingSegmentsRecomputingCoverage(std::move(labelled));
}

}  // namespace dedava
