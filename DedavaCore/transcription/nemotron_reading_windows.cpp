// Reading a recording's speech spans through the speech helper in windows:
// each reply is checked against the detected speech, what is trustworthy is
// kept, a short reply is continued from a quiet point after its last keepable
// sentence end, a troubled window is reread at a shorter level, and what stays
// unreadable is recorded with its criterion.
#include "media/mapped_float_wav.h"
#include "transcript/sentence_ends.h"
#include "transcript/speech_chunking.h"
#include "transcript/speech_text.h"
#include "transcription/nemotron_transcriber.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava {

std::size_t MappedSamples::count() const { return wav_.count(); }

void MappedSamples::withSamples(std::size_t lower, std::size_t upper,
                                const std::function<void(std::span<const float>)>& function) const {
  wav_.withSamples(lower, upper, [&](std::span<const float> samples) { function(samples); });
}

// Seconds of detected speech between two times, as the sum of each range's overlap. Ranges 1-3 and
// 5-9 asked from 2 to 6 give 1 + 1 = 2. Ranges that overlap one another are counted twice, and an
// empty or reversed interval gives 0.
double NemotronTranscriber::speech(const std::vector<TranscriptCoverageRange>& ranges, double from, double to) {
  if (!(from < to)) return 0;
  double total = 0;
  for (const auto& range : ranges) total += std::max(0.0, std::min(to, range.end) - std::max(from, range.start));
  return total;
}

namespace {

using Reader = NemotronTranscriber;
constexpr double rate = NemotronTranscriber::sampleRate;

// Half away from zero, as every time-to-sample conversion of the reading.
std::int64_t sampleOf(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * rate)); }
double secondsOf(std::int64_t sample) { return static_cast<double>(sample) / rate; }

// Why a reply is not kept whole; `index` is the first untrusted word.
struct Shortfall {
  enum class Kind { repetition, skippedSpeech, outputCap, endedEarly } kind;
  // Set for repetition and skippedSpeech; the other kinds leave it at 0, and continuation does not
  // read it for them.
  std::size_t index = 0;

  std::string criterion() const {
    switch (kind) {
      case Kind::repetition: return "nemotron.repetition";
      case Kind::skippedSpeech: return "nemotron.skippedSpeech";
      case Kind::outputCap: return "nemotron.outputCap";
      case Kind::endedEarly: return "nemotron.endedEarly";
    }
    return {};
  }
};

// How to go on after a partly kept reply: the number of leading words to keep, and the sample of
// the recording at which the next window starts.
struct Plan {
  std::size_t keep = 0;
  std::int64_t resume = 0;
};

// A level is offered when the window is longer than that level's length, since otherwise the
// reread would cover the same audio again. A level 0 window too short for level 1 may go straight
// to level 2, and level 2 has nothing below it, which bounds the nesting of rereads.
std::optional<int> shorterLevel(int level, double windowSeconds) {
  if (level == 0 && windowSeconds > Reader::levels[1]) return 1;
  if (level <= 1 && windowSeconds > Reader::levels[2]) return 2;
  return std::nullopt;
}

// One reading pass over a stretch at one window level; a reread nests a pass
// at the next shorter level over the troubled window.
struct Pass {
  int level = 0;
  // Shared with nested passes, so words from a reread land in the span's list in reading order.
  std::vector<TranscriptWord>& into;
  const std::function<void(std::int64_t)>& advanced;
  // Next unread sample, counted from the start of the recording and not of the span.
  std::int64_t cursor = 0;
  // Short continuations in a row; reaching the limit makes continueAfter give up.
  std::int64_t smallAdvances = 0;

  // For a window that is finished with. A continuation sets the cursor itself, because clearing
  // the count here would let short advances go on without limit.
  void advanceTo(std::int64_t position) {
    cursor = position;
    smallAdvances = 0;
    advanced(cursor);
  }
};

