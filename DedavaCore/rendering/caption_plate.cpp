/*
 * Draws one state of a caption, a phrase with or without a highlighted word, and stores it as a
 * transparent PNG. The work has two stages: the first lays out the lines, measures the text's
 * pixel box and works out which rows will be painted; the second paints background, shadow and
 * text from that result. Callers can ask for the rows alone, or have only a band of rows written.
 * Coordinates are pixels of the full picture throughout, and a band merely shifts the drawing.
 * Failures surface as BurnError.
 */
#include "rendering/caption_plate.h"

#include "foundation/held_folder.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_layout.h"
#include "rendering/caption_text_engine.h"

#include <cairo.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace dedava::CaptionBurner {

namespace {

using SurfacePointer = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPointer = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// At least one pixel, so that a size rounding to 0 still yields an image that can be written.
int side(double value) { return static_cast<int>(std::max(1.0, std::round(value))); }

SurfacePointer newSurface(int width, int height) {
  SurfacePointer surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
  // Cairo returns an error surface instead of null when creation fails, so the status has to be
  // asked for. A new image surface starts fully transparent.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw BurnError(BurnError::Kind::exportSessionUnavailable);
  }
  return surface;
}

void setColor(cairo_t* context, const CaptionStyle::RGBA& color, double alphaFactor = 1) {
  cairo_set_source_rgba(context, color.r, color.g, color.b, color.a * alphaFactor);
}

// One horizontal and one vertical box-blur pass over an alpha plane.
void boxBlur(std::vector<float>& plane, int width, int height, int radius) {
  std::vector<float> out(plane.size());
  const float norm = 1.0f / float(2 * radius + 1);
  for (int y = 0; y < height; ++y) {
    float sum = 0;
    // The first window is summed in full, with the edge pixel repeated beyond the border.
    // Afterwards the window slides by adding one pixel and dropping one, so the cost does not grow
    // with the radius. With radius 1 the row 0, 3, 0 becomes 1, 1, 1.
    for (int x = -radius; x <= radius; ++x) sum += plane[y * width + std::clamp(x, 0, width - 1)];
    for (int x = 0; x < width; ++x) {
      out[y * width + x] = sum * norm;
      sum += plane[y * width + std::min(x + radius + 1, width - 1)] - plane[y * width + std::max(x - radius, 0)];
    }
  }
  // The vertical pass reads `out` and writes back into `plane`, so the caller finds the result in
  // the buffer it passed.
  for (int x = 0; x < width; ++x) {
    float sum = 0;
    for (int y = -radius; y <= radius; ++y) sum += out[std::clamp(y, 0, height - 1) * width + x];
    for (int y = 0; y < height; ++y) {
      plane[y * width + x] = sum * norm;
      sum += out[std::min(y + radius + 1, height - 1) * width + x] - out[std::max(y - radius, 0) * width + x];
    }
  }
}

// The shadow of the finished text: its coverage blurred (three box passes,
// close to a Gaussian of half the blur radius) and tinted.
SurfacePointer shadowOf(cairo_surface_t* text, const CaptionStyle::RGBA& color, double alpha, double blur) {
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(text);
  const int width = cairo_image_surface_get_width(text);
  const int height = cairo_image_surface_get_height(text);
  const int stride = cairo_image_surface_get_stride(text);
  const unsigned char* pixels = cairo_image_surface_get_data(text);
  std::vector<float> plane(std::size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte, so reading whole
      // words works on either byte order.
      plane[y * width + x] = reinterpret_cast<const std::uint32_t*>(pixels + y * stride)[x] >> 24;
    }
  }
  // A blur of 10 gives a radius of 5, and the three passes together spread 15 pixels. Radius 0
  // skips the blur and leaves a sharp shadow.
  const int radius = static_cast<int>(std::round(blur / 2));
  for (int pass = 0; radius > 0 && pass < 3; ++pass) boxBlur(plane, width, height, radius);
  SurfacePointer shadow = newSurface(width, height);
  unsigned char* out = cairo_image_surface_get_data(shadow.get());
  const int outStride = cairo_image_surface_get_stride(shadow.get());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double a = std::clamp(plane[y * width + x] / 255.0 * alpha, 0.0, 1.0);
      // Cairo expects colours already multiplied by alpha. At a = 0.5 a full channel is stored as
      // 128, the same as the alpha byte; since c is held to 1, no channel can exceed its alpha.
      auto premultiplied = [&](double c) { return static_cast<std::uint32_t>(std::round(std::clamp(c, 0.0, 1.0) * a * 255)); };
      reinterpret_cast<std::uint32_t*>(out + y * outStride)[x] =
          (static_cast<std::uint32_t>(std::round(a * 255)) << 24) | (premultiplied(color.r) << 16) |
          (premultiplied(color.g) << 8) | premultiplied(color.b);
    }
  }
  // Tells cairo that the pixels were changed behind its back, before the surface is used as a
  // source.
  cairo_surface_mark_dirty(shadow.get());
  return shadow;
}

