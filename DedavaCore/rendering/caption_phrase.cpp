/*
 * Groups timed words into caption phrases and works out when each phrase is on screen and which
 * word is highlighted when. group splits the words into runs at long pauses, paged divides each
 * run into pages at the lowest total cost, and screenTime and pageCost judge each candidate page.
 * The page times then go to the CaptionPhrase constructor, which fixes the display times that
 * highlightSegments relies on. checkedPhrases is the entry that turns missing or unusable phrases
 * into a BurnError, and phraseStyles gives each phrase its own vertical anchor. Breaks must be in
 * ascending order throughout.
 */
#include "rendering/caption_phrase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "rendering/caption_burn_error.h"
#include "transcript/transcript.h"

namespace dedava {
namespace {

using Word = CaptionPhrase::Word;
// Stands for "no next page" and "no break", so that std::min picks the other limits.
constexpr double infinity = std::numeric_limits<double>::infinity();

// A page of a run: its words, when it comes on screen and when its last timed
// word starts.
struct Page {
  std::vector<Word> words;
  double appears = 0;
  double lastStart = 0;
};

struct ScreenTime {
  double appears = 0;
  // A length counted from appears, not a point in time.
  double shown = 0;
  double lastStart = 0;
};

// The first break strictly after a time; breaks are ascending.
std::optional<double> firstBreakAfter(const std::vector<double>& breaks, double time) {
  for (double cut : breaks) {
    if (cut > time) return cut;
  }
  return std::nullopt;
}

// Untimed words count only when no word is timed; without words the result is 0.
double phraseStartOf(const std::vector<Word>& words) {
  for (const Word& word : words) {
    if (word.isTimed()) return word.start;
  }
  return words.empty() ? 0 : words.front().start;
}

// Runs of words split at silences longer than the page-break pause; a tail
// without a timed word joins the run before it.
std::vector<std::vector<Word>> runsOf(const std::vector<Word>& words) {
  std::vector<std::vector<Word>> runs;
  std::vector<Word> current;
  double latestEnd = -infinity;
  bool hasTimed = false;
  for (const Word& word : words) {
    // A run is split only once it has a timed word, so untimed words at its front stay with the
    // timed word that follows.
    if (hasTimed && word.start - latestEnd > CaptionPhraseGrouper::pageBreakPause) {
      runs.push_back(std::move(current));
      current.clear();
      latestEnd = -infinity;
      hasTimed = false;
    }
    current.push_back(word);
    // The latest end counts, not that of the previous word: if one word lasts until 5 and the next
    // ends at 3, a word starting at 5.1 follows a gap of 0.1.
    latestEnd = std::max(latestEnd, word.end);
    hasTimed = hasTimed || word.isTimed();
  }
  if (!current.empty()) {
    // When no word at all is timed, the words still form a run, so checkedPhrases reports unusable
    // timing rather than no words.
    if (hasTimed || runs.empty()) {
      runs.push_back(std::move(current));
    } else {
      runs.back().insert(runs.back().end(), current.begin(), current.end());
    }
  }
  return runs;
}

// When the page of words [first, last) comes on screen and for how long; none
// when a break falls inside it. `nextAppear` is when the next page could
// appear at the earliest.
std::optional<ScreenTime> screenTime(const std::vector<Word>& words, std::size_t first, std::size_t last,
                                     double nextAppear, const std::vector<double>& breaks) {
  std::optional<double> appears;
  double lastStart = 0;
  double spokenEnd = -infinity;
  for (std::size_t i = first; i < last; ++i) {
    if (!words[i].isTimed()) continue;
    if (!appears) appears = words[i].start;
    lastStart = words[i].start;
    spokenEnd = std::max(spokenEnd, words[i].end);
  }
  if (!appears) return std::nullopt;
  // The end of the page if it came on screen at the given time, or none if the last timed word
  // would start only at or after the next break.
  const auto pageEnd = [&](double at) -> std::optional<double> {
    const std::optional<double> next = firstBreakAfter(breaks, at);
    if (!next && !std::isfinite(lastStart)) return std::nullopt;
    const double cut = next.value_or(infinity);
    if (cut <= lastStart) return std::nullopt;
    // Speech that runs past a break by less than cutSnap is cut off there, so the page does not
    // linger into the next shot.
    if (cut < spokenEnd && spokenEnd - cut < CaptionPhrase::cutSnap) return cut;
    // The page lasts at least until its speech ends. If minimumHold were 1, a page appearing at 10
    // and spoken until 10.4 would end at 10.7 when the next could appear then, and one spoken
    // until 12 would end at 12.
    return std::max(std::min({cut, nextAppear, at + CaptionPhraseGrouper::minimumHold}), spokenEnd);
  };
  std::optional<ScreenTime> plain;
  if (auto end = pageEnd(*appears)) plain = ScreenTime{*appears, *end - *appears, lastStart};
  // A page that would flash up just before a break waits for the break.
  const std::optional<double> shiftTo = firstBreakAfter(breaks, *appears);
  if (shiftTo && *shiftTo - *appears < CaptionPhrase::cutSnap) {
    if (auto end = pageEnd(*shiftTo)) {
      const ScreenTime shifted{*shiftTo, *end - *shiftTo, lastStart};
      // Waiting must not cost display time, unless minimumHold is still reached. It can also
      // rescue a page: with words at 5.0 and 5.3 and a break at 5.05, appearing at 5.0 is
      // impossible because the break falls before the last word, while appearing at 5.05 works if
      // cutSnap is larger than 0.05.
      if ((!plain && shifted.shown >= 0) ||
          (plain && shifted.shown >= std::min(plain->shown, CaptionPhraseGrouper::minimumHold))) {
        return shifted;
      }
    }
  }
  return plain;
}

// Words of unspaced scripts count half, so a limit of 4 allows eight of them on a page.
double weightOf(const Word& word) { return TranscriptWord::isUnspacedScriptWord(word.text) ? 0.5 : 1; }

bool isClauseMark(std::optional<char32_t> mark) {
  return mark && CaptionPhraseGrouper::clauseMarks.find(*mark) != std::u32string_view::npos;
}

// The cost of a page beyond the best paging before it.
double pageCost(const std::vector<Word>& words, std::size_t first, std::size_t last, double weight, double cap,
                bool isRunsLast, double shown) {
  const double fill = 1 - std::min(weight / cap, 1.0);
  // The flat 100 favours fewer pages, and the squared part favours full ones: a weight of 3 with a
  // cap of 4 adds 0.25 * 0.25 * 40 = 2.5.
  double cost = fill * fill * 40 + 100;
  for (std::size_t i = first; i + 1 < last; ++i) {
    // A sentence end inside the page costs more than the flat 100 of a further page, so a new page
    // tends to start after it.
    if (CaptionPhraseGrouper::endsSentence(words[i].text)) cost += 250;
  }
  // The last page of a run ends where the run does, so its final word is not judged. Elsewhere a
  // sentence end costs nothing, a clause mark 30 and any other ending 80.
  if (!isRunsLast) {
    const std::string& lastText = words[last - 1].text;
    if (!CaptionPhraseGrouper::endsSentence(lastText))
      cost += isClauseMark(CaptionPhraseGrouper::lastMark(lastText)) ? 30 : 80;
  }
  const double hold = CaptionPhraseGrouper::minimumHold;
  // The penalty grows evenly from 0 at minimumHold to 300 for a page shown for no time; half the
  // hold adds 150.
  if (shown < hold) cost += (hold - shown) * 300 / hold;
  return cost;
}

// The cheapest paging of the words before a boundary. start is where its last page begins, which
// is also the boundary to go back to.
struct Best {
  double cost = 0;
  std::size_t start = 0;
  ScreenTime screen;
};

// The cheapest division of a run into pages: a shortest path over the word
// boundaries.
std::vector<Page> paged(const std::vector<Word>& run, int maxWords, double limit, const std::vector<double>& breaks) {
  const std::size_t n = run.size();
  if (n == 0) return {};
  // screenTime has no answer without a timed word, so such a run becomes one page directly.
  if (std::none_of(run.begin(), run.end(), [](const Word& w) { return w.isTimed(); })) {
    return {Page{run, run.front().start, run.front().start}};
  }
  std::vector<double> nextAppear(n + 1, limit);
  // Filled from the back, so that untimed words take the start of the next timed one. Starts of 1,
  // untimed and 3 with a limit of 9 give 1, 3, 3, 9.
  for (std::size_t i = n; i-- > 0;) nextAppear[i] = run[i].isTimed() ? run[i].start : nextAppear[i + 1];
  // At least 1, which also keeps the division in pageCost defined.
  const double cap = maxWords >= 1 ? maxWords : 1;
  std::vector<std::optional<Best>> best(n + 1);
  best[0] = Best{};
  for (std::size_t end = 1; end <= n; ++end) {
    double weight = 0;
    std::size_t timedCount = 0;
    // Goes backwards from end, so the weight and the timed words of the page add up one word at a
    // time.
    for (std::size_t start = end; start-- > 0;) {
      weight += weightOf(run[start]);
      if (run[start].isTimed()) ++timedCount;
      // A page over the cap is still allowed with a single timed word, because that word cannot be
      // split and untimed words need a timed one beside them.
      if (weight > cap && timedCount > 1) break;
      // Skips a page without a timed word, and one whose start no valid paging reaches.
      if (timedCount == 0 || !best[start]) continue;
      const std::optional<ScreenTime> screen = screenTime(run, start, end, nextAppear[end], breaks);
      if (!screen) continue;
      const double cost = best[start]->cost + pageCost(run, start, end, weight, cap, end == n, screen->shown);
      // On a tie the first candidate stays, which is the one with the shorter last page.
      if (!best[end] || cost < best[end]->cost - 1e-9) best[end] = Best{cost, start, *screen};
    }
  }
  std::vector<Page> pages;
  // Follows the starts back from the end of the run, so the pages come out last first and are
  // reversed below. If no valid paging reaches the end, the result is empty.
  for (std::size_t end = n; end > 0 && best[end];) {
    const Best& entry = *best[end];
    pages.push_back({std::vector<Word>(run.begin() + static_cast<std::ptrdiff_t>(entry.start),
                                       run.begin() + static_cast<std::ptrdiff_t>(end)),
                     entry.screen.appears, entry.screen.lastStart});
    end = entry.start;
  }
  std::reverse(pages.begin(), pages.end());
  return pages;
}

bool isUsable(const CaptionPhrase& phrase) {
  // Written as a negated "less than" so that a NaN time also makes the phrase unusable.
  if (phrase.words.empty() || !(phrase.start() < phrase.end())) return false;
  bool hasTimed = false;
  for (const Word& word : phrase.words) {
    if (!std::isfinite(word.start) || !std::isfinite(word.end) || !(word.start <= word.end)) return false;
    hasTimed = hasTimed || word.isTimed();
  }
  return hasTimed;
}

}  // namespace

CaptionPhrase::CaptionPhrase(std::vector<Word> phraseWords, std::optional<double> heldUntil, std::optional<double> cut,
                             std::optional<double> shownFrom)
    : words(std::move(phraseWords)) {
  // start() and end() read the words member, since phraseWords has been moved from by now. Speech
  // that passes the cut by less than cutSnap ends at the cut; otherwise the phrase stays until
  // heldUntil, but never less than until its speech ends.
  const double spokenEnd = end();
  if (cut && spokenEnd > *cut && spokenEnd - *cut < cutSnap) {
    displayEnd = *cut;
  } else {
    displayEnd = std::max(spokenEnd, heldUntil.value_or(spokenEnd));
  }
  displayStart = std::max(start(), shownFrom.value_or(start()));
}

double CaptionPhrase::start() const { return phraseStartOf(words); }

double CaptionPhrase::end() const {
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    if (word->isTimed()) return word->end;
  }
  return words.empty() ? 0 : words.back().end;
}

