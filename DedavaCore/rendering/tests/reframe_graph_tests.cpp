// The reframe graph as text: layouts, trims, crop paths, frame cuts and the
// checks a plan passes before it is rendered.
#include "rendering/caption_burn_error.h"
#include "rendering/composed_picture.h"
#include "rendering/reframe_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

using CaptionBurner::BurnError;
using Layout = ReframePlan::Layout;

// Takes the keyframes by value and moves them in, so callers can pass a braced list. An empty list
// is allowed here; validate refuses it later.
ReframePlan::Window window(int width, int height, std::vector<ReframePlan::Keyframe> keys) {
  return ReframePlan::Window{width, height, std::move(keys)};
}

// A single keyframe at time 0 holds the window in one place for the whole shot.
ReframePlan::Window still(int width, int height, double x, double y) { return window(width, height, {{0, x, y}}); }

ReframePlan::Shot shot(double start, double end, Layout layout, ReframePlan::Kind kind = ReframePlan::Kind::fill) {
  return ReframePlan::Shot{start, end, std::move(layout), kind, false};
}

// The source is fixed at 1920 by 1080, so the windows and regions in these tests are positions
// within that picture. A test that needs another source size changes the plan afterwards.
ReframePlan plan(std::vector<ReframePlan::Shot> shots, FrameSize output = {1080, 1920}) {
  ReframePlan p;
  p.sourceSize = {1920, 1080};
  p.outputSize = output;
  p.shots = std::move(shots);
  return p;
}

TEST(ReframeGraph, FitLayoutOfTheWorkedExample) {
  const auto p = plan({shot(0, 2, Layout::fit(FrameRect(0, 0, 1920, 1080)), ReframePlan::Kind::fit)});
  // The whole picture scaled to 1080 wide is 607.5 high, written as the even 608, and is centred
  // at (1920 - 608) / 2 = 656. The backdrop is blurred small and then enlarged: 240 is an eighth
  // of 1920, and 134 is the even number just under an eighth of 1080.
  EXPECT_EQ(CaptionBurner::layoutGraph(p.shots[0].layout, p, "[t1]", "[v1]", 0, 1),
            "[t1]split=2[fa1][fb1];[fa1]scale=134:240:force_original_aspect_ratio=increase,crop=134:240,"
            "avgblur=sizeX=22,avgblur=sizeX=22,scale=1080:1920,lutyuv=y=val-31[fill1];"
            "[fb1]crop=w=1920:h=1080:x=0:y=0,scale=1080:608:flags=lanczos[pic1];"
            "[fill1][pic1]overlay=0:656,setsar=1[v1]");
  // The blur is two passes of the same size.
  EXPECT_EQ(CaptionBurner::fillBlur(3), "avgblur=sizeX=3,avgblur=sizeX=3");
}

TEST(ReframeGraph, ShotsAreSplitTrimmedAndJoined) {
  // A single shot needs no split, trim or concat, so the crop reads the input label and writes
  // [base] directly.
  const auto one = plan({shot(0, 4, Layout::fill(still(608, 1080, 656, 0)))});
  EXPECT_EQ(CaptionBurner::reframeGraph(one, "[tagged]", 30),
            "[tagged]crop=w=608:h=1080:x='656.0':y='0.0',scale=1080:1920:flags=lanczos,setsar=1[base]");

  const auto three = plan({shot(0, 1, Layout::fill(still(608, 1080, 0, 0))),
                           shot(1, 2, Layout::fill(still(608, 1080, 100, 0))),
                           shot(2, 3, Layout::fill(still(608, 1080, 200, 0)))});
  const std::string fill = ",scale=1080:1920:flags=lanczos,setsar=1";
  // Each cut lies half a frame before the shot's start, at 1 - 0.5 / 30 = 0.983333, so the frame
  // stamped 1.0 falls clearly into the second shot despite rounding. The last trim has no end, so
  // no closing frame is lost. Each piece's timestamps restart at zero before concat puts them one
  // after another.
  EXPECT_EQ(CaptionBurner::reframeGraph(three, "[cut]", 30),
            "[cut]split=3[in0][in1][in2];"
            "[in0]trim=start=0.000000:end=0.983333,setpts=PTS-STARTPTS[t0];"
            "[t0]crop=w=608:h=1080:x='0.0':y='0.0'" + fill + "[v0];"
            "[in1]trim=start=0.983333:end=1.983333,setpts=PTS-STARTPTS[t1];"
            "[t1]crop=w=608:h=1080:x='100.0':y='0.0'" + fill + "[v1];"
            "[in2]trim=start=1.983333,setpts=PTS-STARTPTS[t2];"
            "[t2]crop=w=608:h=1080:x='200.0':y='0.0'" + fill + "[v2];"
            "[v0][v1][v2]concat=n=3:v=1:a=0[base]");
  // A rate below one frame a second trims as one.
  EXPECT_NE(CaptionBurner::reframeGraph(three, "[cut]", 0).find("[in1]trim=start=0.500000:end=1.500000"),
            std::string::npos);
}

