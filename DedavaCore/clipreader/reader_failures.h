// The clip reader's fixed vocabulary of failure: the classes a proposed clip
// can fail with (and the explanation the model is given for each), the
// diagnostic a failed proposal carries, the two edges of a clip, and the
// errors the reader throws with their user-facing sentences.
#pragma once

#include "foundation/json_value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::TranscriptReader {

enum class FailureClass {
  noSelectableWords,
  focusNotSelectable,
  focusNotOwned,
  unitNotSelectable,
  quoteEmpty,
  quoteNoMatch,
  quoteAmbiguous,
  quoteOutsideInterval,
  focusOutsideInterval,
  boundariesReversed,
  emptyTitle,
  mediaDurationUnknown,
  intervalNotPositive,
  endsAfterMedia,
  paddedIntervalInvalid,
  wordClockOutsideInterval,
  crossesRefusedRange,
  noResolution,
  duplicateResolution,
  focusChanged,
  boundaryChanged,
  invalidResolution,
  overlapsClip,
};

// Every class, in declaration order.
const std::array<FailureClass, 23>& allFailureClasses();
// The fixed text the model receives with a proposal that failed this way.
std::string_view explanation(FailureClass failureClass);

// One classified failure of a proposal.
struct Diagnostic {
  FailureClass failureClass = FailureClass::noSelectableWords;
  std::string field;                      // "focus", "opening", "ending", "interval", "title" or "resolution"
  std::optional<std::int64_t> matchCount;  // quote failures: how often the quote matched in its unit
  std::vector<std::string> geometry;      // lines locating the failure in the source
  std::string summary;                    // one line for records and notices

  std::string_view packetExplanation() const { return explanation(failureClass); }

  bool operator==(const Diagnostic&) const = default;
  Json toJson() const;
  static Diagnostic fromJson(const Json& json, const JsonPath& path);
};

// The two boundaries of a clip.
enum class Edge { opening, ending };

// An error the reader throws; its text is the user-facing description.
class ReaderError : public std::runtime_error {
 public:
  enum class Kind {
    malformedAnswer,
    rowTooLarge,
    infeasible,
    correctionTooLarge,
    correctionReserveUnavailable,
    renderChanged,
  };

  static ReaderError malformedAnswer(std::string detail);
  static ReaderError rowTooLarge(std::int64_t row, std::int64_t tokens, std::int64_t target);
  static ReaderError infeasible(std::int64_t allowance, std::int64_t servedContext);
  static ReaderError correctionTooLarge(std::int64_t overhead, std::int64_t limit);
  static ReaderError correctionReserveUnavailable(std::int64_t input, std::int64_t limit, std::int64_t reserve);
  static ReaderError renderChanged(std::int64_t section);

  Kind kind() const { return kind_; }
  // The text of a malformed answer; empty for the other kinds.
  const std::string& detail() const { return detail_; }
  // The integer payloads in declaration order; empty for a malformed answer.
  const std::vector<std::int64_t>& numbers() const { return numbers_; }
  std::string errorDescription() const { return what(); }

  bool operator==(const ReaderError& other) const {
    return kind_ == other.kind_ && detail_ == other.detail_ && numbers_ == other.numbers_;
  }

 private:
  ReaderError(Kind kind, std::string detail, std::vector<std::int64_t> numbers, const std::string& description);
  Kind kind_;
  std::string detail_;
  std::vector<std::int64_t> numbers_;
};

}  // namespace dedava::TranscriptReader

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::FailureClass> {
  using F = dedava::TranscriptReader::FailureClass;
  static constexpr std::array<std::pair<F, std::string_view>, 23> cases{{
      {F::noSelectableWords, "noSelectableWords"},
      {F::focusNotSelectable, "focusNotSelectable"},
      {F::focusNotOwned, "focusNotOwned"},
      {F::unitNotSelectable, "unitNotSelectable"},
      {F::quoteEmpty, "quoteEmpty"},
      {F::quoteNoMatch, "quoteNoMatch"},
      {F::quoteAmbiguous, "quoteAmbiguous"},
      {F::quoteOutsideInterval, "quoteOutsideInterval"},
      {F::focusOutsideInterval, "focusOutsideInterval"},
      {F::boundariesReversed, "boundariesReversed"},
      {F::emptyTitle, "emptyTitle"},
      {F::mediaDurationUnknown, "mediaDurationUnknown"},
      {F::intervalNotPositive, "intervalNotPositive"},
      {F::endsAfterMedia, "endsAfterMedia"},
      {F::paddedIntervalInvalid, "paddedIntervalInvalid"},
      {F::wordClockOutsideInterval, "wordClockOutsideInterval"},
      {F::crossesRefusedRange, "crossesRefusedRange"},
      {F::noResolution, "noResolution"},
      {F::duplicateResolution, "duplicateResolution"},
      {F::focusChanged, "focusChanged"},
      {F::boundaryChanged, "boundaryChanged"},
      {F::invalidResolution, "invalidResolution"},
      {F::overlapsClip, "overlapsClip"},
  }};
};

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::Edge> {
  using E = dedava::TranscriptReader::Edge;
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{
      {E::opening, "opening"},
      {E::ending, "ending"},
  }};
};