// Drives the windowed reading of one recording. read cuts a window and sends it to the recognizer,
// and take judges the reply: it accepts the window, lets continueAfter keep a leading part, or
// hands it to settle, which calls read again at a shorter level or records the range as unread.
// Every route moves the cursor forward, which is what ends the loop in read. Counters and unread
// ranges from all spans and nested passes gather in the one result, while words go to the list the
// caller passed.
class WindowReader {
 public:
  WindowReader(const SpeechSampleSource& audio, NemotronRecognizing& recognizer, std::string instruction,
               std::optional<std::string> sourceCode, std::vector<TranscriptCoverageRange> detected,
               const TaskContext& task)
      : audio_(audio),
        recognizer_(recognizer),
        instruction_(std::move(instruction)),
        sourceCode_(std::move(sourceCode)),
        detected_(std::move(detected)),
        task_(task) {}

  Reader::ReadResult result;

  void read(std::int64_t start, std::int64_t end, int level, std::vector<TranscriptWord>& into,
            const std::function<void(std::int64_t)>& advanced);

 private:
  // Judges one reply and moves the pass on: kept whole, continued after its
  // last keepable sentence end, reread shorter, or given up.
  void take(Pass& pass, const NemotronReading& reading, std::int64_t until);
  // False means that no words were added and the cursor did not move, so the caller can still
  // settle the whole window.
  bool continueAfter(Pass& pass, const std::vector<TranscriptWord>& replyWords, const Shortfall& found,
                     std::int64_t until, double windowSeconds);
  // Rereads the window at the shorter level, or records it unread at the shortest.
  void settle(Pass& pass, std::int64_t until, std::optional<int> shorter, std::string criterion);
  std::int64_t quietest(std::int64_t low, std::int64_t high) const;
  std::int64_t windowEnd(std::int64_t cursor, std::int64_t end, int level) const;
  std::vector<TranscriptWord> words(const NemotronReading& reading, std::int64_t cursor) const;
  std::optional<Shortfall> shortfall(const std::vector<TranscriptWord>& words, const NemotronReading& reading,
                                     std::int64_t cursor, std::int64_t windowEnd, bool hasShorter) const;
  std::optional<Plan> continuation(const std::vector<TranscriptWord>& words, const Shortfall& shortfall,
                                   std::int64_t cursor, std::int64_t pieceEnd, double earliest) const;
  std::int64_t resume(double after, double lastStart, double before, std::int64_t cursor, std::int64_t pieceEnd) const;
  std::optional<std::size_t> skippedSpeech(const std::vector<TranscriptWord>& words) const;
  TranscriptUnreadRange unreadRange(std::int64_t from, std::int64_t to, std::string criterion, int attempts) const;
  double speech(double from, double to) const { return Reader::speech(detected_, from, to); }

  const SpeechSampleSource& audio_;
  NemotronRecognizing& recognizer_;
  std::string instruction_;
  std::optional<std::string> sourceCode_;
  std::vector<TranscriptCoverageRange> detected_;
  const TaskContext& task_;
};

// Position in the recording of the quietest point between two samples. The callback sees just that
// part, so the index found there is relative and low is added back.
std::int64_t WindowReader::quietest(std::int64_t low, std::int64_t high) const {
  const auto count = static_cast<std::int64_t>(audio_.count());
  const std::int64_t upper = std::max(low, std::min(high, count));
  std::int64_t found = low;
  audio_.withSamples(static_cast<std::size_t>(low), static_cast<std::size_t>(upper), [&](std::span<const float> part) {
    found = low + SpeechChunking::quietestSample(part, 0, high - low, Reader::quietWindowSamples);
  });
  return found;
}

// The last window runs to the end of the stretch. Others are cut at a quiet point in the final
// cutSearchSamples before full length, to avoid splitting a word. Starting the search no earlier
// than cursor + 1 keeps the window from being empty.
std::int64_t WindowReader::windowEnd(std::int64_t cursor, std::int64_t end, int level) const {
  const std::int64_t full = cursor + static_cast<std::int64_t>(Reader::levels[level]) * Reader::sampleRate;
  if (full >= end) return end;
  return quietest(std::max(cursor + 1, full - Reader::cutSearchSamples), full);
}

