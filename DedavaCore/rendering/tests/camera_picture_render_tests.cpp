// Clips of recordings as cameras and phones write them, rendered for real and
// measured in the written files: full-range pictures keep their levels, a
// changing or jittering frame rate keeps every frame in step with the sound,
// odd sizes export even in their own shape, and DV comes out deinterlaced.
#include "rendering/clip_render.h"

#include "testsupport/camera_media.h"
#include "testsupport/made_media_probe.h"
#include "testsupport/scratch_folder.h"
#include "tests/caption_test_fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

namespace fs = std::filesystem;
namespace camera = testing::camera;
using FFmpegTool::ClipRenderRequest;
using testing::ScratchFolder;

CaptionStyle testStyle() {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.fontFamily = "ZvTest-Bold";
  return style;
}

ClipComposition::Captions captionsOver(double start, double end) {
  return ClipComposition::Captions{
      {{start + 0.1, (start + end) / 2, "HELLO", std::nullopt}, {(start + end) / 2, end - 0.1, "WORLD", std::nullopt}},
      testStyle(),
      {}};
}

// The picture as it is, composed with captions, and reframed to its own
// shape: the roads a picture takes to an export.
struct Road {
  std::string label;
  std::optional<ClipComposition> composition;
};

std::vector<Road> roads(double width, double height, double start, double end) {
  ReframePlan plan;
  plan.sourceSize = {width, height};
  plan.outputSize = {width, height};
  plan.shots = {{0, end - start,
                 ReframePlan::Layout::fill({static_cast<int>(width), static_cast<int>(height), {{0, 0, 0}}}),
                 ReframePlan::Kind::fill, false}};
  return {{"plain", std::nullopt},
          {"captioned", ClipComposition{ClipComposition::Source{}, captionsOver(0, end - start)}},
          {"reframed", ClipComposition{ClipComposition::reframed(plan), std::nullopt}}};
}

fs::path render(const fs::path& from, double start, double end, const fs::path& to,
                const std::optional<ClipComposition>& composition, std::optional<int> pieces = std::nullopt) {
  ClipRenderRequest request;
  request.from = from;
  request.sourceProbe = testing::probeOfMadeMedia(from);
  request.start = start;
  request.end = end;
  request.to = to;
  request.composition = composition;
  request.pictureSegments = pieces;
  FFmpegTool::extractClip(request);
  return to;
}

// Decoded to RGB as a player decodes it, every bar of the export reads
// within a few levels of the source's, whatever road the picture took.
TEST(CameraPictureRender, AFullRangePictureExportsAtItsOwnLevels) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("camera-range");
  for (const auto& source : camera::rangeSources()) {
    SCOPED_TRACE(source.label);
    const auto shown = camera::barLevelsOf(source.file);
    ASSERT_EQ(shown.size(), camera::barLevels.size());
    for (std::size_t bar = 0; bar < shown.size(); ++bar) {
      EXPECT_NEAR(shown[bar], camera::barLevels[bar], 3) << "the source itself, bar " << bar;
    }
    for (const auto& road : roads(camera::pictureWidth, camera::pictureHeight, 0, 1)) {
      SCOPED_TRACE(road.label);
      const fs::path file = render(source.file, 0, 1, scratch.path() / (road.label + ".mp4"), road.composition);
      const auto exported = camera::barLevelsOf(file);
      ASSERT_EQ(exported.size(), shown.size());
      for (std::size_t bar = 0; bar < shown.size(); ++bar) {
        EXPECT_NEAR(exported[bar], shown[bar], 4) << "bar " << bar << " of RGB " << camera::barLevels[bar];
      }
      fs::remove(file);
    }
  }
}

struct Clip {
  double start;
  double end;
};

// Clips in the first rate, across the change and in the second rate; their
// edges lie between frames of every rate here.
constexpr Clip kClips[] = {{0.495, 3.495}, {2.495, 6.495}, {4.495, 7.495}};

