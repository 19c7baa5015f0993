// The transcript section's rules: the names shown for a recording's
// speakers, which voices count as merged, and the region marks of the
// recording's clips.
#include "clipdetail/dezuza_transcript_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

using Section = DezuzaTranscriptSection;
using Kind = NameProvenance::Kind;

// Without a link the provenance stays unset, which is how an unlinked voice is made. The link and
// the person are independent, so a test can have a user-set link with no person behind it.
Speaker speaker(const std::string& id, const std::string& name, std::optional<Kind> link = std::nullopt,
                std::optional<Uuid> person = std::nullopt) {
  Speaker made;
  made.id = id;
  made.displayName = name;
  made.personID = person;
  if (link) made.linkProvenance = NameProvenance{*link, {}, std::nullopt, {}};
  return made;
}

TEST(TranscriptSection, ShownNamesFollowTheLinkedPersonElseTheSpeakersOwn) {
  const Uuid recording = Uuid::random();
  const Uuid other = Uuid::random();
  Project project;
  Person ana;
  ana.id = Uuid::random();
  ana.displayName = "Ana Lima";
  project.people = {ana};
  // The person's name wins over the speaker's own, so "Speaker 1" must not appear in the result.
  Speaker linked = speaker("r/S0", "Speaker 1", Kind::userSet, ana.id);
  linked.sourceAssetID = recording;
  Speaker own = speaker("r/S1", "Bruno");
  own.sourceAssetID = recording;
  // Belongs to another recording, so it must be missing from the expected names although it is in
  // the same project.
  Speaker elsewhere = speaker("o/S0", "Cleo");
  elsewhere.sourceAssetID = other;
  // Its person ID matches nobody in the project, so the name falls back to the speaker's own,
  // "Dana".
  Speaker lostPerson = speaker("r/S2", "Dana", Kind::userSet, Uuid::random());
  lostPerson.sourceAssetID = recording;
  project.speakers = {linked, own, elsewhere, lostPerson};
  SourceAsset asset;
  asset.id = recording;
  asset.kind = MediaFile::Kind::video;
  project.sourceAssets = {asset};

  EXPECT_EQ(Section::speakerNames(&project, recording),
            (SpeakerNames{{"r/S0", "Ana Lima"}, {"r/S1", "Bruno"}, {"r/S2", "Dana"}}));
  EXPECT_TRUE(Section::speakerNames(nullptr, recording).empty()) << "no open project";
}

// The link is tested on the voice itself, the shared name against all voices. In the second case a
// is merged because b and c show "Ana" too, while b and c are not, since neither was linked by the
// user.
TEST(TranscriptSection, OnlyUserLinkedVoicesSharingTheirShownNameAreMerged) {
  const struct {
    const char* what;
    std::vector<Speaker> speakers;
    SpeakerNames names;
    // Parallel to speakers: entry i is the expectation for speaker i.
    std::vector<bool> merged;
  } cases[] = {
      {"two user-linked voices named alike",
       {speaker("a", "S1", Kind::userSet), speaker("b", "S2", Kind::userSet)},
       {{"a", "Ana"}, {"b", "Ana"}},
       {true, true}},
      {"a reference transcript's shared name and an unlinked voice",
       {speaker("a", "S1", Kind::userSet), speaker("b", "S2", Kind::asserted), speaker("c", "S3")},
       {{"a", "Ana"}, {"b", "Ana"}, {"c", "Ana"}},
       {true, false, false}},
      {"a unique name, whatever its link",
       {speaker("a", "S1", Kind::userSet), speaker("b", "S2", Kind::userSet)},
       {{"a", "Ana"}, {"b", "Bea"}},
       {false, false}},
      {"names compared case-sensitively",
       {speaker("a", "S1", Kind::userSet), speaker("b", "S2", Kind::userSet)},
       {{"a", "Ana"}, {"b", "ana"}},
       {false, false}},
      {"the speaker's own name where the map has none",
       {speaker("a", "Ana", Kind::userSet), speaker("b", "S2", Kind::userSet)},
       {{"b", "Ana"}},
       {true, true}},
  };
  for (const auto& c : cases) {
    const auto voices = Section::voices(c.speakers, c.names);
    // The sizes must agree before the loop, which indexes the voices, the speakers and the
    // expectations with one counter. The voices must also keep the order of the speakers.
    ASSERT_EQ(voices.size(), c.speakers.size()) << c.what;
    for (std::size_t i = 0; i < voices.size(); ++i) {
      EXPECT_EQ(voices[i].id, c.speakers[i].id) << c.what;
      EXPECT_EQ(voices[i].isMerged, c.merged[i]) << c.what << " #" << i;
    }
  }
  EXPECT_EQ(Section::voices({speaker("a", "Ana")}, {})[0].name, "Ana");
  EXPECT_TRUE(Section::voices({}, {}).empty());
}