TEST(ReframeGraph, CropPathsAndStackedBands) {
  // Keyframes that don't change the position add no term, so the path collapses to a constant.
  EXPECT_EQ(CaptionBurner::crop(window(608, 1080, {{0, 540, 0}, {2, 540, 0}}), 0),
            "crop=w=608:h=1080:x='540.0':y='0.0'");
  // The second argument is added to t before it is compared with the keyframe times. Each change
  // is a clipped ramp added to the start value: at t + 2 = 1.25 the first ramp is half done and x
  // is 100 + 200 * 0.5 = 200. Two keyframes at the same time make a jump, written as a ramp of
  // 0.001 s so that nothing is divided by zero. Afterwards x stays at 100 + 200 - 50 = 250.
  EXPECT_EQ(CaptionBurner::crop(window(608, 1080, {{1, 100, 0}, {1.5, 300, 0}, {1.5, 250, 20}}), 2),
            "crop=w=608:h=1080:x='100.0+(200.0)*clip((t+2.0000-1.0000)/0.5000,0,1)"
            "+(-50.0)*clip((t+2.0000-1.5000)/0.0010,0,1)':y='0.0+(20.0)*clip((t+2.0000-1.5000)/0.0010,0,1)'");

  // Each band is half of 1920, so 960 high. Both windows fill their bands, so the bands can be
  // stacked directly with no backdrop behind them.
  const auto split = plan({shot(0, 2,
                                Layout::stack({{0.5, still(960, 854, 0, 0), false}, {0.5, still(960, 854, 960, 0), false}}),
                                ReframePlan::Kind::split)});
  EXPECT_EQ(CaptionBurner::reframeGraph(split, "[cut]", 30),
            "[cut]split=2[r0_0][r0_1];"
            "[r0_0]crop=w=960:h=854:x='0.0':y='0.0',scale=1080:960:flags=lanczos,setsar=1[b0_0];"
            "[r0_1]crop=w=960:h=854:x='960.0':y='0.0',scale=1080:960:flags=lanczos,setsar=1[b0_1];"
            "[b0_0][b0_1]vstack=inputs=2[base]");

  // A fitted 16:9 row in the lower 60 %: the bands lie on a blurred backdrop.
  const auto stack = plan({shot(0, 2,
                                Layout::stack({{0.4, still(608, 432, 0, 0), false}, {0.6, still(1920, 1080, 0, 0), true}}),
                                ReframePlan::Kind::stack)});
  // The upper band is 0.4 * 1920 = 768 high and the lower 1152. The fitted row is only 608 high
  // and is centred in its band, at 768 + (1152 - 608) / 2 = 1040. What it leaves uncovered needs
  // the backdrop, which is why the input is split into three for two bands.
  EXPECT_EQ(CaptionBurner::reframeGraph(stack, "[cut]", 30),
            "[cut]split=3[r0_0][r0_1][r0_2];"
            "[r0_2]scale=134:240:force_original_aspect_ratio=increase,crop=134:240,avgblur=sizeX=22,"
            "avgblur=sizeX=22,scale=1080:1920,lutyuv=y=val-31[c0_0];"
            "[r0_0]crop=w=608:h=432:x='0.0':y='0.0',scale=1080:768:flags=lanczos,setsar=1[b0_0];"
            "[c0_0][b0_0]overlay=0:0[c0_1];"
            "[r0_1]crop=w=1920:h=1080:x='0.0':y='0.0',scale=1080:608:flags=lanczos,setsar=1[b0_1];"
            "[c0_1][b0_1]overlay=0:1040,setsar=1[base]");
}