// Each timed word stays highlighted until the next timed one starts, so pauses belong to the word
// before them. Words at 1.0 to 1.4 and 1.6 to 2.0 with a displayEnd of 2.5 give segments 1.0 to
// 1.6 and 1.6 to 2.5.
std::vector<CaptionPhrase::HighlightSegment> CaptionPhrase::highlightSegments() const {
  std::vector<HighlightSegment> segments;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].isTimed()) continue;
    const double segmentStart = std::max(displayStart, words[i].start);
    auto next = std::find_if(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                             [](const Word& w) { return w.isTimed(); });
    if (next != words.end()) {
      // No segment is added for a word that is over before displayStart or starts together with
      // the next one.
      if (segmentStart < next->start) segments.push_back({i, segmentStart, next->start, next->start});
    } else if (segmentStart < displayEnd) {
      // The last word is lit through the hold, while its spokenEnd stays at the end of speech, 2.0
      // in the example above.
      segments.push_back({i, segmentStart, displayEnd, std::max(segmentStart, std::min(displayEnd, end()))});
    }
  }
  return segments;
}

// Entries must be lower case with their final dot, because endsSentence compares the lowered word
// as a whole.
const std::vector<std::string>& CaptionPhraseGrouper::abbreviations() {
  static const std::vector<std::string> list = {"mr.", "mrs.", "ms.",   "dr.",  "st.",  "vs.",
                                                "jr.", "sr.",  "prof.", "e.g.", "i.e.", "etc."};
  return list;
}

