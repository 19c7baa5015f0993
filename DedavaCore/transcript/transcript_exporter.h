// SRT subtitles from the transcript segments of one span of a recording:
// readable cues of at most two lines of 42 characters and at most 7 seconds,
// none shorter than five sixths of a second where there is room, with
// "[Name]" speaker labels. Lengths count user-perceived characters.
#pragma once

#include "transcript/transcript.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct TranscriptExporter {
  static constexpr std::size_t lineWidth = 42;
  static constexpr std::size_t linesPerCue = 2;
  static constexpr double longestCueSeconds = 7.0;
  static constexpr double shortestCueSeconds = 5.0 / 6.0;
  static constexpr double largestMergedGapSeconds = 1.0;

  struct Asset {
    double duration = 0;  // the end of the span; no cue is lengthened past it
    std::vector<TranscriptSegment> segments;
    std::map<std::string, std::string> speakerNames;  // speaker identifier to display name
  };

  struct SubtitleLine {
    std::optional<std::string> speakerID;
    std::string speakerLabel;  // "" or "[" + name + "]"
    std::string text;
    std::string rendered() const { return speakerLabel.empty() ? text : speakerLabel + " " + text; }
    bool operator==(const SubtitleLine&) const = default;
  };

  struct SubtitleCue {
    double start = 0;
    double end = 0;
    std::vector<SubtitleLine> lines;  // never empty
    bool operator==(const SubtitleCue&) const = default;
  };

  // For callers that must refuse a span without segments; the writer never throws it.
  class ExportError : public std::runtime_error {
   public:
    enum class Kind { empty };
    static ExportError empty() { return ExportError(Kind::empty); }
    Kind kind() const { return kind_; }

   private:
    explicit ExportError(Kind kind) : std::runtime_error("No transcripts to export."), kind_(kind) {}
    Kind kind_;
  };

  // The SRT file: UTF-8 without byte-order mark, LF line ends, one LF after the
  // last text line; empty for an asset without text. Never fails.
  static std::string srt(const Asset& asset);
  static std::vector<SubtitleCue> subtitleCues(const Asset& asset);

  // A text as display lines: unchanged up to 42 characters, else two balanced
  // lines when possible, else greedily filled lines.
  static std::vector<std::string> wrapped(std::string_view text);
  // Whether the lines' rendered texts wrap to at most two lines of at most 42 characters.
  static bool fits(const std::vector<SubtitleLine>& lines);
  // The cues of a segment cut at its words (with the segment's speaker and this
  // label); none when its words cannot be used.
  static std::optional<std::vector<SubtitleCue>> split(const TranscriptSegment& segment, const std::string& label);
  // "HH:MM:SS,mmm"; negative and non-finite times read as 0, huge ones are capped.
  static std::string srtTimecode(double seconds);
};

}  // namespace dedava
