/*
 * Builds a row's texts on demand from the fields the list filled in, storing nothing. The visible
 * lines, the help tag and the accessibility summary share the same small pieces, such as
 * lengthText and startText, so a change to one piece shows in several texts. Lengths and times
 * follow the shown range, while the quote depends on that range still matching the candidate's.
 */
#include "mainwindow/dezuza_moment_row.h"

#include "foundation/json_codec.h"
#include "look/time_formatting.h"
#include "transcript/timecode.h"

#include <cmath>

namespace dedava::dezuza {

namespace dezuza_row {
constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";
}  // namespace dezuza_row

bool DezuzaMomentRow::isUntrimmed() const {
  // Compares the doubles exactly, so even the smallest trim hides the quote.
  return shownRange.start == moment.candidate.start && shownRange.end == moment.candidate.end;
}

std::string DezuzaMomentRow::titleText() const {
  return moment.displayTitle ? *moment.displayTitle : std::string(DezuzaMoment::missingTitleLabel);
}

std::optional<std::string> DezuzaMomentRow::quoteLine() const {
  // A clip with no quote (one the user made) shows no empty quotation marks.
  if (!isUntrimmed() || moment.candidate.quote.empty()) return std::nullopt;
  return std::string(dezuza_row::openQuote) + moment.candidate.quote + std::string(dezuza_row::closeQuote);
}

// The length is rounded but the ends of a range are floored, so the help tag may seem a second
// apart: 0.25 to 59.75 reads "0:00–0:59" with the length "1:00".
std::string DezuzaMomentRow::lengthText() const { return TimeFormatting::length(shownRange.end - shownRange.start); }

std::optional<std::string> DezuzaMomentRow::categoryText() const {
  if (!moment.candidate.category) return std::nullopt;
  return std::string(enumName(*moment.candidate.category));
}

double DezuzaMomentRow::wholeStart(double seconds) {
  // Must come first: std::max would hand a NaN on, and floor would keep it.
  if (!std::isfinite(seconds)) return 0;
  // The added thousandth lifts a start stored just below a whole second: 64.9995 becomes 65.0005
  // and gives 65, shown as "at 1:05".
  return std::floor(std::max(seconds, 0.0) + 0.001);
}

std::string DezuzaMomentRow::startText() const { return "at " + Timecode::compact(wholeStart(shownRange.start)); }

std::string DezuzaMomentRow::metaLine(bool includingSource) const {
  std::string line = lengthText();
  if (const auto category = categoryText()) line += "  " + *category;
  if (includingSource) line += "  " + moment.sourceName;
  return line + "  " + startText();
}

std::string DezuzaMomentRow::exportFolder() const {
  if (!shownExport) return "a folder";
  // "/a/b/clip.mp4" gives "/a/b".
  return std::filesystem::path(shownExport->mediaPath).parent_path().string();
}

std::optional<DezuzaMomentRow::Chip> DezuzaMomentRow::chip() const {
  if (!exportMark) return std::nullopt;
  // The same text as identifier(), so the chip's identifier extends its row's; both change with
  // the rank when the clips are reordered.
  const std::string prefix = "dezuza.momentRow." + std::to_string(rank);
  if (*exportMark == DezuzaExportMark::Kind::exported) {
    return Chip{"Exported", true, "Exported to " + exportFolder() + ". Click to show the file in the file manager.",
                prefix + ".exported"};
  }
  // Any mark other than exported ends here, as it does in accessibilitySummary.
  return Chip{"Edited since export", false,
              "Exported to " + exportFolder() +
                  ", but the trim, captions or export settings have changed since. Export again to get a file that "
                  "matches. Click to show the newest earlier file in the file manager.",
              prefix + ".editedSinceExport"};
}

std::string DezuzaMomentRow::helpTag() const {
  return titleText() + " \u2014 " + TimeFormatting::range(shownRange.start, shownRange.end) + " \u00B7 " + lengthText();
}

std::string DezuzaMomentRow::accessibilityLabel() const { return "Clip " + std::to_string(rank) + ", " + titleText(); }

std::string DezuzaMomentRow::accessibilitySummary() const {
  std::vector<std::string> parts;
  // The quote leads when there is one; a trimmed clip's summary starts with its length.
  if (const auto quote = quoteLine()) parts.push_back(*quote);
  parts.push_back(TimeFormatting::spokenLength(shownRange.end - shownRange.start) + " long");
  parts.push_back(startText());
  if (const auto category = categoryText()) parts.push_back(*category);
  if (showsSource) parts.push_back(moment.sourceName);
  if (exportMark) parts.push_back(*exportMark == DezuzaExportMark::Kind::exported ? "Exported" : "Edited since export");
  std::string joined;
  // The separator goes before every part but the first, which finds the text still empty.
  for (const auto& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

std::string DezuzaMomentRow::identifier() const { return "dezuza.momentRow." + std::to_string(rank); }

std::vector<std::filesystem::path> DezuzaMomentRow::revealedFiles() const {
  return shownExport ? shownExport->outputURLs() : std::vector<std::filesystem::path>{};
}

}  // namespace dedava::dezuza
