/*
 * Checks how transcript segments become subtitle cues and SubRip text, from timecodes and line
 * wrapping to splitting, lengthening and merging cues. Small helpers build segments and evenly
 * timed words, so a test states little more than its times and text. The split search is also
 * compared with a plain, slower search written here, over random words from a fixed seed. The last
 * test decodes a stored transcript, compares its export with a golden file and has ffmpeg read it
 * back, so it needs ffmpeg and a writable temporary folder.
 */
#include "transcript/transcript_exporter.h"

#include "foundation/locations.h"
#include "foundation/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <fstream>
#include <limits>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Exporter = TranscriptExporter;

// Binary mode keeps the bytes as stored, so a stray carriage return in a golden file shows up as a
// difference. A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every segment gets id 1, so nothing in these tests may rely on ids being unique.
TranscriptSegment segment(double start, double end, std::string text, std::optional<std::string> speaker = std::nullopt,
                          std::optional<std::vector<TranscriptWord>> words = std::nullopt) {
  return {1, start, end, std::move(text), std::move(speaker), std::nullopt, std::move(words)};
}

// Words of the text spread evenly over start...end.
std::vector<TranscriptWord> evenWords(const std::string& text, double start, double end) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; in >> piece;) pieces.push_back(piece);
  std::vector<TranscriptWord> words;
  // Three words over 0...6 get a step of 2. Text without words gives an empty list, because the
  // loop below has nothing to run over.
  const double step = (end - start) / static_cast<double>(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // The end of one word and the start of the next come from the same expression, so neighbours
    // meet exactly, with no gap or overlap from rounding.
    words.push_back({start + step * static_cast<double>(k), start + step * static_cast<double>(k + 1), pieces[k], {}});
  }
  return words;
}

