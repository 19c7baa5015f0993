// The supporting functions of a clip export: the exportable range, the
// clip's segments with the user's caption corrections applied, the clip's
// SRT file, the words caption burning consumes and the file-name stems of
// exported clips and editor timelines. Which words belong to a clip comes
// from DezuzaClipText. Pure functions.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rendering/caption_phrase.h"
#include "rendering/caption_word_edit.h"
#include "transcript/transcript.h"

namespace dedava {

struct DezuzaExportSupport {
  struct Range {
    double start = 0;
    double end = 0;
    bool operator==(const Range&) const = default;
  };
  // The trim of a clip's saved edit, in recording seconds.
  struct SavedTrim {
    double trimStart = 0;
    double trimEnd = 0;
  };

  // The range clamped into [0, duration]; none unless both bounds are finite,
  // the duration positive and at least 1 second remains.
  static std::optional<Range> trimmedRange(double start, double end, double sourceDuration);
  // The saved trim when there is one, else the candidate's bounds, trimmed.
  static std::optional<Range> exportRange(double candidateStart, double candidateEnd,
                                          const std::optional<SavedTrim>& savedEdit, double sourceDuration);
  // Whether either bound moved by more than a millisecond.
  static bool userTrimmed(double exportedStart, double exportedEnd, double originalStart, double originalEnd);

  // The clip's segments in clip time with current caption corrections applied;
  // a dropped word's time goes to the kept word before it when the gap is at
  // most the page-break pause.
  static std::vector<TranscriptSegment> clipSegments(const Transcript& transcript, double start, double end,
                                                     const std::vector<DezuzaCaptionWordEdit>& captionEdits);
  // The clip's SRT file; only speakers named in `speakerNames` are labelled.
  // Throws TranscriptExporter::ExportError (empty) when the range holds no text.
  static std::string srtData(const Transcript& transcript, double start, double end,
                             const std::map<std::string, std::string>& speakerNames,
                             const std::vector<DezuzaCaptionWordEdit>& captionEdits);
  // The words to burn, in clip time and sorted by start: bare punctuation left
  // out, a fragment such as "-ish" joined to the word before it.
  static std::vector<CaptionPhrase::Word> captionWords(const Transcript& transcript, double start, double end,
                                                       const std::vector<DezuzaCaptionWordEdit>& captionEdits);

  // Whether a text would show as a caption word: it holds at least one scalar
  // that is not white space, bracket, dash, quote or sentence punctuation.
  static bool burnsAsCaptionWord(std::string_view text);

  // "<recording name> <m>m<ss>s <title>", each part safe in a file name and
  // within the byte budgets of file systems.
  static std::string exportStem(std::string_view sourceDisplayName, double start, std::string_view title);
  // The text cut to whole characters whose decomposed UTF-8 fits `maxBytes`,
  // preferring a cut before a late "-", without "-" and "_" at either end.
  static std::string boundedStemBase(std::string_view text, std::size_t maxBytes);
  // Runs of / \ : ? % * | " < >, white space and control characters become one
  // space; leading dots and blanks go, so the name is never a hidden file.
  static std::string sanitizedForFilename(std::string_view text);
  // "<session name> timeline", or "Timeline" for a blank or missing name.
  static std::string timelineName(const std::optional<std::string>& sessionName);
  static std::string timelineStem(const std::optional<std::string>& sessionName);
};

}  // namespace dedava
