/*
 * Estimates how far a recorder's clock is shifted from a camera's by matching distinctive words in
 * their two transcripts. Both are reduced to normalized, timed tokens, and each pairing of equal
 * tokens votes for an offset, recorder time minus camera time. The densest one-second cluster of
 * offsets gives the shift, and a line fitted through that cluster may add a drift rate. The votes
 * that disagree with the outcome are then searched for a rival cluster, whose size is reported
 * with the result. Too little evidence gives no result.
 */
#include "transcript/transcript_anchor_sync.h"

#include "foundation/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dedava::TranscriptAnchorSync {

namespace {

// Counted in user-perceived characters after normalizing, not in bytes.
constexpr std::size_t shortestToken = 4;
// A token that occurs more often than this in the source casts no votes, as its many pairings
// would mostly be chance matches.
constexpr std::size_t mostSourceOccurrences = 6;
constexpr std::size_t fewestVotes = 4;
constexpr std::size_t fewestAgreeingVotes = 4;
constexpr std::size_t fewestAgreeingTokens = 4;
constexpr double agreementWidth = 1.0;
constexpr std::size_t fewestDriftVotes = 24;
constexpr double shortestDriftSpan = 60;
// A rate in seconds per second: 0.002 amounts to 7.2 s over an hour. Steeper fits are rejected,
// not capped.
constexpr double largestDrift = 0.002;
constexpr double smallestAccumulatedDrift = 0.05;
constexpr double consistentWithin = 1.0;
constexpr double contradictionWindow = 120;
constexpr double contradictionStep = 60;

bool isLetterOrNumber(UChar32 scalar) { return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// User-perceived characters, as a reader would count them.
class CharacterCounter {
 public:
  CharacterCounter() {
    UErrorCode status = U_ZERO_ERROR;
    iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator_.reset();
  }

  std::size_t count(const icu::UnicodeString& text) {
    // Without a break iterator the count falls back to code points, where a letter followed by a
    // separate combining mark counts as two.
    if (!iterator_) return static_cast<std::size_t>(text.countChar32());
    iterator_->setText(text);
    std::size_t characters = 0;
    for (int32_t boundary = iterator_->next(); boundary != icu::BreakIterator::DONE; boundary = iterator_->next())
      ++characters;
    return characters;
  }

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
};

// Lower-cases with the root locale, so the result does not depend on the user's language, then
// drops everything that is not alphanumeric and composes the rest. "Don't" becomes "dont". If
// composing fails, the uncomposed text is used.
icu::UnicodeString normalized(const icu::UnicodeString& text) {
  icu::UnicodeString lowered(text);
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t index = 0; index < lowered.length();) {
    const UChar32 scalar = lowered.char32At(index);
    if (unicode_text::isAlphanumeric(static_cast<char32_t>(scalar))) kept.append(scalar);
    index += U16_LENGTH(scalar);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return kept;
  icu::UnicodeString composed = nfc->normalize(kept, status);
  return U_FAILURE(status) ? kept : composed;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

void keepToken(const icu::UnicodeString& raw, double time, CharacterCounter& counter, std::vector<AnchorToken>& tokens) {
  const icu::UnicodeString token = normalized(raw);
  // Length is tested after normalizing: "it's" shrinks to "its" and is dropped, while "don't"
  // keeps four characters and passes. The stopword list is likewise compared in normalized form,
  // so its entries must be lower case and free of punctuation.
  if (counter.count(token) < shortestToken) return;
  std::string text = utf8(token);
  if (isStopword(text)) return;
  tokens.push_back({std::move(text), time});
}

// The pieces of a text between characters that are neither letters nor
// numbers; combining marks stay with their letter.
std::vector<icu::UnicodeString> letterAndNumberPieces(std::string_view text) {
  const icu::UnicodeString unicode = fromUtf8(text);
  std::vector<icu::UnicodeString> pieces;
  icu::UnicodeString piece;
  for (int32_t index = 0; index < unicode.length();) {
    const UChar32 scalar = unicode.char32At(index);
    const bool isMark = (U_GET_GC_MASK(scalar) & U_GC_M_MASK) != 0;
    // A mark is accepted only once a piece has begun; a stray one between words neither starts a
    // piece nor ends one.
    if (isLetterOrNumber(scalar) || (isMark && !piece.isEmpty())) {
      piece.append(scalar);
    } else if (!piece.isEmpty()) {
      pieces.push_back(piece);
      piece.remove();
    }
    index += U16_LENGTH(scalar);
  }
  // Text that ends in a letter or number has no separator after it to close the last piece.
  if (!piece.isEmpty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace

bool isStopword(std::string_view token) {
  // The set holds views, which is sound because string literals live as long as the program.
  static const std::unordered_set<std::string_view> stopwords = {
      "this",  "that",   "these",  "those", "there",  "their",   "them",   "they",    "then",  "than",
      "with",  "from",   "have",   "having", "here",  "what",    "when",   "where",   "which", "while",
      "would", "could",  "should", "about", "into",   "your",    "yours",  "ours",    "been",  "being",
      "were",  "will",   "just",   "like",  "know",   "going",   "gonna",  "really",  "yeah",  "okay",
      "right", "thing",  "things", "some",  "because", "people", "actually",
  };
  return stopwords.contains(token);
}

std::string normalize(std::string_view text) { return utf8(normalized(fromUtf8(text))); }

std::vector<AnchorToken> anchorTokens(const Transcript& transcript) {
  CharacterCounter counter;
  std::vector<AnchorToken> tokens;
  for (const TranscriptSegment& segment : transcript.segments()) {
    // Real word timings take precedence over the segment text. An empty word list counts as none
    // and falls through to the estimate below.
    if (segment.words && !segment.words->empty()) {
      for (const TranscriptWord& word : *segment.words)
        if (std::isfinite(word.start)) keepToken(fromUtf8(word.text), word.start, counter, tokens);
      continue;
    }
    if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) continue;
    const std::vector<icu::UnicodeString> pieces = letterAndNumberPieces(segment.text);
    const double span = std::max(segment.end - segment.start, 0.0);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      // Pieces are spread evenly from start to end: four pieces in a segment from 10 to 16 get 10,
      // 12, 14 and 16. A lone piece takes the start, which avoids dividing by zero. Short words
      // and stopwords are filtered only afterwards, so they still take up their share of the time.
      const double time = pieces.size() < 2 ? segment.start
                                            : segment.start + span * (static_cast<double>(k) /
                                                                      static_cast<double>(pieces.size() - 1));
      keepToken(pieces[k], time, counter, tokens);
    }
  }
  return tokens;
}

// Slides a window over the votes, which must already be sorted by ascending offset. The map counts
// the votes per token inside the window, so its size is the number of distinct tokens. The
// result's first and last are inclusive indexes into the given vector.
std::optional<Agreement> strongestAgreement(const std::vector<Vote>& sortedVotes) {
  if (sortedVotes.empty()) return std::nullopt;
  std::unordered_map<std::string_view, std::size_t> inWindow;
  std::optional<Agreement> best;
  std::size_t first = 0;
  for (std::size_t last = 0; last < sortedVotes.size(); ++last) {
    ++inWindow[sortedVotes[last].token];
    // Votes leave from the front until the window spans at most agreementWidth. A token is erased
    // when its count reaches zero, or it would still be counted as distinct.
    while (sortedVotes[last].offset - sortedVotes[first].offset > agreementWidth) {
      auto entry = inWindow.find(sortedVotes[first].token);
      if (--entry->second == 0) inWindow.erase(entry);
      ++first;
    }
    const Agreement window{inWindow.size(), last - first + 1, first, last};
    // Distinct tokens outrank votes, so one repeated word cannot beat several different ones. For
    // offsets 2.0 a, 2.3 b, 2.9 a, 3.2 c, the last vote pushes out the first, and b, a, c wins
    // with three tokens. On a full tie the earlier window stays.
    if (!best || window.distinctTokens > best->distinctTokens ||
        (window.distinctTokens == best->distinctTokens && window.votes > best->votes))
      best = window;
  }
  return best;
}

// Fits recorder time as a straight line over camera time by least squares. Clocks running at the
// same speed give a slope of 1, so the rate is the slope minus 1 and the intercept is the offset
// at camera time zero.
std::optional<Drift> significantDrift(const std::vector<double>& cameraTimes, const std::vector<double>& recorderTimes) {
  const std::size_t n = std::min(cameraTimes.size(), recorderTimes.size());
  // The error estimate divides by n - 2, so two points are not enough.
  if (n < 3) return std::nullopt;
  double meanX = 0, meanY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    meanX += cameraTimes[i];
    meanY += recorderTimes[i];
  }
  meanX /= static_cast<double>(n);
  meanY /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (cameraTimes[i] - meanX) * (cameraTimes[i] - meanX);
    sxy += (cameraTimes[i] - meanX) * (recorderTimes[i] - meanY);
  }
  // Equal camera times leave the slope undefined.
  if (!(sxx > 0)) return std::nullopt;
  const double slope = sxy / sxx;
  const double intercept = meanY - slope * meanX;
  double residuals = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double residual = recorderTimes[i] - (intercept + slope * cameraTimes[i]);
    residuals += residual * residual;
  }
  const double standardError = std::sqrt(residuals / static_cast<double>(n - 2)) / std::sqrt(sxx);
  const double rate = slope - 1;
  const auto [lowest, highest] = std::minmax_element(cameraTimes.begin(), cameraTimes.begin() + static_cast<std::ptrdiff_t>(n));
  // The rate must be at least three standard errors from zero, within the limit, and large enough
  // to matter over the span. A rate of 0.0001 adds up to 0.06 s over 600 s and can pass, but only
  // 0.04 s over 400 s and is ignored.
  if (3 * standardError <= std::fabs(rate) && std::fabs(rate) <= largestDrift &&
      (*highest - *lowest) * std::fabs(rate) > smallestAccumulatedDrift)
    return Drift{rate, intercept};
  return std::nullopt;
}

