/*
 * Loads and saves a session folder: project.json, one transcript file per recording under sources,
 * and a marker file for mock projects. Loading decodes project.json, lets the marker override the
 * provenance, then checks each recording against its transcript; a bad transcript marks that
 * recording as failed instead of failing the whole load. Saving goes in a fixed order: note the
 * recording ids now on disk, write transcripts, write project.json if it changed, align the
 * marker, and last remove folders of dropped recordings. The ids must be noted first, because
 * pruning may delete only what the earlier project.json listed.
 */
#include "project/project_package.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/schema_version.h"
#include "runtime/build_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view qaMockMarkerContent = R"({"kind":"dedava-qa-mock-project"})";

// Gives the form in which write compares the old and new project.json, so that a different build
// stamp alone is no change. Absent, unparsable or non-object bytes give null, which never equals
// an encoded project, so a damaged file is replaced at the next save.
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

// Leaves the speaker state at failed in memory; storedCopy turns it into skipped when the project
// is saved.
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
  // Stays empty both when no segment has a speaker and when the caller passed no transcript.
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
    // With labels S1 and S2 in the transcript and S2 in the roster, an open state becomes
    // identified; one shared label is enough.
    case State::identifying:
      if (rosterNamesALabel) asset.speakerIdentificationState = State::identified;
      break;
    case State::identified:
      // The check for empty labels matters for metadata-only loads, where an identified recording
      // may arrive without its transcript. Without it, that recording would fall back to
      // notStarted merely because nothing was loaded.
      if (!labels.empty() && !rosterNamesALabel) asset.speakerIdentificationState = State::notStarted;
      break;
    default: break;
  }
}

}  // namespace

// Works in two modes. With hydrateTranscripts each transcript is decoded in full and kept on its
// recording; without it only the envelope is probed, and the full transcript is loaded just for
// recordings whose speaker state depends on it, then dropped.
void DedavaProjectPackage::normalizeAfterLoad(Project& project, const fs::path& packageURL, bool hydrateTranscripts) {
  std::set<Uuid> staleIDs;
  for (auto& asset : project.sourceAssets) {
    std::optional<Transcript> transcript;
    try {
      if (hydrateTranscripts) {
        transcript = loadTranscript(packageURL, asset.id);
      } else {
        probeSidecarEnvelope(packageURL, asset.id);
        if (speakerReconciliationNeedsTranscript(asset, project.speakers)) {
          transcript = loadTranscript(packageURL, asset.id);
        }
      }
    } catch (const TranscriptStaleSchemaError& error) {
      // Handled apart from other failures because the id is needed for the clamp reset below, and
      // the error's own text is stored without a prefix.
      staleIDs.insert(asset.id);
      markTranscriptLoadFailure(asset, error.what());
      // Skips the reconciliation, which would change the failed speaker state just set into
      // skipped.
      continue;
    } catch (const std::exception& error) {
      markTranscriptLoadFailure(asset, std::string("Saved transcript could not be read: ") + error.what());
      continue;
    }
    reconcileSpeakerIdentificationState(asset, transcript, project.speakers);
    if (hydrateTranscripts) {
      asset.transcript = std::move(transcript);
    } else {
      asset.transcript.reset();
    }
  }
  // A second pass, so that requiresRetranscriptionForSpeechVerification sees the states as the
  // first loop left them. Other load failures keep the clamp unless that method asks for a new
  // transcription.
  for (auto& asset : project.sourceAssets) {
    if (staleIDs.contains(asset.id) || asset.requiresRetranscriptionForSpeechVerification()) {
      asset.transcriptDurationClamp.reset();
    }
  }
}

// Only a transcribed recording whose speaker state is still open (or claims
// speakers that the roster does not hold) has to be looked at.
bool DedavaProjectPackage::speakerReconciliationNeedsTranscript(const SourceAsset& asset,
                                                                const std::vector<Speaker>& roster) {
  using State = SourceAsset::SpeakerIdentificationState;
  if (asset.analysisState != SourceAsset::AnalysisState::transcribed) return false;
  switch (asset.speakerIdentificationState) {
    case State::noSpeakersDetected:
    case State::failed:
    case State::skipped: return false;
    case State::identified:
      // One roster speaker tied to this recording is enough to accept the state without reading
      // the transcript. This is a cheaper test than the label match in
      // reconcileSpeakerIdentificationState, which runs on the labels themselves.
      return std::none_of(roster.begin(), roster.end(),
                          [&](const Speaker& speaker) { return speaker.sourceAssetID == asset.id; });
    case State::notStarted:
    case State::identifying: return true;
  }
  // Reached only by a value outside the enumerators; the answer then is to load the transcript.
  return true;
}

