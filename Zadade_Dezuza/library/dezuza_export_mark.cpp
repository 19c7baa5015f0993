/*
 * Decides whether a clip counts as exported, as edited since its export, or as neither, and which
 * export record to show for it. Both answers start from the clip's own records whose media file
 * still exists. They then compare each record with the clip's current edit through the predicate
 * from matchesNow: trimmed range, preset and rendering must all agree. Nothing is stored, so the
 * result follows the records, the edit and the files at the time of the call.
 */
#include "library/dezuza_export_mark.h"

#include "rendering/export_support.h"

#include <cmath>

namespace dedava::dezuza {

namespace {

// Two clip edges are the same when they differ by at most a millisecond.
constexpr double sameEdgeSeconds = 0.001;

bool sameEdge(double first, double second) { return std::abs(first - second) <= sameEdgeSeconds; }  // NaN: false

const DezuzaExportRecord* latest(const std::vector<const DezuzaExportRecord*>& records) {
  const DezuzaExportRecord* newest = nullptr;
  for (const auto* record : records) {
    // Strictly later, so of two records with the same time the one that comes first in the list
    // stays.
    if (newest == nullptr || record->exportedAt > newest->exportedAt) newest = record;
  }
  return newest;
}

}  // namespace

std::string_view toString(DezuzaExportMark::Kind kind) {
  switch (kind) {
    case DezuzaExportMark::Kind::exported: return "exported";
    case DezuzaExportMark::Kind::editedSinceExport: return "editedSinceExport";
  }
  return "";
}

std::vector<DezuzaExportRecord> DezuzaExportMark::delivered(const std::vector<DezuzaExportRecord>& records,
                                                            const Uuid& momentID, const FileExists& fileExists) {
  std::vector<DezuzaExportRecord> kept;
  for (const auto& record : records) {
    // Records of other kinds or other clips are dropped first, so the file check runs only for
    // this clip's exports.
    if (record.kind != DezuzaExportRecord::Kind::clip || record.momentID != momentID) continue;
    if (fileExists(record.mediaPath)) kept.push_back(record);
  }
  return kept;
}

// A clip without a saved edit is compared as if it had this one, so changing a value here changes
// which of its exports count as current.
DezuzaMomentEdit DezuzaExportMark::defaultEdit(const DezuzaMoment& moment) {
  return DezuzaMomentEdit::make(moment.candidate.start, moment.candidate.end, {}, ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

std::function<bool(const DezuzaExportRecord&)> DezuzaExportMark::matchesNow(
    const DezuzaMoment& moment, const std::optional<DezuzaMomentEdit>& savedEdit) {
  const DezuzaMomentEdit edit = savedEdit ? *savedEdit : defaultEdit(moment);
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, moment.sourceDuration);
  // Without a valid trimmed range no export can match, so existing exports then lead to
  // editedSinceExport.
  if (!range) return [](const DezuzaExportRecord&) { return false; };
  const std::string preset(enumName(edit.exportPresetID));
  // Range, preset and rendering are captured by value, so the predicate stays usable after the
  // local edit is gone.
  return [range = *range, preset, rendering = DezuzaExportRendering(edit)](const DezuzaExportRecord& record) {
    // The edges allow for rounding: with a range starting at 10 s, a record at 10.0005 matches and
    // one at 10.002 doesn't. Preset and rendering must be equal.
    return sameEdge(record.exportedStart, range.start) && sameEdge(record.exportedEnd, range.end) &&
           record.preset == preset && record.rendering == rendering;
  };
}

std::optional<DezuzaExportMark::Kind> DezuzaExportMark::mark(const DezuzaMoment& moment,
                                                             const std::optional<DezuzaMomentEdit>& savedEdit,
                                                             const std::vector<DezuzaExportRecord>& records,
                                                             const FileExists& fileExists) {
  const auto exports = delivered(records, moment.id(), fileExists);
  if (exports.empty()) return std::nullopt;
  const auto matches = matchesNow(moment, savedEdit);
  // One matching export is enough, not necessarily the newest. If a clip is exported, edited,
  // exported again and then set back to its first edit, the first record matches and the mark is
  // exported.
  for (const auto& record : exports) {
    if (matches(record)) return Kind::exported;
  }
  return Kind::editedSinceExport;
}

std::optional<DezuzaExportRecord> DezuzaExportMark::shownExport(const DezuzaMoment& moment,
                                                                const std::optional<DezuzaMomentEdit>& savedEdit,
                                                                const std::vector<DezuzaExportRecord>& records,
                                                                const FileExists& fileExists) {
  const auto exports = delivered(records, moment.id(), fileExists);
  const auto matches = matchesNow(moment, savedEdit);
  // These pointers refer to elements of `exports`, which must stay unchanged while they are in
  // use; the chosen record is copied on return.
  std::vector<const DezuzaExportRecord*> all;
  std::vector<const DezuzaExportRecord*> matching;
  for (const auto& record : exports) {
    all.push_back(&record);
    if (matches(record)) matching.push_back(&record);
  }
  // The newest matching export wins over a newer one that no longer matches. Only when none
  // matches is the newest of all shown; with no exports at all, latest gives null.
  const auto* shown = latest(matching.empty() ? all : matching);
  if (shown == nullptr) return std::nullopt;
  return *shown;
}

}  // namespace dedava::dezuza
