#include "speakers/speaker_records.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TimePoint at(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

TEST(SpeakerRecords, MinimalSpeakerWritesOnlyRequiredKeys) {
  Speaker speaker{"REC/S1", "Alex", "Speaker 1", {}, {}, {}, {}};
  Json json = speaker.toJson();
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(decodeJson<Speaker>(json), speaker);
  json["personID"] = nullptr;
  EXPECT_EQ(decodeJson<Speaker>(json), speaker);
}

TEST(SpeakerRecords, FullRecordsRoundTrip) {
  NameProvenance asserted{NameProvenance::Kind::asserted, {"I'm Alex."}, Uuid::random(), at(1'700'000'000)};
  Speaker speaker{"REC/S1", "Alex", "Speaker 1", Uuid::random(), Uuid::random(), asserted,
                  std::vector<float>{0.1f, -3.25f, 1e-7f}};
  Person person{Uuid::random(), "Alex", NameProvenance::userSet(at(1'700'000'001)), std::vector<float>{0.3f},
                at(1'700'000'002)};
  EXPECT_EQ(decodeJson<Speaker>(parseJson(dumpJsonCompact(speaker.toJson()))), speaker);
  EXPECT_EQ(decodeJson<Person>(parseJson(dumpJsonCompact(person.toJson()))), person);

  Json userSet = NameProvenance::userSet(at(0)).toJson();
  EXPECT_EQ(userSet["evidenceQuotes"], Json::array());
  EXPECT_FALSE(userSet.contains("sourceAssetID"));
}

TEST(SpeakerRecords, Refusals) {
  Json provenance = NameProvenance::userSet(at(0)).toJson();
  provenance["kind"] = "UserSet";
  Json person = Person{Uuid::random(), "A", std::nullopt, std::nullopt, at(0)}.toJson();
  person["nameProvenance"] = provenance;
  EXPECT_THROW(decodeJson<Person>(person), JsonDecodeError);
  person.erase("nameProvenance");
  EXPECT_FALSE(decodeJson<Person>(person).nameProvenance);
  person.erase("createdAt");
  EXPECT_THROW(decodeJson<Person>(person), JsonDecodeError);
}

TEST(SpeakerRecords, EqualityDetails) {
  Speaker a{"S", "A", "A", {}, {}, {}, std::vector<float>{1, 2}};
  Speaker b = a;
  b.voiceEmbedding = std::vector<float>{2, 1};
  EXPECT_NE(a, b);
  Person absent{Uuid(), "P", {}, std::nullopt, at(0)};
  Person empty = absent;
  empty.voiceCentroid = std::vector<float>{};
  EXPECT_NE(absent, empty);
  EXPECT_EQ((SpeakerTurn{"S", 3, 2}.duration()), 0);
}

}  // namespace
}  // namespace dedava