// The base class is initialised before the members, so the message reads url before it is moved
// into url_.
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
  // The two envelope keys sit beside the project's own. Only producerBuild is ignored when write
  // compares files, so a changed schemaVersion does cause a rewrite.
  envelope["schemaVersion"] = currentSchemaVersion;
  envelope["producerBuild"] = BuildIdentity::current().toJson();
  return envelope;
}

Project DedavaProjectPackage::decodeEnvelope(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  JsonObjectReader reader(json, path);
  // The version is checked before the fields are read, so a file with an unsupported version is
  // reported as such and not as a missing or mistyped key.
  gateDecodedSchemaVersion<DedavaProjectPackage>(reader.optional<int>("schemaVersion"));
  return Project::fromJson(json, path);
}

namespace {

// project.json, or none when it is absent or cannot be read.
std::optional<std::string> storedProjectRecord(const fs::path& packageURL) noexcept {
  try {
    return readPackageRecord(packageURL, DedavaProjectPackage::projectJSONFilename, largestProjectRecordBytes);
  } catch (...) {
    return std::nullopt;
  }
}

Project readPackage(const fs::path& packageURL, bool hydrateTranscripts) {
  fs::path file = packageURL / DedavaProjectPackage::projectJSONFilename;
  refuseForeignPackageEntries(packageURL);
  std::string bytes;
  try {
    bytes = readPackageRecord(packageURL, DedavaProjectPackage::projectJSONFilename, largestProjectRecordBytes);
  } catch (const DurableFileError& error) {
    // Only file errors are reworded for the user; a refused record or a decoding error leaves this
    // function unchanged.
    throw std::runtime_error("The session file " + file.string() + " could not be read (" +
                             std::generic_category().message(error.errorNumber()) +
                             "). Check that the session folder is still there and readable.");
  }
  JsonPath path{std::string(DedavaProjectPackage::projectJSONFilename)};
  Project project = DedavaProjectPackage::decodeEnvelope(parseJson(bytes, path), path);
  std::error_code error;
  // The marker's presence is enough and its content is not read: a project.json that says user
  // loads as qaMock beside it. With the error_code overload, a failed check counts as no marker
  // instead of throwing.
  if (fs::exists(packageURL / DedavaProjectPackage::qaMockMarkerFilename, error)) {
    project.packageProvenance = Project::PackageProvenance::qaMock;
  }
  DedavaProjectPackage::normalizeAfterLoad(project, packageURL, hydrateTranscripts);
  return project;
}

}  // namespace

Project DedavaProjectPackage::read(const fs::path& packageURL) { return readPackage(packageURL, true); }

// The recordings come back without transcripts. Saving such a project leaves the transcript files
// alone, since write skips a recording that holds none.
Project DedavaProjectPackage::readMetadataOnly(const fs::path& packageURL) { return readPackage(packageURL, false); }

namespace {

// The stored copy: a recording whose analysis ended without speech to work
// on is stored with its speaker identification skipped.
Project storedCopy(const Project& project) {
  // Works on a copy, so the caller's project keeps its speaker states after a save.
  Project stored = project;
  for (auto& asset : stored.sourceAssets) {
    bool finished = asset.analysisState == SourceAsset::AnalysisState::failed ||
                    asset.analysisState == SourceAsset::AnalysisState::unreadable ||
                    asset.analysisState == SourceAsset::AnalysisState::noSpeech;
    if (finished) asset.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::skipped;
  }
  return stored;
}

// Has to run in both directions because loading lets the marker overrule project.json: a leftover
// marker would turn a user project back into a mock one.
void writeQAMockMarker(const Project& project, const fs::path& packageURL) {
  fs::path marker = packageURL / DedavaProjectPackage::qaMockMarkerFilename;
  if (project.packageProvenance == Project::PackageProvenance::qaMock) {
    writeInsidePackage(marker, qaMockMarkerContent, packageURL);
  } else if (fs::exists(fs::symlink_status(marker))) {
    createDirectoryInsidePackage(packageURL, packageURL).removeFile(std::string(DedavaProjectPackage::qaMockMarkerFilename));
  }
}

}  // namespace

