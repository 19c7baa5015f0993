// What each entry of the transcript list shows, decided without Qt: the list
// flattened into region headers, open-clip markers, line pieces and evidence
// rows, and for each its texts, colours, help, accessible name and label.
// The widgets in qt/ only lay these out and paint them.
#pragma once

#include "look/theme_colors.h"
#include "transcriptpane/dezuza_transcript_pane_model.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

// One entry of the list. Every display row becomes one or more entries that
// share its `rowId` ("s12", "r0", "d0"), the identity the list scrolls to.
struct DezuzaTranscriptListEntry {
  enum class Kind { regionHeader, openClipStart, linePiece, openClipEnd, evidence };
  Kind kind = Kind::linePiece;
  std::string rowId;
  std::string id;      // unique in the list: "s12-1", "s12-1.start", "s12-0.header.<clip>", "r0"
  int lineIndex = -1;  // the line of a sentence row

  // linePiece
  std::optional<DezuzaTranscriptRowPart> part;
  std::optional<DezuzaTranscriptSpeakerLabel> speakerLabel;
  std::optional<DezuzaTranscriptRowRail> rail;
  // regionHeader
  std::optional<DezuzaTranscriptRegionMark> mark;
  // evidence
  double evidenceStart = 0;
  std::string evidenceSummary;

  bool operator==(const DezuzaTranscriptListEntry&) const = default;

  // The entries of the rows, top to bottom. For each piece of a line: the
  // region headers above it (the open clip's above its first piece in the
  // clip, others above the first piece), the open clip's start marker, the
  // piece, the open clip's end marker.
  static std::vector<DezuzaTranscriptListEntry> entries(const std::vector<DezuzaTranscriptDisplayRow>& rows,
                                                        const DezuzaTranscriptInclusion& inclusion,
                                                        const DezuzaTranscriptDerivedMaps& maps,
                                                        const SpeakerNames& speakerNames);
};

// What changes from redraw to redraw on a line piece.
struct DezuzaTranscriptRowDecoration {
  std::optional<double> playhead;  // only on the line under the playhead
  bool isPlaying = false;
  std::optional<std::string> matchQuery;  // only on matching lines
  bool isCurrentMatch = false;
  bool isSelected = false;
  bool operator==(const DezuzaTranscriptRowDecoration&) const = default;
};

// A line's text with its marks; offsets count UTF-16 units, as text layouts do.
struct DezuzaTranscriptHighlightedText {
  enum class Mark {
    outsideClip,  // secondary ink
    searchMatch,  // yellow background at 45 %
    playingWord,  // accent background at 35 %
    pausedWord,   // accent ink, underlined
  };
  struct Span {
    int start = 0;
    int length = 0;
    Mark mark = Mark::outsideClip;
    bool operator==(const Span&) const = default;
  };
  std::string text;
  std::vector<Span> spans;  // in drawing order: later spans win
  bool operator==(const DezuzaTranscriptHighlightedText&) const = default;
};

struct DezuzaTranscriptRowTexts {
  DezuzaTranscriptRowTexts() = delete;

  // The playhead marks a word while paused only this far before the clip's end.
  static constexpr double pausedPlayheadEndMarginSeconds = 0.05;

  // The time column: the start floored to whole seconds after adding 1 ms
  // ("0:00" for a negative or non-finite start).
  static std::string timeColumn(double start);

  static DezuzaTranscriptHighlightedText highlightedText(const TranscriptLine& line,
                                                         const DezuzaTranscriptInclusion& inclusion,
                                                         const DezuzaTranscriptRowDecoration& decoration);

  // Behind the row from its margin on: the current match, any match, a line
  // in the clip; none otherwise.
  static std::optional<ColorRef> background(const TranscriptLine& line, const DezuzaTranscriptInclusion& inclusion,
                                            const DezuzaTranscriptRowDecoration& decoration);
  static ColorRef markColor(DezuzaTranscriptHighlightedText::Mark mark);
  static ColorRef railColor(DezuzaTranscriptRowRail::Tone tone);

  // "dezuza.transcript.line.12.3.0": the index and the start as the shortest
  // decimal that reads back the same.
  static std::string lineIdentifier(const TranscriptLine& line);
  // Speaker, time and text joined with ", ".
  static std::string lineAccessibleLabel(const std::optional<DezuzaTranscriptSpeakerLabel>& speakerLabel,
                                         const TranscriptLine& line);

  static constexpr std::string_view evidenceIdentifier = "dezuza.transcript.evidence";
  static constexpr std::string_view evidenceHint = "Cue the recording at this gap without changing the clip.";
  static std::string evidenceAccessibleLabel(double start, const std::string& summary);

  // Region headers.
  static std::string regionHeaderIdentifier(const DezuzaTranscriptRegionMark& mark);
  static std::string regionBadge(const DezuzaTranscriptRegionMark& mark);     // "#3"
  static std::string regionTimes(const DezuzaTranscriptRegionMark& mark);     // "1:05–2:10 · 1:05"
  static std::string regionTrailing(const DezuzaTranscriptRegionMark& mark);  // "this clip" or "open"
  static std::string regionHelp(const DezuzaTranscriptRegionMark& mark);
  static ColorRef regionColor(const DezuzaTranscriptRegionMark& mark);

  // The open clip's markers: "#3 starts" with its precise time.
  static std::string openClipEdgeLabel(const std::string& openClipName, bool isStart);
  static std::string openClipEdgeTime(const DezuzaTranscriptInclusion& inclusion, bool isStart);
  static std::string openClipEdgeIdentifier(bool isStart);
};

}  // namespace dedava::dezuza