// Passing an earlier result as joined continues it, which lets the final language check run over
// the words of all spans.
std::string joinedTexts(const std::vector<TranscriptWord>& words, std::string joined = {}) {
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word.text;
  }
  return joined;
}

// Moves word times from the window to the recording and raises an end that precedes its start.
// With the cursor at 160000 samples (10 s at 16 kHz), a word at 1.5-1.2 becomes 11.5-11.5.
std::vector<TranscriptWord> WindowReader::words(const NemotronReading& reading, std::int64_t cursor) const {
  const double offset = secondsOf(cursor);
  std::vector<TranscriptWord> result;
  result.reserve(reading.words.size());
  for (const auto& word : reading.words) {
    result.push_back({offset + word.start, offset + std::max(word.start, word.end), word.text, std::nullopt});
  }
  return result;
}

// Finds the first reason not to trust a reply, or nothing when it can be kept whole. The words
// must not be empty, which take checks beforehand. Faults that point at a word are tested before
// the token budget and the missing tail, since they tell how much of the reply is usable.
std::optional<Shortfall> WindowReader::shortfall(const std::vector<TranscriptWord>& words,
                                                 const NemotronReading& reading, std::int64_t cursor,
                                                 std::int64_t windowEnd, bool hasShorter) const {
  const double start = secondsOf(cursor);
  const double beforeFirst = words.front().start - Reader::wordMargin;
  // Speech missed before the first word leaves nothing to keep, so this counts when a shorter
  // reread is possible. Without one, the words that did arrive are judged by the remaining checks
  // instead of being lost with the window.
  if (hasShorter && start < beforeFirst && speech(start, beforeFirst) >= Reader::missedSpeechSeconds) {
    return Shortfall{Shortfall::Kind::skippedSpeech, 0};
  }
  std::vector<std::string> tokens;
  tokens.reserve(words.size());
  // One token per word, so the start of a repetition is also an index into words.
  for (const auto& word : words) tokens.push_back(SpeechText::unit(word.text));
  auto repetition = SpeechText::repetitionRun(tokens, static_cast<std::size_t>(Reader::repetitionCount));
  auto skip = skippedSpeech(words);
  // The earlier fault wins, and a tie goes to the skip. A repetition from word 12 with a gap
  // before word 7 reports the skip at 7.
  if (repetition && (!skip || repetition->start < *skip)) return Shortfall{Shortfall::Kind::repetition, repetition->start};
  if (skip) return Shortfall{Shortfall::Kind::skippedSpeech, *skip};
  const double windowSeconds = secondsOf(windowEnd - cursor);
  // A reply that used its whole budget is taken as cut off. For a 30 s window that is 6 x 30 + 24
  // = 204 tokens or more.
  if (reading.completionTokens >= NemotronReading::replyBudget(windowSeconds)) return Shortfall{Shortfall::Kind::outputCap};
  // The latest end can belong to a word other than the last when times overlap.
  double latestEnd = -std::numeric_limits<double>::infinity();
  for (const auto& word : words) latestEnd = std::max(latestEnd, word.end);
  if (speech(latestEnd + Reader::wordMargin, secondsOf(windowEnd)) >= Reader::missedSpeechSeconds) {
    return Shortfall{Shortfall::Kind::endedEarly};
  }
  return std::nullopt;
}

