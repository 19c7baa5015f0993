// Building a reader source: timed words, untimed lines and refused ranges cut
// into labelled units.
#include "clipreader/transcript_reader_text.h"

#include "foundation/unicode_text.h"
#include "transcript/clip_text.h"
#include "transcript/sentence_ends.h"

#include <algorithm>
#include <set>

namespace dedava::TranscriptReader {

namespace {

using Closure = Row::Closure;

// A segment that came without word clocks, kept as one line. The collector trims its text, drops
// it when nothing is left, and raises an end that lies before the start to the start.
struct CollectedLine {
  std::string text;
  std::optional<std::string> speaker;
  double start = 0;
  double end = 0;
};

// An untimed line or a refused range, placed after a word (-1: before all).
struct Entry {
  // True when `item` indexes the lines, false when it indexes the holes.
  bool isLine = false;
  std::size_t item = 0;  // into the lines or the holes
  std::int64_t afterWord = -1;
  double start = 0;
};

// What one pass over the transcript yields, as parallel lists: `voices` runs beside `words`,
// `lineAfterWord` beside `lines` and `holeAfterWord` beside `holes`. A push to one list needs a
// push to its partner, since later steps pair them by index.
struct Collected {
  std::vector<Word> words;
  std::vector<std::optional<std::string>> voices;
  std::vector<CollectedLine> lines;
  std::vector<std::int64_t> lineAfterWord;
  std::vector<SecondsRange> holes;
  std::vector<std::int64_t> holeAfterWord;
};

// A speaker missing from the names keeps the raw id, so two unnamed speakers still differ when
// units are cut at speaker changes. A segment without a speaker has no voice, which also counts as
// different from any named one.
std::optional<std::string> voiceOf(const TranscriptSegment& segment, const SpeakerNames& names) {
  if (!segment.speakerId) return std::nullopt;
  const auto named = names.find(*segment.speakerId);
  return named != names.end() ? named->second : *segment.speakerId;
}

// Word indices run through the whole recording rather than restarting per segment. The refused
// ranges come last because placing them needs the complete word list.
Collected collect(const Transcript& transcript, const SpeakerNames& names) {
  Collected collected;
  for (const auto& segment : transcript.segments()) {
    const auto voice = voiceOf(segment, names);
    if (auto timed = DezuzaClipText::timedWords(segment)) {
      for (const auto& timedWord : *timed) {
        const auto index = static_cast<std::int64_t>(collected.words.size());
        collected.words.push_back(Word{index, timedWord.word.text, timedWord.word.start, timedWord.word.end});
        collected.voices.push_back(voice);
      }
      continue;
    }
    const auto text = unicode_text::trimmedWhitespace(segment.text);
    if (text.empty()) continue;
    // Raising the end to at least the start gives the overlap test a line of zero or positive
    // length.
    collected.lines.push_back(CollectedLine{std::string(text), voice, segment.start, std::max(segment.start, segment.end)});
    // The index of the last word collected so far: 4 after five words, -1 when the line comes
    // before every word.
    collected.lineAfterWord.push_back(static_cast<std::int64_t>(collected.words.size()) - 1);
  }
  const auto& coverage = transcript.coverage();
  if (!coverage || !coverage->unreadRanges) return collected;
  for (const auto& range : *coverage->unreadRanges) {
    // Written as a negation so that a range with a NaN bound is dropped along with empty and
    // reversed ones.
    if (!(range.start < range.end)) continue;
    // A range whose measured peak is exactly zero holds no sound and makes no hole. A range with
    // no measured peak is kept.
    if (range.peakAbsoluteAmplitude && *range.peakAbsoluteAmplitude == 0) continue;
    // Stands when no word starts at or after the range. Otherwise the hole goes just before the
    // first such word: with words starting at 1, 2 and 5 seconds, a range from 3 follows word 1,
    // and a range from 0.5 gets -1.
    std::int64_t afterWord = static_cast<std::int64_t>(collected.words.size()) - 1;
    for (const auto& word : collected.words) {
      // Compared in single precision, so times that differ only beyond float resolution count as
      // equal, and an equal start puts the hole before the word.
      if (static_cast<float>(word.start) >= static_cast<float>(range.start)) {
        afterWord = word.index - 1;
        break;
      }
    }
    collected.holes.push_back(SecondsRange{range.start, range.end});
    collected.holeAfterWord.push_back(afterWord);
  }
  return collected;
}

// Entries grouped by the word they follow, each group ordered by start.
std::map<std::int64_t, std::vector<Entry>> placements(const Collected& collected) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < collected.lines.size(); ++i) {
    entries.push_back(Entry{true, i, collected.lineAfterWord[i], collected.lines[i].start});
  }
  for (std::size_t i = 0; i < collected.holes.size(); ++i) {
    entries.push_back(Entry{false, i, collected.holeAfterWord[i], collected.holes[i].lower});
  }
  std::map<std::int64_t, std::vector<Entry>> groups;
  for (const auto& entry : entries) groups[entry.afterWord].push_back(entry);
  for (auto& [afterWord, group] : groups) {
    // Lines were added before holes and the sort is stable, so a line precedes a hole with the
    // same start.
    std::stable_sort(group.begin(), group.end(), [](const Entry& a, const Entry& b) { return a.start < b.start; });
  }
  return groups;
}

