/*
 * Builds, compares, hashes and stores the record of one recording in a project. Records enter
 * through the full initializer, from a probed media file or from JSON, and numbers that could be
 * NaN or infinite are replaced where candidates and assets are built. Identity rests on three keys
 * in falling order of trust: id, content hash, URL; the lookups over a list of assets build on
 * that one pairwise test. The predicates and the candidate-set digest read the analysis state to
 * tell whether an audio choice can still change. Reading JSON mirrors writing it, except that
 * states describing a running job fall back to their idle value.
 */
#include "project/source_asset.h"

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/params_hash.h"
#include "project/stored_values.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

// JSON has no form for NaN or infinity, and a NaN would make a record unequal to its own copy
// under the defaulted operator==.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

// ---- production-audio candidate ---------------------------------------------

SourceAsset::DefaultAudioSourceCandidate SourceAsset::DefaultAudioSourceCandidate::make(
    Uuid sourceAssetID, std::string sourceMediaPath, double offset, double score, double analysisStart,
    std::optional<std::string> rejectionReason) {
  // Positional initialization follows the declared order of the members. Offset, score and
  // analysis start are all doubles, so a swapped pair would still compile.
  return {sourceAssetID,       std::move(sourceMediaPath),    finiteOrZero(offset), finiteOrZero(score),
          finiteOrZero(analysisStart), std::move(rejectionReason)};
}

SourceAsset::DefaultAudioSourceCandidate SourceAsset::DefaultAudioSourceCandidate::fromCandidate(
    const AudioSync::Candidate& candidate) {
  // The rejection reason is left to its default, so a matcher's candidate starts with none.
  return make(candidate.sourceAssetID, candidate.sourceMediaPath, candidate.offset, candidate.score,
              candidate.analysisStart);
}

std::string SourceAsset::DefaultAudioSourceCandidate::id() const {
  // Offset 1.5 and score 0.87654 give "<UUID>:1.500:0.8765". Candidates of one recording that
  // differ only beyond those decimals share an id.
  return sourceAssetID.text() + ":" + formatFixed(offset, 3) + ":" + formatFixed(score, 4);
}

Json SourceAsset::DefaultAudioSourceCandidate::toJson() const {
  return JsonObjectWriter()
      .set("sourceAssetID", sourceAssetID)
      .set("sourceMediaPath", sourceMediaPath)
      .set("offset", offset)
      .set("score", score)
      .set("analysisStart", analysisStart)
      .set("rejectionReason", rejectionReason)
      .take();
}

SourceAsset::DefaultAudioSourceCandidate SourceAsset::DefaultAudioSourceCandidate::fromJson(const Json& json,
                                                                                           const JsonPath& path) {
  // The required fields are read into locals because the order in which function arguments are
  // evaluated is not fixed; this way they are read in the order written. Ending in make applies
  // the same number clean-up as for a fresh candidate.
  JsonObjectReader reader(json, path);
  auto sourceAssetID = reader.required<Uuid>("sourceAssetID");
  auto sourceMediaPath = reader.required<std::string>("sourceMediaPath");
  auto offset = reader.required<double>("offset");
  auto score = reader.required<double>("score");
  auto analysisStart = reader.required<double>("analysisStart");
  return make(sourceAssetID, std::move(sourceMediaPath), offset, score, analysisStart,
              reader.optional<std::string>("rejectionReason"));
}

// ---- construction -------------------------------------------------------------

SourceAsset SourceAsset::make(SourceAsset fields, std::optional<std::string> displayName) {
  SourceAsset asset = std::move(fields);
  // A name already set in the passed record is overwritten: without the second argument the file
  // name wins. An empty string passed as the name is kept, since only its presence is tested.
  asset.displayName = displayName ? std::move(*displayName) : lastPathComponent(asset.url);
  if (asset.kind != MediaFile::Kind::video) asset.videoProperties.reset();
  // The offset is optional, so a bad one can become "none"; the drift rate below has no absent
  // state and falls back to 0, meaning no drift.
  if (asset.defaultAudioSourceOffset && !std::isfinite(*asset.defaultAudioSourceOffset)) {
    asset.defaultAudioSourceOffset.reset();
  }
  asset.defaultAudioSourceDriftRate = finiteOrZero(asset.defaultAudioSourceDriftRate);
  asset.transcriptDecodedThisRun = false;
  asset.defaultAudioSourceReason.reset();
  return asset;
}

// The id is random, so inspecting one file twice gives two records with different ids; they are
// recognized as the same recording by hash or URL.
SourceAsset SourceAsset::fromMedia(const MediaFile& media, std::optional<std::string> contentHash) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = media.url;
  asset.kind = media.kind;
  asset.duration = media.duration;
  asset.displayName = media.displayName;
  if (media.kind == MediaFile::Kind::video) asset.videoProperties = media.videoProperties;
  asset.contentHash = std::move(contentHash);
  asset.importedAt = std::chrono::system_clock::now();
  asset.analysisState = AnalysisState::inspected;
  return asset;
}

