/*
 * Checks the text handed to ffmpeg and its subtitle renderer when captions are burned: colours,
 * times, escapes, frame rates and the image timeline, and then the choice between the two ways of
 * burning. The text helpers are compared with exact strings, because a single wrong escape or
 * digit changes what ffmpeg reads. The timeline is written to a scratch folder and read back. For
 * the backend choice, small shell scripts act as ffmpeg, their output is fetched through the
 * filter query, and filter lists are then weighed against the style and its glyph coverage.
 */
#include "rendering/caption_burn_error.h"
#include "rendering/caption_script_text.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace dedava {
namespace {

using CaptionBurner::BurnError;
using testing::fileContents;
using testing::ScratchFolder;
using CaptionBurner::CaptionBackend;
using CaptionBurner::OverlaySegment;
using Motion = CaptionStyle::HighlightMotion;

// Covers the number formats of ASS scripts, including input that is out of range or not a number,
// which must still give a valid field.
TEST(CaptionScriptText, ColoursTimesAndMotion) {
  EXPECT_EQ(CaptionBurner::assColor({1, 1, 1, 1}), "&H00FFFFFF");
  // ASS writes colours as alpha, blue, green, red, and its alpha is transparency. Red therefore
  // ends the text, and opacity 0.5 becomes (1 - 0.5) * 255 = 127.5, rounded to 128, or 80 in hex.
  EXPECT_EQ(CaptionBurner::assColor({1, 0, 0, 0.5}), "&H800000FF");
  EXPECT_EQ(CaptionBurner::assColor({0, 0, 0, 0}), "&HFF000000");
  // Channels are limited to 0 to 1 and NaN counts as 0: red 2 gives FF, green -1 and blue NaN give
  // 00.
  EXPECT_EQ(CaptionBurner::assColor({2, -1, std::nan(""), 1}), "&H000000FF");
  // Inside an override, colour and alpha are two separate tags. Green 0.85 * 255 = 216.75 rounds
  // to 217 (D9) and blue 0.15 * 255 = 38.25 to 38 (26).
  EXPECT_EQ(CaptionBurner::assColorOverride({1, 0.85, 0.15, 1}), "\\1c&H26D9FF&\\1a&H00&");
  EXPECT_EQ((CaptionStyle::RGBA{1, 0, 0, 0.5}.channels()), (CaptionStyle::RGBA::Channels{255, 0, 0, 128}));

  // Hundredths are cut off, not rounded: 3.456 s gives 03.45.
  EXPECT_EQ(CaptionBurner::assTime(3723.456), "1:02:03.45");
  EXPECT_EQ(CaptionBurner::assTime(-1), "0:00:00.00");
  // In binary, 0.29 * 100 falls just below 29, so plain truncation would give 28 hundredths. The
  // conversion has to allow for that error.
  EXPECT_EQ(CaptionBurner::assTime(0.29), "0:00:00.29");
  EXPECT_EQ(CaptionBurner::assTime(std::nan("")), "0:00:00.00");

  // The growing phase follows the given duration within limits: 0.1 s gives 50 ms, 1.0 s stops at
  // 90 ms and 0.01 s is raised to 30 ms.
  EXPECT_EQ(CaptionBurner::assMotionOverride(Motion::pop(0.8, 1.0), 0.1),
            "\\fscx80\\fscy80\\t(0,50,\\fscx100\\fscy100)");
  EXPECT_EQ(CaptionBurner::assMotionOverride(Motion::pop(0.8, 1.0), 1.0),
            "\\fscx80\\fscy80\\t(0,90,\\fscx100\\fscy100)");
  // A starting scale of 0 is written as 1 percent, so the text never starts at size zero.
  EXPECT_EQ(CaptionBurner::assMotionOverride(Motion::pop(0, 1.05), 0.01), "\\fscx1\\fscy1\\t(0,30,\\fscx105\\fscy105)");
  EXPECT_EQ(CaptionBurner::assMotionOverride(Motion::none(), 1.0), "");
}

TEST(CaptionScriptText, EscapingTextAndFilterArguments) {
  // Outer spaces go, braces are escaped because they open override blocks, and a line break
  // becomes \N. The invisible word joiner U+2060 after the backslash keeps it from forming a tag
  // or escape with the letter that follows.
  EXPECT_EQ(CaptionBurner::assEscapedText(" a{b}\\c\nd "), "a\\{b\\}\\\u2060c\\Nd");
  // The set of special characters is given as whole code points, so the two bytes of é pass
  // through untouched.
  EXPECT_EQ(CaptionBurner::escape("a,b;é", U",;"), "a\\,b\\;é");
  // ffmpeg unescapes such a value twice, once for the filter graph and once for the option. A
  // colon first becomes \: and then \\:, while the apostrophe is special in both passes and ends
  // with three backslashes.
  EXPECT_EQ(CaptionBurner::filterArgument("/clips/my clips/it's:1.ass"), "/clips/my\\\\ clips/it\\\\\\'s\\\\:1.ass");
  EXPECT_EQ(CaptionBurner::subtitlesFilter("/s/captions.ass", "/f/a=b"),
            "subtitles=/s/captions.ass:fontsdir=/f/a\\\\=b");
}

TEST(CaptionScriptText, FrameRateTexts) {
  // The NTSC rates become exact fractions over 1001, so a long clip does not drift. Zero,
  // negative, NaN and infinite rates fall back to 30, rates above 240 are held there, and other
  // fractions get six decimals.
  const std::pair<double, const char*> cases[] = {
      {23.976, "24000/1001"}, {29.97, "30000/1001"}, {59.94, "60000/1001"}, {25, "25"},  {30, "30"},
      {0, "30"},              {-5, "30"},            {std::nan(""), "30"},  {300, "240"}, {12.5, "12.500000"},
      {std::numeric_limits<double>::infinity(), "30"},
  };
  for (const auto& [rate, text] : cases) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(CaptionBurner::frameRateExpression(rate), text);
  }
}

