/*
 * Turns a transcript's segments into subtitle cues and writes them as SRT text. A segment that
 * fits one cue stays whole; a larger one is cut at its timed words where those are usable. The
 * resulting cues then go through two passes, one lengthening short cues into free time and one
 * joining those still short with a neighbour. Fit checks and the final output break lines with the
 * same function, so a cue accepted as fitting is printed with the very lines that were checked.
 */
#include "transcript/transcript_exporter.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {
namespace {

using Cue = TranscriptExporter::SubtitleCue;
using Line = TranscriptExporter::SubtitleLine;

// A cue costs a flat 1000 or 1200 plus a tenth of its squared distance from 84 characters. The
// flat part favours fewer cues; ending at punctuation saves 200, about what being 45 characters
// off the ideal costs.
constexpr double idealCueCharacters = 84;
constexpr double breakCostAfterPunctuation = 1000;
constexpr double breakCostElsewhere = 1200;
// Counted in characters of difference between the two lines, from which it is subtracted.
constexpr long lineBreakPunctuationBonus = 12;

// One character of text that is exactly a single ASCII byte.
bool isCharacter(std::string_view text, std::size_t begin, std::size_t end, char c) {
  return end - begin == 1 && text[begin] == c;
}

bool endsWithBreakPunctuation(std::string_view text) {
  if (text.empty()) return false;
  const auto boundaries = unicode_text::characterBoundaries(text);
  // The boundaries include both ends of the text, so a text that isn't empty has at least two and
  // the last but one starts its final character. A closing quote after a full stop therefore hides
  // the stop.
  const std::size_t lastStart = boundaries[boundaries.size() - 2];
  for (char mark : {'.', ',', '!', '?', ';', ':'}) {
    if (isCharacter(text, lastStart, text.size(), mark)) return true;
  }
  return false;
}

// The view points into the text given to wrapped and must not outlive it.
struct Word {
  std::string_view text;
  std::size_t length = 0;  // characters
};

std::string joinWords(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
  std::string line;
  for (std::size_t k = begin; k < end; ++k) {
    if (k > begin) line += ' ';
    line += words[k].text;
  }
  return line;
}

// The split needs both counts: all for the cost of a cue, and nonSpace for the early stop, since
// wrapping can drop spaces but not other characters.
struct CharacterCounts {
  std::size_t all = 0;
  std::size_t nonSpace = 0;  // characters other than a lone " "
};

CharacterCounts countCharacters(std::string_view text) {
  const auto boundaries = unicode_text::characterBoundaries(text);
  CharacterCounts counts;
  counts.all = boundaries.size() - 1;
  for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
    if (!isCharacter(text, boundaries[k], boundaries[k + 1], ' ')) ++counts.nonSpace;
  }
  return counts;
}

// Serves only to compare two texts regardless of their spacing; the result is not shown.
std::string normalizedSpacing(std::string_view text) {
  std::string out;
  for (std::string_view piece : unicode_text::splitAtWhitespace(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// A line break inside a cue's text would end the cue early (an empty line ends
// it for every player), so breaks inside texts become spaces.
std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;  // CR LF is one break
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += ' ';
    } else if (text.substr(k, 2) == "\xC2\x85" || text.substr(k, 3) == "\xE2\x80\xA8" ||
               text.substr(k, 3) == "\xE2\x80\xA9") {
      out += ' ';
      // The loop's own step passes the first byte of the separator; this skips the one or two that
      // remain.
      k += text[k] == '\xC2' ? 1 : 2;
    } else {
      out += text[k];
    }
  }
  return out;
}

// An empty result means no speaker and hence no label. An id without an entry in the names is
// shown itself.
std::string labelFor(const TranscriptSegment& segment, const std::map<std::string, std::string>& names) {
  if (!segment.speakerId) return "";
  const auto named = names.find(*segment.speakerId);
  return "[" + withoutLineBreaks(named != names.end() ? named->second : *segment.speakerId) + "]";
}

struct KeptWord {
  std::string text;  // trimmed, not empty, without line breaks
  double start = 0;
  double end = 0;
};

