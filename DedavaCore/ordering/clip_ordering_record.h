// The records of strongest-first clip ordering: one clip as the ordering sees
// it, the stored outcome of ordering a project's clips, and the resumable
// state of an unfinished ordering with the rule that seeds it from an earlier
// outcome.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "llmserving/llm_serving_identity.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

namespace ClipOrdering {

// One clip as the ordering sees it. Only title and speech reach the model;
// every field takes part in the input digest.
struct Input {
  Uuid id;
  Uuid sourceID;  // the recording the clip belongs to
  std::string title;
  std::string speech;  // the words that will play
  double start = 0;
  double end = 0;

  // Times compare as numbers, texts by canonical equivalence.
  bool operator==(const Input& other) const;
  Json toJson() const;
  static Input fromJson(const Json& json, const JsonPath& path);
};

struct Record;

struct Checkpoint {
  std::string inputDigest;
  LLMServingIdentity servingIdentity;
  std::map<std::string, std::vector<Uuid>> comparisons;          // comparison key -> answered order
  std::vector<Uuid> seedOrder;                                   // empty without a seed
  std::optional<std::map<std::string, std::string>> seedInputDigests;  // clip id text -> digest

  // A fresh checkpoint: no comparisons, no seed.
  static Checkpoint make(std::string inputDigest, LLMServingIdentity servingIdentity);
  // The checkpoint that carries an earlier record's reusable work to a new
  // input set: its finished order (or its checkpoint's seed) as the seed,
  // and its checkpoint's comparisons when they were answered under the
  // seed's serving identity. None when there is nothing to carry.
  static std::optional<Checkpoint> seeded(const std::optional<Record>& record, const std::string& inputDigest);

  bool operator==(const Checkpoint&) const = default;
  void hashInto(HashBuilder& hash) const;
  Json toJson() const;
  static Checkpoint fromJson(const Json& json, const JsonPath& path);
};

struct Record {
  std::string inputDigest;
  std::vector<Uuid> orderedIDs;  // strongest first
  bool isComplete = false;
  std::int64_t invocations = 0;
  std::optional<std::string> failure;
  std::optional<LLMServingIdentity> servingIdentity;
  std::optional<Checkpoint> checkpoint;
  std::optional<std::map<std::string, std::string>> clipInputDigests;  // clip id text -> digest

  // A new record for an input set.
  static Record make(std::string inputDigest, std::vector<Uuid> previousOrder);

  bool operator==(const Record&) const = default;
  void hashInto(HashBuilder& hash) const;
  Json toJson() const;
  static Record fromJson(const Json& json, const JsonPath& path);
};

}  // namespace ClipOrdering

}  // namespace dedava
