// One section of a reading: the units it owns, the units it shows around them
// and the exact input-token count of its discovery request. Unit ranges are
// closed, [first, last], here and in the stored form, so a one-unit section
// is [n, n].
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/json_value.h"

#include <cstdint>

namespace dedava::TranscriptReader {

// A closed unit range as stored: an array whose first two integers are the
// bounds (further elements ignored); fewer than two, or a lower bound above
// the upper one, fail.
Json encodeUnitRange(const IndexRange& range);
IndexRange decodeUnitRange(const Json& json, const JsonPath& path);

struct Section {
  std::int64_t index = 0;  // counted from 0
  IndexRange ownedRows;
  IndexRange displayedRows;
  std::int64_t exactInputTokens = 0;

  bool operator==(const Section&) const = default;
  Json toJson() const;
  static Section fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava::TranscriptReader
