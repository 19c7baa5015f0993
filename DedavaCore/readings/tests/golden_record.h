// The golden reading record: five sections that between them hold every
// disposition, request kind and outcome, episode state, discovery case and
// check outcome, with a one-unit section [4, 4]. It passes every stored-record
// rule; tests/fixtures/golden-record.json is its saved file.
#pragma once

#include "readings/reading_record.h"

#include <string_view>

namespace dedava::TranscriptReader::fixtures {

inline constexpr std::string_view goldenSourceText = "6F1E2D3C-4B5A-4978-8877-665544332211";

Uuid goldenSource();
Record goldenRecord();

}  // namespace dedava::TranscriptReader::fixtures