// Index of the first word that follows a gap holding detected speech. A long pause alone is no
// fault: after wordMargin is taken off both sides, the gap must still contain missedSpeechSeconds
// of speech. Gaps are measured from the latest end so far, so a short word inside a longer one
// does not open a false gap. The stretch before the first word is left to shortfall.
std::optional<std::size_t> WindowReader::skippedSpeech(const std::vector<TranscriptWord>& words) const {
  double latestEnd = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double start = words[i].start;
    if (i > 0 && start - latestEnd >= Reader::skippedGapSeconds &&
        latestEnd + Reader::wordMargin < start - Reader::wordMargin &&
        speech(latestEnd + Reader::wordMargin, start - Reader::wordMargin) >= Reader::missedSpeechSeconds) {
      return i;
    }
    latestEnd = std::max(latestEnd, words[i].end);
  }
  return std::nullopt;
}

// Looks backwards from the fault for the last sentence end at or after earliest and resumes behind
// it. If there is none, some kinds may still keep words up to the fault. No plan means that the
// window has to be settled.
std::optional<Plan> WindowReader::continuation(const std::vector<TranscriptWord>& words, const Shortfall& shortfall,
                                               std::int64_t cursor, std::int64_t pieceEnd, double earliest) const {
  using Kind = Shortfall::Kind;
  const std::size_t n = words.size();
  const bool carriesIndex = shortfall.kind == Kind::repetition || shortfall.kind == Kind::skippedSpeech;
  // Without an index the last word is left out of the search. Either way keep stays below n, so
  // words[keep] below exists: with 8 words and endedEarly, f runs from 6 down to 0.
  const std::size_t limit = carriesIndex ? shortfall.index : (n == 0 ? 0 : n - 1);
  std::vector<std::string> texts;
  texts.reserve(n);
  for (const auto& word : words) texts.push_back(word.text);
  const auto language = sourceCode_ ? sourceCode_ : NemotronTranscriber::dominantLanguage(joinedTexts(words));
  const auto code = language ? std::optional<std::string_view>(*language) : std::nullopt;
  for (std::size_t f = limit; f-- > 0;) {
    // A sentence end too close to the cursor is passed over, as resuming there would reread nearly
    // the same window.
    if (!SentenceEnds::ends(f, texts, code) || words[f].end < earliest) continue;
    const std::size_t keep = f + 1;
    double after = words[0].end;
    for (std::size_t i = 0; i < keep; ++i) after = std::max(after, words[i].end);
    const double next = words[keep].start;
    // After skipped speech the next word lies beyond the gap. Bounding the resume point just past
    // the kept words makes the next window cover the gap instead of jumping it.
    const double before =
        (shortfall.kind == Kind::skippedSpeech && after + Reader::wordMargin < next) ? after + Reader::wordMargin : next;
    return Plan{keep, resume(after, words[f].start, before, cursor, pieceEnd)};
  }
  auto latestEndBefore = [&words](std::size_t count) {
    double latest = words[0].end;
    for (std::size_t i = 0; i < count; ++i) latest = std::max(latest, words[i].end);
    return latest;
  };
  std::optional<std::size_t> kept;
  // Without a usable sentence end, endedEarly keeps the whole reply and skippedSpeech the words
  // before the gap. Repetition and outputCap keep nothing.
  if (shortfall.kind == Kind::endedEarly && n > 0) kept = n;
  if (shortfall.kind == Kind::skippedSpeech && shortfall.index > 0) kept = shortfall.index;
  if (!kept) return std::nullopt;
  const std::int64_t r = std::min(pieceEnd, sampleOf(latestEndBefore(*kept)));
  // Accepted when it moves on by more than fallbackAdvance seconds; otherwise a reread is
  // preferred to a tiny step.
  if (secondsOf(r - cursor) > Reader::fallbackAdvance) return Plan{*kept, r};
  return std::nullopt;
}

// Picks the sample where the next window starts, near the end of the kept words and not past
// before. With after 10.2 and before 10.8, the search starts at 10.2 or at 10.8 minus resumeLead,
// whichever is earlier, but not before the last kept word starts.
std::int64_t WindowReader::resume(double after, double lastStart, double before, std::int64_t cursor,
                                  std::int64_t pieceEnd) const {
  std::int64_t low = std::min(pieceEnd, sampleOf(std::max(lastStart, std::min(before - Reader::resumeLead, after))));
  const std::int64_t high = std::min(pieceEnd, sampleOf(before));
  // A stretch no longer than one quiet window offers no choice, so its low end is used as it is.
  if (high - low > Reader::quietWindowSamples) low = quietest(low, high);
  // At least one sample past the cursor, so that a continuation cannot stand still, and not past
  // the window.
  return std::min(pieceEnd, std::max(cursor + 1, low));
}

