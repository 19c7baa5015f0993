// Burned captions show a clip's speech a few words at a time. The grouper
// cuts the clip's timed caption words into phrases: each with the interval
// it is on screen and the interval each of its words is highlighted. It
// prefers to end a phrase at a sentence or clause end, fills phrases up to
// the style's word cap, never flashes a phrase for a sliver of time, and
// keeps phrases from straddling a break (a change of framing). Times are
// clip seconds. Pure computation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rendering/caption_style.h"

namespace dedava {

struct CaptionPhrase {
  struct Word {
    double start = 0;
    double end = 0;
    std::string text;  // as shown, caption corrections applied
    std::optional<std::string> speakerID;

    bool isTimed() const { return start < end; }
    bool operator==(const Word&) const = default;
  };

  // While one word is the highlighted one; `spokenEnd` - `start` is the span
  // the highlight motion is scaled to.
  struct HighlightSegment {
    std::size_t wordIndex = 0;
    double start = 0;
    double end = 0;
    double spokenEnd = 0;
    bool operator==(const HighlightSegment&) const = default;
  };

  // A break less than this before a phrase's spoken end ends the phrase at
  // the break; a page that would appear this little before a break waits for it.
  static constexpr double cutSnap = 0.5;

  std::vector<Word> words;
  double displayEnd = 0;
  double displayStart = 0;

  CaptionPhrase() = default;
  // Shown from max(start, shownFrom) until the cut when the spoken end passes
  // it by less than cutSnap, else until max(end, heldUntil).
  CaptionPhrase(std::vector<Word> words, std::optional<double> heldUntil, std::optional<double> cut,
                std::optional<double> shownFrom);

  // The first timed word's start (else the first word's); 0 without words.
  double start() const;
  // The last timed word's end (else the last word's); 0 without words.
  double end() const;
  // At most one segment per timed word: until the next timed word starts, the
  // last one until the phrase leaves the screen.
  std::vector<HighlightSegment> highlightSegments() const;

  bool operator==(const CaptionPhrase&) const = default;
};

struct CaptionPhraseGrouper {
  static constexpr double pageBreakPause = 0.55;    // a longer silence starts a new run of words
  static constexpr double minimumHold = 5.0 / 6.0;  // how long a phrase stays after it appears
  // Closing quotes and brackets, skipped when looking for a word's last mark.
  static constexpr std::u32string_view closers = U"\"'\u201D\u2019)]}\u00BB\u300D\u300F\uFF09";
  static constexpr std::u32string_view sentenceMarks = U".?!\u2026\u3002\uFF1F\uFF01";
  static constexpr std::u32string_view clauseMarks = U",;:\u2014\u2013\u3001\uFF0C\uFF1B\uFF1A";
  // Compared with the whole word, trimmed and lower-cased.
  static const std::vector<std::string>& abbreviations();

  // Phrases of words in time order, at most `maxWordsPerPhrase` words' weight
  // each (a word of a script written without spaces weighs half), never
  // across one of the ascending `breaks`. No words, no phrases.
  static std::vector<CaptionPhrase> group(const std::vector<CaptionPhrase::Word>& words, int maxWordsPerPhrase,
                                          const std::vector<double>& breaks);

  // The last scalar that is neither a closer nor white space.
  static std::optional<char32_t> lastMark(std::string_view text);
  // Ends in a sentence mark and is not one of the abbreviations.
  static bool endsSentence(std::string_view text);
};

namespace CaptionBurner {

// The phrases every burning path uses. Throws BurnError noWords when no phrase
// forms and unusableWordTiming for a phrase without a timed word, with an
// unusable time or without a positive interval.
std::vector<CaptionPhrase> checkedPhrases(const std::vector<CaptionPhrase::Word>& words, const CaptionStyle& style,
                                          const std::vector<double>& breaks);

// One style per phrase: the style itself, or with anchors (one per phrase)
// a copy at each anchor. Throws BurnError exportFailed when the counts differ.
std::vector<CaptionStyle> phraseStyles(const std::vector<CaptionPhrase>& phrases, const CaptionStyle& style,
                                       const std::optional<std::vector<double>>& anchors);

}  // namespace CaptionBurner
}  // namespace dedava
