// A transcript for the caption word editor's tests: a timed segment and an
// untimed one inside the trim [0, 10), a later segment that repeats the first
// one's id and a timed one outside the trim.
#pragma once

#include "transcript/transcript.h"

#include <string>
#include <vector>

namespace dedava::dezuza::framing_testing {

inline TranscriptWord word(const char* text, double start, double end) { return {start, end, text, std::nullopt}; }

inline Transcript wordEditorTranscript() {
  auto segment = [](std::int64_t id, double start, double end, std::vector<TranscriptWord> words) {
    std::string text;
    for (const TranscriptWord& word : words) text += (text.empty() ? "" : " ") + word.text;
    return TranscriptSegment{id, start, end, text, std::nullopt, std::nullopt, std::move(words)};
  };
  return Transcript({segment(1, 0, 3, {word("Hello", 0, 1), word("word", 1, 2), word("there", 2, 3)}),
                     segment(2, 4, 6, {word("foo", 5, 5), word("bar", 5, 5)}),
                     segment(1, 20, 22, {word("later", 20, 21), word("again", 21, 22)}),
                     segment(3, 30, 33, {word("so", 30, 31), word("far", 31, 32), word("away", 32, 33)})},
                    "en", "model");
}

}  // namespace dedava::dezuza::framing_testing
