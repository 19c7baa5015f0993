// The framing an export shape gets and the live caption track: the cue
// lookup, and cues that match what the burn lays out and places.
#include "reframing/reframe_planner.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_placement.h"
#include "rendering/export_preview.h"
#include "rendering/reframe_graph.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

using Word = CaptionPhrase::Word;
using FFmpegTool::PictureSize;
using testing::testFontStyle;

// Builds one four-second shot with a single sample at 0.5 s. The three faces cover the clipping
// cases: one wholly inside, one running from 0.95 to 1.15 and so over the right edge, and one
// starting at 1.2, beyond the picture.
ReframeAnalysis analysisOf(FrameSize size) {
  ReframeAnalysis analysis;
  analysis.sourceSize = size;
  ReframeAnalysis::Sample sample;
  sample.time = 0.5;
  sample.faces = {FrameRect(0.45, 0.3, 0.1, 0.2), FrameRect(0.95, 0.5, 0.2, 0.2), FrameRect(1.2, 0.1, 0.1, 0.1)};
  sample.text = {{FrameRect(0.1, 0.8, 0.3, 0.05), "name", 1}};
  analysis.shots = {ReframeAnalysis::Shot{0, 4, {sample}}};
  return analysis;
}

TEST(ExportFramingPreview, FramingForEachShape) {
  using Aspect = ExportPreset::Aspect;
  const auto landscape = ExportFramingPreview::reframe(analysisOf({1920, 1080}), Aspect::portrait916, {});
  ASSERT_TRUE(landscape && landscape->plan());
  EXPECT_EQ(*landscape->plan(), ReframePlanner::plan(analysisOf({1920, 1080}), {1080, 1920}, {}));
  EXPECT_EQ(landscape->renderSize(), (PictureSize{1080, 1920}));

  // 1082 / 1920 is about 0.5635 against 0.5625 for 9:16, close enough to count as the same shape.
  // Nothing is cropped, and the render size stays 1082x1920 instead of being forced to 1080.
  const auto tall = ExportFramingPreview::reframe(analysisOf({1082, 1920}), Aspect::portrait916, {});
  ASSERT_TRUE(tall && tall->uncroppedCase());
  EXPECT_EQ(tall->renderSize(), (PictureSize{1082, 1920}));
  // Faces then text, clipped to the picture; the face wholly outside is dropped.
  EXPECT_EQ(tall->uncroppedCase()->captionObstacles,
            (std::vector<ReframePlan::CaptionObstacle>{{0.5, FrameRect(0.45, 0.3, 0.1, 0.2), false},
                                                       {0.5, FrameRect(0.95, 0.5, 0.2, 0.2).intersection(FrameRect::unit()), false},
                                                       {0.5, FrameRect(0.1, 0.8, 0.3, 0.05), false}}));
  EXPECT_FALSE(ExportFramingPreview::reframe(analysisOf({1920, 1080}), Aspect::source, {}));
  EXPECT_TRUE(ExportFramingPreview::reframe(analysisOf({1080, 1080}), Aspect::square11, {})->uncroppedCase());
  // A height of zero yields no aspect ratio to compare, and the answer is then a match.
  EXPECT_TRUE(ExportFramingPreview::sourceMatchesTarget({1, 0}, 1.0));

  // The region is the largest centred part of the source with the target's shape, in fractions of
  // the source. Here the width is 1080 * 9 / 16 = 607.5 pixels, 607.5 / 1920 = 0.31640625, and x
  // is (1 - 0.31640625) / 2 = 0.341796875. A source width of zero gives the whole unit rectangle.
  EXPECT_EQ(ExportFramingPreview::backgroundRegion({1920, 1080}, {1080, 1920}),
            FrameRect(0.341796875, 0, 0.31640625, 1));
  EXPECT_EQ(ExportFramingPreview::backgroundRegion({1080, 1920}, {1080, 1080}), FrameRect(0, 0.21875, 1, 0.5625));
  EXPECT_EQ(ExportFramingPreview::backgroundRegion({0, 1080}, {1080, 1920}), FrameRect::unit());
}

