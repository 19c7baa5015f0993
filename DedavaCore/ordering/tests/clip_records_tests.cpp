/*
 * Checks how clip candidates and clip ordering records turn into JSON and back, and when two of
 * them count as equal. The candidate tests build a clip through a factory, then alter one JSON key
 * or one field at a time. The record test grows from a bare record to a full one with a checkpoint
 * inside, so both the omitted and the written optional keys are covered. Wherever equality is
 * looser than comparing bytes, the hashes are compared too.
 */
#include "foundation/json_codec.h"
#include "ordering/clip_candidate.h"
#include "ordering/clip_ordering_record.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <limits>

namespace dedava {
namespace {

TEST(ClipCandidate, JsonFormAndDefaults) {
  auto clip = ClipCandidate::manual(Uuid::random(), 1, 4, std::nullopt, std::string(ClipCandidate::manualClipReason),
                                    "quote", std::nullopt);
  Json json = clip.toJson();
  EXPECT_EQ(json["provenance"], "manual");
  EXPECT_EQ(json["reason"], "Created from transcript");
  EXPECT_FALSE(json.contains("category"));
  EXPECT_FALSE(json.contains("title"));
  EXPECT_EQ(decodeJson<ClipCandidate>(json), clip);

  // An explicit null reads the same as a missing key, while an unknown name is refused and case
  // counts.
  json["category"] = nullptr;
  EXPECT_FALSE(decodeJson<ClipCandidate>(json).category);
  json["category"] = "Funny";
  EXPECT_THROW(decodeJson<ClipCandidate>(json), JsonDecodeError);
  // Restores a valid category first, so the throw below can only come from the provenance.
  json["category"] = "funny";
  json["provenance"] = "user";
  EXPECT_THROW(decodeJson<ClipCandidate>(json), JsonDecodeError);
}

TEST(ClipCandidate, DurationRetimingEqualityAndHash) {
  // The end lies before the start: 3 - 5 would be -2, yet the duration must be 0. A NaN end must
  // give 0 as well.
  auto clip = ClipCandidate::llm(Uuid::random(), 5, 3, ClipCandidate::Category::story, "r", "q", "");
  EXPECT_EQ(clip.duration(), 0);
  EXPECT_EQ(clip.retimed(1, std::numeric_limits<double>::quiet_NaN()).duration(), 0);
  auto retimed = clip.retimed(2, 7);
  EXPECT_EQ(retimed.duration(), 5);
  // An empty title is a value of its own and survives retiming; it isn't folded into "no title".
  EXPECT_EQ(retimed.title, std::optional<std::string>(""));
  EXPECT_NE(clip, retimed);

  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bits would break
  // the rule that equal values hash alike.
  auto zero = clip.retimed(0.0, 1);
  auto negativeZero = clip.retimed(-0.0, 1);
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(hashValue(zero), hashValue(negativeZero));

  // Both spell the same word, one with a single accented character and one with e plus a combining
  // accent. Text equality follows canonical equivalence, not bytes, and the hash has to agree.
  auto composed = clip;
  composed.quote = "caf\u00E9";
  auto decomposed = clip;
  decomposed.quote = "cafe\u0301";
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(hashValue(composed), hashValue(decomposed));

  auto untitled = clip;
  untitled.title.reset();
  EXPECT_NE(clip, untitled);
}

LLMServingIdentity servingIdentity(std::string modelName) {
  return dedava::testing::sampleServingIdentity(std::move(modelName));
}

TEST(ClipOrderingRecord, StoredForms) {
  auto record = ClipOrdering::Record::make("input", {Uuid::random()});
  Json json = record.toJson();
  EXPECT_EQ(json.size(), 4u);
  EXPECT_EQ(json["isComplete"], false);
  EXPECT_EQ(json["invocations"], 0);
  EXPECT_EQ(decodeJson<ClipOrdering::Record>(json), record);

  ClipOrdering::Checkpoint checkpoint{"input", servingIdentity("local"), {}, {}, std::nullopt};
  Json checkpointJson = checkpoint.toJson();
  // Empty collections are still written, since the decoder below refuses a checkpoint that lacks
  // them. Only the absent optional is left out.
  EXPECT_EQ(checkpointJson["comparisons"], Json::object());
  EXPECT_EQ(checkpointJson["seedOrder"], Json::array());
  EXPECT_FALSE(checkpointJson.contains("seedInputDigests"));
  for (const char* key : {"comparisons", "seedOrder", "servingIdentity"}) {
    Json missing = checkpointJson;
    missing.erase(key);
    EXPECT_THROW(decodeJson<ClipOrdering::Checkpoint>(missing), JsonDecodeError) << key;
  }

  auto full = record;
  full.isComplete = true;
  full.invocations = 3;
  full.failure = "The model stopped.";
  full.servingIdentity = servingIdentity("other");
  checkpoint.comparisons["key"] = {Uuid::random(), Uuid::random()};
  checkpoint.seedInputDigests = std::map<std::string, std::string>{{"A", "d1"}};
  full.checkpoint = checkpoint;
  full.clipInputDigests = std::map<std::string, std::string>{{"B", "d2"}};
  // Goes through actual text rather than the Json value alone, so formatting and parsing are part
  // of the round trip.
  auto reread = decodeJson<ClipOrdering::Record>(parseJson(dumpJsonPretty(full.toJson())));
  EXPECT_EQ(reread, full);
  EXPECT_EQ(hashValue(reread), hashValue(full));

  Json withNullCheckpoint = full.toJson();
  withNullCheckpoint["checkpoint"] = nullptr;
  EXPECT_FALSE(decodeJson<ClipOrdering::Record>(withNullCheckpoint).checkpoint);
  Json badIdentity = full.toJson();
  badIdentity["servingIdentity"] = "text";
  EXPECT_THROW(decodeJson<ClipOrdering::Record>(badIdentity), JsonDecodeError);
  // An identity of the wrong JSON type is a decode error, but a well-shaped one with a bad digest
  // surfaces the identity's own validation error. Callers that catch only JsonDecodeError would
  // miss the second.
  Json invalidIdentity = full.toJson();
  invalidIdentity["servingIdentity"]["modelGGUFSHA256"] = "not a digest";
  EXPECT_THROW(decodeJson<ClipOrdering::Record>(invalidIdentity), LLMServingIdentityValidationError);
}

}  // namespace
}  // namespace dedava
