/*
 * Checks how a new reading's clips are merged into a recording's current clips, which clips
 * survive with their saved trims, and which ones count as protected or pinned. Clips are written
 * as single letters: a helper gives each letter one identifier, turns strings into clips or
 * identifier sets, and turns the resulting clips back into a string. The merge cases are table
 * rows comparing such strings. The other tests set edits, exclusions and export records on a flow
 * and check what the placing code derives from them.
 */
#include "clipfinding/clip_placing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <map>
#include <string>

namespace dedava::dezuza {

namespace {

// Clips named by a letter; the identifiers are fixed per letter.
struct Clips {
  // The first use of a letter draws a random identifier and later uses return the same one. This
  // is how "a" among the clips, in the owned set and in a replacement pair all mean one clip.
  Uuid id(char name) {
    auto [entry, added] = ids.try_emplace(name, Uuid::random());
    return entry->second;
  }
  // The clip is 10 seconds long from the given start, so the default runs from 10 to 20.
  ClipCandidate llm(char name, double start = 10, std::string title = "t") {
    return ClipCandidate::llm(id(name), start, start + 10, std::nullopt, "", "", title);
  }
  ClipCandidate manual(char name) { return ClipCandidate::manual(id(name), 0, 5, std::nullopt, "", "", "m"); }
  // Keeps the order of the clips. A clip whose identifier was never given to a letter adds
  // nothing, which shows up as a shorter string.
  std::string names(const std::vector<ClipCandidate>& clips) {
    std::string text;
    for (const auto& clip : clips) {
      for (const auto& [name, uuid] : ids) {
        if (uuid == clip.id) text += name;
      }
    }
    return text;
  }
  DezuzaClipPlacing::IDs set(const std::string& names) {
    DezuzaClipPlacing::IDs result;
    for (char name : names) result.insert(id(name));
    return result;
  }
  std::map<char, Uuid> ids;
};

TEST(ClipPlacingTest, PlacesTheReadingAmongTheRecordingsClips) {
  const struct {
    std::string label;
    std::string among;       // current clips; upper case: manual
    std::string candidates;  // the reading's
    // Clips that belong to the reading being replaced. They leave unless they are manual,
    // protected or succeeded by a candidate; clips not listed here stay.
    std::string owned;
    std::string protectedIDs;
    std::string replacements;  // pairs "ab": a is replaced by b
    std::string expected;
  } cases[] = {
      {"manual clip keeps its place, its namesake candidate dropped", "aMb", "Mbc", "ab", "", "", "Mbc"},
      {"protected clip keeps its place over its new version", "ab", "ba", "ab", "a", "", "ab"},
      {"new version takes the old one's place", "xa", "ay", "a", "", "", "xay"},
      {"successor over two boundary moves", "axz", "cd", "abcx", "", "abbc", "czd"},
      {"cycle drops the clip", "az", "d", "abc", "", "abbcca", "zd"},
      {"owned clip without successor disappears", "az", "", "a", "", "", "z"},
      {"clip of another reading stays", "qa", "a", "a", "", "", "qa"},
      {"new clips follow in candidate order, first of a duplicate counts", "", "cbc", "", "", "", "cb"},
      {"empty retiring reading keeps manual, protected and unowned", "aPbq", "", "abP", "b", "", "Pbq"},
  };
  // In the row "axz" with pairs a to b and b to c, a leads over b to candidate c, which takes its
  // place. The owned x has no successor and goes, z is not owned and stays, and the new d follows:
  // "czd". In the cycle row, a leads to b, c and back to a without reaching a candidate, so it is
  // dropped.
  for (const auto& c : cases) {
    Clips clips;
    std::vector<ClipCandidate> among;
    for (char name : c.among) among.push_back(std::isupper(name) ? clips.manual(name) : clips.llm(name));
    std::vector<ClipCandidate> candidates;
    double start = 100;
    // Candidates start at 110, 120 and so on and are titled "new", which tells a candidate from a
    // current clip with the same identifier.
    for (char name : c.candidates) candidates.push_back(clips.llm(name, start += 10, "new"));
    std::map<Uuid, Uuid> replacements;
    // Comparing i + 1 with the size keeps an empty string out of the loop; subtracting from an
    // unsigned size of 0 would wrap around.
    for (std::size_t i = 0; i + 1 < c.replacements.size(); i += 2) {
      replacements[clips.id(c.replacements[i])] = clips.id(c.replacements[i + 1]);
    }
    const auto placed =
        DezuzaClipPlacing::placing(candidates, among, clips.set(c.owned), clips.set(c.protectedIDs), replacements);
    EXPECT_EQ(clips.names(placed), c.expected) << c.label;
    // A kept manual or protected clip is the current one, not the candidate.
    for (const auto& clip : placed) {
      if (clip.provenance == ClipCandidate::Provenance::manual || clips.set(c.protectedIDs).contains(clip.id)) {
        EXPECT_NE(clip.title, std::optional<std::string>("new")) << c.label;
      }
    }
  }
}

TEST(ClipPlacingTest, PreservedClipsTakeTheirSavedTrimAndKeepTheTitleOnlyWithinAMillisecond) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string label;
    // The trim as saved in the edit; start and end below are what the kept clip must have.
    double trimStart, trimEnd;
    double start, end;
    bool titleStays;
  } cases[] = {
      {"trim within 0.001 s", 10.0005, 19.9995, 10.0005, 19.9995, true},
      {"trim moved", 11, 19, 11, 19, false},
      {"end moved just past the tolerance", 10, 20.002, 10, 20.002, false},
      {"start not before end", 15, 15, 10, 20, true},
      {"not finite", nan, 19, 10, 20, true},
  };
  // The clip runs from 10 to 20. A shift of 0.0005 at both ends keeps the title, and an end at
  // 20.002 loses it although the trim is applied. A trim from 15 to 15 or one with a NaN is
  // ignored, so times and title stay.
  for (const auto& c : cases) {
    Clips clips;
    DezuzaFlow flow({}, std::nullopt, std::nullopt);
    const ClipCandidate edited = clips.llm('a', 10, "Title");
    DezuzaMomentEdit edit;
    edit.trimStart = c.trimStart;
    edit.trimEnd = c.trimEnd;
    flow.presentationEdits.set({{edited.id, edit}});
    // Both a and b are owned, but the saved edit protects a. c is not owned and must come back
    // unchanged.
    const auto kept =
        DezuzaClipPlacing::preservedReaderClips({edited, clips.llm('b'), clips.llm('c')}, clips.set("ab"), flow);
    ASSERT_EQ(clips.names(kept), "ac") << c.label;  // b is owned and unprotected
    EXPECT_DOUBLE_EQ(kept[0].start, c.start) << c.label;
    EXPECT_DOUBLE_EQ(kept[0].end, c.end) << c.label;
    EXPECT_EQ(kept[0].title.has_value(), c.titleStays) << c.label;
    EXPECT_EQ(kept[1], clips.llm('c')) << c.label;
  }
}