// A long segment cut into cues at its words by dynamic programming; none when
// the words cannot be used (fewer than two, bad times, or not the segment's text).
std::optional<std::vector<Cue>> splitByWords(const TranscriptSegment& segment, const std::string& segmentText,
                                             const std::string& label) {
  if (!segment.words || segment.words->empty()) return std::nullopt;
  std::vector<KeptWord> kept;
  for (const TranscriptWord& word : *segment.words) {
    const std::string_view text = unicode_text::trimmedWhitespace(word.text);
    if (!text.empty()) kept.push_back({withoutLineBreaks(text), word.start, word.end});
  }
  if (kept.size() < 2) return std::nullopt;
  for (const KeptWord& word : kept) {
    if (!std::isfinite(word.start) || !std::isfinite(word.end) || word.start > word.end) return std::nullopt;
  }
  // These views point into kept, which must not change while they are in use.
  std::vector<std::string_view> texts;
  for (const KeptWord& word : kept) texts.push_back(word.text);
  // The cues are built from the words, so words that spell something other than the segment's text
  // would put the wrong text on screen.
  if (normalizedSpacing(TranscriptWord::spokenText(texts)) != normalizedSpacing(segmentText)) return std::nullopt;

  const std::size_t n = kept.size();
  // The latest start among the words before each position: a span that already
  // runs over 7 s against it runs over 7 s for every earlier first word too.
  std::vector<double> latestStartBefore(n + 1, -std::numeric_limits<double>::infinity());
  for (std::size_t k = 0; k < n; ++k) latestStartBefore[k + 1] = std::max(latestStartBefore[k], kept[k].start);

  // best[i] is the lowest cost of cutting the first i words into cues, and chosenStart[i] is the
  // index of the first word in the last of those cues.
  std::vector<std::optional<double>> best(n + 1);
  std::vector<std::size_t> chosenStart(n + 1, 0);
  best[0] = 0.0;
  for (std::size_t i = 1; i <= n; ++i) {
    const double breakCost =
        i == n || endsWithBreakPunctuation(kept[i - 1].text) ? breakCostAfterPunctuation : breakCostElsewhere;
    std::string text;
    double latestEnd = -std::numeric_limits<double>::infinity();
    // First words from i - 1 down: spans only grow, so the walk stops at the
    // first span that is too long in time or in text for every larger span.
    for (std::size_t j = i; j-- > 0;) {
      // Words may overlap or end out of order, so the span's end is the latest end seen, not that
      // of its last word.
      latestEnd = std::max(latestEnd, kept[j].end);
      if (j + 1 < i) text.insert(0, TranscriptWord::separator(kept[j].text, kept[j + 1].text));
      text.insert(0, kept[j].text);
      const std::string rendered = label.empty() ? text : label + " " + text;
      const CharacterCounts counts = countCharacters(rendered);
      // The limits apply from two words up. A single word is accepted however long it is or lasts,
      // so there is a way to cut every number of words.
      if (i - j >= 2) {
        // Two lines hold at most 84 characters besides spaces, and that count only grows.
        if (counts.nonSpace > TranscriptExporter::lineWidth * TranscriptExporter::linesPerCue) break;
        if (latestEnd - kept[j].start > TranscriptExporter::longestCueSeconds) {
          if (latestEnd - latestStartBefore[j] > TranscriptExporter::longestCueSeconds) break;
          // An earlier word may start later than this one. With a latest end of 9, a start at 1
          // spans 8 s and is refused, but an earlier word starting at 4 gives 5 s.
          continue;
        }
        if (!TranscriptExporter::fits({Line{segment.speakerId, label, text}})) continue;
      }
      if (!best[j]) continue;
      // An 84-character cue ending in a full stop costs 1000. Two such cues of 42 characters cost
      // 176.4 + 1000 each, 2352.8 together, so the single cue wins. The label counts as well.
      const double shortBy = idealCueCharacters - static_cast<double>(counts.all);
      const double sum = *best[j] + (shortBy * shortBy / 10 + breakCost);
      // Walking j downwards, "<=" keeps the smallest first word among equal sums.
      if (!best[i] || sum <= *best[i]) {
        best[i] = sum;
        chosenStart[i] = j;
      }
    }
  }
  if (!best[n]) return std::nullopt;

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Follows the choices back from the last word, which yields the cues last to first; hence the
  // reversal. Each chosen start lies below its i, so the walk ends at 0.
  for (std::size_t i = n; i > 0; i = chosenStart[i]) ranges.emplace_back(chosenStart[i], i);
  std::reverse(ranges.begin(), ranges.end());
  std::vector<Cue> cues;
  for (const auto& [begin, end] : ranges) {
    std::vector<std::string_view> cueTexts;
    double cueEnd = kept[begin].end;
    for (std::size_t k = begin; k < end; ++k) {
      cueTexts.push_back(kept[k].text);
      cueEnd = std::max(cueEnd, kept[k].end);
    }
    cues.push_back({kept[begin].start, cueEnd, {Line{segment.speakerId, label, TranscriptWord::spokenText(cueTexts)}}});
  }
  return cues;
}

