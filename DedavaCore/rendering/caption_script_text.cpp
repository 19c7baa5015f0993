/*
 * Turns caption timing, colours and file paths into text that libass and ffmpeg parse, and picks
 * the burn path from what the ffmpeg program offers. The filter list is fetched first and handed
 * to the backend choice, which needs either a subtitles or an overlay filter. The libass path then
 * uses the colour, time, motion and escaping helpers, while the overlay path needs the concat
 * timeline. The helpers hold no state; the one thing shared between calls is a mutex-guarded list
 * of filter answers.
 */
#include "rendering/caption_script_text.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_tool.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_text_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace dedava::CaptionBurner {

using namespace unicode_text;

namespace {

std::string hexByte(int value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Half the span in milliseconds, at least 30 and at most 90.
std::int64_t transitionMilliseconds(double segmentDuration) {
  // The factor 500 is half of 1000 ms, so 0.1 s gives 50 and a full second gives 500, cut to 90.
  // NaN is caught before the clamp because converting it to an integer is undefined.
  double milliseconds = std::round(segmentDuration * 500);
  if (std::isnan(milliseconds)) return 30;
  return static_cast<std::int64_t>(std::clamp(milliseconds, 30.0, 90.0));
}

// The floor keeps a scale of zero or less at 1 percent, the same lower limit as
// HighlightMotion::scale.
std::string percent(double scale) { return formatFixed(std::max(scale, 0.01) * 100, 0); }

bool isUsableRate(double framesPerSecond) { return std::isfinite(framesPerSecond) && framesPerSecond > 0; }

}  // namespace

// ASS stores colours blue first and counts alpha as transparency. Opaque {1, 0.85, 0.15} has
// channels 255, 217 and 38, which gives "&H0026D9FF".
std::string assColor(const CaptionStyle::RGBA& color) {
  const auto c = color.channels();
  return "&H" + hexByte(c.inverseAlpha) + hexByte(c.b) + hexByte(c.g) + hexByte(c.r);
}

std::string assColorOverride(const CaptionStyle::RGBA& color) {
  const auto c = color.channels();
  return "\\1c&H" + hexByte(c.b) + hexByte(c.g) + hexByte(c.r) + "&\\1a&H" + hexByte(c.inverseAlpha) + "&";
}

std::string assTime(double seconds) {
  // NaN fails the comparison and becomes 0, and the cap keeps the conversion to a 64-bit integer
  // in range.
  const double clamped = seconds > 0 ? std::min(seconds, 1e9) : 0.0;
  // The small addition stops a product just under a whole number from losing a centisecond: 0.29 *
  // 100 can come out slightly below 29. For 3661.5 s, c is 366150 and the text is "1:01:01.50".
  const auto c = static_cast<std::int64_t>(std::floor(clamped * 100 + 1e-6));
  return formatInteger(c / 360000) + ":" + formatZeroPadded((c / 6000) % 60, 2) + ":" +
         formatZeroPadded((c / 100) % 60, 2) + "." + formatZeroPadded(c % 100, 2);
}

std::string assMotionOverride(const CaptionStyle::HighlightMotion& motion, double segmentDuration) {
  if (motion.kind == CaptionStyle::HighlightMotion::Kind::none) return {};
  const std::string a = percent(motion.from);
  const std::string b = percent(motion.to);
  // The start scale is set outright and \t then animates to the end scale. A pop from 0.94 to 1.05
  // over 0.1 s gives "\fscx94\fscy94\t(0,50,\fscx105\fscy105)".
  return "\\fscx" + a + "\\fscy" + a + "\\t(0," + formatInteger(transitionMilliseconds(segmentDuration)) +
         ",\\fscx" + b + "\\fscy" + b + ")";
}

std::string escape(std::string_view text, std::u32string_view specials) {
  std::u32string result;
  for (char32_t scalar : scalars(text)) {
    if (specials.find(scalar) != std::u32string_view::npos) result += U'\\';
    result += scalar;
  }
  return utf8(result);
}

std::string assEscapedText(std::string_view text) {
  std::string result;
  // Going byte by byte cannot split a character, since every byte of a multi-byte UTF-8 sequence
  // is 0x80 or above and matches no case.
  for (char byte : text) {
    switch (byte) {
      case '\\': result += "\\\u2060"; break;
      case '{': result += "\\{"; break;
      case '}': result += "\\}"; break;
      case '\n': result += "\\N"; break;
      default: result += byte;
    }
  }
  return std::string(trimmedWhitespace(result));
}

std::string filterArgument(const std::filesystem::path& path) {
  // The inner pass must be the option level, because ffmpeg strips the graph level first. "a:b"
  // becomes "a\:b" and then "a\\:b", so one backslash is left to shield the colon from the option
  // parser.
  return escape(escape(path.string(), U"\\':= "), U"\\'[],;");
}

std::string subtitlesFilter(const std::filesystem::path& script, const std::filesystem::path& fontFolder) {
  return "subtitles=" + filterArgument(script) + ":fontsdir=" + filterArgument(fontFolder);
}

std::string frameRateExpression(double framesPerSecond) {
  const double r = isUsableRate(framesPerSecond) ? std::min(framesPerSecond, 240.0) : 30.0;
  if (std::abs(r - std::round(r)) < 1e-6) return formatInteger(std::llround(r));
  // An NTSC rate is a whole rate divided by 1.001. For 29.97, m is 30 and 30 / 1.001 differs by
  // about 0.00003, giving "30000/1001"; 12.5 matches no such rate and becomes "12.500000".
  const double m = std::round(r * 1.001);
  if (std::abs(r - m / 1.001) < 1e-4) return formatInteger(static_cast<std::int64_t>(m) * 1000) + "/1001";
  return formatFixed(r, 6);
}

void writeCaptionConcat(const std::vector<OverlaySegment>& segments, const std::filesystem::path& blankURL,
                        double outputDuration, const std::filesystem::path& target, double from) {
  std::string script = "ffconcat version 1.0\n";
  auto entry = [&](const std::filesystem::path& file, std::optional<double> duration) {
    const std::string path = file.string();
    if (path.find_first_of("\n\r") != std::string::npos) {
      throw BurnError::exportFailed("A caption image path holds a line break, which the overlay timeline cannot "
                                    "carry.");
    }
    std::string quoted;
    // Nothing can be escaped inside single quotes, so an apostrophe closes the quote, is written
    // escaped and opens it again.
    for (char byte : path) quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    script += "file '" + quoted + "'\noption framerate 1000\n";
    if (duration) script += "duration " + formatFixed(*duration, 6) + "\n";
  };
  // The stable sort keeps segments with equal starts in the caller's order, so the earlier one is
  // shown first.
  std::vector<OverlaySegment> ordered = segments;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const OverlaySegment& a, const OverlaySegment& b) { return a.start < b.start; });
  // The cursor is the time up to which the script is filled. It never moves back, so the entries'
  // durations add up to clip time.
  double cursor = 0;
  from = std::min(from, outputDuration);
  if (from > 0) {
    entry(blankURL, from);
    cursor = from;
  }
  for (const OverlaySegment& segment : ordered) {
    // A segment already covered is dropped, and one partly covered shows only its remainder: after
    // 1 to 2 s, a segment from 1.5 to 3 s plays from 2 to 3 s.
    if (segment.end <= cursor) continue;
    if (cursor < segment.start) {
      entry(blankURL, segment.start - cursor);
      cursor = segment.start;
    }
    // A segment that ends at or before its own start gets no plate, though the blank gap up to its
    // start stays.
    if (segment.end - cursor > 0) {
      entry(segment.imageURL, segment.end - cursor);
      cursor = segment.end;
    }
  }
  if (outputDuration > cursor) entry(blankURL, outputDuration - cursor);
  // This entry has no duration of its own; it follows the last timed entry so that entry's
  // duration has a successor to take effect against.
  entry(blankURL, std::nullopt);
  DurableFile::write(script, target);
}