TEST(CaptionPreviewTrack, CueLookup) {
  const auto cue = [](double start, double end, int fontSize) {
    return CaptionPreviewCue{start, end, {}, std::nullopt, fontSize, 0.8};
  };
  // The font size serves as each cue's identity. Cues are ordered by start, and the first three
  // overlap so that the lookup has to choose between them.
  const CaptionPreviewTrack track{testFontStyle(), {1080, 1920}, {cue(1, 3, 1), cue(2, 4, 2), cue(2, 3, 3), cue(5, 6, 4)}};
  struct Case {
    double time;
    std::optional<int> shown;  // by font size
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A cue holds from its start up to but not including its end, and the last listed of those that
  // hold wins. At 2 the first three hold and the third is shown; at 3 the first and third have
  // ended, so the second returns until 4. Times that are not finite find nothing.
  const Case cases[] = {{0.5, std::nullopt}, {1, 1}, {1.5, 1}, {2, 3}, {2.9, 3}, {3, 2}, {4, std::nullopt},
                        {5.5, 4}, {6, std::nullopt}, {nan, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const auto* found = track.cue(c.time);
    EXPECT_EQ(found ? std::optional<int>(found->fontSize) : std::nullopt, c.shown);
  }
  // A word's separator stands before it, and the first word's is dropped. The empty separator of
  // the last word therefore puts it directly after TWO.
  EXPECT_EQ(CaptionBurner::previewLineText({{0, "ONE", " "}, {1, "TWO", " "}, {2, "\u65E5", ""}}), "ONE TWO\u65E5");
}

TEST(CaptionPreviewTrack, MatchesTheBurnedCaptions) {
  testing::registerCaptionTestFonts();
  // HERE ends at 1.4 and AFTER starts at 2.1, so the shot cut at 2 s falls in the pause and the
  // words make two phrases.
  const std::vector<Word> words{{0.2, 0.6, "FIRST", std::nullopt},  {0.6, 1.0, "WORDS", std::nullopt},
                                {1.0, 1.4, "HERE", std::nullopt},   {2.1, 2.5, "AFTER", std::nullopt},
                                {2.5, 2.9, "THE", std::nullopt},    {2.9, 3.3, "CUT", std::nullopt}};
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  const ReframePlan::Window window{608, 1080, {{0, 0, 0}}};
  plan.shots = {{0, 2, ReframePlan::Layout::fill(window), ReframePlan::Kind::fill, false},
                {2, 4, ReframePlan::Layout::fill(window), ReframePlan::Kind::split, false}};
  // The face spans 0.8 to 0.9 of the height at 0.4 s, during the first phrase and right at the
  // style's own anchor of 0.9, so that phrase has to take another anchor.
  plan.captionObstacles = {{0.4, FrameRect(0.3, 0.8, 0.4, 0.1), false}};
  const auto reframe = ExportReframe::reframed(plan);

  const auto result = CaptionBurner::previewTrack(words, testFontStyle(), reframe.renderSize(), reframe);
  ASSERT_TRUE(std::holds_alternative<CaptionPreviewTrack>(result));
  const auto& track = std::get<CaptionPreviewTrack>(result);

  // What the burn does for the same plan (its cuts lie on frames).
  const auto breaks = CaptionBurner::frameCuts(plan.captionCuts(), 30);
  // The order matters: placement returns the style to use, the phrases are built from that style,
  // and the anchors from placement then give each phrase its own style.
  const auto placed = CaptionBurner::reframeCaptions(plan, testFontStyle(), words, breaks);
  EXPECT_EQ(track.style, placed.style);
  const auto phrases = CaptionBurner::checkedPhrases(words, placed.style, breaks);
  const auto styles = CaptionBurner::phraseStyles(phrases, placed.style, placed.anchors);
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_NE(styles[0].verticalAnchor, testFontStyle().verticalAnchor);  // moved off the face
  // One index runs across both phrases because the track is a flat list with one cue per highlight
  // segment. The check after the loops proves that the preview has no cues left over.
  std::size_t cueIndex = 0;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const auto layout = CaptionBurner::captionLayout(phrases[i], styles[i], {1080, 1920});
    for (const auto& segment : phrases[i].highlightSegments()) {
      ASSERT_LT(cueIndex, track.cues.size());
      const auto& cue = track.cues[cueIndex++];
      EXPECT_EQ(cue.start, segment.start);
      EXPECT_EQ(cue.activeWordIndex, segment.wordIndex);
      EXPECT_EQ(cue.fontSize, layout.fontSize);
      EXPECT_EQ(cue.verticalAnchor, styles[i].verticalAnchor);
      ASSERT_EQ(cue.lines.size(), layout.lines.size());
      for (std::size_t l = 0; l < layout.lines.size(); ++l) {
        EXPECT_EQ(CaptionBurner::previewLineText(cue.lines[l]), CaptionBurner::lineText(layout.lines[l]));
      }
    }
  }
  EXPECT_EQ(cueIndex, track.cues.size());
}

TEST(CaptionPreviewTrack, Failures) {
  testing::registerCaptionTestFonts();
  using CaptionBurner::PreviewError;
  struct Case {
    const char* name;
    std::vector<Word> words;
    PreviewError expected;
  };
  // These failures come back as a value in the variant. A word from 1 to 1 has no duration, so its
  // timing counts as unusable.
  const Case cases[] = {
      {"no words", {}, PreviewError::noWords},
      {"untimed", {{1, 1, "A", std::nullopt}}, PreviewError::unusableWordTiming},
      // One phrase too large fails the whole preview.
      {"too large",
       {{0.2, 0.6, "FINE", std::nullopt}, {3.0, 3.4, std::string(4000, 'W'), std::nullopt}},
       PreviewError::captionTextDoesNotFit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = CaptionBurner::previewTrack(c.words, testFontStyle(), {1080, 1920}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PreviewError>(result));
    EXPECT_EQ(std::get<PreviewError>(result), c.expected);
  }
  // Uncropped without obstacles: the style's own anchor.
  const auto plain = CaptionBurner::previewTrack({{0.2, 0.6, "FINE", std::nullopt}}, testFontStyle(), {1080, 1920},
                                                 ExportReframe::uncropped({1080, 1920}, {}));
  ASSERT_TRUE(std::holds_alternative<CaptionPreviewTrack>(plain));
  for (const auto& cue : std::get<CaptionPreviewTrack>(plain).cues) EXPECT_EQ(cue.verticalAnchor, 0.9);

  // Timed words placed around faces with a font that is not installed: the
  // font error comes through, not a word-timing one, for either framing.
  CaptionStyle missingFont = testFontStyle();
  // A missing font is thrown as a BurnError instead of being returned as a PreviewError, hence the
  // try block below.
  missingFont.fontFamily = "ZvTest-NotInstalled";
  const std::vector<Word> timed{{0.2, 0.6, "FIRST", std::nullopt}, {2.1, 2.5, "AFTER", std::nullopt}};
  // The first framing is a crop plan and the second an uncropped case, both made from an analysis
  // with faces.
  const std::optional<ExportReframe> framings[] = {
      ExportFramingPreview::reframe(analysisOf({1920, 1080}), ExportPreset::Aspect::portrait916, {}),
      ExportFramingPreview::reframe(analysisOf({1082, 1920}), ExportPreset::Aspect::portrait916, {})};
  for (const auto& framing : framings) {
    ASSERT_TRUE(framing);
    try {
      CaptionBurner::previewTrack(timed, missingFont, framing->renderSize(), framing);
      ADD_FAILURE() << "a missing caption font gave a preview";
    } catch (const CaptionBurner::BurnError& error) {
      EXPECT_EQ(error.message(), "The caption font ZvTest-NotInstalled is not installed.");
    }
  }
}

}  // namespace
}  // namespace dedava
