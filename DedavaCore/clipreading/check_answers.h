// Settling a boundary check's answer: every clip of the batch keeps its
// boundary, moves to a re-validated clip, or keeps its boundary with the
// reason the returned one was refused. A moved clip may keep or shrink an
// overlap with another clip but never create or enlarge one.
#pragma once

#include "clipreading/corrections.h"

#include <cstdint>
#include <vector>

namespace dedava::TranscriptReader {

// One clip put to a boundary check, with the entry that stands for it.
struct CheckItem {
  Clip clip;
  AnswerEntry entry;
  bool operator==(const CheckItem&) const = default;
};

// Appends one check of the edge per item to the record, replaces moved clips
// in the record and in `clips`, and appends the answer's faults to the
// episode. Throws std::logic_error, before changing anything, when `episode`
// is not an episode of the record; nothing in an answer makes it throw.
void applyCheck(Edge edge, const std::vector<CheckAnswer>& answer, const std::vector<CheckItem>& items,
                SectionRecord& record, std::int64_t episode, std::int64_t request, const Source& source,
                const Transcript& transcript, const Uuid& sourceAssetID, const LoudnessEnvelope& loudness,
                std::vector<Clip>& clips, const std::vector<KeptClip>& kept);

}  // namespace dedava::TranscriptReader
