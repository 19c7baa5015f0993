// The program's wiring over a session model in mock mode: clip finding in
// the model's neighbours, and removal from the window with undo in the
// window's undo manager.
#include "app/dezuza_program_wiring.h"

#include "clipfinding/tests/finding_test_support.h"
#include "session/moment_join.h"

#include <gtest/gtest.h>

namespace dedava::testing {
namespace {

TEST(ProgramWiringTest, TheSessionModelRunsClipFindingAndTheWindowRemovesClipsWithUndo) {
  SessionFixture s;
  s.model = DezuzaProgramWiring::makeSessionModel(s.appModel, s.model->configuration(), s.model->neighbours());
  ASSERT_TRUE(s.model->neighbours().startClippingWorker);
  ASSERT_TRUE(s.model->neighbours().orderingOwed);

  const auto flow = s.attachSession();
  SourceAsset recording = talk();
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  recording.clips.push_back(ClipCandidate::llm(first, 0, 10, std::nullopt, "reason", "quote", "Opening"));
  recording.clips.push_back(ClipCandidate::llm(second, 20, 30, std::nullopt, "reason", "quote", "Closing"));
  s.setRecordings({recording});
  flow->moments.set(DezuzaMomentJoin::moments(*s.model->currentProject()));

  auto undo = std::make_shared<DezuzaUndoManager>();
  DezuzaRootViewModel::Seams seams;
  DezuzaProgramWiring::fillRemovalSeams(seams, s.model, undo);
  // Only once the run is complete.
  flow->setPhase(DezuzaFlow::Phase::analyzing);
  EXPECT_FALSE(seams.canRemoveMoment(first));
  flow->setPhase(DezuzaFlow::Phase::complete);
  EXPECT_TRUE(seams.canRemoveMoment(first));

  seams.removeMoment(first, first);
  ASSERT_EQ(flow->moments.get().size(), 1u);
  EXPECT_EQ(flow->moments.get().front().id(), second);
  EXPECT_EQ(s.model->requestedSelection.get(), second);
  EXPECT_EQ(undo->undoMenuItemTitle.get(), "Undo Remove \u201COpening\u201D");
  undo->undo();
  EXPECT_EQ(flow->moments.get().size(), 2u);

  // A gone undo manager takes nothing with it: removal still works, without undo.
  undo.reset();
  seams.removeMoment(second, std::nullopt);
  EXPECT_EQ(flow->moments.get().size(), 1u);
}

}  // namespace
}  // namespace dedava::testing
