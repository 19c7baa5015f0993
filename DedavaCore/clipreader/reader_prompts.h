// The clip reader's fixed texts and answer contracts: the markers of a
// discovery request, every system prompt and preamble the model reads, and
// the JSON schemas its answers must follow. The revision that names this set
// of texts is promptRevision (clipreader/transcript_reader_text.h).
#pragma once

#include "llmserving/llama_completing.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace dedava::TranscriptReader {

// The longest decode-failure detail, in characters, put into a format retry.
inline constexpr std::size_t formatRetryDetailLimit = 240;
inline constexpr std::string_view ownedBeginMarker = "=== OWNED FOCUS UNITS BEGIN ===";
inline constexpr std::string_view ownedEndMarker = "=== OWNED FOCUS UNITS END ===";

// The system message of every discovery request.
extern const std::string_view systemPrompt;
// The preamble of a discovery user message; "%@" twice: the first and last owned labels.
extern const std::string_view ownedFocusPreambleFormat;
// Opens the correction part of a correction request.
extern const std::string_view correctionPreamble;
// The user message of a format retry; "%@": the decode-failure detail.
extern const std::string_view formatRetryPreambleFormat;
// The system messages of the two boundary checks.
extern const std::string_view endingCheckSystemPrompt;
extern const std::string_view openingCheckSystemPrompt;

std::string ownedFocusPreamble(std::string_view firstLabel, std::string_view lastLabel);
// The failure text with line feeds as blanks, cut to 239 user-perceived
// characters and "…" when it is longer than formatRetryDetailLimit.
std::string formatRetryDetail(std::string_view failure);
// The format-retry message for a recorded failure text.
std::string formatRetryPreamble(std::string_view failure);

// Built once, on first use from any thread.
const LlamaJSONSchema& answerSchema();
const LlamaJSONSchema& correctionSchema();
const LlamaJSONSchema& endingCheckSchema();
const LlamaJSONSchema& openingCheckSchema();

}  // namespace dedava::TranscriptReader
