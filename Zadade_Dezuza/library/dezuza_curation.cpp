/*
 * Converts the removed clips and their reasons to and from JSON, and keeps that JSON as one file
 * in the session folder. Both directions refuse a blank reason, so a curation that was saved does
 * not fail on that rule when it is loaded. Saving encodes first and then writes under the package
 * write lock; loading reads through the size-limited package reader and passes failures on to the
 * caller.
 */
#include "library/dezuza_curation.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "project/package_locks.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

std::string noReasonText(std::string_view memberName) {
  return "Curation exclusion " + std::string(memberName) + " has no reason.";
}

bool isBlank(std::string_view reason) { return unicode_text::trimmedWhitespace(reason).empty(); }

}  // namespace

std::string DezuzaCuration::missingClipsNote(std::int64_t count) {
  if (count == 1) return "1 clip you removed is no longer in this session.";
  return std::to_string(count) + " clips you removed are no longer in this session.";
}

// Reasons are written as they stand, but fromJson trims them: " too long " comes back as "too
// long", so a reloaded curation can differ from the one saved.
Json DezuzaCuration::toJson() const {
  std::map<std::string, std::string> moments;
  for (const auto& [id, reason] : excludedMoments) {
    if (isBlank(reason)) throw JsonEncodeError(noReasonText(id.text()));
    moments[id.text()] = reason;
  }
  return JsonObjectWriter().set("excludedMoments", moments).set("schemaVersion", schemaVersion).take();
}

DezuzaCuration DezuzaCuration::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  const auto version = reader.required<std::int64_t>("schemaVersion");
  // Checked before the exclusions are read, so a file of another version is reported as such and
  // not as having malformed members.
  if (version != currentSchemaVersion) {
    throw JsonDecodeError::dataCorrupted(path.key("schemaVersion").text(),
                                         "Unsupported Dezuza curation schema version " + std::to_string(version) + ".");
  }
  const auto members = reader.required<std::map<std::string, std::string>>("excludedMoments");
  const std::string where = path.key("excludedMoments").text();
  DezuzaCuration curation;
  for (const auto& [name, reason] : members) {
    const auto id = Uuid::parse(name);
    if (!id) throw JsonDecodeError::dataCorrupted(where, "Curation has a non-UUID exclusion key: " + name);
    const std::string_view trimmed = unicode_text::trimmedWhitespace(reason);
    if (trimmed.empty()) throw JsonDecodeError::dataCorrupted(where, noReasonText(name));
    // Two keys that differ only in letter case parse to the same id. The map yields upper case
    // before lower case, so the reason under the lower-case key is the one kept.
    curation.excludedMoments[*id] = std::string(trimmed);
  }
  return curation;
}

fs::path DezuzaCurationStore::url(const fs::path& containerURL) { return containerURL / filename; }

std::optional<DezuzaCuration> DezuzaCurationStore::load(const fs::path& containerURL) {
  const fs::path file = url(containerURL);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // read. A path that can't be examined gives another type than not_found and also goes on, so the
  // failure surfaces there and isn't mistaken for "no curation".
  if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return std::nullopt;
  const JsonPath where(std::string(DezuzaCurationStore::filename));
  return decodeJson<DezuzaCuration>(parseJson(readPackageRecord(containerURL, filename, largestFileBytes), where),
                                    where);
}

void DezuzaCurationStore::save(const DezuzaCuration& curation, const fs::path& containerURL) {
  const std::string bytes = dumpJsonSpacedPretty(curation.toJson());
  DedavaProjectPackage::savingInto(containerURL, [&] {
    // Held until the lambda returns, so the lock covers the whole write.
    const auto writeLock = SharedPackageWriteLock::joinAround(containerURL);
    writeInsidePackage(url(containerURL), bytes, containerURL);
  });
}

}  // namespace dedava::dezuza