// Describes a range given up on. The peak is the largest absolute sample in it, which tells near
// silence from loud audio; an empty range has peak 0.
TranscriptUnreadRange WindowReader::unreadRange(std::int64_t from, std::int64_t to, std::string criterion,
                                                int attempts) const {
  float peak = 0;
  if (from < to) {
    audio_.withSamples(static_cast<std::size_t>(from), static_cast<std::size_t>(to), [&](std::span<const float> part) {
      for (float sample : part) peak = std::max(peak, std::fabs(sample));
    });
  }
  return {secondsOf(from), secondsOf(to), std::move(criterion), attempts, peak};
}

// Also called by settle for a single window, with the same word list and callback but a cursor and
// advance count of its own.
void WindowReader::read(std::int64_t start, std::int64_t end, int level, std::vector<TranscriptWord>& into,
                        const std::function<void(std::int64_t)>& advanced) {
  Pass pass{level, into, advanced, start};
  while (pass.cursor < end) {
    task_.checkCancellation();
    const std::int64_t until = windowEnd(pass.cursor, end, level);
    NemotronReading reading;
    // The recognizer runs inside the callback because the samples are handed out there; the reply
    // is carried out through reading.
    audio_.withSamples(static_cast<std::size_t>(pass.cursor), static_cast<std::size_t>(until),
                       [&](std::span<const float> window) { reading = recognizer_.transcribe(window, instruction_, task_); });
    // Rereads count as well, and speakerTags gets one entry per reading in the same order.
    result.readings += 1;
    result.speakerTags.push_back(reading.speakerTags);
    take(pass, reading, until);
  }
}

void WindowReader::take(Pass& pass, const NemotronReading& reading, std::int64_t until) {
  const auto replyWords = words(reading, pass.cursor);
  const double windowSeconds = secondsOf(until - pass.cursor);
  const auto shorter = shorterLevel(pass.level, windowSeconds);
  // Without usable timing there are no words to keep or to continue from, so the window goes
  // straight to settle.
  if (reading.unaligned) {
    result.cutShort += 1;
    settle(pass, until, shorter, "nemotron.unaligned");
    return;
  }
  if (replyWords.empty()) {
    // An empty reply is doubted when speech was detected and a shorter level is left. Otherwise it
    // is accepted and listed as an empty reading, not as unread.
    if (shorter && speech(secondsOf(pass.cursor), secondsOf(until)) >= Reader::missedSpeechSeconds) {
      result.cutShort += 1;
      // The criterion goes unused here, because settle rereads whenever a shorter level is given.
      settle(pass, until, shorter, {});
    } else {
      result.emptyReadings.push_back({secondsOf(pass.cursor), secondsOf(until)});
      pass.advanceTo(until);
    }
    return;
  }
  const auto found = shortfall(replyWords, reading, pass.cursor, until, shorter.has_value());
  if (!found) {
    pass.into.insert(pass.into.end(), replyWords.begin(), replyWords.end());
    pass.advanceTo(until);
    return;
  }
  result.cutShort += 1;
  if (!continueAfter(pass, replyWords, *found, until, windowSeconds)) settle(pass, until, shorter, found->criterion());
}