std::int64_t contradictingTokens(const std::vector<Vote>& votes, double offset, double driftRate) {
  // Consistency is judged per camera word, not per vote. If a word pairs with the recorder at
  // offsets 5 and 90 and the result is 5, its vote for 90 is just a repetition and is left out of
  // the search.
  std::unordered_set<std::size_t> consistent;
  for (const Vote& vote : votes)
    if (std::fabs(vote.offset - (offset + driftRate * vote.cameraTime)) <= consistentWithin)
      consistent.insert(vote.cameraWord);
  std::vector<Vote> others;
  for (const Vote& vote : votes)
    if (!consistent.contains(vote.cameraWord)) others.push_back(vote);
  if (others.empty()) return 0;
  // The window scan below only moves forward, so it needs the votes in camera order.
  std::stable_sort(others.begin(), others.end(),
                   [](const Vote& a, const Vote& b) { return a.cameraTime < b.cameraTime; });

  const double firstTime = others.front().cameraTime;
  const double lastTime = others.back().cameraTime;
  std::size_t best = 0;
  std::size_t windowFirst = 0;  // first vote with cameraTime >= window start
  // Windows start every 60 s from the first camera time; only windows that
  // hold a vote can change the answer, so empty stretches are jumped over.
  for (double step = 0;;) {
    const double windowStart = firstTime + contradictionStep * step;
    if (!(windowStart <= lastTime)) break;
    while (windowFirst < others.size() && others[windowFirst].cameraTime < windowStart) ++windowFirst;
    if (windowFirst == others.size()) break;
    std::vector<Vote> window;
    // Windows are 120 s long and start 60 s apart, so neighbours overlap by half and a cluster
    // across one boundary can still fall whole into the next window.
    for (std::size_t i = windowFirst; i < others.size() && others[i].cameraTime < windowStart + contradictionWindow; ++i)
      window.push_back(others[i]);
    if (!window.empty()) {
      // The window is in camera order, while strongestAgreement requires offset order.
      std::stable_sort(window.begin(), window.end(), [](const Vote& a, const Vote& b) { return a.offset < b.offset; });
      best = std::max(best, strongestAgreement(window)->distinctTokens);
    }
    // Jump to the first window that can hold a vote at or after the next
    // window's start; the windows in between hold nothing.
    std::size_t next = windowFirst;
    while (next < others.size() && others[next].cameraTime < windowStart + contradictionStep) ++next;
    if (next == others.size()) break;
    const double jump = std::floor((others[next].cameraTime - contradictionWindow - firstTime) / contradictionStep);
    // Flooring can land one window early. With a first time of 0 and the next vote at 1000, the
    // jump is 14, whose window 840–960 is still empty; the next step, 15, covers 900–1020. Taking
    // at least step + 1 guarantees progress.
    step = std::max(step + 1, jump);
  }
  return static_cast<std::int64_t>(best);
}

