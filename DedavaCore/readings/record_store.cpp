// Loading, saving and discarding reading-record files in a project package.
#include "readings/record_store.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "llmserving/llm_serving_identity.h"
#include "runtime/package_folder.h"

#include <exception>
#include <future>
#include <optional>

namespace dedava::TranscriptReader {

namespace fs = std::filesystem;

namespace {

// Only the version of a stored record, read before anything else.
struct Envelope {
  std::int64_t schemaVersion = 0;
  Json toJson() const { return JsonObjectWriter().set("schemaVersion", schemaVersion).take(); }
  static Envelope fromJson(const Json& json, const JsonPath& path) {
    // Only this field is looked up, so the version can be read even when the other fields follow
    // another schema.
    return Envelope{JsonObjectReader(json, path).required<std::int64_t>("schemaVersion")};
  }
};

RecordStoreError corrupt(const std::string& message) {
  return RecordStoreError(RecordStoreError::Kind::corruptData, message);
}

// The parsed document and its version, or a corrupt-data error naming the file.
std::pair<Json, std::int64_t> readEnvelope(const std::string& bytes, const std::string& fileName) {
  // Parsing and reading the version share one handler, so malformed JSON and a missing version
  // both end as corruptData. The parsed document is handed back so that decode need not parse the
  // bytes again.
  try {
    Json document = parseJson(bytes);
    const auto version = decodeJson<Envelope>(document).schemaVersion;
    return {std::move(document), version};
  } catch (const JsonDecodeError& error) {
    throw corrupt(fileName + " is not a clip-reader record: " + error.what());
  }
}

}  // namespace

fs::path RecordStore::url(const fs::path& packageURL, const Uuid& sourceAssetID) {
  return packageURL / directoryName / (sourceAssetID.text() + ".json");
}

RecordStore::Loaded RecordStore::load(const fs::path& packageURL, const Uuid& sourceAssetID) {
  const fs::path file = url(packageURL, sourceAssetID);
  std::error_code error;
  // The status is that of the entry itself, not of a link's target, so a dangling link counts as
  // present and goes on to the read instead of passing for an absent record.
  if (!fs::exists(fs::symlink_status(file, error))) return Loaded::absent();
  const std::string bytes =
      readPackageRecord(packageURL, fs::path(directoryName) / file.filename(), largestReadingRecordBytes);
  return decode(bytes, file.filename().string(), sourceAssetID);
}

RecordStore::Loaded RecordStore::decode(const std::string& bytes, const std::string& fileName,
                                        const Uuid& sourceAssetID) {
  auto [document, version] = readEnvelope(bytes, fileName);
  const auto current = Record::currentSchemaVersion;
  // With a current version of 7, a stored 3 returns here as stale before any other field is
  // decoded. What remains is told apart below: 0 is invalid and 8 comes from a newer build.
  if (version >= 1 && version < current) return Loaded::stale(version);
  if (version <= 0) {
    throw corrupt(fileName + " has invalid clip-reader schema " + formatInteger(version) +
                  "; schema versions must be positive.");
  }
  // Throwing here also keeps discardStale from deleting a newer record, because it deletes only
  // after a load that reports stale.
  if (version > current) {
    throw corrupt(fileName + " is clip-reader schema " + formatInteger(version) +
                  ", written by a newer build; this build speaks " + formatInteger(current) + ".");
  }
  std::optional<Record> record;
  try {
    record = decodeJson<Record>(document);
  } catch (const LLMServingIdentityValidationError& error) {
    // Well-formed fields that make no serving identity: the record is damaged.
    throw corrupt(std::string(invalidRecordPrefix) + error.what());
  }
  validateStored(*record, sourceAssetID);
  return Loaded::current(std::move(*record));
}

void RecordStore::save(const Record& record, const fs::path& packageURL) {
  const std::string bytes = dumpJsonPretty(record.toJson());
  if (!packageFolderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
  try {
    writeInsidePackage(url(packageURL, record.sourceAssetID), bytes, packageURL);
  } catch (...) {
    // The package may have vanished during the write, so it is looked for again; if it is still
    // there, the bare throw passes on the original exception with its type.
    if (!packageFolderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
    throw;
  }
}

void RecordStore::commit(const Record& record, const fs::path& packageURL) {
  // The launch policy forces a separate thread rather than deferred work on the caller's.
  // Capturing by reference holds because get() waits for the save before the arguments can go
  // away.
  std::async(std::launch::async, [&] { save(record, packageURL); }).get();
}

void RecordStore::discardStale(const fs::path& packageURL, const Uuid& sourceAssetID) {
  if (!load(packageURL, sourceAssetID).staleVersion()) {
    throw RecordStoreError(RecordStoreError::Kind::writeNotPermitted,
                           "Only a stale clip-reader record can be discarded.");
  }
  const fs::path file = url(packageURL, sourceAssetID);
  createDirectoryInsidePackage(file.parent_path(), packageURL).remove(file.filename().string());
}

}  // namespace dedava::TranscriptReader
