// Burns captions into a generated clip with the real ffmpeg through both
// paths and looks at a frame inside a phrase.
#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_layout.h"
#include "rendering/caption_overlay_movie.h"
#include "rendering/caption_plate.h"
#include "rendering/composed_picture.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "tests/caption_test_fonts.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace dedava {
namespace {

using FFmpegTool::PictureSize;
using testing::ScratchFolder;

// darkClip repeats this size as text in its ffmpeg arguments, so the two must change together.
constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

// The background is grey level 16, far below the brightness of 60 from which expectCaptionBand
// counts a pixel.
std::filesystem::path darkClip() {
  return testing::testMedia("caption-dark-1080x1920.mp4",
                            {"-f", "lavfi", "-i", "color=c=0x101010:s=1080x1920:r=30:d=2", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p"});
}

// Packed RGB with three bytes a pixel and no row padding: at(2, 1) points at byte (1080 + 2) * 3 =
// 3246. at() does not check its bounds, so the size of rgb has to be checked first.
struct Frame {
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * kWidth + x) * 3;
  }
};

// Renders the composed picture over the clip and grabs one frame as RGB.
Frame grab(const ComposedPicture& composed, double seconds) {
  // The clip is input 0 and the overlay list, when there is one, input 1. The label replacement
  // below depends on this order.
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-i", darkClip().string()};
  std::string graph = composed.graph;
  if (composed.overlay) {
    // The list names its plates by absolute path, which the concat reader refuses without -safe 0.
    spec.arguments.insert(spec.arguments.end(), {"-f", "concat", "-safe", "0", "-i", composed.overlay->string()});
  }
  std::string replaced;
  // Swaps the graph's two input labels for ffmpeg's stream names and copies everything else,
  // [vout] included. The steps of 5 and 9 are the label lengths, so inserted text is not scanned
  // again.
  for (std::size_t i = 0; i < graph.size();) {
    if (graph.compare(i, 5, "[cut]") == 0) {
      replaced += "[0:v]";
      i += 5;
    } else if (graph.compare(i, 9, "[overlay]") == 0) {
      replaced += "[1:v]";
      i += 9;
    } else {
      replaced += graph[i++];
    }
  }
  // The trim drops everything before the wanted time and setpts moves what is left to zero, so the
  // single frame written is the first one at or after that time.
  spec.arguments.insert(spec.arguments.end(), {"-filter_complex", replaced + ";[vout]trim=start=" +
                                                                      std::to_string(seconds) + ",setpts=PTS-STARTPTS[g]",
                                               "-map", "[g]", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                               "pipe:1"});
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  // The expectations here do not stop the test, so a failed run still returns a frame, perhaps a
  // short one.
  Frame frame{result.standardOutput};
  EXPECT_EQ(frame.rgb.size(), std::size_t(kWidth) * kHeight * 3);
  return frame;
}

// A picture file's pixels as RGBA bytes, row after row.
std::string rgbaPixels(const std::filesystem::path& picture) {
  // Decoding through ffmpeg lets two PNG files be compared by their pixels, whatever their
  // compression. Each pixel takes four bytes with straight alpha.
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-i", picture.string(),
                    "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"};
  const auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  return result.standardOutput;
}

