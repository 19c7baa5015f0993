// The project package folder: project.json (the project record inside a
// versioned envelope) and one transcript sidecar per recording under
// sources/<UUID>/transcript.json.
#pragma once

#include "foundation/uuid.h"
#include "project/project.h"
#include "runtime/package_folder.h"  // DedavaPackageMissingError
#include "transcript/transcript.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

struct DedavaProjectPackage {
  DedavaProjectPackage() = delete;

  static constexpr int currentSchemaVersion = 2;
  static constexpr std::string_view projectJSONFilename = "project.json";
  static constexpr std::string_view qaMockMarkerFilename = "qa-mock-project.json";
  static constexpr std::string_view sourcesFolderName = "sources";
  static constexpr std::string_view transcriptFilename = "transcript.json";

  // Reads project.json through the schema gate, then loads every recording's
  // transcript sidecar. A sidecar that cannot be loaded marks its recording
  // failed in the transcription phase instead of failing the read.
  static Project read(const std::filesystem::path& packageURL);

  // Writes project.json (only when its content other than the build stamp
  // changed) and, with persistTranscripts, the sidecar of every recording that
  // holds a transcript. The package folder must exist.
  static void write(const Project& project, const std::filesystem::path& packageURL, bool persistTranscripts);

  // The envelope: the project record's keys plus "schemaVersion" and "producerBuild".
  static Json encodeEnvelope(const Project& project);
  static Project decodeEnvelope(const Json& json, const JsonPath& path = JsonPath("project.json"));

  static std::filesystem::path transcriptURL(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);
  // Writes only when the bytes differ.
  static void saveTranscript(const Transcript& transcript, const std::filesystem::path& packageURL,
                             const Uuid& sourceAssetID);
  // None when there is no sidecar. Throws TranscriptStaleSchemaError for an
  // older schema and TranscriptLoadError otherwise.
  static std::optional<Transcript> loadTranscript(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);
  static bool transcriptSidecarExists(const std::filesystem::path& packageURL, const Uuid& sourceAssetID) noexcept;
};

}  // namespace dedava
