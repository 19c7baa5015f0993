// The small text pieces of burned captions: ASS colours, times, motion and
// escaping, the subtitles filter argument, ffmpeg rate texts, the concat
// timeline of the caption overlay movie, the filter query and the choice
// between the libass path and the overlay path.
#pragma once

#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::CaptionBurner {

// "&HAABBGGRR" of a style line, alpha inverted, upper-case hexadecimal.
std::string assColor(const CaptionStyle::RGBA& color);
// "\1c&HBBGGRR&\1a&HAA&", the inline colour override.
std::string assColorOverride(const CaptionStyle::RGBA& color);
// "H:MM:SS.CC", centiseconds truncated; negative times give 0:00:00.00.
std::string assTime(double seconds);
// "\fscxA\fscyA\t(0,T,\fscxB\fscyB)" for a pop over a span of
// `segmentDuration` seconds; empty for none.
std::string assMotionOverride(const CaptionStyle::HighlightMotion& motion, double segmentDuration);
// Every character of the text, with a backslash before those in `specials`.
std::string escape(std::string_view text, std::u32string_view specials);
// A caption run as ASS dialogue text: backslashes made inert with a word
// joiner, braces escaped, line feeds as "\N", trimmed.
std::string assEscapedText(std::string_view text);
// A path as a filter option value inside a filter graph: escaped once at
// option level and once at graph level.
std::string filterArgument(const std::filesystem::path& path);
// "subtitles=<script>:fontsdir=<folder>", both escaped twice, without the
// output label.
std::string subtitlesFilter(const std::filesystem::path& script, const std::filesystem::path& fontFolder);

// A frame rate as ffmpeg rate text: whole rates as integers, NTSC rates as
// N/1001, others "%.6f"; rates are capped at 240 and an unusable one is 30.
std::string frameRateExpression(double framesPerSecond);

struct OverlaySegment {
  std::filesystem::path imageURL;
  double start = 0;
  double end = 0;
  bool operator==(const OverlaySegment&) const = default;
};

// What a concat script of the overlay movie is written from: the timed
// plates, the blank plate between them and the clip's length.
struct OverlayTimeline {
  std::vector<OverlaySegment> segments;
  std::filesystem::path blank;
  double duration = 0;
  bool operator==(const OverlayTimeline&) const = default;
};

// Writes the concat script of the overlay movie: the plates in start order
// with blank plate gaps, filled with blank to `outputDuration`, then the
// blank plate once more. With `from` > 0 (a piece of the clip encoded
// apart) everything before `from` is one blank plate, so a reader starting
// there decodes only the plates it shows, at the times the whole script
// gives them. Paths go into a line-based script, so one holding a line break
// or carriage return is refused with BurnError exportFailed.
void writeCaptionConcat(const std::vector<OverlaySegment>& segments, const std::filesystem::path& blankURL,
                        double outputDuration, const std::filesystem::path& target, double from = 0);

enum class CaptionBackend { subtitles, overlayMovie };

// ffmpeg's filter list ("-hide_banner -filters"). Throws BurnError
// exportFailed for a failed run or output that is not UTF-8.
std::string filterList(const std::string& ffmpeg, const std::stop_token& stopToken = {});

// Whether the caption font can draw every character of a text.
using GlyphCoverage = std::function<bool(const CaptionStyle& style, std::string_view text)>;

// The libass path when ffmpeg has " subtitles " and the style's font draws
// every word (upper-cased when the style says so), else the overlay path when
// ffmpeg has " overlay "; else BurnError ffmpegMissingFilters. Coverage is
// the caption text engine's unless `covers` is given.
CaptionBackend captionBackend(std::string_view filterList, const std::vector<CaptionPhrase::Word>& words,
                              const std::optional<CaptionStyle>& style, const GlyphCoverage& covers = {});

}  // namespace dedava::CaptionBurner
