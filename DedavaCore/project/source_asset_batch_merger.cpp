/*
 * Keeps the records in a vector of optional slots, with maps from identifier, path and content
 * hash to slot numbers. A merge looks up candidate slots, fills the incoming record's gaps from
 * them, writes it into the lowest one and empties the others. Slots are emptied, not erased, so
 * the numbers held in the maps stay valid, and the final list skips the empty ones. A record's
 * keys must be removed before its slot changes, since they are found from the record's own fields.
 */
#include "project/source_asset_batch_merger.h"

namespace dedava {

SourceAssetBatchMerger::SourceAssetBatchMerger(const std::vector<SourceAsset>& existing) {
  slots_.reserve(existing.size());
  for (const auto& asset : existing) {
    slots_.emplace_back(asset);
    index(asset, slots_.size() - 1);
  }
}

// A path can lead to several slots, but an identifier or a hash leads to one, so the slot indexed
// last wins.
void SourceAssetBatchMerger::index(const SourceAsset& asset, std::size_t slot) {
  idSlots_[asset.id] = slot;
  urlSlots_[asset.url].insert(slot);
  if (asset.contentHash) hashSlots_[*asset.contentHash] = slot;
}

void SourceAssetBatchMerger::removeKeys(const SourceAsset& asset, std::size_t slot) {
  // The entry goes only while it still points to this slot, because another record may have taken
  // it over.
  if (auto found = idSlots_.find(asset.id); found != idSlots_.end() && found->second == slot) idSlots_.erase(found);
  if (auto found = urlSlots_.find(asset.url); found != urlSlots_.end()) {
    found->second.erase(slot);
    if (found->second.empty()) urlSlots_.erase(found);
  }
  if (asset.contentHash) {
    if (auto found = hashSlots_.find(*asset.contentHash); found != hashSlots_.end() && found->second == slot) {
      hashSlots_.erase(found);
    }
  }
}

std::set<std::size_t> SourceAssetBatchMerger::candidateSlots(const SourceAsset& asset,
                                                             const std::set<Uuid>& distinctFrom) const {
  std::set<std::size_t> candidates;
  if (auto found = idSlots_.find(asset.id); found != idSlots_.end() && slots_[found->second]) {
    candidates.insert(found->second);
  }
  if (auto found = urlSlots_.find(asset.url); found != urlSlots_.end()) {
    for (std::size_t slot : found->second) {
      // Two records at one location whose hashes are both known match only by content.
      if (slots_[slot] && (!asset.contentHash || !slots_[slot]->contentHash)) candidates.insert(slot);
    }
  }
  if (asset.contentHash) {
    if (auto found = hashSlots_.find(*asset.contentHash); found != hashSlots_.end() && slots_[found->second]) {
      candidates.insert(found->second);
    }
  }
  std::erase_if(candidates, [&](std::size_t slot) { return !slots_[slot] || distinctFrom.contains(slots_[slot]->id); });

  std::vector<SourceAsset> records;
  for (std::size_t slot : candidates) records.push_back(*slots_[slot]);
  // The lookups only propose; this call sees the proposed records together and decides which of
  // them stay.
  std::set<Uuid> accepted = asset.resolvedIdentityMatchIDs(records);
  std::erase_if(candidates, [&](std::size_t slot) { return !accepted.contains(slots_[slot]->id); });
  return candidates;
}

void SourceAssetBatchMerger::merge(const SourceAsset& asset, const std::set<Uuid>& distinctFrom) {
  std::set<std::size_t> candidates = candidateSlots(asset, distinctFrom);

  if (asset.contentHash) {
    for (std::size_t slot : candidates) {
      const SourceAsset& record = *slots_[slot];
      // Only a content match under a new identifier and a new path leaves a note, at most one per
      // merge.
      if (record.id != asset.id && record.url != asset.url && record.contentHash == asset.contentHash) {
        collapsedDuplicates_.push_back({asset.displayName, record.displayName});
        break;
      }
    }
  }

  if (candidates.empty()) {
    slots_.emplace_back(asset);
    index(asset, slots_.size() - 1);
    return;
  }

  SourceAsset merged = asset;
  if (!merged.contentHash) {
    for (std::size_t slot : candidates) {
      if (slots_[slot]->contentHash) {
        merged.contentHash = slots_[slot]->contentHash;
        break;
      }
    }
  }
  if (!merged.contentDigest) {
    for (std::size_t slot : candidates) {
      const SourceAsset& record = *slots_[slot];
      // Equal hashes are required so that a digest is not paired with the hash of other content.
      if (record.contentHash == merged.contentHash && record.contentDigest) {
        merged.contentDigest = record.contentDigest;
        break;
      }
    }
  }

  // The set is ordered, so its first element is the earliest slot. With matches in slots 0 and 2,
  // slot 0 takes the merged record, slot 2 becomes empty and slot 1 keeps its place.
  std::size_t kept = *candidates.begin();
  for (std::size_t slot : candidates) {
    if (slot == kept) continue;
    removeKeys(*slots_[slot], slot);
    slots_[slot].reset();
  }
  removeKeys(*slots_[kept], kept);
  slots_[kept] = std::move(merged);
  index(*slots_[kept], kept);
}

void SourceAssetBatchMerger::mergeAll(const std::vector<SourceAsset>& assets) {
  for (const auto& asset : assets) merge(asset);
}

std::vector<SourceAsset> SourceAssetBatchMerger::assets() const {
  std::vector<SourceAsset> present;
  for (const auto& slot : slots_) {
    if (slot) present.push_back(*slot);
  }
  return present;
}

}  // namespace dedava
