// The framed player's scene: what it draws for each framing and mode, the
// time a frame shows and its caption, and the drag of a box or a corner.
#include "framing/dezuza_framed_scene.h"
#include "framing/tests/framing_preview_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

using namespace framing_testing;
using Content = DezuzaFramedScene::Content;
using Kind = ReframePlan::Kind;
using Corner = DezuzaLiveFraming::BoxCorner;

// Builds scenes from a shared set of inputs, changing one thing at a time, and checks which
// surface, crops, caption and ticks come out. The later tests feed pointer movements to a box drag
// and read what it reports from a log. A 1920 × 1080 picture fits this view exactly at one sixth
// of its size, so source pixels divide by 6 throughout. The clip runs from 10 to 18 in the
// recording, and clip times count from its start.
const FrameRect bounds(0, 0, 320, 180);

// Compares with a tolerance, as sizes such as 608 / 6 have no exact binary value. A NaN in either
// rectangle makes it false.
bool near(const FrameRect& a, const FrameRect& b) {
  return std::abs(a.minX() - b.minX()) < 1e-9 && std::abs(a.minY() - b.minY()) < 1e-9 &&
         std::abs(a.width() - b.width()) < 1e-9 && std::abs(a.height() - b.height()) < 1e-9;
}

TEST(FramedScene, TheRawValuesOfTheModeAreItsNames) {
  EXPECT_EQ(rawValue(DezuzaFramingView::fullFrame), "fullFrame");
  EXPECT_EQ(framingViewFromRaw("exportedOnly"), DezuzaFramingView::exportedOnly);
  // Names must match in full: the start of "fullFrame" is not accepted.
  EXPECT_EQ(framingViewFromRaw("full"), std::nullopt);
}

TEST(FramedScene, WithoutAPlanASizeOrAFramingOnlyThePlainSurfaceShows) {
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11);
  auto noPlan = inputs;
  noPlan.plan.reset();
  auto noSize = inputs;
  noSize.videoSize.reset();
  std::vector<DezuzaFramedScene::Inputs> cases{noPlan, noSize};
  for (auto framing : {DezuzaLiveFraming::Framing::failed("No shots."), DezuzaLiveFraming::Framing::findingShots(),
                       DezuzaLiveFraming::Framing::previewUnavailable()}) {
    auto other = inputs;
    other.plan->framing = framing;
    cases.push_back(other);
  }
  // The position, 11, lies inside the clip, so it is the missing plan, size or framing that hides
  // the caption, not the time.
  for (const auto& input : cases) {
    DezuzaFramedScene scene = DezuzaFramedScene::of(input, bounds, 0);
    EXPECT_EQ(scene.content, Content::plainSurface);
    EXPECT_FALSE(scene.caption);
    EXPECT_FALSE(scene.ticks) << "no timeline without a framing or a caption";
  }
}

TEST(FramedScene, TheRecordingsOwnShapeShowsWholeWithTheCaptionAndTicksOnlyWithOne) {
  auto inputs = framedInputs(DezuzaFramingView::exportedOnly, 11.5);
  inputs.plan->framing = DezuzaLiveFraming::Framing::sourceShape({1920, 1080});
  DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, bounds, 0);
  EXPECT_EQ(scene.content, Content::whole);
  EXPECT_TRUE(scene.ticks);
  ASSERT_TRUE(scene.caption);
  EXPECT_TRUE(near(scene.caption->frame, bounds)) << "the caption over the whole picture";
  // Here the ticks depend on the caption: without a style both go, while the picture stays whole.
  inputs.plan->captionStyle.reset();
  scene = DezuzaFramedScene::of(inputs, bounds, 0);
  EXPECT_FALSE(scene.caption);
  EXPECT_FALSE(scene.ticks);
}

