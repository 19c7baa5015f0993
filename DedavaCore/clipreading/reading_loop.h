// Reading one section with the language model: the entry checks (unchanged
// rendering, context-only sections, finished sections), the episode the call
// works in, the loudness the clip ends need, the reading requests the
// episode's budget allows (discovery, format retry, corrections), the two
// boundary checks, and the episode's settlement. The working record is
// committed after every change, so an interrupted reading resumes from the
// last snapshot. Runs on the caller's thread; one request at a time.
#pragma once

#include "clipreading/boundary_checks.h"

#include <functional>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {

// At most two reading requests (discovery, format retry, correction) an episode.
inline constexpr std::int64_t discoveryRequestsPerEpisode = 2;
// The low draw generations each episode owns.
inline constexpr std::int64_t requestsPerEpisode = 4;
inline constexpr std::int64_t freeInterruptionsPerEpisode = Episode::freeInterruptions;

// Measures the recording's delivered audio over a range of seconds; may throw.
using MeasureLoudness = std::function<LoudnessEnvelope(const SecondsRange&)>;

struct ReadingContext {
  const Source& source;
  const Transcript& transcript;
  Uuid sourceAssetID;
  std::vector<Clip> committed;             // accepted clips of the recording, in time order
  std::vector<ClipCandidate> preserved;    // clips the reading must leave as they are
  const Parameters& parameters;
  LlamaCompleting& client;
  std::string label;                       // "section 2/5"
  MeasureLoudness loudness;
  const TaskContext& task;
  CommitSection commit;
};

// Reads the section as far as its current episode allows and returns the
// working record. Throws ReaderError::renderChanged when the section no
// longer renders as stored (before committing anything), CancelledError or
// the client's cancellation after recording it, and whatever `commit`,
// `loudness` (a cancellation) or a check throws.
SectionRecord read(const SectionRecord& stored, const ReadingContext& context);

}  // namespace dedava::TranscriptReader
