#include "rendering/caption_burn_error.h"
#include "rendering/caption_style.h"
#include "rendering/caption_text_engine.h"
#include "testsupport/temporary_leftovers.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(CaptionTextEngine, PointSizesFromLineMetrics) {
  testing::registerCaptionTestFonts();
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.fontFamily = "ZvTest-Bold";
  EXPECT_NEAR(style.fontPointSize(96), 81.92, 1e-9);

  style.fontFamily = "ZvTestBare-Bold";
  const auto bare = CaptionText::metrics(style.fontFamily);
  EXPECT_FALSE(bare.winAscentDescent);
  EXPECT_NEAR(bare.ascent, 0.9, 1e-3);
  EXPECT_NEAR(bare.descent, 0.3, 1e-3);
  EXPECT_NEAR(style.fontPointSize(60), 60 / 1.2, 0.05);

  CaptionText::FontMetrics nothing;
  EXPECT_EQ(CaptionText::pointSizeForLayout(nothing, 40), 40);
  nothing.unitsPerEm = 1000;
  nothing.winAscentDescent = std::make_pair(0, 0);
  nothing.ascent = 0.75;
  nothing.descent = 0.25;
  EXPECT_EQ(CaptionText::pointSizeForLayout(nothing, 40), 40);

  // Every built-in style resolves to an installed face.
  for (const CaptionStyle& builtIn : CaptionStyle::all()) {
    SCOPED_TRACE(builtIn.fontFamily);
    const auto face = CaptionText::resolve(builtIn.fontFamily);
    EXPECT_EQ(face.postScriptName, CaptionText::installedName(builtIn.fontFamily));
    EXPECT_GT(builtIn.fontPointSize(builtIn.fontSize), 0);
  }
  const auto nimbus = CaptionText::resolve("Helvetica-Bold");
  EXPECT_FALSE(nimbus.fullName.empty());
  EXPECT_TRUE(nimbus.bold);
  EXPECT_THROW(CaptionText::resolve("NoSuchFont-Regular"), CaptionBurner::BurnError);
}

// The fonts are made once for the build's test programs, beside their test
// media, and nothing of them stays in the temporary folder.
TEST(CaptionTextEngine, TheTestFontsLeaveNothingInTheTemporaryFolder) {
  const auto leftovers = testing::leftInTheTemporaryFolder("CaptionTextEngine.PointSizesFromLineMetrics");
  EXPECT_TRUE(leftovers.run.exit.succeeded()) << leftovers.run.standardOutput << leftovers.run.standardErrorTail;
  EXPECT_EQ(leftovers.names, std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / "caption-test-fonts" /
                                               "ZvTest-Bold.ttf"));
}

TEST(CaptionTextEngine, WidthsCoverageAndFallback) {
  testing::registerCaptionTestFonts();
  // Boxes of half an em: 2048 units at 20 points give 10 pixels a character.
  EXPECT_NEAR(CaptionText::textWidth("ZvTest-Bold", 20, "AB C", 0), 40, 1e-9);
  EXPECT_NEAR(CaptionText::textWidth("ZvTest-Bold", 20, "AB C", 1.5), 46, 1e-9);
  EXPECT_NEAR(CaptionText::textWidth("ZvTest-Bold", 20, "\U0001F600", 0), 10, 1e-9);

  EXPECT_TRUE(CaptionText::covers("ZvTest-Bold", "HELLO, WORLD \U0001F600"));
  EXPECT_FALSE(CaptionText::covers("ZvTest-Bold", "hello"));
  EXPECT_FALSE(CaptionText::covers("Helvetica-Bold", "\u65E5\u672C"));
  // Characters the font lacks are measured (and drawn) in an installed font that has them.
  const auto shaped = CaptionText::shape("Helvetica-Bold", 40, "A\u65E5\u672C", 0);
  ASSERT_EQ(shaped.runs.size(), 2u);
  EXPECT_EQ(shaped.runs[0].face.postScriptName, "NimbusSans-Bold");
  EXPECT_NE(shaped.runs[1].face.postScriptName, "NimbusSans-Bold");
  EXPECT_GT(shaped.width, 80);
}

}  // namespace
}  // namespace dedava
