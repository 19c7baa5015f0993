// The session's clip list: join order, the user's clips first, the language
// model's clips in the last ordering's order, and the shown titles.
#include "session/moment_join.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

// Clips are named by one letter; a lower-case letter is a clip the user made.
struct NamedClips {
  std::map<std::string, Uuid> ids;

  // The first use of a name makes a random ID and later uses return the same one, so "A" in a
  // recording and "A" in an ordering mean the same clip.
  Uuid id(const std::string& name) {
    auto [entry, added] = ids.try_emplace(name, Uuid::random());
    return entry->second;
  }
  // Each inner list becomes one recording, in the given order. No ordering leaves clipOrdering
  // unset, while an empty list would store a record without IDs.
  Project project(const std::vector<std::vector<std::string>>& recordings,
                  std::optional<std::vector<std::string>> ordered = std::nullopt) {
    Project project;
    project.id = Uuid::random();
    int number = 0;
    for (const auto& clips : recordings) {
      SourceAsset recording;
      recording.id = Uuid::random();
      recording.displayName = "Recording " + std::to_string(++number);
      // The line above has already raised the number, so the second recording lasts 60 * 2 = 120
      // s.
      recording.duration = 60.0 * number;
      for (const std::string& name : clips) {
        // The cast is needed because islower is undefined for a negative char.
        const bool manual = std::islower(static_cast<unsigned char>(name[0]));
        recording.clips.push_back(manual ? ClipCandidate::manual(id(name), 1, 2, std::nullopt, "", "", name)
                                         : ClipCandidate::llm(id(name), 1, 2, std::nullopt, "", "", name));
      }
      project.sourceAssets.push_back(recording);
    }
    if (ordered) {
      ClipOrdering::Record record;
      // A name that no recording holds still gets an ID here, which is how "X" and "Y" become
      // unknown IDs in the ordering.
      for (const std::string& name : *ordered) record.orderedIDs.push_back(id(name));
      project.clipOrdering = record;
    }
    return project;
  }
  // Turns IDs back into letters in the order of the moments. A moment whose ID is not in the map
  // adds nothing, so it shows up as a missing name.
  std::vector<std::string> names(const std::vector<DezuzaMoment>& moments) const {
    std::vector<std::string> result;
    for (const DezuzaMoment& moment : moments) {
      for (const auto& [name, id] : ids) {
        if (id == moment.id()) result.push_back(name);
      }
    }
    return result;
  }
};

TEST(MomentJoinTest, OrderOfTheClipList) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> recordings;
    std::optional<std::vector<std::string>> ordered;
    std::vector<std::string> expected;
  };
  // Join order is the recordings in turn and the clips within them. In the last row the ordering
  // X, D, Y, B ranks D and B, and the unranked A and C follow. Manual clips keep join order among
  // themselves: m comes before n although the ordering names n first.
  const Case cases[] = {
      {"no recordings", {}, std::nullopt, {}},
      {"recordings without clips", {{}, {}}, std::vector<std::string>{"A"}, {}},
      {"no ordering: join order", {{"A", "B"}, {"C"}}, std::nullopt, {"A", "B", "C"}},
      {"manual clips first, even from the last recording",
       {{"A", "B"}, {"C", "m"}},
       std::nullopt,
       {"m", "A", "B", "C"}},
      {"ordered C, A over A, B, C", {{"A", "B", "C"}}, std::vector<std::string>{"C", "A"}, {"C", "A", "B"}},
      {"a repeated ID takes its first place",
       {{"A", "B", "C"}},
       std::vector<std::string>{"B", "C", "B", "A"},
       {"B", "C", "A"}},
      {"a manual clip named in the ordering stays first",
       {{"A", "m"}, {"n", "B"}},
       std::vector<std::string>{"B", "n", "A", "m"},
       {"m", "n", "B", "A"}},
      {"unknown IDs are ignored, unranked clips follow in join order",
       {{"A", "B"}, {"C", "D"}},
       std::vector<std::string>{"X", "D", "Y", "B"},
       {"D", "B", "A", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamedClips clips;
    const Project project = clips.project(c.recordings, c.ordered);
    EXPECT_EQ(clips.names(DezuzaMomentJoin::moments(project)), c.expected);
  }
}

TEST(MomentJoinTest, EntriesCarryTheirRecordingAndShownTitle) {
  NamedClips clips;
  Project project = clips.project({{"A"}, {"B", "C"}});
  project.sourceAssets[1].clips[0].title = "  Spaced title \n";
  // The three escapes are line breaks outside ASCII, so a trim that knows ASCII white space alone
  // would leave a title here.
  project.sourceAssets[1].clips[1].title = " \n\u2028\u0085\u2029\t";

  const std::vector<DezuzaMoment> moments = DezuzaMomentJoin::moments(project);
  ASSERT_EQ(moments.size(), 3u);
  EXPECT_EQ(moments[1].sourceAssetID, project.sourceAssets[1].id);
  EXPECT_EQ(moments[1].sourceName, "Recording 2");
  EXPECT_EQ(moments[1].sourceDuration, 120.0);
  // The candidate keeps its raw title with the spaces; the trim affects displayTitle alone.
  EXPECT_EQ(moments[1].candidate, project.sourceAssets[1].clips[0]);
  EXPECT_EQ(moments[1].displayTitle, "Spaced title");
  EXPECT_FALSE(moments[1].titleIsMissing());
  EXPECT_EQ(moments[2].displayTitle, std::nullopt) << "a title of white space and line breaks only";
  EXPECT_TRUE(moments[2].titleIsMissing());

  // A title that is not set counts as missing just like a blank one.
  ClipCandidate untitled = project.sourceAssets[0].clips[0];
  untitled.title.reset();
  EXPECT_TRUE(DezuzaMoment(Uuid::random(), "R", 1, untitled).titleIsMissing());
  EXPECT_EQ(DezuzaMoment::missingTitleLabel, "No title");
}

}  // namespace
}  // namespace dedava::dezuza
