/*
 * Turns a caption phrase into runs of text, breaks them into lines at a trial font size and
 * searches for the largest size whose lines fit the picture. captionLayout works out the runs and
 * the size limits once, then calls attempt for each trial size. attempt first fills lines
 * greedily, cutting runs that are too wide, and then lets balanced move the breaks to even the
 * lines out. Each run keeps the index of its word through all cutting and re-breaking, so a piece
 * can still be traced to its word.
 */
#include "rendering/caption_layout.h"

#include "foundation/unicode_text.h"
#include "rendering/caption_text_engine.h"
#include "transcript/transcript.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace dedava::CaptionBurner {

namespace {

using namespace unicode_text;

// Symbols such as "+" and "$" belong to other Unicode categories and do not count as punctuation
// here.
bool isPunctuation(char32_t scalar) {
  switch (generalCategory(scalar)) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION: return true;
    default: return false;
  }
}

bool isPunctuationOnly(std::string_view text) {
  const auto all = scalars(text);
  // Empty text must be ruled out first, because all_of is true for an empty range.
  return !all.empty() && std::all_of(all.begin(), all.end(), isPunctuation);
}

// A run that is cut into single characters when too wide: some scalar of an
// unspaced script, and nothing but such scalars, white space or punctuation.
bool isUnspacedRun(std::string_view text) {
  const auto all = scalars(text);
  return std::any_of(all.begin(), all.end(), TranscriptWord::isUnspacedScript) &&
         std::all_of(all.begin(), all.end(), [](char32_t s) {
           return TranscriptWord::isUnspacedScript(s) || isWhitespace(s) || isPunctuation(s);
         });
}

// A run that never starts a line: punctuation of a script written without
// spaces (full-width and ideographic marks), such as a closing "。".
bool neverStartsLine(const CaptionTextRun& run) {
  const auto all = scalars(run.text);
  return isPunctuationOnly(run.text) && std::any_of(all.begin(), all.end(), [](char32_t s) {
           return (s >= 0x3000 && s <= 0x303F) || (s >= 0xFF00 && s <= 0xFFEF);
         });
}

// A word whose text holds white space gives several runs with the same wordIndex: "New York" as
// word 3 becomes two runs of index 3, joined by " ". Only the first piece of a word takes the
// separator that depends on the word before it.
std::vector<CaptionTextRun> runsOf(const CaptionPhrase& phrase, const CaptionStyle& style) {
  std::vector<CaptionTextRun> runs;
  std::string previous;
  for (std::size_t index = 0; index < phrase.words.size(); ++index) {
    const std::string text = style.uppercase ? uppercased(phrase.words[index].text) : phrase.words[index].text;
    bool first = true;
    for (std::string_view piece : splitAtWhitespace(text)) {
      // An empty piece leaves first unchanged, so the word's own separator still goes to its first
      // piece with text.
      if (piece.empty()) continue;
      std::string separator = " ";
      if (first && index > 0) separator = std::string(TranscriptWord::separator(previous, text));
      runs.push_back({index, std::string(piece), separator});
      first = false;
    }
    previous = text;
  }
  return runs;
}

// The values that stay the same for each trial size, in render pixels apart from the two scales.
struct Measures {
  double scale = 1;
  double width = 1;        // available width Q
  double padding = 0;      // A
  double height = 0;       // available height
  double peak = 1;         // peak motion scale
  int startSize = 8;       // R0
};

Measures measuresOf(const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize) {
  Measures m;
  m.scale = captionScale(renderSize);
  // Each side keeps a margin of at least 12 pixels. A 1080 x 1920 picture (scale 1) with a
  // horizontalMargin of 60 leaves 1080 - 120 = 960. The lower bound of 1 keeps the division by
  // width in balanced defined.
  m.width = std::max(renderSize.width - 2 * std::max(std::round(m.scale * style.horizontalMargin), 12.0), 1.0);
  const double stroke = style.backgroundColor ? std::max(style.strokeWidth, 12.0) : style.strokeWidth;
  // The factor 2 covers both sides of the text: at scale 1, a stroke of 4, a shadow radius of 3
  // and an offset of -2 give 2 * 9 = 18.
  m.padding = m.scale * 2 * (stroke + style.shadowRadius + std::abs(style.shadowOffsetY));
  // The room from the top of the picture to the anchor, less 12 pixels and the padding. A height
  // of 1920 with an anchor of 0.8 and a padding of 18 leaves 1536 - 30 = 1506.
  m.height = std::max(0.0, renderSize.height * style.verticalAnchor - 12 - m.padding);
  if (style.motion.kind == CaptionStyle::HighlightMotion::Kind::pop) {
    // Both branches give the largest of from, to and 1, so a pop from 0.8 to 1.1 has a peak of 1.1
    // and one that stays below full size still counts as 1.
    m.peak = style.motion.from >= 1 ? std::max(style.motion.from, style.motion.to) : std::max(style.motion.to, 1.0);
  }
  m.startSize = static_cast<int>(std::max(std::round(m.scale * style.fontSize), 8.0));
  return m;
}

