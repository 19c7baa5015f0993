// The clip reader's word list and the two text rules other subsystems share
// with it: the clock text of a time and the spoken tokens of a text.
#pragma once

#include "foundation/uuid.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::TranscriptReader {

// One word of a recording's word list, on the recording's timeline.
struct Word {
  std::int64_t index = 0;  // position in the list
  std::string text;        // as transcribed
  double start = 0;        // seconds
  double end = 0;          // seconds

  bool operator==(const Word&) const = default;
};

// An accepted clip of a section; its identifier is the clip candidate's.
struct Clip {
  Uuid id;

  bool operator==(const Clip&) const = default;
};

struct Source {
  // "H:MM:SS" of the whole seconds (rounded down; negative counts as 0; hours
  // not limited to two digits): 83.5 reads "0:01:23". A time that is not a
  // finite number reads "-:--:--".
  static std::string clock(double seconds);
};

// The text lower-cased (full Unicode case mapping) and cut at every scalar
// that is not a letter, mark or digit; the non-empty runs in order.
// "Don't" gives "don", "t"; "3.5" gives "3", "5".
std::vector<std::string> spokenTokens(std::string_view text);

}  // namespace dedava::TranscriptReader