namespace {

// An ffmpeg file as it was when its filters were listed.
struct ListedProgram {
  std::string path;
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  // Empty until the query has succeeded; the other fields alone decide whether an entry still
  // matches.
  std::string filters;
};

// The same program file lists the same filters, and starting it to ask takes
// about a quarter of a second, so every export after the first of a session
// reuses the answer. A program that is replaced (another time or size) or
// named without a folder is asked again.
std::optional<ListedProgram> programFile(const std::string& ffmpeg) {
  const std::filesystem::path path(ffmpeg);
  // A bare name is looked up by the system when it is run, so there is no known file whose time
  // and size could be compared.
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return ListedProgram{ffmpeg, modified, size, {}};
}

// Guards the list below and is held only for lookups and updates, not while ffmpeg runs.
std::mutex listedLock;
std::vector<ListedProgram>& listedPrograms() {
  static std::vector<ListedProgram> listed;
  return listed;
}

}  // namespace

std::string filterList(const std::string& ffmpeg, const std::stop_token& stopToken) {
  // The file's time and size are taken before the run. If the program is replaced meanwhile, the
  // stored entry fails to match next time and ffmpeg is asked again.
  std::optional<ListedProgram> program = programFile(ffmpeg);
  auto same = [&](const ListedProgram& known) {
    return known.path == program->path && known.modified == program->modified && known.size == program->size;
  };
  if (program) {
    std::lock_guard guard(listedLock);
    for (const ListedProgram& known : listedPrograms()) {
      if (same(known)) return known.filters;
    }
  }
  const auto result = FFmpegTool::run(ffmpeg, {"-hide_banner", "-filters"}, true, stopToken);
  if (result.status != 0) {
    throw BurnError::exportFailed("ffmpeg filter query failed." + FFmpegError::suffix(result.stderrTail));
  }
  if (!isValidUtf8(result.standardOutput)) {
    throw BurnError::exportFailed("ffmpeg filter query returned unreadable output.");
  }
  if (program) {
    std::lock_guard guard(listedLock);
    auto& listed = listedPrograms();
    // Removes a stale entry for this path, or one another thread stored during the run, so each
    // path has at most one entry.
    std::erase_if(listed, [&](const ListedProgram& known) { return known.path == program->path; });
    program->filters = result.standardOutput;
    listed.push_back(std::move(*program));
  }
  return result.standardOutput;
}