// Every clip holds each frame the source has in its range at the source's
// time and shows every flash within a frame of its beep; where the source's
// rate holds over the clip, the export names that rate. The same across the
// change composed with captions, and asked for in three pieces (a steady
// picture is encoded in them, a changing one in one).
TEST(CameraPictureRender, AChangingFrameRateKeepsEveryFrameInStep) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("camera-rates");
  const auto sources = camera::markedSources();
  for (const auto& source : sources) {
    SCOPED_TRACE(source.label);
    for (const Clip& clip : kClips) {
      SCOPED_TRACE(formatFixed(clip.start, 3) + " to " + formatFixed(clip.end, 3) + " s");
      const fs::path plain = render(source.file, clip.start, clip.end, scratch.path() / "plain.mp4", std::nullopt);
      camera::expectFramesAndMarksOf(source.file, clip.start, clip.end, plain);
      if (const auto steady = camera::steadyRateIn(source.file, clip.start, clip.end)) {
        const auto rates = FFmpegTool::probe(plain).videoFrameRates;
        ASSERT_TRUE(rates);
        EXPECT_NEAR(rates->reported.fps, *steady, 0.01) << rates->reported.rawValue;
      }
      fs::remove(plain);
    }
  }
  const Clip across = kClips[1];
  const fs::path changing = sources[0].file;
  const fs::path captioned =
      render(changing, across.start, across.end, scratch.path() / "captioned.mp4",
             ClipComposition{ClipComposition::Source{}, captionsOver(0, across.end - across.start)});
  camera::expectFramesAndMarksOf(changing, across.start, across.end, captioned);
  for (const auto& source : {sources[0], sources[3]}) {
    SCOPED_TRACE(source.label + " in pieces");
    const fs::path pieces =
        render(source.file, across.start, across.end, scratch.path() / "pieces.mp4", std::nullopt, 3);
    camera::expectFramesAndMarksOf(source.file, across.start, across.end, pieces);
    fs::remove(pieces);
  }
}

// A picture of odd width or height exports at the nearest even size in its
// own shape, unpadded to its corners, as it is and captioned; a working copy
// for picture analysis keeps its size.
TEST(CameraPictureRender, AnOddSizeExportsEvenInItsShape) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("camera-odd");
  for (const auto& [width, height] : camera::oddSizes()) {
    const fs::path source = camera::oddSized(width, height);
    SCOPED_TRACE(source.filename().string());
    const std::optional<ClipComposition> compositions[] = {
        std::nullopt, ClipComposition{ClipComposition::Source{}, captionsOver(0, 1)}};
    for (const auto& composition : compositions) {
      SCOPED_TRACE(composition ? "captioned" : "plain");
      const fs::path file = render(source, 2, 3, scratch.path() / "odd.mp4", composition);
      const auto [outWidth, outHeight] = camera::pictureSize(file);
      EXPECT_EQ(outWidth, 2 * static_cast<int>(std::lround(width / 2.0)));
      EXPECT_EQ(outHeight, 2 * static_cast<int>(std::lround(height / 2.0)));
      EXPECT_NEAR(double(outWidth) / outHeight, double(width) / height, 0.002 * width / height);
      const auto frame = camera::rgbFrame(file, 0.5);
      ASSERT_FALSE(frame.bytes.empty());
      for (const auto& [x, y] :
           {std::pair{0, 0}, {outWidth - 1, 0}, {0, outHeight - 1}, {outWidth - 1, outHeight - 1}}) {
        EXPECT_NEAR(frame.red(x, y), 0x40, 8) << "the picture at " << x << "," << y;
      }
      fs::remove(file);
    }
    ClipRenderRequest copy;
    copy.from = source;
    copy.start = 2;
    copy.end = 3;
    copy.to = scratch.path() / "analysis copy.mp4";
    copy.analysisCopy = true;
    FFmpegTool::extractClip(copy);
    EXPECT_EQ(camera::pictureSize(copy.to), std::make_pair(width, height));
    fs::remove(copy.to);
  }
}

// PAL and NTSC DV, whose fields ffprobe names in no order, come out with no
// frame the field detector finds interlaced, plain and composed.
TEST(CameraPictureRender, DVIsExportedDeinterlaced) {
  ScratchFolder scratch("camera-dv");
  for (const bool pal : {true, false}) {
    const fs::path source = camera::interlacedDV(pal);
    SCOPED_TRACE(source.filename().string());
    const auto fields = camera::detectedFields(source);
    EXPECT_GT(fields.bottomFirst, 40) << "the source's fields: " << fields.topFirst << " " << fields.progressive;
    EXPECT_TRUE(testing::probeOfMadeMedia(source).isInterlaced);
    const std::optional<ClipComposition> compositions[] = {std::nullopt, ClipComposition{}};
    for (const auto& composition : compositions) {
      SCOPED_TRACE(composition ? "composed" : "plain");
      const fs::path file = render(source, 0.2, 1.8, scratch.path() / "dv.mp4", composition);
      const auto found = camera::detectedFields(file);
      EXPECT_EQ(found.topFirst + found.bottomFirst, 0)
          << found.topFirst << " top first, " << found.bottomFirst << " bottom first";
      EXPECT_GT(found.progressive, 30);
      fs::remove(file);
    }
  }
}

}  // namespace
}  // namespace dedava