void DedavaProjectPackage::write(const Project& project, const fs::path& packageURL, bool persistTranscripts,
                                 bool prune) {
  // saveTranscript enters savingInto again for the same folder, so these calls nest.
  savingInto(packageURL, [&] {
    // Must be read before project.json is replaced. If the disk lists A and B and the project now
    // holds only A, this is the last moment at which B can be known as formerly listed.
    std::set<Uuid> previousDurableSourceIDs = persistedSourceIDs(packageURL);
    createDirectoryInsidePackage(packageURL / sourcesFolderName, packageURL);
    // Transcripts go first: if one cannot be written, the exception leaves before project.json is
    // touched, and the old record stays in place.
    if (persistTranscripts) {
      for (const auto& asset : project.sourceAssets) {
        if (asset.transcript) saveTranscript(*asset.transcript, packageURL, asset.id);
      }
    }

    std::string bytes = encode(encodeEnvelope(storedCopy(project)));
    fs::path file = packageURL / projectJSONFilename;
    auto previous = storedProjectRecord(packageURL);
    Json before = withoutBuildStamp(previous ? std::optional<std::string_view>(*previous) : std::nullopt);
    Json after = withoutBuildStamp(bytes);
    // When nothing else changed, the file keeps its old build stamp.
    if (before != after) writeInsidePackage(file, bytes, packageURL);

    writeQAMockMarker(project, packageURL);
    // Comes last, so a failed write of project.json throws before any folder is removed.
    if (prune) prunePackageArtifacts(project, packageURL, previousDurableSourceIDs);
  });
}

// ---- pruning ----------------------------------------------------------------------

std::set<Uuid> DedavaProjectPackage::persistedSourceIDs(const fs::path& packageURL) noexcept {
  // Picks the ids out of the raw JSON without the version check or the full decoding, so a record
  // that Project::fromJson would refuse can still yield them.
  try {
    auto bytes = storedProjectRecord(packageURL);
    if (!bytes) return {};
    Json json = parseJson(*bytes);
    if (!json.is_object()) return {};
    auto assets = json.find("sourceAssets");
    if (assets == json.end() || assets->is_null()) return {};
    if (!assets->is_array()) return {};
    std::set<Uuid> ids;
    for (const auto& asset : *assets) {
      auto id = asset.is_object() ? asset.find("id") : asset.end();
      std::optional<Uuid> parsed;
      if (asset.is_object() && id != asset.end() && id->is_string()) parsed = Uuid::parse(id->get<std::string>());
      // All or nothing: one entry without a valid id makes the whole result empty, and pruning
      // then removes no folder. A partly understood list is not used as grounds for deletion.
      if (!parsed) return {};
      ids.insert(*parsed);
    }
    return ids;
  } catch (...) {
    return {};
  }
}

