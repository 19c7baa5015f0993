// One clip per moment: which newly found clips of a recording are held back
// because their spoken words largely repeat a clip that is kept, and the
// line that tells the user why. Two clips repeat each other when at least 20
// tokens of one of them, and at least half of its tokens, lie inside runs of
// four tokens that the other clip also says.
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"
#include "readings/reading_record.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace dedava::RepeatedMoments {

inline constexpr std::size_t gramLength = 4;
inline constexpr std::size_t minimumSharedTokens = 20;
inline constexpr double minimumSharedFraction = 0.5;

struct Repeat {
  Uuid clipID;            // the withheld clip
  Uuid keptID;            // the kept clip whose speech it repeats
  double sharedFraction;  // 0.5 ... 1.0
  bool operator==(const Repeat&) const = default;
};

// Which clips of `automatic` to withhold, in the order they were judged
// (more speech first). Retained clips always stand and win; an automatic
// clip already shown is withheld only for an automatic clip kept earlier in
// this call.
std::vector<Repeat> withheld(const std::vector<ClipCandidate>& automatic, const std::vector<ClipCandidate>& retained,
                             const std::unordered_set<Uuid>& shown, const std::vector<TranscriptReader::Word>& words);

// One user-facing line per repeat whose two clips are among `clips`, sorted by
// the withheld clip's start.
std::vector<std::string> details(const std::vector<Repeat>& repeats, const TranscriptReader::Record& record,
                                 const std::vector<ClipCandidate>& clips, const std::unordered_set<Uuid>& retainedIDs);

}  // namespace dedava::RepeatedMoments