TEST(ReframeGraph, FrameCuts) {
  // Times snap to the nearest frame: 1.01 * 30 = 30.3 goes to frame 30 and 1.02 * 30 = 30.6 to
  // frame 31. Two cuts may land on the same frame.
  EXPECT_EQ(CaptionBurner::frameCuts({1.0, 1.01, 1.02}, 30), (std::vector<double>{1.0, 1.0, 31.0 / 30}));
  // A rate of 0 counts as one frame a second here too. The results keep the order of the input and
  // are not sorted.
  EXPECT_EQ(CaptionBurner::frameCuts({2.4, 0.2}, 0), (std::vector<double>{2.0, 0.0}));
}

TEST(ReframeGraph, ValidationRefusals) {
  // A 608 wide window can go as far right as 1920 - 608 = 1312. Half a pixel beyond either edge is
  // tolerated, so -0.5 and 1312.5 pass and -0.51 is refused.
  const auto fill = [](double x, double y) { return Layout::fill(still(608, 1080, x, y)); };
  const auto bands = [](double top, double bottom) {
    return Layout::stack({{top, still(960, 540, 0, 0), false}, {bottom, still(960, 540, 960, 0), false}});
  };
  const std::string prefix = "The reframe plan is unusable: ";
  struct Case {
    const char* name;
    ReframePlan plan;
    std::string message;  // empty: passes
  };
  // Each refused plan breaks one rule, so its message shows which check caught it. Shots are
  // numbered from 1 in the messages. A gap of 0.01 s is refused although it is less than a frame,
  // and the short shot lasts 0.02 s where a frame at 30 a second takes 0.033 s.
  const Case cases[] = {
      {"passes at x -0.5", plan({shot(0, 2, fill(-0.5, 0))}), ""},
      {"passes at the right edge + 0.5", plan({shot(0, 2, fill(1312.5, 0))}), ""},
      {"no shots", plan({}), "it has no shots."},
      {"late first shot", plan({shot(0.001, 2, fill(0, 0))}), "the first shot doesn't start the clip."},
      {"odd output", plan({shot(0, 2, fill(0, 0))}, {1081, 1920}), "the output size isn't even."},
      {"fractional output", plan({shot(0, 2, fill(0, 0))}, {1080.5, 1920}), "the output size isn't even."},
      {"nan output", plan({shot(0, 2, fill(0, 0))}, {NAN, 1920}), "the output size isn't even."},
      {"gap", plan({shot(0, 1, fill(0, 0)), shot(1.01, 2, fill(0, 0))}), "shots 1 and 2 leave a gap or overlap."},
      {"short", plan({shot(0, 1, fill(0, 0)), shot(1, 1.02, fill(0, 0))}), "shot 2 is shorter than a frame."},
      {"fit outside", plan({shot(0, 2, Layout::fit(FrameRect(0, 0, 1921, 1080)))}),
       "shot 1 fits a region outside the picture."},
      {"fit too small", plan({shot(0, 2, Layout::fit(FrameRect(0, 0, 1, 1080)))}),
       "shot 1 fits a region outside the picture."},
      {"single band", plan({shot(0, 2, Layout::stack({{1, still(960, 540, 0, 0), false}}))}),
       "shot 1's bands don't fill the frame."},
      {"bands 0.99", plan({shot(0, 2, bands(0.5, 0.49))}), "shot 1's bands don't fill the frame."},
      {"bands 1.01", plan({shot(0, 2, bands(0.5, 0.51))}), "shot 1's bands don't fill the frame."},
      {"odd window", plan({shot(0, 2, Layout::fill(still(607, 1080, 0, 0)))}),
       "shot 1 has a window outside the picture."},
      {"one pixel window", plan({shot(0, 2, Layout::fill(still(1, 1080, 0, 0)))}),
       "shot 1 has a window outside the picture."},
      {"no keyframes", plan({shot(0, 2, Layout::fill(window(608, 1080, {})))}),
       "shot 1 has a window outside the picture."},
      {"beyond the edge", plan({shot(0, 2, fill(-0.51, 0))}), "shot 1 has a window outside the picture."},
      {"nan keyframe", plan({shot(0, 2, fill(NAN, 0))}), "shot 1 has a window outside the picture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CaptionBurner::validate(c.plan, 30);
      // Reached only when validate returns, so a plan that should have been refused fails here. A
      // plan that should pass but throws fails in the handler, where the bare prefix can't equal a
      // full message.
      EXPECT_EQ(c.message, "");
    } catch (const BurnError& error) {
      EXPECT_EQ(error, BurnError::exportFailed(prefix + c.message));
    }
  }
  // Bands summing to 1 within a millionth pass.
  EXPECT_NO_THROW(CaptionBurner::validate(plan({shot(0, 2, bands(0.5, 0.5000005))}), 30));
}

