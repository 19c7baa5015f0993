// One entry of a session's export history ("exports.json" in the session
// folder), and the error of an export whose files were published but whose
// entry could not be added, so that only the entry needs to be retried.
//
// Stored as one object keyed by the field names: absent optionals are left
// out (null reads as absent), unknown keys are ignored, ids are written in
// upper case and read in either, dates are whole-second UTC
// ("2025-03-01T09:30:00Z"; a fraction of a second is refused). A wrong type,
// an unknown kind, style or frame choice, or a malformed id or date makes the
// record, and with it the whole history, unreadable.
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "timelineexport/export_rendering.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

struct DezuzaExportRecord {
  enum class Kind { clip, timeline };

  Uuid id = Uuid::random();
  TimePoint exportedAt = std::chrono::system_clock::now();
  Kind kind = Kind::clip;
  std::string mediaPath;  // the export's main file
  std::optional<std::string> srtPath;
  std::optional<std::string> edlPath;
  std::optional<std::string> xmlPath;
  std::string provenancePath;
  std::string preset;       // a clip's preset identifier, or "timeline"
  std::string momentTitle;  // a clip's title, or the timeline's label
  std::optional<Uuid> momentID;
  std::string sourceName;  // a clip's recording, or the timeline's recordings
  double exportedStart = 0;
  double exportedEnd = 0;
  std::optional<DezuzaExportRendering> rendering;  // clip exports

  std::filesystem::path mediaURL() const { return mediaPath; }
  // Media, subtitles, XML, EDL, provenance (XML before EDL); absent optional
  // paths are skipped, the two required ones always listed, even when empty.
  std::vector<std::filesystem::path> outputURLs() const;
  // Asked anew on every call; a folder at the path counts.
  bool mediaFileExists() const;

  // Every field equal; texts under canonical equivalence, dates exactly.
  bool operator==(const DezuzaExportRecord& other) const;
  Json toJson() const;
  // Throws JsonDecodeError.
  static DezuzaExportRecord fromJson(const Json& json, const JsonPath& path);
};

template <>
struct JsonEnumNames<DezuzaExportRecord::Kind> {
  static constexpr std::array<std::pair<DezuzaExportRecord::Kind, std::string_view>, 2> cases{{
      {DezuzaExportRecord::Kind::clip, "clip"},
      {DezuzaExportRecord::Kind::timeline, "timeline"},
  }};
};

// The files are in place; adding `record` to the history in `containerURL`
// failed for the reason `underlying`.
class DezuzaExportLedgerRecordError : public std::runtime_error {
 public:
  DezuzaExportLedgerRecordError(DezuzaExportRecord record, std::filesystem::path containerURL, std::string underlying);

  const DezuzaExportRecord& record() const { return record_; }
  const std::filesystem::path& containerURL() const { return containerURL_; }
  const std::string& underlying() const { return underlying_; }
  const Uuid& id() const { return record_.id; }
  std::string errorDescription() const { return what(); }

 private:
  DezuzaExportRecord record_;
  std::filesystem::path containerURL_;
  std::string underlying_;
};

}  // namespace dedava