// Lines from greedyLines. clusterCut records that a run was cut inside by cutAtClusterBreaks, in
// which case attempt leaves the breaks alone.
struct Greedy {
  std::vector<CaptionLine> lines;
  bool fits = true;
  bool clusterCut = false;
};

// The character boundaries of a text, as byte offsets, 0 and the end included.
std::vector<std::size_t> boundaries(std::string_view text) { return characterBoundaries(text); }

// Cuts a run into the longest pieces that fit, each at least one character long. All but the last
// become lines of their own; the last becomes the current line, so that following runs can join
// it. It overwrites current, so the caller must have stored and emptied that line before.
void cutAtClusterBreaks(const CaptionTextRun& run, double width, const MeasureText& measured, Greedy& g,
                        CaptionLine& current) {
  const auto bounds = boundaries(run.text);
  std::size_t start = 0;  // index into bounds
  bool firstPiece = true;
  while (start + 1 < bounds.size()) {
    std::size_t end = start + 1;
    while (end + 1 < bounds.size() &&
           measured(std::string_view(run.text).substr(bounds[start], bounds[end + 1] - bounds[start])) <= width) {
      ++end;
    }
    // Never leave only punctuation after a break, but keep a character.
    while (end + 1 < bounds.size() && end > start + 1 &&
           isPunctuationOnly(std::string_view(run.text).substr(bounds[end]))) {
      // With "abc!!" and room for four characters, end goes back from 4 to 2, so the lines become
      // "ab" and "c!!".
      --end;
    }
    CaptionTextRun piece{run.wordIndex, run.text.substr(bounds[start], bounds[end] - bounds[start]),
                         firstPiece ? run.separator : std::string()};
    // Only a piece of one character can be too wide here, since longer ones were measured while
    // end advanced. The layout then fails at this size.
    if (measured(piece.text) > width) g.fits = false;
    if (end + 1 < bounds.size()) {
      g.lines.push_back({piece});
    } else {
      current = {piece};
    }
    firstPiece = false;
    start = end;
  }
}

// Makes each character a run of its own, so balanced can later move a break to any place between
// them. Only the first character keeps the run's separator; the others have an empty one because
// they sit side by side on a line.
void cutIntoCharacters(const CaptionTextRun& run, double width, const MeasureText& measured, Greedy& g,
                       CaptionLine& current) {
  const auto bounds = boundaries(run.text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    CaptionTextRun piece{run.wordIndex, run.text.substr(bounds[i], bounds[i + 1] - bounds[i]),
                         i == 0 ? run.separator : std::string()};
    CaptionLine extended = current;
    extended.push_back(piece);
    if (!current.empty() && measured(lineText(extended)) > width) {
      // A closing mark never starts a line: the character before it moves along.
      CaptionLine next{piece};
      // With room for three characters, "あいう。" breaks into "あい" and "う。". The size check keeps the
      // line that is left from becoming empty.
      if (neverStartsLine(piece) && current.size() > 1) {
        next.insert(next.begin(), current.back());
        current.pop_back();
      }
      g.lines.push_back(current);
      current = std::move(next);
    } else {
      current = std::move(extended);
    }
    if (measured(piece.text) > width) g.fits = false;
  }
}

