// The clips the user removed from a session, each with the reason given, and
// their file "dezuza-curation.json" in the session folder. The session saves
// the whole curation on every removal or restoration; reopening the session
// and the library scan read it to leave the removed clips out.
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaCuration {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::map<Uuid, std::string> excludedMoments;  // clip id → reason

  DezuzaCuration() = default;
  explicit DezuzaCuration(std::map<Uuid, std::string> excludedMoments) : excludedMoments(std::move(excludedMoments)) {}

  // "1 clip you removed is no longer in this session." or
  // "<count> clips you removed are no longer in this session."
  static std::string missingClipsNote(std::int64_t count);

  bool operator==(const DezuzaCuration&) const = default;
  // {"excludedMoments": {"<UPPER-CASE UUID>": reason}, "schemaVersion": 1}.
  // Refuses (JsonEncodeError) a reason that is blank, since it could not be
  // read back: "Curation exclusion <ID> has no reason."
  Json toJson() const;
  // Refuses another schema version, a member name that is no UUID (either
  // case is accepted) and a blank reason; reasons are read back trimmed.
  static DezuzaCuration fromJson(const Json& json, const JsonPath& path);
};

struct DezuzaCurationStore {
  DezuzaCurationStore() = delete;

  static constexpr std::string_view filename = "dezuza-curation.json";
  // The longest file read; a link, a FIFO or a device in its place is
  // refused too (PackageRecordRefusedError).
  static constexpr std::size_t largestFileBytes = std::size_t{16} << 20;

  static std::filesystem::path url(const std::filesystem::path& containerURL);
  // None when nothing is at the path; a read or decoding failure is thrown
  // unchanged (the decoding texts travel as JsonDecodeError's description).
  static std::optional<DezuzaCuration> load(const std::filesystem::path& containerURL);
  // Encodes first (nothing is written when that fails), then replaces the file
  // with a crash-safe write, only while the session folder exists: a missing
  // folder throws DedavaPackageMissingError and is not created; other write
  // failures throw DurableFileError.
  static void save(const DezuzaCuration& curation, const std::filesystem::path& containerURL);
};

}  // namespace dedava::dezuza