TEST(ClipPlacingTest, EditedRemovedExportedAndOpenClipsAreKnown) {
  Clips clips;
  DezuzaFlow flow({}, std::nullopt, std::nullopt);
  // An edit with no values set is enough to protect its clip.
  flow.presentationEdits.set({{clips.id('e'), DezuzaMomentEdit{}}});
  DezuzaCuration curation;
  curation.excludedMoments[clips.id('r')] = "removed";
  flow.curation.set(curation);
  DezuzaExportRecord clipExport;
  clipExport.momentID = clips.id('x');
  DezuzaExportRecord timeline;
  // An exported timeline does not pin the clip named in its record; t is therefore missing from
  // the sets expected below.
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  timeline.momentID = clips.id('t');
  flow.exportRecords.set({clipExport, timeline});
  EXPECT_EQ(DezuzaClipPlacing::protectedClipIDs(flow), clips.set("er"));
  // The open clip is pinned along with the exported one. Edited and removed clips belong to the
  // protected set only.
  EXPECT_EQ(DezuzaClipPlacing::pinnedClipIDs(flow, clips.id('o')), clips.set("xo"));
  EXPECT_EQ(DezuzaClipPlacing::pinnedClipIDs(flow, std::nullopt), clips.set("x"));
}

}  // namespace
}  // namespace dedava::dezuza
