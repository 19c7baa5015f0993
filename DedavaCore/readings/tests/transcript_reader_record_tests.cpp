/*
 * Covers the JSON form of the smaller record types and what their decoders refuse. Values are
 * written, read back and compared, and a few are matched against exact text because stored records
 * depend on those spellings. The tests also show how a proposal works as a history: its events are
 * appended in order, its disposition is that of the last event, and its current entry is the
 * newest one given.
 */
#include "foundation/json_codec.h"
#include "readings/transcript_reader_record.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace dedava::TranscriptReader {
namespace {

const AnswerEntry proposed{"U3", {"U2", std::nullopt}, {"U5", "the end"}, "A plan"};
// Differs from the proposed entry in the opening quote alone, so a test that confuses the two
// fails on that field.
const AnswerEntry corrected{"U3", {"U2", "So here's"}, {"U5", "the end"}, "A plan"};
const Diagnostic noMatch{FailureClass::quoteNoMatch, "opening", 0, {"U2: so here"}, "The opening quote matched nothing."};

// Goes through text and back, so anything lost in writing or parsing shows up, which comparing the
// JSON tree itself would miss.
Json roundTripped(const Json& json) { return parseJson(dumpJsonPretty(json)); }

TEST(TranscriptReaderRecord, DispositionsProposalsAndEventsRoundTrip) {
  const Uuid clip = Uuid::random();
  const Proposal proposal{"P4",
                          proposed,
                          {{0, 0, proposed, Disposition::unresolved(noMatch)},
                           {0, 2, std::nullopt, Disposition::unresolved(noMatch)},
                           {1, 0, corrected, Disposition::accepted(clip)}}};
  EXPECT_EQ(decodeJson<Proposal>(roundTripped(proposal.toJson())), proposal);
  EXPECT_EQ(proposal.disposition(), Disposition::accepted(clip));
  EXPECT_TRUE(proposal.disposition().isResolved());
  EXPECT_FALSE(Disposition::unresolved(noMatch).isResolved());
  // An empty reason is still a resolved disposition here; refusing blank reasons is left to the
  // validation of stored records.
  EXPECT_TRUE(Disposition::declined("").isResolved());
  EXPECT_EQ(proposal.currentEntry(), corrected);

  const Json event = proposal.events[1].toJson();
  EXPECT_FALSE(event.contains("entry"));
  // The writer omits a missing entry, while the reader accepts both an absent member and null.
  Json withNull = event;
  withNull["entry"] = nullptr;
  EXPECT_EQ(decodeJson<ProposalEvent>(withNull), proposal.events[1]);
  // An unresolved payload has no field name and sits under "_0"; a declined one sits under
  // "reason".
  EXPECT_EQ(dumpJsonCompact(Disposition::unresolved(noMatch).toJson()),
            "{\"unresolved\":{\"_0\":" + dumpJsonCompact(noMatch.toJson()) + "}}");
  EXPECT_EQ(dumpJsonCompact(Disposition::declined("weak").toJson()), R"({"declined":{"reason":"weak"}})");

  Proposal opened{"P1", proposed, {}};
  // Without events the current entry falls back to the proposed one, but there is no disposition
  // to return, so asking for it throws.
  EXPECT_EQ(opened.currentEntry(), proposed);
  EXPECT_THROW(opened.disposition(), std::logic_error);
  opened.record({0, 0, std::nullopt, Disposition::declined("no ending")});
  EXPECT_EQ(opened.disposition(), Disposition::declined("no ending"));
}

TEST(TranscriptReaderRecord, UuidsReadInEitherCaseAndWriteUpperCase) {
  const Json stored = parseJson(R"({"accepted":{"clipID":"b03f1e3d-f769-5918-8342-4a9a022d9b9f"}})");
  const auto disposition = decodeJson<Disposition>(stored);
  EXPECT_EQ(disposition, Disposition::accepted(*Uuid::parse("B03F1E3D-F769-5918-8342-4A9A022D9B9F")));
  // Rewriting a record may change the letter case of its IDs without changing which clip they
  // name.
  EXPECT_EQ(dumpJsonCompact(disposition.toJson()), R"({"accepted":{"clipID":"B03F1E3D-F769-5918-8342-4A9A022D9B9F"}})");
}

TEST(TranscriptReaderRecord, SectionsUseClosedUnitRanges) {
  // Both ends belong to the range: {4, 4} is one unit and {1, 9} is nine rows.
  const Section oneUnit{2, {4, 4}, {1, 9}, 20480};
  const Json stored = oneUnit.toJson();
  EXPECT_EQ(dumpJsonCompact(stored), R"({"displayedRows":[1,9],"exactInputTokens":20480,"index":2,"ownedRows":[4,4]})");
  EXPECT_EQ(decodeJson<Section>(roundTripped(stored)), oneUnit);
  Json extra = stored;
  // Elements after the second are ignored, whereas a range with fewer than two is refused further
  // down.
  extra["ownedRows"] = Json::array({3, 9, 20});
  EXPECT_EQ(decodeJson<Section>(extra).ownedRows, (IndexRange{3, 9}));
}

TEST(TranscriptReaderRecord, DecodingRefusesBrokenValues) {
  const std::string entry =
      R"({"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":null},"title":"T"})";
  const std::string section = R"({"index":0,"ownedRows":%,"displayedRows":[0,9],"exactInputTokens":1})";
  // Puts the given range in place of the percent sign, working on a copy so that the template can
  // be used again.
  auto withRange = [&](const std::string& range) {
    std::string text = section;
    text.replace(text.find('%'), 1, range);
    return text;
  };
  // The decoder counts the case names it knows and expects exactly one. An empty object and an
  // unknown case both count as zero. In the two-member case the count is checked before the
  // payloads, because the invalid clip ID "x" does not change the message.
  const std::string caseCount = "Invalid number of keys found, expected one.";
  const struct {
    const char* name;
    std::function<void()> decode;
    std::string message;  // empty: any decoding failure
  } cases[] = {
      {"no case member", [] { decodeJson<Disposition>(parseJson("{}")); }, caseCount},
      {"two case members",
       [] { decodeJson<Disposition>(parseJson(R"({"declined":{"reason":"a"},"accepted":{"clipID":"x"}})")); },
       caseCount},
      {"an unknown case", [] { decodeJson<Disposition>(parseJson(R"({"kept":{"note":1}})")); }, caseCount},
      {"a payload that is no object", [] { decodeJson<Disposition>(parseJson(R"({"declined":"weak"})")); }, ""},
      {"a missing payload member", [] { decodeJson<Disposition>(parseJson(R"({"unresolved":{}})")); }, ""},
      {"a reversed range", [&] { decodeJson<Section>(parseJson(withRange("[13, 12]"))); }, ""},
      {"a one-element range", [&] { decodeJson<Section>(parseJson(withRange("[4]"))); }, ""},
      {"a range of texts", [&] { decodeJson<Section>(parseJson(withRange(R"(["1","2"])"))); }, ""},
      {"a boundary without quote",
       [] {
         // The opening has no quote member at all. Unlike an event's entry, a boundary's quote
         // must be present, if only as null.
         decodeJson<AnswerEntry>(parseJson(
             R"({"focus":"U3","opening":{"unit":"U2"},"ending":{"unit":"U5","quote":null},"title":"T"})"));
       },
       ""},
      {"a failure class in another case",
       [] {
         // Failure class names are matched with exact letter case.
         decodeJson<Diagnostic>(
             parseJson(R"({"failureClass":"FocusNotOwned","field":"focus","geometry":[],"summary":"s"})"));
       },
       ""},
      {"an event without a disposition",
       [&] { decodeJson<ProposalEvent>(parseJson(R"({"episode":0,"request":0,"entry":)" + entry + "}")); }, ""},
      {"a proposal without events",
       [&] { decodeJson<Proposal>(parseJson(R"({"id":"P1","entry":)" + entry + "}")); }, ""},
      {"owned units as a fraction",
       [] {
         // Starts from valid parameters and makes one edit, so the refusal can only come from the
         // fraction, which must not be cut down to 600.
         Json parameters = Parameters::production().toJson();
         parameters["maximumOwnedUnits"] = 600.5;
         decodeJson<Parameters>(parameters);
       },
       ""},
      {"a missing parameter",
       [] {
         Json parameters = Parameters::production().toJson();
         // A missing parameter is refused; no default is filled in for it.
         parameters.erase("correctionReserveTokens");
         decodeJson<Parameters>(parameters);
       },
       ""},
  };
  for (const auto& entry : cases) {
    // Only JsonDecodeError is caught. An exception of another type leaves the loop and fails the
    // test.
    try {
      entry.decode();
      ADD_FAILURE() << entry.name;
    } catch (const JsonDecodeError& error) {
      if (!entry.message.empty()) {
        EXPECT_EQ(error.what(), entry.message) << entry.name;
      }
    }
  }
  // Unknown members are tolerated beside one known case, both inside the payload and next to it,
  // so "later" does not raise the count to two.
  EXPECT_EQ(decodeJson<Disposition>(parseJson(R"({"declined":{"reason":"weak","note":1},"later":2})")),
            Disposition::declined("weak"));
}

}  // namespace
}  // namespace dedava::TranscriptReader