struct PlacedRun {
  // `x` counts from the start of the line; the line's own `x` is added when the glyphs are drawn.
  CaptionText::ShapedText shaped;
  bool active = false;
  double x = 0;
};

struct PlacedLine {
  std::vector<PlacedRun> pieces;  // separators and runs in order
  double width = 0;
  double ascent = 0;
  double descent = 0;
  double largestScale = 1;
  double baseline = 0;  // from the top
  double x = 0;
};

// Shapes each run and stacks the lines. Widths, ascents and descents include the enlarged active
// word, so a line can grow and its later words shift when the highlight moves. The line's `x` is
// left at 0 for plateDrawing to set.
std::vector<PlacedLine> placeLines(const CaptionTextLayout& layout, std::optional<std::size_t> active,
                                   const CaptionStyle& style, double scale, double activeScale, int height) {
  const double basePoint = style.fontPointSize(layout.fontSize);
  const auto metrics = CaptionText::metrics(style.fontFamily);
  std::vector<PlacedLine> lines;
  for (const CaptionLine& line : layout.lines) {
    PlacedLine placed;
    bool anyRun = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const CaptionTextRun& run = line[i];
      // A separator keeps the base size and is never marked active, even next to the highlighted
      // word. The one before a line's first run is dropped, so it does not push the line off
      // centre.
      if (i > 0 && !line[i].separator.empty()) {
        PlacedRun separator{CaptionText::shape(style.fontFamily, basePoint, run.separator, scale * style.tracking)};
        separator.x = placed.width;
        placed.width += separator.shaped.width;
        placed.pieces.push_back(std::move(separator));
      }
      const bool isActive = active && run.wordIndex == *active;
      const double runScale = isActive ? activeScale : 1;
      PlacedRun piece{CaptionText::shape(style.fontFamily, basePoint * runScale, run.text,
                                         runScale * scale * style.tracking),
                      isActive};
      piece.x = placed.width;
      placed.width += piece.shaped.width;
      placed.pieces.push_back(std::move(piece));
      placed.ascent = std::max(placed.ascent, metrics.ascent * basePoint * runScale);
      placed.descent = std::max(placed.descent, metrics.descent * basePoint * runScale);
      // The first run replaces the default of 1, so a line made up only of an active word shrunk
      // to 0.9 reports 0.9 and not 1.
      placed.largestScale = anyRun ? std::max(placed.largestScale, runScale) : runScale;
      anyRun = true;
    }
    lines.push_back(std::move(placed));
  }
  // From the bottom line up: each baseline sits its descent above the lines below.
  const double y0 = std::max(std::round((1 - style.verticalAnchor) * height), 12.0);
  double below = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    line->baseline = height - (y0 + line->descent + below);
    // With y0 = 384, height 1920, font size 60 and a descent of 15 the last baseline is at 1521
    // and the one above it at 1461. A word enlarged to 1.2 in the last line lifts the lines above
    // by 72 instead of 60.
    below += layout.fontSize * line->largestScale;
  }
  return lines;
}

// Called once per pass, first all strokes and then all fills, so that no word's outline covers the
// letters of its neighbour.
void drawText(cairo_t* context, const std::vector<PlacedLine>& lines, const CaptionStyle& style, double strokeWidth,
              bool stroke) {
  for (const PlacedLine& line : lines) {
    for (const PlacedRun& piece : line.pieces) {
      cairo_new_path(context);
      for (const auto& run : piece.shaped.runs) {
        CaptionText::appendGlyphPath(context, run, line.x + piece.x, line.baseline);
      }
      if (stroke) {
        setColor(context, style.strokeColor);
        // Cairo centres a stroke on the path, so half its width falls inside the letter, where the
        // fill covers it. A stroke width of 3 is drawn 6 wide and shows 3 pixels outside.
        cairo_set_line_width(context, 2 * strokeWidth);
        cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(context);
      } else {
        setColor(context, piece.active ? style.highlightColor : style.baseColor);
        cairo_fill(context);
      }
    }
  }
}