// Transcript, clips and audio choice go along with the copy. It still matches the original,
// because hash and URL are unchanged.
SourceAsset SourceAsset::reidentified(Uuid newID, TimePoint newImportedAt) const {
  SourceAsset copy = *this;
  copy.id = newID;
  copy.importedAt = newImportedAt;
  return copy;
}

// ---- identity -----------------------------------------------------------------

bool SourceAsset::matches(const SourceAsset& other) const {
  // An equal id wins even when the hashes differ. Two known hashes settle the question without
  // looking at the URL, so a file replaced at the same path counts as another recording. The
  // relation is not transitive: a record without a hash can match two records at its URL whose
  // hashes differ from each other.
  if (id == other.id) return true;
  if (contentHash && other.contentHash) return *contentHash == *other.contentHash;
  return url == other.url;
}

const SourceAsset* SourceAsset::counterpart(const std::vector<SourceAsset>& assets) const {
  // The id is searched through the whole list first, so a record with the same id is found even
  // when one with merely the same hash stands before it. The result points into the caller's
  // vector and is valid only while that vector is left unchanged; null means no match.
  for (const auto& asset : assets) {
    if (asset.id == id) return &asset;
  }
  for (const auto& asset : assets) {
    if (matches(asset)) return &asset;
  }
  return nullptr;
}

// Gathers all matches, then drops those that a URL alone cannot tie to this recording. With a hash
// of its own, the pairwise test has already compared hashes wherever both exist, so the matches
// are taken as they are.
std::set<Uuid> SourceAsset::resolvedIdentityMatchIDs(const std::vector<SourceAsset>& assets) const {
  std::vector<const SourceAsset*> matched;
  for (const auto& asset : assets) {
    if (matches(asset)) matched.push_back(&asset);
  }
  std::set<Uuid> result;
  if (contentHash) {
    for (const auto* asset : matched) result.insert(asset->id);
    return result;
  }
  // This record has no hash, so the listed record with the same id, if there is one, lends its
  // hash as the anchor.
  std::optional<std::string> anchorHash;
  for (const auto* asset : matched) {
    if (asset->id == id) {
      anchorHash = asset->contentHash;
      break;
    }
  }
  std::set<std::string> distinctHashes;
  for (const auto* asset : matched) {
    if (asset->contentHash) distinctHashes.insert(*asset->contentHash);
  }
  // Without an anchor, a single hash among the matches leaves no conflict, and all are taken.
  // Suppose A has hash x, B hash y and C none, all at this URL. If none has this id, two hashes
  // compete and only C is kept. If A has this id, x is the anchor and A and C are kept, but not B.
  bool takeAll = !anchorHash && distinctHashes.size() < 2;
  for (const auto* asset : matched) {
    if (takeAll || asset->id == id || !asset->contentHash || (anchorHash && asset->contentHash == anchorHash)) {
      result.insert(asset->id);
    }
  }
  return result;
}

// Only the video itself is left out here; the caller decides which other recordings are eligible.
// An entry holds the id, the hash (empty when unknown) and a mark while the transcript is awaited,
// so the digest changes when a recording is added, gets a hash or finishes transcription.
std::string SourceAsset::audioSelectionCandidateSetDigest(const Uuid& visualSourceID,
                                                          const std::vector<SourceAsset>& candidates) {
  std::vector<std::string> entries;
  for (const auto& candidate : candidates) {
    if (candidate.id == visualSourceID) continue;
    std::string entry = candidate.id.text() + "\x1E" + candidate.contentHash.value_or("");
    if (candidate.awaitsTranscriptForAudioSelection()) entry += "\x1E" "untranscribed";
    entries.push_back(std::move(entry));
  }
  // Sorting makes the digest independent of list order. The leading tag and the entry format are
  // part of the digest: changing either makes every stored digest differ from a newly computed
  // one.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> components{"audio-candidate-set-v1", formatInteger(static_cast<std::int64_t>(entries.size()))};
  components.insert(components.end(), entries.begin(), entries.end());
  return ParamsHash::digest(components);
}

// ---- derived predicates ---------------------------------------------------------

bool SourceAsset::hasFailedAnalysis() const {
  // noSpeech is not counted as a failure: transcription ran and found nothing.
  return analysisState == AnalysisState::failed || analysisState == AnalysisState::unreadable;
}