TEST(FramedScene, ExportedOnlyShowsTheFillThenTheVeiledBlurBehindAFit) {
  auto inputs = framedInputs(DezuzaFramingView::exportedOnly, 11.5);
  DezuzaFramedScene fill = DezuzaFramedScene::of(inputs, bounds, 0);
  ASSERT_EQ(fill.content, Content::framed);
  EXPECT_TRUE(fill.ticks);
  // A 1080 × 1920 export as high as the view is 180 × 1080 / 1920 = 101.25 wide, centred on x =
  // 160.
  const FrameRect exported(160 - 50.625, 0, 101.25, 180);
  EXPECT_TRUE(near(fill.exportRect, exported));
  // A fill covers the export by itself, so nothing is drawn behind it.
  EXPECT_FALSE(fill.background);
  ASSERT_EQ(fill.panels.size(), 1u);
  EXPECT_TRUE(near(fill.panels[0].crop, fillCrop()));
  EXPECT_TRUE(near(fill.panels[0].rect, exported));
  ASSERT_TRUE(fill.caption);
  EXPECT_TRUE(near(fill.caption->frame, exported));

  inputs.position = 12.5;  // the fit shot
  DezuzaFramedScene fit = DezuzaFramedScene::of(inputs, bounds, 0);
  ASSERT_TRUE(fit.background);
  EXPECT_TRUE(near(fit.background->crop, ExportFramingPreview::backgroundRegion({1920, 1080}, {1080, 1920})));
  // The background fills the same rectangle as the export, while its crop is taken from the
  // recording in the export's shape.
  EXPECT_TRUE(near(fit.background->rect, exported));
  ASSERT_EQ(fit.panels.size(), 1u);
  // The fit's one panel shows the entire recording.
  EXPECT_TRUE(near(fit.panels[0].crop, FrameRect::unit()));
  EXPECT_TRUE(fit.caption) << "exported-only mode captions every kind of shot";
}

TEST(FramedScene, FullFrameDimsOutlinesAndNamesTheRegionsOfEachShot) {
  struct Case {
    double position;
    Kind kind;
    const char* guide;
    std::vector<std::string> labels;
    std::size_t crops;
    bool caption;
  };
  // Each position falls in a different shot of the plan, and split and stack have two regions
  // each, hence two crops and two labels.
  const Case cases[] = {
      {11.5, Kind::fill, "Exported crop", {}, 1, true},
      {12.5, Kind::fit, "Exported region, shown whole over a blurred fill", {}, 1, false},
      {14.5, Kind::split, "Exported regions for the top and bottom of a split", {"Top", "Bottom"}, 2, false},
      {16.5, Kind::stack, "Exported regions for the top and bottom bands", {"Top band", "Bottom band"}, 2, false},
  };
  for (const Case& c : cases) {
    auto inputs = framedInputs(DezuzaFramingView::fullFrame, c.position);
    // Boxes need a drag handler; with one, all four kinds of shot show them.
    inputs.hasDrag = true;
    DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, bounds, 0);
    SCOPED_TRACE(c.guide);
    EXPECT_EQ(scene.kind, c.kind);
    EXPECT_EQ(scene.guideLabel, c.guide);
    EXPECT_EQ(scene.regionLabels, c.labels);
    ASSERT_EQ(scene.crops.size(), c.crops);
    EXPECT_EQ(scene.regions.size(), c.crops);
    EXPECT_TRUE(scene.showsBoxes);
    // In this mode only a fill has a caption, set in its single crop; the exported-only mode also
    // captions a fit.
    EXPECT_EQ(scene.caption.has_value(), c.caption);
    if (c.caption) {
      EXPECT_TRUE(near(scene.caption->frame, scene.crops[0])) << "the caption inside the fill crop";
    }
  }
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11.5);
  DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, bounds, 0);
  EXPECT_TRUE(near(scene.picture, bounds));
  // The crop is 608 source pixels wide and starts at 480, which at one sixth gives 101.33 and 80.
  EXPECT_TRUE(near(scene.crops[0], FrameRect(80, 0, 608.0 / 6, 180)));
  EXPECT_FALSE(scene.showsBoxes) << "no boxes without a drag handler";
}

// The plan is for the picture as it is shown: a camcorder's 1440 × 1080
// stored picture (its record's size) shows 1920 × 1080, and the whole
// picture and the crops lie where the player draws them.
TEST(FramedScene, TheFullFrameIsThePlansShownPictureWhateverSizeTheRecordingIsStoredAt) {
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11.5);
  inputs.videoSize = FrameSize{1440, 1080};
  // The view is wider than the picture, so the margin shows in the results. The plan's 16:9
  // picture is 320 wide with 40 on each side; the stored 4:3 size would give 240 with 80.
  const FrameRect wide(0, 0, 400, 180);
  DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, wide, 0);
  EXPECT_TRUE(near(scene.picture, FrameRect(40, 0, 320, 180)))
      << scene.picture.minX() << ", " << scene.picture.width() << " x " << scene.picture.height();
  ASSERT_EQ(scene.crops.size(), 1u);
  // The crop is offset by the picture's margin, 40 + 80 = 120, and not measured from the view's
  // edge.
  EXPECT_TRUE(near(scene.crops[0], FrameRect(120, 0, 608.0 / 6, 180)));
}

