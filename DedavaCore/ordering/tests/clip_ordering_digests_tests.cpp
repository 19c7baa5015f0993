/*
 * Pins how clip inputs turn into digests and when a stored order may be reused on the strength of
 * them. A digest hashes a fixed prefix plus a canonical JSON list, so it follows the content of
 * the clips and not their order in the input; a per-clip digest is the same hash taken over a
 * single clip. The last test stores such per-clip digests in a record and asks for its order over
 * other sets of clips, where a new or altered clip voids the answer.
 */
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_prompts.h"
#include "testsupport/sample_serving_identity.h"

#include "foundation/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

namespace CO = ClipOrdering;

// The parse result is dereferenced unchecked, so the text has to be a valid UUID.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

const Uuid kX = uuid("00000000-0000-0000-0000-00000000000A");
const Uuid kY = uuid("00000000-0000-0000-0000-00000000000B");
const Uuid kZ = uuid("00000000-0000-0000-0000-00000000000C");
const Uuid kW = uuid("00000000-0000-0000-0000-00000000000D");
const Uuid kSource = uuid("F0000000-0000-0000-0000-000000000001");

// The speech contains the id, so two inputs with different ids differ in content too, while equal
// arguments give equal digests.
CO::Input input(const Uuid& id, std::string title = "Title") {
  return CO::Input{id, kSource, std::move(title), "speech of " + id.text(), 1.5, 4.25};
}

TEST(ClipOrderingDigests, InputDigestIsTheHashOfPrefixAndCanonicalJson) {
  EXPECT_EQ(CO::digestPrefix(), "clip-ordering-v2|28000|20480|thinking:true|");
  const CO::Input second{kY, kSource, "T\u00E9", "b \"q\"", 2.0, 3.5};
  const CO::Input first{kX, kSource, "A", "a", 0.0, 1.25};
  // Clips are sorted by id (A before B) and keys alphabetically, with no spaces. A whole number
  // keeps its fraction (0.0), a quote is escaped, and the accented letter stays raw UTF-8.
  const std::string canonical =
      R"([{"end":1.25,"id":"00000000-0000-0000-0000-00000000000A","sourceID":"F0000000-0000-0000-0000-000000000001",)"
      R"("speech":"a","start":0.0,"title":"A"},)"
      R"({"end":3.5,"id":"00000000-0000-0000-0000-00000000000B","sourceID":"F0000000-0000-0000-0000-000000000001",)"
      R"("speech":"b \"q\"","start":2.0,"title":"T)"
      "\u00E9"
      R"("}])";
  const std::string expected = hexString(Sha256::of("clip-ordering-v2|28000|20480|thinking:true|" + canonical));
  EXPECT_EQ(CO::inputDigest({second, first}), expected);
  EXPECT_EQ(CO::inputDigest({first, second}), expected);
  EXPECT_EQ(expected.size(), 64u);
}

TEST(ClipOrderingDigests, OneChangedSpeechChangesOnlyItsDigests) {
  std::vector<CO::Input> inputs = {input(kX), input(kY), input(kZ)};
  const std::string before = CO::inputDigest(inputs);
  const auto clipsBefore = CO::clipInputDigests(inputs);
  ASSERT_EQ(clipsBefore.size(), 3u);
  EXPECT_EQ(clipsBefore.at(kX.text()), CO::inputDigest({input(kX)}));
  inputs[1].speech += "!";
  EXPECT_NE(CO::inputDigest(inputs), before);
  const auto clipsAfter = CO::clipInputDigests(inputs);
  EXPECT_EQ(clipsAfter.at(kX.text()), clipsBefore.at(kX.text()));
  EXPECT_NE(clipsAfter.at(kY.text()), clipsBefore.at(kY.text()));
  EXPECT_EQ(clipsAfter.at(kZ.text()), clipsBefore.at(kZ.text()));
  // The result is keyed by id text, so a repeated id is refused even when the titles differ.
  EXPECT_THROW(CO::clipInputDigests({input(kX), input(kX, "Other")}), CO::OrderingError);
}

LLMServingIdentity identity() { return dedava::testing::sampleServingIdentity("local"); }

TEST(ClipOrderingDigests, FilteredOrder) {
  CO::Record complete = CO::Record::make("digest", {kZ, kX, kY});
  complete.isComplete = true;
  complete.servingIdentity = identity();
  complete.clipInputDigests = CO::clipInputDigests({input(kX), input(kY), input(kZ)});

  // The variants are copied only after the complete record is filled in, so each differs from it
  // in one property.
  CO::Record incomplete = complete;
  incomplete.isComplete = false;
  CO::Record withoutIdentity = complete;
  withoutIdentity.servingIdentity.reset();
  CO::Record withoutDigests = complete;
  withoutDigests.clipInputDigests.reset();
  CO::Record repeated = complete;
  repeated.orderedIDs = {kZ, kX, kY, kX};
  CO::Record missingFromOrder = complete;
  missingFromOrder.orderedIDs = {kZ, kY};

  struct Case {
    const char* name;
    const CO::Record* record;
    std::vector<CO::Input> inputs;
    std::optional<std::vector<Uuid>> expected;
  };
  // A usable result is the saved order Z, X, Y with the absent clips dropped: inputs X and Z give
  // Z, X. No inputs give an empty order, which is distinct from nullopt, the refusal. A damaged
  // saved order is refused even when the clip asked for is in it.
  const std::vector<Case> cases = {
      {"subset", &complete, {input(kX), input(kZ)}, std::vector<Uuid>{kZ, kX}},
      {"unchanged", &complete, {input(kY), input(kZ), input(kX)}, std::vector<Uuid>{kZ, kX, kY}},
      {"empty inputs", &complete, {}, std::vector<Uuid>{}},
      {"new clip", &complete, {input(kX), input(kZ), input(kW)}, std::nullopt},
      {"changed title", &complete, {input(kX, "New title"), input(kZ)}, std::nullopt},
      {"incomplete", &incomplete, {input(kX)}, std::nullopt},
      {"no identity", &withoutIdentity, {input(kX)}, std::nullopt},
      {"no per-clip digests", &withoutDigests, {input(kX)}, std::nullopt},
      {"repeated id", &repeated, {input(kX)}, std::nullopt},
      {"clip missing from the order", &missingFromOrder, {input(kX), input(kZ)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CO::filteredOrder(*c.record, c.inputs), c.expected) << c.name;
}

}  // namespace
}  // namespace dedava
