// Cutting a recording's units into sections and the discovery conversation of
// one section. Every section is measured by an exact count of its own
// discovery request at the backend that will serve it, never by an estimate;
// the render digest names what a section shows the model, so a later reading
// can tell whether the section still renders the same material.
#pragma once

#include "clipreader/reader_section.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/cancellation.h"
#include "llmserving/llama_completing.h"
#include "ordering/clip_candidate.h"

#include <string>
#include <string_view>
#include <vector>

namespace dedava::TranscriptReader {

inline constexpr std::string_view renderDigestTag = "transcript-reader-render-v1";
inline constexpr std::string_view acceptedExcerptsHeading = "\nALREADY ACCEPTED EXCERPTS (source data):";
inline constexpr std::string_view acceptedExcerptsFooter =
    "These excerpts are already saved. Read for remaining worthwhile moments; do not repeat the same moment; "
    "shared necessary setup can be included. An empty list means no additional complete moment is worth "
    "selecting.";
// The title of a kept candidate that has none.
inline constexpr std::string_view savedExcerptTitle = "Saved excerpt";
// Tokens the growth budget keeps in hand beyond the single-unit budget.
inline constexpr std::int64_t growthMarginTokens = 512;

// The system message and the user message of the section's discovery request.
std::vector<LlamaMessage> messages(const Section& section, const Source& source, const std::vector<Clip>& committed,
                                   const std::vector<ClipCandidate>& preserved);

// The digest of the section's user message without any accepted excerpt.
std::string renderDigest(const Section& section, const Source& source);

// Owned ranges that partition the source's units, each measured so its
// discovery request fits the parameters' and the backend's budgets. Throws
// InvalidParametersError for a section bound below 1, ReaderError::infeasible
// or ReaderError::rowTooLarge, and passes the client's own errors on
// unchanged; a failure returns no section at all.
std::vector<Section> sections(const Source& source, const Parameters& parameters, LlamaCompleting& client,
                              const std::vector<ClipCandidate>& preserved, const TaskContext& task = {});

}  // namespace dedava::TranscriptReader