TEST(FramedScene, APlanWithoutShotsDimsTheWholePictureWithNoBoxesNorCaption) {
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 11.5);
  ReframePlan empty = fourShotPlan();
  empty.shots.clear();
  inputs.plan->framing = DezuzaLiveFraming::Framing::framed(ExportReframe::reframed(empty));
  inputs.hasDrag = true;
  DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, bounds, 0);
  // With no shot to name a kind, the label is the same as a fill's, though there is no crop to
  // outline.
  EXPECT_EQ(scene.guideLabel, "Exported crop");
  EXPECT_TRUE(scene.crops.empty());
  EXPECT_FALSE(scene.showsBoxes);
  EXPECT_FALSE(scene.caption);
}

TEST(FramedScene, TheCaptionShowsFromTheClipsStartUpToItsEndOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool playing;
    double position;
    double playerTime;
    double clipTime;
    std::optional<double> cueStart;
  };
  // While paused the position counts, and while playing the player's time does, so the other of
  // the two is set to a value that must be ignored. Times are held to the clip: 18 gives 8, and
  // 9.9 gives 0, but a time held at 0 still shows no caption. That sets the first row apart from
  // the second, where 10 is a true 0.
  const Case cases[] = {
      {false, 9.9, 0, 0, std::nullopt},  // before the range
      {false, 10, 0, 0, 0.0},            // exactly at its start: the cue at 0
      {false, 18, 0, 8, std::nullopt},   // at its end
      {false, nan, 0, 0, std::nullopt},  // not finite
      {true, 0, 13.2, 3.2, 3.0},         // playing: the player's clock
      {true, 13.2, nan, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto inputs = framedInputs(DezuzaFramingView::exportedOnly, c.position);
    inputs.isPlaying = c.playing;
    DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, bounds, c.playerTime);
    SCOPED_TRACE(testing::Message() << c.position << " " << c.playerTime);
    EXPECT_DOUBLE_EQ(scene.clipTime, c.clipTime);
    // Both must agree before the cue is read below, as the caption may be empty.
    ASSERT_EQ(scene.caption.has_value(), c.cueStart.has_value());
    if (c.cueStart) {
      EXPECT_EQ(scene.caption->cue.start, *c.cueStart);
    }
  }
  // The clip would last 4 − 10 = −6, so the result stays at 0 rather than going negative.
  EXPECT_EQ(DezuzaFramedScene::clipTimeAt(5, 10, 4), 0) << "an end before the start";
}

TEST(FramedScene, AZeroSizedViewCollapsesEveryCropToTheOrigin) {
  auto inputs = framedInputs(DezuzaFramingView::fullFrame, 14.5);
  DezuzaFramedScene scene = DezuzaFramedScene::of(inputs, FrameRect(0, 0, 0, 0), 0);
  // `near` is false for NaN, so a crop that came from dividing zero by zero would fail here.
  for (const FrameRect& crop : scene.crops) EXPECT_TRUE(near(crop, FrameRect(0, 0, 0, 0)));
}

// Records what a drag reports. The callbacks hold `this`, so the log must stay in place while they
// are used; each call of `handler` makes a new set that writes to the same log.
struct DragLog {
  int began = 0;
  int ended = 0;
  std::vector<std::tuple<std::vector<FrameRect>, Kind, double>> changes;
  DezuzaFramingDrag handler() {
    return {[this] { ++began; },
            [this](const std::vector<FrameRect>& regions, Kind kind, double clipTime) {
              changes.emplace_back(regions, kind, clipTime);
            },
            [this] { ++ended; }};
  }
};

