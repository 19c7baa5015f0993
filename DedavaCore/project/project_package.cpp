#include "project/project_package.h"

#include "foundation/durable_file.h"
#include "foundation/schema_version.h"
#include "runtime/build_identity.h"

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view qaMockMarkerContent = R"({"kind":"dedava-qa-mock-project"})";

bool folderIsPresent(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

std::string readFileBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw std::system_error(errno, std::generic_category(), "Couldn't open " + file.string());
  }
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) throw std::system_error(errno, std::generic_category(), "Couldn't read " + file.string());
  return std::move(contents).str();
}

std::optional<std::string> readFileIfPresent(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  try {
    return readFileBytes(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Runs one step of a save; when it fails and the package folder is gone,
// the caller learns that instead of a file-system error.
template <typename Step>
void insidePresentPackage(const fs::path& packageURL, Step&& step) {
  try {
    step();
  } catch (const DedavaPackageMissingError&) {
    throw;
  } catch (...) {
    if (!folderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
    throw;
  }
}

Json withoutBuildStamp(std::optional<std::string_view> bytes) {
  if (!bytes) return Json();
  try {
    Json value = parseJson(*bytes);
    if (!value.is_object()) return Json();
    value.erase("producerBuild");
    return value;
  } catch (const std::exception&) {
    return Json();
  }
}

void markTranscriptLoadFailure(SourceAsset& asset, const std::string& failureMessage) {
  asset.analysisState = SourceAsset::AnalysisState::failed;
  asset.failureMessage = failureMessage;
  asset.failedProcessingPhase = SourceProcessingPhase::transcribe;
  asset.transcript.reset();
  asset.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::failed;
}

// Brings the speaker-identification state in line with the transcript's
// speaker labels and the project's speakers.
void reconcileSpeakerIdentificationState(SourceAsset& asset, const std::optional<Transcript>& transcript,
                                         const std::vector<Speaker>& roster) {
  using State = SourceAsset::SpeakerIdentificationState;
  using Analysis = SourceAsset::AnalysisState;
  switch (asset.analysisState) {
    case Analysis::failed:
    case Analysis::unreadable:
    case Analysis::noSpeech: asset.speakerIdentificationState = State::skipped; return;
    case Analysis::imported:
    case Analysis::inspected: return;
    case Analysis::transcribed: break;
  }
  std::set<std::string> labels;
  if (transcript) {
    for (const auto& segment : transcript->segments()) {
      if (segment.speakerId) labels.insert(*segment.speakerId);
    }
  }
  bool rosterNamesALabel =
      std::any_of(roster.begin(), roster.end(), [&](const Speaker& speaker) { return labels.contains(speaker.id); });
  switch (asset.speakerIdentificationState) {
    case State::notStarted:
    case State::identifying:
      if (rosterNamesALabel) asset.speakerIdentificationState = State::identified;
      break;
    case State::identified:
      if (!labels.empty() && !rosterNamesALabel) asset.speakerIdentificationState = State::notStarted;
      break;
    default: break;
  }
}

void normalizeAfterLoad(Project& project, const fs::path& packageURL) {
  std::set<Uuid> staleIDs;
  for (auto& asset : project.sourceAssets) {
    std::optional<Transcript> transcript;
    try {
      transcript = DedavaProjectPackage::loadTranscript(packageURL, asset.id);
    } catch (const TranscriptStaleSchemaError& error) {
      staleIDs.insert(asset.id);
      markTranscriptLoadFailure(asset, error.what());
      continue;
    } catch (const std::exception& error) {
      markTranscriptLoadFailure(asset, std::string("Saved transcript could not be read: ") + error.what());
      continue;
    }
    reconcileSpeakerIdentificationState(asset, transcript, project.speakers);
    asset.transcript = std::move(transcript);
  }
  for (auto& asset : project.sourceAssets) {
    if (staleIDs.contains(asset.id) || asset.requiresRetranscriptionForSpeechVerification()) {
      asset.transcriptDurationClamp.reset();
    }
  }
}

}  // namespace

TranscriptLoadError::TranscriptLoadError(Kind kind, fs::path url, std::string underlyingDescription,
                                         bool isFromNewerApp)
    : std::runtime_error("Saved transcript at " + url.string() +
                         (kind == Kind::unreadable ? " could not be read: " : " could not be decoded: ") +
                         underlyingDescription),
      kind_(kind),
      url_(std::move(url)),
      isFromNewerApp_(isFromNewerApp) {}

// ---- project.json -------------------------------------------------------------

Json DedavaProjectPackage::encodeEnvelope(const Project& project) {
  Json envelope = project.toJson();
  envelope["schemaVersion"] = currentSchemaVersion;
  envelope["producerBuild"] = BuildIdentity::current().toJson();
  return envelope;
}

Project DedavaProjectPackage::decodeEnvelope(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  JsonObjectReader reader(json, path);
  gateDecodedSchemaVersion<DedavaProjectPackage>(reader.optional<int>("schemaVersion"));
  return Project::fromJson(json, path);
}

Project DedavaProjectPackage::read(const fs::path& packageURL) {
  fs::path file = packageURL / projectJSONFilename;
  std::string bytes;
  try {
    bytes = readFileBytes(file);
  } catch (const std::system_error& error) {
    throw std::runtime_error("The session file " + file.string() + " could not be read (" + error.code().message() +
                             "). Check that the session folder is still there and readable.");
  }
  JsonPath path{std::string(projectJSONFilename)};
  Project project = decodeEnvelope(parseJson(bytes, path), path);
  std::error_code error;
  if (fs::exists(packageURL / qaMockMarkerFilename, error)) {
    project.packageProvenance = Project::PackageProvenance::qaMock;
  }
  normalizeAfterLoad(project, packageURL);
  return project;
}

void DedavaProjectPackage::write(const Project& project, const fs::path& packageURL, bool persistTranscripts) {
  if (!folderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
  insidePresentPackage(packageURL, [&] {
    fs::create_directories(packageURL / sourcesFolderName);
    if (persistTranscripts) {
      for (const auto& asset : project.sourceAssets) {
        if (asset.transcript) saveTranscript(*asset.transcript, packageURL, asset.id);
      }
    }

    Project stored = project;
    for (auto& asset : stored.sourceAssets) {
      bool finished = asset.analysisState == SourceAsset::AnalysisState::failed ||
                      asset.analysisState == SourceAsset::AnalysisState::unreadable ||
                      asset.analysisState == SourceAsset::AnalysisState::noSpeech;
      if (finished) asset.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::skipped;
    }
    std::string bytes = dumpJsonPretty(encodeEnvelope(stored)) + "\n";

    fs::path file = packageURL / projectJSONFilename;
    auto previous = readFileIfPresent(file);
    Json before = withoutBuildStamp(previous ? std::optional<std::string_view>(*previous) : std::nullopt);
    Json after = withoutBuildStamp(bytes);
    if (before != after) DurableFile::write(bytes, file);

    fs::path marker = packageURL / qaMockMarkerFilename;
    if (project.packageProvenance == Project::PackageProvenance::qaMock) {
      DurableFile::write(qaMockMarkerContent, marker);
    } else if (fs::exists(fs::symlink_status(marker))) {
      fs::remove(marker);
    }
  });
}

// ---- transcript sidecars ------------------------------------------------------------

fs::path DedavaProjectPackage::transcriptURL(const fs::path& packageURL, const Uuid& sourceAssetID) {
  return packageURL / sourcesFolderName / sourceAssetID.text() / transcriptFilename;
}

void DedavaProjectPackage::saveTranscript(const Transcript& transcript, const fs::path& packageURL,
                                          const Uuid& sourceAssetID) {
  std::string bytes = dumpJsonPretty(transcript.toJson()) + "\n";
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  if (auto existing = readFileIfPresent(file); existing && *existing == bytes) return;
  if (!folderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
  insidePresentPackage(packageURL, [&] {
    fs::create_directories(file.parent_path());
    DurableFile::write(bytes, file);
  });
}

std::optional<Transcript> DedavaProjectPackage::loadTranscript(const fs::path& packageURL,
                                                                const Uuid& sourceAssetID) {
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;
  std::string bytes;
  try {
    bytes = readFileBytes(file);
  } catch (const std::system_error& readError) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::unreadable, file, readError.code().message() + ".", false);
  }
  try {
    return Transcript::decode(bytes, JsonPath("transcript.json"));
  } catch (const TranscriptStaleSchemaError&) {
    throw;
  } catch (const SchemaVersionError& newer) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::undecodable, file, newer.what(), true);
  } catch (const std::exception& decodeError) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::undecodable, file, decodeError.what(), false);
  }
}

bool DedavaProjectPackage::transcriptSidecarExists(const fs::path& packageURL, const Uuid& sourceAssetID) noexcept {
  try {
    std::error_code error;
    return fs::exists(fs::symlink_status(transcriptURL(packageURL, sourceAssetID), error));
  } catch (...) {
    return false;
  }
}

}  // namespace dedava