// False past the end of the list, so the cutting loop can ask about the word after the last one.
bool continuesAt(const std::vector<Word>& words, std::size_t index) {
  return index < words.size() && TranscriptWord::continuesPreviousWord(words[index].text);
}

struct Unit {
  std::int64_t first = 0;
  std::int64_t last = 0;
  Closure closure = Closure::end;
};

// Splits the words into consecutive units without gaps: each unit starts right after the previous
// one, and the last word closes whatever is open. No words give no units.
std::vector<Unit> cutUnits(const Collected& collected, const std::map<std::int64_t, std::vector<Entry>>& groups,
                           std::optional<std::string_view> language, std::int64_t maximumRowWords) {
  const auto& words = collected.words;
  // Spoken groups: a word and the continuation pieces that follow it.
  std::vector<std::string> spoken;
  // From a word's index to its spoken group. If word 1 continues word 0 and word 2 does not
  // continue word 1, the entries are 0, 0, 1.
  std::vector<std::size_t> groupOf(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first word opens a group even when it looks like a continuation, because there is no
    // earlier group to append to.
    if (i > 0 && continuesAt(words, i)) {
      spoken.back() += words[i].text;
    } else {
      spoken.push_back(words[i].text);
    }
    groupOf[i] = spoken.size() - 1;
  }
  auto placedAfter = [&](std::size_t word, bool wantLine) {
    const auto group = groups.find(static_cast<std::int64_t>(word));
    if (group == groups.end()) return false;
    return std::any_of(group->second.begin(), group->second.end(),
                       [&](const Entry& entry) { return entry.isLine == wantLine; });
  };
  std::vector<Unit> units;
  std::size_t start = 0;
  for (std::size_t x = 0; x < words.size(); ++x) {
    bool noBreak = false;
    bool sentenceEnd = false;
    // Inside a spoken group there is no sentence end and no cut for length. The sentence and title
    // rules look at the joined group, so they run only at its last piece.
    if (continuesAt(words, x + 1)) {
      noBreak = true;
    } else {
      noBreak = SentenceEnds::isTitle(spoken[groupOf[x]], language);
      sentenceEnd = SentenceEnds::ends(groupOf[x], spoken, language);
    }
    std::optional<Closure> closure;
    // The first matching reason wins. Refused ranges, untimed lines, voice changes and pauses cut
    // even inside a spoken group or after a title; only the length limit respects `noBreak`.
    if (x + 1 == words.size()) {
      closure = Closure::end;
    } else if (placedAfter(x, false)) {
      closure = Closure::refusedRange;
    } else if (placedAfter(x, true)) {
      closure = Closure::untimedLine;
    } else if (collected.voices[x + 1] != collected.voices[x]) {
      closure = Closure::speakerChange;
    } else if (words[x + 1].start - words[x].end >= Parameters::unitPauseSeconds) {
      closure = Closure::pause;
    } else if (sentenceEnd && x - start + 1 >= static_cast<std::size_t>(Parameters::minimumUnitWords)) {
      closure = Closure::sentence;
    } else if (static_cast<std::int64_t>(x - start + 1) < maximumRowWords || noBreak) {
      // The unit grows on, past the maximum if need be. With a maximum of 40 and a title as the
      // 40th word, the length limit can close it at the 41st at the earliest.
      continue;
    } else {
      closure = Closure::lengthLimit;
    }
    units.push_back(Unit{static_cast<std::int64_t>(start), static_cast<std::int64_t>(x), *closure});
    start = x + 1;
  }
  return units;
}

// Takes the extremes over all the words rather than the first start and last end, so the row spans
// its words even when their times are out of order.
Row timedRow(const std::vector<Word>& words, const Unit& unit) {
  Row row;
  row.start = words[unit.first].start;
  row.end = words[unit.first].end;
  for (auto i = unit.first; i <= unit.last; ++i) {
    row.start = std::min(row.start, words[i].start);
    row.end = std::max(row.end, words[i].end);
  }
  row.kind = Row::Timed{unit.first, unit.last};
  row.closure = unit.closure;
  return row;
}

