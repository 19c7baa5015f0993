// Naming, the user's roster edits and the carry-over of user links.
#include "speakers/speaker_curation.h"
#include "speakers/speaker_naming.h"
#include "speakers/vector_math.h"
#include "testsupport/sample_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::sampleTime;

// Both literals must parse, because the results are dereferenced unchecked while the program's
// globals are set up.
const Uuid recordingA = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid recordingB = *Uuid::parse("0D3E1B52-4A7F-4C1A-9E3B-2B8F5D6C7A10");

// The fixed times make two calls compare equal, so a test can compare a link with asserted() or
// userSet() to prove that an edit left it alone, date included. Links created by an edit are
// checked by kind only.
NameProvenance asserted() { return {NameProvenance::Kind::asserted, {"I'm Alex."}, recordingA, sampleTime(10)}; }
NameProvenance userSet() { return NameProvenance::userSet(sampleTime(20)); }

// With the defaults this is an unlinked speaker of recordingA without a voice. The auto label is
// the same for all, so nothing here can tell speakers apart by it.
Speaker speaker(std::string id, std::string name, std::optional<Uuid> person = std::nullopt,
                std::optional<NameProvenance> link = std::nullopt, std::optional<Uuid> recording = recordingA,
                std::optional<std::vector<float>> voice = std::nullopt) {
  return Speaker{std::move(id), std::move(name), "S", recording, person, std::move(link), std::move(voice)};
}

// The two helpers differ in the name provenance alone. Its presence is what makes a person count
// as named; an unnamed person still has a display name but merely groups speakers.
Person named(Uuid id, std::string name) { return Person{id, std::move(name), userSet(), std::nullopt, sampleTime(1)}; }
Person unnamed(Uuid id, std::string name) { return Person{id, std::move(name), std::nullopt, std::nullopt, sampleTime(1)}; }

// Holds the lists that an edit works on. Changes made through the result of roster() appear in
// these vectors even though the roster is passed by value, so the project must outlive it.
// Equality covers both lists in order, which lets a test show that nothing at all changed.
struct Project {
  std::vector<Speaker> speakers;
  std::vector<Person> people;
  SpeakerRoster roster() { return {speakers, people}; }
  bool operator==(const Project&) const = default;
  // Throws for an unknown id, which fails the test instead of returning a reference to nothing.
  // The reference points into the vector, so fetch it again after an edit.
  const Speaker& speakerNamed(const std::string& id) const {
    for (const auto& s : speakers) {
      if (s.id == id) return s;
    }
    throw std::runtime_error("no speaker " + id);
  }
  // An empty id and an id without a person both give null; the pointer is into the people vector
  // and does not outlast its changes.
  const Person* person(const std::optional<Uuid>& id) const {
    for (const auto& p : people) {
      if (id && p.id == *id) return &p;
    }
    return nullptr;
  }
};