TEST(CaptionScriptText, ConcatTimeline) {
  ScratchFolder folder("caption-concat");
  const auto blank = folder.path() / "caption-blank.png";
  const auto target = folder.path() / "captions.ffconcat";
  // The gaps before, between and after images are filled with the blank image: 0 to 0.5 s and 1.5
  // to 2.0 s here. The closing blank entry has no duration and ends the list.
  CaptionBurner::writeCaptionConcat({{"/p/caption-0.png", 0.5, 1.5}}, "/p/caption-blank.png", 2.0, target);
  EXPECT_EQ(fileContents(target),
            "ffconcat version 1.0\n"
            "file '/p/caption-blank.png'\noption framerate 1000\nduration 0.500000\n"
            "file '/p/caption-0.png'\noption framerate 1000\nduration 1.000000\n"
            "file '/p/caption-blank.png'\noption framerate 1000\nduration 0.500000\n"
            "file '/p/caption-blank.png'\noption framerate 1000\n");

  // Overlaps are shortened from the front, covered segments dropped, equal starts keep their order.
  CaptionBurner::writeCaptionConcat(
      {{"/p/b.png", 1.0, 1.2}, {"/p/it's.png", 0.0, 1.0}, {"/p/c.png", 1.1, 1.5}, {"/p/d.png", 1.2, 1.4}}, blank, 1.5,
      target);
  // Sorted by start, the segment from 1.1 to 1.5 begins only when the one before it ends at 1.2,
  // which leaves 0.3 s, and the one from 1.2 to 1.4 is hidden completely. The images run to 1.5,
  // the end, so no timed blank follows. The apostrophe closes the quote, is escaped, and opens it
  // again.
  EXPECT_EQ(fileContents(target),
            "ffconcat version 1.0\n"
            "file '/p/it'\\''s.png'\noption framerate 1000\nduration 1.000000\n"
            "file '/p/b.png'\noption framerate 1000\nduration 0.200000\n"
            "file '/p/c.png'\noption framerate 1000\nduration 0.300000\n"
            "file '" + blank.string() + "'\noption framerate 1000\n");

  // A piece's script from 1.1 s: everything before is one blank plate, the
  // plate shown then starts there; from the end on only blank is left.
  const std::vector<CaptionBurner::OverlaySegment> plates{
      {"/p/a.png", 0.2, 0.6}, {"/p/b.png", 0.6, 1.3}, {"/p/c.png", 1.5, 1.8}};
  // The durations still add up to 2.0 s (1.1 + 0.2 + 0.2 + 0.3 + 0.2), so entries keep their times
  // on the whole timeline, not times counted from the piece's start.
  CaptionBurner::writeCaptionConcat(plates, "/p/blank.png", 2.0, target, 1.1);
  EXPECT_EQ(fileContents(target),
            "ffconcat version 1.0\n"
            "file '/p/blank.png'\noption framerate 1000\nduration 1.100000\n"
            "file '/p/b.png'\noption framerate 1000\nduration 0.200000\n"
            "file '/p/blank.png'\noption framerate 1000\nduration 0.200000\n"
            "file '/p/c.png'\noption framerate 1000\nduration 0.300000\n"
            "file '/p/blank.png'\noption framerate 1000\nduration 0.200000\n"
            "file '/p/blank.png'\noption framerate 1000\n");
  // A start past the end is held at the end, so the blank lasts 2.0 s and not 2.5 s.
  CaptionBurner::writeCaptionConcat(plates, "/p/blank.png", 2.0, target, 2.5);
  EXPECT_EQ(fileContents(target),
            "ffconcat version 1.0\n"
            "file '/p/blank.png'\noption framerate 1000\nduration 2.000000\n"
            "file '/p/blank.png'\noption framerate 1000\n");

  // The script is read line by line, so a break inside a path would end the entry and start a new
  // directive. Both kinds of line break must be refused, not escaped.
  for (const char* path : {"/p/a\nfile '/etc/passwd'.png", "/p/a\r.png"}) {
    try {
      CaptionBurner::writeCaptionConcat({{path, 0, 1}}, blank, 1, target);
      ADD_FAILURE() << "a path with a line break was written";
    } catch (const BurnError& error) {
      EXPECT_EQ(error.kind(), BurnError::Kind::exportFailed);
      EXPECT_EQ(std::string(error.what()), "Caption burn failed: A caption image path holds a line break, which the "
                                           "overlay timeline cannot carry.");
    }
  }
}

