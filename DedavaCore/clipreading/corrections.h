// Correction episodes of a section's reading: what a failed proposal must
// keep in its corrections (its fixed focus and fixed boundaries, learnt from
// its failures in order), the correction turn that lists every unresolved
// proposal as one JSON packet, and how a decoded correction answer is applied
// to the section record. Also the form in which clips a reading must leave
// alone reach the boundary checks.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/reader_section.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"
#include "readings/transcript_reader_record.h"
#include "transcript/loudness_envelope.h"
#include "transcript/transcript.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {

// Appends the clip to the record's clips, kept sorted by start (equal starts
// keep their order).
void insertByStart(std::vector<Clip>& recordClips, const Clip& clip);

// The focus label the proposal's corrections must keep, or none.
std::optional<std::string> fixedFocus(const Proposal& proposal);

struct FixedBoundaries {
  std::optional<Boundary> opening;
  std::optional<Boundary> ending;
  bool operator==(const FixedBoundaries&) const = default;
};

// The boundaries, as the model wrote them, that bound while the other one
// failed and that no later interval failure released.
FixedBoundaries fixedBoundaries(const Proposal& proposal, const Section& section, const Source& source);

// The compact JSON packet of one unresolved proposal. A proposal without
// events has none.
std::optional<std::string> correctionPacket(const Proposal& proposal, const Section& section, const Source& source);

// The user turn of a correction request: the decode failure of the previous
// correction when there was one, the preamble and one packet per proposal
// whose last event is unresolved.
std::string correctionTurn(const std::vector<Proposal>& proposals, const std::optional<std::string>& decodeFailure,
                           const Section& section, const Source& source);

// Records one event for every proposal unresolved before the answer, adds
// newly accepted clips to the record and to `clips`, and appends the
// answer's faults to the episode. Throws std::out_of_range, before changing
// anything, when `episode` is not an episode of the record; nothing else
// throws.
void applyCorrection(const std::vector<Resolution>& resolutions, SectionRecord& record, std::int64_t episode,
                     std::int64_t request, const Source& source, const Transcript& transcript,
                     const Uuid& sourceAssetID, const LoudnessEnvelope& loudness, std::vector<Clip>& clips);

// The first and last word a clip plays, from its two word addresses; none
// when either is not an address.
std::optional<IndexRange> wordSpan(const Clip& clip);
// The words two clips share by their spans; 0 when either has none.
std::int64_t wordOverlap(const Clip& a, const Clip& b);

// A clip from outside the reading, as the boundary checks see it.
struct KeptClip {
  Uuid id;
  std::string title;  // "Saved excerpt" when the candidate has none
  double start = 0;
  double end = 0;
  std::set<std::int64_t> words;  // source words whose midpoint lies in [start, end)

  KeptClip(const ClipCandidate& candidate, const Source& source);
  // How many of this clip's words the clip's word span plays.
  std::int64_t overlap(const Clip& clip) const;
  bool operator==(const KeptClip&) const = default;
};

}  // namespace dedava::TranscriptReader