// Caption pixels lie only in the band of the block; the highlight colour shows.
void expectCaptionBand(const Frame& frame, const CaptionStyle& style, const CaptionPhrase& phrase) {
  // grab has already reported a wrong size; returning here keeps at() from reading past the end of
  // the data.
  if (frame.rgb.size() != std::size_t(kWidth) * kHeight * 3) return;
  const auto layout = CaptionBurner::captionLayout(phrase, style, {kWidth, kHeight});
  // The anchor marks the foot of the block, measured from the top of the picture. With an anchor
  // of 0.9, a height of 136.8 and a padding of 36, the accepted band runs from row 1583 to row
  // 1772, including 8 rows of slack at each end.
  const double anchor = style.verticalAnchor * kHeight;
  const double padding = 2 * (style.strokeWidth + style.shadowRadius + std::abs(style.shadowOffsetY));
  const int top = static_cast<int>(anchor - layout.height - 8);
  const int bottom = static_cast<int>(anchor + padding + 8);
  int outside = 0, inside = 0, highlighted = 0;
  const auto highlight = style.highlightColor.channels();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p = frame.at(x, y);
      // Judged by the brightest channel, so a dark stroke or shadow counts neither inside nor
      // outside; only lit caption pixels do.
      const bool marked = std::max({p[0], p[1], p[2]}) > 60;
      if (!marked) continue;
      (y < top || y > bottom ? outside : inside)++;
      // The tolerance of 40 a channel absorbs the colour shifts that yuv420p encoding and smoothed
      // glyph edges bring.
      if (std::abs(p[0] - highlight.r) < 40 && std::abs(p[1] - highlight.g) < 40 && std::abs(p[2] - highlight.b) < 40) {
        ++highlighted;
      }
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 500);
  EXPECT_GT(highlighted, 100);
}

