/*
 * Compares whole generated ASS scripts with hand-written text, once for a shadowed style and once
 * for a boxed one, and checks two inputs that must be refused. scriptOf sends the same three words
 * through the phrase check and the script writer, so the tests vary only style and anchors. The
 * comparison is exact, so a changed field order, colour or time format shows up as a failure.
 */
#include "rendering/caption_ass_script.h"
#include "rendering/caption_burn_error.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>


namespace dedava {
namespace {

using CaptionBurner::BurnError;

// Braces and backslashes are ASS markup, so the last two words test escaping: the braces come out
// as \{ and \}, and the backslash is followed by U+2060 so that it cannot form a tag with the next
// letter.
const std::vector<CaptionPhrase::Word> kWords{
    {0.5, 0.8, "hi", std::nullopt}, {0.9, 1.2, "{x}", std::nullopt}, {1.3, 1.6, "a\\b", std::nullopt}};

std::string scriptOf(CaptionStyle style, const std::optional<std::vector<double>>& anchors = std::nullopt) {
  testing::registerCaptionTestFonts();
  style.fontFamily = "ZvTest-Bold";
  const auto phrases = CaptionBurner::checkedPhrases(kWords, style, {});
  return CaptionBurner::assSubtitle(phrases, style, {1080, 1920}, anchors, "TV.709");
}

const std::string kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\nScaledBorderAndShadow: yes\n"
    "YCbCr Matrix: TV.709\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n";
const std::string kEvents = "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(CaptionAssScript, ShadowedStyleGolden) {
  // The word starts at 94 % and grows to 105 % over its event's first 90 ms.
  const std::string pop = "\\fscx94\\fscy94\\t(0,90,\\fscx105\\fscy105)";
  // ASS colours run blue, green, red, so 26D9FF means red FF, green D9, blue 26. Alpha is
  // inverted: 00 is opaque, and the 73 below leaves about 55 % opacity.
  const std::string yellow = "\\1c&H26D9FF&\\1a&H00&";
  const std::string shade = "\\1c&H000000&\\1a&H73&";
  // Each highlighted word yields two events, the blurred shadow on layer 0 and the text on layer 1
  // above it. The shadow's bottom margin of 188 against 192 sets it 4 pixels lower. \r drops all
  // overrides, so the shadow events must set their blur again after it.
  EXPECT_EQ(scriptOf(CaptionStyle::tiktokPop()),
            kHeader +
                "Style: Default,ZvTest Test Bold,96,&H00FFFFFF,&H0026D9FF,&H00000000,&HFF000000,-1,0,0,0,100,100,1.0,0,"
                "1,8,0,2,96,96,192,1\n"
                "Style: Shadow,ZvTest Test Bold,96,&H73000000,&H73000000,&H73000000,&HFF000000,-1,0,0,0,100,100,1.0,0,"
                "1,8,0,2,96,96,188,1\n" +
                kEvents +
                "Dialogue: 0,0:00:00.50,0:00:00.90,Shadow,,0,0,0,,{\\blur6.00}{" + shade + pop +
                "}HI{\\r\\blur6.00} \\{X\\} A\\\u2060B\n"
                "Dialogue: 1,0:00:00.50,0:00:00.90,Default,,0,0,0,,{" + yellow + pop + "}HI{\\r} \\{X\\} A\\\u2060B\n"
                "Dialogue: 0,0:00:00.90,0:00:01.30,Shadow,,0,0,0,,{\\blur6.00}HI {" + shade + pop +
                "}\\{X\\}{\\r\\blur6.00} A\\\u2060B\n"
                "Dialogue: 1,0:00:00.90,0:00:01.30,Default,,0,0,0,,HI {" + yellow + pop + "}\\{X\\}{\\r} A\\\u2060B\n"
                "Dialogue: 0,0:00:01.30,0:00:01.60,Shadow,,0,0,0,,{\\blur6.00}HI \\{X\\} {" + shade + pop +
                "}A\\\u2060B{\\r\\blur6.00}\n"
                "Dialogue: 1,0:00:01.30,0:00:01.60,Default,,0,0,0,,HI \\{X\\} {" + yellow + pop + "}A\\\u2060B{\\r}\n");
}

TEST(CaptionAssScript, BoxStyleGoldenAndFailures) {
  const std::string pop = "\\fscx96\\fscy96\\t(0,90,\\fscx100\\fscy100)";
  const std::string yellow = "\\1c&H33E6FF&\\1a&H00&";
  // One word a phrase; the anchor moves each phrase's margin.
  const std::string script = scriptOf(CaptionStyle::boldBlock(), std::vector<double>{0.5, 0.75, 0.9});
  // The margin counts from the bottom: (1 - 0.75) * 1920 = 480. The last phrase starts at 1.30 and
  // is held 5/6 s, to 2.13; the earlier ones end when the next begins.
  EXPECT_EQ(script,
            kHeader +
                "Style: Default,ZvTest Test Bold,140,&H00FFFFFF,&H0033E6FF,&H26000000,&H26000000,-1,0,0,0,100,100,2.0,"
                "0,3,12,0,2,96,96,960,1\n" +
                kEvents + "Dialogue: 1,0:00:00.50,0:00:00.90,Default,,0,0,960,,{" + yellow + pop + "}HI{\\r}\n" +
                "Dialogue: 1,0:00:00.90,0:00:01.30,Default,,0,0,480,,{" + yellow + pop + "}\\{X\\}{\\r}\n" +
                "Dialogue: 1,0:00:01.30,0:00:02.13,Default,,0,0,192,,{" + yellow + pop + "}A\\\u2060B{\\r}\n");
  try {
    // Three phrases need three anchors, so one is refused.
    scriptOf(CaptionStyle::boldBlock(), std::vector<double>{0.5});
    ADD_FAILURE() << "a wrong anchor count was accepted";
  } catch (const BurnError& error) {
    EXPECT_EQ(error.kind(), BurnError::Kind::exportFailed);
  }
  CaptionStyle huge = CaptionStyle::tiktokPop();
  huge.horizontalMargin = 539;  // leaves 2 pixels of width
  try {
    scriptOf(huge);
    ADD_FAILURE() << "text that cannot fit was accepted";
  } catch (const BurnError& error) {
    EXPECT_EQ(error.kind(), BurnError::Kind::captionTextDoesNotFit);
  }
}

}  // namespace
}  // namespace dedava
