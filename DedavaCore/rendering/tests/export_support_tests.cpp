/*
 * Checks how a range of a transcript becomes subtitles, caption words, trim limits and file names
 * for an export. One sample talk feeds the SRT and segment tests: its text is cut to the clip,
 * corrected by word edits and shifted so that the clip starts at zero. Smaller transcripts isolate
 * the rules for dropped words, joined words and untimed segments. The range and name tests need no
 * transcript and run mostly from tables.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "media/ffmpeg_tool.h"
#include "rendering/export_support.h"
#include "testsupport/test_folder.h"
#include "transcript/transcript_exporter.h"

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Range = DezuzaExportSupport::Range;

TranscriptSegment segment(std::int64_t id, double start, double end, std::string text,
                          std::optional<std::string> speaker, std::optional<std::vector<TranscriptWord>> words) {
  return {id, start, end, std::move(text), std::move(speaker), 0.9, std::move(words)};
}

// A talk from 10 s to 21 s: a segment of the named speaker cut by the clip
// start, one of an unnamed speaker with two corrections, and an untimed one.
Transcript talk() {
  return Transcript(
      {
          segment(1, 10.0, 12.2, " Hello there, this is the start.", "S1",
                  std::vector<TranscriptWord>{{10.0, 10.4, " Hello", 0.9},
                                              {10.4, 10.8, " there,", 0.9},
                                              {11.0, 11.3, " this", 0.9},
                                              {11.3, 11.5, " is", 0.9},
                                              {11.5, 11.7, " the", 0.9},
                                              {11.7, 12.2, " start.", 0.9}}),
          segment(2, 14.5, 17.0, " We fixed teh bug um today.", "S2",
                  std::vector<TranscriptWord>{{14.5, 14.8, " We", 0.9},
                                              {14.8, 15.2, " fixed", 0.9},
                                              {15.2, 15.4, " teh", 0.4},
                                              {15.4, 15.8, " bug", 0.9},
                                              {16.2, 16.4, " um", 0.3},
                                              {16.5, 17.0, " today.", 0.9}}),
          segment(3, 18.5, 20.0, " Thanks for watching.", "S1", std::nullopt),
      },
      "en", "model");
}

// An edit gives a segment id, a zero-based word index, the word as transcribed and its
// replacement. In segment 2, word 2 becomes "the", and word 4 is dropped because its replacement
// is empty.
const std::vector<DezuzaCaptionWordEdit> talkEdits = {{2, 2, " teh", "the"}, {2, 4, " um", ""}};

// Binary mode keeps line endings as stored, since the golden comparison is byte for byte.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ExportSupport, ClipSrtMatchesGolden) {
  // The clip starts at 10.5, inside " there," (10.4 to 10.8), while " Hello" has ended at 10.4 and
  // is left out. S2 has no entry in the name map, so its cue gets no label.
  const std::string srt = DezuzaExportSupport::srtData(talk(), 10.5, 21.0, {{"S1", "Ada"}}, talkEdits);
  EXPECT_EQ(srt, fileText(fs::path(ZAREVE_RENDERING_TEST_DATA) / "clip_export_golden.srt"));

  // Only named speakers are labelled; an empty map labels nobody.
  const std::string unnamed = DezuzaExportSupport::srtData(talk(), 10.5, 21.0, {}, talkEdits);
  EXPECT_EQ(unnamed.find('['), std::string::npos);

  // ffmpeg reads every cue back as written.
  const fs::path folder = testing::freshTestFolder("clip-srt");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(folder / "clip.srt", std::ios::binary) << srt;
  const auto ffmpeg = FFmpegTool::locate("ffmpeg");
  ASSERT_TRUE(ffmpeg) << "ffmpeg is needed for this test: apt-get install -y ffmpeg";
  const auto result = FFmpegTool::run(
      ffmpeg->string(),
      {"-nostdin", "-hide_banner", "-v", "error", "-i", (folder / "clip.srt").string(), "-f", "srt", "-"}, true);
  EXPECT_EQ(result.status, 0) << result.stderrTail;
  EXPECT_EQ(trimmedAsciiBlanks(result.standardOutput), trimmedAsciiBlanks(srt));
  fs::remove_all(folder);
}

TEST(ExportSupport, ClipSegmentsApplyCorrections) {
  const auto segments = DezuzaExportSupport::clipSegments(talk(), 10.5, 21.0, talkEdits);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, "there, this is the start.");  // cut at the head: from its words
  EXPECT_NEAR(segments[0].start, 0, 1e-12);
  EXPECT_NEAR(segments[0].words->front().start, 0, 1e-12);  // 10.4 clamped to the clip start
  EXPECT_EQ(segments[1].text, "We fixed the bug today.");
  EXPECT_EQ(segments[1].speakerId, "S2");
  EXPECT_EQ(segments[1].speakerConfidence, 0.9);
  EXPECT_EQ(segments[1].words->size(), 5u);
  EXPECT_EQ(segments[2].text, "Thanks for watching.");
  // An untimed segment has no words to cut or correct, so it keeps its text and its lack of words,
  // and only its times shift: 18.5 - 10.5 = 8.
  EXPECT_FALSE(segments[2].words);
  EXPECT_NEAR(segments[2].start, 8.0, 1e-12);
}

TEST(ExportSupport, DroppedWordTimeGoesToTheKeptWordBefore) {
  struct Case {
    double droppedStart;
    double keptEnd;
  };
  // The kept word ends at 1.0; a drop 0.4 s later extends it, 0.6 s later does not.
  const Case cases[] = {{1.4, 1.9}, {1.6, 1.0}};
  for (const auto& c : cases) {
    const Transcript transcript(
        {segment(1, 0, 3, "one two three", std::nullopt,
                 std::vector<TranscriptWord>{
                     {0.5, 1.0, "one", {}}, {c.droppedStart, 1.9, "two", {}}, {2.5, 2.9, "three", {}}})},
        "en", "model");
    // A blank replacement drops the word just as an empty one does.
    const std::vector<DezuzaCaptionWordEdit> drop = {{1, 1, "two", " "}};
    const auto segments = DezuzaExportSupport::clipSegments(transcript, 0, 3, drop);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "one three");
    // When extended, "one" ends where the dropped word ended, at 1.9. The caption words below must
    // give the same time as the segments.
    EXPECT_EQ(segments[0].words->front().end, c.keptEnd) << c.droppedStart;
    const auto words = DezuzaExportSupport::captionWords(transcript, 0, 3, drop);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].end, c.keptEnd) << c.droppedStart;
  }
}

TEST(ExportSupport, CaptionWords) {
  const Transcript transcript({segment(1, 0, 3, "so stylish -ish ... okay", "S1",
                                       std::vector<TranscriptWord>{{0.0, 0.4, "so", {}},
                                                                   {0.4, 0.9, " stylish", {}},
                                                                   {0.9, 1.2, "-ish", {}},
                                                                   {1.2, 1.4, " ...", {}},
                                                                   {1.5, 2.0, "okay", {}}}),
                               segment(2, 1.8, 3, "say wow", std::nullopt,
                                       std::vector<TranscriptWord>{{1.8, 2.1, "say", {}}, {2.1, 2.6, "wow", {}}})},
                              "en", "model");
  const auto words = DezuzaExportSupport::captionWords(transcript, 0, 3, {{2, 1, "wow", "- wow"}});
  // " stylish" and "-ish" become one word from 0.4 to 1.2, as the second begins with a hyphen and
  // no space. "okay" also lacks the space but stays apart. The dots make no caption word, and
  // their time up to 1.4 is not given to the word before. The edited "- wow" loses its dash and is
  // not joined to "say". Speakers come from the segment, and the overlap between "okay" and "say"
  // is kept.
  const std::vector<CaptionPhrase::Word> expected = {
      {0.0, 0.4, "so", "S1"}, {0.4, 1.2, "stylish-ish", "S1"}, {1.5, 2.0, "okay", "S1"},
      {1.8, 2.1, "say", {}},  {2.1, 2.6, "wow", {}},
  };
  EXPECT_EQ(words, expected);
}

TEST(ExportSupport, NoTextIsRefused) {
  // The untimed segment overlaps a timed word, so its place is ambiguous and
  // the range holds nothing.
  const Transcript transcript(
      {segment(1, 0, 2, "a b", std::nullopt, std::vector<TranscriptWord>{{0, 1, "a", {}}, {1, 2, "b", {}}}),
       segment(2, 1.5, 6, "floating", std::nullopt, std::nullopt)},
      "en", "model");
  // Segment 1's words end at 2, before the range opens at 3, so only the floating text could fill
  // it. An empty result throws instead of giving an empty file.
  try {
    DezuzaExportSupport::srtData(transcript, 3, 5, {}, {});
    ADD_FAILURE() << "accepted";
  } catch (const TranscriptExporter::ExportError& error) {
    EXPECT_STREQ(error.what(), "No transcripts to export.");
  }
}

TEST(ExportSupport, Ranges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double start, end, duration;
    std::optional<Range> range;
  };
  // The range is clamped to the recording first, and a remainder under one second is then refused:
  // -5 to 0.9 leaves 0.9 s and gives nothing, while -5 to 1.0 leaves exactly 1 s and passes. 99.5
  // to 120 leaves only 0.5 s of a 100 s recording. A NaN start or a zero duration gives no range.
  const Case cases[] = {
      {-5, 0.9, 100, std::nullopt}, {-5, 1.0, 100, Range{0, 1.0}},  {nan, 10, 100, std::nullopt},
      {0, 10, 0, std::nullopt},     {95, 120, 100, Range{95, 100}}, {99.5, 120, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaExportSupport::trimmedRange(c.start, c.end, c.duration), c.range) << c.start << " " << c.end;
  }
  // A saved trim replaces the 10 to 20 passed in; without one, those limits stand.
  EXPECT_EQ(DezuzaExportSupport::exportRange(10, 20, DezuzaExportSupport::SavedTrim{12, 18}, 100), (Range{12, 18}));
  EXPECT_EQ(DezuzaExportSupport::exportRange(10, 20, std::nullopt, 100), (Range{10, 20}));
  // A shift of 0.5 ms is ignored and one of 2 ms counts, so tiny rounding differences do not pass
  // for a trim.
  EXPECT_FALSE(DezuzaExportSupport::userTrimmed(10.0005, 20, 10, 20));
  EXPECT_TRUE(DezuzaExportSupport::userTrimmed(10, 20.002, 10, 20));
}

TEST(ExportSupport, Names) {
  // The stem budget is in bytes, with this letter costing 3, its length as a plain e plus a
  // combining accent. With a budget of 4, "ab" plus the letter needs 5, so only "ab" stays; with 6
  // there is room for one more byte, the "c". The letter itself comes out in its composed form.
  const std::string composedE = "\u00E9";
  // Dashes and underscores at the ends are trimmed only when a base is shortened: "_abcdefghij_"
  // with a budget of 10 becomes "abcdefghi", while "-abc-" fits and stays whole.
  struct Case {
    std::string actual, expected;
  };
  // Time is rounded to whole seconds before it is split, so 59.9995 gives 1m00s and not 0m60s.
  // Minutes never roll over into hours: 7500 s is 125m00s. Negative and infinite times become
  // 0m00s, but a huge finite one is capped at 10^12 s, which is 16666666666 * 60 + 40. A source or
  // title with nothing left after cleaning is omitted along with its space.
  const Case cases[] = {
      {DezuzaExportSupport::exportStem("Interview.mp4", 725.2, "Why we build"), "Interview 12m05s Why we build"},
      {DezuzaExportSupport::exportStem("Talk: Part 1/2.mov", 59.9995, "  What * we   learned?  "),
       "Talk Part 1 2 1m00s What we learned"},
      {DezuzaExportSupport::exportStem("a.mov", 5, ""), "a 0m05s"},
      {DezuzaExportSupport::exportStem("", 7500, "t"), "125m00s t"},
      {DezuzaExportSupport::exportStem("a.mov", -3, "t"), "a 0m00s t"},
      {DezuzaExportSupport::exportStem("a.mov", std::numeric_limits<double>::infinity(), "t"), "a 0m00s t"},
      {DezuzaExportSupport::exportStem("a.mov", 1e300, "t"), "a 16666666666m40s t"},
      // Control characters and a leading dot never reach the name.
      {DezuzaExportSupport::exportStem("a.mov", 1, std::string(".hidden") + '\0' + "title\nnext\x7F\u0085end"),
       "a 0m01s hidden title next end"},
      {DezuzaExportSupport::exportStem(".mov", 1, "..."), "mov 0m01s"},
      {DezuzaExportSupport::boundedStemBase("abc-defgh-ij", 10), "abc-defgh"},
      {DezuzaExportSupport::boundedStemBase("ab-cdefghijkl", 10), "ab-cdefghi"},
      {DezuzaExportSupport::boundedStemBase("-abc-", 10), "-abc-"},  // within budget: unchanged
      {DezuzaExportSupport::boundedStemBase("_abcdefghij_", 10), "abcdefghi"},
      {DezuzaExportSupport::boundedStemBase("ab" + composedE + "cd", 4), "ab"},  // é counts 3 bytes, not 2
      {DezuzaExportSupport::boundedStemBase("ab" + composedE + "cd", 6), "ab" + composedE + "c"},
      {DezuzaExportSupport::sanitizedForFilename(" a//b \t c:d?e%f*g|h\"i<j>k "), "a b c d e f g h i j k"},
      {DezuzaExportSupport::sanitizedForFilename(". .. x"), "x"},
      {DezuzaExportSupport::timelineName(std::string("  Launch day \n")), "Launch day timeline"},
      {DezuzaExportSupport::timelineName(std::nullopt), "Timeline"},
      {DezuzaExportSupport::timelineName(std::string(" \n")), "Timeline"},
      {DezuzaExportSupport::timelineStem(std::string("a/b")), "a b timeline"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The explicit length of 2 is needed because a plain literal would be read as ending at its NUL.
  const std::string stem = DezuzaExportSupport::exportStem("clip.mov", 0, std::string("\0.", 2) + "x");
  // Walks scalars instead of bytes, because a control character such as U+0085 takes two bytes in
  // UTF-8.
  for (char32_t scalar : unicode_text::scalars(stem)) EXPECT_FALSE(unicode_text::isControl(scalar));
}

}  // namespace
}  // namespace dedava