TEST(SpeakerNaming, NameTables) {
  const Uuid p = Uuid::random();
  const Uuid q = Uuid::random();
  struct Case {
    std::string name;
    std::vector<Speaker> speakers;
    std::vector<Person> people;
    SpeakerNaming::NameMap byID;
    SpeakerNaming::NameMap personByID;
  };
  // The first table holds the name to show: the linked person's if that person exists, else the
  // speaker's own. The second holds entries for named persons alone. In the last row "a" occurs
  // twice: the linked entry gives "Alex" in both tables, then the unlinked one overwrites the
  // first with "Two" but adds nothing to the second, so "Alex" stays there.
  const std::vector<Case> cases{
      {"no people", {speaker("a", "Speaker 1"), speaker("b", "")}, {}, {{"a", "Speaker 1"}, {"b", ""}}, {}},
      {"no speakers", {}, {named(p, "Alex")}, {}, {}},
      {"dangling person", {speaker("a", "Speaker 1", q)}, {named(p, "Alex")}, {{"a", "Speaker 1"}}, {}},
      {"unnamed grouping", {speaker("a", "Speaker 1", p)}, {unnamed(p, "Group")}, {{"a", "Group"}}, {}},
      {"named person", {speaker("a", "Speaker 1", p, asserted())}, {named(p, "Alex")}, {{"a", "Alex"}},
       {{"a", "Alex"}}},
      {"first person of an id wins", {speaker("a", "Speaker 1", p)}, {named(p, "Alex"), named(p, "Sam")},
       {{"a", "Alex"}}, {{"a", "Alex"}}},
      {"later speaker of an id wins", {speaker("a", "One", p), speaker("a", "Two")}, {named(p, "Alex")},
       {{"a", "Two"}}, {{"a", "Alex"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpeakerNaming::nameByID(c.speakers, c.people), c.byID);
    EXPECT_EQ(SpeakerNaming::personNameByID(c.speakers, c.people), c.personByID);
  }
}

TEST(SpeakerCuration, RefusalsLeaveTheProjectEqual) {
  const Uuid p = Uuid::random();
  // Gives every refusal its subject: a and b share a person within one recording, c has an
  // asserted link to the same person from another, and d has no link.
  const Project original{{speaker("a", "Speaker 1", p, userSet()), speaker("b", "Speaker 2", p, userSet()),
                          speaker("c", "Speaker 3", p, asserted(), recordingB), speaker("d", "Speaker 4")},
                         {named(p, "Alex")}};
  struct Case {
    std::string name;
    std::function<bool(SpeakerRoster)> edit;
  };
  // Names are trimmed before they are compared, so " Alex\n" equals the person's current "Alex"
  // and counts as no change. Blank text trims to nothing and is refused too.
  const std::vector<Case> cases{
      {"rename to blanks", [](SpeakerRoster r) { return SpeakerCuration::rename("a", " \t\n", r); }},
      {"rename unknown speaker", [](SpeakerRoster r) { return SpeakerCuration::rename("zz", "Sam", r); }},
      {"rename to the exact name", [](SpeakerRoster r) { return SpeakerCuration::rename("a", " Alex\n", r); }},
      {"merge into itself", [](SpeakerRoster r) { return SpeakerCuration::merge("a", "a", r); }},
      {"merge unknown source", [](SpeakerRoster r) { return SpeakerCuration::merge("zz", "a", r); }},
      {"merge unknown target", [](SpeakerRoster r) { return SpeakerCuration::merge("a", "zz", r); }},
      {"merge on the same person", [](SpeakerRoster r) { return SpeakerCuration::merge("a", "b", r); }},
      {"separate unknown speaker", [](SpeakerRoster r) { return SpeakerCuration::separate("zz", r); }},
      {"separate asserted link", [](SpeakerRoster r) { return SpeakerCuration::separate("c", r); }},
      {"separate unlinked speaker", [](SpeakerRoster r) { return SpeakerCuration::separate("d", r); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so a change made by one cannot hide in or spoil the next.
    Project project = original;
    EXPECT_FALSE(c.edit(project.roster()));
    EXPECT_EQ(project, original);
  }
  Project empty;
  EXPECT_FALSE(SpeakerCuration::separate("a", empty.roster()));
}

TEST(SpeakerCuration, RenameMakesJoinsOrRenamesPersons) {
  // An unlinked speaker gets a new named person with its voice; only it is linked.
  Project fresh{{speaker("a", "Speaker 1", {}, {}, recordingA, std::vector<float>{1, 0}), speaker("b", "Speaker 2")},
                {}};
  // The surrounding blanks are trimmed before the name is stored, while the space inside it stays.
  ASSERT_TRUE(SpeakerCuration::rename("a", "  Sam Hill\n", fresh.roster()));
  ASSERT_EQ(fresh.people.size(), 1u);
  EXPECT_EQ(fresh.people[0].displayName, "Sam Hill");
  EXPECT_EQ(fresh.people[0].nameProvenance->kind, NameProvenance::Kind::userSet);
  EXPECT_EQ(fresh.people[0].voiceCentroid, (std::vector<float>{1, 0}));
  EXPECT_EQ(fresh.speakers[0].personID, fresh.people[0].id);
  EXPECT_EQ(fresh.speakers[0].linkProvenance->kind, NameProvenance::Kind::userSet);
  EXPECT_FALSE(fresh.speakers[1].personID);

  // A name equal to a named person's ignoring case joins it, keeps its case, prunes the old person.
  const Uuid alex = Uuid::random();
  const Uuid old = Uuid::random();
  Project join{{speaker("a", "Speaker 1", old, userSet()), speaker("b", "Speaker 2", old, userSet()),
                speaker("c", "Speaker 3", alex, asserted(), recordingB)},
               {named(old, "Somebody"), named(alex, "Alex Moreau")}};
  // The whole group moves, not just the renamed speaker: b shares the old person with a in the
  // same recording, so both end up on alex. That leaves the old person without speakers and it is
  // removed. The link of c was there before and keeps its provenance.
  ASSERT_TRUE(SpeakerCuration::rename("a", "ALEX MOREAU", join.roster()));
  EXPECT_EQ(join.people.size(), 1u);
  EXPECT_EQ(join.people[0].displayName, "Alex Moreau");
  EXPECT_EQ(join.speakerNamed("a").personID, alex);
  EXPECT_EQ(join.speakerNamed("b").personID, alex);
  EXPECT_EQ(join.speakerNamed("c").linkProvenance, asserted());

  // An unnamed grouping of the typed name is never joined; the speaker's own
  // unnamed person is named instead, keeping its spelling.
  const Uuid group = Uuid::random();
  const Uuid otherGroup = Uuid::random();
  Project grouping{{speaker("a", "Speaker 1", group, userSet()), speaker("b", "Speaker 2", otherGroup, userSet())},
                   {unnamed(group, "Speaker 1"), unnamed(otherGroup, "Sam")}};
  // The text equals the current display name, yet this succeeds, because the person was unnamed
  // and now gains a provenance. The same call on a named person is refused as no change.
  ASSERT_TRUE(SpeakerCuration::rename("a", "Speaker 1", grouping.roster()));
  EXPECT_EQ(grouping.people.size(), 2u);
  EXPECT_EQ(grouping.people[0].displayName, "Speaker 1");
  EXPECT_TRUE(grouping.people[0].nameProvenance);
  // The other person called "Sam" is an unnamed grouping, so a keeps its own person and that one
  // is renamed.
  ASSERT_TRUE(SpeakerCuration::rename("a", "Sam", grouping.roster()));
  EXPECT_EQ(grouping.speakerNamed("a").personID, group);
  EXPECT_EQ(grouping.people[0].displayName, "Sam");

  // Renaming a person shared by two recordings renames it for both.
  const Uuid shared = Uuid::random();
  Project both{{speaker("a", "Speaker 1", shared, userSet()), speaker("x", "Speaker 1", shared, userSet(), recordingB)},
               {named(shared, "Alex")}};
  ASSERT_TRUE(SpeakerCuration::rename("x", "Alexandra", both.roster()));
  EXPECT_EQ(SpeakerNaming::nameByID(both.speakers, both.people),
            (SpeakerNaming::NameMap{{"a", "Alexandra"}, {"x", "Alexandra"}}));
  // The person's name changed, not the link, so the speaker's provenance is still the one it
  // started with.
  EXPECT_EQ(both.speakers[0].linkProvenance, userSet());
}

TEST(SpeakerCuration, MergeMovesGroupsAndPrunesOrphans) {
  // Neither has a person: one unnamed person after the target, with its voice.
  Project plain{{speaker("a", "Speaker 1"), speaker("b", "Guest", {}, {}, recordingA, std::vector<float>{0, 1})}, {}};
  // Source and target are not interchangeable: the new person takes "Guest" and the voice {0, 1}
  // from b, the second argument.
  ASSERT_TRUE(SpeakerCuration::merge("a", "b", plain.roster()));
  ASSERT_EQ(plain.people.size(), 1u);
  EXPECT_EQ(plain.people[0].displayName, "Guest");
  EXPECT_FALSE(plain.people[0].nameProvenance);
  EXPECT_EQ(plain.people[0].voiceCentroid, (std::vector<float>{0, 1}));
  EXPECT_EQ(plain.speakers[0].personID, plain.people[0].id);
  EXPECT_EQ(plain.speakers[1].personID, plain.people[0].id);
  // Merging says that two speakers are one person, not what that person is called, so the tables
  // report no person name.
  EXPECT_TRUE(SpeakerNaming::personNameByID(plain.speakers, plain.people).empty());

  // A's group moves to Q; P is deleted once no speaker of any recording links it.
  for (bool otherRecordingKeepsP : {false, true}) {
    SCOPED_TRACE(otherRecordingKeepsP ? "P kept by another recording" : "P orphaned");
    const Uuid p = Uuid::random();
    const Uuid q = Uuid::random();
    Project project{{speaker("a1", "Speaker 1", p, userSet()), speaker("a2", "Speaker 2", p, userSet()),
                     speaker("b", "Speaker 3", q, asserted())},
                    {named(p, "Pat"), named(q, "Quinn")}};
    // The group of a1 is limited to its own recording. This speaker therefore stays on p through
    // the merge, and its link alone keeps p from being deleted.
    if (otherRecordingKeepsP) project.speakers.push_back(speaker("x", "Speaker 1", p, userSet(), recordingB));
    ASSERT_TRUE(SpeakerCuration::merge("a1", "b", project.roster()));
    EXPECT_EQ(project.speakerNamed("a1").personID, q);
    EXPECT_EQ(project.speakerNamed("a2").personID, q);
    // Merging rewrites the links of the speakers that move; the target already had its person and
    // keeps its asserted link.
    EXPECT_EQ(project.speakerNamed("b").linkProvenance, asserted());
    EXPECT_EQ(project.person(p) != nullptr, otherRecordingKeepsP);
    if (otherRecordingKeepsP) {
      EXPECT_EQ(project.speakerNamed("x").personID, p);
    }
  }

  // A target whose person does not exist gets a new unnamed person.
  Project dangling{{speaker("a", "Speaker 1"), speaker("b", "Speaker 2", Uuid::random(), userSet())}, {}};
  // The dangling id of b is not reused as a valid link: both the person and the id that b holds
  // afterwards are checked against each other.
  ASSERT_TRUE(SpeakerCuration::merge("a", "b", dangling.roster()));
  ASSERT_EQ(dangling.people.size(), 1u);
  EXPECT_EQ(dangling.speakers[1].personID, dangling.people[0].id);
}

TEST(SpeakerCuration, SeparateAndGroup) {
  const Uuid p = Uuid::random();
  Project project{{speaker("a", "Speaker 1", p, userSet()), speaker("b", "Speaker 2", p, userSet()),
                   speaker("x", "Speaker 1", p, userSet(), recordingB), speaker("n", "Speaker 3")},
                  {named(p, "Pat")}};
  // A group is the speakers of one recording that share a person: a and b, but not x from the
  // other recording. An unlinked speaker forms a group of one, and an unknown id gives an empty
  // list.
  EXPECT_EQ(SpeakerCuration::group("a", project.speakers).size(), 2u);
  EXPECT_EQ(SpeakerCuration::group("n", project.speakers).size(), 1u);
  EXPECT_TRUE(SpeakerCuration::group("zz", project.speakers).empty());

  // Separating clears the person and the provenance together, since a provenance without a link
  // would describe nothing. The rest of the group is untouched.
  ASSERT_TRUE(SpeakerCuration::separate("a", project.roster()));
  EXPECT_FALSE(project.speakers[0].personID);
  EXPECT_FALSE(project.speakers[0].linkProvenance);
  EXPECT_EQ(project.speakers[1].personID, p);
  EXPECT_EQ(project.people.size(), 1u);
  // The person survives until its last link goes: b and x still held it after the first
  // separation, and x in the other recording is the last to let go.
  ASSERT_TRUE(SpeakerCuration::separate("b", project.roster()));
  ASSERT_TRUE(SpeakerCuration::separate("x", project.roster()));
  EXPECT_TRUE(project.people.empty());
}

TEST(SpeakerCuration, CarryingUserLinks) {
  const Uuid p = Uuid::random();
  const Uuid q = Uuid::random();
  const std::vector<float> voice{1, 0, 0, 0};
  // The dot product with voice is 1 and the lengths are 1 and 2, so the result is 1 / 2 without
  // rounding, which makes it fit to test the threshold itself.
  const std::vector<float> halfway{1, 1, 1, 1};                 // cosine 0.5 exactly
  const std::vector<float> lessThanHalf{0.49f, 0.8717f, 0, 0};  // cosine about 0.49
  // Builds the one speaker of a rebuilt recording. Passing a person also gives it an asserted
  // link, to show that an existing link is not replaced.
  auto rebuilt = [&](std::optional<Uuid> person = std::nullopt,
                     std::optional<std::vector<float>> v = std::vector<float>{1, 0, 0, 0}) {
    return std::vector<Speaker>{speaker("new", "Speaker 1", person, person ? std::optional(asserted()) : std::nullopt,
                                        recordingA, v)};
  };
  // If this rounded to just under 0.5, the threshold case below would fail for a reason outside
  // the carry-over, so the test stops here first.
  ASSERT_EQ(VectorMath::cosine(voice, halfway), 0.5f);
  struct Case {
    std::string name;
    std::vector<Speaker> previous;
    std::vector<Speaker> rebuilt;
    std::optional<Uuid> carried;
  };
  // A rebuilt speaker is compared with earlier speakers of its own recording whose voice has the
  // same width, and the nearest one must reach 0.5. The link is looked at after that choice:
  // "near" has cosine 1 and no link, so nothing is carried, although "far" at 0.5 has a user link.
  // With equal similarity list order decides, giving p and not q.
  const std::vector<Case> cases{
      {"cosine 0.5 is carried", {speaker("old", "S", p, userSet(), recordingA, halfway)}, rebuilt(), p},
      {"cosine 0.49 is not", {speaker("old", "S", p, userSet(), recordingA, lessThanHalf)}, rebuilt(), {}},
      {"other recordings are never candidates", {speaker("old", "S", p, userSet(), recordingB, voice)}, rebuilt(), {}},
      {"asserted links are not carried", {speaker("old", "S", p, asserted(), recordingA, voice)}, rebuilt(), {}},
      {"the nearest decides alone",
       {speaker("near", "S", {}, {}, recordingA, voice), speaker("far", "S", p, userSet(), recordingA, halfway)},
       rebuilt(), {}},
      {"equal similarity: the earliest wins",
       {speaker("first", "S", p, userSet(), recordingA, voice), speaker("second", "S", q, userSet(), recordingA, voice)},
       rebuilt(), p},
      {"other widths are skipped",
       {speaker("wide", "S", q, userSet(), recordingA, std::vector<float>{1, 0}),
        speaker("old", "S", p, userSet(), recordingA, halfway)},
       rebuilt(), p},
      {"a linked speaker stays", {speaker("old", "S", p, userSet(), recordingA, voice)}, rebuilt(q), q},
      {"no voice stays", {speaker("old", "S", p, userSet(), recordingA, voice)}, rebuilt({}, std::nullopt), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = SpeakerCuration::carryingUserLinks(c.previous, c.rebuilt);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].personID, c.carried);
    // A carried link keeps the old provenance with its date instead of being stamped anew. The row
    // that was already linked is left out, as its link is an asserted one.
    if (c.carried && !c.rebuilt[0].personID) {
      EXPECT_EQ(result[0].linkProvenance, userSet());
    }
    // Resetting the two link fields and comparing the rest shows that id, names, recording and
    // voice pass through unchanged.
    Speaker unchanged = result[0];
    unchanged.personID = c.rebuilt[0].personID;
    unchanged.linkProvenance = c.rebuilt[0].linkProvenance;
    EXPECT_EQ(unchanged, c.rebuilt[0]);
  }
}

TEST(VectorMath, DotLengthAndCosine) {
  EXPECT_EQ(VectorMath::dot({1, 2}, {3, 4}), 11.0f);
  // Vectors of different widths give 0 as a whole; the shared part, 1 * 3, is not summed.
  EXPECT_EQ(VectorMath::dot({1, 2}, {3}), 0.0f);
  EXPECT_EQ(VectorMath::l2Normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  // A zero vector has no direction and is returned as it is, where dividing by its length would
  // give NaN.
  EXPECT_EQ(VectorMath::l2Normalized({0, 0}), (std::vector<float>{0, 0}));
  EXPECT_EQ(VectorMath::cosine({}, {}), 0.0f);
  // Empty, zero-length and unequal inputs all yield cosine 0, so callers get a plain number that
  // means no similarity.
  EXPECT_EQ(VectorMath::cosine({0, 0}, {1, 0}), 0.0f);
  EXPECT_EQ(VectorMath::cosine({1, 0}, {1, 0, 0}), 0.0f);
  // Length does not matter, only direction: -2 / (1 * 2) is -1. This comparison allows a small
  // rounding error, unlike the exact ones above.
  EXPECT_FLOAT_EQ(VectorMath::cosine({1, 0}, {-2, 0}), -1.0f);
}

}  // namespace
}  // namespace dedava
