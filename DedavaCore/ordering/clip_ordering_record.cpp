#include "ordering/clip_ordering_record.h"

namespace dedava {

namespace {

Json requireObject(const JsonObjectReader& reader, std::string_view key, bool required) {
  if (!reader.has(key)) {
    if (required) throw JsonDecodeError(reader.path().key(key).text(), "is missing");
    return Json();
  }
  const Json& value = reader.object().at(std::string(key));
  if (!value.is_object()) throwJsonTypeError(reader.path().key(key), "an object", value);
  return value;
}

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

void hashJson(HashBuilder& hash, const Json& value) { hash.add(dumpJsonCompact(value)); }

}  // namespace

void ClipOrdering::Checkpoint::hashInto(HashBuilder& hash) const {
  hash.add(inputDigest);
  hashJson(hash, servingIdentity);
  hashMap(hash, comparisons);
  hash.add(seedOrder);
  hashOptionalMap(hash, seedInputDigests);
}

Json ClipOrdering::Checkpoint::toJson() const {
  Json object = JsonObjectWriter()
                    .set("inputDigest", inputDigest)
                    .set("comparisons", comparisons)
                    .set("seedOrder", seedOrder)
                    .set("seedInputDigests", seedInputDigests)
                    .take();
  object["servingIdentity"] = servingIdentity;
  return object;
}

ClipOrdering::Checkpoint ClipOrdering::Checkpoint::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Checkpoint checkpoint;
  checkpoint.inputDigest = reader.required<std::string>("inputDigest");
  checkpoint.servingIdentity = requireObject(reader, "servingIdentity", true);
  checkpoint.comparisons = reader.required<std::map<std::string, std::vector<Uuid>>>("comparisons");
  checkpoint.seedOrder = reader.required<std::vector<Uuid>>("seedOrder");
  checkpoint.seedInputDigests = reader.optional<std::map<std::string, std::string>>("seedInputDigests");
  return checkpoint;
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
    hashJson(hash, *servingIdentity);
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
                    .set("checkpoint", checkpoint)
                    .set("clipInputDigests", clipInputDigests)
                    .take();
  if (servingIdentity) object["servingIdentity"] = *servingIdentity;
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
  if (Json identity = requireObject(reader, "servingIdentity", false); !identity.is_null()) {
    record.servingIdentity = std::move(identity);
  }
  record.checkpoint = reader.optional<Checkpoint>("checkpoint");
  record.clipInputDigests = reader.optional<std::map<std::string, std::string>>("clipInputDigests");
  return record;
}

}  // namespace dedava
