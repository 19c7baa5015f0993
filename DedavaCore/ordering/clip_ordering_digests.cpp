/*
 * Computes the digests that tie stored orders and saved comparisons to the question they answered,
 * and decides whether a finished order still holds. Each digest starts with digestPrefix, so a new
 * prompt revision or token setting makes earlier results stop matching. Because filteredOrder
 * compares clip by clip, removing clips keeps an order, while adding or editing one discards it.
 */
#include "ordering/clip_ordering_digests.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "ordering/clip_ordering_prompts.h"

#include <algorithm>
#include <set>

namespace dedava::ClipOrdering {

std::string digestPrefix() {
  return std::string(promptRevision) + "|" + std::to_string(targetInputTokens) + "|" +
         std::to_string(completionAllowanceTokens) + "|thinking:true|";
}

std::string inputDigest(const std::vector<Input>& inputs) {
  // Pointers are sorted rather than clips, which avoids copying the speech; they are valid only
  // while inputs is.
  std::vector<const Input*> sorted;
  for (const Input& input : inputs) sorted.push_back(&input);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Input* a, const Input* b) { return a->id.text() < b->id.text(); });
  Json array = Json::array();
  for (const Input* input : sorted) array.push_back(input->toJson());
  return hexString(Sha256::of(digestPrefix() + dumpJsonCompact(array)));
}

std::map<std::string, std::string> clipInputDigests(const std::vector<Input>& inputs) {
  std::map<std::string, std::string> digests;
  for (const Input& input : inputs) {
    if (!digests.emplace(input.id.text(), inputDigest({input})).second) {
      throw OrderingError::invalidInput("duplicate identities, missing speech or invalid bounds");
    }
  }
  return digests;
}

std::optional<std::vector<Uuid>> filteredOrder(const Record& record, const std::vector<Input>& inputs) {
  if (!record.isComplete || !record.servingIdentity || !record.clipInputDigests) return std::nullopt;
  std::set<std::string> ordered;
  for (const Uuid& id : record.orderedIDs) {
    if (!ordered.insert(id.text()).second) return std::nullopt;
  }
  std::set<std::string> current;
  // Two inputs with the same id throw here, whereas a record that does not match returns none.
  for (const auto& [id, digest] : clipInputDigests(inputs)) {
    const auto stored = record.clipInputDigests->find(id);
    if (stored == record.clipInputDigests->end() || stored->second != digest) return std::nullopt;
    current.insert(id);
  }
  std::vector<Uuid> kept;
  for (const Uuid& id : record.orderedIDs) {
    if (current.count(id.text()) != 0) kept.push_back(id);
  }
  // Catches a clip whose digest is stored but whose id is missing from orderedIDs. For a record of
  // a, b, c and current clips c, a the result is a, c.
  if (kept.size() != inputs.size()) return std::nullopt;
  return kept;
}

}  // namespace dedava::ClipOrdering
