// The clip reader's view of one recording: the timed words with their
// addresses, the labelled units the language model reads line by line, how a
// unit renders, which units a section shows around the ones it owns, the
// accepted-clip record, and the two text rules other subsystems share with
// the reader (the clock text of a time and the spoken tokens of a text).
#pragma once

#include "clipreader/reader_parameters.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "ordering/clip_candidate.h"
#include "speakers/speaker_records.h"
#include "transcript/transcript.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

// The stage under which the session records the reading's model calls.
inline constexpr std::string_view stage = "clipping";
// Names the reader's texts, schemas and decoding rules; enters its digests.
inline constexpr std::string_view promptRevision = "transcript-reader-boundaries-v10-shared-sentence-ends";

// One timed word of a recording's word list, on the recording's timeline.
struct Word {
  std::int64_t index = 0;  // position in the list
  std::string text;        // trimmed, never empty
  double start = 0;        // seconds
  double end = 0;          // seconds

  // "W12_so": names a clip's first and last played words.
  std::string address() const;

  bool operator==(const Word&) const = default;
};

// One accepted clip of a section.
struct Clip {
  static constexpr std::string_view reasonPrefix = "Chosen by the transcript reader from section ";

  Uuid id;              // clipID of the recording and the two addresses
  std::string opening;  // address of the first word that plays
  std::string ending;   // address of the last word that plays
  std::string title;
  double start = 0;  // seconds
  double end = 0;    // seconds
  std::string quote;

  // The clip as a language-model candidate of the section with that 0-based index.
  ClipCandidate candidate(std::int64_t section) const;

  bool operator==(const Clip&) const = default;
  Json toJson() const;
  static Clip fromJson(const Json& json, const JsonPath& path);
};

// Where an untimed line sits among the timed units.
struct UntimedProvenance {
  std::vector<std::int64_t> overlapping;      // timed rows overlapping the line, in row order
  bool orderUncertain = false;
  std::vector<std::int64_t> associatedUnits;  // ascending; empty when the order is certain
  bool operator==(const UntimedProvenance&) const = default;
};

// The three kinds of unit: a run of timed words (inclusive word indices), a
// transcript line without word clocks, and a span the decoder refused.
struct TimedUnit {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const TimedUnit&) const = default;
};
struct UntimedLine {
  std::string text;
  UntimedProvenance provenance;
  bool operator==(const UntimedLine&) const = default;
};
struct RefusedSpan {
  bool operator==(const RefusedSpan&) const = default;
};

// One labelled unit ("U" and its position).
struct Row {
  // Why a timed unit closed.
  enum class Closure { sentence, speakerChange, pause, untimedLine, refusedRange, lengthLimit, end };

  using Timed = TimedUnit;
  using Untimed = UntimedLine;
  using Refused = RefusedSpan;
  using Kind = std::variant<Timed, Untimed, Refused>;

  double start = 0;
  double end = 0;
  std::optional<std::string> speaker;  // untimed lines only
  Kind kind;
  std::optional<Closure> closure;  // timed units only

  const Timed* timed() const { return std::get_if<Timed>(&kind); }
  const Untimed* untimed() const { return std::get_if<Untimed>(&kind); }
  bool isRefused() const { return std::holds_alternative<Refused>(kind); }

  bool operator==(const Row&) const = default;
};

// A closed range of indices, [lower, upper].
struct IndexRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const IndexRange&) const = default;
};

// A closed range of seconds.
struct SecondsRange {
  double lower = 0;
  double upper = 0;
  bool operator==(const SecondsRange&) const = default;
};

// Speaker key (a segment's speakerId) to the name the reader shows.
using SpeakerNames = std::unordered_map<std::string, std::string>;

struct Source {
  std::vector<Word> words;
  std::vector<Row> rows;
  std::vector<SecondsRange> unselectable;  // refused ranges, in coverage order
  double mediaDuration = 0;
  std::vector<std::optional<std::string>> voices;  // one per word
  std::map<std::int64_t, std::vector<std::int64_t>> contextForUnit;

  Source() = default;
  // Cuts the transcript into units. Throws InvalidParametersError when
  // maximumRowWords is below 1.
  Source(const Transcript& transcript, const SpeakerNames& speakerNames, double mediaDuration,
         const Parameters& parameters);

  // The words of the timed units among the rows, or none.
  std::optional<IndexRange> wordRange(IndexRange rows) const;
  // The rows a section owning `owned` shows.
  IndexRange displayedRows(IndexRange owned, const Parameters& parameters) const;
  static std::string label(std::int64_t row);
  // The silence before a timed unit when it is at least the unit pause.
  std::optional<double> pauseBefore(std::int64_t row) const;
  // One unit as the text line the model reads; ▶ before `markBefore`, ■ after `markAfter`.
  std::string render(std::int64_t row, std::optional<std::int64_t> markBefore = std::nullopt,
                     std::optional<std::int64_t> markAfter = std::nullopt) const;
  // Every row rendered without marks, one per line.
  std::string rendered() const;

  // "H:MM:SS" of the whole seconds (rounded down; negative counts as 0; hours
  // not limited to two digits): 83.5 reads "0:01:23". A time that is not a
  // finite number reads "-:--:--".
  static std::string clock(double seconds);

  bool operator==(const Source&) const = default;

 private:
  // Row and word indices come from this source; anything else is a caller
  // fault and throws std::out_of_range.
  const Row& rowAt(std::int64_t row) const;
  const Word& wordAt(std::int64_t word) const;
  std::string renderTimed(std::int64_t row, const Row::Timed& unit, std::optional<std::int64_t> markBefore,
                          std::optional<std::int64_t> markAfter) const;
  std::string renderUntimed(std::int64_t row, const Row& line, const Row::Untimed& untimed) const;
};

// The name the reader shows for each of the delivered speakers of a
// recording: the linked person's name, else the speaker's own, trimmed of
// white space; the speaker's own name untrimmed when that leaves nothing.
SpeakerNames speakerNames(const std::vector<Speaker>& deliveredSpeakers, const std::vector<Person>& people);

// The text lower-cased (full Unicode case mapping) and cut at every scalar
// that is not a letter, mark or digit; the non-empty runs in order.
// "Don't" gives "don", "t"; "3.5" gives "3", "5".
std::vector<std::string> spokenTokens(std::string_view text);

}  // namespace dedava::TranscriptReader

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::Row::Closure> {
  using Closure = dedava::TranscriptReader::Row::Closure;
  static constexpr std::array<std::pair<Closure, std::string_view>, 7> cases{{
      {Closure::sentence, "sentence"},
      {Closure::speakerChange, "speakerChange"},
      {Closure::pause, "pause"},
      {Closure::untimedLine, "untimedLine"},
      {Closure::refusedRange, "refusedRange"},
      {Closure::lengthLimit, "lengthLimit"},
      {Closure::end, "end"},
  }};
};
