// The project package folder (name extension "dedavaproj"): project.json (the
// project record inside a versioned envelope) and one transcript sidecar per
// recording under sources/<UUID>/transcript.json.
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "project/project.h"
#include "runtime/package_folder.h"  // DedavaPackageMissingError
#include "transcript/transcript.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dedava {

// A sidecar that exists but cannot be read, or is no usable transcript.
class TranscriptLoadError : public std::runtime_error {
 public:
  enum class Kind { unreadable, undecodable };
  TranscriptLoadError(Kind kind, std::filesystem::path url, std::string underlyingDescription, bool isFromNewerApp);
  Kind kind() const { return kind_; }
  const std::filesystem::path& url() const { return url_; }
  // The underlying error was a schema version from a newer build.
  bool isFromNewerApp() const { return isFromNewerApp_; }

 private:
  Kind kind_;
  std::filesystem::path url_;
  bool isFromNewerApp_;
};

// A sidecar whose "schemaVersion" stamp cannot be read; it reaches callers
// inside an undecodable TranscriptLoadError.
class TranscriptEnvelopeUnreadable : public std::runtime_error {
 public:
  static constexpr std::string_view description =
      "its schemaVersion stamp is not readable, so the file is not a usable transcript envelope";
  TranscriptEnvelopeUnreadable() : std::runtime_error(std::string(description)) {}
};

struct DedavaProjectPackage {
  DedavaProjectPackage() = delete;

  static constexpr int currentSchemaVersion = 2;
  static constexpr std::string_view pathExtension = "dedavaproj";
  static constexpr std::string_view projectJSONFilename = "project.json";
  static constexpr std::string_view qaMockMarkerFilename = "qa-mock-project.json";
  static constexpr std::string_view sourcesFolderName = "sources";
  static constexpr std::string_view transcriptFilename = "transcript.json";

  // ---- the folder ----

  // True when a directory exists at the path (a plain file is not a package).
  static bool folderIsPresent(const std::filesystem::path& folder) noexcept;

  // Runs a save only into a present package folder: a missing folder throws
  // DedavaPackageMissingError without running `save`; when `save` throws and
  // the folder has gone meanwhile, DedavaPackageMissingError replaces its error.
  template <typename Save>
  static std::invoke_result_t<Save&> savingInto(const std::filesystem::path& packageURL, Save&& save) {
    if (!folderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
    afterPresenceCheck(packageURL);
    try {
      return save();
    } catch (const DedavaPackageMissingError&) {
      throw;
    } catch (...) {
      if (!folderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
      throw;
    }
  }

  // The bytes of every JSON file of the package: pretty-printed, keys sorted
  // at every level (dates are ISO-8601 text already), with a final line feed.
  static std::string encode(const Json& value);

  // Runs between the presence check of a guarded save and the save itself,
  // so a test can take the folder away at the worst moment. Empty restores.
  static void setPresenceCheckHookForTesting(std::function<void(const std::filesystem::path&)> hook);

  // ---- project.json ----

  // Reads project.json through the schema gate, then loads every recording's
  // transcript sidecar. A sidecar that cannot be loaded marks its recording
  // failed in the transcription phase instead of failing the read.
  static Project read(const std::filesystem::path& packageURL);
  // The same read without transcripts, for listing and resuming sessions:
  // sidecars are only probed for their schema stamp, and loaded only where
  // the speaker-identification state cannot be reconciled without them.
  static Project readMetadataOnly(const std::filesystem::path& packageURL);

  // Writes project.json (only when its content other than the build stamp
  // changed) and, with persistTranscripts, the sidecar of every recording that
  // holds a transcript. With prune, the folders of recordings that the
  // project.json on disk before this write listed and the project no longer
  // holds are removed. The package folder must exist.
  static void write(const Project& project, const std::filesystem::path& packageURL, bool persistTranscripts,
                    bool prune = false);

  // The recording ids of the project.json now on disk; empty when it is
  // missing or cannot be decoded (one damaged recording id empties it all).
  static std::set<Uuid> persistedSourceIDs(const std::filesystem::path& packageURL) noexcept;
  // Removes the folders under "sources" of recordings that were listed before
  // (previousDurableSourceIDs) and are not in the project; keeps and logs any
  // other folder not in the project. Files, names that are not UUIDs and
  // symbolic links are left alone. Logs failures; never throws.
  static void prunePackageArtifacts(const Project& project, const std::filesystem::path& packageURL,
                                    const std::set<Uuid>& previousDurableSourceIDs) noexcept;
  // Removes nothing; only reports the folders that are not in the project.
  static void prunePackageArtifacts(const Project& project, const std::filesystem::path& packageURL) noexcept;

  // After loading: the transcripts (loaded or only probed), failure marks for
  // sidecars that cannot be used, and the speaker-identification states
  // reconciled with the transcripts and the project's speakers.
  static void normalizeAfterLoad(Project& project, const std::filesystem::path& packageURL, bool hydrateTranscripts);
  // Whether the metadata-only read has to load this recording's transcript to
  // reconcile its speaker-identification state.
  static bool speakerReconciliationNeedsTranscript(const SourceAsset& asset, const std::vector<Speaker>& roster);

  // The envelope: the project record's keys plus "schemaVersion" and "producerBuild".
  static Json encodeEnvelope(const Project& project);
  static Project decodeEnvelope(const Json& json, const JsonPath& path = JsonPath("project.json"));

  // ---- transcript sidecars ----

  static std::filesystem::path transcriptURL(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);
  // Writes only when the bytes differ. A package folder that is missing or
  // vanishes meanwhile throws DedavaPackageMissingError and is not recreated.
  static void saveTranscript(const Transcript& transcript, const std::filesystem::path& packageURL,
                             const Uuid& sourceAssetID);
  // None when there is no sidecar. Throws TranscriptStaleSchemaError for an
  // older schema and TranscriptLoadError otherwise.
  static std::optional<Transcript> loadTranscript(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);
  static bool transcriptSidecarExists(const std::filesystem::path& packageURL, const Uuid& sourceAssetID) noexcept;
  // Moves a damaged sidecar aside within its folder, to
  // "transcript.corrupt-<yyyyMMdd'T'HHmmss'Z' of now, UTC>.json", or with
  // "-<UUID>" before ".json" when that name is taken, and returns the new
  // path. Throws std::filesystem::filesystem_error when the move fails (no
  // sidecar, for one); the sidecar then stays where it was.
  static std::filesystem::path quarantineTranscriptSidecar(const std::filesystem::path& packageURL,
                                                           const Uuid& sourceAssetID, TimePoint now);
  // Reads only the sidecar's schema stamp. No sidecar, or one whose bytes
  // cannot be read, passes (a full load reports the latter). Throws
  // TranscriptStaleSchemaError, the SchemaVersionError of a newer build, or an
  // undecodable TranscriptLoadError for an unreadable stamp.
  static void probeSidecarEnvelope(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);

 private:
  static void afterPresenceCheck(const std::filesystem::path& packageURL);
};

}  // namespace dedava