bool WindowReader::continueAfter(Pass& pass, const std::vector<TranscriptWord>& replyWords, const Shortfall& found,
                                 std::int64_t until, double windowSeconds) {
  // The least useful advance scales with the window, so a short final window is not held to the
  // measure of a full one.
  const double least = Reader::earliestFactor * std::min(windowSeconds, static_cast<double>(Reader::levels[pass.level]));
  const auto plan = continuation(replyWords, found, pass.cursor, until, secondsOf(pass.cursor) + least);
  if (!plan) return false;
  // Advances shorter than the least one are tolerated a few times in a row.
  if (secondsOf(plan->resume - pass.cursor) < least) {
    // Giving up comes before any words are added, so settling from the old cursor does not
    // duplicate them.
    if (++pass.smallAdvances >= Reader::smallAdvancesGivingUp) return false;
  } else {
    pass.smallAdvances = 0;
  }
  result.continuations += 1;
  pass.into.insert(pass.into.end(), replyWords.begin(), replyWords.begin() + static_cast<std::ptrdiff_t>(plan->keep));
  pass.cursor = plan->resume;
  pass.advanced(pass.cursor);
  return true;
}

void WindowReader::settle(Pass& pass, std::int64_t until, std::optional<int> shorter, std::string criterion) {
  if (shorter) {
    // Counted at level 0 alone, so a window that falls through two shorter levels counts once.
    if (pass.level == 0) result.rereadInPieces += 1;
    // The nested pass appends good pieces itself, so just the pieces that fail at the shortest
    // level end up unread.
    read(pass.cursor, until, *shorter, pass.into, pass.advanced);
  } else {
    result.unread.push_back(unreadRange(pass.cursor, until, std::move(criterion), pass.level + 1));
  }
  // A nested read moves its own cursor; without this the outer pass would read the same window
  // again.
  pass.advanceTo(until);
}

}  // namespace

NemotronTranscriber::ReadResult NemotronTranscriber::read(const std::vector<TranscriptCoverageRange>& spans,
                                                          std::vector<TranscriptCoverageRange> detectedSpeech,
                                                          const SpeechSampleSource& audio,
                                                          NemotronRecognizing& recognizer,
                                                          const std::optional<std::string>& sourceLanguage,
                                                          const std::function<void(double)>& progress,
                                                          const TaskContext& task) {
  double total = 0;
  for (const auto& span : spans) total += std::max(0.0, span.end - span.start);
  // Avoids dividing by zero when the spans are empty or have no length.
  const double denominator = std::max(total, 1e-9);
  auto report = [&progress](double fraction) {
    if (progress) progress(fraction);
  };
  std::optional<std::string> sourceCode;
  if (sourceLanguage) sourceCode = SpeechText::languageCode(*sourceLanguage);
  std::stable_sort(detectedSpeech.begin(), detectedSpeech.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  WindowReader reader(audio, recognizer, instruction(sourceLanguage), sourceCode, std::move(detectedSpeech), task);

  report(0);
  double finished = 0;
  const auto count = static_cast<std::int64_t>(audio.count());
  for (const auto& span : spans) {
    const std::int64_t first = std::max<std::int64_t>(0, sampleOf(span.start));
    const std::int64_t last = std::min(count, sampleOf(span.end));
    // A span left empty by clamping to the audio is passed over and adds no entry to spanWords.
    if (!(first < last)) continue;
    std::vector<TranscriptWord> words;
    reader.read(first, last, 0, words, [&](std::int64_t position) {
      // Spans of 10 s and 30 s, 15 s into the second, give (10 + 15) / 40 = 0.625. The cap absorbs
      // rounding to whole samples.
      report(std::min((finished + secondsOf(position - first)) / denominator, 1.0));
    });
    reader.result.spanWords.push_back(std::move(words));
    finished += secondsOf(last - first);
  }
  std::string joined;
  for (const auto& words : reader.result.spanWords) joined = joinedTexts(words, std::move(joined));
  // A given source language wins; otherwise the language is judged from the words of all spans
  // together.
  reader.result.language = sourceCode ? sourceCode : dominantLanguage(joined);
  report(1);
  // A member of a local object is not moved implicitly on return, so the move is spelled out to
  // avoid a copy.
  return std::move(reader.result);
}

}  // namespace dedava
