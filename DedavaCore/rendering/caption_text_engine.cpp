/*
 * Turns a PostScript font name and a text into positioned glyphs, and those glyphs into Cairo
 * outlines. One process-wide engine holds the FreeType library and the caches for names, opened
 * faces and fallback fonts. Functions that touch it take its lock first and then call the helpers
 * of the unnamed namespace, which expect the lock to be held. A name is resolved to a file and
 * face index, the face is opened once, and both measuring and drawing reach it by that same file
 * and index. Adding a font file empties the name and fallback caches but leaves opened faces
 * alone.
 */
#include "rendering/caption_text_engine.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "rendering/caption_burn_error.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb.h>
#include <cairo-ft.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace dedava::CaptionText {

namespace {

using CaptionBurner::BurnError;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStandIns{{
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Avenir-Heavy", "Lato-Heavy"},
    {"AvenirNextCondensed-Heavy", "OpenSans-CondensedBold"},
    {"AvenirNext-Medium", "Lato-Medium"},
}};

struct LoadedFace {
  FontFace face;
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  cairo_font_face_t* cairo = nullptr;  // made when first drawn
};

// Everything the engine keeps for the life of the process: fonts are few and
// small, so faces once opened stay open.
struct Engine {
  // Guards the caches and the use of the FreeType faces in them. It is not recursive, so code that
  // already holds it calls resolveLocked, not resolve.
  std::mutex mutex;
  // Null when FreeType could not start; load then throws for a face that is not yet open.
  FT_Library library = nullptr;
  std::map<std::string, FontFace, std::less<>> byName;
  std::map<std::pair<std::string, int>, std::unique_ptr<LoadedFace>> loaded;
  // An entry without a face records that no usable font has the character, which saves a repeated
  // search.
  std::map<char32_t, std::optional<FontFace>> fallbacks;

  Engine() {
    FcInit();
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
};

// The local static is initialised once even when several threads arrive together.
Engine& engine() {
  static Engine* instance = new Engine();  // never destroyed: faces are used until exit
  return *instance;
}

// Goes by the last extension only, ignoring case: "A.TTF" passes, while "a.pcf.gz" counts as ".gz"
// and is rejected.
bool isOutlineFontFile(const std::filesystem::path& file) {
  const std::string extension = asciiLowercased(file.extension().string());
  return extension == ".otf" || extension == ".ttf" || extension == ".ttc" || extension == ".otc";
}

// The first Microsoft record with the name id wins at once; the first non-empty Macintosh record
// is only remembered in case no Microsoft one follows, and its bytes are copied unconverted. The
// result is empty when the font has neither.
std::string sfntName(FT_Face face, FT_UShort nameID) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::string latin;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameID) continue;
    if (name.platform_id == TT_PLATFORM_MICROSOFT) {
      std::u32string text;  // UTF-16 big-endian, surrogates joined
      for (FT_UInt at = 0; at + 1 < name.string_len; at += 2) {
        char32_t unit = (char32_t(name.string[at]) << 8) | name.string[at + 1];
        // A high surrogate is joined only if two more bytes follow. For D83D DE00 the sum is
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of 2 then keeps the loop from
        // reading the second half as a character.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < name.string_len) {
          char32_t low = (char32_t(name.string[at + 2]) << 8) | name.string[at + 3];
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          at += 2;
        }
        text += unit;
      }
      return unicode_text::utf8(text);
    }
    if (latin.empty() && name.platform_id == TT_PLATFORM_MACINTOSH) {
      latin.assign(reinterpret_cast<const char*>(name.string), name.string_len);
    }
  }
  return latin;
}

