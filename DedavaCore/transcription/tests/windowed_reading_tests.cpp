/*
 * Runs NemotronTranscriber::read over synthetic audio with a scripted recognizer and checks which
 * words it keeps, what it reads again and what it gives up as unread. The recognizer works out
 * from the sample pointer where a window lies, so a script can answer by start and length. Word
 * times in a reply count from the start of its window, while spans, detected speech and quiet
 * stretches count from the start of the recording. One loop checks the whole table of cases and
 * the progress; a separate test covers where a long span is cut.
 */
#include "transcription/nemotron_transcriber.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

// Samples per second. As a double it keeps fractions when sample counts are divided by it.
constexpr double rate = 16000;

// Answers each window through the case's script, which sees where the window
// starts and how long it is (both in seconds).
class ScriptedRecognizer final : public NemotronRecognizing {
 public:
  using Script = std::function<NemotronReading(double start, double length)>;
  // base must be the first sample of the buffer that is read, and that buffer must outlive the
  // recognizer, which keeps just the pointer.
  ScriptedRecognizer(const float* base, Script script) : base_(base), script_(std::move(script)) {}

  NemotronReading transcribe(std::span<const float> samples, const std::string& instruction,
                             const TaskContext&) override {
    instructions.push_back(instruction);
    // The subtraction has meaning only while the window points into the buffer that base_ starts;
    // a copied window would give a useless start. A window 720000 samples in starts at 45 s.
    const double start = static_cast<double>(samples.data() - base_) / rate;
    const double length = static_cast<double>(samples.size()) / rate;
    // Kept in request order and in recording time, so the tests can check both the number of
    // requests and where the second one began.
    windows.push_back({start, start + length});
    return script_(start, length);
  }

  std::vector<TranscriptCoverageRange> windows;
  std::vector<std::string> instructions;

 private:
  const float* base_;
  Script script_;
};

// Ten tokens stand for a reply that stayed within its budget. A script that wants a capped reply
// passes a larger count, such as 144 for a 20 s window.
NemotronReading reply(std::vector<NemotronReading::Word> words, std::int64_t tokens = 10) {
  NemotronReading reading;
  reading.words = std::move(words);
  reading.completionTokens = tokens;
  reading.speakerTags = 1;
  return reading;
}

// The reply carries a word as well, and no case expects to find it: a reply marked unaligned is
// dropped whole.
NemotronReading unalignedReply() {
  NemotronReading reading = reply({{"word", 1, 2}});
  reading.unaligned = "no timing";
  return reading;
}

// One word per second, each half a second long, with from counted from the window's start. The
// cases ask for 20, which the reading takes for a repetition.
std::vector<NemotronReading::Word> repeats(const std::string& text, double from, int count) {
  std::vector<NemotronReading::Word> words;
  for (int i = 0; i < count; ++i) words.push_back({text, from + i, from + i + 0.5});
  return words;
}

