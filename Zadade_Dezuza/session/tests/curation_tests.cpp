// The user's removals applied to the clip list, and the note about removed
// clips the session no longer holds.
#include "session/model.h"

#include "session_clips.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::sessionClip;

// Each title is dereferenced unchecked, so the clips in the flow must all have a display title.
std::vector<std::string> titles(const DezuzaFlow& flow) {
  std::vector<std::string> result;
  for (const auto& moment : flow.moments.get()) result.push_back(*moment.displayTitle);
  return result;
}

// Keyed by clip identifier, so a repeated one would leave a single entry. An empty list gives a
// curation that exists but removes nothing, which differs from having none.
DezuzaCuration removing(const std::vector<Uuid>& ids) {
  std::map<Uuid, std::string> excluded;
  for (const Uuid& id : ids) excluded[id] = "Not my best.";
  return DezuzaCuration(std::move(excluded));
}

TEST(CurationTest, RemovedClipsLeaveTheListInOrder) {
  DezuzaFlow flow({}, std::nullopt, std::nullopt);
  const DezuzaMoment a = sessionClip("A"), b = sessionClip("B"), c = sessionClip("C"), d = sessionClip("D");
  flow.moments.set({a, b, c, d});
  flow.curation.set(removing({b.id(), d.id()}));
  DezuzaModel::applyCuration(flow);
  EXPECT_EQ(titles(flow), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(flow.unresolvedCuratedMomentIDs.get().empty());
}

TEST(CurationTest, ARemovedClipThatWasReplacedLeavesOneNote) {
  DezuzaFlow flow({}, std::nullopt, std::nullopt);
  const DezuzaMoment a = sessionClip("A"), replaced = sessionClip("Replaced");
  flow.moments.set({a});  // a re-reading replaced the removed clip
  flow.curation.set(removing({replaced.id()}));
  flow.problemMessages.set({"A project line."});
  DezuzaModel::applyCuration(flow);
  // The removed identifier matches no clip in the list, so it is kept as unresolved, and the clip
  // that is there stays.
  EXPECT_EQ(flow.unresolvedCuratedMomentIDs.get(), std::set<Uuid>{replaced.id()});
  EXPECT_EQ(titles(flow), std::vector<std::string>{"A"});

  DezuzaModel::noteUnresolvedCuration(flow);
  // Repeating the call must leave one note, not two, and must not touch the project's own line.
  DezuzaModel::noteUnresolvedCuration(flow);  // a second completion
  EXPECT_EQ(flow.problemMessages.get(),
            (std::vector<std::string>{"A project line.", "1 clip you removed is no longer in this session."}));
  // The notes added by the flow are also kept apart from the project's lines, which tells the two
  // sorts of message from each other.
  EXPECT_EQ(flow.appendedProblemNotes, std::vector<std::string>{"1 clip you removed is no longer in this session."});

  // Two removed clips gone: the note is replaced, not added to.
  const DezuzaMoment other = sessionClip("Other");
  // With two identifiers unresolved the wording turns to the plural, and the earlier singular line
  // has to disappear.
  flow.curation.set(removing({replaced.id(), other.id()}));
  DezuzaModel::applyCuration(flow);
  DezuzaModel::noteUnresolvedCuration(flow);
  EXPECT_EQ(flow.problemMessages.get(),
            (std::vector<std::string>{"A project line.", "2 clips you removed are no longer in this session."}));
}

TEST(CurationTest, AnUndoneRemovalLeavesNothingUnresolved) {
  // An undone removal can leave either no curation or one without entries, and both must clear the
  // note.
  for (const std::optional<DezuzaCuration>& curation : {std::optional<DezuzaCuration>(), std::optional(removing({}))}) {
    SCOPED_TRACE(curation ? "an empty curation" : "no curation");
    DezuzaFlow flow({}, std::nullopt, std::nullopt);
    const DezuzaMoment a = sessionClip("A"), replaced = sessionClip("Replaced");
    flow.moments.set({a});
    flow.curation.set(removing({replaced.id()}));
    DezuzaModel::applyCuration(flow);
    // This puts a note in place first, so that the empty message list at the end shows it was
    // withdrawn and not merely never written.
    DezuzaModel::noteUnresolvedCuration(flow);

    flow.curation.set(curation);  // the only removal was undone
    DezuzaModel::applyCuration(flow);
    // The unresolved set is worked out anew at each call, so the identifier from the earlier
    // curation must not linger.
    EXPECT_TRUE(flow.unresolvedCuratedMomentIDs.get().empty());
    EXPECT_EQ(titles(flow), std::vector<std::string>{"A"}) << "the clip list stays as it is";
    DezuzaModel::noteUnresolvedCuration(flow);
    EXPECT_TRUE(flow.problemMessages.get().empty()) << "no note about a removed clip";
  }
}

}  // namespace
}  // namespace dedava::dezuza
