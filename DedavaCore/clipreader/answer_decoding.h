// The model's answers as typed values, read strictly: one optional whole code
// fence is stripped, the rest must be exactly one JSON object, and every
// object must carry exactly the keys of the request's schema. Anything else is
// a malformed answer (ReaderError::malformedAnswer) with a short reason the
// reader sends back to the model.
#pragma once

#include "clipreader/reader_failures.h"
#include "foundation/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

// Where a clip opens or ends: a unit label and, inside the unit, a quote.
struct Boundary {
  std::string unit;                  // as the model wrote it, "U12"
  std::optional<std::string> quote;  // none: the unit's own edge

  bool operator==(const Boundary&) const = default;
  // "quote" is always written, null when absent, and must be present on reading.
  Json toJson() const;
  static Boundary fromJson(const Json& json, const JsonPath& path);
};

// One proposed clip.
struct AnswerEntry {
  std::string focus;
  Boundary opening;
  Boundary ending;
  std::string title;

  bool operator==(const AnswerEntry&) const = default;
  Json toJson() const;
  static AnswerEntry fromJson(const Json& json, const JsonPath& path);
};

// One element of a correction answer.
struct Resolution {
  struct Clip {
    AnswerEntry entry;
    bool operator==(const Clip&) const = default;
  };
  struct Decline {
    std::string reason;
    bool operator==(const Decline&) const = default;
  };
  struct Invalid {
    std::string reason;  // "resolution 2: ..."
    bool operator==(const Invalid&) const = default;
  };
  using Outcome = std::variant<Clip, Decline, Invalid>;

  std::string id;  // empty when the element named none
  Outcome outcome;

  bool operator==(const Resolution&) const = default;
};

// One element of a boundary-check answer.
struct CheckAnswer {
  std::int64_t clip = 0;  // the number the check request gave the clip
  Boundary boundary;
  bool operator==(const CheckAnswer&) const = default;
};

// Throw ReaderError::malformedAnswer.
std::vector<AnswerEntry> decodeAnswer(std::string_view answer);
// Fails only when the answer as a whole cannot be read; every element gives a resolution.
std::vector<Resolution> decodeCorrection(std::string_view answer);
std::vector<CheckAnswer> decodeCheck(std::string_view answer, Edge edge);

// The answer's one JSON object, a whole code fence stripped; throws
// ReaderError::malformedAnswer("not a JSON object").
Json jsonObject(std::string_view answer);
std::optional<AnswerEntry> decodeEntry(const Json& value);
std::optional<Boundary> decodeBoundary(const Json& value);

}  // namespace dedava::TranscriptReader
