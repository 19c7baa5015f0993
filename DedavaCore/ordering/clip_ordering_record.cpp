/*
 * Gives the clip ordering's values their equality, hash and JSON forms, and decides what an
 * earlier outcome passes on to a new run. A record may contain a checkpoint, and both hash their
 * fields in a fixed order, with serving identities reduced to their canonical digest fields.
 * Checkpoint::seeded reads a stored record and builds from it a checkpoint for a new input digest.
 */
#include "ordering/clip_ordering_record.h"

#include "foundation/json_codec.h"
#include "ordering/clip_candidate.h"

namespace dedava {

// Two spellings of the same accented letter, composed or with a combining mark, count as equal
// here. The times use plain double comparison, so an input with a NaN time is not even equal to
// itself.
bool ClipOrdering::Input::operator==(const Input& other) const {
  return id == other.id && sourceID == other.sourceID && canonicallyEqual(title, other.title) &&
         canonicallyEqual(speech, other.speech) && start == other.start && end == other.end;
}

Json ClipOrdering::Input::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("sourceID", sourceID)
      .set("title", title)
      .set("speech", speech)
      .set("start", start)
      .set("end", end)
      .take();
}

ClipOrdering::Input ClipOrdering::Input::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Input{
      .id = reader.required<Uuid>("id"),
      .sourceID = reader.required<Uuid>("sourceID"),
      .title = reader.required<std::string>("title"),
      .speech = reader.required<std::string>("speech"),
      .start = reader.required<double>("start"),
      .end = reader.required<double>("end"),
  };
}

namespace {

template <typename Map>
void hashMap(HashBuilder& hash, const Map& map) {
  // The count goes in first to fix where the entries end; otherwise a last pair could pass for the
  // start of whatever is hashed next.
  hash.add(map.size());
  for (const auto& [key, value] : map) hash.add(key).add(value);  // std::map iterates in key order
}

template <typename Map>
void hashOptionalMap(HashBuilder& hash, const std::optional<Map>& map) {
  // The marker keeps absent and empty apart: no map hashes as 0, an empty map as 1 followed by its
  // count 0.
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

ClipOrdering::Checkpoint ClipOrdering::Checkpoint::make(std::string inputDigest, LLMServingIdentity servingIdentity) {
  // The values are matched to members by position: the two empty braces are comparisons and
  // seedOrder, nullopt is seedInputDigests. A member inserted between them would shift the values.
  return Checkpoint{std::move(inputDigest), std::move(servingIdentity), {}, {}, std::nullopt};
}

std::optional<ClipOrdering::Checkpoint> ClipOrdering::Checkpoint::seeded(const std::optional<Record>& record,
                                                                         const std::string& inputDigest) {
  if (!record) return std::nullopt;
  struct Seed {
    std::vector<Uuid> order;
    std::map<std::string, std::string> digests;
    LLMServingIdentity identity;
  };
  std::optional<Seed> seed;
  // A finished order wins over the seed in the record's checkpoint. If a complete record lacks its
  // identity or digests, the checkpoint's seed is tried instead.
  if (record->isComplete && record->servingIdentity && record->clipInputDigests) {
    seed = Seed{record->orderedIDs, *record->clipInputDigests, *record->servingIdentity};
  } else if (record->checkpoint && record->checkpoint->seedInputDigests) {
    // An unfinished run hands on the seed it was itself given, so a seed survives several
    // interrupted runs in a row. The unfinished record's own orderedIDs are not used.
    seed = Seed{record->checkpoint->seedOrder, *record->checkpoint->seedInputDigests,
                record->checkpoint->servingIdentity};
  }
  // Past this line a missing seed means that the checkpoint exists, which the dereference in the
  // next statement relies on.
  if (!seed && !record->checkpoint) return std::nullopt;
  // The seed's identity takes precedence. For a record finished under identity A whose checkpoint
  // was answered under B, the result is A with the seed, and B's comparisons are dropped.
  Checkpoint result = make(inputDigest, seed ? seed->identity : record->checkpoint->servingIdentity);
  // Earlier comparisons are reusable only under the same serving identity;
  // which of them still apply is decided later by their keys.
  if (record->checkpoint &&
      record->checkpoint->servingIdentity.canonicalDigestFields() == result.servingIdentity.canonicalDigestFields()) {
    result.comparisons = record->checkpoint->comparisons;
  }
  // Order and digests are set together. Present digests are what marks a seed when this checkpoint
  // is itself carried on later; an empty seedOrder alone does not tell.
  if (seed) {
    result.seedOrder = std::move(seed->order);
    result.seedInputDigests = std::move(seed->digests);
  }
  return result;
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
  // The previous order stands in as the order while isComplete stays false, so orderedIDs alone
  // does not show that this input set was ordered.
  record.orderedIDs = std::move(previousOrder);
  return record;
}

void ClipOrdering::Record::hashInto(HashBuilder& hash) const {
  hash.add(inputDigest).add(orderedIDs).add(isComplete).add(invocations).add(failure);
  // The same 1 or 0 marker as for optional maps, written out because hashIdentity takes an
  // identity that is present.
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

// No rule between fields is checked here: a complete record without identity or digests still
// reads, and seeded copes with it.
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
