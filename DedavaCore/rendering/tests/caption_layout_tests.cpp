#include "rendering/caption_layout.h"
#include "rendering/caption_script_text.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using CaptionBurner::CaptionTextLayout;
using FFmpegTool::PictureSize;

CaptionPhrase phraseOf(const std::vector<std::string>& texts) {
  std::vector<CaptionPhrase::Word> words;
  for (std::size_t i = 0; i < texts.size(); ++i) words.push_back({double(i), double(i) + 0.5, texts[i], std::nullopt});
  return CaptionPhrase(words, std::nullopt, std::nullopt, std::nullopt);
}

std::vector<std::string> lineTexts(const CaptionTextLayout& layout) {
  std::vector<std::string> texts;
  for (const auto& line : layout.lines) texts.push_back(CaptionBurner::lineText(line));
  return texts;
}

// tiktokPop in the test font: at 1080 × 1920 a character is 44 pixels with
// its letter spacing, so a line of 888 pixels holds 20.
CaptionStyle boxStyle() {
  testing::registerCaptionTestFonts();
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.fontFamily = "ZvTest-Bold";
  return style;
}

const PictureSize portrait{1080, 1920};

TEST(CaptionLayout, LinesAndBalancing) {
  const CaptionStyle style = boxStyle();
  const auto one = CaptionBurner::captionLayout(phraseOf({"hi", "there"}), style, portrait);
  EXPECT_EQ(lineTexts(one), (std::vector<std::string>{"HI THERE"}));
  EXPECT_TRUE(one.fits);
  EXPECT_EQ(one.fontSize, 96);
  EXPECT_NEAR(one.height, 2 * (8 + 6 + 4) + 1.05 * 96, 1e-9);

  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Greedy five plus one, evened out.
      {{"aaa", "aaa", "aaa", "aaa", "aaa", "aaa"}, {"AAA AAA AAA", "AAA AAA AAA"}},
      // Two equally even breaks: the earlier one, unless the later follows a comma.
      {{"a", "a", "aaaa", "aaa", "aaa", "aaaa"}, {"A A AAAA", "AAA AAA AAAA"}},
      {{"a", "a", "aaaa", "aaa,", "aaa", "aaaa"}, {"A A AAAA AAA,", "AAA AAAA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const auto layout = CaptionBurner::captionLayout(phraseOf(c.words), style, portrait);
    EXPECT_EQ(lineTexts(layout), c.lines);
    EXPECT_TRUE(layout.fits);
    EXPECT_EQ(layout.fontSize, 96);
  }
}

TEST(CaptionLayout, CuttingWordsAndCharacters) {
  const CaptionStyle style = boxStyle();
  const std::string longWord(50, 'W');
  const auto phrase = phraseOf({"a", longWord});
  EXPECT_FALSE(CaptionBurner::captionLayout(phrase, style, portrait, 48, true).fits);
  const auto cut = CaptionBurner::captionLayout(phrase, style, portrait);
  EXPECT_TRUE(cut.fits);
  // At 96 the cut word needs four lines; at 77 a line holds 25 characters.
  EXPECT_EQ(cut.fontSize, 77);
  EXPECT_EQ(lineTexts(cut), (std::vector<std::string>{"A", std::string(25, 'W'), std::string(25, 'W')}));
  std::string joined;
  for (const auto& line : cut.lines) {
    for (const auto& run : line) joined += run.separator + run.text;
  }
  EXPECT_EQ(joined, " A " + longWord);

  // An unspaced run is cut into characters; a closing mark never starts a line.
  CaptionStyle cjk = CaptionStyle::tiktokPop();
  for (int length = 21; length <= 36; ++length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += i % 5 == 4 ? "\u3002" : "\u65E5";
    SCOPED_TRACE(length);
    const auto layout = CaptionBurner::captionLayout(phraseOf({text}), cjk, portrait);
    EXPECT_TRUE(layout.fits);
    std::string all;
    for (const auto& line : layout.lines) {
      EXPECT_NE(line.front().text, "\u3002");
      for (const auto& run : line) {
        EXPECT_EQ(run.text.size(), 3u);
        all += run.text;
      }
    }
    EXPECT_EQ(all, text);
  }
}

TEST(CaptionLayout, SizesScalesAndLimits) {
  CaptionStyle style = boxStyle();
  EXPECT_EQ(CaptionBurner::captionScale({1920, 1080}), 1);
  EXPECT_EQ(CaptionBurner::captionScale({720, 405}), 0.4);

  // Nineteen characters fit a line at 1.0 but not at the pop's peak of 1.25.
  const auto phrase = phraseOf({"aaaaaaaaa", "aaaaaaaaa"});
  style.motion = CaptionStyle::HighlightMotion::pop(1.0, 1.25);
  const auto popped = CaptionBurner::captionLayout(phrase, style, portrait);
  EXPECT_EQ(popped.lines.size(), 2u);
  EXPECT_NEAR(popped.height, 36 + 1.25 * 96 * 2, 1e-9);
  style.motion = CaptionStyle::HighlightMotion::none();
  EXPECT_EQ(CaptionBurner::captionLayout(phrase, style, portrait).lines.size(), 1u);

  // Four lines never fit, however much height there is.
  const std::string fifteen(15, 'a');
  const auto four = CaptionBurner::captionLayout(phraseOf({fifteen, fifteen, fifteen, fifteen}), style, portrait, 96, true);
  EXPECT_EQ(four.lines.size(), 4u);
  EXPECT_FALSE(four.fits);
  // Shrinking finds a size at which they pair up.
  const auto shrunk = CaptionBurner::captionLayout(phraseOf({fifteen, fifteen, fifteen, fifteen}), style, portrait);
  EXPECT_TRUE(shrunk.fits);
  EXPECT_LT(shrunk.fontSize, 96);
  EXPECT_LE(shrunk.lines.size(), 3u);

  // A generated font that has a character outside the basic plane keeps the libass path.
  const std::vector<CaptionPhrase::Word> words{{0, 1, "ok \U0001F600", std::nullopt}};
  EXPECT_EQ(CaptionBurner::captionBackend(" subtitles \n overlay \n", words, style),
            CaptionBurner::CaptionBackend::subtitles);
  EXPECT_EQ(CaptionBurner::captionBackend(" subtitles \n overlay \n", words, CaptionStyle::tiktokPop()),
            CaptionBurner::CaptionBackend::overlayMovie);
}

}  // namespace
}  // namespace dedava
