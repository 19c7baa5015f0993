// Caption placement around faces, panel seams and picture regions, and the
// style a mostly split reframe plan burns with.
#include "rendering/caption_layout.h"
#include "rendering/caption_placement.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>

#include <functional>

namespace dedava {
namespace {

using Obstacle = ReframePlan::CaptionObstacle;
using Word = CaptionPhrase::Word;
using testing::testFontStyle;

// Geometry of the hand-computed cases: block height 0.1, margin 0.05,
// padding 0.01, preferred anchor 0.7 (the block covers y 0.6 to 0.7).
constexpr double kH = 0.1, kM = 0.05, kP = 0.01, kPreferred = 0.7;
// Grown, this face covers y 0.54 to 0.66: the nearest clear anchor is 0.76.
const FrameRect kFace(0.4, 0.55, 0.2, 0.1);

// The defaults make a face seen at time 0; passing true for picture marks the box as a picture
// region, which placement can give up where it has no room.
Obstacle face(FrameRect bounds, double time = 0, bool picture = false) { return Obstacle{time, bounds, picture}; }

const FFmpegTool::PictureSize kPortrait{1080, 1920};

// The caption height of one phrase of these words, as placement measures it.
double phraseHeight(const std::vector<Word>& words) {
  // Grouping runs without framing breaks, and at(0) throws on an empty word list instead of
  // reading past the end. The height comes back in pixels, so dividing by 1920 gives the fraction
  // of the picture that anchors are measured in.
  const auto phrases = CaptionPhraseGrouper::group(words, testFontStyle().maxWordsPerPhrase, {});
  return CaptionBurner::captionLayout(phrases.at(0), testFontStyle(), kPortrait).height / kPortrait.height;
}

// One obstacle list per phrase: the phrases listed in withFace see kFace, the others see nothing.
// Each index must be below count, since the list is indexed unchecked.
std::vector<std::vector<Obstacle>> seenBy(std::size_t count, std::vector<std::size_t> withFace) {
  std::vector<std::vector<Obstacle>> seen(count);
  for (std::size_t i : withFace) seen[i] = {face(kFace)};
  return seen;
}

// Each row pairs a call with a check on the anchors it returns, so rows with a known answer and
// rows that only need a direction share one loop. An anchor is the bottom edge of the block: the
// block covers anchor - height to anchor.
TEST(CaptionPlacement, Cases) {
  testing::registerCaptionTestFonts();
  const std::vector<Word> words{{2.0, 2.4, "HELLO", std::nullopt}, {2.4, 2.9, "WORLD", std::nullopt}};
  // Measured from the generated font rather than written as a number, so the rows below follow the
  // real layout of these two words.
  const double h = phraseHeight(words);
  const double preferred = testFontStyle().verticalAnchor;
  // Over the preferred block of the one phrase of `words`.
  const FrameRect blocking(0.3, preferred - h / 2, 0.4, 0.04);
  // Runs the whole path from words and timed obstacles to anchors. The phrase lasts from 2.0 to
  // 2.9 s, and the obstacle times in the rows are chosen by their distance from that span.
  const auto faceAvoiding = [&](std::vector<Obstacle> obstacles, std::vector<double> breaks = {},
                                std::vector<ReframePlan::Join> joins = {}) {
    return CaptionBurner::faceAvoidingAnchors(testFontStyle(), words, kPortrait, obstacles, breaks, joins);
  };
  const auto at = [](double anchor, std::size_t count) { return std::vector<double>(count, anchor); };
  // With one mover in ten phrases only phrase 3 leaves the preferred anchor. With two in four, the
  // next row expects all four to move, so captions do not jump back and forth.
  std::vector<double> oneMoves = at(kPreferred, 10);
  oneMoves[3] = 0.76;

  struct Case {
    const char* name;
    std::function<std::vector<double>()> anchors;
    std::function<bool(const std::vector<double>&)> expected;
  };
  // Sizes are compared first, so a missing or extra phrase fails instead of being skipped. The
  // 1e-9 tolerance absorbs rounding in sums such as 0.66 + 0.1.
  const auto equals = [](std::vector<double> want) {
    return [want](const std::vector<double>& got) {
      if (got.size() != want.size()) return false;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - want[i]) > 1e-9) return false;
      }
      return true;
    };
  };
  // The exact comparison is intended: an untouched phrase gets the preferred value back bit for
  // bit, so any difference means it was moved.
  const auto moved = [&](const std::vector<double>& got) { return got.size() == 1 && got[0] != preferred; };
  const auto stayed = [&](const std::vector<double>& got) { return got.size() == 1 && got[0] == preferred; };
  // In the timing rows the small face in the top left corner at 2.5 s is out of the caption's way
  // but counts as something in view. With it, a face 0.6 s before the phrase is ignored; without
  // it, the nearest sighting within 1 s is used. The break at 3.3 s lies between the phrase and
  // the sighting at 3.35 s, so that sighting belongs to another framing.
  const Case cases[] = {
      {"one mover alone", [&] { return CaptionBurner::anchors(seenBy(10, {3}), kPreferred, {face(kFace)}, kH, kM, kP); },
       equals(oneMoves)},
      {"many movers share one anchor",
       [&] { return CaptionBurner::anchors(seenBy(4, {0, 2}), kPreferred, {face(kFace)}, kH, kM, kP); },
       equals(at(0.76, 4))},
      {"a picture region alone is given up",
       [&] {
         // Grown, the region covers y 0.09 to 0.91. A block 0.1 high fits neither above nor below
         // it, so the region is dropped and the preferred anchor returned.
         return CaptionBurner::anchors({{face(FrameRect(0, 0.1, 1, 0.8), 0, true)}}, kPreferred,
                                       {face(FrameRect(0, 0.1, 1, 0.8), 0, true)}, kH, kM, kP);
       },
       equals({kPreferred})},
      {"a block too tall keeps the preferred anchor",
       [&] { return CaptionBurner::anchors(seenBy(3, {0, 1, 2}), kPreferred, {face(kFace)}, 0.73, kM, kP); },
       equals(at(kPreferred, 3))},
      {"keeping needs an overlap of exactly 0",
       [&] {
         // Grown, the face reaches 1e-9 above y 0.5, the bottom of the block kept.
         const FrameRect touching(0.4, 0.51 - 1e-9, 0.2, 0.02);
         // The anchor 0.5 is the one held so far. Its block covers 0.4 to 0.5 and is touched by a
         // sliver, so it is not kept, and the search returns to 0.7, clear of the grown face that
         // ends at 0.54.
         return std::vector<double>{*CaptionBurner::clearAnchor(kPreferred, 0.5, kH, kM, kP, {touching})};
       },
       equals({kPreferred})},
      {"a searched candidate is clear below 1e-6",
       [&] {
         // The second face grazes the block at 0.76 by 2e-7.
         const FrameRect grazing(0.41, 0.76 - 2e-6 + kP, 0.08, 0.01);
         // Grown by the padding, the second face is 0.1 wide and starts 2e-6 above 0.76, which
         // makes the overlap an area of 2e-7. That is under the limit of 1e-6, so 0.76 is still
         // accepted.
         return std::vector<double>{*CaptionBurner::clearAnchor(kPreferred, std::nullopt, kH, kM, kP, {kFace, grazing})};
       },
       [](const std::vector<double>& got) { return std::abs(got[0] - 0.76) < 1e-5; }},
      {"the least covered anchor", [&] { return std::vector<double>{CaptionBurner::leastCoveredAnchor(kPreferred, kH, kM, kP, {FrameRect(0, 0.1, 1, 0.8)})}; },
       [](const std::vector<double>& got) { return got[0] >= 0.18 && got[0] <= 0.8; }},
      {"no obstacles and no joins", [&] { return faceAvoiding({}); }, equals({preferred})},
      {"seen 0.4 s before the phrase", [&] { return faceAvoiding({face(blocking, 1.6)}); }, moved},
      {"seen 0.6 s before, something else in view",
       [&] { return faceAvoiding({face(blocking, 1.4), face(FrameRect(0, 0, 0.1, 0.1), 2.5)}); }, stayed},
      {"seen 0.6 s before and nearest within 1 s", [&] { return faceAvoiding({face(blocking, 1.4)}); }, moved},
      {"seen 1.1 s before", [&] { return faceAvoiding({face(blocking, 0.9)}); }, stayed},
      {"seen across a framing break", [&] { return faceAvoiding({face(blocking, 3.35), face(FrameRect(0, 0, 0.1, 0.1), 2.5)}, {3.3}); },
       stayed},
      {"on a seam", [&] { return faceAvoiding({}, {}, {{0, 10, 0.5}}); }, equals({0.5 + h / 2})},
      {"a face on the seam",
       [&] { return faceAvoiding({face(FrameRect(0.3, 0.45, 0.4, 0.1), 2.2)}, {}, {{0, 10, 0.5}}); },
       [&](const std::vector<double>& got) {
         // Moved to the nearest clear position, the block clear of the padded face.
         const double padding = std::max(96 * 0.25, 12.0) / 1920;
         // The padding is a quarter of the font size, at least 12 pixels: 96 * 0.25 = 24 pixels,
         // or 0.0125 of the height. The block must therefore end at or above 0.4375 or start at or
         // below 0.5625, and stay between 0.08 and 0.8.
         return got.size() == 1 && got[0] != 0.5 + h / 2 &&
                (got[0] <= 0.45 - padding + 1e-9 || got[0] - h >= 0.55 + padding - 1e-9) && got[0] <= 0.8 &&
                got[0] - h >= 0.08;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.anchors();
    // The anchors are printed with six decimals, so a miss close to the 1e-9 tolerance looks like
    // a match here.
    std::string shown;
    for (double a : got) shown += std::to_string(a) + " ";
    EXPECT_TRUE(c.expected(got)) << shown;
  }
}

// The style is capped only when split shots fill strictly more than half of the plan.
TEST(CaptionPlacement, MostlySplitPlansCapTheStyle) {
  testing::registerCaptionTestFonts();
  // Both kinds get the same window and layout, so kind and length are all that differs between the
  // shots.
  const auto shot = [](double start, double end, ReframePlan::Kind kind) {
    const ReframePlan::Window window{608, 1080, {{0, 0, 0}}};
    return ReframePlan::Shot{start, end, ReframePlan::Layout::fill(window), kind, false};
  };
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  const std::vector<Word> words{{0.2, 0.6, "ONE", std::nullopt}, {0.6, 1.0, "TWO", std::nullopt}};
  struct Case {
    const char* name;
    double splitEnd;
    bool capped;
  };
  for (const Case& c : {Case{"exactly half", 5, false}, Case{"more than half", 5.01, true}}) {
    SCOPED_TRACE(c.name);
    // The plan lasts 10 s in both cases, so splitEnd alone sets the share: 5 s is exactly half and
    // leaves the style as it is, 5.01 s caps it.
    plan.shots = {shot(0, c.splitEnd, ReframePlan::Kind::split), shot(c.splitEnd, 10, ReframePlan::Kind::fill)};
    const auto placed = CaptionBurner::reframeCaptions(plan, testFontStyle(), words, std::nullopt);
    EXPECT_EQ(placed.style.fontSize, c.capped ? 56 : 96);
    EXPECT_EQ(placed.style.maxWordsPerPhrase, c.capped ? 3 : 5);
    // Two words fit in one phrase under either word limit, so one anchor is expected. The plan
    // sets no obstacles or seams, and the cap must leave that anchor alone.
    EXPECT_EQ(placed.anchors, (std::vector<double>{testFontStyle().verticalAnchor}));
  }
}

}  // namespace
}  // namespace dedava