// The result can be an ordinary letter, so callers look it up in their own set of marks. Text made
// of closers and white space only gives none.
std::optional<char32_t> CaptionPhraseGrouper::lastMark(std::string_view text) {
  const std::u32string scalars = unicode_text::scalars(text);
  for (auto scalar = scalars.rbegin(); scalar != scalars.rend(); ++scalar) {
    if (closers.find(*scalar) != std::u32string_view::npos || unicode_text::isWhitespace(*scalar)) continue;
    return *scalar;
  }
  return std::nullopt;
}

// "Dr." is lowered to "dr.", found in the list and so does not end a sentence.
bool CaptionPhraseGrouper::endsSentence(std::string_view text) {
  const std::optional<char32_t> mark = lastMark(text);
  if (!mark || sentenceMarks.find(*mark) == std::u32string_view::npos) return false;
  const std::string lowered = unicode_text::lowercased(unicode_text::trimmedWhitespace(text));
  const auto& known = abbreviations();
  return std::find(known.begin(), known.end(), lowered) == known.end();
}

std::vector<CaptionPhrase> CaptionPhraseGrouper::group(const std::vector<Word>& words, int maxWordsPerPhrase,
                                                       const std::vector<double>& breaks) {
  const std::vector<std::vector<Word>> runs = runsOf(words);
  std::vector<Page> pages;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The start of the next run limits how long the last page of this one can be held when it is
    // costed.
    const double limit = i + 1 < runs.size() ? phraseStartOf(runs[i + 1]) : infinity;
    for (Page& page : paged(runs[i], maxWordsPerPhrase, limit, breaks)) pages.push_back(std::move(page));
  }
  // A second pass, because the hold of a page depends on when the next one appears, which may
  // belong to another run.
  std::vector<CaptionPhrase> phrases;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const Page& page = pages[k];
    double held = std::min(k + 1 < pages.size() ? pages[k + 1].appears : infinity, page.appears + minimumHold);
    // Searched from the start of the last timed word, so the cut is one that the page can end at;
    // the hold never reaches past it.
    const std::optional<double> cut = firstBreakAfter(breaks, std::max(page.appears, page.lastStart));
    if (cut) held = std::min(held, *cut);
    phrases.emplace_back(page.words, held, cut, page.appears);
  }
  return phrases;
}