std::vector<NemotronReading::Word> joined(std::vector<NemotronReading::Word> a, const std::vector<NemotronReading::Word>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the table. Members left out take the defaults given here, so a case names just what
// matters to it; designated initializers must follow the declaration order.
struct ReadingCase {
  std::string name{};
  double audioSeconds = 300;
  std::vector<TranscriptCoverageRange> spans{};
  std::vector<TranscriptCoverageRange> detected{};
  std::vector<TranscriptCoverageRange> quiet{};  // zeroed stretches; everything else is a steady level
  ScriptedRecognizer::Script script{};
  // What the reading must give.
  std::vector<std::string> words{};  // kept word texts over all spans
  std::size_t spanCount = 1;
  std::int64_t readings = 0;
  std::int64_t cutShort = 0;
  std::int64_t continuations = 0;
  // Stays at 1 when a piece of a reread window is itself reread: in the 125 s case both the whole
  // window and its first long piece are split, and the count is 1.
  std::int64_t rereadInPieces = 0;
  std::vector<std::pair<std::string, std::int64_t>> unread{};  // criterion, attempts
  std::size_t emptyReadings = 0;
  std::optional<double> secondWindowStart{};  // where the second request starts
};

std::vector<std::string> texts(const NemotronTranscriber::ReadResult& result) {
  std::vector<std::string> out;
  for (const auto& span : result.spanWords) {
    for (const auto& word : span) out.push_back(word.text);
  }
  return out;
}

// Windows are at most 600, 120 and 30 s long, level by level, and a longer stretch is cut at the
// quietest point of the window's last five seconds. In steady audio the earliest point wins, so at
// the last level 100 s become four pieces of 25 s, and 40 s become 25 and 15.
std::vector<ReadingCase> cases() {
  std::vector<ReadingCase> list;
  list.push_back({.name = "a span shorter than a window is one request",
                  .spans = {{0, 100}},
                  .script = [](double, double) { return reply({{"Hello", 1, 1.5}, {"there.", 1.6, 2}}); },
                  .words = {"Hello", "there."},
                  .readings = 1});
  // A kept sentence end must lie past a tenth of the window, here 20 s, so "One." at 11 s would be
  // too early. "Three." is used and not "Five.", the reply's final word. The next window starts in
  // the silence between 41 and 50 s.
  list.push_back(
      {.name = "an output cap keeps through the last sentence end after the earliest point and resumes at the quiet point",
       .spans = {{0, 200}},
       .quiet = {{45.0, 45.1}},
       .script =
           [](double start, double) {
             if (start == 0) {
               return reply({{"One.", 10, 11}, {"two", 30, 31}, {"Three.", 40, 41}, {"four", 50, 51}, {"Five.", 60, 61}},
                            NemotronReading::replyBudget(200));
             }
             // Recording times are turned into window times: with a start of 45, "four" is at 5 to
             // 6 s.
             return reply({{"four", 50 - start, 51 - start}, {"Five.", 60 - start, 61 - start}});
           },
       .words = {"One.", "two", "Three.", "four", "Five."},
       .readings = 2,
       .cutShort = 1,
       .continuations = 1,
       .secondWindowStart = 45.0});
  // The detected speech from 10 to 25 s falls between "Hi." and "later". Just "Hi." is kept, the
  // reading resumes at its end, 2.0, and "later" is dropped because the second reply covers that
  // stretch anew.
  list.push_back({.name = "speech passed over inside a reply keeps the words before the gap and resumes after them",
                  .spans = {{0, 100}},
                  .detected = {{10, 25}},
                  .script =
                      [](double start, double) {
                        if (start == 0) return reply({{"Hi.", 1, 2}, {"later", 30, 31}});
                        return reply({{"spoken", 9, 10}, {"words", 14, 15}, {"there.", 20, 21}});
                      },
                  .words = {"Hi.", "spoken", "words", "there."},
                  .readings = 2,
                  .cutShort = 1,
                  .continuations = 1,
                  .secondWindowStart = 2.0});
  // Ten seconds of speech pass before the first word at 34 s, so no word can be kept ahead of the
  // gap. The window is read again as 0 to 29 and 29 to 40, and "late." at 5 s of the second piece
  // is 34 s again.
  list.push_back({.name = "speech before a reply's first word is reread at the shorter level",
                  .spans = {{0, 40}},
                  .detected = {{2, 12}},
                  .quiet = {{29.0, 29.1}},
                  .script =
                      [](double start, double length) {
                        if (length > 30) return reply({{"late.", 34, 35}});
                        if (start == 0) return reply({{"early", 3, 4}, {"talk.", 10, 11}});
                        return reply({{"late.", 5, 6}});
                      },
                  .words = {"early", "talk.", "late."},
                  .readings = 3,
                  .cutShort = 1,
                  .rereadInPieces = 1,
                  .secondWindowStart = 0.0});
  // Speech goes on to 60 s but the reply stops at 21.5. Words up to "stopped." stay, "and" is read
  // again from the quiet point at 18. The second reply ends at 56.5 and leaves 3.5 s of speech,
  // too little to count as ending early.
  list.push_back({.name = "a reply that ends while speech goes on keeps through its last sentence end",
                  .spans = {{0, 100}},
                  .detected = {{0, 60}},
                  .quiet = {{18.0, 18.1}},
                  .script =
                      [](double start, double) {
                        if (start == 0) {
                          return reply({{"We", 1, 1.5}, {"walked.", 6, 6.5}, {"Then", 11, 11.5}, {"stopped.", 16, 16.5},
                                        {"and", 21, 21.5}});
                        }
                        const std::vector<std::string> texts{"and", "then", "we", "went", "home", "after", "the", "rain."};
                        std::vector<NemotronReading::Word> words;
                        for (std::size_t i = 0; i < texts.size(); ++i) {
                          const double at = 21 + 5 * static_cast<double>(i) - start;
                          words.push_back({texts[i], at, at + 0.5});
                        }
                        return reply(words);
                      },
                  .words = {"We", "walked.", "Then", "stopped.", "and", "then", "we", "went", "home", "after", "the", "rain."},
                  .readings = 2,
                  .cutShort = 1,
                  .continuations = 1,
                  .secondWindowStart = 18.0});
  list.push_back({.name = "a reply that ends early without a sentence end keeps every word and resumes after the last",
                  .spans = {{0, 100}},
                  .detected = {{0, 60}},
                  .script =
                      [](double start, double) {
                        if (start == 0) return reply({{"a", 1, 1.5}, {"b", 6, 6.5}, {"c", 11, 11.5}, {"d", 16, 16.5}});
                        std::vector<NemotronReading::Word> words;
                        for (int i = 0; i < 9; ++i) {
                          // Times run 21, 26 and so on to 61 in the recording; with a start of
                          // 16.5 the first becomes 4.5. The letters go from e to l, and the ninth
                          // word, "m.", ends the sentence.
                          const double at = 21 + 5 * i - start;
                          words.push_back({i == 8 ? "m." : std::string(1, static_cast<char>('e' + i)), at, at + 0.5});
                        }
                        return reply(words);
                      },
                  .words = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m."},
                  .readings = 2,
                  .cutShort = 1,
                  .continuations = 1,
                  .secondWindowStart = 16.5});
  // "begin." ends at 13 s, past a tenth of the 100 s window, so it can be kept and the reading
  // continues behind it.
  list.push_back({.name = "a repetition keeps up to the sentence end before it",
                  .spans = {{0, 100}},
                  .script =
                      [](double start, double) {
                        if (start == 0) return reply(joined({{"We", 5, 5.5}, {"begin.", 12, 13}}, repeats("la", 30, 20)));
                        return reply({{"after.", 2, 3}});
                      },
                  .words = {"We", "begin.", "after."},
                  .readings = 2,
                  .cutShort = 1,
                  .continuations = 1});
  // Here "begin." ends at 8 s, before the 10 s a kept part must reach, so the whole reply is
  // dropped and the span is read in four pieces of 25 s.
  list.push_back({.name = "a repetition without a keepable sentence end is reread at the shorter level",
                  .spans = {{0, 100}},
                  .script =
                      [](double, double length) {
                        if (length > 30) return reply(joined({{"We", 5, 5.5}, {"begin.", 7, 8}}, repeats("la", 30, 20)));
                        return reply({{"fine", 1, 2}});
                      },
                  .words = {"fine", "fine", "fine", "fine"},
                  .readings = 5,
                  .cutShort = 1,
                  .rereadInPieces = 1});
  // Attempts count levels, not requests: 120 s would not shorten a 40 s window, so it goes
  // straight from the first level to the third. Both pieces report 3 although each stretch was
  // read twice.
  list.push_back({.name = "a repetition at the last level is unread",
                  .spans = {{0, 40}},
                  .script = [](double, double) { return reply(repeats("la", 0, 20)); },
                  .readings = 3,
                  .cutShort = 3,
                  .rereadInPieces = 1,
                  .unread = {{"nemotron.repetition", 3}, {"nemotron.repetition", 3}}});
  // The span is shorter than the shortest window, so no level is left to try, and the three words
  // of the capped reply are not kept.
  list.push_back({.name = "an output cap without a sentence end is unread",
                  .spans = {{0, 20}},
                  .script = [](double, double) { return reply({{"a", 1, 2}, {"b", 3, 4}, {"c", 5, 6}}, 144); },
                  .readings = 1,
                  .cutShort = 1,
                  .unread = {{"nemotron.outputCap", 1}}});
  // Six seconds of speech without a word are enough for a reread. At the last level an empty reply
  // is accepted even over that speech, so both pieces count as empty readings and none as unread.
  list.push_back({.name = "an empty 45 s window over 6 s of speech is reread and accepted as empty there",
                  .spans = {{0, 45}},
                  .detected = {{10, 16}},
                  .script = [](double, double) { return reply({}); },
                  .readings = 3,
                  .cutShort = 1,
                  .rereadInPieces = 1,
                  .emptyReadings = 2});
  list.push_back({.name = "an unaligned 30 s window at the first level is unread after one attempt",
                  .spans = {{0, 30}},
                  .script = [](double, double) { return unalignedReply(); },
                  .readings = 1,
                  .cutShort = 1,
                  .unread = {{"nemotron.unaligned", 1}}});
  // The 125 s window fails and is cut at 115 s. The first part fails again and is read in five
  // pieces (25, 25, 25, 25 and 15 s); the remaining 10 s fail and cannot be split further. That
  // makes 1 + 1 + 5 + 1 = 8 readings, three of them cut short.
  list.push_back({.name = "unaligned windows are unread after two and three attempts",
                  .spans = {{0, 125}},
                  .script =
                      [](double, double length) {
                        if (length > 100 || length <= 10) return unalignedReply();
                        return reply({{"ok", 1, 2}});
                      },
                  .words = {"ok", "ok", "ok", "ok", "ok"},
                  .readings = 8,
                  .cutShort = 3,
                  .rereadInPieces = 1,
                  .unread = {{"nemotron.unaligned", 2}}});
  list.push_back({.name = "unaligned at the last level is unread after three attempts",
                  .spans = {{0, 45}},
                  .script = [](double, double) { return unalignedReply(); },
                  .readings = 3,
                  .cutShort = 3,
                  .rereadInPieces = 1,
                  .unread = {{"nemotron.unaligned", 3}, {"nemotron.unaligned", 3}}});
  list.push_back({.name = "eight small advances in a row fall back to the shorter level",
                  .spans = {{0, 100}},
                  .quiet = {{0, 300}},
                  .script =
                      [](double, double length) {
                        if (length <= 30) return reply({{"fine", 1, 2}});
                        // The smallest advance that still counts, a tenth of the window. "Done."
                        // ends just past it, so about a tenth of the rest is gained per reading.
                        // After seven continuations some 48 s are left; the eighth reply is
                        // dropped and two shorter windows finish the span.
                        const double least = 0.1 * std::min(length, 600.0);
                        return reply({{"Done.", 0.2, least + 0.01}, {"more", least + 0.02, least + 0.5}}, 100000);
                      },
                  .words = {"Done.", "Done.", "Done.", "Done.", "Done.", "Done.", "Done.", "fine", "fine"},
                  .readings = 10,
                  .cutShort = 8,
                  .continuations = 7,
                  .rereadInPieces = 1});
  // Both ends of the first span round to sample 80000, and the second starts after the 300 s of
  // audio. No request is made, yet the progress still has to run from 0 to 1.
  list.push_back({.name = "a span whose first sample is not before its end adds nothing",
                  .spans = {{5.0, 5.00001}, {400, 500}},
                  .script = [](double, double) { return reply({{"never", 0, 1}}); },
                  .spanCount = 0});
  return list;
}

std::vector<float> audioFor(const ReadingCase& c) {
  std::vector<float> samples(static_cast<std::size_t>(c.audioSeconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f;
  for (const auto& range : c.quiet) {
    // Rounding, not truncating, keeps a product that falls just below a whole number from moving
    // the edge by one sample.
    const auto from = static_cast<std::size_t>(std::llround(range.start * rate));
    // The end is limited to the buffer; a range that starts behind it leaves the loop without a
    // pass.
    const auto to = std::min(samples.size(), static_cast<std::size_t>(std::llround(range.end * rate)));
    for (std::size_t i = from; i < to; ++i) samples[i] = 0;
  }
  return samples;
}

TEST(WindowedReading, CasesOfShortRepliesRereadsAndUnreadStretches) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto samples = audioFor(c);
    ScriptedRecognizer recognizer(samples.data(), c.script);
    std::vector<double> progress;
    const auto result = NemotronTranscriber::read(c.spans, c.detected, InMemorySamples(samples), recognizer,
                                                  std::nullopt, [&](double x) { progress.push_back(x); });
    EXPECT_EQ(texts(result), c.words);
    EXPECT_EQ(result.spanWords.size(), c.spanCount);
    EXPECT_EQ(result.readings, c.readings);
    // The count that read reports is compared with the requests the recognizer really got.
    EXPECT_EQ(static_cast<std::int64_t>(recognizer.windows.size()), c.readings);
    EXPECT_EQ(result.cutShort, c.cutShort);
    EXPECT_EQ(result.continuations, c.continuations);
    EXPECT_EQ(result.rereadInPieces, c.rereadInPieces);
    EXPECT_EQ(result.emptyReadings.size(), c.emptyReadings);
    // One entry per reading, including readings whose words were dropped.
    EXPECT_EQ(result.speakerTags.size(), static_cast<std::size_t>(c.readings));
    std::vector<std::pair<std::string, std::int64_t>> unread;
    for (const auto& range : result.unread) {
      unread.emplace_back(range.criterion, range.attemptCount);
      EXPECT_LT(range.start, range.end);
      // A failed ASSERT leaves the whole test, so the cases after it are not run, whereas a failed
      // EXPECT lets the loop go on.
      ASSERT_TRUE(range.peakAbsoluteAmplitude.has_value());
      // No case with an unread stretch zeroes any samples, so the peak is the steady level
      // exactly.
      EXPECT_EQ(*range.peakAbsoluteAmplitude, 0.3f);
    }
    EXPECT_EQ(unread, c.unread);
    if (c.secondWindowStart) {
      ASSERT_GE(recognizer.windows.size(), 2u);
      EXPECT_DOUBLE_EQ(recognizer.windows[1].start, *c.secondWindowStart);
    }
    // The progress only grows and ends at 1; repeated words are never kept.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    for (const auto& word : texts(result)) EXPECT_NE(word, "la");
  }
}

TEST(WindowedReading, LongSpanIsCutAtTheQuietestPointOfEachWindowsLastSeconds) {
  // The first window looks for silence from 595 to 600 and ends at 597. The second runs up to
  // 1197, and its last five seconds hold two silences of equal level. From 1194 on 306 s are left,
  // which fit into one window uncut.
  ReadingCase c{.audioSeconds = 1500, .quiet = {{597.0, 597.1}, {1194.0, 1194.1}, {1195.5, 1195.6}}};
  const auto samples = audioFor(c);
  ScriptedRecognizer recognizer(samples.data(), [](double, double length) { return reply({{"Yes.", 1, length - 1}}); });
  const auto result = NemotronTranscriber::read({{0, 1500}}, {}, InMemorySamples(samples), recognizer, "English", {});
  ASSERT_EQ(recognizer.windows.size(), 3u);
  EXPECT_DOUBLE_EQ(recognizer.windows[0].end, 597.0);
  EXPECT_DOUBLE_EQ(recognizer.windows[1].end, 1194.0);  // the first quiet point of the last five seconds
  EXPECT_DOUBLE_EQ(recognizer.windows[2].end, 1500.0);
  EXPECT_EQ(result.language, "en");
  EXPECT_EQ(recognizer.instructions.front(), NemotronTranscriber::instruction("English"));
}

}  // namespace
}  // namespace dedava