TEST(TranscriptExporter, Timecodes) {
  // 3725.5 is 3600 + 120 + 5.5. Rounding to milliseconds has to come before the split into fields:
  // 59.9996 becomes 60.000 and carries into the minutes instead of printing 60 seconds. Half a
  // millisecond rounds up, hours may grow past two digits, and negative or NaN times read as zero.
  const std::pair<double, const char*> cases[] = {
      {3725.5, "01:02:05,500"},
      {-1, "00:00:00,000"},
      {59.9996, "00:01:00,000"},
      {0.0005, "00:00:00,001"},
      {360000, "100:00:00,000"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00:00,000"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(Exporter::srtTimecode(seconds), expected) << seconds;
  // Converting a double that is out of range to an integer is undefined in C++, so for such times
  // the test asks only that some text comes back.
  EXPECT_FALSE(Exporter::srtTimecode(std::numeric_limits<double>::infinity()).empty());
  EXPECT_FALSE(Exporter::srtTimecode(1e300).empty());
}

TEST(TranscriptExporter, Wrapping) {
  // 42 characters is the longest line that needs no break.
  const std::string fortyTwo(42, 'a');
  EXPECT_EQ(Exporter::wrapped(fortyTwo), std::vector<std::string>{fortyTwo});
  // A single word over the limit has no space to break at, so it stays whole instead of being cut.
  const std::string fifty(50, 'b');
  EXPECT_EQ(Exporter::wrapped(fifty), std::vector<std::string>{fifty});
  // 43 characters: balanced, but a break after a comma within 12 of balance wins.
  EXPECT_EQ(Exporter::wrapped("aaaa bbbb cccc dddd eeee ffff gggg hhhh iii"),
            (std::vector<std::string>{"aaaa bbbb cccc dddd", "eeee ffff gggg hhhh iii"}));
  // The comma leaves 15 and 27 characters. They differ by exactly 12, which still counts, so the
  // comma beats the more even 20 and 22.
  EXPECT_EQ(Exporter::wrapped("aaaa bbbb cccc, dddd eeee ffff gggg hhhh ii"),
            (std::vector<std::string>{"aaaa bbbb cccc,", "dddd eeee ffff gggg hhhh ii"}));
  // Here the comma would leave 10 and 32, which is 22 apart, so the balanced break is taken.
  EXPECT_EQ(Exporter::wrapped("aaaa bbbb, cccc dddd eeee ffff gggg hhhh ii"),
            (std::vector<std::string>{"aaaa bbbb, cccc dddd", "eeee ffff gggg hhhh ii"}));
  // Runs of spaces count as one separator.
  EXPECT_EQ(Exporter::wrapped("aaaa    bbbb cccc dddd eeee ffff gggg hhhh iii"),
            (std::vector<std::string>{"aaaa bbbb cccc dddd", "eeee ffff gggg hhhh iii"}));
  // No two lines fit: greedy lines.
  const std::string ninety = std::string(30, 'x') + " " + std::string(30, 'y') + " " + std::string(30, 'z');
  // Two of the words need 30 + 1 + 30 = 61 characters, so each gets its own line. The result can
  // therefore have more than two lines.
  EXPECT_EQ(Exporter::wrapped(ninety),
            (std::vector<std::string>{std::string(30, 'x'), std::string(30, 'y'), std::string(30, 'z')}));
  // Characters, not bytes: 42 accented letters are one line.
  std::string accented;
  // Each letter is an e plus a combining accent: 126 bytes and 84 code points in all, but 42
  // characters as a reader sees them.
  for (int k = 0; k < 42; ++k) accented += "e\u0301";
  EXPECT_EQ(Exporter::wrapped(accented).size(), 1u);
}

TEST(TranscriptExporter, SpeakerLabels) {
  Exporter::Asset asset{10, {segment(0, 2, "Hello there", "s1")}, {{"s1", "Ann"}}};
  EXPECT_EQ(Exporter::subtitleCues(asset).front().lines.front().rendered(), "[Ann] Hello there");
  // Without an entry in the name map the speaker id itself becomes the label; a segment with no
  // speaker gets no brackets at all.
  asset.speakerNames.clear();
  EXPECT_EQ(Exporter::subtitleCues(asset).front().lines.front().rendered(), "[s1] Hello there");
  asset.segments = {segment(0, 2, "Hello there")};
  EXPECT_EQ(Exporter::subtitleCues(asset).front().lines.front().rendered(), "Hello there");
}

TEST(TranscriptExporter, LongSegmentsAreSplitByWords) {
  const std::string text = "This one is a fairly long sentence that goes on, and then keeps going for quite a while.";
  // Six seconds, two lines: one cue.
  const std::string shortText = "A six second line that wraps into two lines of text.";
  // The text has 52 characters, too many for one line of 42 but not for two, and 6 seconds is
  // under the limit of 7, so nothing forces a split.
  auto six = Exporter::subtitleCues({10, {segment(0, 6, shortText, std::nullopt, evenWords(shortText, 0, 6))}, {}});
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(Exporter::wrapped(six[0].lines[0].rendered()).size(), 2u);
  // Nine seconds with usable words: several cues of at most 7 seconds.
  auto nine = Exporter::subtitleCues({20, {segment(1, 10, text, std::nullopt, evenWords(text, 1, 10))}, {}});
  ASSERT_GE(nine.size(), 2u);
  for (const auto& cue : nine) {
    EXPECT_LE(cue.end - cue.start, 7.0);
    EXPECT_TRUE(Exporter::fits(cue.lines));
  }
  // The text has 18 words, so the step is 9 / 18 = 0.5, which a double holds exactly. That is why
  // the outer times can be compared with plain equality.
  EXPECT_EQ(nine.front().start, 1);
  EXPECT_EQ(nine.back().end, 10);

  // Unusable words keep one cue however long.
  struct Case {
    const char* name;
    std::vector<TranscriptWord> words;
  };
  auto reversed = evenWords(text, 1, 10);
  // Only word 3 is damaged; one word with its start after its end is enough to make the whole list
  // unusable.
  reversed[3].start = reversed[3].end + 1;
  auto mismatched = evenWords(text, 1, 10);
  // Word 2 was "is", so the joined words no longer give the segment's text.
  mismatched[2].text = "other";
  // In the last case the blank word does not count, which leaves a single word and no place to
  // split.
  const Case cases[] = {
      {"start after end", reversed},
      {"words do not tell the text", mismatched},
      {"one usable word", {{1, 10, text, {}}, {10, 10, "  ", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cues = Exporter::subtitleCues({20, {segment(1, 10, text, std::nullopt, c.words)}, {}});
    // The cue keeps the segment's own 1...10, so the limit of 7 seconds does not hold when there
    // are no usable words.
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].start, 1);
    EXPECT_EQ(cues[0].end, 10);
  }
}

TEST(TranscriptExporter, ShortCuesAreLengthenedOrMerged) {
  // Followed 2 s later: lengthened to five sixths of a second.
  auto apart = Exporter::subtitleCues({10, {segment(1, 1.3, "Yes."), segment(3.3, 5, "Next one.")}, {}});
  ASSERT_EQ(apart.size(), 2u);
  // 1 + 5/6 is about 1.83, well before the next start at 3.3, so nothing cuts the lengthening
  // short.
  EXPECT_DOUBLE_EQ(apart[0].end, 1 + 5.0 / 6.0);
  // Followed 0.1 s later: lengthened to the next start, then merged.
  auto close = Exporter::subtitleCues({10, {segment(1, 1.3, "Yes."), segment(1.4, 3, "Next one.")}, {}});
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].start, 1);
  EXPECT_EQ(close[0].end, 3);
  // Text from the same speaker is joined with a space into one line, so it can be wrapped as a
  // whole.
  EXPECT_EQ(close[0].lines.size(), 1u);
  EXPECT_EQ(close[0].lines[0].text, "Yes. Next one.");
  // Different speakers keep their own lines.
  auto speakers =
      Exporter::subtitleCues({10, {segment(1, 1.3, "Yes.", "a"), segment(1.4, 3, "Next one.", "b")}, {}});
  ASSERT_EQ(speakers.size(), 1u);
  EXPECT_EQ(speakers[0].lines.size(), 2u);
  // The last cue is not lengthened past the asset's duration.
  auto last = Exporter::subtitleCues({1.5, {segment(1, 1.3, "Yes.")}, {}});
  // Five sixths of a second would reach 1.83, but the asset ends at 1.5.
  EXPECT_DOUBLE_EQ(last[0].end, 1.5);
}

TEST(TranscriptExporter, FileShape) {
  EXPECT_EQ(Exporter::srt({10, {}, {}}), "");
  // A blank text makes no cue, so no number or timecode is written for it.
  EXPECT_EQ(Exporter::srt({10, {segment(0, 1, "  ")}, {}}), "");
  EXPECT_EQ(Exporter::srt({10, {segment(0, 2, "Hi")}, {}}), "1\n00:00:00,000 --> 00:00:02,000\nHi\n");
  // A line break inside a text would end the cue for a player; it becomes a space.
  EXPECT_EQ(Exporter::srt({10, {segment(0, 2, "Hi\n\nthere")}, {}}), "1\n00:00:00,000 --> 00:00:02,000\nHi  there\n");
}

TEST(TranscriptExporter, ThousandsOfWordsDoNotStall) {
  std::string text;
  // Every seventh word ends a sentence, which gives the search regular good places to break.
  for (int k = 0; k < 5000; ++k) text += (k ? " " : "") + std::string(k % 7 == 6 ? "word." : "word");
  auto words = evenWords(text, 0, 2500);
  const auto started = std::chrono::steady_clock::now();
  auto cues = Exporter::subtitleCues({2500, {segment(0, 2500, text, std::nullopt, words)}, {}});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Each word lasts 2500 / 5000 = 0.5 s, so 7 seconds hold at most 14 words and 5000 words need at
  // least 358 cues. The bound of 300 leaves some slack.
  ASSERT_GT(cues.size(), 300u);
  for (const auto& cue : cues) EXPECT_TRUE(Exporter::fits(cue.lines));
  // Not a timing assertion: just print for the curious.
  std::cout << "5000 words: " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";

  // All words at one instant: time never limits the spans, the text does.
  std::vector<TranscriptWord> sameTime;
  for (int k = 0; k < 1000; ++k) sameTime.push_back({5, 5, "w", {}});
  std::string sameText;
  for (int k = 0; k < 1000; ++k) sameText += k ? " w" : "w";
  auto packed = Exporter::subtitleCues({10, {segment(0, 10, sameText, std::nullopt, sameTime)}, {}});
  // A line of 42 holds 21 of these words with their spaces, so a cue holds 42 and 1000 words need
  // at least 24 cues.
  EXPECT_GT(packed.size(), 10u);
}

// The cue search written plainly: every span, first words in increasing order.
std::optional<std::vector<Exporter::SubtitleCue>> referenceSplit(const TranscriptSegment& segment,
                                                                 const std::string& label) {
  // The segment must have words; the optional is read without a check.
  const auto& words = *segment.words;
  const std::size_t n = words.size();
  // best[i] is the lowest cost of putting the first i words into cues, and from[i] is the first
  // word of the last of those cues. Each entry builds on smaller ones, so i has to run upwards.
  std::vector<std::optional<double>> best(n + 1);
  std::vector<std::size_t> from(n + 1);
  best[0] = 0.0;
  // Covers words j up to but not including i, with the speaker and label that each cue repeats.
  auto lineOf = [&](std::size_t j, std::size_t i) {
    std::vector<std::string> texts;
    for (std::size_t k = j; k < i; ++k) texts.push_back(words[k].text);
    return Exporter::SubtitleLine{segment.speakerId, label, TranscriptWord::spokenText(texts)};
  };
  auto characters = [](const std::string& text) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so the six bytes of
    // "東京" count as 2.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;  // the tests use no combining marks
    return count;
  };
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!best[j]) continue;
      const auto line = lineOf(j, i);
      // The last word need not end last when words overlap, so the latest end is searched for.
      double latestEnd = 0;
      for (std::size_t k = j; k < i; ++k) latestEnd = std::max(latestEnd, words[k].end);
      // A lone word is accepted even if it is too long or too slow. Every best[i] is therefore
      // reached, and the walk back below always arrives at 0.
      if (i - j >= 2 && (!Exporter::fits({line}) || latestEnd - words[j].start > 7)) continue;
      const char last = words[i - 1].text.back();
      // back() needs a word that is not empty. The end of the segment counts as a good break
      // whatever its last character is.
      const bool eases = i == n || std::string_view(".,!?;:").find(last) != std::string_view::npos;
      const double shortBy = 84.0 - static_cast<double>(characters(line.rendered()));
      // 84 is two full lines of 42. A cue of 80 characters ending in a comma costs 16 / 10 + 1000
      // = 1001.6, or 1201.6 without the comma. Two cues of 40 cost at least 2387.2, so fewer and
      // fuller cues win.
      const double sum = *best[j] + (shortBy * shortBy / 10 + (eases ? 1000 : 1200));
      // With a strict comparison the smallest j wins a tie, which is the longest last cue. The
      // search under test has to settle ties the same way to give equal cues.
      if (!best[i] || sum < *best[i]) {
        best[i] = sum;
        from[i] = j;
      }
    }
  }
  std::vector<Exporter::SubtitleCue> cues;
  // from[i] is always less than i, so the walk ends. It finds the last cue first, and inserting at
  // the front restores time order.
  for (std::size_t i = n; i > 0; i = from[i]) {
    double latestEnd = 0;
    for (std::size_t k = from[i]; k < i; ++k) latestEnd = std::max(latestEnd, words[k].end);
    cues.insert(cues.begin(), {words[from[i]].start, latestEnd, {lineOf(from[i], i)}});
  }
  return cues;
}