namespace CaptionBurner {

std::vector<CaptionPhrase> checkedPhrases(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                          const std::vector<double>& breaks) {
  std::vector<CaptionPhrase> phrases = CaptionPhraseGrouper::group(words, style.maxWordsPerPhrase, breaks);
  if (phrases.empty()) throw BurnError(BurnError::Kind::noWords);
  // One unusable phrase is enough to refuse them all.
  if (!std::all_of(phrases.begin(), phrases.end(), isUsable)) throw BurnError(BurnError::Kind::unusableWordTiming);
  return phrases;
}

std::vector<CaptionStyle> phraseStyles(const std::vector<CaptionPhrase>& phrases, const CaptionStyle& style,
                                       const std::optional<std::vector<double>>& anchors) {
  if (!anchors) return std::vector<CaptionStyle>(phrases.size(), style);
  // Anchors are matched to phrases by position, so they must come from the same grouping of the
  // same words.
  if (anchors->size() != phrases.size()) {
    throw BurnError::exportFailed("Caption placement covers " +
                                  formatInteger(static_cast<std::int64_t>(anchors->size())) + " phrases, not " +
                                  formatInteger(static_cast<std::int64_t>(phrases.size())) + ".");
  }
  std::vector<CaptionStyle> styles;
  for (double anchor : *anchors) {
    CaptionStyle placed = style;
    placed.verticalAnchor = anchor;
    styles.push_back(std::move(placed));
  }
  return styles;
}

}  // namespace CaptionBurner
}  // namespace dedava