CaptionBackend captionBackend(std::string_view filterList, const std::vector<CaptionPhrase::Word>& words,
                              const std::optional<CaptionStyle>& style, const GlyphCoverage& covers) {
  bool glyphMissing = false;
  if (style) {
    glyphMissing = std::any_of(words.begin(), words.end(), [&](const CaptionPhrase::Word& word) {
      // Coverage is tested on the text as it will be drawn, since an upper-case letter may lack a
      // glyph its lower-case form has.
      const std::string text = style->uppercase ? uppercased(word.text) : word.text;
      return covers ? !covers(*style, text) : !CaptionText::covers(style->fontFamily, text);
    });
  }
  // Looks for the name within single lines. The spaces callers put around it keep a longer filter
  // name such as "overlay_cuda" from matching.
  auto listed = [&](std::string_view name) {
    std::size_t from = 0;
    while (from < filterList.size()) {
      std::size_t end = filterList.find('\n', from);
      if (end == std::string_view::npos) end = filterList.size();
      if (filterList.substr(from, end - from).find(name) != std::string_view::npos) return true;
      from = end + 1;
    }
    return false;
  };
  if (!glyphMissing && listed(" subtitles ")) return CaptionBackend::subtitles;
  if (listed(" overlay ")) return CaptionBackend::overlayMovie;
  throw BurnError(BurnError::Kind::ffmpegMissingFilters);
}

}  // namespace dedava::CaptionBurner