TEST(BoxDrag, AMoveKeepsTheSizeAndReportsEveryRegionWithTheStartsKindAndTime) {
  DragLog log;
  DezuzaBoxDrag drag;
  const std::vector<FrameRect> regions{FrameRect(0, 0, 0.5, 1), FrameRect(0.5, 0, 0.5, 1)};
  const FrameRect picture(0, 0, 200, 100);
  // Moves region 1, as no corner is given. The translation is in view points and is divided by the
  // picture's size, so −20 of 200 is −0.1.
  drag.change(1, std::nullopt, regions, Kind::split, 4.5, {-20, 0}, picture, log.handler());
  // The playhead moves on to another shot; the drag keeps the one it began on.
  drag.change(1, std::nullopt, {FrameRect(0, 0, 1, 1)}, Kind::fill, 6.5, {-40, 10}, picture, log.handler());
  drag.end(log.handler());
  EXPECT_EQ(log.began, 1);
  EXPECT_EQ(log.ended, 1);
  ASSERT_EQ(log.changes.size(), 2u);
  // The second report is checked, since it is the one made after the playhead has moved to another
  // shot.
  const auto& [moved, kind, clipTime] = log.changes[1];
  EXPECT_EQ(kind, Kind::split);
  EXPECT_EQ(clipTime, 4.5);
  ASSERT_EQ(moved.size(), 2u);
  // The box that is not dragged is reported too, unchanged, so the receiver gets the whole set
  // each time.
  EXPECT_EQ(moved[0], regions[0]);
  // −40 / 200 gives 0.5 − 0.2 = 0.3; adding up both translations would give 0.2. The box is as
  // high as the picture, so the downward 0.1 has no room and y stays 0.
  EXPECT_TRUE(near(moved[1], FrameRect(0.3, 0, 0.5, 1))) << "the whole translation from the start, held inside";
  // Ending lets go of the box, so the next change begins a new drag with its own regions, kind and
  // time.
  EXPECT_FALSE(drag.grab());
}

TEST(BoxDrag, AFitCornerChangesTheAspectAFillCornerKeepsIt) {
  const FrameRect picture(0, 0, 100, 100);
  const FrameRect box(0.2, 0.2, 0.4, 0.4);
  for (Kind kind : {Kind::fit, Kind::fill}) {
    DragLog log;
    DezuzaBoxDrag drag;
    // The corner moves by 0.1 to the right and 0.1 up, which makes a fit box 0.5 wide and 0.3
    // high. A fill box must stay square, so it cannot follow both movements.
    drag.change(0, Corner::bottomRight, {box}, kind, 0, {10, -10}, picture, log.handler());
    ASSERT_EQ(log.changes.size(), 1u);
    const FrameRect resized = std::get<0>(log.changes[0])[0];
    const double aspect = resized.width() / resized.height();
    if (kind == Kind::fit) {
      EXPECT_NEAR(aspect, 0.5 / 0.3, 1e-9);
    } else {
      EXPECT_NEAR(aspect, 1.0, 1e-9);
    }
  }
}

TEST(BoxDrag, AZeroWidthPictureBeginsAndEndsWithoutChanges) {
  DragLog log;
  DezuzaBoxDrag drag;
  // A movement has no meaning as a fraction of a width of 0, so no regions are reported. The begin
  // and end calls still come as a pair, so a receiver can rely on one following the other.
  drag.change(0, std::nullopt, {FrameRect(0, 0, 0.5, 1)}, Kind::fill, 0, {10, 0}, FrameRect(0, 0, 0, 100),
              log.handler());
  drag.end(log.handler());
  EXPECT_EQ(log.began, 1);
  EXPECT_TRUE(log.changes.empty());
  EXPECT_EQ(log.ended, 1);
}

TEST(BoxHandles, CornerHandlesSitOnTheCornersWithAReachOfFivePoints) {
  const FrameRect box(10, 20, 100, 50);
  // A handle is 12 points square and centred on its corner: (10 − 6, 20 − 6) is (4, 14).
  EXPECT_TRUE(near(DezuzaBoxHandles::handleRect(box, Corner::topLeft), FrameRect(4, 14, 12, 12)));
  EXPECT_TRUE(near(DezuzaBoxHandles::handleRect(box, Corner::bottomRight), FrameRect(104, 64, 12, 12)));
  // The reach adds 5 on each side, 12 + 10 = 22, centred on the corner at (110, 20).
  EXPECT_TRUE(near(DezuzaBoxHandles::handleHitRect(box, Corner::topRight), FrameRect(99, 9, 22, 22)));
}

}  // namespace
}  // namespace dedava::dezuza