// Blank segments give no cue. If the words can't be used, the segment stays one whole cue even
// when it is too long or too wide, so its text is not lost.
std::vector<Cue> cuesOf(const TranscriptSegment& segment, const std::map<std::string, std::string>& names) {
  const std::string text = withoutLineBreaks(unicode_text::trimmedWhitespace(segment.text));
  if (text.empty()) return {};
  const std::string label = labelFor(segment, names);
  Cue whole{segment.start, segment.end, {Line{segment.speakerId, label, text}}};
  if (TranscriptExporter::fits(whole.lines) && segment.end - segment.start <= TranscriptExporter::longestCueSeconds) {
    return {whole};
  }
  if (auto split = splitByWords(segment, text, label)) return *split;
  return {whole};
}

std::optional<Cue> joined(const Cue& a, const Cue& b) {
  // The conditions are written as negations so that a NaN time refuses the join. Overlapping cues
  // have a negative gap and pass the gap test.
  if (!(a.start <= b.start)) return std::nullopt;
  if (!(b.start - a.end <= TranscriptExporter::largestMergedGapSeconds)) return std::nullopt;
  const double end = std::max(a.end, b.end);
  if (!(end - a.start <= TranscriptExporter::longestCueSeconds)) return std::nullopt;
  std::vector<Line> lines = a.lines;
  for (const Line& line : b.lines) {
    Line& last = lines.back();
    // The same speaker's text continues on one line, so the label shows once; a change of speaker
    // starts a new line.
    if (last.speakerID == line.speakerID && last.speakerLabel == line.speakerLabel) {
      last.text += TranscriptWord::separator(last.text, line.text);
      last.text += line.text;
    } else {
      lines.push_back(line);
    }
  }
  if (!TranscriptExporter::fits(lines)) return std::nullopt;
  return Cue{a.start, end, std::move(lines)};
}

bool isShort(const Cue& cue) { return cue.end - cue.start < TranscriptExporter::shortestCueSeconds; }

// Only fills up and never cuts: with two digits, 7 becomes "07" and 100 stays "100".
std::string padded(std::int64_t value, std::size_t digits) {
  std::string text = formatInteger(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

}  // namespace

// Cuts by words even if the segment would fit one cue, unlike cuesOf, and takes the label
// ready-made.
std::optional<std::vector<TranscriptExporter::SubtitleCue>> TranscriptExporter::split(const TranscriptSegment& segment,
                                                                                     const std::string& label) {
  return splitByWords(segment, withoutLineBreaks(unicode_text::trimmedWhitespace(segment.text)), label);
}

std::vector<std::string> TranscriptExporter::wrapped(std::string_view text) {
  const auto boundaries = unicode_text::characterBoundaries(text);
  // Returned as it is, repeated spaces included; an empty text gives one empty line.
  if (boundaries.size() - 1 <= lineWidth) return {std::string(text)};

  std::vector<Word> words;
  std::size_t wordBegin = 0;
  std::size_t wordLength = 0;
  for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
    if (isCharacter(text, boundaries[k], boundaries[k + 1], ' ')) {
      if (wordLength > 0) words.push_back({text.substr(wordBegin, boundaries[k] - wordBegin), wordLength});
      // A space closes the current word, if there is one. In a run of spaces the later ones find a
      // length of 0 and add nothing, so a rebuilt line has single spaces.
      wordBegin = boundaries[k + 1];
      wordLength = 0;
    } else {
      ++wordLength;
    }
  }
  if (wordLength > 0) words.push_back({text.substr(wordBegin), wordLength});

  if (words.size() >= 2) {
    std::vector<std::size_t> prefix(words.size() + 1, 0);
    for (std::size_t k = 0; k < words.size(); ++k) prefix[k + 1] = prefix[k] + words[k].length;
    const std::size_t m = words.size();
    std::optional<std::size_t> bestBreak;
    long bestScore = 0;
    for (std::size_t k = 1; k < m; ++k) {
      // k words need k - 1 spaces between them; the space at the break itself belongs to neither
      // line.
      const std::size_t first = prefix[k] + (k - 1);
      const std::size_t second = prefix[m] - prefix[k] + (m - k - 1);
      if (first > lineWidth || second > lineWidth) continue;
      long score = std::labs(static_cast<long>(first) - static_cast<long>(second));
      // Punctuation can beat balance: 38 and 30 characters broken after a comma score 8 - 12 = -4,
      // ahead of an even 34 and 34 without one at 0.
      if (endsWithBreakPunctuation(words[k - 1].text)) score -= lineBreakPunctuationBonus;
      if (!bestBreak || score < bestScore) {
        bestBreak = k;
        bestScore = score;
      }
    }
    if (bestBreak) return {joinWords(words, 0, *bestBreak), joinWords(words, *bestBreak, m)};
  }

  // Reached when no two-line break works: lines are filled one after another. Words are never cut,
  // so one wider than the line gets an overlong line to itself.
  std::vector<std::string> lines;
  std::size_t currentLength = 0;
  for (const Word& word : words) {
    if (!lines.empty() && currentLength + 1 + word.length <= lineWidth) {
      lines.back() += ' ';
      lines.back() += word.text;
      currentLength += 1 + word.length;
    } else {
      lines.emplace_back(word.text);
      currentLength = word.length;
    }
  }
  return lines;
}

