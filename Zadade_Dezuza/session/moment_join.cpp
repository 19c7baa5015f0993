/*
 * Splits the clips by provenance, sorts only the part that is not manual by a rank table made from
 * the ordering record, and appends it to the manual part; without a record both parts stay in
 * stored order.
 */
#include "session/moment_join.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>

namespace dedava::dezuza {

std::vector<DezuzaMoment> DezuzaMomentJoin::moments(const Project& project) {
  std::vector<DezuzaMoment> manual;
  std::vector<DezuzaMoment> proposed;
  for (const SourceAsset& recording : project.sourceAssets) {
    for (const ClipCandidate& clip : recording.clips) {
      auto& part = clip.provenance == ClipCandidate::Provenance::manual ? manual : proposed;
      part.emplace_back(recording.id, recording.displayName, recording.duration, clip);
    }
  }
  if (project.clipOrdering) {
    std::unordered_map<Uuid, std::size_t> rank;
    const auto& orderedIDs = project.clipOrdering->orderedIDs;
    for (std::size_t position = 0; position < orderedIDs.size(); ++position)
      rank.try_emplace(orderedIDs[position], position);
    // No position reaches this value, so unnamed clips sort last. With orderedIDs B, A, B and
    // proposed clips A, C, B the ranks are 1, unranked and 0, as try_emplace ignores the second B,
    // which gives B, A, C.
    constexpr std::size_t unranked = std::numeric_limits<std::size_t>::max();
    auto rankOf = [&](const DezuzaMoment& moment) {
      const auto found = rank.find(moment.id());
      return found == rank.end() ? unranked : found->second;
    };
    // A stable sort keeps join order among equal ranks.
    std::stable_sort(proposed.begin(), proposed.end(),
                     [&](const DezuzaMoment& a, const DezuzaMoment& b) { return rankOf(a) < rankOf(b); });
  }
  manual.insert(manual.end(), std::make_move_iterator(proposed.begin()), std::make_move_iterator(proposed.end()));
  return manual;
}

}  // namespace dedava::dezuza