// Puts each run on the current line if it fits there and otherwise starts a new line with it. With
// keepingWords, a run that had to be cut at cluster breaks makes the result not fit, so the search
// goes on to smaller sizes; a run cut by cutIntoCharacters does not.
Greedy greedyLines(const std::vector<CaptionTextRun>& runs, double width, bool keepingWords,
                   const MeasureText& measured) {
  Greedy g;
  CaptionLine current;
  for (const CaptionTextRun& run : runs) {
    CaptionLine extended = current;
    extended.push_back(run);
    if (measured(lineText(extended)) <= width) {
      current = std::move(extended);
      continue;
    }
    if (!current.empty()) g.lines.push_back(std::move(current));
    // A moved-from vector has no guaranteed content, so it is emptied before it is filled again.
    current.clear();
    // Measured without its separator, which is not drawn at the start of a line.
    if (measured(run.text) <= width) {
      current = {run};
    } else if (isUnspacedRun(run.text)) {
      cutIntoCharacters(run, width, measured, g, current);
    } else {
      g.clusterCut = true;
      if (keepingWords) g.fits = false;
      cutAtClusterBreaks(run, width, measured, g, current);
    }
  }
  if (!current.empty()) g.lines.push_back(std::move(current));
  return g;
}

// A break after this run, between two different words, is a good one.
bool endsClauseOrSentence(const CaptionTextRun& run) {
  if (CaptionPhraseGrouper::endsSentence(run.text)) return true;
  const auto mark = CaptionPhraseGrouper::lastMark(run.text);
  return mark && CaptionPhraseGrouper::clauseMarks.find(*mark) != std::u32string_view::npos;
}

// Lays the runs out at one size. Widths are measured at the peak motion scale, so a size of 50
// with a peak of 1.1 is measured as 55 and the lines still have room when a word is at its
// largest.
CaptionTextLayout attempt(const std::vector<CaptionTextRun>& runs, const CaptionStyle& style, const Measures& m,
                          int size, bool keepingWords) {
  const double pointSize = style.fontPointSize(size * m.peak);
  const double kerning = m.scale * style.tracking;
  const MeasureText measured = [&](std::string_view text) {
    return CaptionText::textWidth(style.fontFamily, pointSize, text, kerning);
  };
  Greedy g = greedyLines(runs, m.width, keepingWords, measured);
  if (!g.clusterCut) {
    // The greedy verdict in g.fits stays valid, because balanced keeps the number of lines and
    // rejects any line wider than the limit.
    if (auto better = balanced(g.lines, m.width, measured)) g.lines = std::move(*better);
  }
  CaptionTextLayout layout;
  const double lineCount = static_cast<double>(g.lines.size());
  // m.height already excludes the padding, so only the lines count: three lines of size 50 at a
  // peak of 1.1 need 165 pixels. A phrase without runs has no lines and fits.
  layout.fits = g.fits && g.lines.size() <= 3 && m.peak * size * lineCount <= m.height;
  layout.lines = std::move(g.lines);
  layout.fontSize = size;
  layout.height = m.padding + m.peak * size * lineCount;
  return layout;
}

}  // namespace

// The shorter side decides, so 1920 x 1080 and 1080 x 1920 both give 1. A 640 x 360 picture would
// give 0.33 and is raised to 0.4.
double captionScale(const FFmpegTool::PictureSize& renderSize) {
  return std::max(std::min(renderSize.width, renderSize.height) / 1080.0, 0.4);
}

std::string lineText(const CaptionLine& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0) text += line[i].separator;
    text += line[i].text;
  }
  return text;
}