// Opens a face once; the caller holds the engine's lock.
LoadedFace& load(Engine& e, const std::filesystem::path& file, int index) {
  // The index belongs to the key because one collection file holds several faces.
  auto key = std::make_pair(file.string(), index);
  if (auto found = e.loaded.find(key); found != e.loaded.end()) return *found->second;
  auto loaded = std::make_unique<LoadedFace>();
  // Throwing here happens before anything is stored, so a later call tries the file again.
  if (!e.library || FT_New_Face(e.library, file.c_str(), index, &loaded->ft) != 0) {
    throw BurnError::exportFailed("The caption font file " + file.filename().string() + " could not be read.");
  }
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  loaded->hb = hb_font_create(face);
  // HarfBuzz objects are reference counted: the font keeps its face and the face its blob, so only
  // the local references are given up.
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  loaded->face.file = file;
  loaded->face.index = index;
  if (const char* name = FT_Get_Postscript_Name(loaded->ft)) loaded->face.postScriptName = name;
  loaded->face.fullName = sfntName(loaded->ft, TT_NAME_ID_FULL_NAME);
  if (loaded->face.fullName.empty() && loaded->ft->family_name) loaded->face.fullName = loaded->ft->family_name;
  loaded->face.bold = (loaded->ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  // The map owns the face through a pointer and nothing is ever erased from it, so the returned
  // reference stays valid while further faces are opened.
  return *e.loaded.emplace(key, std::move(loaded)).first->second;
}

bool hasGlyph(LoadedFace& face, char32_t scalar) { return FT_Get_Char_Index(face.ft, scalar) != 0; }

// The first outline font of a fontconfig set that `accepts`, opened; none
// when no font of the set is accepted. The set is destroyed.
std::optional<FontFace> firstOutlineFont(Engine& e, FcFontSet* set, const std::function<bool(LoadedFace&)>& accepts) {
  std::optional<FontFace> result;
  for (int i = 0; set && i < set->nfont && !result; ++i) {
    FcChar8* file = nullptr;
    int index = 0;
    // The path string belongs to the pattern, so it must be used before the set is destroyed.
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    if (!isOutlineFontFile(reinterpret_cast<const char*>(file))) continue;
    LoadedFace& candidate = load(e, reinterpret_cast<const char*>(file), index);
    if (accepts(candidate)) result = candidate.face;
  }
  if (set) FcFontSetDestroy(set);
  return result;
}

// The outline font files fontconfig lists for a PostScript name.
std::optional<FontFace> lookUp(Engine& e, std::string_view postScriptName) {
  const std::string name(postScriptName);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Limits what the listed patterns carry to the two values firstOutlineFont reads.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  auto result = firstOutlineFont(e, FcFontList(nullptr, pattern, objects), [](LoadedFace&) { return true; });
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return result;
}

FontFace resolveLocked(Engine& e, std::string_view postScriptName) {
  if (auto found = e.byName.find(postScriptName); found != e.byName.end()) return found->second;
  auto face = lookUp(e, installedName(postScriptName));
  if (!face) {
    throw BurnError::exportFailed("The caption font " + std::string(postScriptName) + " is not installed.");
  }
  e.byName.emplace(std::string(postScriptName), *face);
  return *face;
}

// Another installed face that draws the character, the same for every
// caller; none when no installed font has it.
std::optional<FontFace> fallbackFor(Engine& e, char32_t scalar) {
  if (auto found = e.fallbacks.find(scalar); found != e.fallbacks.end()) return found->second;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* charset = FcCharSetCreate();
  FcCharSetAddChar(charset, scalar);
  FcPatternAddCharSet(pattern, FC_CHARSET, charset);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Fontconfig expects both substitutions on a pattern before it is sorted against the installed
  // fonts.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Sorting ranks fonts by closeness to the pattern, and the requested character is only a
  // preference there. The glyph check on the opened face decides, so the closest font that really
  // has the character is taken.
  auto chosen = firstOutlineFont(e, FcFontSort(nullptr, pattern, FcTrue, nullptr, &result),
                                 [&](LoadedFace& candidate) { return hasGlyph(candidate, scalar); });
  FcCharSetDestroy(charset);
  FcPatternDestroy(pattern);
  e.fallbacks.emplace(scalar, chosen);
  return chosen;
}

// Appends one face's piece of text, shaped, to the result.
void shapePiece(LoadedFace& face, double pointSize, const std::u32string& piece, double letterSpacing,
                ShapedText& result) {
  hb_buffer_t* buffer = hb_buffer_create();
  // The cluster value is the character's index in the piece; the spacing step below uses it to
  // tell which glyphs belong together.
  for (std::size_t i = 0; i < piece.size(); ++i) hb_buffer_add(buffer, piece[i], static_cast<unsigned>(i));
  hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
  hb_buffer_guess_segment_properties(buffer);
  // Replaces the guessed direction, so that each piece runs left to right like the sequence of
  // pieces itself.
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_shape(face.hb, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, &count);
  // The HarfBuzz font keeps its default scale of units per em, so positions arrive in font units.
  // At 1000 units per em and size 50 a unit is 0.05 pixels, and an advance of 600 becomes 30.
  const double perUnit = pointSize / std::max<double>(face.ft->units_per_EM, 1);
  GlyphRun run;
  run.face = face.face;
  run.pointSize = pointSize;
  // The width so far doubles as the pen position, so a piece continues where the previous one
  // ended. Glyphs with clusters 0, 0, 1 and a spacing of 4 get it after the second and third
  // glyph, 8 in all; the last character of the text is followed by spacing too.
  for (unsigned i = 0; i < count; ++i) {
    run.glyphs.push_back(info[i].codepoint);
    run.x.push_back(result.width + position[i].x_offset * perUnit);
    // HarfBuzz counts y upwards, the run downwards.
    run.y.push_back(-position[i].y_offset * perUnit);
    result.width += position[i].x_advance * perUnit;
    // Letter spacing follows every character, after its last glyph.
    if (i + 1 == count || info[i + 1].cluster != info[i].cluster) result.width += letterSpacing;
  }
  hb_buffer_destroy(buffer);
  if (!run.glyphs.empty()) result.runs.push_back(std::move(run));
}

}  // namespace

std::string_view installedName(std::string_view postScriptName) {
  for (const auto& [name, installed] : kStandIns) {
    if (name == postScriptName) return installed;
  }
  return postScriptName;
}

void addFontFile(const std::filesystem::path& file) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()));
  // A name or character answered earlier could now resolve to the new file. Opened faces are keyed
  // by file and index and stay valid.
  e.byName.clear();
  e.fallbacks.clear();
}

