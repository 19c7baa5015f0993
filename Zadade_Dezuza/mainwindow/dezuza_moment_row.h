// One row of the session's clip list as values and texts: the rank badge,
// the title (or "No title"), the quote while the clip is untrimmed, the meta
// line (length, category, recording name with several recordings, start
// time), the export chip with its help tag, and the row's help tag and
// accessibility texts. Built by the list for each clip; reads only what it
// is given.
#pragma once

#include "library/dezuza_export_mark.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaMomentRow {
  static constexpr std::string_view noTitleHelp =
      "This clip has no authored title. It cannot be exported; retry its recording.";
  static constexpr std::string_view noTitleIdentifier = "dezuza.moment.noTitle";
  static constexpr std::string_view chipHint = "Shows the exported file in the file manager";

  struct Range {
    double start = 0;  // seconds
    double end = 0;    // seconds
  };
  struct Chip {
    std::string text;     // "Exported" / "Edited since export"
    bool tinted = false;  // green
    std::string helpTag;
    std::string identifier;
  };

  int rank = 1;  // from 1
  DezuzaMoment moment;
  Range shownRange;  // the candidate's range with the saved trim
  std::optional<DezuzaExportMark::Kind> exportMark;
  std::optional<DezuzaExportRecord> shownExport;
  bool isSelected = false;
  bool showsSource = false;  // the session has several recordings

  // The shown range is the candidate's exactly.
  bool isUntrimmed() const;
  bool hasTitle() const { return moment.displayTitle.has_value(); }
  // The title, or "No title".
  std::string titleText() const;
  // "“quote”" while untrimmed and the clip has a quote, none otherwise.
  std::optional<std::string> quoteLine() const;
  std::string lengthText() const;
  // The category's stored name; none without one.
  std::optional<std::string> categoryText() const;
  // "at m:ss" of the shown start made whole (0 for a negative or non-finite start).
  std::string startText() const;
  // The meta line as one text (for the inline check and plain drawing).
  std::string metaLine(bool includingSource) const;
  std::optional<Chip> chip() const;
  // The folder holding the shown export's file; "a folder" without one.
  std::string exportFolder() const;
  // The row's help tag: "Title — 0:05–0:20 · 15 s".
  std::string helpTag() const;
  std::string accessibilityLabel() const;
  std::string accessibilitySummary() const;
  std::string identifier() const;
  // What clicking the chip shows in the file manager; empty without an export.
  std::vector<std::filesystem::path> revealedFiles() const;

  // The start made whole: 0 when not finite, else max(start, 0) + 0.001 rounded down.
  static double wholeStart(double seconds);
};

}  // namespace dedava::dezuza
