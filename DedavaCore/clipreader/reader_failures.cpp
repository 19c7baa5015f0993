/*
 * Turns failures into text and data: a switch gives the model a fixed sentence for a failure
 * class, two functions move a diagnostic to and from JSON, and named factories build the
 * exceptions with their finished sentences. The class list is read from the JSON name table in the
 * header, so the enum, that table, the count of 23 and the switch have to change together. A
 * diagnostic stores its class but not the explanation, which is looked up again from the class
 * when it is asked for. Outside code gets a new ReaderError through the factories, since the
 * constructor that takes a kind is private.
 */
#include "clipreader/reader_failures.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"

namespace dedava::TranscriptReader {

namespace {

// Shared by intervalNotPositive and paddedIntervalInvalid: the model reads the same sentence for
// both, and only the class tells them apart.
constexpr std::string_view intervalInsideMedia =
    "The native boundaries must produce a positive interval inside the media.";
// The leading space matters, because the note is appended straight after the full stop of the two
// quote explanations.
constexpr std::string_view nullQuoteNote =
    " A null quote on the same unit selects that unit's edge, which is a different cut from the quoted words.";

}  // namespace

const std::array<FailureClass, 23>& allFailureClasses() {
  static const std::array<FailureClass, 23> classes = [] {
    std::array<FailureClass, 23> list{};
    // Index 5, for example, yields quoteNoMatch, the sixth row of the table. The table's size is
    // fixed at 23, so a row left out of it would still compile and show up here as a second
    // noSelectableWords, the enumerator with value 0.
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = JsonEnumNames<FailureClass>::cases[i].first;
    return list;
  }();
  return classes;
}

std::string_view explanation(FailureClass failureClass) {
  // The two joined texts are statics because the function returns a view, and a view of a local
  // string would dangle. The remaining cases return views of literals.
  static const std::string quoteNoMatch =
      "No consecutive native-word-aligned token match exists inside the named unit; geometry says where the quoted "
      "words occur." + std::string(nullQuoteNote);
  static const std::string quoteAmbiguous =
      "More than one match exists inside the named unit; identify one occurrence." + std::string(nullQuoteNote);
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a class that has no text yet.
  switch (failureClass) {
    case FailureClass::noSelectableWords: return "This section has no selectable native words.";
    case FailureClass::focusNotSelectable: return "Focus must name a displayed timed unit.";
    case FailureClass::focusNotOwned: return "Focus must be inside the owned range.";
    case FailureClass::unitNotSelectable: return "The boundary must name a displayed timed unit.";
    case FailureClass::quoteEmpty: return "Quote has no spoken tokens; null explicitly chooses the unit edge.";
    case FailureClass::quoteNoMatch: return quoteNoMatch;
    case FailureClass::quoteAmbiguous: return quoteAmbiguous;
    case FailureClass::quoteOutsideInterval:
      return "Every quoted word must play inside the selected interval; do not quote setup or resolution outside the "
             "cut.";
    case FailureClass::focusOutsideInterval: return "The selected interval must contain the focus.";
    case FailureClass::boundariesReversed:
      return "Opening must precede ending in native word order; correct the boundaries, not the focus.";
    case FailureClass::emptyTitle: return "A nonempty source-supported title is required.";
    case FailureClass::mediaDurationUnknown: return "The media duration cannot be validated.";
    case FailureClass::intervalNotPositive: return intervalInsideMedia;
    case FailureClass::endsAfterMedia: return "The native endpoint is after the media ends.";
    case FailureClass::paddedIntervalInvalid: return intervalInsideMedia;
    case FailureClass::wordClockOutsideInterval:
      return "A word between the selected boundaries has a native clock outside the proposed media interval.";
    case FailureClass::crossesRefusedRange: return "The interval crosses decoder-refused material.";
    case FailureClass::noResolution:
      return "The required ID was missing from the last correction. Resolve it explicitly.";
    case FailureClass::duplicateResolution: return "This ID was repeated. Provide exactly one resolution.";
    case FailureClass::focusChanged: return "The correction moved a fixed focus. Keep the fixedFocus label.";
    case FailureClass::boundaryChanged:
      return "The correction moved a fixed boundary. Keep the fixedOpening and fixedEnding boundaries.";
    case FailureClass::invalidResolution:
      return "Provide exactly one corrected clip or a nonempty decline reason, with the required fields.";
    case FailureClass::overlapsClip: return "The moved boundary would run into another clip.";
  }
  // Reached for a value outside the named enumerators, such as one made by a cast; the caller then
  // gets an empty view.
  return {};
}

Json Diagnostic::toJson() const {
  return JsonObjectWriter()
      .set("failureClass", failureClass)
      .set("field", field)
      .set("matchCount", matchCount)
      .set("geometry", geometry)
      .set("summary", summary)
      .take();
}

// The braces fill Diagnostic by position, so these reads must follow the member order of the
// struct. Swapping field and summary would still compile, as both are strings. matchCount is the
// one key read as optional.
Diagnostic Diagnostic::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return Diagnostic{reader.required<FailureClass>("failureClass"), reader.required<std::string>("field"),
                    reader.optional<std::int64_t>("matchCount"), reader.required<std::vector<std::string>>("geometry"),
                    reader.required<std::string>("summary")};
}

