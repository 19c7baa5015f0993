/*
 * Checks the filter text CaptionBurner builds for a clip's picture and the errors it throws when
 * no picture can be composed. A colour's tag filter is tested alone first, then as the opening
 * stage of the composed graph. The refusals make the same call with inputs that must throw, and
 * the last test covers the plain colour source, whose size and duration are formatted into a
 * string.
 */
#include "rendering/caption_burn_error.h"
#include "rendering/composed_picture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using CaptionBurner::BurnError;
using FFmpegTool::PictureSize;

TEST(PictureColor, TagFiltersAndCaptionMatrices) {
  struct Case {
    PictureColor color;
    std::optional<std::string> tag;
    std::string matrix;
  };
  // The flag selects the range: true gives pc and PC, false gives tv and TV. smpte170m and bt470bg
  // share the 601 matrix, while bt2020nc and a capitalised BT709 get no filter and the matrix
  // None.
  const Case cases[] = {
      {{"bt709", false}, "setparams=colorspace=bt709:range=tv", "TV.709"},
      {{"bt709", true}, "setparams=colorspace=bt709:range=pc", "PC.709"},
      {{"smpte170m", true}, "setparams=colorspace=smpte170m:range=pc", "PC.601"},
      {{"bt470bg", false}, "setparams=colorspace=bt470bg:range=tv", "TV.601"},
      {{"bt2020nc", false}, std::nullopt, "None"},
      {{"BT709", true}, std::nullopt, "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color.colorSpace);
    EXPECT_EQ(c.color.tagFilter(), c.tag);
    EXPECT_EQ(c.color.assMatrix(), c.matrix);
  }
}

TEST(ComposedPicture, SourcePictureWithoutCaptions) {
  ClipComposition source;
  auto tagged = CaptionBurner::composedPicture(source, PictureSize{1920, 1080}, {"bt709", false}, 30, 10, "ffmpeg", {});
  EXPECT_EQ(tagged.graph, "[cut]setparams=colorspace=bt709:range=tv[tagged];[tagged]null[vout]");
  EXPECT_EQ(tagged.renderSize, (PictureSize{1920, 1080}));
  EXPECT_FALSE(tagged.overlay);
  EXPECT_FALSE(tagged.canvas);
  // Without a tag filter the graph has no [tagged] stage, so [cut] feeds null directly.
  auto untagged = CaptionBurner::composedPicture(source, PictureSize{640, 480}, {"bt2020nc", false}, 30, 10, "ffmpeg", {});
  EXPECT_EQ(untagged.graph, "[cut]null[vout]");
}

ClipComposition withCaptions(std::vector<CaptionPhrase::Word> words) {
  ClipComposition composition;
  composition.captions = ClipComposition::Captions{std::move(words), CaptionStyle::tiktokPop(), {}};
  return composition;
}

TEST(ComposedPicture, Refusals) {
  ClipComposition canvas{ClipComposition::Canvas{{1080, 1920}}};
  struct Case {
    ClipComposition composition;
    std::optional<PictureSize> frameSize;
    BurnError expected;
  };
  // The order of checks shows here: a canvas with a 1920x1080 frame fails for having a picture,
  // and the same canvas without a frame gets past that check and fails for its missing words.
  const Case cases[] = {
      {ClipComposition{}, std::nullopt, BurnError(BurnError::Kind::noVideoTrack)},
      {canvas, PictureSize{1920, 1080},
       BurnError::exportFailed("A caption canvas is for a recording without a picture.")},
      {canvas, std::nullopt, BurnError(BurnError::Kind::noWords)},
      {withCaptions({}), PictureSize{1920, 1080}, BurnError(BurnError::Kind::noWords)},
  };
  for (const auto& c : cases) {
    try {
      CaptionBurner::composedPicture(c.composition, c.frameSize, {"bt709", false}, 30, 10, "ffmpeg", {});
      ADD_FAILURE() << "expected " << c.expected.what();
    } catch (const BurnError& error) {
      EXPECT_EQ(error, c.expected);
      EXPECT_STREQ(error.what(), c.expected.what());
    }
  }
  EXPECT_STREQ(BurnError::exportFailed("Could not determine caption overlay duration.").what(),
               "Caption burn failed: Could not determine caption overlay duration.");
  EXPECT_STREQ(BurnError(BurnError::Kind::noWords).what(),
               "No word-level timing available \u2014 captions need per-word timings from the transcript.");
}

TEST(ComposedPicture, CanvasSource) {
  // Sides come out as even whole numbers: 1x1 becomes 2x2, and 1281.5x720.4 becomes 1282x720. The
  // duration keeps three decimals, so 12.3456 is written as 12.346.
  EXPECT_EQ(CaptionBurner::canvasSource({1, 1}, 12.3456), "color=c=0x14141A:s=2x2:r=30:d=12.346");
  EXPECT_EQ(CaptionBurner::canvasSource({1281.5, 720.4}, 5), "color=c=0x14141A:s=1282x720:r=30:d=5.000");
  EXPECT_THROW(CaptionBurner::canvasSource({std::nan(""), 720}, 5), BurnError);
}

}  // namespace
}  // namespace dedava