FontFace resolve(std::string_view postScriptName) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  return resolveLocked(e, postScriptName);
}

FontMetrics metrics(std::string_view postScriptName) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  const FontFace face = resolveLocked(e, postScriptName);
  LoadedFace& loaded = load(e, face.file, face.index);
  FontMetrics result;
  result.unitsPerEm = loaded.ft->units_per_EM;
  FT_ULong length = 0;
  // With a null buffer FreeType only reports the table's length. At least 78 bytes are needed
  // because the second value read below occupies bytes 76 and 77.
  if (FT_Load_Sfnt_Table(loaded.ft, TTAG_OS2, 0, nullptr, &length) == 0 && length >= 78) {
    std::vector<FT_Byte> table(length);
    if (FT_Load_Sfnt_Table(loaded.ft, TTAG_OS2, 0, table.data(), &length) == 0) {
      // Font tables are big-endian: bytes 04 1A give 1050.
      auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>((table[at] << 8) | table[at + 1]); };
      result.winAscentDescent = std::make_pair(u16(74), u16(76));
    }
  }
  const double units = std::max<double>(result.unitsPerEm, 1);
  result.ascent = loaded.ft->ascender / units;
  // FreeType's descender is normally negative below the baseline: -200 of 1000 units becomes 0.2.
  result.descent = -loaded.ft->descender / units;
  return result;
}

double pointSizeForLayout(const FontMetrics& metrics, double layoutSize) {
  if (metrics.winAscentDescent) {
    // With 1000 units per em, win values 950 and 250 and a layout size of 60, the result is 60 *
    // 1000 / 1200 = 50.
    const double sum = double(metrics.winAscentDescent->first) + metrics.winAscentDescent->second;
    if (sum != 0 && metrics.unitsPerEm != 0) return layoutSize * double(metrics.unitsPerEm) / sum;
  }
  // An ascent of 0.9 and descent of 0.3 make a 72-pixel line at size 60, so 60 * 60 / 72 = 50. A
  // line height that is not positive returns the layout size unchanged.
  const double line = (metrics.ascent + metrics.descent) * layoutSize;
  return line > 0 ? layoutSize * layoutSize / line : layoutSize;
}

bool covers(std::string_view postScriptName, std::string_view text) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  const FontFace face = resolveLocked(e, postScriptName);
  LoadedFace& loaded = load(e, face.file, face.index);
  // Fallback fonts are not consulted, and an empty or all-white text counts as covered.
  for (char32_t scalar : unicode_text::scalars(text)) {
    if (unicode_text::isWhitespace(scalar)) continue;
    if (!hasGlyph(loaded, scalar)) return false;
  }
  return true;
}

ShapedText shape(std::string_view postScriptName, double pointSize, std::string_view text, double letterSpacing) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  const FontFace primary = resolveLocked(e, postScriptName);
  LoadedFace* primaryFace = &load(e, primary.file, primary.index);
  ShapedText result;
  LoadedFace* current = nullptr;
  std::u32string piece;
  // Cuts the text wherever the face changes. If the font lacks only the star in "Hi ★!", the
  // pieces are "Hi ", the star and "!", giving three runs. Kerning cannot reach across such a cut,
  // since each piece is shaped alone.
  for (char32_t scalar : unicode_text::scalars(text)) {
    LoadedFace* face = primaryFace;
    // White space stays in the style's font even without a glyph, so it causes no cut by itself. A
    // character no font has also stays there and is drawn as the missing glyph.
    if (!hasGlyph(*primaryFace, scalar) && !unicode_text::isWhitespace(scalar)) {
      if (auto fallback = fallbackFor(e, scalar)) face = &load(e, fallback->file, fallback->index);
    }
    if (face != current && !piece.empty()) {
      shapePiece(*current, pointSize, piece, letterSpacing, result);
      piece.clear();
    }
    current = face;
    piece += scalar;
  }
  // The loop shapes a piece only when the face changes, so the last one is still waiting. Empty
  // text leaves no runs and a width of 0.
  if (!piece.empty()) shapePiece(*current, pointSize, piece, letterSpacing, result);
  return result;
}

void appendGlyphPath(cairo_t* context, const GlyphRun& run, double x, double y) {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  LoadedFace& face = load(e, run.face.file, run.face.index);
  // The Cairo face borrows the FreeType face, which must therefore stay open as long as Cairo may
  // use it. Hinting is off so that outlines keep the unhinted proportions the advances were
  // computed from.
  if (!face.cairo) face.cairo = cairo_ft_font_face_create_for_ft_face(face.ft, FT_LOAD_NO_HINTING);
  cairo_set_font_face(context, face.cairo);
  cairo_set_font_size(context, run.pointSize);
  std::vector<cairo_glyph_t> glyphs(run.glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = {run.glyphs[i], x + run.x[i], y + run.y[i]};
  cairo_glyph_path(context, glyphs.data(), static_cast<int>(glyphs.size()));
}

}  // namespace dedava::CaptionText