// Tries each way to divide the runs into the same number of lines and keeps the cheapest. With no
// more runs than lines there is nothing to move.
std::optional<std::vector<CaptionLine>> balanced(const std::vector<CaptionLine>& lines, double width,
                                                 const MeasureText& measured) {
  std::vector<CaptionTextRun> runs;
  for (const CaptionLine& line : lines) runs.insert(runs.end(), line.begin(), line.end());
  const std::size_t n = runs.size();
  const std::size_t count = lines.size();
  if ((count != 2 && count != 3) || n <= count) return std::nullopt;
  std::map<std::size_t, double> widths;
  auto rangeWidth = [&](std::size_t start, std::size_t end) {
    // The key is unique because end is at most n. Many divisions share a line, so each range is
    // measured once.
    const std::size_t key = start * (n + 1) + end;
    if (auto found = widths.find(key); found != widths.end()) return found->second;
    const double w = measured(lineText(CaptionLine(runs.begin() + start, runs.begin() + end)));
    widths.emplace(key, w);
    return w;
  };
  auto bonus = [&](std::size_t at) {  // a break before run `at`
    // A mark between two pieces of the same word earns nothing.
    return runs[at - 1].wordIndex != runs[at].wordIndex && endsClauseOrSentence(runs[at - 1]) ? 0.15 : 0.0;
  };
  double bestCost = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> best;
  auto consider = [&](const std::vector<std::size_t>& cuts) {  // cuts: 0, breaks..., n
    for (std::size_t i = 1; i + 1 < cuts.size(); ++i) {
      if (neverStartsLine(runs[cuts[i]])) return;
    }
    double widest = 0, narrowest = std::numeric_limits<double>::infinity(), first = 0, last = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double w = rangeWidth(cuts[i], cuts[i + 1]);
      if (w > width) return;
      widest = std::max(widest, w);
      narrowest = std::min(narrowest, w);
      if (i == 0) first = w;
      last = w;
    }
    // With a width of 1000, lines of 600 and 500 cost 0.101 and lines of 500 and 600 cost 0.1, so
    // of two equally even divisions the one with the shorter first line wins. A break after a
    // clause or sentence takes off 0.15, which makes up for 150 pixels of unevenness.
    double cost = (widest - narrowest) / width + (first > last ? 0.001 : 0.0);
    for (std::size_t i = 1; i + 1 < cuts.size(); ++i) cost -= bonus(cuts[i]);
    // The margin keeps rounding noise from deciding; on a tie the division found first stays.
    if (cost < bestCost - 1e-9) {
      bestCost = cost;
      best = cuts;
    }
  };
  for (std::size_t a = 1; a < n; ++a) {
    if (count == 2) {
      consider({0, a, n});
      continue;
    }
    for (std::size_t b = a + 1; b < n; ++b) consider({0, a, b, n});
  }
  // Each division was too wide or began a line with a closing mark; the caller then keeps its
  // greedy lines.
  if (best.empty()) return std::nullopt;
  std::vector<CaptionLine> result;
  for (std::size_t i = 0; i + 1 < best.size(); ++i) {
    result.emplace_back(runs.begin() + best[i], runs.begin() + best[i + 1]);
  }
  return result;
}

// Tries the start size first and then halves the range below it, taking it that a size fits
// whenever a larger one does. From a start of 60 and a smallest size of 30, the second try is (59
// + 30) / 2 = 44; if it fits, the search goes on in 45 to 59.
CaptionTextLayout captionLayout(const CaptionPhrase& phrase, const CaptionStyle& style,
                                const FFmpegTool::PictureSize& renderSize, int smallestSize, bool keepingWords) {
  const Measures m = measuresOf(style, renderSize);
  const auto runs = runsOf(phrase, style);
  CaptionTextLayout last = attempt(runs, style, m, m.startSize, keepingWords);
  if (last.fits) return last;
  std::optional<CaptionTextLayout> best;
  int lower = smallestSize;
  int upper = m.startSize - 1;
  while (upper >= lower) {
    const int size = (upper + lower) / 2;
    last = attempt(runs, style, m, size, keepingWords);
    if (last.fits) {
      best = last;
      lower = size + 1;
    } else {
      upper = size - 1;
    }
  }
  // When no size fits, this is the layout of the last size tried, with fits false, so callers must
  // check it.
  return best ? *best : last;
}

CaptionTextLayout captionLayout(const CaptionPhrase& phrase, const CaptionStyle& style,
                                const FFmpegTool::PictureSize& renderSize) {
  const double scale = captionScale(renderSize);
  const double start = std::max(8.0, std::round(scale * style.fontSize));
  // Whole words may shrink to half the start size, from 64 to 32 for example. The second search
  // begins at 64 again, so a phrase with a cut word can still come out larger than 32.
  const int smallest = static_cast<int>(std::max(8.0, std::ceil(0.5 * start)));
  CaptionTextLayout layout = captionLayout(phrase, style, renderSize, smallest, true);
  if (layout.fits) return layout;
  return captionLayout(phrase, style, renderSize, 8, false);
}

}  // namespace dedava::CaptionBurner
