/*
 * Checks that speaker and person records survive the trip to JSON and back, and that malformed
 * input is refused with the path of the offending value. The small cases build records in code and
 * decode their own output. The later ones start from one fixed text that serves both as input and
 * as expected output, read and written through a small wrapper for the two lists. Failure cases
 * edit a copy of that text by search and replace, so they depend on its exact spelling, spacing
 * and order.
 */
#include "foundation/json_codec.h"
#include "speakers/speaker_records.h"

#include "foundation/format.h"
#include "testsupport/sample_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dedava {
namespace {

using testing::sampleTime;

TEST(SpeakerRecords, MinimalSpeakerWritesOnlyRequiredKeys) {
  Speaker speaker{"REC/S1", "Alex", "Speaker 1", {}, {}, {}, {}};
  Json json = speaker.toJson();
  // The three keys are id, displayName and autoLabel; the four empty optionals add no key, not
  // even a null one.
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(decodeJson<Speaker>(json), speaker);
  // For an optional field an explicit null reads the same as a missing key. A required field such
  // as displayName refuses null, as the roster cases below show.
  json["personID"] = nullptr;
  EXPECT_EQ(decodeJson<Speaker>(json), speaker);
}

TEST(SpeakerRecords, FullRecordsRoundTrip) {
  NameProvenance asserted{NameProvenance::Kind::asserted, {"I'm Alex."}, Uuid::random(), sampleTime(1'700'000'000)};
  // 0.1f and 1e-7f have no exact decimal form, and the comparison is exact, so the written digits
  // must lead back to the very same float.
  Speaker speaker{"REC/S1", "Alex", "Speaker 1", Uuid::random(), Uuid::random(), asserted,
                  std::vector<float>{0.1f, -3.25f, 1e-7f}};
  Person person{Uuid::random(), "Alex", NameProvenance::userSet(sampleTime(1'700'000'001)), std::vector<float>{0.3f},
                sampleTime(1'700'000'002)};
  EXPECT_EQ(decodeJson<Speaker>(parseJson(dumpJsonCompact(speaker.toJson()))), speaker);
  EXPECT_EQ(decodeJson<Person>(parseJson(dumpJsonCompact(person.toJson()))), person);

  // An empty quote list is still written as an array, while the absent source is left out.
  Json userSet = NameProvenance::userSet(sampleTime(0)).toJson();
  EXPECT_EQ(userSet["evidenceQuotes"], Json::array());
  EXPECT_FALSE(userSet.contains("sourceAssetID"));
}

TEST(SpeakerRecords, Refusals) {
  Json provenance = NameProvenance::userSet(sampleTime(0)).toJson();
  provenance["kind"] = "UserSet";
  Json person = Person{Uuid::random(), "A", std::nullopt, std::nullopt, sampleTime(0)}.toJson();
  // A bad value in an optional field fails the whole person; it is not treated as if the field
  // were absent.
  person["nameProvenance"] = provenance;
  EXPECT_THROW(decodeJson<Person>(person), JsonDecodeError);
  // Without the bad key the same record reads, which pins the earlier refusal on the provenance
  // alone.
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
  Person absent{Uuid(), "P", {}, std::nullopt, sampleTime(0)};
  // An absent centroid and a present but empty one are different values, so code must not swap one
  // for the other.
  Person empty = absent;
  empty.voiceCentroid = std::vector<float>{};
  EXPECT_NE(absent, empty);
  // The turn runs from 3 back to 2, and its duration is clamped to 0 instead of being -1.
  EXPECT_EQ((SpeakerTurn{"S", 3, 2}.duration()), 0);
}

// The speakers and people of a project file as the package writes them:
// sorted keys, upper-case UUIDs, optionals left out, "evidenceQuotes": [].
constexpr std::string_view rosterFragment = R"({
  "people": [
    {
      "createdAt": "2025-03-01T09:30:00Z",
      "displayName": "Alex Moreau",
      "id": "6F9619FF-8B86-4011-B42D-00C04FC964FF",
      "nameProvenance": {
        "date": "2025-03-01T09:31:00Z",
        "evidenceQuotes": [
          "I'm Alex Moreau, welcome back."
        ],
        "kind": "asserted",
        "sourceAssetID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
      },
      "voiceCentroid": [
        0.75,
        -0.5
      ]
    },
    {
      "createdAt": "2025-03-02T10:00:00Z",
      "displayName": "Speaker 2",
      "id": "0D3E1B52-4A7F-4C1A-9E3B-2B8F5D6C7A10"
    }
  ],
  "speakers": [
    {
      "autoLabel": "S1",
      "displayName": "Speaker 1",
      "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/S1",
      "linkProvenance": {
        "date": "2025-03-02T10:00:00Z",
        "evidenceQuotes": [],
        "kind": "userSet"
      },
      "personID": "6F9619FF-8B86-4011-B42D-00C04FC964FF",
      "sourceAssetID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "voiceEmbedding": [
        0.5,
        -0.25
      ]
    },
    {
      "autoLabel": "S2",
      "displayName": "Speaker 2",
      "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/S2"
    }
  ]
})";

// Both lists are required. Writing sets "speakers" before "people" while the expected text has
// them the other way round, so the output order must come from key sorting and not from the calls
// here.
struct Roster {
  std::vector<Speaker> speakers;
  std::vector<Person> people;

  static Roster fromJson(const Json& json, const JsonPath& path) {
    JsonObjectReader reader(json, path);
    // Braced initialisers are evaluated left to right, so speakers are decoded first and an error
    // there is reported before one in people.
    return {reader.required<std::vector<Speaker>>("speakers"), reader.required<std::vector<Person>>("people")};
  }
  Json toJson() const { return JsonObjectWriter().set("speakers", speakers).set("people", people).take(); }
};

TEST(SpeakerRecords, ProjectFragmentReadsAndWritesBackByteForByte) {
  Roster roster = decodeJson<Roster>(parseJson(rosterFragment));
  ASSERT_EQ(roster.speakers.size(), 2u);
  ASSERT_EQ(roster.people.size(), 2u);
  EXPECT_EQ(roster.speakers[0].linkProvenance, NameProvenance::userSet(*parseIso8601("2025-03-02T10:00:00Z")));
  EXPECT_FALSE(roster.people[1].nameProvenance);
  EXPECT_EQ(dumpJsonPretty(roster.toJson()), rosterFragment);

  // Lower-case UUIDs read; they are written in upper case.
  std::string lowered(rosterFragment);
  const std::string upper = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
  // The search is case-sensitive, so each replaced match is not found again and the loop ends. It
  // changes two places: the first person's id and the first speaker's personID.
  for (auto at = lowered.find(upper); at != std::string::npos; at = lowered.find(upper)) {
    lowered.replace(at, upper.size(), asciiLowercased(upper));
  }
  EXPECT_EQ(dumpJsonPretty(decodeJson<Roster>(parseJson(lowered)).toJson()), rosterFragment);
}

TEST(SpeakerRecords, OneBadValueFailsTheWholeRoster) {
  struct Case {
    std::string name;
    std::string from;
    std::string to;
    std::string path;
  };
  // Only the first match of a search text is replaced, so each must first occur at the intended
  // value. "Speaker 2" is also the name of a person earlier in the text, which is why that case
  // reaches into the following id line; "0.5," skips the centroid, where -0.5 has no comma after
  // it.
  const std::vector<Case> cases{
      {"kind in the wrong case", "\"kind\": \"userSet\"", "\"kind\": \"UserSet\"", "speakers[0].linkProvenance.kind"},
      {"unknown kind", "\"kind\": \"asserted\"", "\"kind\": \"guessed\"", "people[0].nameProvenance.kind"},
      {"missing createdAt", "\"createdAt\": \"2025-03-02T10:00:00Z\",", "", "people[1].createdAt"},
      {"null displayName", "\"displayName\": \"Speaker 2\",\n      \"id\": \"E621", "\"displayName\": null,\n      \"id\": \"E621",
       "speakers[1].displayName"},
      {"not a UUID", "\"personID\": \"6F9619FF", "\"personID\": \"XF9619FF", "speakers[0].personID"},
      {"text in a voice vector", "0.5,", "\"0.5\",", "speakers[0].voiceEmbedding[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(rosterFragment);
    auto at = text.find(c.from);
    // Catches a search text that no longer occurs in the fragment, where the replacement would
    // have no valid position.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    try {
      // The given root path is put in front of the reported one, for example
      // project.speakers[0].voiceEmbedding[0].
      decodeJson<Roster>(parseJson(text), JsonPath("project"));
      ADD_FAILURE() << "read without error";
    } catch (const JsonDecodeError& error) {
      EXPECT_EQ(error.path(), "project." + c.path);
    }
  }
}

TEST(SpeakerRecords, KindTextsAndExtraKeys) {
  EXPECT_EQ(NameProvenance::text(NameProvenance::Kind::asserted), "asserted");
  EXPECT_EQ(NameProvenance::kindFromText("userSet"), NameProvenance::Kind::userSet);
  // Texts must match exactly; a wrong case or an empty text gives no kind instead of a default.
  EXPECT_FALSE(NameProvenance::kindFromText("userset"));
  EXPECT_FALSE(NameProvenance::kindFromText(""));
  EXPECT_EQ(NameProvenance::allKinds.size(), 2u);
  EXPECT_EQ(NameProvenance::allKinds[0], NameProvenance::Kind::asserted);

  Json speaker = Speaker{"X/S1", "A", "S1", {}, {}, {}, {}}.toJson();
  // Unknown keys are ignored on reading, so a record with added fields still loads.
  speaker["laterField"] = Json::array({1, 2});
  EXPECT_EQ(decodeJson<Speaker>(speaker).id, "X/S1");
}

}  // namespace
}  // namespace dedava
