// One clip as the open session shows it: the proposal it stems from, the
// recording it belongs to (with that recording's name and length) and the
// title the clip list shows for it.
#pragma once

#include "foundation/hashing.h"
#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"

#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct DezuzaMoment {
  // What the window shows in place of a missing title.
  static constexpr std::string_view missingTitleLabel = "No title";

  Uuid sourceAssetID;
  std::string sourceName;
  double sourceDuration = 0;  // seconds
  ClipCandidate candidate;
  // The candidate's title without White_Space at either end; none when it has
  // no title or nothing is left. Names the clip wherever it is exported.
  std::optional<std::string> displayTitle;

  DezuzaMoment() = default;
  // Derives displayTitle from the candidate's title.
  DezuzaMoment(Uuid sourceAssetID, std::string sourceName, double sourceDuration, ClipCandidate candidate);

  // The trimmed title, none when the title is absent or only white space.
  static std::optional<std::string> displayTitleOf(const std::optional<std::string>& title);

  const Uuid& id() const { return candidate.id; }
  bool titleIsMissing() const { return !displayTitle.has_value(); }

  bool operator==(const DezuzaMoment&) const = default;
  void hashInto(HashBuilder& hash) const;
};

}  // namespace dedava
