/*
 * Settles a clip's shown title once, when it is built from a candidate, and feeds the clip to a
 * hash.
 */
#include "timelineexport/session_moment.h"

#include "foundation/unicode_text.h"

#include <utility>

namespace dedava {

// The title is read through this->candidate because the parameter of that name has already been
// moved from. This relies on candidate being declared before displayTitle.
DezuzaMoment::DezuzaMoment(Uuid sourceAssetID, std::string sourceName, double sourceDuration, ClipCandidate candidate)
    : sourceAssetID(std::move(sourceAssetID)),
      sourceName(std::move(sourceName)),
      sourceDuration(sourceDuration),
      candidate(std::move(candidate)),
      displayTitle(displayTitleOf(this->candidate.title)) {}

std::optional<std::string> DezuzaMoment::displayTitleOf(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  const std::string_view trimmed = unicode_text::trimmedWhitespace(*title);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void DezuzaMoment::hashInto(HashBuilder& hash) const {
  hash.add(sourceAssetID).add(sourceName).add(sourceDuration).add(candidate);
  // The leading 1 or 0 keeps a missing title apart from a present one.
  if (displayTitle) hash.add(1).add(*displayTitle);
  else hash.add(0);
}

}  // namespace dedava