// The part of the picture the text layer needs: the outlines' extent grown by
// the stroke, a pixel of antialiasing and `margin`, kept inside the picture.
// Drawing the layer and its shadow there instead of over the whole picture
// gives the same pixels for a fraction of the work.
struct PixelBox {
  // The default, with zero width and height, means there is no text to draw.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

PixelBox textBox(const std::vector<PlacedLine>& lines, double strokeWidth, int margin, int width, int height) {
  // Unbounded, so that cairo keeps every glyph in the path.
  SurfacePointer probe(cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr), cairo_surface_destroy);
  ContextPointer context(cairo_create(probe.get()), cairo_destroy);
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) throw BurnError(BurnError::Kind::exportSessionUnavailable);
  cairo_new_path(context.get());
  for (const PlacedLine& line : lines) {
    for (const PlacedRun& piece : line.pieces) {
      for (const auto& run : piece.shaped.runs) {
        CaptionText::appendGlyphPath(context.get(), run, line.x + piece.x, line.baseline);
      }
    }
  }
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // These are the extents of the bare outlines; the stroke is not in them and has to be added
  // through `grow`.
  cairo_path_extents(context.get(), &x1, &y1, &x2, &y2);
  if (x2 <= x1 || y2 <= y1) return {};
  const double grow = strokeWidth + 2 + margin;
  // Rounded outwards: x1 = 100.4 with a stroke of 3 and a margin of 17 grows by 22 to 78.4 and
  // starts at 78. Text wholly outside the picture has both edges clamped to the same border, which
  // gives an empty box.
  const int left = std::clamp(static_cast<int>(std::floor(x1 - grow)), 0, width);
  const int top = std::clamp(static_cast<int>(std::floor(y1 - grow)), 0, height);
  const int right = std::clamp(static_cast<int>(std::ceil(x2 + grow)), 0, width);
  const int bottom = std::clamp(static_cast<int>(std::ceil(y2 + grow)), 0, height);
  return {left, top, right - left, bottom - top};
}


// How writing a PNG ended: written, its file or encoder could not be made, or
// the encoding or the file's writing failed.
enum class PNGWrite { written, notCreated, notWritten };

