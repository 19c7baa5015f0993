// Reframed pictures and burned captions rendered for real through the clip
// render, from recordings generated with ffmpeg.
#include "foundation/process.h"
#include "rendering/clip_render.h"
#include "rendering/composed_picture.h"
#include "testsupport/made_media_probe.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "tests/caption_test_fonts.h"
#include "tests/counted_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using FFmpegTool::ClipRenderRequest;
using Layout = ReframePlan::Layout;
using testing::ScratchFolder;

// Frame and captionPixels take these as the size of the grabbed picture, so they can't be used on
// a render of another shape.
constexpr int kOutWidth = 1080, kOutHeight = 1920;

// Two seconds at 30 frames a second make 60 frames. The piece count and the frame numbers compared
// below rely on that.
fs::path landscapeClip() {
  return testing::testMedia("reframe-testsrc2-1920x1080-2s.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                             "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// The grey has a brightness of 16, well under the 60 that captionPixels counts as caption, which
// leaves room for coding noise.
fs::path darkPortraitClip() {
  return testing::testMedia("caption-dark-1080x1920.mp4",
                            {"-f", "lavfi", "-i", "color=c=0x101010:s=1080x1920:r=30:d=2", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p"});
}

fs::path speechOnly() {
  return testing::testMedia("reframe-tone.m4a",
                            {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=3", "-c:a", "aac"});
}

ReframePlan::Window still(int width, int height, double x, double y) { return {width, height, {{0, x, y}}}; }

ReframePlan::Shot shot(double start, double end, Layout layout, ReframePlan::Kind kind) {
  return {start, end, std::move(layout), kind, false};
}

// The window travels from the left edge to the right one, 1920 - 608 = 1312, in 1.5 s and then
// stays there.
Layout movingFill() { return Layout::fill({608, 1080, {{0, 0, 0}, {1.5, 1312, 0}}}); }
Layout fitWhole() { return Layout::fit(FrameRect(0, 0, 1920, 1080)); }
// The lower band shows the opposite corner of the picture: x is 1920 - 960 = 960 and y is 1080 -
// 854 = 226.
Layout splitBands() {
  return Layout::stack({{0.5, still(960, 854, 0, 0), false}, {0.5, still(960, 854, 960, 226), false}});
}
Layout stackWithFittedRow() {
  return Layout::stack({{0.4, still(608, 432, 656, 0), false}, {0.6, still(1920, 1080, 0, 0), true}});
}

ReframePlan planOf(std::vector<ReframePlan::Shot> shots) {
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {kOutWidth, kOutHeight};
  plan.shots = std::move(shots);
  return plan;
}

// Returns only the tail of the error output. That is enough for psnr, which prints its summary
// when the run ends.
std::string ffmpegStderr(const std::vector<std::string>& arguments) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  return result.standardErrorTail;
}

// The PSNR of one rendered frame against the same source frame cropped and
// scaled by ffmpeg directly.
double psnrAgainstDirectCrop(const fs::path& rendered, int frame, const std::string& directChain) {
  // Picks one frame by number and restarts its timestamp at zero, so that psnr pairs the two
  // single frames with each other. Both sides are also brought to the same pixel format, and
  // directChain must scale to the size of the rendered file, because psnr compares only pictures
  // of equal size and format.
  const std::string pick = "trim=start_frame=" + std::to_string(frame) + ":end_frame=" + std::to_string(frame + 1) +
                           ",setpts=PTS-STARTPTS";
  const std::string text = ffmpegStderr(
      {"-i", rendered.string(), "-i", landscapeClip().string(), "-filter_complex",
       "[0:v]" + pick + ",format=yuv420p[a];[1:v]" + pick + "," + directChain + ",format=yuv420p[b];[a][b]psnr",
       "-f", "null", "-"});
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("average:([0-9.]+|inf)"))) {
    // The 0 returned here would satisfy a check for a low score, so the failure is recorded
    // explicitly.
    ADD_FAILURE() << text;
    return 0;
  }
  // Identical frames give "inf", which is turned into a high finite score.
  const double value = match[1] == "inf" ? 100.0 : std::stod(match[1]);
  std::cout << "PSNR of frame " << frame << ": " << value << " dB\n";
  return value;
}

// Renders from the start of the recording up to end. An empty piece count leaves the choice to the
// render. The output path depends on the name alone, so a test that uses a name twice has to
// remove the first file.
fs::path render(const ScratchFolder& scratch, const std::string& name, ClipComposition composition,
                const fs::path& from, double end, bool video = true, std::optional<int> pieces = std::nullopt) {
  ClipRenderRequest request;
  request.from = from;
  request.sourceProbe = testing::probeOfMadeMedia(from);
  request.start = 0;
  request.end = end;
  request.to = scratch.path() / name;
  request.video = video;
  request.composition = std::move(composition);
  request.pictureSegments = pieces;
  FFmpegTool::extractClip(request);
  return request.to;
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void expectPortrait(const fs::path& file, double seconds) {
  const auto probed = FFmpegTool::probe(file);
  ASSERT_TRUE(probed.videoProperties);
  EXPECT_EQ(probed.videoProperties->width, kOutWidth);
  EXPECT_EQ(probed.videoProperties->height, kOutHeight);
  EXPECT_NEAR(probed.duration, seconds, 0.1);
}

TEST(ReframeRender, EveryLayoutRendersTheOutputShape) {
  ScratchFolder scratch("reframe-render");
  struct Case {
    const char* name;
    ReframePlan plan;
  };
  // In the joined plan the first shot ends at 0.5 s, before the moving window's last keyframe. The
  // window gets only a third of the way, to about x = 437, so a path that outlasts its shot is
  // rendered too.
  const Case cases[] = {
      {"fill", planOf({shot(0, 2, movingFill(), ReframePlan::Kind::fill)})},
      {"fit", planOf({shot(0, 2, fitWhole(), ReframePlan::Kind::fit)})},
      {"split", planOf({shot(0, 2, splitBands(), ReframePlan::Kind::split)})},
      {"stack", planOf({shot(0, 2, stackWithFittedRow(), ReframePlan::Kind::stack)})},
      {"all four", planOf({shot(0, 0.5, movingFill(), ReframePlan::Kind::fill),
                           shot(0.5, 1, fitWhole(), ReframePlan::Kind::fit),
                           shot(1, 1.5, splitBands(), ReframePlan::Kind::split),
                           shot(1.5, 2, stackWithFittedRow(), ReframePlan::Kind::stack)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipComposition composition;
    composition.picture = ClipComposition::reframed(c.plan);
    const auto file = render(scratch, std::string(c.name) + ".mp4", composition, landscapeClip(), 2);
    expectPortrait(file, 2);
    if (std::string(c.name) == "fill") {
      // At its keyframes the moving window sits exactly where they say.
      EXPECT_GE(psnrAgainstDirectCrop(file, 0, "crop=608:1080:0:0,scale=1080:1920:flags=lanczos"), 30);
      // Frame 45 is at 45 / 30 = 1.5 s, the time of the last keyframe.
      EXPECT_GE(psnrAgainstDirectCrop(file, 45, "crop=608:1080:1312:0,scale=1080:1920:flags=lanczos"), 30);
      // The counter-check: the wrong crop has to score low, or the two high scores above would say
      // nothing about the position.
      EXPECT_LT(psnrAgainstDirectCrop(file, 0, "crop=608:1080:1312:0,scale=1080:1920:flags=lanczos"), 20);
    }
  }
}

// Holds packed 24-bit pixels, three bytes each with no padding between rows, so the pixel at (0,
// 1) starts at byte 1080 * 3 = 3240. Neither the coordinates nor the size of the data is checked
// here; captionPixels checks the size before it reads.
struct Frame {
  std::string rgb;
  int brightness(int x, int y) const {
    // Read as unsigned, since a plain char may be signed and bright values above 127 would then
    // turn negative.
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * kOutWidth + x) * 3;
    // The strongest channel counts, so a coloured caption is found as well as a white one.
    return std::max({p[0], p[1], p[2]});
  }
};

// Decodes one frame to raw bytes on standard output. The checks here don't stop the test, so after
// a failure the returned frame may be short or empty.
Frame grab(const fs::path& file, double seconds) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(),
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"};
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  Frame frame{result.standardOutput};
  EXPECT_EQ(frame.rgb.size(), std::size_t(kOutWidth) * kOutHeight * 3);
  return frame;
}

// Bright (caption) pixels of a frame of the dark clip, inside and outside a region.
std::pair<int, int> captionPixels(const Frame& frame, const FrameRect& region) {
  // The region is given in fractions of the picture and scaled to pixels. Its left and top edges
  // belong to it and its right and bottom edges don't, so adjoining regions never count a pixel
  // twice.
  int inside = 0, outside = 0;
  // Avoids reading past the end of a failed grab. A result of zeros could pass for a clear region,
  // so a caller has to expect caption pixels somewhere too.
  if (frame.rgb.size() != std::size_t(kOutWidth) * kOutHeight * 3) return {0, 0};
  for (int y = 0; y < kOutHeight; ++y) {
    for (int x = 0; x < kOutWidth; ++x) {
      if (frame.brightness(x, y) <= 60) continue;
      const bool in = x >= region.minX() * kOutWidth && x < region.maxX() * kOutWidth &&
                      y >= region.minY() * kOutHeight && y < region.maxY() * kOutHeight;
      (in ? inside : outside)++;
    }
  }
  return {inside, outside};
}

// The font family is one for the tests, so each test that draws captions calls
// registerCaptionTestFonts first.
CaptionStyle testStyle() {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.fontFamily = "ZvTest-Bold";
  return style;
}

TEST(ReframeRender, CaptionsKeepClearOfAFace) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("reframe-face");
  // Where the captions would sit: across the lower middle of the picture.
  const FrameRect face(0.25, 0.7, 0.5, 0.12);
  ClipComposition composition;
  composition.captions = ClipComposition::Captions{
      {{0.2, 0.9, "HELLO", std::nullopt}, {0.9, 1.6, "WORLD", std::nullopt}}, testStyle(), {{0.3, face, false}}};
  const auto file = render(scratch, "face.mp4", composition, darkPortraitClip(), 2);
  // The face is grown by 24 pixels on each side. As a fraction that is 24 / 1920 = 0.0125 of the
  // height, and multiplying by 1920 / 1080 gives the same 24 pixels as a fraction of the width,
  // about 0.0222. The negative inset is what enlarges the rectangle.
  const double padding = 24.0 / kOutHeight;
  const auto [inside, outside] =
      captionPixels(grab(file, 0.5), face.insetBy(-padding * kOutHeight / kOutWidth, -padding));
  EXPECT_EQ(inside, 0);
  // Shows that the caption was drawn at all; without it, a render with no captions would pass the
  // check above.
  EXPECT_GT(outside, 500);
}

// A moving crop with popping captions, through libass and through plates,
// encoded in three pieces side by side, gives the frames of the render in one
// piece: none lost or doubled at the cuts, the crop and the captions at the
// same times.
TEST(ReframeRender, PiecesGiveTheFramesOfTheWholeRender) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("reframe-pieces");
  CaptionStyle popping = CaptionStyle::tiktokPop();
  popping.fontFamily = "ZvTest-Bold";
  // The test font lacks the ideographs, so those are drawn as plates and overlaid.
  for (const std::string word : {"HELLO", "\u65E5\u672C"}) {
    SCOPED_TRACE(word);
    ClipComposition composition;
    // A small picture keeps the four encodes quick.
    ReframePlan plan = planOf({shot(0, 2, movingFill(), ReframePlan::Kind::fill)});
    plan.outputSize = {272, 480};
    composition.picture = ClipComposition::reframed(plan);
    // Thirds of the two seconds end at about 0.67 and 1.33 s. Those times fall inside the second
    // and third words, so captions are on screen where an even division into three would cut.
    composition.captions = ClipComposition::Captions{
        {{0.2, 0.6, word, std::nullopt}, {0.62, 0.7, word, std::nullopt}, {1.3, 1.7, word, std::nullopt}}, popping,
        {}};
    const auto whole = render(scratch, "whole.mp4", composition, landscapeClip(), 2, true, 1);
    const auto pieces = render(scratch, "pieces.mp4", composition, landscapeClip(), 2, true, 3);
    const auto counted = testing::probeCountingPictures(pieces);
    EXPECT_NEAR(counted.probed.duration, 2, 0.1);
    // Counted exactly, 2 s at 30 frames a second, because a single lost or doubled frame would
    // still be within the tolerance on the duration.
    EXPECT_EQ(counted.pictures, 60);
    const std::string text = ffmpegStderr({"-i", whole.string(), "-i", pieces.string(), "-filter_complex",
                                           "[0:v][1:v]psnr", "-f", "null", "-"});
    std::smatch match;
    // Takes the worst frame's score and not the average, in which one misplaced frame among 60
    // could disappear.
    ASSERT_TRUE(std::regex_search(text, match, std::regex("min:([0-9.]+|inf)"))) << text;
    // The two encodes differ by the encoder's noise alone (above 25 dB on
    // every frame); a frame out of place or a crop a frame late scores about
    // 16 dB.
    EXPECT_GT(match[1] == "inf" ? 100.0 : std::stod(match[1]), 25.0) << text;
    // The next word renders to the same two names, so they have to be free again.
    fs::remove(whole);
    fs::remove(pieces);
  }
}

TEST(ReframeRender, AudioOnlyRecordingGetsACaptionCanvas) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("reframe-canvas");
  ClipComposition composition;
  // The recording has no picture to crop, so the canvas supplies one of the output size. The
  // render is told so by the false passed for video below.
  composition.picture = ClipComposition::Canvas{{kOutWidth, kOutHeight}};
  composition.captions =
      ClipComposition::Captions{{{0.2, 0.9, "HELLO", std::nullopt}, {0.9, 1.6, "THERE", std::nullopt}}, testStyle(), {}};
  const auto file = render(scratch, "canvas.mp4", composition, speechOnly(), 3, false);
  expectPortrait(file, 3);
  // The unit rectangle covers the whole frame, so every caption pixel counts as inside.
  EXPECT_GT(captionPixels(grab(file, 0.5), FrameRect::unit()).first, 500);
}

// The caption files live in the process's private scratch store, whatever
// characters its path holds, and are gone once the render is over.
TEST(ReframeRender, CaptionsBurnUnderAnAwkwardScratchRoot) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("reframe-scratch");
  // A colon, quote, comma and brackets all have a meaning in ffmpeg's filter syntax. A path put
  // into the graph without proper escaping would break it or point to another file.
  const fs::path root = scratch.path() / "a b:c'd,e[f]g\u00E9";
  fs::create_directories(root);
  const char* previous = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned. Afterwards that
  // pointer is only tested for null, to tell an unset variable from an empty one.
  const std::string kept = previous ? previous : "";
  // This changes the environment of the whole process, so the old value has to be put back before
  // the test ends.
  setenv("TMPDIR", root.c_str(), 1);
  struct Case {
    const char* name;
    std::vector<CaptionPhrase::Word> words;
  };
  const Case cases[] = {
      {"subtitles", {{0.2, 0.9, "HELLO", std::nullopt}, {0.9, 1.6, "WORLD", std::nullopt}}},
      // The test font lacks these, so plates are drawn and overlaid.
      {"overlay", {{0.2, 0.9, "\u65E5\u672C", std::nullopt}, {0.9, 1.6, "WORLD", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipComposition composition;
    composition.captions = ClipComposition::Captions{c.words, testStyle(), {}};
    // Catching here turns a failed render into a test failure, so the loop goes on and the code
    // that restores TMPDIR is still reached.
    try {
      const auto file = render(scratch, std::string(c.name) + ".mp4", composition, darkPortraitClip(), 2);
      EXPECT_GT(captionPixels(grab(file, 0.5), FrameRect::unit()).first, 500);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  // Looks through every level under the root. rfind with position 0 matches only at the start of a
  // name, so npos means that the entry doesn't begin with the store's prefix.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_EQ(entry.path().filename().string().rfind("DedavaEphemeral-", 0), std::string::npos) << entry.path();
  }
  if (previous) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    // A variable that wasn't set before is removed, because an empty TMPDIR is not the same as
    // none.
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace dedava