TEST(TranscriptExporter, PrunedCueSearchMatchesThePlainOne) {
  // The standard fixes the numbers this generator gives for a seed. Taking remainders instead of
  // using a distribution keeps the cases the same with every standard library.
  std::mt19937 random(7);
  // Mixes short and long words, punctuation that eases a break, and words that join their
  // neighbour without a space.
  const char* vocabulary[] = {"a", "to", "the", "word", "rivers,", "mountains", "end.", "really?", "extraordinary",
                              "東京", "-based", "ok;", "supercalifragilistic", "yes!"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<TranscriptWord> words;
    std::vector<std::string> texts;
    double time = 0;
    // Gives 2 to 61 words; two is the least that can be split.
    const int count = 2 + static_cast<int>(random() % 60);
    for (int k = 0; k < count; ++k) {
      const std::string text = vocabulary[random() % std::size(vocabulary)];
      const double duration = 0.05 + static_cast<double>(random() % 150) / 100;
      // Now and then a word starts before the previous one.
      const double start = round % 4 == 3 && k % 5 == 4 ? std::max(0.0, time - 0.5) : time;
      words.push_back({start, start + duration, text, {}});
      texts.push_back(text);
      time = start + duration + static_cast<double>(random() % 40) / 100;
    }
    // The text is joined from the same words, so they always tell it. Odd rounds add a speaker and
    // a label, which takes room in each cue and changes the costs.
    TranscriptSegment s = segment(0, time, TranscriptWord::spokenText(texts), round % 2 ? std::optional<std::string>("s1")
                                                                                         : std::nullopt,
                                  words);
    const std::string label = round % 2 ? "[Speaker]" : "";
    // Calls split directly, because subtitleCues would also lengthen and merge the cues, which the
    // plain search does not do.
    EXPECT_EQ(Exporter::split(s, label), referenceSplit(s, label));
  }
}

class TranscriptExporterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = Locations::privateTemporary() / ("srt-tests-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  // GoogleTest calls this even when an ASSERT ends the test early, so the folder does not stay
  // behind.
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(TranscriptExporterFiles, FixtureMatchesGoldenFileAndFFmpegReadsIt) {
  const fs::path data = ZAREVE_TRANSCRIPT_TEST_DATA;
  const Transcript transcript = Transcript::decode(readFile(data / "srt_export_transcript.json"));
  const Exporter::Asset asset{3730, transcript.segments(), {{"s1", "Ann"}, {"s3", "Dr. Zoë Ng"}}};
  const std::string srt = Exporter::srt(asset);
  EXPECT_EQ(srt, readFile(data / "srt_export_golden.srt"));
  EXPECT_EQ(srt.find('\r'), std::string::npos);
  // back() on an empty string is undefined, so the test has to stop here in that case.
  ASSERT_FALSE(srt.empty());
  EXPECT_EQ(srt.back(), '\n');
  EXPECT_NE(srt.substr(srt.size() - 2), "\n\n");

  const fs::path file = folder_ / "out.srt";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // ffmpeg starts.
  std::ofstream(file, std::ios::binary) << srt;
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  // At this log level ffmpeg prints only warnings and worse, so empty error output means it had no
  // complaint. The cues it read come back on standard output.
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "warning", "-i", file.string(), "-f", "srt", "pipe:1"};
  ProcessResult result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  EXPECT_EQ(result.standardErrorTail, "");
  // ffmpeg read every cue back.
  const auto cueCount = Exporter::subtitleCues(asset).size();
  // ffmpeg numbers the cues it writes from 1, so the highest number is its count. The leading line
  // break means the number of the very first cue could not match, so the fixture needs at least
  // two cues.
  EXPECT_NE(result.standardOutput.find("\n" + std::to_string(cueCount) + "\n"), std::string::npos)
      << result.standardOutput;
  EXPECT_EQ(result.standardOutput.find("\n" + std::to_string(cueCount + 1) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace dedava
