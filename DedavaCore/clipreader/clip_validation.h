// Turning a proposed clip into a timed clip or one classified failure: the
// validation rules in their fixed order with the summaries and geometry lines
// the model reads back, where the clip ends after its last word, the opening
// excerpt a clip carries, and the stretch of audio a section needs measured.
// Every function is pure; validation never throws.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/quote_matching.h"
#include "clipreader/reader_section.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "transcript/loudness_envelope.h"
#include "transcript/transcript.h"

#include <cstdint>
#include <string>
#include <variant>

namespace dedava::TranscriptReader {

// An accepted clip or the failure of the first rule it broke.
class Verdict {
 public:
  static Verdict clip(Clip clip) { return Verdict(std::move(clip)); }
  static Verdict rejected(Diagnostic diagnostic) { return Verdict(std::move(diagnostic)); }

  const Clip* accepted() const { return std::get_if<Clip>(&value_); }
  const Diagnostic* failure() const { return std::get_if<Diagnostic>(&value_); }

  bool operator==(const Verdict&) const = default;

 private:
  explicit Verdict(std::variant<Clip, Diagnostic> value) : value_(std::move(value)) {}
  std::variant<Clip, Diagnostic> value_;
};

Verdict validate(const AnswerEntry& entry, const Section& section, const Source& source, const Transcript& transcript,
                 const Uuid& sourceAssetID, const LoudnessEnvelope& loudness);

// Where a clip whose last word ends at `lastEnd` ends: the padded end, pulled
// back to the quiet end when that keeps every spoken word. An envelope
// without the last word's frames leaves the padded end.
double placedEnd(double start, const Word& lastWord, double paddedEnd, const Transcript& transcript,
                 const LoudnessEnvelope& loudness);

// The words from the opening's first word on as the clip's quote: all of them
// up to twelve, else twelve (and the pieces that continue the twelfth) and "…".
std::string openingExcerpt(std::int64_t firstWord, std::int64_t lastWord, const std::vector<Word>& words);

// The seconds of audio the section's shown words need measured: three seconds
// either side, inside the recording; 0…0 without words.
SecondsRange loudnessRange(const Section& section, const Source& source);

}  // namespace dedava::TranscriptReader