// Touching is not overlapping: a line from 1 to 2 seconds misses a word from 2 to 3. A line of
// zero length overlaps only a word that strictly contains its instant, so a line at 2 hits a word
// from 1.5 to 2.5 but not one from 2 to 2.5.
bool overlapsInTime(const Row& line, const Word& word) {
  const auto lineStart = static_cast<float>(line.start);
  const auto lineEnd = static_cast<float>(line.end);
  const auto wordStart = static_cast<float>(word.start);
  // A word ending before it starts is treated as having no length, and such a word overlaps
  // nothing.
  const auto wordEnd = std::max(wordStart, static_cast<float>(word.end));
  if (lineStart < lineEnd) return std::max(lineStart, wordStart) < std::min(lineEnd, wordEnd);
  return wordStart < lineStart && lineStart < wordEnd;
}

}  // namespace

Source::Source(const Transcript& transcript, const SpeakerNames& speakerNames, double mediaDuration,
               const Parameters& parameters)
    : mediaDuration(mediaDuration) {
  parameters.requireUsableRowWords();
  Collected collected = collect(transcript, speakerNames);
  const auto groups = placements(collected);
  const auto units = cutUnits(collected, groups, transcript.language(), parameters.maximumRowWords);
  words = collected.words;
  voices = collected.voices;
  unselectable = collected.holes;

  // Each word's entry is filled while the rows are laid out, because the units cover the whole
  // word list.
  std::vector<std::int64_t> unitRowOfWord(words.size(), -1);
  std::vector<std::pair<std::int64_t, std::int64_t>> untimedRows;  // row, afterWord
  auto place = [&](std::int64_t afterWord) {
    const auto group = groups.find(afterWord);
    if (group == groups.end()) return;
    for (const auto& entry : group->second) {
      Row row;
      if (entry.isLine) {
        const auto& line = collected.lines[entry.item];
        row.start = line.start;
        row.end = line.end;
        row.speaker = line.speaker;
        row.kind = Row::Untimed{line.text, {}};
        // Taken before the row is pushed, so it is the index the row is about to get.
        untimedRows.emplace_back(static_cast<std::int64_t>(rows.size()), afterWord);
      } else {
        row.start = collected.holes[entry.item].lower;
        row.end = collected.holes[entry.item].upper;
        row.kind = Row::Refused{};
      }
      rows.push_back(std::move(row));
    }
  };
  // Entries before the first word go first, then each unit is followed by the entries placed after
  // its last word. None is skipped, because a unit closes at every word that has entries behind
  // it. Without words, everything lands here.
  place(-1);
  for (const auto& unit : units) {
    for (auto i = unit.first; i <= unit.last; ++i) unitRowOfWord[i] = static_cast<std::int64_t>(rows.size());
    rows.push_back(timedRow(words, unit));
    place(unit.last);
  }

  const auto wordCount = static_cast<std::int64_t>(words.size());
  // Runs after the layout is complete, since provenance stores final row indices. The rows no
  // longer grow, so the reference to the line stays valid.
  for (const auto& [rowIndex, afterWord] : untimedRows) {
    Row& line = rows[rowIndex];
    UntimedProvenance provenance;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto* unit = rows[r].timed();
      if (unit == nullptr) continue;
      for (auto i = unit->first; i <= unit->last; ++i) {
        if (overlapsInTime(line, words[i])) {
          provenance.overlapping.push_back(static_cast<std::int64_t>(r));
          // One overlapping word is enough, and stopping here lists the row once.
          break;
        }
      }
    }
    // Even without an overlap, the order is uncertain when the line starts before the preceding
    // word ends or ends after the following word starts. Between a word ending at 10 and one
    // starting at 12, a line from 10.5 to 11.5 is certain and one from 10.5 to 12.5 is not.
    provenance.orderUncertain = !provenance.overlapping.empty() ||
                                (afterWord >= 0 && line.start < words[afterWord].end) ||
                                (afterWord + 1 < wordCount && line.end > words[afterWord + 1].start);
    if (provenance.orderUncertain) {
      // A set, because a neighbouring unit is often among the overlapping ones already; it also
      // yields the ascending order.
      std::set<std::int64_t> associated(provenance.overlapping.begin(), provenance.overlapping.end());
      if (afterWord >= 0) associated.insert(unitRowOfWord[afterWord]);
      if (afterWord + 1 < wordCount) associated.insert(unitRowOfWord[afterWord + 1]);
      provenance.associatedUnits.assign(associated.begin(), associated.end());
      for (auto unitRow : provenance.associatedUnits) contextForUnit[unitRow].push_back(rowIndex);
    }
    std::get<Row::Untimed>(line.kind).provenance = std::move(provenance);
  }
  for (auto& [unitRow, context] : contextForUnit) std::sort(context.begin(), context.end());
}

}  // namespace dedava::TranscriptReader
