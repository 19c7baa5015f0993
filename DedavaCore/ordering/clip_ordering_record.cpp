#include "ordering/clip_ordering_record.h"

namespace dedava {

namespace {

template <typename Map>
void hashMap(HashBuilder& hash, const Map& map) {
  hash.add(map.size());
  for (const auto& [key, value] : map) hash.add(key).add(value);  // std::map iterates in key order
}

template <typename Map>
void hashOptionalMap(HashBuilder& hash, const std::optional<Map>& map) {
  if (!map) {
    hash.add(0);
    return;
  }
  hash.add(1);
  hashMap(hash, *map);
}

// Identities are equal when their canonical fields are, so those are what is hashed.
void hashIdentity(HashBuilder& hash, const LLMServingIdentity& identity) {
  for (const auto& field : identity.canonicalDigestFields()) hash.add(field);
}

}  // namespace

void ClipOrdering::Checkpoint::hashInto(HashBuilder& hash) const {
  hash.add(inputDigest);
  hashIdentity(hash, servingIdentity);
  hashMap(hash, comparisons);
  hash.add(seedOrder);
  hashOptionalMap(hash, seedInputDigests);
}

Json ClipOrdering::Checkpoint::toJson() const {
  return JsonObjectWriter()
      .set("inputDigest", inputDigest)
      .set("servingIdentity", servingIdentity)
      .set("comparisons", comparisons)
      .set("seedOrder", seedOrder)
      .set("seedInputDigests", seedInputDigests)
      .take();
}

ClipOrdering::Checkpoint ClipOrdering::Checkpoint::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Checkpoint{
      .inputDigest = reader.required<std::string>("inputDigest"),
      .servingIdentity = reader.required<LLMServingIdentity>("servingIdentity"),
      .comparisons = reader.required<std::map<std::string, std::vector<Uuid>>>("comparisons"),
      .seedOrder = reader.required<std::vector<Uuid>>("seedOrder"),
      .seedInputDigests = reader.optional<std::map<std::string, std::string>>("seedInputDigests"),
  };
}

ClipOrdering::Record ClipOrdering::Record::make(std::string inputDigest, std::vector<Uuid> previousOrder) {
  Record record;
  record.inputDigest = std::move(inputDigest);
  record.orderedIDs = std::move(previousOrder);
  return record;
}

void ClipOrdering::Record::hashInto(HashBuilder& hash) const {
  hash.add(inputDigest).add(orderedIDs).add(isComplete).add(invocations).add(failure);
  if (servingIdentity) {
    hash.add(1);
    hashIdentity(hash, *servingIdentity);
  } else {
    hash.add(0);
  }
  hash.add(checkpoint);
  hashOptionalMap(hash, clipInputDigests);
}

Json ClipOrdering::Record::toJson() const {
  Json object = JsonObjectWriter()
                    .set("inputDigest", inputDigest)
                    .set("orderedIDs", orderedIDs)
                    .set("isComplete", isComplete)
                    .set("invocations", invocations)
                    .set("failure", failure)
                    .set("servingIdentity", servingIdentity)
                    .set("checkpoint", checkpoint)
                    .set("clipInputDigests", clipInputDigests)
                    .take();
  return object;
}

ClipOrdering::Record ClipOrdering::Record::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Record record;
  record.inputDigest = reader.required<std::string>("inputDigest");
  record.orderedIDs = reader.required<std::vector<Uuid>>("orderedIDs");
  record.isComplete = reader.required<bool>("isComplete");
  record.invocations = reader.required<std::int64_t>("invocations");
  record.failure = reader.optional<std::string>("failure");
  record.servingIdentity = reader.optional<LLMServingIdentity>("servingIdentity");
  record.checkpoint = reader.optional<Checkpoint>("checkpoint");
  record.clipInputDigests = reader.optional<std::map<std::string, std::string>>("clipInputDigests");
  return record;
}

}  // namespace dedava
