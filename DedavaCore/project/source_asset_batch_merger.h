// Merges recording records one at a time into a project's list so that each
// recording is listed once: a record that matches earlier ones (same
// identifier, same file location, or same content) takes the place of the
// earliest of them and carries over their content hash and digest when it
// lacks its own; a record that matches nothing is added at the end. A copy of
// a known recording at another location leaves a note for the user.
#pragma once

#include "project/source_asset.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava {

class SourceAssetBatchMerger {
 public:
  struct CollapsedDuplicate {
    std::string keptName;
    std::string droppedName;

    // "<dropped> (same recording as <kept>)"
    std::string notice() const { return droppedName + " (same recording as " + keptName + ")"; }
    bool operator==(const CollapsedDuplicate&) const = default;
  };

  explicit SourceAssetBatchMerger(const std::vector<SourceAsset>& existing);

  // Merges one record; it is never merged with a record whose identifier is in `distinctFrom`.
  void merge(const SourceAsset& asset, const std::set<Uuid>& distinctFrom = {});
  // Merges each record in order, none kept distinct.
  void mergeAll(const std::vector<SourceAsset>& assets);

  // The merged list: records never matched keep their positions, a merged
  // record stands where the earliest record it replaced stood, new ones at the end.
  std::vector<SourceAsset> assets() const;
  const std::vector<CollapsedDuplicate>& collapsedDuplicates() const { return collapsedDuplicates_; }

 private:
  void index(const SourceAsset& asset, std::size_t slot);
  void removeKeys(const SourceAsset& asset, std::size_t slot);
  std::set<std::size_t> candidateSlots(const SourceAsset& asset, const std::set<Uuid>& distinctFrom) const;

  std::vector<CollapsedDuplicate> collapsedDuplicates_;
  std::vector<std::optional<SourceAsset>> slots_;
  std::map<Uuid, std::size_t> idSlots_;
  std::map<std::filesystem::path, std::set<std::size_t>> urlSlots_;  // exact path equality
  std::map<std::string, std::size_t> hashSlots_;
};

}  // namespace dedava