namespace {

constexpr std::string_view pruneLogPrefix = "DedavaProjectPackage.prunePackageArtifacts: ";

// The sources folder, held without following a link to it, and its entries,
// read in full before anything is removed.
std::optional<std::pair<HeldFolder, std::vector<std::string>>> listSourceEntries(const fs::path& packageURL) {
  const fs::path sources = packageURL / DedavaProjectPackage::sourcesFolderName;
  // A folder that cannot be opened or listed is logged and gives none, which ends pruning.
  // Exceptions of other types pass on to the catch in prunePackageArtifacts.
  try {
    HeldFolder folder = HeldFolder::open(packageURL).below(DedavaProjectPackage::sourcesFolderName);
    std::vector<std::string> names = folder.names();
    return std::pair{std::move(folder), std::move(names)};
  } catch (const DurableFileError& error) {
    CoreLog::error(std::string(pruneLogPrefix) + "failed to list source directories at " +
                   CoreLog::escaped(sources.string()) + ": " + error.reason());
    return std::nullopt;
  }
}

// What pruning does with one entry of the sources folder. The entry is judged
// by its own status (lstat): a symbolic link is never a folder to remove or
// follow, and nothing below the folder removed is followed either.
void pruneSourceEntry(const HeldFolder& sources, const std::string& name, const std::set<Uuid>& manifestIDs,
                      const std::set<Uuid>& removableIDs) {
  const fs::path entry = sources.pathOf(name);
  const auto status = sources.status(name);
  if (!status) {
    CoreLog::error(std::string(pruneLogPrefix) + "failed to inspect source directory " +
                   CoreLog::escaped(entry.string()) + ": " + std::generic_category().message(errno));
    return;
  }
  // Plain files and links in the sources folder stay where they are.
  if (!S_ISDIR(status->st_mode)) return;
  auto id = Uuid::parse(name);
  // A folder whose name is not a UUID, or whose recording the project still lists, is left without
  // a log line.
  if (!id || manifestIDs.contains(*id)) return;
  if (removableIDs.contains(*id)) {
    try {
      sources.remove(name);
    } catch (const DurableFileError& error) {
      // The failure is logged and not passed on, so the remaining entries are still handled.
      CoreLog::error(std::string(pruneLogPrefix) + "failed to remove stale source directory " +
                     CoreLog::escaped(entry.string()) + ": " + error.reason());
    }
    return;
  }
  CoreLog::info(std::string(pruneLogPrefix) + "kept sources/" + id->text() +
                " — not in the manifest, but its removal was never durably recorded (suspected manifest damage or "
                "transient leftover)");
}

}  // namespace

// A folder goes only when a project.json on disk once listed its recording
// and the project now being written no longer does.
void DedavaProjectPackage::prunePackageArtifacts(const Project& project, const fs::path& packageURL,
                                                 const std::set<Uuid>& previousDurableSourceIDs) noexcept {
  // With A and B in the earlier project.json, A in the new project and folders A, B and C on disk,
  // A stays, B is removed, and C is kept with a log line because no earlier list vouches for it.
  try {
    std::set<Uuid> manifestIDs;
    for (const auto& asset : project.sourceAssets) manifestIDs.insert(asset.id);
    std::set<Uuid> removableIDs;
    for (const auto& id : previousDurableSourceIDs) {
      if (!manifestIDs.contains(id)) removableIDs.insert(id);
    }
    auto listed = listSourceEntries(packageURL);
    if (!listed) return;
    const auto& [sources, names] = *listed;
    for (const auto& name : names) pruneSourceEntry(sources, name, manifestIDs, removableIDs);
  } catch (...) {
    // Pruning is tidying; a failure to log or to allocate never stops the save.
  }
}

void DedavaProjectPackage::prunePackageArtifacts(const Project& project, const fs::path& packageURL) noexcept {
  // With no earlier ids nothing is removable, so this overload deletes no folder; it only logs the
  // UUID-named ones that the project does not list.
  prunePackageArtifacts(project, packageURL, {});
}

// ---- transcript sidecars ------------------------------------------------------------

namespace {

// sources/<UUID>/transcript.json
fs::path transcriptPath(const Uuid& sourceAssetID) {
  // Relative to the package, because readPackageRecord takes the folder and the path separately;
  // transcriptURL joins the two.
  return fs::path(DedavaProjectPackage::sourcesFolderName) / sourceAssetID.text() /
         DedavaProjectPackage::transcriptFilename;
}

// The sidecar's bytes, or none when it is absent, cannot be read or is refused.
std::optional<std::string> storedTranscript(const fs::path& packageURL, const Uuid& sourceAssetID) noexcept {
  try {
    return readPackageRecord(packageURL, transcriptPath(sourceAssetID), largestTranscriptBytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

fs::path DedavaProjectPackage::transcriptURL(const fs::path& packageURL, const Uuid& sourceAssetID) {
  return packageURL / transcriptPath(sourceAssetID);
}

void DedavaProjectPackage::saveTranscript(const Transcript& transcript, const fs::path& packageURL,
                                          const Uuid& sourceAssetID) {
  std::string bytes = encode(transcript.toJson());
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  // An identical file is left untouched. One that cannot be read counts as different and goes on
  // to be written.
  if (auto existing = storedTranscript(packageURL, sourceAssetID); existing && *existing == bytes) return;
  savingInto(packageURL, [&] { writeInsidePackage(file, bytes, packageURL); });
}

std::optional<Transcript> DedavaProjectPackage::loadTranscript(const fs::path& packageURL, const Uuid& sourceAssetID) {
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  std::error_code error;
  // No file is a normal result and not an error. A dangling link counts as present, so it goes on
  // to the read below instead of passing for a missing transcript.
  if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;
  std::string bytes;
  try {
    bytes = readPackageRecord(packageURL, transcriptPath(sourceAssetID), largestTranscriptBytes);
  } catch (const DurableFileError& readError) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::unreadable, file,
                              std::generic_category().message(readError.errorNumber()) + ".", false);
  } catch (const PackageRecordRefusedError& refusal) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::unreadable, file, refusal.what(), false);
  }
  try {
    return Transcript::decode(bytes, JsonPath("transcript.json"));
  } catch (const TranscriptStaleSchemaError&) {
    // Passed on with its own type, since normalizeAfterLoad catches that type to recognise stale
    // transcripts. Wrapping it in TranscriptLoadError would lose the clamp reset.
    throw;
  } catch (const SchemaVersionError& newer) {
    // The only throw in this method that sets isFromNewerApp, which lets callers tell a too-new
    // file from a damaged one. It has to stand before the general handler, which passes false.
    throw TranscriptLoadError(TranscriptLoadError::Kind::undecodable, file, newer.what(), true);
  } catch (const std::exception& decodeError) {
    throw TranscriptLoadError(TranscriptLoadError::Kind::undecodable, file, decodeError.what(), false);
  }
}