// True while a transcript may still arrive. A failure in a phase other than transcription no
// longer holds up the choice, whereas a failure with no recorded phase is treated as if
// transcription were still due.
bool SourceAsset::awaitsTranscriptForAudioSelection() const {
  if (kind == MediaFile::Kind::video) return false;
  switch (analysisState) {
    case AnalysisState::transcribed:
    case AnalysisState::unreadable:
    case AnalysisState::noSpeech: return false;
    case AnalysisState::imported:
    case AnalysisState::inspected: return true;
    case AnalysisState::failed:
      return !failedProcessingPhase || *failedProcessingPhase == SourceProcessingPhase::transcribe;
  }
  return false;
}

// The failure is recognized by its exact message text, so rewording that constant would leave
// records saved with the former text unrecognized.
bool SourceAsset::requiresRetranscriptionForSpeechVerification() const {
  return analysisState == AnalysisState::failed && failedProcessingPhase == SourceProcessingPhase::transcribe &&
         failureMessage == TranscriptStaleSchemaError::message;
}

// Choices not made automatically do not depend on the instrument and stay current. An automatic
// one without a recorded revision counts as outdated, because an absent value never equals the
// current revision.
bool SourceAsset::automaticAudioSelectionVerdictIsCurrent() const {
  if (defaultAudioSourceProvenance != AudioSourceSelectionProvenance::automatic) return true;
  return automaticAudioSelectionInstrumentRevision == currentAudioSelectionInstrumentRevision;
}

// Unlike the defaulted operator==, this list is kept by hand, so a new field must be added here
// too. It includes the two in-memory fields, so the hash can change while the JSON stays the same.
void SourceAsset::hashInto(HashBuilder& hash) const {
  hash.add(id).add(url.native()).add(contentHash).add(contentDigest).add(kind).add(duration);
  // The leading 1 or 0 keeps a record with video properties distinct from one without them.
  if (videoProperties) hash.add(1).add(videoProperties->width).add(videoProperties->height).add(videoProperties->frameRate);
  else hash.add(0);
  hash.add(displayName).add(importedAt).add(analysisState).add(failureMessage).add(failedProcessingPhase);
  hash.add(transcript).add(transcriptDurationClamp).add(transcriptDecodedThisRun).add(clips);
  hash.add(speakerIdentificationState).add(automaticAudioSelectionState).add(defaultAudioSourceAssetID);
  hash.add(defaultAudioSourceMediaPath).add(defaultAudioSourceOffset).add(defaultAudioSourceDriftRate);
  hash.add(defaultAudioSourceProvenance).add(defaultAudioSourceCandidates).add(defaultAudioSourceReason);
  hash.add(automaticAudioSelectionInstrumentRevision).add(automaticAudioSelectionCandidateSetDigest);
  hash.add(automaticResumePhase).add(automaticResumeScope).add(referenceBookmark);
}

// ---- stored form ------------------------------------------------------------------

Json SourceAsset::toJson() const {
  JsonObjectWriter writer;
  writer.set("id", id)
      .set("url", fileURLText(url))
      .set("contentHash", contentHash)
      .set("contentDigest", contentDigest)
      .set("kind", kind)
      .set("duration", duration)
      .set("videoProperties", videoProperties)
      .set("displayName", displayName)
      .set("importedAt", importedAt)
      .set("analysisState", analysisState)
      .set("failureMessage", failureMessage)
      .set("failedProcessingPhase", failedProcessingPhase)
      .set("transcriptDurationClamp", transcriptDurationClamp)
      .set("clips", clips)
      .set("speakerIdentificationState", speakerIdentificationState)
      .set("automaticAudioSelectionState", automaticAudioSelectionState)
      .set("defaultAudioSourceAssetID", defaultAudioSourceAssetID)
      .set("defaultAudioSourceMediaPath", defaultAudioSourceMediaPath)
      .set("defaultAudioSourceOffset", defaultAudioSourceOffset)
      .set("defaultAudioSourceProvenance", defaultAudioSourceProvenance)
      .set("defaultAudioSourceCandidates", defaultAudioSourceCandidates)
      .set("defaultAudioSourceReason", defaultAudioSourceReason)
      .set("automaticAudioSelectionInstrumentRevision", automaticAudioSelectionInstrumentRevision)
      .set("automaticAudioSelectionCandidateSetDigest", automaticAudioSelectionCandidateSetDigest)
      .set("automaticResumePhase", automaticResumePhase);
  // A rate of 0 is left out, and reading supplies 0 for a missing key, so the value survives the
  // round trip.
  if (defaultAudioSourceDriftRate != 0) writer.set("defaultAudioSourceDriftRate", defaultAudioSourceDriftRate);
  // The scope has meaning only beside a phase. Without one it is not written and reads back as
  // fullAnalysis.
  if (automaticResumePhase) writer.set("automaticResumeScope", automaticResumeScope);
  // The bookmark is raw bytes, which a JSON string cannot hold directly, hence Base64.
  if (referenceBookmark) writer.set("referenceBookmark", base64Encode(*referenceBookmark));
  return writer.take();
}