TEST(CaptionBurn, BothPathsEndToEnd) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("caption-burn");
  struct Case {
    const char* name;
    std::vector<CaptionPhrase::Word> words;
    bool overlay;
  };
  // Both cases keep the first word lit from 0.2 to 0.9 s, so the frame taken at 0.5 s falls well
  // inside it. The flag at the end is the path expected: true for the overlay movie, false for the
  // subtitle script.
  const Case cases[] = {
      {"subtitles", {{0.2, 0.9, "hello", std::nullopt}, {0.9, 1.6, "world", std::nullopt}}, false},
      // The style's font lacks these characters, so plates are drawn with a fallback font.
      {"overlay", {{0.2, 0.9, "\u65E5\u672C", std::nullopt}, {0.9, 1.6, "world", std::nullopt}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = scratch.path() / c.name;
    std::filesystem::create_directories(folder);
    ClipComposition composition;
    composition.captions = ClipComposition::Captions{c.words, CaptionStyle::tiktokPop(), {}};
    // The size, the 30 frames a second and the 2.0 seconds match the clip that grab uses as its
    // input.
    const auto composed = CaptionBurner::composedPicture(composition, PictureSize{kWidth, kHeight}, {"bt709", false},
                                                         30, 2.0, "ffmpeg", folder);
    // The two paths exclude each other: either an overlay is returned or captions.ass is written
    // to the folder.
    EXPECT_EQ(composed.overlay.has_value(), c.overlay);
    EXPECT_EQ(std::filesystem::exists(folder / "captions.ass"), !c.overlay);
    // The phrases are built again from the same words and style, because the band check needs the
    // first phrase's layout to know where its block may lie.
    const auto phrases = CaptionBurner::checkedPhrases(c.words, CaptionStyle::tiktokPop(), {});
    const Frame frame = grab(composed, 0.5);
    expectCaptionBand(frame, CaptionStyle::tiktokPop(), phrases.front());
    // The kept frame is raw RGB without a header, so a viewer has to be told 1080 × 1920 and
    // rgb24.
    if (const char* keep = std::getenv("DEDAVA_KEEP_CAPTION_PLATES"); keep && std::string(keep) == "1") {
      testing::ScratchFolder kept("caption-burn-kept");
      std::filesystem::copy_file(kept.write("frame.rgb", frame.rgb),
                                 std::filesystem::temp_directory_path() / (std::string(c.name) + "-frame.rgb"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
}

// Plates of every kind, kept for a look with DEDAVA_KEEP_CAPTION_PLATES=1.
TEST(CaptionBurn, PlatesOfEveryKind) {
  testing::registerCaptionTestFonts();
  ScratchFolder scratch("caption-plates");
  // The first word contains a space, so one timed word here covers two written ones.
  const std::vector<CaptionPhrase::Word> words{{0, 0.5, "stroke and", std::nullopt}, {0.5, 1, "shadow", std::nullopt}};
  const CaptionPhrase phrase(words, std::nullopt, std::nullopt, std::nullopt);
  for (const CaptionStyle& style : {CaptionStyle::tiktokPop(), CaptionStyle::boldBlock(), CaptionStyle::neonBurst()}) {
    const auto plate = scratch.path() / (style.displayName + ".png");
    CaptionBurner::writeCaptionPlate(phrase, 1, style, {kWidth, kHeight}, 1.2, plate);
    EXPECT_GT(std::filesystem::file_size(plate), 1000u);
  }
  CaptionBurner::writeBlankCaptionPlate({kWidth, kHeight}, scratch.path() / "blank.png");
  EXPECT_GT(std::filesystem::file_size(scratch.path() / "blank.png"), 0u);
  // A plate drawn for a band holds exactly those rows of the whole plate.
  for (const CaptionStyle& style : {CaptionStyle::tiktokPop(), CaptionStyle::boldBlock()}) {
    SCOPED_TRACE(style.displayName);
    const auto whole = scratch.path() / "whole.png";
    const auto banded = scratch.path() / "band.png";
    const auto rows = CaptionBurner::writeCaptionPlate(phrase, 1, style, {kWidth, kHeight}, 1.2, whole);
    // The rows can be asked for without drawing, and that answer has to agree with what the
    // drawing reports.
    EXPECT_EQ(CaptionBurner::captionPlateRows(phrase, 1, style, {kWidth, kHeight}, 1.2).top, rows.top);
    // Rounds the top down to an even row and goes 10 further up, so a top of 1601 gives 1590. With
    // 3 more rows below, the band includes empty rows on both sides. It must stay inside the
    // picture, since the same numbers cut the whole plate's bytes.
    const CaptionBurner::PlateRows band{rows.top - rows.top % 2 - 10, rows.bottom + 3};
    CaptionBurner::writeCaptionPlate(phrase, 1, style, {kWidth, kHeight}, 1.2, banded, band);
    const std::string wholePixels = rgbaPixels(whole);
    const std::string bandPixels = rgbaPixels(banded);
    const std::size_t row = std::size_t(kWidth) * 4;
    // A row is 1080 * 4 = 4320 bytes, and the bottom row is exclusive. A wrong size stops the test
    // here, before the bytes are compared.
    ASSERT_EQ(bandPixels.size(), row * (band.bottom - band.top));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of pixels.
    EXPECT_TRUE(bandPixels == wholePixels.substr(row * band.top, bandPixels.size()));
    // Nothing is painted outside the rows.
    EXPECT_GE(wholePixels.find_first_not_of('\0'), row * rows.top);
    // A fully transparent pixel decodes to four zero bytes, so a byte other than zero from
    // rows.bottom on would be paint outside the reported rows.
    EXPECT_EQ(wholePixels.find_first_not_of('\0', row * rows.bottom), std::string::npos);
  }
  if (const char* keep = std::getenv("DEDAVA_KEEP_CAPTION_PLATES"); keep && std::string(keep) == "1") {
    std::filesystem::copy(scratch.path(), std::filesystem::temp_directory_path() / "caption-plates-kept",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace dedava

namespace dedava {
namespace {

// Every premultiplied pixel a plate can hold (alpha by row, colour by
// column) is stored as the same straight-alpha bytes cairo's own PNG writer
// stores.
TEST(CaptionBurn, PlatePixelsAreStoredAsCairoStoresThem) {
  testing::ScratchFolder scratch("caption-png");
  const auto reference = scratch.path() / "cairo.png";
  const auto ours = scratch.path() / "ours.png";
  CaptionBurner::writePNG({256, 256}, ours, "test plate", [&](cairo_t* context) {
    cairo_surface_t* surface = cairo_get_target(context);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards;
    // without them it may work from stale contents. The stride is in bytes, so it is added before
    // the cast to 32-bit pixels.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + alpha * stride);
      for (std::uint32_t x = 0; x < 256; ++x) {
        // Premultiplied colour may not exceed alpha, and all three channels keep to that. For
        // alpha 51 and x 100, red is 100 * 51 / 255 = 20, green is 140 % 52 = 36 and blue is 51 -
        // 20 = 31.
        const std::uint32_t c = x * alpha / 255;
        row[x] = (alpha << 24) | (c << 16) | (((c * 7) % (alpha + 1)) << 8) | (alpha - c);
      }
    }
    cairo_surface_mark_dirty(surface);
    // The reference is saved from the very surface that writePNG handed to this callback, so both
    // files start from the same pixels. A failed ASSERT leaves only the lambda, not the test.
    ASSERT_EQ(cairo_surface_write_to_png(surface, reference.c_str()), CAIRO_STATUS_SUCCESS);
  });
  const std::string expected = rgbaPixels(reference);
  ASSERT_EQ(expected.size(), std::size_t(256) * 256 * 4);
  EXPECT_TRUE(rgbaPixels(ours) == expected);
  // A file that cannot be made, a device that is never written as a plate
  // (it is no plain file of its folder), and a file that takes no bytes.
  const struct {
    std::filesystem::path target;
    std::string text;
    std::uint64_t sizeLimit;
  } failures[] = {
      {scratch.path() / "missing" / "plate.png", "Caption burn failed: Could not create test plate.", 0},
      {"/dev/full", "Caption burn failed: Could not create test plate.", 0},
      {scratch.path() / "full.png", "Caption burn failed: Could not write test plate.", 16},
  };
  for (const auto& failure : failures) {
    // One body serves the limited and the unlimited cases, so both also fail when no error is
    // thrown.
    const auto write = [&] {
      try {
        CaptionBurner::writePNG({4, 4}, failure.target, "test plate", [](cairo_t*) {});
        ADD_FAILURE() << "a plate was written to " << failure.target;
      } catch (const CaptionBurner::BurnError& error) {
        EXPECT_STREQ(error.what(), failure.text.c_str());
      }
    };
    if (failure.sizeLimit > 0) {
      dedava::testing::underFileSizeLimit(failure.sizeLimit, write);
    } else {
      write();
    }
  }
}

TEST(CaptionOverlayMovie, TimelineSnappingAndPopPlates) {
  testing::registerCaptionTestFonts();
  testing::ScratchFolder folder("caption-overlay");
  CaptionStyle still = CaptionStyle::minimalClean();
  still.fontFamily = "ZvTest-Bold";
  // One caption from 0.5 to 1.5 s on a 2 s timeline, so the list must fill half a second before it
  // and after it with the blank plate.
  const auto overlay = CaptionBurner::captionOverlayMovie({{0.5, 1.5, "HI", std::nullopt}}, still, {108, 192},
                                                          std::nullopt, {}, 2.0, 30, folder.path());
  EXPECT_EQ(overlay.movie, folder.path() / "captions.ffconcat");
  // The movie holds the caption band only, laid at an even row.
  const auto rows = CaptionBurner::writeCaptionPlate(CaptionPhrase({{0.5, 1.5, "HI", std::nullopt}}, std::nullopt,
                                                                   std::nullopt, std::nullopt),
                                                     std::nullopt, still, {108, 192}, 1, folder.path() / "hi.png");
  EXPECT_GT(rows.top, 0);
  EXPECT_LT(rows.bottom - rows.top, 96);
  // A top of 161 would become 160. With 4:2:0 video a chroma row spans two picture rows, so an
  // even top lines up with both.
  EXPECT_EQ(overlay.top, rows.top - rows.top % 2);
  // ffmpeg reads a still picture at 25 frames a second unless told otherwise, which makes it 40 ms
  // long; at 1000 it lasts 1 ms, fine enough for the durations listed.
  const std::string blank = "file '" + (folder.path() / "caption-blank.png").string() + "'\noption framerate 1000\n";
  const std::string plate = "file '" + (folder.path() / "caption-0.png").string() + "'\noption framerate 1000\n";
  // The durations add up to the full 2 s. The blank is named once more without a duration, because
  // the concat reader may not honour the duration of the last entry.
  EXPECT_EQ(testing::fileContents(folder.path() / "captions.ffconcat"),
            "ffconcat version 1.0\n" + blank + "duration 0.500000\n" + plate + "duration 1.000000\n" + blank +
                "duration 0.500000\n" + blank);
  const CaptionBurner::OverlayTimeline timeline{
      {{folder.path() / "caption-0.png", 0.5, 1.5}}, folder.path() / "caption-blank.png", 2.0};
  EXPECT_EQ(overlay.timeline, timeline);
  // The plates are band-sized.
  EXPECT_EQ(rgbaPixels(folder.path() / "caption-0.png").size(), std::size_t(108) * (rows.bottom - overlay.top) * 4);
  EXPECT_EQ(rgbaPixels(folder.path() / "caption-blank.png").size(), std::size_t(108) * (rows.bottom - overlay.top) * 4);

  // A state shown again is drawn once: the second phrase, equal to the
  // first, reuses its plate.
  const auto again = folder.path() / "again";
  // A folder of its own, so that plates from the first run cannot affect the check that
  // caption-1.png is absent.
  std::filesystem::create_directories(again);
  CaptionBurner::captionOverlayMovie({{0.2, 0.5, "HI", std::nullopt}, {1.4, 1.7, "HI", std::nullopt}}, still,
                                     {108, 192}, std::nullopt, {}, 2.0, 30, again);
  const std::string twice = testing::fileContents(again / "captions.ffconcat");
  const std::string first = "file '" + (again / "caption-0.png").string() + "'";
  ASSERT_NE(twice.find(first), std::string::npos) << twice;
  // Searching again from one past the first hit finds only a second mention of the same plate.
  EXPECT_NE(twice.find(first, twice.find(first) + 1), std::string::npos) << twice;
  EXPECT_FALSE(std::filesystem::exists(again / "caption-1.png"));

  // 1.0002 s lies on frame 30; the pop needs plates until it has settled.
  CaptionStyle popping = CaptionStyle::tiktokPop();
  popping.fontFamily = "ZvTest-Bold";
  // 1.0002 * 30 = 30.006, which snaps to frame 30, so the leading blank lasts exactly 1.000000.
  CaptionBurner::captionOverlayMovie({{1.0002, 1.2, "HI", std::nullopt}}, popping, {108, 192}, std::nullopt, {}, 2.0,
                                     30, folder.path());
  const std::string concat = testing::fileContents(folder.path() / "captions.ffconcat");
  // Starting the search at blank.size() skips the \"file '\" of the blank entry itself and stops
  // at the next one, so the part compared is the header and the first entry.
  EXPECT_EQ(concat.substr(0, concat.find("file '", blank.size())), "ffconcat version 1.0\n" + blank + "duration 1.000000\n");
  // The 90 ms pop spans 2.7 frames at 30 frames a second; three motion plates are expected, with
  // no fourth, and 0.033333 is the length of one frame.
  for (const char* name : {"caption-0-motion-1.png", "caption-0-motion-2.png", "caption-0-motion-3.png"}) {
    EXPECT_NE(concat.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(concat.find("caption-0-motion-4.png"), std::string::npos);
  EXPECT_NE(concat.find("duration 0.033333\n"), std::string::npos);

  // A cancelled run draws nothing more.
  std::stop_source stop;
  stop.request_stop();
  // The earlier runs left this plate behind. It has to go first, or its presence after the
  // cancelled call would say nothing.
  std::filesystem::remove(folder.path() / "caption-0.png");
  EXPECT_THROW(CaptionBurner::captionOverlayMovie({{0.5, 1.5, "HI", std::nullopt}}, still, {108, 192}, std::nullopt,
                                                  {}, 2.0, 30, folder.path(), stop.get_token()),
               CancelledError);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "caption-0.png"));
}

}  // namespace
}  // namespace dedava