// Tells only that an entry is there, not that it can be read or decoded; a failure while looking
// gives false.
bool DedavaProjectPackage::transcriptSidecarExists(const fs::path& packageURL, const Uuid& sourceAssetID) noexcept {
  try {
    std::error_code error;
    return fs::exists(fs::symlink_status(transcriptURL(packageURL, sourceAssetID), error));
  } catch (...) {
    return false;
  }
}

fs::path DedavaProjectPackage::quarantineTranscriptSidecar(const fs::path& packageURL, const Uuid& sourceAssetID,
                                                           TimePoint now) {
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  std::string stamp = formatIso8601(now);
  // Drops the separators from the stamp for use in the file name: a time part of 07:08:09 becomes
  // 070809.
  std::erase_if(stamp, [](char character) { return character == '-' || character == ':'; });
  const HeldFolder folder = createDirectoryInsidePackage(file.parent_path(), packageURL);
  std::string moved = "transcript.corrupt-" + stamp + ".json";
  // Two transcripts set aside under the same stamp would share a name, so the later one gets a
  // random UUID added and the earlier one is kept.
  if (folder.status(moved)) moved = "transcript.corrupt-" + stamp + "-" + Uuid::random().text() + ".json";
  try {
    folder.rename(file.filename(), moved);
  } catch (const DurableFileError& error) {
    throw fs::filesystem_error("cannot move the transcript aside", file, error.path(),
                               std::error_code(error.errorNumber(), std::generic_category()));
  }
  return folder.pathOf(moved);
}

// Checks a transcript's schema for metadata-only loads without building the Transcript. A missing
// file passes, as it does in loadTranscript.
void DedavaProjectPackage::probeSidecarEnvelope(const fs::path& packageURL, const Uuid& sourceAssetID) {
  fs::path file = transcriptURL(packageURL, sourceAssetID);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return;
  std::optional<std::string> bytes = storedTranscript(packageURL, sourceAssetID);
  if (!bytes) return;  // left to a full load, which reports it
  auto verdict = Transcript::schemaVerdict(*bytes);
  // The kind decides which accessor holds an error, so each is dereferenced only in its own case.
  // A stale verdict throws the type that normalizeAfterLoad handles separately, so both load modes
  // treat old transcripts alike.
  switch (verdict.kind()) {
    case TranscriptEnvelopeSchemaVerdict::Kind::current: return;
    case TranscriptEnvelopeSchemaVerdict::Kind::stale: throw *verdict.staleError();
    case TranscriptEnvelopeSchemaVerdict::Kind::fromNewerApp: throw *verdict.newerAppError();
    case TranscriptEnvelopeSchemaVerdict::Kind::unreadableEnvelope:
      throw TranscriptLoadError(TranscriptLoadError::Kind::undecodable, file, TranscriptEnvelopeUnreadable().what(),
                                false);
  }
}

}  // namespace dedava