// The description goes to the runtime_error base and comes back through what(). Equality compares
// kind, detail and numbers, so rewording a sentence does not make two errors differ.
ReaderError::ReaderError(Kind kind, std::string detail, std::vector<std::int64_t> numbers,
                         const std::string& description)
    : std::runtime_error(description), kind_(kind), detail_(std::move(detail)), numbers_(std::move(numbers)) {}

ReaderError ReaderError::malformedAnswer(std::string detail) {
  // Composed before the call because detail is moved in that argument list, where evaluation order
  // is unspecified; built inline, it could read an emptied string.
  const std::string description = "The model's answer was not the requested JSON object: " + detail;
  return ReaderError(Kind::malformedAnswer, std::move(detail), {}, description);
}

// A target below 0 is shown as 0 in the sentence but kept as it is in numbers(): a target of -500
// reads "at most 0" while the last number stays -500. The row is printed unchanged, without the
// shift that renderChanged applies.
ReaderError ReaderError::rowTooLarge(std::int64_t row, std::int64_t tokens, std::int64_t target) {
  return ReaderError(Kind::rowTooLarge, {}, {row, tokens, target},
                     "Reading transcript unit U" + formatInteger(row) + " with its required context needs " +
                         formatInteger(tokens) + " input tokens; at most " + formatInteger(target < 0 ? 0 : target) +
                         " fit while preserving the answer and correction reserves.");
}

// The numbers are stored as allowance, then context, although the sentence names the context
// first.
ReaderError ReaderError::infeasible(std::int64_t allowance, std::int64_t servedContext) {
  return ReaderError(Kind::infeasible, {}, {allowance, servedContext},
                     "A " + formatInteger(servedContext) + "-token context cannot fit a " + formatInteger(allowance) +
                         "-token answer plus the reserve.");
}

// The sentence says nothing was removed, so it fits a caller that stops with the packet whole, not
// one that has trimmed it.
ReaderError ReaderError::correctionTooLarge(std::int64_t overhead, std::int64_t limit) {
  return ReaderError(Kind::correctionTooLarge, {}, {overhead, limit},
                     "The complete correction packet adds " + formatInteger(overhead) + " input tokens, beyond its " +
                         formatInteger(limit) +
                         "-token reserved allowance. No proposals or source text were removed; the proposals remain "
                         "unresolved.");
}

// The sentence also tells the user that no generation request was reserved, which holds only if
// the error is thrown before any reservation.
ReaderError ReaderError::correctionReserveUnavailable(std::int64_t input, std::int64_t limit, std::int64_t reserve) {
  return ReaderError(Kind::correctionReserveUnavailable, {}, {input, limit, reserve},
                     "The full discovery request needs " + formatInteger(input) + " input tokens; at most " +
                         formatInteger(limit) + " fit while leaving " + formatInteger(reserve) +
                         " tokens for correction. No generation request was reserved.");
}

// The section is a zero-based index: 0 is shown as "Section 1", while numbers() keeps the 0.
ReaderError ReaderError::renderChanged(std::int64_t section) {
  // Past the largest index the section number stays the largest count.
  const std::int64_t number = section < INT64_MAX ? section + 1 : section;
  return ReaderError(Kind::renderChanged, {}, {section},
                     "Section " + formatInteger(number) +
                         " no longer renders the material its record was made from.");
}

}  // namespace dedava::TranscriptReader