// Writes the picture as 8-bit RGBA PNG with straight alpha, the bytes
// cairo's own writer would store, but compressed for speed: a plate is read
// back once or twice within the minute and is mostly transparent rows, which
// the fastest deflate level packs nearly as well as the default.
PNGWrite writeStraightAlphaPNG(cairo_surface_t* surface, const std::filesystem::path& target) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  // One row buffer serves the whole picture. It is created ahead of setjmp, like the file, so a
  // jump out of libpng skips no destructor.
  std::vector<unsigned char> row(std::size_t(width) * 4);
  // Opened from its folder as the writer opens a file (a plain file only).
  int fd = -1;
  try {
    // O_TRUNC empties an existing target right away, so a later failure does not bring its old
    // content back. A bare file name is opened in the current folder.
    fd = HeldFolder::reach(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."))
             .openForWriting(target.filename().string(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } catch (const DurableFileError&) {
    return PNGWrite::notCreated;
  }
  // From here the stream owns the descriptor and closes it; only a failed fdopen leaves it to be
  // closed by hand.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(::fdopen(fd, "wb"), std::fclose);
  if (!file) {
    ::close(fd);
    return PNGWrite::notCreated;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return PNGWrite::notCreated;
  }
  // libpng reports its failures by jumping back here; nothing below owns
  // anything that needs a destructor run.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return PNGWrite::notWritten;
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, 1);
  // Rows are stored unfiltered, which saves the filtering work and leaves transparent rows as runs
  // of zero bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const auto* source = reinterpret_cast<const std::uint32_t*>(pixels + std::size_t(y) * stride);
    unsigned char* out = row.data();
    for (int x = 0; x < width; ++x, out += 4) {
      const std::uint32_t pixel = source[x];
      const std::uint32_t alpha = pixel >> 24;
      // Keeps the divisions below from dividing by zero. For other pixels half the alpha is added
      // to round: a stored red of 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
      if (alpha == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // Premultiplied to straight, rounded as cairo rounds.
      out[0] = static_cast<unsigned char>((((pixel >> 16) & 0xFF) * 255 + alpha / 2) / alpha);
      out[1] = static_cast<unsigned char>((((pixel >> 8) & 0xFF) * 255 + alpha / 2) / alpha);
      out[2] = static_cast<unsigned char>(((pixel & 0xFF) * 255 + alpha / 2) / alpha);
      out[3] = static_cast<unsigned char>(alpha);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The error flag must be read before the stream is closed. Closing flushes what is still
  // buffered, so its result counts as well, and release() keeps the pointer from closing the
  // stream twice.
  const bool written = !std::ferror(file.get());
  return std::fclose(file.release()) == 0 && written ? PNGWrite::written : PNGWrite::notWritten;
}

}  // namespace

// `draw` paints on a transparent surface of the rounded size. If it throws, the file has not been
// opened yet and an existing target is untouched. `label` only names the image in the error text.
void writePNG(const FFmpegTool::PictureSize& renderSize, const std::filesystem::path& target, const std::string& label,
              const std::function<void(cairo_t*)>& draw) {
  SurfacePointer surface = newSurface(side(renderSize.width), side(renderSize.height));
  ContextPointer context(cairo_create(surface.get()), cairo_destroy);
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) throw BurnError(BurnError::Kind::exportSessionUnavailable);
  draw(context.get());
  cairo_surface_flush(surface.get());
  switch (writeStraightAlphaPNG(surface.get(), target)) {
    case PNGWrite::written: return;
    case PNGWrite::notCreated: throw BurnError::exportFailed("Could not create " + label + ".");
    case PNGWrite::notWritten: throw BurnError::exportFailed("Could not write " + label + ".");
  }
}

void writeBlankCaptionPlate(const FFmpegTool::PictureSize& renderSize, const std::filesystem::path& target) {
  writePNG(renderSize, target, "blank caption overlay image", [](cairo_t*) {});
}

namespace {

// One caption state laid out: its lines, the box of its text layer and the
// rows it paints.
struct PlateDrawing {
  std::vector<PlacedLine> lines;
  CaptionStyle style;
  // Holds captionScale of the full picture, so that draw() scales its boxes and the shadow offset
  // as the measuring did, also when only a band is written.
  double p = 1;
  double strokeWidth = 0;
  double blur = 0;
  PixelBox box;
  // In rows of the full picture; `bottom` is exclusive, and 0, 0 stands for nothing painted.
  PlateRows rows;
};

// Does all the measuring and none of the painting. The order counts: the lines need their `x`
// before textBox can measure them, and the box has to be known before the rows.
PlateDrawing plateDrawing(const CaptionPhrase& phrase, std::optional<std::size_t> activeWordIndex,
                          const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize, double activeWordScale) {
  const auto layout = captionLayout(phrase, style, renderSize);
  if (!layout.fits) throw BurnError(BurnError::Kind::captionTextDoesNotFit);
  PlateDrawing d;
  d.style = style;
  d.p = captionScale(renderSize);
  const int width = side(renderSize.width);
  const int height = side(renderSize.height);
  d.lines = placeLines(layout, activeWordIndex, style, d.p, activeWordScale, height);
  for (PlacedLine& line : d.lines) line.x = (width - line.width) / 2;
  d.strokeWidth = std::max(0.0, std::round(d.p * style.strokeWidth));
  // The text goes into a layer of its own so the shadow is cast once by the
  // finished text. The layer covers the text's box with room for the
  // shadow's three blur passes, past which the blur leaves nothing.
  d.blur = std::max(0.0, d.p * style.shadowRadius);
  // A blur of 10 gives a margin of 17. The blur repeats edge pixels, so the layer needs a
  // transparent rim or the shadow would smear along its border. Without a shadow no margin is
  // needed.
  const int blurReach = style.shadowOpacity > 0 ? 3 * static_cast<int>(std::round(d.blur / 2)) + 2 : 0;
  d.box = textBox(d.lines, d.strokeWidth, blurReach, width, height);
  // A pixel more each way for antialiased edges and a shadow placed between rows.
  PlateRows rows{height, 0};
  auto painted = [&](double top, double bottom) {
    // Starting from an inverted range, each call widens it: painting from 100.3 to 150.2 gives the
    // rows 99 up to but not including 152.
    rows.top = std::clamp(std::min(rows.top, static_cast<int>(std::floor(top)) - 1), 0, height);
    rows.bottom = std::clamp(std::max(rows.bottom, static_cast<int>(std::ceil(bottom)) + 1), 0, height);
  };
  if (style.backgroundColor) {
    // Must stay the same formula as in draw(), or the reported rows would no longer cover the
    // background boxes.
    const double grow = std::max(std::round(d.p * std::max(style.strokeWidth, 12.0)), 1.0);
    for (const PlacedLine& line : d.lines) {
      painted(line.baseline - line.ascent - grow, line.baseline + line.descent + grow);
    }
  }
  if (d.box.width > 0 && d.box.height > 0) {
    painted(d.box.y, d.box.y + d.box.height);
    const double offset = d.p * style.shadowOffsetY;
    // The shadow is the same box moved vertically, so the rows must cover both positions.
    if (style.shadowOpacity > 0) painted(d.box.y + offset, d.box.y + d.box.height + offset);
  }
  d.rows = rows.bottom <= rows.top ? PlateRows{0, 0} : rows;
  return d;
}

void draw(const PlateDrawing& d, cairo_t* context) {
  const CaptionStyle& style = d.style;
  if (style.backgroundColor) {
    const double grow = std::max(std::round(d.p * std::max(style.strokeWidth, 12.0)), 1.0);
    // The boxes go straight onto the target, before the text layer, so they lie beneath both
    // shadow and text.
    setColor(context, *style.backgroundColor);
    for (const PlacedLine& line : d.lines) {
      cairo_rectangle(context, line.x - grow, line.baseline - line.ascent - grow, line.width + 2 * grow,
                      line.ascent + line.descent + 2 * grow);
      cairo_fill(context);
    }
  }
  const PixelBox& box = d.box;
  // Without visible glyphs only the backgrounds are painted.
  if (box.width <= 0 || box.height <= 0) return;
  SurfacePointer text = newSurface(box.width, box.height);
  ContextPointer textContext(cairo_create(text.get()), cairo_destroy);
  // Lets drawText work in full-picture coordinates while the layer holds just the box.
  cairo_translate(textContext.get(), -box.x, -box.y);
  if (d.strokeWidth > 0) drawText(textContext.get(), d.lines, style, d.strokeWidth, true);
  drawText(textContext.get(), d.lines, style, d.strokeWidth, false);
  if (style.shadowOpacity > 0) {
    // The shadow is made from the finished layer, outline included, and painted before the text so
    // that it lies behind it.
    auto shadow = shadowOf(text.get(), style.shadowColor, style.shadowColor.a * style.shadowOpacity, d.blur);
    cairo_set_source_surface(context, shadow.get(), box.x, box.y + d.p * style.shadowOffsetY);
    cairo_paint(context);
  }
  cairo_set_source_surface(context, text.get(), box.x, box.y);
  cairo_paint(context);
}

}  // namespace

// Runs the same layout and measuring as writeCaptionPlate, so for equal arguments both report the
// same rows and both throw when the text does not fit.
PlateRows captionPlateRows(const CaptionPhrase& phrase, std::optional<std::size_t> activeWordIndex,
                           const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize,
                           double activeWordScale) {
  return plateDrawing(phrase, activeWordIndex, style, renderSize, activeWordScale).rows;
}

PlateRows writeCaptionPlate(const CaptionPhrase& phrase, std::optional<std::size_t> activeWordIndex,
                       const CaptionStyle& style, const FFmpegTool::PictureSize& renderSize, double activeWordScale,
                       const std::filesystem::path& target, const std::optional<PlateRows>& band) {
  const PlateDrawing drawing = plateDrawing(phrase, activeWordIndex, style, renderSize, activeWordScale);
  if (!band) {
    writePNG(renderSize, target, "caption overlay image", [&](cairo_t* context) { draw(drawing, context); });
    return drawing.rows;
  }
  // Only the image is reduced to the band, to no less than one row; the layout above was made for
  // the full picture, so sizes and positions do not change.
  const FFmpegTool::PictureSize bandSize{renderSize.width, double(std::max(band->bottom - band->top, 1))};
  writePNG(bandSize, target, "caption overlay image", [&](cairo_t* context) {
    // With a band from 1400 to 1600 the image is 200 rows high and picture row 1450 lands on its
    // row 50. Whatever lies outside the band is cut off.
    cairo_translate(context, 0, -band->top);
    draw(drawing, context);
  });
  // Still counted in the full picture, not from the band's top.
  return drawing.rows;
}

}  // namespace dedava::CaptionBurner
