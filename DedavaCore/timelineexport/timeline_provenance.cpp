/*
 * Builds the provenance record's cuts and converts the whole record to JSON and back. A cut is
 * made from a clip's proposal plus the times it was exported with, and the cuts sit in the record
 * as a nested list. Writing and reading are matched by key text alone, so each toJson and its
 * fromJson have to change together.
 */
#include "timelineexport/timeline_provenance.h"

#include "foundation/json_codec.h"

#include <algorithm>
#include <cmath>

namespace dedava {

using Provenance = DezuzaTimelineExportProvenance;

// Copies the proposal's texts and times unchanged and stores the exported times beside them, so
// the sidecar shows both even when the user trimmed the clip. A candidate without a category
// leaves the field empty.
Provenance::Cut Provenance::Cut::make(const ClipCandidate& candidate, std::string sourceFileName,
                                      double exportedStart, double exportedEnd) {
  Cut cut;
  cut.sourceFileName = std::move(sourceFileName);
  cut.momentTitle = candidate.title;
  if (candidate.category) cut.category = std::string(enumName(*candidate.category));
  cut.reason = candidate.reason;
  cut.quote = candidate.quote;
  cut.originalStart = candidate.start;
  cut.originalEnd = candidate.end;
  cut.exportedStart = exportedStart;
  cut.exportedEnd = exportedEnd;
  // Takes the larger movement of the two edges rather than the change in length, so a clip shifted
  // as a whole also counts. A proposal of 10.0 to 20.0 exported as 10.5 to 20.5 keeps its length
  // but gives 0.5, which is trimmed; exported as 10.0004 to 20.0 it gives 0.0004, which is not.
  double moved = std::max(std::abs(exportedStart - candidate.start), std::abs(exportedEnd - candidate.end));
  cut.userTrimmed = moved > 0.001;
  return cut;
}

Json Provenance::Cut::toJson() const {
  return JsonObjectWriter()
      .set("sourceFileName", sourceFileName)
      .set("momentTitle", momentTitle)
      .set("category", category)
      .set("reason", reason)
      .set("quote", quote)
      .set("originalStart", originalStart)
      .set("originalEnd", originalEnd)
      .set("exportedStart", exportedStart)
      .set("exportedEnd", exportedEnd)
      .set("userTrimmed", userTrimmed)
      .take();
}

// Title and category are the fields a cut may lack; the rest are read as required. userTrimmed is
// taken as stored, not worked out again from the times.
Provenance::Cut Provenance::Cut::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Cut cut;
  cut.sourceFileName = reader.required<std::string>("sourceFileName");
  cut.momentTitle = reader.optional<std::string>("momentTitle");
  cut.category = reader.optional<std::string>("category");
  cut.reason = reader.required<std::string>("reason");
  cut.quote = reader.required<std::string>("quote");
  cut.originalStart = reader.required<double>("originalStart");
  cut.originalEnd = reader.required<double>("originalEnd");
  cut.exportedStart = reader.required<double>("exportedStart");
  cut.exportedEnd = reader.required<double>("exportedEnd");
  cut.userTrimmed = reader.required<bool>("userTrimmed");
  return cut;
}

Json Provenance::toJson() const {
  return JsonObjectWriter()
      .set("generator", generator)
      .set("exportedAt", exportedAt)
      .set("timelineName", timelineName)
      .set("fcpxmlFileName", fcpxmlFileName)
      .set("xmlFileName", xmlFileName)
      .set("xmlLeftOutReason", xmlLeftOutReason)
      .set("edlFileName", edlFileName)
      .set("edlLeftOutReason", edlLeftOutReason)
      .set("timelineFPS", timelineFPS)
      .set("timelineRateSource", timelineRateSource)
      .set("edlDropFrame", edlDropFrame)
      .set("timelineTimebase", timelineTimebase)
      .set("cuts", cuts)
      .take();
}

// The optional fields are the file names and left-out reasons of the two formats an export can go
// without.
Provenance Provenance::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // A new record starts with the default generator and the current time; both are replaced by the
  // stored values below.
  Provenance record;
  record.generator = reader.required<std::string>("generator");
  record.exportedAt = reader.required<TimePoint>("exportedAt");
  record.timelineName = reader.required<std::string>("timelineName");
  record.fcpxmlFileName = reader.required<std::string>("fcpxmlFileName");
  record.xmlFileName = reader.optional<std::string>("xmlFileName");
  record.xmlLeftOutReason = reader.optional<std::string>("xmlLeftOutReason");
  record.edlFileName = reader.optional<std::string>("edlFileName");
  record.edlLeftOutReason = reader.optional<std::string>("edlLeftOutReason");
  record.timelineFPS = reader.required<double>("timelineFPS");
  record.timelineRateSource = reader.required<std::string>("timelineRateSource");
  record.edlDropFrame = reader.required<bool>("edlDropFrame");
  record.timelineTimebase = reader.required<TimelineHandoff::TimebaseProvenance>("timelineTimebase");
  record.cuts = reader.required<std::vector<Cut>>("cuts");
  return record;
}

// Since the date is written in whole seconds, a record whose exportedAt carries a fraction would
// not compare equal after being written and read back.
std::string Provenance::jsonData() const { return dumpJsonSpacedPretty(toJson()); }

}  // namespace dedava
