// The stored outcome of ordering a project's clips strongest first, and the
// resumable state of an unfinished ordering.
//
// The serving identity of the language model is kept as the JSON object its
// own record writes; it becomes a typed value once the serving layer's record
// is available here. It is compared and hashed as a whole.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_codec.h"
#include "foundation/uuid.h"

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
    Json servingIdentity = Json::object();                         // an object, required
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
    std::optional<Json> servingIdentity;  // an object when present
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