SourceAsset SourceAsset::fromJson(const Json& json, const JsonPath& path) {
  // Fields are assigned directly rather than through make, which would erase the stored
  // defaultAudioSourceReason. The transcript stays absent and transcriptDecodedThisRun false.
  JsonObjectReader reader(json, path);
  SourceAsset asset;
  asset.id = reader.required<Uuid>("id");
  asset.url = readFileURL(reader, "url");
  asset.contentHash = readOptionalDigest(reader, "contentHash");
  asset.contentDigest = readOptionalDigest(reader, "contentDigest");
  asset.kind = reader.required<MediaFile::Kind>("kind");
  asset.duration = reader.required<double>("duration");
  asset.videoProperties = reader.optional<MediaFile::VideoProperties>("videoProperties");
  asset.displayName = reader.required<std::string>("displayName");
  asset.importedAt = reader.required<TimePoint>("importedAt");
  asset.analysisState = reader.required<AnalysisState>("analysisState");
  asset.failureMessage = reader.optional<std::string>("failureMessage");
  asset.failedProcessingPhase = reader.optional<SourceProcessingPhase>("failedProcessingPhase");

  // Stands after the display name is read because the error message quotes it.
  if (reader.has("transcript")) {
    throw JsonDecodeError::dataCorrupted(
        path.key("transcript").text(),
        "Source \u201C" + asset.displayName +
            "\u201D stores its transcript inside project.json. This project was saved before transcripts moved into "
            "the package (sources/<sourceID>/transcript.json) and cannot be opened by this build.");
  }

  asset.transcriptDurationClamp = reader.optional<Transcript::MediaDurationClampRecord>("transcriptDurationClamp");
  asset.clips = reader.valueOr<std::vector<ClipCandidate>>("clips", {});

  asset.speakerIdentificationState = reader.required<SpeakerIdentificationState>("speakerIdentificationState");
  // The job that set this state does not continue in a record read from storage, so keeping it
  // would show work that nobody is doing.
  if (asset.speakerIdentificationState == SpeakerIdentificationState::identifying) {
    asset.speakerIdentificationState = SpeakerIdentificationState::notStarted;
  }
  asset.automaticAudioSelectionState = reader.required<AutomaticAudioSelectionState>("automaticAudioSelectionState");
  // Only the state is reset; the source, offset and candidates stored beside it are still read
  // below.
  if (asset.automaticAudioSelectionState == AutomaticAudioSelectionState::selecting) {
    asset.automaticAudioSelectionState = AutomaticAudioSelectionState::notStarted;
  }

  asset.defaultAudioSourceAssetID = reader.optional<Uuid>("defaultAudioSourceAssetID");
  asset.defaultAudioSourceMediaPath = reader.optional<std::string>("defaultAudioSourceMediaPath");
  asset.defaultAudioSourceOffset = reader.optional<double>("defaultAudioSourceOffset");
  asset.defaultAudioSourceDriftRate = finiteOrZero(reader.valueOr<double>("defaultAudioSourceDriftRate", 0));
  asset.defaultAudioSourceProvenance =
      reader.required<AudioSourceSelectionProvenance>("defaultAudioSourceProvenance");
  asset.defaultAudioSourceCandidates =
      reader.required<std::vector<DefaultAudioSourceCandidate>>("defaultAudioSourceCandidates");
  asset.defaultAudioSourceReason = reader.optional<std::string>("defaultAudioSourceReason");
  asset.automaticAudioSelectionInstrumentRevision =
      reader.optional<std::string>("automaticAudioSelectionInstrumentRevision");
  asset.automaticAudioSelectionCandidateSetDigest =
      reader.optional<std::string>("automaticAudioSelectionCandidateSetDigest");

  auto scope = reader.optional<AutomaticResumeScope>("automaticResumeScope");
  asset.automaticResumePhase = reader.optional<SourceProcessingPhase>("automaticResumePhase");
  // A scope without a phase is discarded, and a phase without a scope resumes the full analysis.
  asset.automaticResumeScope = (scope && asset.automaticResumePhase) ? *scope : AutomaticResumeScope::fullAnalysis;

  if (auto bookmark = reader.optional<std::string>("referenceBookmark")) {
    auto bytes = base64Decode(*bookmark);
    // A missing bookmark is accepted, but a damaged one fails the whole record, with the key's
    // path in the error.
    if (!bytes) throw JsonDecodeError(path.key("referenceBookmark").text(), "is not Base64 text");
    asset.referenceBookmark = std::move(*bytes);
  }
  return asset;
}

}  // namespace dedava