// A stand-in ffmpeg: prints the given bytes and exits with the given status.
std::filesystem::path standInFFmpeg(const ScratchFolder& folder, const std::string& name, const std::string& output,
                                    int status) {
  // The output goes through a file and cat, so quotes, line breaks and raw bytes reach the reader
  // unchanged by the shell.
  const auto data = folder.write(name + ".out", output);
  // The error text has uneven spaces and an extra line break on purpose: the message expected
  // below shows it tidied to "broken filter".
  const auto script = folder.write(name, "#!/bin/sh\ncat '" + data.string() + "'\necho ' broken  filter\n' >&2\nexit " +
                                             std::to_string(status) + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

TEST(CaptionScriptText, FilterQueryAndBackendChoice) {
  ScratchFolder folder("caption-backend");
  const std::string both = " ... overlay  VV->V  Overlay.\n ... subtitles  V->V  Render.\n";
  const std::string overlayOnly = "\n ... overlay  VV->V  Overlay.\n";
  // The filter "ass" is in this list to prove that only the names subtitles and overlay count.
  const std::string neither = " ... scale  V->V  Scale.\n ... ass  V->V  Render.\n";
  EXPECT_EQ(CaptionBurner::filterList(standInFFmpeg(folder, "both", both, 0).string()), both);

  try {
    // The output is complete, but exit status 3 alone must make the query fail.
    CaptionBurner::filterList(standInFFmpeg(folder, "fails", both, 3).string());
    ADD_FAILURE() << "a failed query was accepted";
  } catch (const BurnError& error) {
    EXPECT_EQ(std::string(error.what()), "Caption burn failed: ffmpeg filter query failed. ffmpeg: broken filter");
  }
  try {
    // The bytes FF and FE never occur in UTF-8, so the output cannot be turned into text.
    CaptionBurner::filterList(standInFFmpeg(folder, "binary", "abc\xff\xfe\n", 0).string());
    ADD_FAILURE() << "unreadable output was accepted";
  } catch (const BurnError& error) {
    EXPECT_EQ(std::string(error.what()), "Caption burn failed: ffmpeg filter query returned unreadable output.");
  }

  // The same program is asked once; a replaced one again.
  const auto asks = folder.path() / "asks";
  // Writes the script to the same path on each call and gives its output file a name made from the
  // length, so the two lists used here do not overwrite each other. Each run of the script adds a
  // line to the file asks, which counts the real queries.
  auto counted = [&](const std::string& output) {
    const auto data = folder.write("counted-" + std::to_string(output.size()) + ".out", output);
    const auto script = folder.write("counted", "#!/bin/sh\necho asked >> '" + asks.string() + "'\ncat '" +
                                                    data.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  };
  const std::string program = counted(overlayOnly);
  EXPECT_EQ(CaptionBurner::filterList(program), overlayOnly);
  EXPECT_EQ(CaptionBurner::filterList(program), overlayOnly);
  EXPECT_EQ(fileContents(asks), "asked\n");
  // The script is replaced under an unchanged path, so remembering the answer by path alone would
  // return the old list. The query after it finds the new answer remembered, and the count stays
  // at two.
  EXPECT_EQ(CaptionBurner::filterList(counted(both)), both);
  EXPECT_EQ(CaptionBurner::filterList(program), both);
  EXPECT_EQ(fileContents(asks), "asked\nasked\n");

  const std::vector<CaptionPhrase::Word> words{{0, 1, "hello", std::nullopt}, {1, 2, "straße", std::nullopt}};
  const auto style = CaptionStyle::tiktokPop();
  std::vector<std::string> asked;
  // Records the texts it is asked about, so the end of the test can see which form of a word was
  // checked.
  const CaptionBurner::GlyphCoverage coversAll = [&](const CaptionStyle&, std::string_view text) {
    asked.emplace_back(text);
    return true;
  };
  // Refuses only "STRASSE", the capital form of "straße", in which ß becomes two letters. The rows
  // using it show that coverage is asked for the text as drawn, not as transcribed.
  const CaptionBurner::GlyphCoverage lacksSome = [](const CaptionStyle&, std::string_view text) {
    return text != "STRASSE";
  };
  struct Case {
    std::string list;
    std::optional<CaptionStyle> style;
    CaptionBurner::GlyphCoverage covers;
    std::optional<CaptionBackend> backend;  // none: ffmpegMissingFilters
  };
  // Subtitles are preferred, and a missing glyph or a missing subtitles filter moves the work to
  // the overlay. With glyphs missing and no overlay filter, nothing is left and the choice throws.
  // Without a style, coverage plays no part.
  const Case cases[] = {
      {both, style, coversAll, CaptionBackend::subtitles},
      {both, style, lacksSome, CaptionBackend::overlayMovie},
      {overlayOnly, style, coversAll, CaptionBackend::overlayMovie},
      {" subtitles \n", style, lacksSome, std::nullopt},
      {both, std::nullopt, lacksSome, CaptionBackend::subtitles},
      {neither, std::nullopt, coversAll, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    try {
      // In a row that expects an error, a returned backend differs from the empty optional, so a
      // missing throw fails here as well.
      EXPECT_EQ(CaptionBurner::captionBackend(c.list, words, c.style, c.covers), c.backend);
    } catch (const BurnError& error) {
      EXPECT_FALSE(c.backend);
      EXPECT_EQ(error.kind(), BurnError::Kind::ffmpegMissingFilters);
      EXPECT_EQ(std::string(error.what()),
                "The available ffmpeg lacks the subtitles/overlay filters required to burn captions.");
    }
  }
  EXPECT_EQ(asked.front(), "HELLO");
}

}  // namespace
}  // namespace dedava