// Every clip gets a random id, so two clips over the same range remain different clips. The start
// and end given here are the proposed range, which a saved edit may replace.
DezuzaMoment clip(const Uuid& recording, double start, double end, std::optional<std::string> title) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = start;
  candidate.end = end;
  candidate.title = std::move(title);
  return DezuzaMoment(recording, "Talk", 600, candidate);
}

TEST(TranscriptSection, RegionMarksRankClipsByTheWholeListAndFallBackToTheProposedRange) {
  const Uuid talk = Uuid::random();
  const Uuid other = Uuid::random();
  // Clips of another recording come first: the talk's third clip is the seventh of the session.
  std::vector<DezuzaMoment> moments;
  for (int i = 0; i < 4; ++i) moments.push_back(clip(other, i * 10, i * 10 + 5, "Other"));
  // The second insertion counts the first one as already in place. The list becomes Other,
  // Opening, Other, the untitled clip, Other, Other, then the three appended below at indexes 6 to
  // 8.
  moments.insert(moments.begin() + 1, clip(talk, 100, 110, "Opening"));
  moments.insert(moments.begin() + 3, clip(talk, 200, 210, std::nullopt));
  moments.push_back(clip(talk, 300, 310, "Reversed"));
  moments.push_back(clip(talk, 400, 410, "Not finite"));
  moments.push_back(clip(talk, 500, 510, "Saved"));
  const auto edited = [](double start, double end) {
    DezuzaMomentEdit edit;
    edit.trimStart = start;
    edit.trimEnd = end;
    return edit;
  };
  // 305–305 has no length and a NaN start is not finite, so both clips keep their proposed ranges,
  // 300–310 and 400–410. Only 501–509 can be played and replaces the proposed 500–510.
  const std::map<Uuid, DezuzaMomentEdit> saved{
      {moments[6].id(), edited(305, 305)},
      {moments[7].id(), edited(std::numeric_limits<double>::quiet_NaN(), 402)},
      {moments[8].id(), edited(501, 509)},
  };
  // The shown clip is the untitled one at index 3, so one mark checks both the placeholder label
  // and the selection.
  const auto marks = Section::regionMarks(moments, saved, moments[3]);
  const struct {
    // Counted from 1 over the whole list, other recordings included: the clip at index 1 has rank
    // 2 and the one at index 6 has rank 7. Ranking only this recording's clips would give 1 to 5.
    std::int64_t rank;
    std::string label;
    bool placeholder, selected;
    double start, end;
  } expected[] = {
      {2, "Opening", false, false, 100, 110},  {4, "No title", true, true, 200, 210},
      {7, "Reversed", false, false, 300, 310}, {8, "Not finite", false, false, 400, 410},
      {9, "Saved", false, false, 501, 509},
  };
  // Five marks for nine clips: the four clips of the other recording take up ranks but get no
  // marks.
  ASSERT_EQ(marks.size(), std::size(expected));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].rank, expected[i].rank) << i;
    EXPECT_EQ(marks[i].label, expected[i].label) << i;
    EXPECT_EQ(marks[i].labelIsPlaceholder, expected[i].placeholder) << i;
    EXPECT_EQ(marks[i].isSelected, expected[i].selected) << i;
    EXPECT_EQ(marks[i].start, expected[i].start) << i;
    EXPECT_EQ(marks[i].end, expected[i].end) << i;
  }
  // The mark carries the clip's own id, which is what opening a region hands on.
  EXPECT_EQ(marks[0].id, moments[1].id());

  // Two clips over one range: only the shown one is selected.
  std::vector<DezuzaMoment> twins{clip(talk, 5, 9, "A"), clip(talk, 5, 9, "B")};
  // The selection goes by clip id. Comparing ranges would select both marks, as each covers 5–9 s.
  const auto twinMarks = Section::regionMarks(twins, {}, twins[1]);
  ASSERT_EQ(twinMarks.size(), 2u);
  EXPECT_FALSE(twinMarks[0].isSelected);
  EXPECT_TRUE(twinMarks[1].isSelected);
}

}  // namespace
}  // namespace dedava::dezuza
