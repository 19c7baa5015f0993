// The text engine behind caption measurement and drawing. It resolves a
// style's font by its PostScript name through fontconfig (the built-in
// styles' names map to faces installed from Debian font packages), reads the
// font's line metrics with FreeType, measures text with HarfBuzz, and falls
// back to another installed font for each character the style's font lacks,
// so that measuring and drawing use the same faces. Safe to call from any
// thread; calls are serialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace dedava::CaptionText {

// The installed face standing in for a PostScript name the built-in styles
// use ("Helvetica-Bold" is drawn with "NimbusSans-Bold"); other names are
// looked up as they are.
std::string_view installedName(std::string_view postScriptName);

// Makes a font file known to this process's font lookup, beside the system's.
void addFontFile(const std::filesystem::path& file);

struct FontFace {
  std::filesystem::path file;
  int index = 0;  // face index inside the file
  std::string postScriptName;
  std::string fullName;  // the name caption scripts select the face by
  bool bold = false;
  bool operator==(const FontFace&) const = default;
};

// The face of a PostScript name. Throws BurnError exportFailed when no
// installed font has that name.
FontFace resolve(std::string_view postScriptName);

struct FontMetrics {
  std::int64_t unitsPerEm = 0;
  // usWinAscent and usWinDescent of the OS/2 table, when it has them.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> winAscentDescent;
  double ascent = 0;   // per point of size
  double descent = 0;  // per point of size, positive below the baseline
};

FontMetrics metrics(std::string_view postScriptName);

// The point size at which the font's full line is `layoutSize` high: from
// the OS/2 win metrics when usable, else the ascent and descent.
double pointSizeForLayout(const FontMetrics& metrics, double layoutSize);

// Whether the font itself has a glyph for every code point of the text
// (white space aside).
bool covers(std::string_view postScriptName, std::string_view text);

// One piece of a text set in one face: glyph ids and pen positions in
// pixels from the text's origin on the baseline.
struct GlyphRun {
  FontFace face;
  double pointSize = 0;
  std::vector<std::uint32_t> glyphs;
  std::vector<double> x;
  std::vector<double> y;
};

struct ShapedText {
  std::vector<GlyphRun> runs;
  double width = 0;  // typographic width, letter spacing included
};

// The text shaped with kerning in the font (characters it lacks in a
// fallback font), with `letterSpacing` pixels added after every character.
ShapedText shape(std::string_view postScriptName, double pointSize, std::string_view text, double letterSpacing);

inline double textWidth(std::string_view postScriptName, double pointSize, std::string_view text,
                        double letterSpacing) {
  return shape(postScriptName, pointSize, text, letterSpacing).width;
}

// Adds the outlines of a shaped run to the current path of a Cairo context,
// the run's origin at (x, y) on the baseline, y growing downwards.
void appendGlyphPath(cairo_t* context, const GlyphRun& run, double x, double y);

}  // namespace dedava::CaptionText
