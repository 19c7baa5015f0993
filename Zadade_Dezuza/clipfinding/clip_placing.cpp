/*
 * Merges a reading's candidates into an existing clip list and works out which clips such a merge
 * has to respect. The merge holds the candidates in a pending map and removes each one as the list
 * uses it, so whatever is left at the end is new and goes to the tail. The functions that read the
 * flow build their sets and copies from its saved edits, curation and export records. They change
 * nothing in the flow and return fresh values.
 */
#include "clipfinding/clip_placing.h"

#include <cmath>
#include <unordered_map>

namespace dedava::dezuza {

std::vector<ClipCandidate> DezuzaClipPlacing::placing(const std::vector<ClipCandidate>& candidates,
                                                      const std::vector<ClipCandidate>& among, const IDs& owned,
                                                      const IDs& protectedIDs,
                                                      const std::map<Uuid, Uuid>& replacements) {
  // Pending candidates by identifier, and their order for the tail.
  std::unordered_map<Uuid, const ClipCandidate*> pending;
  std::vector<Uuid> order;
  for (const ClipCandidate& candidate : candidates) {
    // For a repeated identifier emplace reports false, so `order` names each identifier once. The
    // map holds pointers into `candidates`, which this function never changes.
    if (pending.emplace(candidate.id, &candidate).second) order.push_back(candidate.id);
  }
  // Looking a candidate up also uses it up, which keeps one candidate from being placed twice.
  auto take = [&](const Uuid& id) -> const ClipCandidate* {
    const auto found = pending.find(id);
    if (found == pending.end()) return nullptr;
    const ClipCandidate* candidate = found->second;
    pending.erase(found);
    return candidate;
  };
  // With A->B->C in the map and only C pending, A yields C. With A->B->A and B not pending, the
  // walk meets A again and yields null.
  auto successor = [&](const Uuid& from) -> const ClipCandidate* {
    Uuid current = from;
    IDs visited{from};
    for (;;) {
      const auto next = replacements.find(current);
      if (next == replacements.end() || visited.contains(next->second)) return nullptr;
      visited.insert(next->second);
      if (const ClipCandidate* candidate = take(next->second)) return candidate;
      current = next->second;
    }
  };

  std::vector<ClipCandidate> placed;
  for (const ClipCandidate& clip : among) {
    if (clip.provenance == ClipCandidate::Provenance::manual || protectedIDs.contains(clip.id)) {
      // The result is dropped on purpose: a candidate left pending under a kept clip's identifier
      // would be appended at the end as a duplicate.
      take(clip.id);
      placed.push_back(clip);
    } else if (const ClipCandidate* version = take(clip.id)) {
      placed.push_back(*version);
    } else if (owned.contains(clip.id)) {
      if (const ClipCandidate* next = successor(clip.id)) placed.push_back(*next);
    } else {
      placed.push_back(clip);
    }
  }
  // Walks `order` because an unordered_map has no fixed iteration order.
  for (const Uuid& id : order) {
    if (const auto found = pending.find(id); found != pending.end()) placed.push_back(*found->second);
  }
  return placed;
}

DezuzaClipPlacing::IDs DezuzaClipPlacing::protectedClipIDs(const DezuzaFlow& flow) {
  IDs ids;
  for (const auto& [id, edit] : flow.presentationEdits.get()) ids.insert(id);
  if (const auto& curation = flow.curation.get()) {
    for (const auto& [id, reason] : curation->excludedMoments) ids.insert(id);
  }
  return ids;
}

std::vector<ClipCandidate> DezuzaClipPlacing::preservedReaderClips(const std::vector<ClipCandidate>& current,
                                                                   const IDs& ownedClipIDs, const DezuzaFlow& flow) {
  const IDs protectedIDs = protectedClipIDs(flow);
  const auto& edits = flow.presentationEdits.get();
  std::vector<ClipCandidate> preserved;
  for (const ClipCandidate& clip : current) {
    if (ownedClipIDs.contains(clip.id) && !protectedIDs.contains(clip.id)) continue;
    ClipCandidate kept = clip;
    if (const auto edit = edits.find(clip.id); edit != edits.end()) {
      const double start = edit->second.trimStart;
      const double end = edit->second.trimEnd;
      if (std::isfinite(start) && std::isfinite(end) && start < end) {
        // Measured against the unedited clip. For a clip of 10 to 20 s, a trim of 10.0005 to 20
        // keeps the title and one of 10 to 19.5 clears it.
        const bool titleStays =
            std::abs(start - clip.start) <= titleToleranceSeconds && std::abs(end - clip.end) <= titleToleranceSeconds;
        kept.start = start;
        kept.end = end;
        if (!titleStays) kept.title = std::nullopt;
      }
    }
    preserved.push_back(std::move(kept));
  }
  return preserved;
}

DezuzaClipPlacing::IDs DezuzaClipPlacing::pinnedClipIDs(const DezuzaFlow& flow,
                                                        const std::optional<Uuid>& editedClipID) {
  IDs ids;
  for (const DezuzaExportRecord& record : flow.exportRecords.get()) {
    if (record.kind == DezuzaExportRecord::Kind::clip && record.momentID) ids.insert(*record.momentID);
  }
  if (editedClipID) ids.insert(*editedClipID);
  return ids;
}

}  // namespace dedava::dezuza
