// The reading record of one recording: what was read and what read it (the
// digests, serving identity, prompt revision and parameters) and one section
// record per section of the transcript. It is saved after every request and
// resumed from disk; its views turn the accepted clips into candidates and
// word the proposals and boundary checks for the user.
#pragma once

#include "clipreader/reader_parameters.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "llmserving/llm_serving_identity.h"
#include "ordering/clip_candidate.h"
#include "readings/transcript_reader_record.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace dedava::TranscriptReader {

// 31 counts over a record's sections, computed on demand.
struct ReadingSummary {
  std::int64_t sections = 0;
  std::int64_t complete = 0;
  std::int64_t pending = 0;
  std::int64_t failed = 0;
  std::int64_t contextOnly = 0;
  std::int64_t decodedEmpty = 0;
  std::int64_t neverDecoded = 0;
  std::int64_t accepted = 0;
  std::int64_t declined = 0;
  std::int64_t unresolved = 0;
  std::int64_t clips = 0;
  std::int64_t requests = 0;
  std::int64_t preflights = 0;
  std::int64_t episodesCancelled = 0;
  std::int64_t episodesExhausted = 0;
  std::int64_t episodesFailed = 0;
  std::int64_t faults = 0;
  std::int64_t openingsKept = 0;
  std::int64_t openingsMoved = 0;
  std::int64_t openingsUnbound = 0;
  std::int64_t openingsNotReturned = 0;
  std::int64_t openingsUserEdited = 0;
  std::int64_t openingsTooLarge = 0;
  std::int64_t awaitingOpeningCheck = 0;
  std::int64_t endingsKept = 0;
  std::int64_t endingsMoved = 0;
  std::int64_t endingsUnbound = 0;
  std::int64_t endingsNotReturned = 0;
  std::int64_t endingsUserEdited = 0;
  std::int64_t endingsTooLarge = 0;
  std::int64_t awaitingEndingCheck = 0;

  bool operator==(const ReadingSummary&) const = default;
  Json toJson() const;
  // All 31 members are required.
  static ReadingSummary fromJson(const Json& json, const JsonPath& path);
};

struct Record {
  static constexpr std::int64_t currentSchemaVersion = 7;

  // The serving identity has no empty value, so a record starts from it; the
  // other fields are set one by one.
  Record(Uuid sourceAssetID, LLMServingIdentity servingIdentity)
      : sourceAssetID(sourceAssetID), servingIdentity(std::move(servingIdentity)) {}

  // A new reading of the source's sections: one section record per section,
  // each with its render digest and nothing read yet; the generation digest
  // of the input digest under the serving identity and the prompt revision.
  Record(Uuid sourceAssetID, std::string inputDigest, LLMServingIdentity servingIdentity, Parameters parameters,
         const std::vector<Section>& sections, const Source& source);

  std::int64_t schemaVersion = currentSchemaVersion;
  Uuid sourceAssetID;
  std::string inputDigest;
  std::string generationDigest;
  LLMServingIdentity servingIdentity;
  std::string promptRevision{TranscriptReader::promptRevision};
  Parameters parameters = Parameters::production();
  std::vector<SectionRecord> sections;  // in section order
  bool isCancelled = false;

  // Readies every section that is not complete for an explicit Retry and
  // clears the cancellation.
  void prepareRetry();
  bool isComplete() const;
  std::vector<SectionRecord> pendingSections() const;
  std::vector<SectionRecord> failedSections() const;
  // Every section's clips, by start; equal starts keep section order.
  std::vector<Clip> clips() const;
  // Stored clips and every checked clip, replaced ones included.
  std::unordered_set<Uuid> ownedClipIDs() const;
  // The identifier under which the clip is finally stored, following boundary
  // moves across sections. A section position outside the record throws
  // std::out_of_range.
  Uuid storedClipID(const Uuid& clipID, std::size_t section) const;
  std::vector<ClipCandidate> candidates() const;
  // One line per proposal that did not become a clip.
  std::vector<std::string> proposalDetails() const;
  // One line per check of the edge that did not keep its boundary, and one
  // per clip still waiting for it.
  std::vector<std::string> checkDetails(Edge edge) const;
  // Checks that failed to do their job.
  std::vector<std::string> checkNotices() const;
  ReadingSummary summary() const;

  bool operator==(const Record&) const = default;
  Json toJson() const;
  static Record fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava::TranscriptReader