// Each SubtitleLine starts on a new display line, so two speakers take at least two. The width is
// checked too, because wrapped can return an overlong word.
bool TranscriptExporter::fits(const std::vector<SubtitleLine>& lines) {
  std::size_t displayLines = 0;
  for (const SubtitleLine& line : lines) {
    for (const std::string& displayLine : wrapped(line.rendered())) {
      if (++displayLines > linesPerCue) return false;
      if (unicode_text::characterCount(displayLine) > lineWidth) return false;
    }
  }
  return true;
}

// Cues keep the order of the segments; nothing here sorts them. Lengthening comes before joining,
// so a short cue with free time after it stays separate.
std::vector<TranscriptExporter::SubtitleCue> TranscriptExporter::subtitleCues(const Asset& asset) {
  std::vector<Cue> cues;
  for (const TranscriptSegment& segment : asset.segments) {
    for (Cue& cue : cuesOf(segment, asset.speakerNames)) cues.push_back(std::move(cue));
  }

  for (std::size_t k = 0; k < cues.size(); ++k) {
    if (!isShort(cues[k])) continue;
    const double limit = k + 1 < cues.size() ? std::min(asset.duration, cues[k + 1].start) : asset.duration;
    // A cue grows to the shortest length, but not past the next cue's start or the end of the
    // recording. The test on the end keeps one that already overlaps the next from being cut.
    if (cues[k].end < limit) cues[k].end = std::min(limit, cues[k].start + shortestCueSeconds);
  }

  // The following cue is tried before the preceding one. After a join the index stays on the
  // merged cue, which may still be short and is tested again. Each round removes a cue or moves
  // on, so the loop ends; a short cue that neither neighbour can take remains.
  std::size_t k = 0;
  while (k < cues.size()) {
    if (!isShort(cues[k])) {
      ++k;
      continue;
    }
    if (k + 1 < cues.size()) {
      if (auto merged = joined(cues[k], cues[k + 1])) {
        cues[k] = std::move(*merged);
        cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(k + 1));
        continue;
      }
    }
    if (k > 0) {
      if (auto merged = joined(cues[k - 1], cues[k])) {
        cues[k - 1] = std::move(*merged);
        cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(k));
        --k;
        continue;
      }
    }
    ++k;
  }
  return cues;
}

std::string TranscriptExporter::srtTimecode(double seconds) {
  // Kept to whole milliseconds a double holds exactly (about 285,000 years).
  constexpr double largestMilliseconds = 9007199254740992.0;
  const double clamped = seconds > 0 ? seconds : 0;  // also NaN
  // Rounding to milliseconds comes before the division into fields, so 59.9996 s gives
  // 00:01:00,000. The upper limit also keeps infinity within the integer's range.
  const double rounded = std::min(std::round(clamped * 1000), largestMilliseconds);
  const auto milliseconds = static_cast<std::int64_t>(rounded);
  const std::int64_t hours = milliseconds / 3600000;
  // For 3661.5 s there are 3661500 ms: 1 hour, 3661 whole seconds, (3661 - 3600) / 60 = 1 minute,
  // 1 second and 500 ms, written 01:01:01,500.
  const std::int64_t wholeSeconds = milliseconds / 1000;
  const std::int64_t minutes = (wholeSeconds - hours * 3600) / 60;
  return padded(hours, 2) + ":" + padded(minutes, 2) + ":" + padded(wholeSeconds % 60, 2) + "," +
         padded(milliseconds % 1000, 3);
}

std::string TranscriptExporter::srt(const Asset& asset) {
  std::vector<std::string> lines;
  const std::vector<Cue> cues = subtitleCues(asset);
  for (std::size_t k = 0; k < cues.size(); ++k) {
    lines.push_back(std::to_string(k + 1));
    lines.push_back(srtTimecode(cues[k].start) + " --> " + srtTimecode(cues[k].end));
    for (const SubtitleLine& line : cues[k].lines) {
      for (std::string& displayLine : wrapped(line.rendered())) lines.push_back(std::move(displayLine));
    }
    // The empty entry makes the blank line between cues. Since it is also the last entry, the
    // joined file ends in exactly one line break; without cues the file is empty.
    lines.emplace_back();
  }
  std::string file;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) file += '\n';
    file += lines[k];
  }
  return file;
}

}  // namespace dedava
