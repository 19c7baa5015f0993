// The stored outcome of ordering a project's clips strongest first, and the
// resumable state of an unfinished ordering.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_codec.h"
#include "foundation/uuid.h"
#include "llmserving/llm_serving_identity.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct ClipOrdering {
  ClipOrdering() = delete;

  struct Checkpoint {
    std::string inputDigest;
    LLMServingIdentity servingIdentity;
    std::map<std::string, std::vector<Uuid>> comparisons;          // comparison key -> answered order
    std::vector<Uuid> seedOrder;                                   // empty without a seed
    std::optional<std::map<std::string, std::string>> seedInputDigests;  // clip id text -> digest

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
};

}  // namespace dedava