TEST(ReframeGraph, ComposedReframedPicture) {
  ClipComposition composition;
  composition.picture = ClipComposition::reframed(plan({shot(0, 2, Layout::fill(still(608, 1080, 656, 0)))}));
  const auto composed = CaptionBurner::composedPicture(composition, FFmpegTool::PictureSize{1920, 1080},
                                                       {"bt709", false}, 30, 2, "ffmpeg", {});
  // The labels run from [cut] through [tagged] and [base] to [vout]. With no captions to draw, a
  // null filter still makes the last step, so the output label stays the same.
  EXPECT_EQ(composed.graph,
            "[cut]setparams=colorspace=bt709:range=tv[tagged];[tagged]crop=w=608:h=1080:x='656.0':y='0.0',"
            "scale=1080:1920:flags=lanczos,setsar=1[base];[base]null[vout]");
  // The render size is the plan's output size, not that of the recording.
  EXPECT_EQ(composed.renderSize, (FFmpegTool::PictureSize{1080, 1920}));

  struct Case {
    const char* name;
    ReframePlan plan;
    std::optional<FFmpegTool::PictureSize> frame;
    BurnError expected;
  };
  // 1e20 is an even number, so the even-size check lets it through and the refusal comes from
  // turning it into a pixel count.
  auto huge = plan({shot(0, 2, Layout::fill(still(608, 1080, 0, 0)))}, {1e20, 1920});
  auto hugeFit = plan({shot(0, 2, Layout::fit(FrameRect(0, 0, 1920, 1080)))});
  // The region stays inside this enlarged source, and the case below passes a frame of the same
  // size. The plan therefore gets past validation and the size comparison before its numbers are
  // found unusable.
  hugeFit.sourceSize = {1e300, 1080};
  hugeFit.shots[0].layout = Layout::fit(FrameRect(0, 0, 1e299, 1080));
  // The order of the checks shows in which error wins. A missing picture is reported even though
  // the plan has no shots, and an empty plan is reported before the size mismatch. The 608 by 720
  // window fits the plan's own source, so only the recording's size is wrong there.
  const Case cases[] = {
      {"no picture", plan({}), std::nullopt, BurnError(BurnError::Kind::noVideoTrack)},
      {"validated before the size", plan({}), FFmpegTool::PictureSize{1280, 720},
       BurnError::exportFailed("The reframe plan is unusable: it has no shots.")},
      {"another size", plan({shot(0, 2, Layout::fill(still(608, 720, 0, 0)))}), FFmpegTool::PictureSize{1280, 720},
       BurnError::exportFailed("The reframe plan is for a 1920\u00D71080 picture, but the recording's is 1280\u00D7720.")},
      {"huge output", huge, FFmpegTool::PictureSize{1920, 1080},
       BurnError::exportFailed("The reframe plan has a size or position that isn't a usable number of pixels.")},
      {"huge fit", hugeFit, FFmpegTool::PictureSize{1e300, 1080},
       BurnError::exportFailed("The reframe plan has a size or position that isn't a usable number of pixels.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipComposition reframed;
    reframed.picture = ClipComposition::reframed(c.plan);
    try {
      CaptionBurner::composedPicture(reframed, c.frame, {"bt709", false}, 30, 2, "ffmpeg", {});
      ADD_FAILURE() << "expected " << c.expected.what();
    } catch (const BurnError& error) {
      EXPECT_EQ(error, c.expected);
    }
  }
}

}  // namespace
}  // namespace dedava
