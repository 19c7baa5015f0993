/*
 * Lists an export's files, compares export records, and carries them to JSON and back. The two
 * JSON methods share their key names, so a field added to one must be added to the other, and to
 * the comparison if it is to count there. When storing a record fails, the exception at the end
 * keeps the record with the container path and the cause, so a handler can try the recording again
 * without a new export.
 */
#include "timelineexport/export_record.h"

#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"

namespace dedava {

// Gives the media file first and the provenance file last, with the companions that are set
// between them. The disk is not consulted, so a listed file may be gone.
std::vector<std::filesystem::path> DezuzaExportRecord::outputURLs() const {
  std::vector<std::filesystem::path> urls{mediaPath};
  for (const auto* optional : {&srtPath, &xmlPath, &edlPath}) {
    if (*optional) urls.emplace_back(**optional);
  }
  urls.emplace_back(provenancePath);
  return urls;
}

// The error_code overload returns false when the path cannot be examined, where the plain one
// would throw.
bool DezuzaExportRecord::mediaFileExists() const {
  std::error_code error;
  return std::filesystem::exists(mediaPath, error);
}

namespace {

// Equal bytes settle the common case cheaply. Otherwise canonically equivalent spellings match: é
// as one code point equals e followed by a combining acute accent.
bool sameText(const std::string& first, const std::string& second) {
  return first == second || unicode_text::canonicallyEquivalent(first, second);
}

// Two absent texts are equal, but an absent one differs from an empty one.
bool sameText(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (!first || !second) return !first && !second;
  return sameText(*first, *second);
}

}  // namespace

// Texts and paths go through sameText; the start and end are compared exactly, with no tolerance.
bool DezuzaExportRecord::operator==(const DezuzaExportRecord& other) const {
  return id == other.id && exportedAt == other.exportedAt && kind == other.kind && sameText(mediaPath, other.mediaPath) &&
         sameText(srtPath, other.srtPath) && sameText(edlPath, other.edlPath) && sameText(xmlPath, other.xmlPath) &&
         sameText(provenancePath, other.provenancePath) && sameText(preset, other.preset) &&
         sameText(momentTitle, other.momentTitle) && momentID == other.momentID &&
         sameText(sourceName, other.sourceName) && exportedStart == other.exportedStart &&
         exportedEnd == other.exportedEnd && rendering == other.rendering;
}

Json DezuzaExportRecord::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("exportedAt", exportedAt)
      .set("kind", kind)
      .set("mediaPath", mediaPath)
      .set("srtPath", srtPath)
      .set("edlPath", edlPath)
      .set("xmlPath", xmlPath)
      .set("provenancePath", provenancePath)
      .set("preset", preset)
      .set("momentTitle", momentTitle)
      .set("momentID", momentID)
      .set("sourceName", sourceName)
      .set("exportedStart", exportedStart)
      .set("exportedEnd", exportedEnd)
      .set("rendering", rendering)
      .take();
}

// Only fields a record may lack are read as optional. A new key that stored records do not have
// must be read that way too.
DezuzaExportRecord DezuzaExportRecord::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  DezuzaExportRecord record;
  record.id = reader.required<Uuid>("id");
  record.exportedAt = reader.required<TimePoint>("exportedAt");
  record.kind = reader.required<Kind>("kind");
  record.mediaPath = reader.required<std::string>("mediaPath");
  record.srtPath = reader.optional<std::string>("srtPath");
  record.edlPath = reader.optional<std::string>("edlPath");
  record.xmlPath = reader.optional<std::string>("xmlPath");
  record.provenancePath = reader.required<std::string>("provenancePath");
  record.preset = reader.required<std::string>("preset");
  record.momentTitle = reader.required<std::string>("momentTitle");
  record.momentID = reader.optional<Uuid>("momentID");
  record.sourceName = reader.required<std::string>("sourceName");
  record.exportedStart = reader.required<double>("exportedStart");
  record.exportedEnd = reader.required<double>("exportedEnd");
  record.rendering = reader.optional<DezuzaExportRendering>("rendering");
  return record;
}

namespace {

// The folder named is the media file's parent: /exports/clip.mov gives /exports.
std::string recoveryText(const DezuzaExportRecord& record, const std::string& underlying) {
  return "The " + std::string(enumName(record.kind)) + " files are saved in " +
         std::filesystem::path(record.mediaPath).parent_path().string() +
         ", but recording this export in the Library failed: " + underlying +
         "\n\nRetry Library Recording saves the existing export record without exporting the files again.";
}

}  // namespace

// The base class is initialised before the members, so recoveryText reads the record and the cause
// before they are moved from.
DezuzaExportLedgerRecordError::DezuzaExportLedgerRecordError(DezuzaExportRecord record,
                                                             std::filesystem::path containerURL,
                                                             std::string underlying)
    : std::runtime_error(recoveryText(record, underlying)),
      record_(std::move(record)),
      containerURL_(std::move(containerURL)),
      underlying_(std::move(underlying)) {}

}  // namespace dedava