std::optional<Result> sync(const Transcript& scratch, const Transcript& source) {
  const std::vector<AnchorToken> cameraTokens = anchorTokens(scratch);
  if (cameraTokens.empty()) return std::nullopt;
  std::unordered_map<std::string, std::vector<double>> sourceTimes;
  for (const AnchorToken& token : anchorTokens(source)) sourceTimes[token.text].push_back(token.time);

  std::vector<Vote> votes;
  for (std::size_t cameraWord = 0; cameraWord < cameraTokens.size(); ++cameraWord) {
    const AnchorToken& token = cameraTokens[cameraWord];
    const auto found = sourceTimes.find(token.text);
    if (found == sourceTimes.end() || found->second.size() > mostSourceOccurrences) continue;
    // One vote for each place the word occurs in the source, all sharing the camera word's index.
    // A word at 12 s on the camera and 47.5 s on the recorder votes for 35.5.
    for (double recorderTime : found->second)
      votes.push_back({recorderTime - token.time, token.text, cameraWord, token.time, recorderTime});
  }
  if (votes.size() < fewestVotes) return std::nullopt;

  std::vector<Vote> sorted = votes;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Vote& a, const Vote& b) { return a.offset < b.offset; });
  const auto agreement = strongestAgreement(sorted);
  // Both limits apply: many votes from fewer than four different words are not accepted as
  // agreement.
  if (!agreement || agreement->votes < fewestAgreeingVotes || agreement->distinctTokens < fewestAgreeingTokens)
    return std::nullopt;

  // The median of the winning window, which a few votes near its edge hardly move. Five votes
  // starting at index 10 give index 12; an even count takes the upper of the two middle ones.
  double offset = sorted[agreement->first + agreement->votes / 2].offset;
  double driftRate = 0;
  std::vector<double> cameraTimes, recorderTimes;
  for (std::size_t i = agreement->first; i <= agreement->last; ++i) {
    cameraTimes.push_back(sorted[i].cameraTime);
    recorderTimes.push_back(sorted[i].recorderTime);
  }
  const auto [earliest, latest] = std::minmax_element(cameraTimes.begin(), cameraTimes.end());
  // A slope is fitted only with enough votes spread over enough camera time; otherwise the drift
  // stays zero.
  if (agreement->votes >= fewestDriftVotes && *latest - *earliest >= shortestDriftSpan) {
    if (const auto drift = significantDrift(cameraTimes, recorderTimes)) {
      // Offset and rate must be replaced together, since the intercept holds only at camera time
      // zero. With 35.5 and a rate of 0.0001, the shift at 1000 s is 35.6.
      offset = drift->intercept;
      driftRate = drift->rate;
    }
  }
  if (!std::isfinite(offset)) return std::nullopt;
  // Contradictions are counted over all the votes, using the final offset and rate.
  return Result{offset, driftRate, static_cast<std::int64_t>(agreement->distinctTokens),
                contradictingTokens(votes, offset, driftRate)};
}

}  // namespace dedava::TranscriptAnchorSync
